"""Dual solutions and accuracy figures: the Gram matrices and multipliers certify the known bounds."""

from __future__ import annotations

import numpy as np
import pytest

from solve_cases import KNOWN, TSIRELSON, chsh
from velmora import sdp

INTERIOR_POINT = [pytest.param("clarabel"), pytest.param("sdpa"), pytest.param("cvxpy:CLARABEL")]


def _skip_missing(name):
    pytest.importorskip({"sdpa": "sdpap", "cvxpy:CLARABEL": "cvxpy"}.get(name, name))


@pytest.mark.parametrize("name", INTERIOR_POINT)
@pytest.mark.parametrize(("build", "maximize", "optimum"), [case[1:] for case in KNOWN], ids=[c[0] for c in KNOWN])
def test_dual_certifies_the_bound(build, maximize, optimum, name):
    """The dual is mapped onto the assembled SDP's own blocks and rows: it satisfies the stationarity equation,
    its matrices are PSD, its multipliers of inequalities nonnegative, and its value is the known optimum."""
    _skip_missing(name)
    relaxation, _ = build()
    problem = sdp.assemble(relaxation, maximize=maximize)
    result = sdp.solve(relaxation, maximize=maximize, solver=name)
    dual = result.dual
    assert dual is not None
    assert dual.origins == tuple(block.origin for block in problem.blocks)
    assert [z.shape for z in dual.blocks] == [(block.dim, block.dim) for block in problem.blocks]
    assert dual.equalities.shape == (problem.equalities.count,)
    assert dual.inequalities.shape == (problem.inequalities.count,)
    assert dual.sign == (-1.0 if maximize else 1.0)
    assert np.abs(dual.stationarity_residual()).max(initial=0.0) < 1e-6
    assert all(np.linalg.eigvalsh(z).min() > -1e-7 for z in dual.blocks)
    assert (dual.inequalities > -1e-7).all()
    assert dual.value == pytest.approx(optimum, abs=1e-6)
    assert result.dual_value == pytest.approx(dual.value, abs=1e-6)


def test_accuracy_of_an_interior_point_solve():
    relaxation, _ = chsh(2)
    accuracy = sdp.solve(relaxation, maximize=True, solver="clarabel").accuracy
    assert isinstance(accuracy, sdp.Accuracy)
    assert 0 <= accuracy.worst < 1e-7
    assert accuracy.worst == max(accuracy.relative_gap, accuracy.primal_residual, accuracy.dual_residual)


# (solver, its options, velmora's tolerance, expected status): a solver's own "solved" at a loose tolerance is not
# "optimal", and a solve is "optimal" exactly when velmora's measured figures meet the tolerance asked for.
STATUS_TABLE = [
    ("scs", {"eps_abs": 1e-3, "eps_rel": 1e-3}, 1e-6, "inaccurate"),  # SCS stops early and says "solved"
    ("scs", {"eps_abs": 1e-3, "eps_rel": 1e-3}, 1e-1, "optimal"),  # ... which is good to 1e-1
    ("scs", {"eps_abs": 1e-10, "eps_rel": 1e-10, "max_iters": 100_000}, 1e-6, "optimal"),
    ("clarabel", {"tol_gap_abs": 1e-2, "tol_gap_rel": 1e-2, "tol_feas": 1e-2, "tol_ktratio": 1e-2}, 1e-6,
     "inaccurate"),
    ("clarabel", {"max_iter": 3}, 1e-6, "inaccurate"),  # stopped by its iteration limit far from the optimum
    ("clarabel", {}, 1e-6, "optimal"),
]


@pytest.mark.parametrize(("name", "options", "tolerance", "expected"), STATUS_TABLE)
def test_status_is_decided_by_the_measured_accuracy(name, options, tolerance, expected):
    pytest.importorskip(name)
    relaxation, _ = chsh(2)
    result = sdp.solve(relaxation, maximize=True, solver=name, tolerance=tolerance, **options)
    assert result.status == expected, (result.solver_status, result.accuracy)
    assert (result.accuracy.worst <= tolerance) == (expected == "optimal")
    assert result.tolerance == tolerance and len(result.attempts) == 1
    if expected == "inaccurate" and result.solver_status in ("Solved", "solved"):
        assert "reported it solved" in result.reason and f"the tolerance {tolerance:g}" in result.reason
    # The certified bound stays on the right side whatever the status.
    assert result.certified_bound >= TSIRELSON - 1e-12


def test_an_almost_solved_verdict_with_good_figures_is_optimal():
    """Clarabel's AlmostSolved (its reduced tolerances met, the full ones not) on a problem whose recomputed gap and
    residuals are far inside 1e-6: velmora's status is "optimal", the solver's word stays in solver_status."""
    from velmora.sdp._accuracy import Accuracy
    from velmora.sdp._result import verdict

    good, loose = Accuracy(1e-10, 3e-8, 1e-9, 1e-8), Accuracy(7e-4, 1e-9, 1e-9, 1e-9)
    assert verdict("inaccurate", good, 1e-6) == ("optimal", "")
    assert verdict("optimal", loose, 1e-6)[0] == "inaccurate"
    # Residuals small, but on moments large enough to move the value (SDPA on the Rosenbrock relaxation).
    assert verdict("optimal", Accuracy(1e-13, 5e-8, 4e-12, 2e-4), 1e-6)[0] == "inaccurate"
    assert verdict("optimal", Accuracy(float("nan"), 0.0, 0.0), 1e-6)[0] == "inaccurate"
    assert verdict("infeasible", loose, 1e-6) == ("infeasible", "")


def test_an_infeasible_solve_has_no_dual_and_unknown_accuracy():
    from solve_cases import disc

    relaxation, _ = disc(lambda x, y: x + y, lambda x, y: [x >= 2])
    result = sdp.solve(relaxation, solver="clarabel")
    assert result.status == "infeasible"
    assert result.dual is None and np.isnan(result.accuracy.worst)


@pytest.mark.parametrize(
    "equalities",
    [
        lambda x, y: [x - y == 0],
        lambda x, y: [x - y == 0, x + y == 0.5, 2 * x - 2 * y == 0],  # the third row repeats the first
        lambda x, y: [x * y == 0.25, x * x - y * y == 0],
    ],
    ids=["one", "rank-deficient", "quadratic-moments"],
)
def test_eliminated_equalities_parametrise_every_solution(equalities):
    from solve_cases import disc
    from velmora.sdp import _conditioning

    relaxation, _ = disc(lambda x, y: x + y, equalities, level=2)
    problem = sdp.assemble(relaxation)
    reduction = _conditioning.eliminate_equalities(problem)
    assert reduction is not None and reduction.consistent
    rank = np.linalg.matrix_rank(problem.a_eq.toarray())
    assert reduction.basis.shape == (problem.n_vars, problem.n_vars - rank)
    z = np.random.default_rng(0).normal(size=(reduction.basis.shape[1], 3))
    y = reduction.offset[:, None] + reduction.basis @ z
    np.testing.assert_allclose(problem.a_eq @ y, np.repeat(problem.b_eq[:, None], 3, axis=1), atol=1e-12)


def test_contradicting_equalities_are_infeasible():
    pytest.importorskip("sdpap")
    from solve_cases import disc

    relaxation, _ = disc(lambda x, y: x + y, lambda x, y: [x - y == 0, 2 * x - 2 * y == 1])
    assert sdp.solve(relaxation, solver="sdpa").status == "infeasible"
