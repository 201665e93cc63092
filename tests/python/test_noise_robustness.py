"""Scalar decision variables in moment constraints, and the noise robustness of Bell data."""

from __future__ import annotations

import math
import pickle

import pytest

import velmora
from velmora import quantum
from velmora.polynomials.commutative_polynomials import generate_commutative_variables


def _chsh_scenario():
    s = quantum.bell_scenario([[2, 2], [2, 2]])
    return s, s.marginal, s.p


def _behaviour(s, correlators):
    """Moment equalities of the unbiased two-outcome behaviour with correlators E(x, y)."""
    m, p = s.marginal, s.p
    data = [m(0, 0, 0) == 0.5, m(0, 0, 1) == 0.5, m(1, 0, 0) == 0.5, m(1, 0, 1) == 0.5]
    data += [p((0, 0), (x, y)) == (1 + correlators[x][y]) / 4 for x in range(2) for y in range(2)]
    return data


PR_BOX = ((1, 1), (1, -1))
TSIRELSON = tuple(tuple(sign / math.sqrt(2) for sign in row) for row in PR_BOX)
DETERMINISTIC = ((1, 1), (1, 1))


@pytest.mark.parametrize("solver", ["clarabel", "sdpa"])
@pytest.mark.parametrize("correlators, critical", [
    (PR_BOX, 1 / math.sqrt(2)),   # CHSH of the PR box (4) times v stays below 2 sqrt 2
    (TSIRELSON, 1.0),             # already on the boundary: no room beyond it
    (DETERMINISTIC, 1.0),         # beyond v = 1 a probability leaves [0, 1]
])
def test_critical_visibility_of_bell_data_under_white_noise(solver, correlators, critical):
    s, _, _ = _chsh_scenario()
    problem = s.visibility_problem(_behaviour(s, correlators))
    result = velmora.solve(problem.relax(1), maximize=True, solver=solver)
    assert result.status == "optimal"
    assert result.value == pytest.approx(critical, abs=2e-6)
    assert result[problem.objective] == result.value == result.scalars["v"]
    # A certified upper bound on the visibility, despite floating point.
    assert critical - 1e-9 <= result.certified_bound <= critical + 1e-5


def test_white_noise_values_and_explicit_noise():
    s, m, p = _chsh_scenario()
    assert s.white_noise_value(p((0, 1), (1, 0))) == pytest.approx(0.25)
    assert s.white_noise_value(m(1, 1, 0) - 2 * p((0, 0), (0, 0))) == pytest.approx(0.0)
    three = quantum.bell_scenario([[3], [2]])
    assert three.white_noise_value(three.marginal(0, 2, 0)) == pytest.approx(1 / 3)
    # The same noise given by hand gives the same visibility.
    data = _behaviour(s, PR_BOX)
    noise = [s.white_noise_value(c.lhs) for c in data]
    by_hand = velmora.solve(s.visibility_problem(data, noise).relax(1), maximize=True)
    assert by_hand.value == pytest.approx(1 / math.sqrt(2), abs=2e-6)


def test_scalars_in_a_commutative_problem_match_the_exact_optimum():
    # max t + 2u subject to <x> = 2t, <y> = u - t, x^2 <= 1, y^2 <= 1: u = 1 + t, so 3t + 2 with t <= 1/2 (x = 1)
    # and u <= 1 + t bounded by y = 1: the optimum is x = y = 1, t = 1/2, u = 3/2, value 3.5.
    x, y = generate_commutative_variables("x", 2, real=True)
    t, u = velmora.Scalar("t"), velmora.Scalar("u")
    problem = velmora.Problem(t + 2 * u, constraints=[1 - x * x >= 0, 1 - y * y >= 0],
                              moment_constraints=[2 * t == x, (u - t) == y + 0])
    result = velmora.solve(problem.relax(1), maximize=True)
    assert result.status == "optimal"
    assert result.value == pytest.approx(3.5, abs=1e-6)
    assert result[t] == pytest.approx(0.5, abs=1e-6) and result[u] == pytest.approx(1.5, abs=1e-6)
    # Inequalities on scalars (t <= 1/4: 3t + 2 = 2.75), and a result that travels.
    capped = velmora.Problem(t + 2 * u, constraints=[1 - x * x >= 0, 1 - y * y >= 0],
                             moment_constraints=[2 * t == x, (u - t) == y + 0, t <= 0.25, 0 <= t])
    again = pickle.loads(pickle.dumps(velmora.solve(capped.relax(1), maximize=True)))
    assert again.value == pytest.approx(2.75, abs=1e-6) and again.scalars["t"] == pytest.approx(0.25, abs=1e-6)


def test_scalars_refused_where_they_do_not_belong():
    s, m, p = _chsh_scenario()
    v = velmora.Scalar("v")
    with pytest.raises(TypeError, match="constraints\\[0\\] has scalar variables"):
        s.problem(m(0, 0, 0), constraints=[v - m(0, 0, 0) >= 0])
    with pytest.raises(TypeError, match="linearly"):
        v * m(0, 0, 0)
    with pytest.raises(TypeError, match="linearly"):
        (v + 1) * v
    with pytest.raises(ValueError, match="second scalar variable named 'v'"):
        s.problem(v, moment_constraints=[velmora.Scalar("v") == m(0, 0, 0)])
    with pytest.raises(TypeError, match="no truth value"):
        bool(v == m(0, 0, 0))
    with pytest.raises(ValueError, match="symmetry cannot be combined with scalar variables"):
        s.problem(v, moment_constraints=[v == p((0, 0), (0, 0))]).relax(1, symmetry=velmora.Symmetry([{}]))
    with pytest.raises(ValueError, match="name must not be empty"):
        velmora.Scalar("")


@pytest.mark.parametrize("data, noise, error, match", [
    ([], None, ValueError, "data is empty"),
    (["not a constraint"], None, TypeError, "data\\[0\\] must be a moment equality"),
    (None, [0.5], ValueError, "noise has 1 values for 8 data"),
])
def test_visibility_problem_refuses_bad_input(data, noise, error, match):
    s, _, _ = _chsh_scenario()
    with pytest.raises(error, match=match):
        s.visibility_problem(_behaviour(s, PR_BOX) if data is None else data, noise)


def test_white_noise_value_refuses_two_measurements_of_one_party():
    s, m, _ = _chsh_scenario()
    with pytest.raises(ValueError, match="two projectors of party A"):
        s.white_noise_value(m(0, 0, 0) * m(0, 0, 1))
