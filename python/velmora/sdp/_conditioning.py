"""Forms of the assembled SDP that solvers converge on faster: equalities eliminated from the variables.

A moment relaxation fixes some moments by equalities (the normalisation <1> = 1 above all). Kept as rows, an
equality gives an interior-point method a pair of inequalities without a strict interior (the SDPA file) or a
zero cone that a first-order method must drive to zero by itself; eliminated, it costs nothing. The equalities
a_eq y = b_eq are solved once, by a QR factorisation with column pivoting of the columns they touch, for as
many variables as they have independent rows: y = offset + basis @ z with z free.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import scipy.linalg as la
import scipy.sparse as sp

from ._assemble import AssembledSdp

# Past this many dense entries (equality rows times the columns they touch) the rows are not eliminated: the
# dense factorisation would cost more than the rows do.
MAX_DENSE_ENTRIES = 4_000_000


@dataclass(frozen=True)
class Reduction:
    """The solutions of a_eq y = b_eq as y = offset + basis @ z, for every z of length ``basis.shape[1]``.

    ``pivots`` are the variables the equalities determine, ``free`` the others (z[j] is variable free[j]).
    ``q`` and ``r`` factor the equality rows on the pivot columns (a_eq[:, pivots] = q @ r, r upper triangular)
    so that the multipliers of the equalities can be recovered from a dual solution. ``consistent`` is False
    when the equalities contradict each other: the SDP is then infeasible.
    """

    basis: sp.csc_matrix
    offset: np.ndarray
    pivots: np.ndarray
    free: np.ndarray
    q: np.ndarray
    r: np.ndarray
    consistent: bool = True

    def multipliers(self, stationarity: np.ndarray) -> np.ndarray:
        """The equality multipliers lam with a_eq.T @ lam = g on the pivot variables (g: ``stationarity``).

        At a dual solution g = c - (the other constraints' part of c) vanishes on the free variables, so lam
        then satisfies a_eq.T @ lam = g exactly where the dual does.
        """
        if not self.pivots.size:
            return np.zeros(self.q.shape[0])
        # a_eq[:, pivots].T @ lam = r.T @ q.T @ lam = g[pivots]
        w = la.solve_triangular(self.r, stationarity[self.pivots], trans="T")
        return np.asarray(self.q @ w)


def identity(n: int) -> Reduction:
    empty = np.zeros(0, dtype=np.intp)
    return Reduction(sp.identity(n, format="csc"), np.zeros(n), empty, np.arange(n), np.zeros((0, 0)),
                     np.zeros((0, 0)))


def eliminate_equalities(problem: AssembledSdp) -> Reduction | None:
    """The reduction of ``problem``'s equalities, or None when they are too large to factor densely."""
    n = problem.n_vars
    if not problem.equalities.count:
        return identity(n)
    a = problem.a_eq
    columns = np.unique(a.indices)
    if problem.equalities.count * columns.size > MAX_DENSE_ENTRIES:
        return None
    dense = a[:, columns].toarray()
    q, r, permutation = la.qr(dense, mode="economic", pivoting=True)
    diagonal = np.abs(np.diag(r))
    tolerance = max(dense.shape) * np.finfo(float).eps * (diagonal[0] if diagonal.size else 0.0)
    rank = int(np.count_nonzero(diagonal > tolerance))
    qtb = q.T @ problem.b_eq
    scale = 1.0 + float(np.abs(problem.b_eq).max(initial=0.0))
    consistent = bool(np.all(np.abs(qtb[rank:]) <= 1e-9 * scale))
    r11, r12 = r[:rank, :rank], r[:rank, rank:]
    pivots, others = columns[permutation[:rank]], columns[permutation[rank:]]
    w = la.solve_triangular(r11, r12) if others.size else np.zeros((rank, 0))
    w0 = la.solve_triangular(r11, qtb[:rank])
    w[np.abs(w) < 1e-15 * max(1.0, float(np.abs(w).max(initial=0.0)))] = 0.0

    is_pivot = np.zeros(n, dtype=bool)
    is_pivot[pivots] = True
    free = np.flatnonzero(~is_pivot)
    position = np.full(n, -1, dtype=np.intp)
    position[free] = np.arange(free.size)
    # The free variables map to themselves, a pivot to minus its row of w over the other touched columns.
    pr, pc = np.nonzero(w)
    rows = np.concatenate([free, pivots[pr]])
    cols = np.concatenate([np.arange(free.size), position[others[pc]]])
    vals = np.concatenate([np.ones(free.size), -w[pr, pc]])
    basis = sp.csc_matrix((vals, (rows, cols)), shape=(n, free.size))
    offset = np.zeros(n)
    offset[pivots] = w0
    return Reduction(basis, offset, pivots, free, q[:, :rank], r11, consistent)


def reduced_conic_form(
    problem: AssembledSdp, triangle: str
) -> tuple[sp.csc_matrix, np.ndarray, int, int, list[int], Reduction]:
    """``conic_form`` with the equalities eliminated: (A, b, #zero rows, #nonnegative rows, PSD dims, reduction).

    The variables are z with y = reduction.offset + reduction.basis @ z; the zero cone is empty unless the
    equalities were too large to eliminate (then the reduction is the identity and they stay as rows).
    """
    from ._assemble import conic_form

    a, b, zeros, nonnegatives, dims = conic_form(problem, triangle)
    reduction = eliminate_equalities(problem)
    if reduction is None or not reduction.consistent:
        return a, b, zeros, nonnegatives, dims, identity(problem.n_vars)
    rest = a[zeros:]
    reduced = (rest @ reduction.basis).tocsc()
    reduced.eliminate_zeros()
    return reduced, b[zeros:] - rest @ reduction.offset, 0, nonnegatives, dims, reduction
