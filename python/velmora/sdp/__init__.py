"""Solving relaxations: SDP assembly, solver back ends and SDPA export.

``solve`` turns a relaxation built by ``velmora.relaxations.get_relaxation`` into a bound with a real SDP
solver; ``to_cvxpy`` hands the same SDP to CVXPY for users who add constraints of their own; ``write_sdpa``
writes it in the sparse SDPA format that every SDP solver reads. All three read the relaxation only through
its public methods and properties.
"""

from __future__ import annotations

import logging
import math
import os
import time
from dataclasses import replace
from typing import TYPE_CHECKING, Any

from . import _assemble, _backends, _blocks, _checks, _feasibility, _scaling, _sdpa, _worker
from ._errors import SolverError, SolverNotInstalledError, SolverOptionError
from ._accuracy import Accuracy
from ._certify import Certificate
from ._dual import DualSolution
from ._result import (DEFAULT_TOLERANCE, STATUSES, AccuracyWarning, Attempt, Moments, RawSolution, SolveResult,
                      Witness, make_result)
from ._sdpa import SdpaMap

if TYPE_CHECKING:
    from ._assemble import AnyRelaxation
    from ._backends.cvxpy import CvxpyMoments

__all__ = [
    "STATUSES",
    "Accuracy",
    "AccuracyWarning",
    "Attempt",
    "Certificate",
    "DualSolution",
    "Moments",
    "SdpaMap",
    "SolveResult",
    "SolverError",
    "SolverNotInstalledError",
    "SolverOptionError",
    "Witness",
    "assemble",
    "solve",
    "to_cvxpy",
    "write_sdpa",
]


def _check_maximize(maximize: object) -> bool:
    if not isinstance(maximize, bool):
        raise TypeError(f"maximize must be True or False, not {maximize!r}")
    return maximize


_log = logging.getLogger("velmora.sdp")


def _assembled(relaxation: AnyRelaxation, caller: str, maximize: object) -> _assemble.AssembledSdp:
    """The checked SDP of a relaxation: ValueError, naming what to change, for data no solver should see."""
    _assemble.check_relaxation(relaxation, caller)
    maximize = _check_maximize(maximize)
    try:
        if _assemble._is_problem_relaxation(relaxation):
            problem = _blocks.assemble(relaxation, maximize)
        else:
            problem = _assemble.assemble(relaxation, maximize)
    except ValueError as error:
        if "Couldn't find monomial" not in str(error) or _assemble._is_problem_relaxation(relaxation):
            raise
        better = _checks.explain_missing(relaxation, error)
        if better is error:
            raise
        raise better from error
    _checks.check_finite(problem, relaxation)
    return problem


def assemble(relaxation: AnyRelaxation, *, maximize: bool = False) -> _assemble.AssembledSdp:
    """The SDP of a relaxation in the solver-neutral form the back ends start from."""
    return _assembled(relaxation, "assemble", maximize)


def _check_tolerance(tolerance: object) -> float:
    if isinstance(tolerance, bool) or not isinstance(tolerance, (int, float)):
        raise SolverOptionError(f"tolerance must be a number such as 1e-6, not {tolerance!r}")
    value = float(tolerance)
    if not (math.isfinite(value) and value > 0):
        raise SolverOptionError(f"tolerance must be a finite number > 0, not {tolerance!r}")
    return value


def solve(relaxation: AnyRelaxation, *, maximize: bool = False, solver: str = "auto",
          moment_bound: float | None = None, tolerance: float = DEFAULT_TOLERANCE, **options: Any) -> SolveResult:
    """Solve the SDP of a relaxation and return the bound with its status, moments and moment matrices.

    ``solver`` is "auto" (the back end a cost model of block sizes and moments expects to be fastest among the
    installed interior-point ones, Clarabel or SDPA; SCS only when neither is expected to fit in time or
    memory), "clarabel", "sdpa", "scs", "cvxpy" (CVXPY's own choice) or "cvxpy:<NAME>" for any solver installed
    for CVXPY ("cvxpy:MOSEK"). ``options`` go to the solver unchanged (Clarabel settings such as ``tol_gap_rel``,
    SCS settings such as ``eps_abs``, or keyword arguments of ``cvxpy.Problem.solve``); a refused option raises
    SolverOptionError. The settings velmora changes are Clarabel's ``static_regularization_constant`` and SDPA's
    ``numThreads`` (see their modules).

    The status is velmora's own: "optimal" only when the relative gap and the primal and dual residuals,
    recomputed from the solution on the unscaled SDP (``result.accuracy``), are at most ``tolerance``, whatever
    the solver said (its word stays in ``result.solver_status``); otherwise "inaccurate", or "infeasible" and
    "unbounded" as the solver proved. With solver="auto" and no options, an inaccurate solve is followed by one
    of the other installed interior-point solver where it is expected to fit, and the better result is returned
    (``result.attempts`` lists both). ``result.dual`` holds the dual solution.

    A ``velmora.Problem`` with moment equalities (observed data) and no objective is a feasibility problem: its
    status is "feasible" (under the rule of "optimal") or "infeasible", the latter only with ``result.witness``, a
    polynomial whose certified bound over the relaxation is below its value on the data (read from the solver's
    infeasibility certificate); where that witness does not separate the result is "inaccurate".

    The objective and every constraint are scaled to unit size for the solver (the value is reported in the
    problem's own units). A solved point whose moments lie far beyond the scale of the problem's data is
    reported "inaccurate" with ``result.reason``: the relaxation is most likely unbounded. The solver runs in a
    worker thread, so Ctrl-C returns at once; an internal failure of the solver raises SolverError.

    ``result.certified_bound`` is a bound that holds despite floating point; ``moment_bound`` (a bound on |<w>| for
    every moment) lets it be given where the relaxation itself bounds no moments.
    """
    start = time.perf_counter()
    _assemble.check_relaxation(relaxation, "solve")
    maximize = _check_maximize(maximize)
    if moment_bound is not None:
        moment_bound = float(moment_bound)
        if not (moment_bound >= 0 and math.isfinite(moment_bound)):
            raise ValueError(f"moment_bound must be a finite number >= 0, not {moment_bound!r}")
    tolerance = _check_tolerance(tolerance)
    name, inner = _backends.parse(solver)
    _checks.check_options(options)
    if name != "auto":
        _backends.require(name, _backends.MODULES.get(name, name))
    problem = _assembled(relaxation, "solve", maximize)
    if name != "auto":
        return _attempt(problem, relaxation, name, inner, options, moment_bound, tolerance, start, ())
    first, *others = _backends.ranked(problem)
    result = _attempt(problem, relaxation, first, None, options, moment_bound, tolerance, start, ())
    # A second opinion only without options (they are one solver's settings) and from an interior-point solver.
    other = next((name for name in others if name != "scs"), None)
    if result.status != "inaccurate" or options or first == "scs" or other is None:
        return result
    _log.info("%s ended %r (%s); trying %s", first, result.status, result.solver_status, other)
    second = _attempt(problem, relaxation, other, None, options, moment_bound, tolerance, start, result.attempts)
    return second if _better(second, result) else replace(result, attempts=second.attempts,
                                                          total_time=second.total_time)


def _better(candidate: SolveResult, incumbent: SolveResult) -> bool:
    """Whether ``candidate`` is the better of two results of one SDP: a decided status first, then accuracy."""
    rank = {"optimal": 0, "feasible": 0, "infeasible": 1, "unbounded": 1, "inaccurate": 2}
    if rank[candidate.status] != rank[incumbent.status]:
        return rank[candidate.status] < rank[incumbent.status]
    worst = [r.accuracy.worst if r.accuracy is not None else math.nan for r in (candidate, incumbent)]
    return not math.isnan(worst[0]) and (math.isnan(worst[1]) or worst[0] < worst[1])


def _attempt(problem: _assemble.AssembledSdp, relaxation: AnyRelaxation, name: str, inner: str | None,
             options: dict[str, Any], moment_bound: float | None, tolerance: float, start: float,
             earlier: tuple[Attempt, ...]) -> SolveResult:
    """One solve of ``problem`` by back end ``name``, judged by velmora's own figures."""
    raw = _raw_solve(problem, name, inner, options)
    feasibility = _feasibility.is_feasibility(problem)
    result = make_result(problem, raw, time.perf_counter() - start, moment_bound, tolerance, feasibility)
    if feasibility and raw.status == "infeasible":
        # The solver's word is checked: "infeasible" stands only with a witness that separates the data.
        witness = _feasibility.witness(problem, relaxation, lambda sdp: _raw_solve(sdp, name, inner, options),
                                       name if inner is None else f"{name}:{inner}", options, tolerance)
        reason = "" if witness.separates else (
            "the solver reported the data infeasible, but the witness read from its certificate does not separate "
            f"it (value {witness.value:.6g} on the data, bound {witness.bound!r} over the relaxation"
            + (f"; {witness.reason}" if witness.reason else "") + ")")
        result = replace(result, witness=witness, status="infeasible" if witness.separates else "inaccurate",
                         reason=reason)
    if result.x is not None and raw.status == "optimal":
        # The likelier explanation of a solved point far beyond the data's scale, whatever the figures say.
        reason = _checks.beyond_scale(problem, relaxation, result.x)
        if reason:
            _log.warning("%s reported %r, but %s", result.solver, result.solver_status, reason)
            result = replace(result, status="inaccurate", reason=reason)
    attempt = Attempt(result.solver, result.status, result.solver_status, result.value, result.accuracy,
                      result.solve_time)
    return replace(result, attempts=(*earlier, attempt))


def _raw_solve(problem: _assemble.AssembledSdp, name: str, inner: str | None,
               options: dict[str, Any]) -> RawSolution:
    """What back end ``name`` reports on ``problem``, scaled for it and mapped back to its units."""
    backend = _backends.backend(name)
    scaled, scales = _scaling.scale(problem)
    if name == "cvxpy":
        from ._backends import cvxpy as cvxpy_backend  # the one back end that also takes a solver name

        raw = _worker.run(lambda: cvxpy_backend.solve(scaled, options, inner), name)
    else:
        raw = _worker.run(lambda: backend.solve(scaled, options), name)
    raw.primal_value *= scales.objective
    raw.dual_value *= scales.objective
    if raw.dual is not None:
        raw.dual = _scaling.unscale_dual(problem, raw.dual, scales)
    return raw


def to_cvxpy(relaxation: AnyRelaxation, *, maximize: bool = False) -> tuple[Any, CvxpyMoments]:
    """(cvxpy.Problem, moments) for a relaxation; ``moments[m]`` is the CVXPY expression of the moment of m.

    Add constraints with ``cvxpy.Problem(problem.objective, problem.constraints + [...])``.
    """
    _assemble.check_relaxation(relaxation, "to_cvxpy")
    _check_maximize(maximize)
    _backends.require("cvxpy", "cvxpy")
    from ._backends import cvxpy as cvxpy_backend

    return cvxpy_backend.build(_assembled(relaxation, "to_cvxpy", maximize))


def write_sdpa(relaxation: AnyRelaxation, path: str | os.PathLike[str], *, maximize: bool = False) -> SdpaMap:
    """Write the SDP of a relaxation to ``path`` in the sparse SDPA format (.dat-s).

    Returns the map from SDPA variables back to canonical monomials (also written as comments at the top of
    the file). The file is written beside ``path`` under a temporary name and renamed over ``path`` only when
    complete, so a failed write (a full disk, Ctrl-C) leaves a previous file as it was.
    """
    return _sdpa.write(_assembled(relaxation, "write_sdpa", maximize), path)
