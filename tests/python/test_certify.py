"""What a bound means: certified bounds from the dual, optimisers and operators extracted from flat moment
matrices, and the sum-of-squares decomposition the dual certifies."""

from __future__ import annotations

import math
from dataclasses import replace

import numpy as np
import pytest

import velmora
from velmora import quantum
from solve_cases import TSIRELSON, chsh, disc, two_moment_matrices
from velmora import sdp
from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.relaxations import get_relaxation
from velmora.sdp._certify import certify

# I3322 in projector form (-2 A0 - A1 - B0 + ...): NPA level 2 and level 3 values.
I3322_LEVEL_2, I3322_LEVEL_3 = 0.25093975, 0.25087575


def _i3322():
    a = generate_noncommutative_variables("A", 3, projector=True)
    b = generate_noncommutative_variables("B", 3, projector=True)
    objective = (-2 * a[0] - a[1] - b[0] + a[0] * b[0] + a[0] * b[1] + a[0] * b[2] + a[1] * b[0] + a[1] * b[1]
                 - a[1] * b[2] + a[2] * b[0] - a[2] * b[1])
    return velmora.Problem(objective, substitutions={y * x: x * y for x in a for y in b})


def _chsh_projectors():
    p = generate_noncommutative_variables("P", 2, projector=True)
    q = generate_noncommutative_variables("Q", 2, projector=True)
    objective = sum((2 * p[x] - 1) * (2 * q[y] - 1) * (-1 if x == y == 1 else 1) for x in range(2) for y in range(2))
    return velmora.Problem(objective, substitutions={y * x: x * y for x in p for y in q})


def _pauli_heisenberg():
    x, y, z = (generate_noncommutative_variables(name, 2, hermitian=True) for name in "XYZ")
    rules = {}
    for i in range(2):
        rules |= {x[i] * x[i]: 1, y[i] * y[i]: 1, z[i] * z[i]: 1,
                  x[i] * y[i]: 1j * z[i], y[i] * z[i]: 1j * x[i], z[i] * x[i]: 1j * y[i]}
    rules |= {q[1] * p[0]: p[0] * q[1] for p in (x, y, z) for q in (x, y, z)}
    return velmora.Problem(x[0] * x[1] + y[0] * y[1] + z[0] * z[1], substitutions=rules)


def _majoranas():
    g = generate_noncommutative_variables("G", 2, hermitian=True)
    return velmora.Problem(1j * g[0] * g[1], substitutions={g[0] * g[0]: 1, g[1] * g[1]: 1, g[1] * g[0]: -g[0] * g[1]})


def _fermion():
    # <c c^+> = 1 - <c^+ c> >= 0 is what bounds <c^+ c>.
    (c,) = generate_noncommutative_variables("c", 1)
    return velmora.Problem(c.adjoint() * c, substitutions={c * c.adjoint(): 1 - c.adjoint() * c, c * c: 0})


def _hopping(modes):
    # Free fermions on an open chain: the ground energy is the sum of the negative single-particle energies
    # -2 cos(pi k / (modes + 1)), which is -sqrt(2) for three modes.
    c, rules = quantum.fermions(modes)
    return velmora.Problem(sum(-(c[i].adjoint() * c[i + 1] + c[i + 1].adjoint() * c[i]) for i in range(modes - 1)),
                           substitutions=rules)


def _circle():
    x, y = generate_commutative_variables("x", 2, real=True)
    return velmora.Problem(x + y, constraints=[x * x + y * y - 1 == 0])


def _camel(x, y):
    return 4 * x**2 - 2.1 * x**4 + x**6 / 3 + x * y - 4 * y**2 + 4 * y**4


# ---- certified bounds -------------------------------------------------------------------------------------------

# (id, relaxation, maximize, exact value, solver): the bound must be on the right side of the exact value and
# within 1e-6 of it. Moment bounds come from +-1 rules (CHSH), projectors (I3322), Pauli and Majorana rules, the
# unit disc, a box x^2 <= 1 and a fermion's c c^+ = 1 - c^+ c.
CERTIFIED = [
    ("chsh-level-1", lambda: chsh(1)[0], True, TSIRELSON, "clarabel"),
    ("i3322-level-2", lambda: _i3322().relax(2), True, I3322_LEVEL_2, "clarabel"),
    ("chsh-projectors-level-3", lambda: _chsh_projectors().relax(3), True, TSIRELSON, "sdpa"),
    ("heisenberg-pauli-level-2", lambda: _pauli_heisenberg().relax(2), False, -3.0, "clarabel"),
    ("disc-min-x+y", lambda: disc(lambda x, y: x + y, level=2)[0], False, -math.sqrt(2), "clarabel"),
    ("box-two-moment-matrices", lambda: two_moment_matrices()[0], False, -3.0, "clarabel"),
    ("majoranas", lambda: _majoranas().relax(2), True, 1.0, "clarabel"),
    ("fermion-mode", lambda: _fermion().relax(2), True, 1.0, "clarabel"),
    # <c_i c_i^+> = 1 - <c_i^+ c_i> bounds the off-diagonal moments beside it (||c_i|| <= 1).
    ("fermion-hopping-level-1", lambda: _hopping(3).relax(1), False, -math.sqrt(2), "clarabel"),
    ("fermion-hopping-level-2", lambda: _hopping(3).relax(2), False, -math.sqrt(2), "clarabel"),
    # The equality x^2 + y^2 = 1 bounds <x^2> and <y^2>, hence every moment.
    ("circle-equality", lambda: _circle().relax(2), False, -math.sqrt(2), "clarabel"),
]


@pytest.mark.parametrize(("build", "maximize", "exact", "solver"), [c[1:] for c in CERTIFIED],
                         ids=[c[0] for c in CERTIFIED])
def test_certified_bound_is_rigorous_and_tight(build, maximize, exact, solver):
    if solver == "sdpa":
        pytest.importorskip("sdpap")
    relaxation = build()
    result = velmora.solve(relaxation, maximize=maximize, solver=solver)
    bound = result.certified_bound
    assert bound is not None, result.certificate.reason
    sign = 1.0 if maximize else -1.0
    # I3322's value is known to about 1e-8; the bound may not fall below it by more.
    slack = 1e-8 if exact in (I3322_LEVEL_2, I3322_LEVEL_3) else 0.0
    assert -slack <= sign * (bound - exact) < 1e-6
    certificate = result.certificate
    assert certificate.eigenvalue_correction <= 0 and certificate.residual_correction <= 0


def test_a_slightly_infeasible_dual_still_bounds_from_the_right_side():
    """Duals pushed past the optimum (their value below 2 sqrt 2 when maximising): one by a residual in the
    stationarity equation, one by an indefinite matrix whose trace is paid back through the normalisation row so
    that the equation holds as before. Each correction must bring the bound back above the exact value; a
    first-order solve at a loose tolerance too."""
    relaxation, _ = chsh(2)
    result = velmora.solve(relaxation, maximize=True, solver="clarabel")
    dual, problem = result.dual, result._sdp
    normalisation = np.flatnonzero(problem.b_eq)
    (z,) = dual.blocks
    n = len(z)
    lam = dual.equalities.copy()
    lam[normalisation] += 1e-4  # s * value drops by 1e-4, the residual on <1> grows by as much
    residual_only = replace(dual, equalities=lam, value=dual.value - 1e-4)
    lam = dual.equalities.copy()
    lam[normalisation] += 1e-5 * n  # every diagonal entry of CHSH's moment matrix is <1>: tr(F(y)) = n <1>
    indefinite = replace(dual, equalities=lam, blocks=(z - 1e-5 * np.eye(n),), value=dual.value - 1e-5 * n)
    assert np.abs(indefinite.stationarity_residual() - dual.stationarity_residual()).max() < 1e-12
    for pushed in (residual_only, indefinite):
        assert pushed.value < TSIRELSON - 5e-5
        assert certify(problem, pushed).bound >= TSIRELSON

    pytest.importorskip("scs")
    loose = velmora.solve(relaxation, maximize=True, solver="scs", eps_abs=1e-3, eps_rel=1e-3)
    assert loose.status == "inaccurate" and loose.accuracy.dual_residual > 1e-6
    assert loose.certified_bound >= TSIRELSON


def test_no_certified_bound_without_a_moment_bound_and_one_with_it():
    x, y = generate_commutative_variables("x", 2, real=True)
    result = velmora.solve(get_relaxation([x, y], 3, _camel(x, y)), solver="clarabel")
    assert result.status == "optimal"
    assert result.certified_bound is None
    assert "no bound on the moments" in result.certificate.reason and "moment_bound=" in result.certificate.reason
    # The optimal moments are those of two points of norm < 1: 1 bounds them all.
    bounded = result.certify(moment_bound=1.0)
    assert bounded.bound is not None and -1e-6 < result.value - bounded.bound and bounded.bound <= result.value
    with pytest.raises(ValueError, match="moment_bound"):
        velmora.solve(get_relaxation([x, y], 3, _camel(x, y)), moment_bound=-1.0)


# ---- minimisers ----------------------------------------------------------------------------------------------------

CAMEL_MINIMIZERS = np.array([[0.0898420, -0.7126564], [-0.0898420, 0.7126564]])


@pytest.mark.parametrize("kind", ["seed", "problem"])
def test_six_hump_camel_gives_its_two_global_minimisers(kind):
    x, y = generate_commutative_variables("x", 2, real=True)
    relaxation = get_relaxation([x, y], 3, _camel(x, y)) if kind == "seed" else velmora.Problem(_camel(x, y)).relax(3)
    result = velmora.solve(relaxation, solver="clarabel")
    atoms = result.minimizers()
    assert len(atoms) == 2, atoms.message
    points = np.array(sorted((a.point for a in atoms), key=lambda p: p[0]))
    np.testing.assert_allclose(points, CAMEL_MINIMIZERS[::-1], atol=1e-4)
    assert [a.objective for a in atoms] == pytest.approx([-1.0316285] * 2, abs=1e-6)


def test_unique_minimiser_on_the_disc_and_none_on_a_circle_of_minimisers():
    relaxation, _ = disc(lambda x, y: x + y, level=2)
    (atom,) = velmora.solve(relaxation, solver="clarabel").minimizers()
    np.testing.assert_allclose(atom.point, [-math.sqrt(0.5)] * 2, atol=1e-6)
    assert atom.objective == pytest.approx(-math.sqrt(2), abs=1e-6)

    x, y = generate_commutative_variables("x", 2, real=True)
    circle = velmora.solve(get_relaxation([x, y], 3, (x * x + y * y - 1) ** 2), solver="clarabel")
    atoms = circle.minimizers()
    assert atoms == []
    assert "not flat" in atoms.message and "rank M_3" in atoms.message


@pytest.mark.parametrize("sparsity, found", [
    (None, "rank M_2 = rank M_1 = 2"),
    ("correlative", "clique 2: rank M_2 = rank M_1 = 2"),  # each link's block has the two atoms of its pair
    ("term", "moment block 0 is not the moment matrix of its variables"),
    (("correlative", "term"), "not the moment matrix of its variables"),
])
def test_minimisers_of_an_antiferromagnetic_chain_from_dense_and_clique_blocks(sparsity, found):
    # min sum x_i x_(i+1) on the box [-1, 1]^4 is -3, at the two alternating sign patterns.
    x = generate_commutative_variables("x", 4, real=True)
    problem = velmora.Problem(sum(x[i] * x[i + 1] for i in range(3)), constraints=[1 - x[i] ** 2 >= 0 for i in range(4)])
    result = velmora.solve(problem.relax(2, sparsity=sparsity), solver="clarabel")
    assert result.value == pytest.approx(-3, abs=1e-6)
    atoms = result.minimizers()
    assert found in atoms.message
    if "not the moment matrix" in found:
        assert atoms == []
        return
    assert [str(v) for v in atoms.variables] == ["x_(0)", "x_(1)", "x_(2)", "x_(3)"]
    points = sorted(tuple(np.round(a.point, 5)) for a in atoms)
    assert points == [(-1, 1, -1, 1), (1, -1, 1, -1)]
    assert [a.objective for a in atoms] == pytest.approx([-3, -3], abs=1e-6)


def test_sparse_noncommutative_relaxation_gives_no_operators_and_says_why():
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, hermitian=True)
    rules = {x * x: 1 for x in a + b} | {y * x: x * y for x in a for y in b}
    problem = velmora.Problem(a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1], substitutions=rules)
    result = velmora.solve(problem.relax(2, sparsity="term"), maximize=True, solver="clarabel")
    assert result.value == pytest.approx(TSIRELSON, abs=1e-6)
    assert result.operators() is None
    assert "this sparse relaxation has 5 moment blocks for moment matrix 0" in result.operators_failure


# ---- operators ----------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", ["seed", "problem"])
def test_chsh_gns_operators(kind):
    """CHSH with +-1 observables: at level 2 the moment matrix has rank 4 and its level-1 part rank 3 (the vector
    A0 A1|psi> is new), so it is not flat; at level 3 it is (rank 4 both), and the GNS operators are the Tsirelson
    strategy on C^4."""
    relaxation, (a, b) = chsh(2)
    level_2 = velmora.solve(relaxation if kind == "seed" else velmora.Problem(relaxation.objective,
                            substitutions={x * x: 1 for x in a + b} | {y * x: x * y for x in a for y in b}).relax(2),
                            maximize=True, solver="clarabel")
    assert level_2.operators() is None
    assert "rank M_2 = 4 != rank M_1 = 3" in level_2.operators_failure

    relaxation, (a, b) = chsh(3)
    if kind == "problem":
        rules = {x * x: 1 for x in a + b} | {y * x: x * y for x in a for y in b}
        relaxation = velmora.Problem(relaxation.objective, substitutions=rules).relax(3)
    result = velmora.solve(relaxation, maximize=True, solver="clarabel")
    representation = result.operators()
    assert representation is not None, result.operators_failure
    rank = int(np.sum(np.linalg.eigvalsh(result.moment_matrices[0]) > 1e-6 * np.abs(result.moment_matrices[0]).max()))
    assert representation.rank == rank == 4
    assert all(representation[x].shape == (4, 4) for x in a + b)
    objective = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
    assert representation.value(objective) == pytest.approx(TSIRELSON, abs=1e-6)
    for x in a + b:
        np.testing.assert_allclose(representation[x] @ representation[x], np.eye(4), atol=1e-6)
    assert max(representation.residuals.values()) < 1e-6


def test_pauli_gns_is_the_singlet():
    result = velmora.solve(_pauli_heisenberg().relax(2), solver="clarabel")
    representation = result.operators()
    assert representation is not None and representation.rank == 4
    assert max(representation.residuals.values()) < 1e-6


# ---- sums of squares ---------------------------------------------------------------------------------------------


def _matrix_of(polynomial, values, dimension):
    """An independent evaluator: the pickled form of each monomial lists its operators."""
    total = np.zeros((dimension, dimension), dtype=complex)
    for monomial, coefficient in polynomial.as_dict().items():
        (state,) = monomial.__reduce__()[1]
        product = coefficient * np.eye(dimension)
        for factor in state[1]:
            operator, exponent = factor if isinstance(factor[0], tuple) else (factor, 1)
            for _ in range(exponent):
                product = product @ values[operator]
        total += product
    return total


def test_sos_reproduces_chsh_on_random_observables():
    """2 sqrt 2 - CHSH = sum of g_j^+ g_j must hold for every +-1 observables A_x (x) 1 and 1 (x) B_y."""
    relaxation, (a, b) = chsh(1)
    result = velmora.solve(relaxation, maximize=True, solver="clarabel")
    sos = result.sos()
    assert sos.residual < 1e-7
    rng = np.random.default_rng(7)

    def reflection(d):
        q, _ = np.linalg.qr(rng.normal(size=(d, d)))
        return q @ np.diag(rng.choice([-1.0, 1.0], d)) @ q.T

    values = {x.__reduce__()[1][0]: np.kron(reflection(3), np.eye(3)) for x in a}
    values |= {y.__reduce__()[1][0]: np.kron(np.eye(3), reflection(3)) for y in b}
    objective = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
    lhs = sos.sign * (_matrix_of(objective, values, 9) - sos.bound * np.eye(9))
    rhs = sum(_matrix_of(g, values, 9).conj().T @ _matrix_of(g, values, 9)
              for block in sos.blocks for g in block.polynomials())
    assert np.abs(lhs - rhs).max() < 1e-6


def test_sos_with_a_localising_term_on_the_disc():
    """x + y + sqrt 2 = sum g_j^2 + (1 - x^2 - y^2) sum h_j^2 at every point of the plane."""
    relaxation, (x, y) = disc(lambda x, y: x + y, level=2)
    sos = velmora.solve(relaxation, solver="clarabel").sos()
    assert sos.residual < 1e-7
    moment, local = sos.blocks
    assert local.constraint is not None
    rng = np.random.default_rng(3)
    for px, py in rng.normal(size=(5, 2)) * 2:
        values = {x.__reduce__()[1][0]: np.array([[px]]), y.__reduce__()[1][0]: np.array([[py]])}
        squares = sum(abs(_matrix_of(g, values, 1)[0, 0]) ** 2 for g in moment.polynomials())
        localised = sum(abs(_matrix_of(h, values, 1)[0, 0]) ** 2 for h in local.polynomials())
        assert px + py - sos.bound == pytest.approx(squares + (1 - px * px - py * py) * localised, abs=1e-6)
