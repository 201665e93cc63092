"""SCS (first order, splitting): for problems too large for an interior point method."""

from __future__ import annotations

import time

import numpy as np

from .. import _dual
from .._assemble import AssembledSdp, conic_form
from .._errors import SolverOptionError
from .._result import RawSolution
from . import installed, require

NAME = "scs"

# SCS's status codes: 1 solved, -1 unbounded, -2 infeasible; 2, -6, -7 are the inaccurate forms of these,
# -3 indeterminate, -4 failed, 0 unfinished; -5 means SCS caught Ctrl-C.
_STATUS = {1: "optimal", -1: "unbounded", -2: "infeasible"}
_INTERRUPTED = -5


def available() -> bool:
    return installed(NAME, "scs")


def solve(problem: AssembledSdp, options: dict) -> RawSolution:
    scs = require(NAME, "scs")
    start = time.perf_counter()
    a, b, zeros, nonnegatives, dims = conic_form(problem, "lower")
    sign = -1.0 if problem.maximize else 1.0
    cone = {"z": zeros, "l": nonnegatives, "s": dims}
    settings = {"verbose": False, **options}
    try:
        solver = scs.SCS({"A": a, "b": b, "c": sign * problem.c}, cone, **settings)
    except TypeError as error:
        raise SolverOptionError(f"SCS refused the options {options!r}: {error}") from error
    setup = time.perf_counter() - start
    solution = solver.solve()
    info = solution["info"]
    if info["status_val"] == _INTERRUPTED:
        raise KeyboardInterrupt
    x = np.asarray(solution["x"], dtype=float)
    z = np.asarray(solution["y"], dtype=float)
    dual = None
    if z.size == a.shape[0]:
        dual = _dual.from_packed(problem, z[:zeros], z[zeros:zeros + nonnegatives], z[zeros + nonnegatives:], "lower")
    return RawSolution(
        status=_STATUS.get(info["status_val"], "inaccurate"),
        solver_status=str(info["status"]),
        solver=NAME,
        x=x,
        primal_value=float(info["pobj"]),
        dual_value=float(info["dobj"]),
        iterations=int(info["iter"]),
        setup_time=setup + info["setup_time"] / 1000.0,
        solve_time=info["solve_time"] / 1000.0,
        dual=dual,
        first_order=True,
    )
