"""Symmetry: groups of relabellings, orbits of moments and symmetry-adapted blocks; structure first, bounds second."""

from __future__ import annotations

import pickle

import numpy as np
import pytest

import velmora
from velmora import quantum
from velmora.polynomials.commutative_polynomials import generate_commutative_variables


def _ring(n):
    x, y, z, rules = quantum.pauli(n)
    problem = velmora.Problem(sum(p[i] * p[(i + 1) % n] for i in range(n) for p in (x, y, z)), substitutions=rules)
    return problem, (x, y, z), quantum.ring_symmetries(x, y, z)


def _ring_ground_energy(n):
    """The exact ground energy of the Heisenberg ring, in Pauli units, by diagonalisation."""
    paulis = [np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.array([[1, 0], [0, -1]])]

    def at(p, i):
        out = np.ones((1, 1))
        for site in range(n):
            out = np.kron(out, p if site == i else np.eye(2))
        return out

    h = sum(at(p, i) @ at(p, (i + 1) % n) for i in range(n) for p in paulis)
    return float(np.linalg.eigvalsh(h)[0])


def _chsh():
    s = quantum.bell_scenario([[2, 2], [2, 2]])

    def correlator(x, y):
        return sum((-1) ** (a + b) * s.p((a, b), (x, y)) for a in (0, 1) for b in (0, 1))

    return s, correlator(0, 0) + correlator(0, 1) + correlator(1, 0) - correlator(1, 1)


def _i3322():
    s = quantum.bell_scenario([[2, 2, 2], [2, 2, 2]])
    a = [m[0] for m in s.operators[0]]
    b = [m[0] for m in s.operators[1]]
    expression = (a[0] * b[0] + a[0] * b[1] + a[0] * b[2] + a[1] * b[0] + a[1] * b[1] - a[1] * b[2] + a[2] * b[0]
                  - a[2] * b[1] - a[0] - 2 * b[0] - b[1])
    return s, expression


def _commutative_ring(n=4):
    """min sum x_i^4 - x_i^2 + x_i x_{i+1} on [-1, 1]^n: invariant under rotations, reflections and x -> -x."""
    x = generate_commutative_variables("x", n, real=True)
    objective = sum(x[i] ** 4 - x[i] ** 2 + x[i] * x[(i + 1) % n] for i in range(n))
    problem = velmora.Problem(objective, constraints=[1 - x[i] ** 2 >= 0 for i in range(n)])
    generators = [{x[i]: x[(i + 1) % n] for i in range(n)}, {x[i]: x[(n - i) % n] for i in range(n)},
                  {x[i]: -x[i] for i in range(n)}]
    return problem, x, generators


# ---- the group ----------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("names, order", [
    (["translation"], 5),
    (["translation", "reflection"], 10),
    (["flip"], 2),
    (["cycle", "swap"], 24),  # the rotations of the cube acting on X, Y, Z
    (["translation", "reflection", "cycle", "swap"], 240),
])
def test_ring_groups_have_their_orders(names, order):
    _, _, generators = _ring(5)
    assert velmora.Symmetry([generators[name] for name in names]).order == order


def test_bell_relabellings_and_the_subgroup_of_chsh():
    s, chsh = _chsh()
    # Two outcomes and two settings per party: (2^2 * 2)^2 relabellings within parties, times the party swap.
    assert s.symmetry().order == 128
    assert s.symmetry(chsh).order == 16


def test_a_group_pickles_and_closes_again():
    group = velmora.Symmetry(_ring(4)[2]["translation"])
    assert pickle.loads(pickle.dumps(group)).order == group.order == 4


@pytest.mark.parametrize("generators, error, message", [
    (lambda x: [{x[0]: x[1]}], ValueError, r"generators\[0\] is not a bijection of the operators: X\(0\) and X\(1\)"),
    (lambda x: [{x[0]: x[0] * x[1]}], ValueError, "has degree above 1"),
    (lambda x: [{x[0] * x[1]: x[0]}], TypeError, "must be operators"),
    (lambda x: [{x[0]: "X"}], TypeError, "must be a number, operator, monomial or polynomial"),
    (lambda x: 3, TypeError, "generators must be a mapping or an iterable of mappings"),
])
def test_bad_generators_are_refused(generators, error, message):
    _, (x, _, _), _ = _ring(3)
    with pytest.raises(error, match=message):
        velmora.Symmetry(generators(x))


def test_too_large_a_group_is_refused_with_its_cap():
    _, _, generators = _ring(6)
    with pytest.raises(ValueError, match="the symmetry group has more than 100 elements"):
        velmora.Symmetry([generators[name] for name in ("translation", "reflection", "cycle", "swap")], max_order=100)


@pytest.mark.parametrize("generator, message", [
    # X(0) X(1) is a term, X(0) Y(1) is not.
    (lambda x, y, z: {x[1]: y[1], y[1]: x[1]},
     r"the objective is not invariant under the symmetry's generators\[0\]: the coefficient of X\(0\)X\(1\)"),
    # X <-> Y on every site keeps the Hamiltonian but not X Y = i Z unless Z changes sign.
    (lambda x, y, z: {**{x[i]: y[i] for i in range(3)}, **{y[i]: x[i] for i in range(3)}},
     r"substitutions\[\d+\] .* is not kept by the symmetry's generators\[0\]"),
])
def test_a_symmetry_the_problem_does_not_have_is_refused(generator, message):
    problem, (x, y, z), _ = _ring(3)
    with pytest.raises(ValueError, match=message):
        problem.relax(1, symmetry=velmora.Symmetry(generator(x, y, z)))


def test_blocks_that_are_not_invariant_are_refused():
    # X(0)X(1) joins the generating words, its translate X(1)X(2) does not.
    problem, (x, _, _), generators = _ring(4)
    group = velmora.Symmetry([generators["translation"]])
    with pytest.raises(ValueError, match=r"blocks are not invariant under the symmetry: its generators\[0\] maps the "
                                         r"moment of X\(0\)X\(1\)X\(2\) to that of \(1\+0j\)\*X\(1\)X\(2\)X\(3\)"):
        problem.relax(1, extra_monomials=[x[0] * x[1]], symmetry=group)


# ---- structure without a solver -----------------------------------------------------------------------------------

def test_blocks_and_orbits_of_a_swap_worked_out_by_hand():
    # x0 <-> x1 on the words 1, x0, x1: the symmetric span {1, x0 + x1} and the antisymmetric x0 - x1. Moments:
    # {1}, {x0, x1}, {x0^2, x1^2}, {x0 x1}.
    x = generate_commutative_variables("x", 2, real=True)
    problem = velmora.Problem(x[0] ** 2 + x[1] ** 2 - x[0] - x[1] + 3 * x[0] * x[1])
    relaxation = problem.relax(1, symmetry=velmora.Symmetry({x[0]: x[1], x[1]: x[0]}))
    assert problem.relax(1).moment_count == 6
    assert relaxation.moment_count == 4
    assert sorted(block.size for block in relaxation.blocks) == [1, 2]
    (odd,) = [block for block in relaxation.blocks if block.size == 1]
    assert abs(odd.basis[0, 0]) < 1e-12 and abs(odd.basis[1, 0] + odd.basis[2, 0]) < 1e-12
    assert relaxation.moment_index(x[0]) == relaxation.moment_index(x[1])


@pytest.mark.parametrize("names, blocks", [
    # S3 on 1, x0, x1, x2: the trivial component {1, x0 + x1 + x2} (multiplicity 2) and the two-dimensional
    # irreducible once, which is two copies of one 1 x 1 block.
    (["cycle", "swap"], [(1, 2), (2, 1)]),
    # C3 alone: its two-dimensional real irreducible is of complex type, a 2 x 2 block that does not split.
    (["cycle"], [(1, 2), (1, 2)]),
])
def test_isotypic_components_keep_one_copy_of_their_block(names, blocks):
    x = generate_commutative_variables("x", 3, real=True)
    problem = velmora.Problem(sum(x[i] ** 2 - x[i] + x[i] * x[(i + 1) % 3] for i in range(3)))
    generators = {"cycle": {x[i]: x[(i + 1) % 3] for i in range(3)}, "swap": {x[1]: x[2], x[2]: x[1]}}
    relaxation = problem.relax(1, symmetry=velmora.Symmetry([generators[name] for name in names]))
    assert sorted((block.copies, block.size) for block in relaxation.blocks) == blocks
    for block in relaxation.blocks:
        assert block.basis.shape == (4, block.size)
        basis = block.basis.toarray()
        assert np.allclose(basis.T @ basis, np.eye(block.size))
    expected = _value(problem.relax(1), solver="clarabel").value
    assert _value(relaxation, solver="clarabel").value == pytest.approx(expected, abs=1e-6)


def test_a_moment_equal_to_minus_itself_vanishes():
    # Under x -> -x the odd moments vanish: level 1 keeps 1, x^2 and nothing else.
    x = generate_commutative_variables("x", 1, real=True)
    problem = velmora.Problem(x[0] ** 2, constraints=[1 - x[0] ** 2 >= 0])
    relaxation = problem.relax(1, symmetry=velmora.Symmetry({x[0]: -x[0]}))
    assert relaxation.moment_count == 2
    with pytest.raises(KeyError, match="a combination of 0 moments"):
        relaxation.moment_index(x[0])


def test_ring_orbits_and_blocks_are_smaller_and_cover_the_words():
    problem, _, generators = _ring(6)
    full = problem.relax(2)
    group = velmora.Symmetry([generators[name] for name in ("translation", "reflection", "cycle", "swap")])
    reduced = problem.relax(2, symmetry=group)
    assert reduced.moment_count < full.moment_count / 20
    # Each kept block stands for its copies: together they cover the dense block's words.
    assert sum(block.size * block.copies for block in reduced.blocks) == full.blocks[0].size
    assert max(block.size for block in reduced.blocks) < full.blocks[0].size / 5
    assert any(block.copies > 1 for block in reduced.blocks)
    for block in reduced.blocks:
        assert block.basis.shape == (len(block.words), block.size)


# ---- bounds -------------------------------------------------------------------------------------------------------

def _value(relaxation, **options):
    result = velmora.solve(relaxation, **options)
    assert result.status == "optimal", result
    return result


@pytest.mark.parametrize("level", ["1+AB", 2])
def test_chsh_reduced_by_its_sixteen_relabellings_keeps_its_bound(level):
    s, chsh = _chsh()
    problem = s.problem(chsh)
    reduced = _value(problem.relax(level, symmetry=s.symmetry(chsh)), maximize=True, solver="clarabel")
    assert reduced.value == pytest.approx(2 * np.sqrt(2), abs=1e-6)
    assert reduced.value == pytest.approx(_value(problem.relax(level), maximize=True, solver="clarabel").value,
                                          abs=1e-6)


def test_affine_relations_are_solved_and_chsh_moments_follow_the_symmetry():
    # P -> 1 - P leaves linear relations between orbits (<P> = <1> / 2, ...); they are solved before the solve,
    # so the moments read back are those the symmetry forces: the unique Tsirelson point, P(a|x) = 1/2 and
    # P(00|xy) = (1 + E_xy) / 4 with E_xy = +-1/sqrt(2).
    s, chsh = _chsh()
    problem = s.problem(chsh)
    reduced = problem.relax("1+AB", symmetry=s.symmetry(chsh))
    assert reduced.moment_count < problem.relax("1+AB").moment_count / 3
    result = _value(reduced, maximize=True, solver="clarabel")
    assert result.value == pytest.approx(2 * np.sqrt(2), abs=1e-6)
    (a0,), (a1,) = s.operators[0]
    (b0,), (b1,) = s.operators[1]
    for p in (a0, a1, b0, b1):
        assert result.moments[p] == pytest.approx(0.5, abs=1e-6)
    for (a, b), sign in {(a0, b0): 1, (a0, b1): 1, (a1, b0): 1, (a1, b1): -1}.items():
        assert result.moments[a * b] == pytest.approx((1 + sign / np.sqrt(2)) / 4, abs=1e-6)


def test_i3322_at_level_2_keeps_its_bound():
    s, expression = _i3322()
    problem = s.problem(expression)
    group = s.symmetry(expression)
    assert group.order > 1
    reduced = problem.relax(2, symmetry=group)
    assert reduced.moment_count < problem.relax(2).moment_count
    value = _value(reduced, maximize=True, solver="clarabel").value
    assert value == pytest.approx(0.25093975, abs=1e-6)  # NPA level 2 (test_certify)


def test_six_site_ring_at_level_2_against_exact_diagonalisation():
    problem, (x, y, z), generators = _ring(6)
    group = velmora.Symmetry([generators[name] for name in ("translation", "reflection", "cycle", "swap")])
    result = _value(problem.relax(2, symmetry=group), solver="clarabel")
    exact = _ring_ground_energy(6)
    assert exact - 1e-6 <= result.value + 1e-9  # a lower bound; level 2 is tight on six sites
    assert result.value == pytest.approx(exact, abs=1e-5)
    # Certified from the relaxation alone: the full moment matrix, implied by the adapted blocks, bounds every
    # moment by its unit diagonal.
    assert exact - 1e-5 <= result.certified_bound <= exact
    # Moments read back: every pair of neighbours shares its orbit's value, a sixth of the energy per letter.
    values = [result.moments[p[i] * p[(i + 1) % 6]] for i in range(6) for p in (x, y, z)]
    assert np.allclose(values, result.value / 18, atol=1e-6)
    # The full moment matrix comes back, of the dense block's size, positive semidefinite.
    matrix = result.moment_matrices[0]
    assert matrix.shape == (problem.relax(2).blocks[0].size,) * 2
    assert np.linalg.eigvalsh(matrix).min() > -1e-6


def test_commutative_problem_with_a_permutation_group_keeps_its_bound():
    problem, x, generators = _commutative_ring(4)
    group = velmora.Symmetry(generators)
    assert group.order == 16
    reduced = problem.relax(2, symmetry=group)
    full = problem.relax(2)
    assert reduced.moment_count < full.moment_count
    assert _value(reduced, solver="clarabel").value == pytest.approx(_value(full, solver="clarabel").value, abs=1e-6)


@pytest.mark.parametrize("names", [["translation", "reflection"], ["cycle"]])
def test_groups_combine_with_sign_symmetry(names):
    # Translations keep each sign class; the cycle X -> Y -> Z permutes the three odd ones (told apart by the
    # parities of X-or-Y and Y-or-Z letters), so one of them stands for all three.
    problem, _, generators = _ring(5)
    group = velmora.Symmetry([generators[name] for name in names])
    sign = problem.relax(2, symmetry="sign")
    both = problem.relax(2, symmetry=(group, "sign"))
    assert sum(block.size for block in both.blocks) <= sum(block.size for block in sign.blocks)
    assert max(block.size for block in both.blocks) < max(block.size for block in sign.blocks)
    assert _value(both, solver="sdpa").value == pytest.approx(_value(sign, solver="sdpa").value, abs=1e-6)


def test_moments_of_a_reduced_result_survive_pickling():
    problem, (x, _, _), generators = _ring(4)
    result = _value(problem.relax(1, symmetry=velmora.Symmetry(generators["translation"])), solver="clarabel")
    moments = pickle.loads(pickle.dumps(result.moments))
    assert moments[x[1] * x[2]] == pytest.approx(result.moments[x[0] * x[1]])


def test_phased_permutations_of_fermions_keep_the_bound():
    # c -> i c keeps every term c†c' and the rules; moments of unequal numbers of c and c† vanish.
    c, rules = quantum.fermions(3)
    hopping = sum(c[i].adjoint() * c[(i + 1) % 3] + c[(i + 1) % 3].adjoint() * c[i] for i in range(3))
    problem = velmora.Problem(hopping + 0.5 * sum(c[i].adjoint() * c[i] * c[(i + 1) % 3].adjoint() * c[(i + 1) % 3]
                                                  for i in range(3)), substitutions=rules)
    group = velmora.Symmetry([{c[i]: 1j * c[i] for i in range(3)}, {c[i]: c[(i + 1) % 3] for i in range(3)}])
    assert group.order == 12
    reduced = problem.relax(2, symmetry=group)
    full = problem.relax(2)
    assert reduced.moment_count < full.moment_count / 4
    result = _value(reduced, solver="clarabel")
    assert result.value == pytest.approx(_value(full, solver="clarabel").value, abs=1e-6)
    with pytest.raises(KeyError):
        reduced.moment_index(c[0] * c[1])  # two annihilations: a vanishing moment
    assert result.moments[c[0].adjoint() * c[1]] == pytest.approx(result.moments[c[1].adjoint() * c[2]], abs=1e-9)
