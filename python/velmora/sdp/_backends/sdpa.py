"""SDPA (primal-dual interior point on the Schur complement over the moments), through ``sdpa-python``.

An interior-point method that forms and factors the Schur complement over the moments, using how sparse each
moment's coefficient matrix is, suits moment relaxations: there are far fewer moments than entries of a packed
PSD block, and each moment sits in few positions. The SDP is handed over as arrays in SeDuMi's dual form

    maximise b.z  subject to  c - A.T z in K   (K: nonnegative orthant x full symmetric blocks),

with the equalities eliminated first (``_conditioning``): y = offset + basis @ z. SDPA then finds z and the
primal x in K, which is the dual solution of our SDP: the multipliers of the inequalities and the Gram
matrices of the blocks.
"""

from __future__ import annotations

import time
from collections.abc import Callable
from typing import Any

import numpy as np
import scipy.sparse as sp

from .. import _dual
from .._assemble import AssembledSdp
from .._conditioning import Reduction, eliminate_equalities, identity
from .._errors import SolverOptionError, solver_failures
from .._result import RawSolution
from . import installed, refuse_beyond_memory, require

NAME = "sdpa"

# SDPA's phases name its own primal, which is the SeDuMi primal handed over: our dual. So "p" is the dual of our
# SDP and "d" our SDP: an unbounded dual proves our SDP infeasible. Everything not listed
# is "inaccurate": no information, both infeasible, and "pdFEAS", feasible points whose gap SDPA could not close
# to epsilonStar. On degenerate relaxations (NPA with projectors) double-precision SDPA often stops there a
# digit short, the gap measured on the objective without the eliminated constant; result.accuracy tells how
# close it came.
_STATUS = {"pdOPT": "optimal", "pFEAS_dINF": "infeasible", "pUNBD": "infeasible", "pINF_dFEAS": "unbounded",
           "dUNBD": "unbounded"}

# Options velmora sets differently from SDPA's defaults: nothing printed, and one thread. With two threads (its
# default) SDPA forms its Schur complement in an order that varies from call to call, and on degenerate
# relaxations the same SDP then ends anywhere from "pdOPT" to a far-off "pFEAS" point or a false "unbounded";
# with one, the same input gives the same output (measured: 9 of 30 random 5-site Pauli relaxations varied over
# four calls with two threads, none with one).
_DEFAULTS: dict[str, Any] = {"print": "no", "numThreads": 1}


def available() -> bool:
    return installed(NAME, "sdpap")


def _options(sdpap_param: Callable[[dict[str, Any], bool], dict[str, Any]], gmp: bool,
             options: dict[str, Any]) -> dict[str, Any]:
    """SDPA's parameters with ``options`` applied; refuses unknown names and values of the wrong type.

    (sdpa-python itself prints a note and keeps its default for a wrong one.)
    """
    defaults = sdpap_param({}, gmp)
    for key, value in options.items():
        if key not in defaults:
            raise SolverOptionError(f"SDPA has no parameter {key!r}; its parameters are: {', '.join(defaults)}")
        expected = type(defaults[key])
        if expected is float and isinstance(value, int) and not isinstance(value, bool):
            value = float(value)
        if not isinstance(value, expected) or (expected is int and isinstance(value, bool)):
            raise SolverOptionError(f"SDPA's parameter {key} takes a {expected.__name__}, not {value!r}")
        options = {**options, key: value}
    return sdpap_param({**_DEFAULTS, **options}, gmp)


def _vectorised_blocks(problem: AssembledSdp) -> tuple[sp.csr_matrix, list[int]]:
    """Every PSD block as rows of its full d*d matrix (row-major), stacked: vec(F_k(y)) = rows @ y."""
    rows, cols, vals, dims = [], [], [], []
    offset = 0
    for block in problem.blocks:
        d = block.dim
        off = block.rows != block.cols
        rows += [offset + block.rows * d + block.cols, offset + (block.cols * d + block.rows)[off]]
        cols += [block.vars, block.vars[off]]
        vals += [block.vals, block.vals[off]]
        offset += d * d
        dims.append(d)
    if not rows:
        return sp.csr_matrix((0, problem.n_vars)), dims
    matrix = sp.csr_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                           shape=(offset, problem.n_vars))
    return matrix, dims


def solve(problem: AssembledSdp, options: dict[str, Any]) -> RawSolution:
    require(NAME, "sdpap")
    # sdpa-python ships no type information.
    from sdpap.param import param  # type: ignore[import-untyped]
    from sdpap.sdpacall.sdpacall import get_backend_info  # type: ignore[import-untyped]

    from . import _sdpa_process

    settings = _options(param, bool(get_backend_info()["gmp"]), dict(options))
    refuse_beyond_memory(NAME, problem)
    start = time.perf_counter()
    sign = -1.0 if problem.maximize else 1.0
    reduction = eliminate_equalities(problem)
    if reduction is not None and not reduction.consistent:
        return RawSolution("infeasible", "the equality constraints contradict each other", NAME, None,
                           float("nan"), float("nan"), 0, time.perf_counter() - start, 0.0)
    # Equalities too large to eliminate stay, as two opposite inequalities each (as in the SDPA file).
    paired = reduction is None
    if reduction is None:
        reduction = identity(problem.n_vars)
        a_lp = sp.vstack([problem.a_ineq, problem.a_eq, -problem.a_eq], format="csr")
        b_lp = np.concatenate([problem.b_ineq, problem.b_eq, -problem.b_eq])
    else:
        a_lp, b_lp = problem.a_ineq, problem.b_ineq
    vectorised, dims = _vectorised_blocks(problem)
    stacked = sp.vstack([a_lp, vectorised], format="csr")
    t, basis = reduction.offset, reduction.basis
    # c - A.T z = stacked @ (offset + basis z) - [b_lp; 0]
    c_s = stacked @ t - np.concatenate([b_lp, np.zeros(vectorised.shape[0])])
    a_t = (-(stacked @ basis)).tocsc()
    a_t.sort_indices()
    b_s = -(basis.T @ (sign * problem.c))
    cone = {"f": 0, "l": int(a_lp.shape[0]), "q": (), "s": tuple(dims)}
    column = sp.csc_matrix(np.asarray(b_s, dtype=float).reshape(-1, 1))
    c_column = sp.csc_matrix(np.asarray(c_s, dtype=float).reshape(-1, 1))
    setup = time.perf_counter() - start
    solve_start = time.perf_counter()
    with solver_failures("SDPA"):
        data_x, data_y, info = _sdpa_process.sedumiwrap(a_t, column, c_column, cone, settings)
    solve_time = time.perf_counter() - solve_start
    z = np.asarray(data_y, dtype=float).reshape(-1)
    x_dual = np.asarray(data_x, dtype=float).reshape(-1)
    y = np.asarray(t + basis @ z, dtype=float)
    dual = _dual_solution(problem, reduction, paired, a_lp.shape[0], dims, x_dual, sign)
    phase = str(info["phasevalue"])
    return RawSolution(
        status=_STATUS.get(phase, "inaccurate"),
        solver_status=phase,
        solver=NAME,
        x=y if y.size == problem.n_vars else None,
        primal_value=float(sign * problem.c @ y),
        dual_value=dual.value * sign if dual is not None else float("nan"),
        iterations=int(info["iteration"]),
        setup_time=setup,
        solve_time=solve_time,
        dual=dual,
    )


def _dual_solution(problem: AssembledSdp, reduction: Reduction, paired: bool, n_lp: int, dims: list[int],
                   x: np.ndarray, sign: float) -> _dual.DualSolution | None:
    """Our dual from SDPA's x: the LP multipliers first, then each block's full matrix (row-major)."""
    if x.size != n_lp + sum(d * d for d in dims) or not np.all(np.isfinite(x)):
        return None
    matrices = []
    offset = n_lp
    for d in dims:
        z = x[offset:offset + d * d].reshape(d, d)
        matrices.append((z + z.T) / 2)
        offset += d * d
    n_ineq = problem.inequalities.count
    mu = x[:n_ineq]
    if paired:
        n_eq = problem.equalities.count
        lam = x[n_ineq:n_ineq + n_eq] - x[n_ineq + n_eq:n_lp]
    else:
        # What the inequalities and blocks leave of the objective is carried by the equalities.
        rest = _dual.residual(problem, sign, matrices, np.zeros(problem.equalities.count), mu)
        lam = reduction.multipliers(rest)
    return _dual.make(problem, tuple(matrices), lam, mu)
