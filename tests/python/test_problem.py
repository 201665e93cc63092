"""velmora.Problem: relaxations on the block builder, against the seed path and known values."""

from __future__ import annotations

import math
import pickle

import numpy as np
import pytest

from solve_cases import i3322_problem
import velmora
from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.relaxations import get_relaxation

TSIRELSON = 2 * math.sqrt(2)


# ---- the same problems through get_relaxation and through Problem ---------------------------------------------

def _chsh(level):
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, hermitian=True)
    rules = {x * x: 1 for x in a + b} | {y * x: x * y for x in a for y in b}
    return a + b, level, a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1], dict(substitutions=rules), True


def _npa_projectors(m, level):
    a = generate_noncommutative_variables("P", m, projector=True)
    b = generate_noncommutative_variables("Q", m, projector=True)
    rules = {y * x: x * y for x in a for y in b}
    objective = sum((2 * a[x] - 1) * (2 * b[y] - 1) * (-1 if x == y == 1 else 1) for x in range(m) for y in range(m))
    return a + b, level, objective, dict(substitutions=rules), True


def _nc_free(n, level):
    # A Hermitian sum of squares of free operators with a known minimum of 0 (x_i = 1/2 and its own terms).
    x = generate_noncommutative_variables("X", n, hermitian=True)
    objective = sum((x[i] * x[(i + 1) % n] - 0.5) * (x[(i + 1) % n] * x[i] - 0.5) for i in range(n))
    return x, level, objective, {}, False


def _lasserre(level):
    x = generate_commutative_variables("x", 3, real=True)
    objective = x[0] * x[1] + x[1] * x[2] - x[0] ** 2 * x[2] + x[2] ** 3 - x[0]
    constraints = [1 - x[0] ** 2 - x[1] ** 2 - x[2] ** 2 >= 0, x[0] * x[1] >= 0]
    return x, level, objective, dict(operator_constraints=constraints, moment_constraints=[x[2] <= 0.5]), False


def _complex_disc(level):
    (z,) = generate_commutative_variables("z", 1)
    objective = (z + z.adjoint()) * (0.5 + 0j) + z.adjoint() * z
    return [z], level, objective, dict(operator_constraints=[1 - z.adjoint() * z >= 0],
                                       moment_constraints=[z - z.adjoint() == 1.2j]), False


def _contraction(level):
    (a,) = generate_noncommutative_variables("A", 1)
    objective = (a + a.adjoint()) * (0.5 + 0j)
    return [a], level, objective, dict(operator_constraints=[1 - a.adjoint() * a >= 0]), False


def _two_moment_matrices(level):
    (x,) = generate_commutative_variables("x", 1, real=True)
    (w,) = generate_commutative_variables("w", 1, real=True, moment_matrix_id=1)
    return [x, w], level, x + 2 * w, dict(operator_constraints=[1 - x * x >= 0, 1 - w * w >= 0]), False


SEED_CASES = {
    "chsh-1": lambda: _chsh(1),
    "chsh-2": lambda: _chsh(2),
    "npa-projectors-2-2": lambda: _npa_projectors(2, 2),
    "npa-projectors-3-1": lambda: _npa_projectors(3, 1),
    "nc-free-2-2": lambda: _nc_free(2, 2),
    "lasserre-2": lambda: _lasserre(2),
    "lasserre-3": lambda: _lasserre(3),
    "complex-disc-2": lambda: _complex_disc(2),
    "contraction-2": lambda: _contraction(2),
    "two-moment-matrices-1": lambda: _two_moment_matrices(1),
}


def _problem(variables, objective, kwargs):
    return velmora.Problem(objective, constraints=kwargs.get("operator_constraints", ()),
                           moment_constraints=kwargs.get("moment_constraints", ()),
                           substitutions=kwargs.get("substitutions"), variables=variables)


@pytest.mark.parametrize("case", sorted(SEED_CASES))
def test_same_relaxation_as_the_seed_path(case):
    variables, level, objective, kwargs, maximize = SEED_CASES[case]()
    seed = get_relaxation(variables, level, objective, **kwargs)
    ours = _problem(variables, objective, kwargs).relax(level)

    seed_matrices = seed.moment_matrices
    ours_moment_blocks = [b for b in ours.blocks if b.constraint is None]
    assert [b.size for b in ours_moment_blocks] == [m.size for m in seed_matrices.values()]
    for block, arrays in zip(ours.blocks, ours._arrays):
        if block.constraint is None:
            keys = seed_matrices[block.moment_matrix_id].as_row_col_data_arrays()[0]
            assert len(set(np.frombuffer(arrays[3], dtype=np.int64).tolist())) == len(keys)
    seed_local = [m.size for ms in seed.localising_moment_matrices_inequalities.values() for m in ms]
    assert [b.size for b in ours.blocks if b.constraint is not None] == seed_local

    expected = velmora.solve(seed, maximize=maximize, solver="clarabel")
    got = velmora.solve(ours, maximize=maximize, solver="clarabel")
    assert expected.status == got.status == "optimal"
    assert got.value == pytest.approx(expected.value, abs=1e-6)


# ---- known values -------------------------------------------------------------------------------------------------

def _pauli(n):
    x = generate_noncommutative_variables("X", n, hermitian=True)
    y = generate_noncommutative_variables("Y", n, hermitian=True)
    z = generate_noncommutative_variables("Z", n, hermitian=True)
    rules = {}
    for i in range(n):
        rules |= {x[i] * x[i]: 1, y[i] * y[i]: 1, z[i] * z[i]: 1,
                  x[i] * y[i]: 1j * z[i], y[i] * z[i]: 1j * x[i], z[i] * x[i]: 1j * y[i]}
        for j in range(i + 1, n):
            rules |= {q[j] * p[i]: p[i] * q[j] for p in (x, y, z) for q in (x, y, z)}
    return x, y, z, rules


def test_i3322_at_1_plus_ab_and_level_2():
    problem, a, b = i3322_problem()
    one_ab = problem.relax(1, extra_monomials=[x * y for x in a for y in b])
    assert [block.size for block in one_ab.blocks] == [16]
    assert velmora.solve(one_ab, maximize=True).value == pytest.approx(0.2514709, abs=2e-6)
    level_2 = problem.relax(2)
    assert [block.size for block in level_2.blocks] == [28]
    assert velmora.solve(level_2, maximize=True).value == pytest.approx(0.2509397, abs=2e-6)


def test_chsh_with_projectors_reaches_tsirelson():
    variables, level, objective, kwargs, _ = _npa_projectors(2, 1)
    result = velmora.solve(_problem(variables, objective, kwargs).relax(1), maximize=True)
    assert result.status == "optimal"
    assert result.value == pytest.approx(TSIRELSON, abs=1e-6)


def test_two_site_heisenberg_is_the_singlet():
    x, y, z, rules = _pauli(2)
    relaxation = velmora.Problem(x[0] * x[1] + y[0] * y[1] + z[0] * z[1], substitutions=rules).relax(1)
    assert not relaxation.is_real
    result = velmora.solve(relaxation)
    assert result.status == "optimal"
    assert result.value == pytest.approx(-3.0, abs=1e-6)


# ---- rules with scalars and sums on the right ---------------------------------------------------------------------

def test_orthogonal_projectors_vanish_and_their_adjoint_rule_is_added():
    p = generate_noncommutative_variables("P", 3, projector=True)
    relaxation = velmora.Problem(p[0] + p[1] + p[2], substitutions={p[0] * p[1]: 0}).relax(2)
    words = [str(w) for w in relaxation.blocks[0].words]
    assert "P(0)P(1)" not in words and "P(1)P(0)" not in words and "P(0)P(2)" in words
    assert [(str(pattern), value) for pattern, value in relaxation.added_rules] == [("P(1)P(0)", [])]
    # P0 + P1 is a projector once P0 P1 = 0, so the sum of the three is at most 2.
    assert velmora.solve(relaxation, maximize=True).value == pytest.approx(2.0, abs=1e-6)


def test_anticommuting_majoranas():
    g = generate_noncommutative_variables("G", 2, hermitian=True)
    rules = {g[0] * g[0]: 1, g[1] * g[1]: 1, g[1] * g[0]: -g[0] * g[1]}
    relaxation = velmora.Problem(1j * g[0] * g[1], substitutions=rules).relax(1)
    assert relaxation.moment_count == 4  # 1, G0, G1 and G0 G1; G1 G0 is -G0 G1
    assert velmora.solve(relaxation, maximize=True).value == pytest.approx(1.0, abs=1e-6)
    assert velmora.solve(relaxation).value == pytest.approx(-1.0, abs=1e-6)


def test_fermion_mode_with_a_two_term_rule():
    (c,) = generate_noncommutative_variables("c", 1)
    cd = c.adjoint()
    rules = {c * cd: 1 - cd * c, c * c: 0}
    relaxation = velmora.Problem(cd * c, substitutions=rules).relax(1)
    assert velmora.solve(relaxation, maximize=True).value == pytest.approx(1.0, abs=1e-6)
    assert velmora.solve(relaxation).value == pytest.approx(0.0, abs=1e-6)
    # c c^dagger is not a moment of its own: it is 1 - <c^dagger c>.
    with pytest.raises(KeyError, match="combination of 2 moments"):
        relaxation.moment_index(c * cd)


def test_pauli_products_carry_their_phase():
    x, y, z, rules = _pauli(1)
    relaxation = velmora.Problem(z[0], substitutions=rules).relax(1)
    result = velmora.solve(relaxation)
    assert result.value == pytest.approx(-1.0, abs=1e-6)
    # <X Y> = i <Z>: the moment of X Y is the moment of Z with its phase.
    assert result.moments.evaluate(x[0] * y[0]) == pytest.approx(1j * result[z[0]], abs=1e-6)


# ---- rule sets that are refused -----------------------------------------------------------------------------------

def test_adjoint_inconsistent_rules_are_refused_naming_the_rule():
    x, y, z, _ = _pauli(1)
    rules = {x[0] * y[0]: 1j * z[0], y[0] * x[0]: 1j * z[0]}
    with pytest.raises(ValueError, match=r"substitutions: the rule X\(0\)Y\(0\) -> .* is not consistent with its "
                                         r"adjoint"):
        velmora.Problem(z[0], substitutions=rules).relax(1)


def test_non_terminating_rules_are_reported():
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    rules = {a[1] * a[0]: a[0] * a[1], a[0] * a[1]: a[1] * a[0]}
    with pytest.raises(ValueError, match="never terminates"):
        velmora.Problem(a[0] + a[1], substitutions=rules).relax(2)


# ---- structure and bad input --------------------------------------------------------------------------------------

def test_blocks_and_moments_are_inspectable():
    x = generate_commutative_variables("x", 2, real=True)
    constraint = 1 - x[0] ** 2 - x[1] ** 2 >= 0
    relaxation = velmora.Problem(x[0] * x[1], constraints=[constraint]).relax(2)
    moment, local = relaxation.blocks
    assert (moment.size, moment.constraint, local.size, local.constraint) == (6, None, 3, constraint)
    assert [str(w) for w in local.words] == ["1", "x_(0)", "x_(1)"]
    assert relaxation.moment_count == 15  # monomials of degree <= 4 in two variables
    assert relaxation.moment_index(x[0] * x[1]) != relaxation.moment_index(x[0] ** 2)
    with pytest.raises(KeyError):
        relaxation.moment_index(x[0] ** 5)


def _bad_inputs():
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    (x,) = generate_commutative_variables("x", 1, real=True)
    (w,) = generate_noncommutative_variables("W", 1, hermitian=True, moment_matrix_id=3)
    return [
        ("mixed-kinds", lambda: velmora.Problem(a[0], constraints=[x >= 0]), TypeError,
         r"constraints\[0\] is commutative while objective is non-commutative"),
        ("extra-of-another-kind", lambda: velmora.Problem(a[0]).relax(1, extra_monomials=[x * x]), TypeError,
         r"extra_monomials\[0\] is commutative"),
        ("extra-of-another-moment-matrix", lambda: velmora.Problem(a[0]).relax(1, extra_monomials=[w * w]),
         ValueError, r"extra_monomials\[0\] uses the operator W\(0\)"),
        ("not-hermitian", lambda: velmora.Problem(a[0] * a[1]).relax(1), ValueError,
         "objective is not Hermitian"),
        ("not-hermitian-commutative", lambda: velmora.Problem(x + 1j * x * x).relax(1), ValueError,
         r"objective is not Hermitian: its difference with its adjoint is \(0\+2j\)\*x_\(0\)\^2"),
        ("constraint-degree", lambda: velmora.Problem(a[0], constraints=[a[0] * a[1] * a[0] >= 0]).relax(1),
         ValueError, r"constraints\[0\] has degree 3, which exceeds twice the level 1"),
        ("objective-degree", lambda: velmora.Problem(a[0] * a[1] * a[0]).relax(1), ValueError,
         "the objective has degree 3, but level 1 covers degree 2"),
        ("nan-coefficient", lambda: velmora.Problem(a[0] * math.nan), ValueError,
         "objective has a coefficient that is not finite"),
        ("inf-moment-constraint", lambda: velmora.Problem(a[0], moment_constraints=[a[0] >= math.inf]), ValueError,
         r"moment_constraints\[0\] has a coefficient that is not finite"),
        ("pattern-not-monomial", lambda: velmora.Problem(a[0], substitutions=[(a[0] + a[1], 0)]), TypeError,
         r"the pattern of substitutions\[0\] must be an operator or a monomial"),
        ("rule-not-a-pair", lambda: velmora.Problem(a[0], substitutions=[(a[0] * a[1], a[1], a[0])]), TypeError,
         r"substitutions\[0\] must be a \(pattern, value\) pair, not a tuple of 3 items"),
        ("rules-not-iterable", lambda: velmora.Problem(a[0], substitutions=3), TypeError,
         "substitutions must be a dict of rules or an iterable of"),
        ("variable-polynomial", lambda: velmora.Problem(a[0], variables=[a[0], a[1] + a[0]]), TypeError,
         r"variables\[1\] must be an operator \(a variable of the problem\), not A\(0\) \+ A\(1\)"),
        ("variable-number", lambda: velmora.Problem(a[0], variables=[3]), TypeError,
         r"variables\[0\] must be an operator"),
        # A growing rule is reported with the word it grew shown by its ends.
        ("growing-rule", lambda: velmora.Problem(a[0] + a[1], substitutions={a[0]: a[0] * a[0]}).relax(2),
         ValueError, r"^substitutions: rewriting (A\(0\)){10}\.\.\.(A\(0\)){10} \(\d+ characters\) grows a word "
                     r"past 255 operators under the rule A\(0\) -> 1\*A\(0\)A\(0\)$"),
        ("level-type", lambda: velmora.Problem(a[0]).relax(1.5), TypeError, "level must be an int"),
        ("level-range", lambda: velmora.Problem(a[0]).relax(256), ValueError, "level must be between 0 and 255"),
    ]


@pytest.mark.parametrize("name, build, error, message", _bad_inputs(), ids=[c[0] for c in _bad_inputs()])
def test_bad_input_names_the_argument(name, build, error, message):
    with pytest.raises(error, match=message):
        build()


# ---- the other consumers of a relaxation --------------------------------------------------------------------------

def test_sdpa_file_and_cvxpy_take_a_problem_relaxation(tmp_path):
    problem, a, b = i3322_problem()
    relaxation = problem.relax(1, extra_monomials=[x * y for x in a for y in b])
    mapping = velmora.write_sdpa(relaxation, tmp_path / "i3322.dat-s", maximize=True)
    assert len(mapping.variables) == relaxation.moment_count  # a real relaxation: one variable per moment
    assert [str(m) for m, _ in mapping.variables[:3]] == ["I_0", "A(0)", "B(0)"]
    cp = pytest.importorskip("cvxpy")
    cvxpy_problem, moments = velmora.to_cvxpy(relaxation, maximize=True)
    cvxpy_problem.solve(solver=cp.CLARABEL)
    assert cvxpy_problem.value == pytest.approx(0.2514709, abs=2e-6)


def test_problem_pickles():
    problem, a, b = i3322_problem()
    again = pickle.loads(pickle.dumps(problem))
    assert velmora.solve(again.relax(2), maximize=True).value == pytest.approx(0.2509397, abs=2e-6)


# ---- one problem, many relaxations --------------------------------------------------------------------------------

def _arrays(relaxation):
    """Everything a solver reads from a relaxation, as bytes."""
    out = [bytes(a) for arrays in relaxation._arrays for a in arrays[1:]]
    forms = [relaxation._objective, *relaxation._normalisation, *(f for f, _ in relaxation._moment_constraints)]
    out += [a.tobytes() for form in forms for a in form]
    out += [bytes(a) for relation in relaxation._relations for a in relation]
    return out, [(b.size, list(map(str, b.words))) for b in relaxation.blocks], relaxation.moment_count


def _scan_problems():
    x = generate_commutative_variables("x", 3, real=True)
    ball = velmora.Problem(x[0] * x[1] * x[2] - x[0] ** 2 + 0.5 * x[2], constraints=[1 - x[0] ** 2 - x[1] ** 2 >= 0,
                                                                                     x[2] * x[2] - x[0] == 0],
                           moment_constraints=[x[0] * x[1] >= -0.25])
    p = generate_noncommutative_variables("P", 2, projector=True)
    q = generate_noncommutative_variables("Q", 2, projector=True)
    bell = velmora.Problem(p[0] * q[0] + p[0] * q[1] + p[1] * q[0] - p[1] * q[1] - p[0] - q[0],
                           substitutions={b * a: a * b for a in p for b in q},
                           constraints=[p[0] - p[0] * p[1] * p[0] >= 0])
    return {"ball": (ball, [3, 2, 2]), "bell": (bell, [2, 3, 2])}


@pytest.mark.parametrize("name", sorted(_scan_problems()))
def test_relaxations_of_one_problem_equal_those_of_fresh_copies(name):
    # A problem derives its words, rules and checks once; a level scan in any order, a pickled copy and a fresh
    # problem must still give the same arrays at each level.
    problem, levels = _scan_problems()[name]
    scanned = [_arrays(problem.relax(level)) for level in levels]
    copy = pickle.loads(pickle.dumps(problem))
    for level, arrays in zip(levels, scanned):
        assert _arrays(_scan_problems()[name][0].relax(level)) == arrays
        assert _arrays(copy.relax(level)) == arrays


def test_a_failed_check_fails_every_relaxation_and_the_collector_is_restored():
    import gc

    a = generate_noncommutative_variables("A", 2, hermitian=True)
    problem = velmora.Problem(a[0], constraints=[a[0] * a[1] >= 0])
    assert gc.isenabled()
    for _ in range(2):
        with pytest.raises(ValueError, match=r"constraints\[0\] is not Hermitian"):
            problem.relax(2)
        assert gc.isenabled()
    gc.disable()
    try:
        velmora.Problem(a[0] * a[1] + a[1] * a[0]).relax(1)
        assert not gc.isenabled()
    finally:
        gc.enable()


def test_objective_words_come_from_the_pickled_state():
    import gc

    from velmora import _engine

    x = generate_commutative_variables("x", 2, real=True)
    (state,) = (0.5 * x[0] ** 3 * x[1] - 2 * x[1] + 1).__reduce__()[1]
    ops = sorted(_engine.state_operators(state, True))
    assert [op[:2] for op in ops] == [("x", 0), ("x", 1)]
    letters = {op: i for i, op in enumerate(ops)}
    assert sorted(_engine.state_words(state, letters, True), key=lambda t: t[2]) == [
        (1 + 0j, 0, ()), (0.5 + 0j, 0, (0, 0, 0, 1)), (-2 + 0j, 0, (1,))]
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    (state,) = (a[1] * a[0] * a[1] + 2j * a[0]).__reduce__()[1]
    ops = sorted(_engine.state_operators(state, False))
    letters = {op: i for i, op in enumerate(ops)}
    assert sorted(_engine.state_words(state, letters, False), key=lambda t: t[2]) == [(2j, 0, (0,)), (1, 0, (1, 0, 1))]
    # Tuples of numbers only are left to refcounting; one holding any other object stays with the collector.
    assert not any(gc.is_tracked(t) or gc.is_tracked(t[2]) for t in _engine.state_words(state, letters, False))
    held = _engine.state_words(state, {op: [i] for op, i in letters.items()}, False)
    assert all(gc.is_tracked(t) == bool(t[2]) for t in held)
    op = ops[0]
    bad = [(((0, ()),), False, TypeError), ((((0, [op]), 1.0),), False, TypeError),
           ((((0, (op,)), 1.0),), True, TypeError), ((((0, (("B",),)), 1.0),), False, KeyError),
           ((((0, ((op, -1),)), 1.0),), True, ValueError), ((((0, (op,)), "1"),), False, TypeError)]
    for state, commutative, error in bad:
        with pytest.raises(error):
            _engine.state_words(state, letters, commutative)
