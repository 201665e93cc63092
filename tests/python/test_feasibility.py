"""Feasibility of data with a witness: a Problem with moment equalities and no objective is "feasible" or
"infeasible", and an infeasible one carries a polynomial whose certified bound over the relaxation is below its
value on the data. References: the PR box and its noisy versions (critical visibility 1/sqrt 2 at NPA level 1,
separated by CHSH: 4 - 2 sqrt 2 in CHSH units), and statistics of a two-qubit state computed exactly."""

from __future__ import annotations

import math
import pickle

import numpy as np
import pytest

import velmora
from velmora import quantum

TSIRELSON_MARGIN = 4 - 2 * math.sqrt(2)


def _scenario():
    return quantum.bell_scenario([[2, 2], [2, 2]])


def _data(s, p):
    """The moment equalities stating a box p(a, b, x, y) of two binary parties in Collins-Gisin form."""
    m = s.marginal
    equalities = [m(0, 0, x) == sum(p(0, b, x, 0) for b in (0, 1)) for x in (0, 1)]
    equalities += [m(1, 0, y) == sum(p(a, 0, 0, y) for a in (0, 1)) for y in (0, 1)]
    equalities += [s.p((0, 0), (x, y)) == p(0, 0, x, y) for x in (0, 1) for y in (0, 1)]
    return equalities


def _pr_box(visibility):
    return lambda a, b, x, y: visibility * (0.5 if a ^ b == x & y else 0.0) + (1 - visibility) / 4


def _qubit_box(angles_a, angles_b):
    """p(a, b | x, y) of the maximally entangled two-qubit state measured along real angles, computed exactly."""
    phi = np.array([1.0, 0.0, 0.0, 1.0]) / math.sqrt(2)

    def projector(angle, outcome):
        v = np.array([math.cos(angle / 2), math.sin(angle / 2)])
        return np.outer(v, v) if outcome == 0 else np.eye(2) - np.outer(v, v)

    return lambda a, b, x, y: float(phi @ np.kron(projector(angles_a[x], a), projector(angles_b[y], b)) @ phi)


def _chsh(s):
    (a0, a1), (b0, b1) = s.parties
    return -a0 - b0 + a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1  # Collins-Gisin: CHSH = 4 * this + 2


def test_pr_box_is_infeasible_and_chsh_separates_it():
    s = _scenario()
    result = velmora.solve(s.problem(moment_constraints=_data(s, _pr_box(1.0))).relax(1), solver="clarabel")
    assert result.status == "infeasible", (result.solver_status, result.reason)
    witness = result.witness
    assert witness.separates and witness.bound < witness.value
    # The best witness with multipliers at most 1 is CHSH itself: 0.5 on the PR box, (sqrt 2 - 1) / 2 its bound.
    difference = witness.polynomial - _chsh(s)
    assert max(abs(c) for c in difference.as_dict().values()) < 1e-3  # to the solver's tolerance
    assert witness.value == pytest.approx(0.5, abs=1e-3)
    # The bound holds at the Tsirelson point, which lies in the set (its moments from its own feasibility solve).
    tsirelson = _qubit_box((0.0, math.pi / 2), (math.pi / 4, -math.pi / 4))
    point = velmora.solve(s.problem(moment_constraints=_data(s, tsirelson)).relax(1), solver="clarabel")
    assert point.status == "feasible"
    assert point.moments.evaluate(witness.polynomial) <= witness.bound
    assert witness.bound - point.moments.evaluate(witness.polynomial) < 1e-3
    assert 4 * witness.margin >= TSIRELSON_MARGIN - 1e-6


@pytest.mark.parametrize(("visibility", "expected"), [
    (1.0, "infeasible"), (0.75, "infeasible"), (0.72, "infeasible"),
    (0.70, "feasible"), (0.5, "feasible"), (0.0, "feasible"),
])
def test_noisy_pr_box_against_the_critical_visibility(visibility, expected):
    # Level 1 is exact for CHSH-type boxes: the noisy PR box is quantum exactly up to visibility 1/sqrt 2.
    s = _scenario()
    result = velmora.solve(s.problem(0, moment_constraints=_data(s, _pr_box(visibility))).relax(1),
                           solver="clarabel")
    assert result.status == expected, (result.solver_status, result.reason)
    if expected == "infeasible":
        # The margin in CHSH units: the PR box's 4 * v against the bound 2 sqrt 2.
        assert 4 * result.witness.margin == pytest.approx(4 * visibility - 2 * math.sqrt(2), abs=1e-5)
    else:
        assert result.witness is None and result.accuracy.worst <= result.tolerance


@pytest.mark.parametrize("level", [1, "1+AB", 2])
def test_quantum_statistics_are_feasible_and_reproduced(level):
    s = _scenario()
    box = _qubit_box((0.0, math.pi / 2), (math.pi / 4, -math.pi / 4))  # the Tsirelson point
    result = velmora.solve(s.problem(moment_constraints=_data(s, box)).relax(level), solver="clarabel")
    assert result.status == "feasible"
    (a0, a1), (b0, b1) = s.parties
    assert result.moments[a0 * b0] == pytest.approx(box(0, 0, 0, 0), abs=1e-6)
    assert 4 * result.moments.evaluate(_chsh(s)) + 2 == pytest.approx(2 * math.sqrt(2), abs=1e-5)


@pytest.mark.parametrize(("correlations", "margin"), [
    ((1.0, 1.0, 1.0), 2.0), ((0.5, 0.5, 0.6), 0.6),            # outside: <XX + YY + ZZ> <= 1 for two qubits
    ((1 / 3, 1 / 3, 1 / 3), None), ((-1.0, -1.0, -1.0), None),  # the triplets mixed, the singlet
])
def test_two_qubit_correlations_in_a_complex_relaxation(correlations, margin):
    # Level 2 is exact for two qubits; the data <XX>, <YY>, <ZZ> is quantum exactly when it lies in the tetrahedron
    # of Bell-diagonal states, one of whose faces is XX + YY + ZZ <= 1 (the triplets' eigenvalue).
    X, Y, Z, rules = quantum.pauli(2)
    data = [X[0] * X[1] == correlations[0], Y[0] * Y[1] == correlations[1], Z[0] * Z[1] == correlations[2]]
    result = velmora.solve(velmora.Problem(moment_constraints=data, substitutions=rules).relax(2), solver="clarabel")
    if margin is None:
        assert result.status == "feasible" and result.witness is None
        return
    assert result.status == "infeasible", (result.solver_status, result.reason)
    assert result.witness.bound >= 1.0  # certified: the triplet reaches 1
    assert result.witness.margin == pytest.approx(margin, abs=1e-6)


def test_feasible_status_keeps_the_accuracy_rule():
    s = _scenario()
    problem = s.problem(moment_constraints=_data(s, _pr_box(0.5)))
    strict = velmora.solve(problem.relax(1), solver="clarabel", tolerance=1e-15)
    assert strict.status == "inaccurate" and strict.accuracy.worst > 1e-15


def test_an_objective_keeps_the_optimal_status():
    s = _scenario()
    m = s.marginal
    marginals = [m(0, 0, x) == 0.5 for x in (0, 1)] + [m(1, 0, y) == 0.5 for y in (0, 1)]
    result = velmora.solve(s.problem(_chsh(s), moment_constraints=marginals).relax(1), maximize=True,
                           solver="clarabel")
    assert result.status == "optimal" and result.witness is None
    assert result.value == pytest.approx((math.sqrt(2) - 1) / 2, abs=1e-6)


def test_witness_travels_with_a_pickled_result():
    s = _scenario()
    result = velmora.solve(s.problem(moment_constraints=_data(s, _pr_box(1.0))).relax(1), solver="clarabel")
    again = pickle.loads(pickle.dumps(result))
    assert again.status == "infeasible"
    assert again.witness.bound == result.witness.bound and again.witness.value == result.witness.value


def test_problem_without_objective_or_data_is_refused():
    with pytest.raises(TypeError, match="the problem has no variables"):
        velmora.Problem()
