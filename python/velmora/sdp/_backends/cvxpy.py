"""CVXPY: a bridge to any solver installed for it (MOSEK, COPT, SCS, Clarabel, ...)."""

from __future__ import annotations

import time
from collections.abc import Iterable
from typing import Any

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spla

from .. import _dual
from .._assemble import AssembledSdp, Indices, MomentTableLike, Reals
from .._errors import SolverNotInstalledError, SolverOptionError, solver_failures
from .._result import RawSolution, _MomentLookup
from . import installed, require

NAME = "cvxpy"

_STATUS = {"optimal": "optimal", "infeasible": "infeasible", "unbounded": "unbounded"}


def available() -> bool:
    return installed(NAME, "cvxpy")


class CvxpyMoments(_MomentLookup[Any]):
    """Moments as CVXPY expressions: ``moments[m]`` is real for a real moment and complex otherwise.

    ``moments.variable`` is the CVXPY variable behind them (real parts of all canonical moments, then the
    imaginary parts of the non-real ones).
    """

    def __init__(self, table: MomentTableLike, variable: Any):
        super().__init__(table)
        self.variable = variable

    def _expression(self, form: tuple[Indices, Reals]) -> Any:
        variables, coefficients = form
        return self.variable[variables] @ coefficients if variables.size else 0.0

    def __getitem__(self, key: Any) -> Any:
        real, imag, nonreal = self._forms(key)
        if nonreal and imag is not None:  # a non-real moment has an imaginary part (imag is set for it)
            return self._expression(real) + 1j * self._expression(imag)
        return self._expression(real)

    def __repr__(self) -> str:
        return f"<CvxpyMoments of {len(self)} canonical monomials>"


def build(problem: AssembledSdp) -> tuple[Any, CvxpyMoments]:
    """(cvxpy.Problem, CvxpyMoments) of an assembled relaxation.

    The constraints are, in order: the equalities (when there are any), the inequalities (when there are any),
    then one PSD constraint per block of ``problem.blocks``.
    """
    cp = require(NAME, "cvxpy")
    n = problem.n_vars
    y = cp.Variable(n, name="moments")
    constraints: list[Any] = []
    if problem.a_eq.shape[0]:
        constraints.append(problem.a_eq @ y == problem.b_eq)
    if problem.a_ineq.shape[0]:
        constraints.append(problem.a_ineq @ y >= problem.b_ineq)
    for block in problem.blocks:
        r, c, d = block.rows, block.cols, block.dim
        lower = r != c
        flat = np.concatenate([r * d + c, (c * d + r)[lower]])
        matrix = sp.csr_matrix(
            (np.concatenate([block.vals, block.vals[lower]]), (flat, np.concatenate([block.vars, block.vars[lower]]))),
            shape=(d * d, n),
        )
        constraints.append(cp.reshape(matrix @ y, (d, d), order="C") >> 0)
    sense = cp.Maximize if problem.maximize else cp.Minimize
    return cp.Problem(sense(problem.c @ y), constraints), CvxpyMoments(problem.table, y)


def solve(problem: AssembledSdp, options: dict[str, Any], inner: str | None = None) -> RawSolution:
    cp = require(NAME, "cvxpy")
    if inner is not None and inner not in cp.installed_solvers():
        raise SolverNotInstalledError(
            f"CVXPY has no solver {inner!r} installed (installed: {', '.join(cp.installed_solvers())}); "
            f"install the solver's Python package (for example pip install {inner.lower()}) or pick an installed one"
        )
    start = time.perf_counter()
    cvx_problem, moments = build(problem)
    try:
        # CVXPY's SolverError is its verdict that the solver gave up on the problem, not an internal failure.
        with solver_failures(f"CVXPY (solver {inner or 'default'})", keep=(cp.error.SolverError,)):
            try:
                cvx_problem.solve(solver=inner, **options)
            except (TypeError, ValueError) as error:
                if not options:
                    raise
                message = f"CVXPY (solver {inner or 'default'}) refused the options {options!r}: {error}"
                raise SolverOptionError(message) from error
    except cp.error.SolverError as error:
        return RawSolution("inaccurate", f"solver_error: {error}", _name(cvx_problem, inner), None,
                           float("nan"), float("nan"), 0, time.perf_counter() - start, 0.0)
    stats = cvx_problem.solver_stats
    dual = _dual_solution(problem, cvx_problem.constraints)
    solve_time = stats.solve_time or 0.0
    x = moments.variable.value
    return RawSolution(
        status=_STATUS.get(cvx_problem.status, "inaccurate"),
        solver_status=str(cvx_problem.status),
        solver=_name(cvx_problem, inner),
        x=None if x is None else np.asarray(x, dtype=float),
        primal_value=float("nan"),
        dual_value=float("nan"),
        iterations=int(stats.num_iters or 0),
        setup_time=max(time.perf_counter() - start - solve_time, 0.0),
        solve_time=solve_time,
        dual=dual,
    )


def _dual_solution(problem: AssembledSdp, constraints: Iterable[Any]) -> _dual.DualSolution | None:
    """Our dual from CVXPY's: the blocks' PSD duals and the inequalities' nonnegative duals as CVXPY gives them;
    the equality multipliers from what these leave of the objective (CVXPY's sign for them depends on the sense)."""
    constraints = list(constraints)
    mu = np.zeros(problem.inequalities.count)
    if problem.a_eq.shape[0]:
        constraints.pop(0)
    if problem.a_ineq.shape[0]:
        mu = constraints.pop(0).dual_value
    blocks = tuple(c.dual_value for c in constraints)
    if mu is None or any(z is None for z in blocks):
        return None
    blocks = tuple(np.asarray((z + z.T) / 2, dtype=float) for z in blocks)
    mu = np.asarray(mu, dtype=float).reshape(-1)
    sign = -1.0 if problem.maximize else 1.0
    lam = np.zeros(problem.equalities.count)
    if lam.size:
        rest = _dual.residual(problem, sign, blocks, lam, mu)
        lam = np.asarray(spla.lsqr(problem.a_eq.T, rest, atol=1e-14, btol=1e-14)[0], dtype=float)
    return _dual.make(problem, blocks, lam, mu)


def _name(cvx_problem: Any, inner: str | None) -> str:
    stats = getattr(cvx_problem, "solver_stats", None)
    used = getattr(stats, "solver_name", None) or inner or "default"
    return f"cvxpy:{used}"
