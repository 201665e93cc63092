"""Feasibility of data: is there a point of the relaxation whose moments meet a problem's moment equalities?

A ``velmora.Problem`` without an objective whose moment equalities state observed data (<p_i> = d_i) is a
feasibility problem. Where the solver finds it infeasible, the witness is read from a Farkas certificate: any dual
ray (multipliers lam of the equality rows, mu >= 0 of the inequality rows, Z_k PSD, with
a_eq.T lam + a_ineq.T mu + sum_k F_k^*(Z_k) = 0 and b_eq.lam + b_ineq.mu > 0) makes W = sum_i lam_i p_i, over the
data rows, at most sum_i lam_i d_i - (b_eq.lam + b_ineq.mu) on the relaxation without the data, while the data
gives it sum_i lam_i d_i. Of all such rays with |lam_i| <= 1 the one separating by the most is the dual solution of
the distance from the data to the relaxation, min sum_i |<p_i> - d_i|: that SDP (the relaxation's, with two slack
columns per data row) is solved for it, so the witness is the best one in the units of the data, as CHSH is for
the PR box. Its bound is then certified by one more solve, maximising W over the relaxation without the data,
so that ``value > bound`` holds despite floating point.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import replace
from typing import TYPE_CHECKING, Any

import numpy as np

from ._assemble import SparseRows
from ._result import RawSolution, Witness

if TYPE_CHECKING:
    from ._assemble import AssembledSdp


def is_feasibility(problem: AssembledSdp) -> bool:
    """A problem of velmora.Problem with moment equalities, no objective and no scalar variables (with those it is
    an ordinary solve of the objective 0: the witness reads the data as fixed numbers)."""
    return bool(problem.data_rows) and not np.any(problem.c) and not problem.scalars


def _distance_sdp(problem: AssembledSdp, rows: np.ndarray) -> AssembledSdp:
    """``problem`` with slacks s+_i, s-_i >= 0 on data row i (a_i y - s+_i + s-_i = 0), minimising their sum."""
    n, m = problem.n_vars, rows.size
    eq, ineq = problem.equalities, problem.inequalities
    slack = n + np.arange(2 * m)
    r = np.concatenate([eq.rows, np.repeat(rows, 2)])
    c = np.concatenate([eq.cols, slack])
    v = np.concatenate([eq.vals, np.tile([-1.0, 1.0], m)])
    order = np.lexsort((c, r))
    equalities = SparseRows(eq.count, n + 2 * m, r[order], c[order], v[order])
    inequalities = SparseRows(ineq.count + 2 * m, n + 2 * m, np.concatenate([ineq.rows, ineq.count + np.arange(2 * m)]),
                              np.concatenate([ineq.cols, slack]), np.concatenate([ineq.vals, np.ones(2 * m)]))
    return replace(problem, n_vars=n + 2 * m, c=np.concatenate([np.zeros(n), np.ones(2 * m)]), maximize=False,
                   equalities=equalities, inequalities=inequalities,
                   b_ineq=np.concatenate([problem.b_ineq, np.zeros(2 * m)]), data_rows=())


def witness(problem: AssembledSdp, relaxation: Any, run: Callable[[AssembledSdp], RawSolution], solver: str,
            options: dict[str, Any], tolerance: float) -> Witness:
    """The witness separating the data of feasibility problem ``problem`` from ``relaxation``: the dual of the
    distance SDP solved by ``run``, its bound certified by a solve of ``solver``."""
    from velmora._problem import Problem, Relaxation, _unpack

    # (constraint index, row, part): the real part of <q_i> = 0, and in a complex relaxation its imaginary part.
    data = [(index, row, part) for index, real, imag in problem.data_rows
            for row, part in ((real, "real"), (imag, "imag")) if row >= 0]
    raw = run(_distance_sdp(problem, np.array([row for _, row, _ in data], dtype=np.intp)))
    if raw.dual is None or raw.status not in ("optimal", "inaccurate"):
        return Witness(None, None, math.nan, f"the distance from the data to the relaxation was not solved "
                                             f"({raw.solver_status})")
    stated = relaxation.problem
    polynomial: Any = 0
    for index, row, part in data:
        weight = float(np.clip(raw.dual.equalities[row], -1.0, 1.0))
        if weight != 0:
            constraint = stated.moment_constraints[index]
            q = constraint.lhs - constraint.rhs
            if not problem.is_complex:
                polynomial = polynomial + weight * q
            elif part == "real":  # Re <q> = <(q + q^dagger) / 2>
                polynomial = polynomial + (0.5 * weight) * (q + q.adjoint())
            else:  # Im <q> = <(q - q^dagger) / 2i>
                polynomial = polynomial + (-0.5j * weight) * (q - q.adjoint())
    _, terms = _unpack(polynomial, "the witness")
    constant = sum((t.coef.real for t in terms if not t.factors), 0.0)
    if not any(t.factors for t in terms):
        return Witness(None, None, math.nan, "the certificate puts no weight on the data")
    # In the units of the data: the largest multiplier of a data equality is 1 (the dual reaches it up to the
    # solver's tolerance).
    largest = max(abs(float(np.clip(raw.dual.equalities[row], -1.0, 1.0))) for _, row, _ in data)
    polynomial = (polynomial - constant) * (1.0 / largest)
    constant /= largest
    others = [c for c in stated.moment_constraints if not c.is_equality]
    extra_monomials, strategy = relaxation._arguments
    from velmora.strategies import SymmetricStrategy

    if isinstance(strategy, SymmetricStrategy):
        # W need not be invariant: a relaxation reduced by the group would bound its average over the group, not W.
        strategy = strategy.inner

    def bounded(objective: Any) -> Relaxation:
        free = Problem(objective, stated.constraints, others, stated.substitutions, variables=stated.variables,
                       parties=stated.parties)
        return Relaxation(free, relaxation.level, extra_monomials, strategy)

    try:
        free_relaxation = bounded(polynomial)
    except ValueError:
        # In a real relaxation <w> = <w^dagger>: the Hermitian part of W has the same value at every point.
        polynomial = (polynomial + polynomial.adjoint()) * 0.5
        free_relaxation = bounded(polynomial)
    from . import solve

    result = solve(free_relaxation, maximize=True, solver=solver, tolerance=tolerance, **options)
    bound = result.certified_bound
    reason = "" if bound is not None else f"the witness's bound over the relaxation: {result.certificate.reason}"
    return Witness(polynomial, bound, -constant, reason)
