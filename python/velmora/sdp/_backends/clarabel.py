"""Clarabel (interior point): the default solver."""

from __future__ import annotations

import time
from types import ModuleType
from typing import Any

import numpy as np
import scipy.sparse as sp

from .. import _dual
from .._assemble import AssembledSdp, conic_form
from .._errors import SolverOptionError, solver_failures
from .._worker import cancel_event
from .._result import RawSolution
from . import installed, refuse_beyond_memory, require

NAME = "clarabel"

# Clarabel's verdicts; everything not listed (almost solved, almost infeasible, limits, numerical trouble)
# is "inaccurate".
_STATUS = {"Solved": "optimal", "PrimalInfeasible": "infeasible", "DualInfeasible": "unbounded"}


def available() -> bool:
    return installed(NAME, "clarabel")


# Clarabel's static regularisation of the KKT system is 1e-8 by default. Moment relaxations are degenerate at
# their optimum (flat extensions, rank-deficient moment matrices), and there the default stalls a step short of
# the 1e-8 tolerances ("AlmostSolved") on most Lasserre problems from level 3 and NPA problems from level 4;
# 1e-7 lets them finish with the same tolerances and bounds as close to the known optima.
STATIC_REGULARIZATION = 1e-7


def _settings(clarabel: ModuleType, options: dict[str, Any]) -> Any:
    settings = clarabel.DefaultSettings()
    settings.verbose = False
    settings.static_regularization_constant = STATIC_REGULARIZATION
    for key, value in options.items():
        if not hasattr(settings, key):
            known = ", ".join(name for name in dir(settings) if not name.startswith("_") and name != "default")
            raise SolverOptionError(f"Clarabel has no setting {key!r}; its settings are: {known}")
        try:
            setattr(settings, key, value)
        except (TypeError, ValueError, OverflowError) as error:
            raise SolverOptionError(f"Clarabel refused the setting {key}={value!r}: {error}") from error
    return settings


def solve(problem: AssembledSdp, options: dict[str, Any]) -> RawSolution:
    clarabel = require(NAME, "clarabel")
    settings = _settings(clarabel, options)
    refuse_beyond_memory(NAME, problem)
    start = time.perf_counter()
    a, b, zeros, nonnegatives, dims = conic_form(problem, "upper")
    cones: list[Any] = []
    if zeros:
        cones.append(clarabel.ZeroConeT(zeros))
    if nonnegatives:
        cones.append(clarabel.NonnegativeConeT(nonnegatives))
    cones.extend(clarabel.PSDTriangleConeT(d) for d in dims)
    sign = -1.0 if problem.maximize else 1.0
    p = sp.csc_matrix((problem.n_vars, problem.n_vars))
    with solver_failures("Clarabel"):
        solver = clarabel.DefaultSolver(p, sign * problem.c, a, b, cones, settings)
        cancel = cancel_event()
        if cancel is not None:
            # An abandoned solve stops at its next iteration instead of running on in the background.
            solver.set_termination_callback(lambda _info: cancel.is_set())
        setup = time.perf_counter() - start
        solution = solver.solve()
    verdict = str(solution.status).rsplit(".", 1)[-1]
    x = np.asarray(solution.x, dtype=float)
    z = np.asarray(solution.z, dtype=float)
    dual = None
    if z.size == a.shape[0]:
        dual = _dual.from_packed(problem, z[:zeros], z[zeros:zeros + nonnegatives], z[zeros + nonnegatives:], "upper")
    return RawSolution(
        status=_STATUS.get(verdict, "inaccurate"),
        solver_status=verdict,
        solver=NAME,
        x=x if x.size == problem.n_vars else None,
        primal_value=float(solution.obj_val),
        dual_value=float(solution.obj_val_dual),
        iterations=int(solution.iterations),
        setup_time=setup,
        solve_time=float(solution.solve_time),
        dual=dual,
    )
