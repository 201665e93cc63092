"""SCS (first order, splitting): for problems too large for an interior point method."""

from __future__ import annotations

import time
from typing import Any

import numpy as np

from .. import _dual
from .._assemble import AssembledSdp
from .._conditioning import reduced_conic_form
from .._errors import SolverOptionError, solver_failures
from .._result import RawSolution
from . import installed, require

NAME = "scs"

# SCS's status codes: 1 solved, -1 unbounded, -2 infeasible; 2, -6, -7 are the inaccurate forms of these,
# -3 indeterminate, -4 failed, 0 unfinished; -5 means SCS caught Ctrl-C.
_STATUS = {1: "optimal", -1: "unbounded", -2: "infeasible"}
_INTERRUPTED = -5


def available() -> bool:
    return installed(NAME, "scs")


def solve(problem: AssembledSdp, options: dict[str, Any]) -> RawSolution:
    scs = require(NAME, "scs")
    start = time.perf_counter()
    # The equalities (the normalisation above all) are eliminated from the variables: SCS then has no zero cone
    # to drive to zero and one variable fewer per fixed moment.
    a, b, zeros, nonnegatives, dims, reduction = reduced_conic_form(problem, "lower")
    sign = -1.0 if problem.maximize else 1.0
    cone = {"z": zeros, "l": nonnegatives, "s": dims}
    settings = {"verbose": False, **options}
    with solver_failures("SCS"):
        try:
            solver = scs.SCS({"A": a, "b": b, "c": reduction.basis.T @ (sign * problem.c)}, cone, **settings)
        except TypeError as error:
            raise SolverOptionError(f"SCS refused the options {options!r}: {error}") from error
        setup = time.perf_counter() - start
        solution = solver.solve()
    info = solution["info"]
    if info["status_val"] == _INTERRUPTED:
        raise KeyboardInterrupt
    x = np.asarray(reduction.offset + reduction.basis @ np.asarray(solution["x"], dtype=float), dtype=float)
    z = np.asarray(solution["y"], dtype=float)
    dual = None
    if z.size == a.shape[0] and np.all(np.isfinite(z)):
        eliminated = zeros == 0 and problem.equalities.count > 0
        z_eq = np.zeros(problem.equalities.count) if eliminated else z[:zeros]
        dual = _dual.from_packed(problem, z_eq, z[zeros:zeros + nonnegatives], z[zeros + nonnegatives:], "lower")
        if eliminated:
            # What the inequalities and blocks leave of the objective is carried by the equalities.
            rest = _dual.residual(problem, sign, dual.blocks, np.zeros(problem.equalities.count), dual.inequalities)
            dual = _dual.make(problem, dual.blocks, reduction.multipliers(rest), dual.inequalities)
    return RawSolution(
        status=_STATUS.get(info["status_val"], "inaccurate"),
        solver_status=str(info["status"]),
        solver=NAME,
        x=x,
        primal_value=float(info["pobj"]),
        dual_value=float(info["dobj"]) + float(sign * problem.c @ reduction.offset),
        iterations=int(info["iter"]),
        setup_time=setup + info["setup_time"] / 1000.0,
        solve_time=info["solve_time"] / 1000.0,
        dual=dual,
    )
