"""A bound that holds despite floating point, from an approximate dual solution.

For the SDP of ``_dual`` (minimise s c.y with s = -1 for a maximisation), any lam, mu >= 0 and symmetric Z_k give,
for every feasible y, with r = s c - a_eq.T lam - a_ineq.T mu - sum_k F_k^*(Z_k) computed exactly:

    s c.y = b_eq.lam + mu.(a_ineq y) + sum_k <F_k(y), Z_k> + r.y
          >= b_eq.lam + b_ineq.mu + sum_k min(0, lambda_min(Z_k)) tr F_k(y) - sum_i |r_i| |y_i|,

so bounds |y_i| <= B_i and tr F_k(y) <= T_k turn a solver's slightly infeasible dual into a rigorous bound. Floating
point is handled by a priori error bounds rather than exact rational arithmetic: an exact rational LDL of a dual
block of a few hundred rows costs minutes (its denominators grow with every pivot), while the bounds below cost a
Cholesky factorisation and two matrix products per block, and their slack (a few ulps times the dimension) is far
below any solver's tolerance. What is assumed: IEEE double arithmetic with rounding to nearest, and sums and dot
products (NumPy, BLAS) whose error obeys the textbook bound gamma_n * sum |terms| for some order of summation (true of
blocked and FMA-based kernels alike).

- lambda_min(Z) >= -sigma - ||E||_2, where L is the floating-point Cholesky factor of Z + sigma I and E = Z + sigma I -
  L L.T; ||E||_2 is bounded by the largest row sum of an entrywise bound of |E| (L L.T is PSD for any real L).
- |r_i| <= |fl(r_i)| + gamma_(n_i + 2) * fl(sum |terms of r_i|), n_i the number of terms of r_i.
- B_i and T_k come from the SDP's own structure (see ``moment_bounds``) or from a user's ``moment_bound``; they only
  multiply tiny quantities, so they are inflated by a relative 1e-9, which covers their rounding many times over.
- The final sum is formed with ``math.fsum`` (correctly rounded) and stepped one ulp down.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field

import numpy as np
import scipy.linalg as la

from ._assemble import AssembledSdp, PsdBlock
from ._dual import DualSolution

_U = 2.0 ** -53
_TINY = 1e-300  # covers underflow in any product or sum below (at most a few ulps of 2^-1074 per term)
_INFLATE = 1.0 + 1e-9  # for quantities that only multiply tiny ones (moment and trace bounds)


def _gamma(n: int | np.ndarray) -> np.ndarray:
    """gamma_n = n u / (1 - n u), rounded generously upwards."""
    nu = np.asarray(n, dtype=float) * _U
    return np.asarray(nu / (1.0 - nu) * (1.0 + 1e-6))


@dataclass(frozen=True)
class Certificate:
    """A rigorous bound on the relaxation (``bound``), or None and the ``reason``.

    ``bound`` is <= the relaxation's optimal value for a minimisation and >= it for a maximisation, whatever the
    floating-point errors of the solver and of this computation. The corrections (all <= 0, in the minimisation
    sense) say what it cost: ``eigenvalue_correction`` sums min(0, lambda_min(Z_k)) * T_k over the dual blocks,
    ``residual_correction`` is -sum |r_i| B_i, ``rounding_correction`` the error bounds of the dual objective.
    ``moment_bound_source`` says where the bounds on the moments came from.
    """

    bound: float | None
    reason: str
    dual_value: float = float("nan")
    eigenvalue_correction: float = 0.0
    residual_correction: float = 0.0
    rounding_correction: float = 0.0
    min_eigenvalues: tuple[float, ...] = field(default=(), repr=False)
    moment_bound_source: str = ""


# ---- bounds on the moments from the SDP itself -------------------------------------------------------------------


@dataclass
class _Entries:
    """The entries of all PSD blocks that are one variable times one coefficient, and every diagonal entry."""

    # single-variable entries: global diagonal index of row and column, variable, coefficient
    p: np.ndarray
    q: np.ndarray
    var: np.ndarray
    coef: np.ndarray
    # diagonal entries, by global diagonal index: the single variable and coefficient, or -1 when not single
    diag_var: np.ndarray
    diag_coef: np.ndarray
    # diagonal entries with several terms: (global index, variables, coefficients)
    diag_sums: list[tuple[int, np.ndarray, np.ndarray]]


def _entries(blocks: list[PsdBlock]) -> _Entries:
    ps, qs, vs, cs, dvars, dcoefs, sums = [], [], [], [], [], [], []
    offset = 0
    for block in blocks:
        d = block.dim
        key = block.rows.astype(np.int64) * d + block.cols
        order = np.argsort(key, kind="stable")
        key = key[order]
        first = np.ones(key.size, dtype=bool)
        first[1:] = key[1:] != key[:-1]
        starts = np.flatnonzero(first)
        counts = np.diff(np.append(starts, key.size))
        single = starts[counts == 1]
        idx = order[single]
        ps.append(block.rows[idx] + offset)
        qs.append(block.cols[idx] + offset)
        vs.append(block.vars[idx])
        cs.append(block.vals[idx])
        dvar = np.full(d, -1, dtype=np.int64)
        dcoef = np.zeros(d)
        on_diag = block.rows[idx] == block.cols[idx]
        dvar[block.rows[idx][on_diag]] = block.vars[idx][on_diag]
        dcoef[block.rows[idx][on_diag]] = block.vals[idx][on_diag]
        for start, count in zip(starts[counts > 1].tolist(), counts[counts > 1].tolist()):
            r, c = divmod(int(key[start]), d)
            if r == c:
                where = order[start:start + count]
                sums.append((r + offset, block.vars[where], block.vals[where]))
        dvars.append(dvar)
        dcoefs.append(dcoef)
        offset += d
    cat = np.concatenate
    return _Entries(cat(ps) if ps else np.zeros(0, np.int64), cat(qs) if qs else np.zeros(0, np.int64),
                    cat(vs) if vs else np.zeros(0, np.int64), cat(cs) if cs else np.zeros(0),
                    cat(dvars) if dvars else np.zeros(0, np.int64), cat(dcoefs) if dcoefs else np.zeros(0), sums)


def moment_bounds(problem: AssembledSdp, moment_bound: float | None = None) -> np.ndarray:
    """B with |y_i| <= B_i for every feasible y (inf where nothing bounds y_i), from the SDP's constraints alone.

    - a row a y_j = b fixes |y_j| = |b / a| (the normalisation <1> = 1);
    - a PSD block bounds each entry by its diagonal: |a y_v| <= sqrt(D_p D_q) for an entry (p, q) that is one
      variable, and D_q <= D_p when the entry (p, q) is the diagonal entry (q, q) itself, as for projector words
      (<u^+ P u> <= <u^+ u>); words of unitaries, +-1 observables, Paulis and Majoranas have w^+ w = 1, so their
      diagonal entries are the normalised moment;
    - a diagonal entry a_0 y_0 - sum_j a_j y_j >= 0 whose y_j are nonnegative (diagonal entries of PSD blocks)
      bounds each y_j by a_0 B_0 / a_j: localising matrices of a ball sum x_i^2 <= R^2 or box x_i^2 <= b_i, and
      <c c^+> = 1 - <c^+ c> for a fermion mode;
    - a diagonal entry that is a sum sum_j a_j y_j is at most the sum of a_j B_j over its positive terms and of
      |a_j| B_j over its negative terms whose y_j may be negative: <c c^+> = <1> - <c^+ c> <= 1 for a fermion mode,
      so the off-diagonal entries beside it are bounded as above (||c|| <= 1);
    - an equality row sum_j a_j y_j = b (an equality constraint such as x^2 + y^2 == 1, a relation between moments)
      bounds a nonnegative y_j with a_j > 0 by (b - the least the other terms can be) / a_j, and the same for the
      row times -1;
    - ``moment_bound``, when given, bounds every moment (the user's word for it).

    The blocks read are the SDP's and its ``implied_blocks``, PSD at every feasible point too.
    """
    n = problem.n_vars
    bound = np.full(n, np.inf)
    if moment_bound is not None:
        bound[:] = float(moment_bound)
        # It bounds moments, not a problem's scalar variables.
        bound[[column for _, column in problem.scalars]] = np.inf
    eq = problem.equalities
    if eq.count:
        per_row = np.bincount(eq.rows, minlength=eq.count)
        single = np.flatnonzero(per_row[eq.rows] == 1)
        fixed = np.abs(problem.b_eq[eq.rows[single]] / eq.vals[single])
        np.minimum.at(bound, eq.cols[single], fixed)
    entries = _entries(problem.blocks + problem.implied_blocks)
    nonneg = np.zeros(n, dtype=bool)
    on_diag = entries.p == entries.q
    nonneg[entries.var[on_diag & (entries.coef > 0)]] = True
    dvar, dcoef = entries.diag_var, entries.diag_coef
    has_diag = dvar >= 0
    # An entry (p, q) that is its column's (or row's) own diagonal entry: D_q <= D_p (or D_p <= D_q).
    same_q = (~on_diag) & (dvar[entries.q] == entries.var) & (dcoef[entries.q] == entries.coef) & (entries.coef > 0)
    same_p = (~on_diag) & (dvar[entries.p] == entries.var) & (dcoef[entries.p] == entries.coef) & (entries.coef > 0)
    chain_p = np.concatenate([entries.p[same_q], entries.q[same_p]])
    chain_q = np.concatenate([entries.q[same_q], entries.p[same_p]])
    off = ~on_diag
    off_p, off_q, off_var, off_coef = entries.p[off], entries.q[off], entries.var[off], np.abs(entries.coef[off])
    sums = [(g, v, c) for g, v, c in entries.diag_sums if (c > 0).sum() == 1]
    # Every diagonal entry that is a sum, flattened: (its diagonal index, variable, coefficient) per term.
    sum_index = np.array([g for g, v, _ in entries.diag_sums for _ in range(v.size)], dtype=np.int64)
    sum_var = np.concatenate([v for _, v, _ in entries.diag_sums]) if entries.diag_sums else np.zeros(0, np.int64)
    sum_coef = np.concatenate([c for _, _, c in entries.diag_sums]) if entries.diag_sums else np.zeros(0)
    eq_rows, eq_cols, eq_vals = (eq.rows, eq.cols, eq.vals) if eq.count else (np.zeros(0, np.int64),) * 2 + (
        np.zeros(0),)
    eq_b = problem.b_eq

    def diagonal_bounds() -> np.ndarray:
        single = np.where(has_diag, np.abs(dcoef) * bound[np.maximum(dvar, 0)], np.inf)
        if sum_index.size:
            upper = np.where((sum_coef < 0) & nonneg[sum_var], 0.0, np.abs(sum_coef) * bound[sum_var])
            total = np.full(single.size, np.inf)
            total[np.unique(sum_index)] = 0.0
            np.add.at(total, sum_index, upper)
            single = np.minimum(single, total)
        return np.asarray(single)

    def from_equalities() -> None:
        for sign in (1.0, -1.0):
            a, b = sign * eq_vals, sign * eq_b
            # The least a_k y_k can be: 0 for a nonnegative y_k with a_k > 0, else -|a_k| B_k.
            least = np.where((a > 0) & nonneg[eq_cols], 0.0, np.abs(a) * bound[eq_cols])
            total = np.bincount(eq_rows, weights=least, minlength=eq_b.size)
            target = np.flatnonzero((a > 0) & nonneg[eq_cols])
            if target.size:
                with np.errstate(invalid="ignore"):
                    rest = b[eq_rows[target]] + total[eq_rows[target]] - least[target]
                    # The sum may cancel: its rounding is bounded against the size of its terms, not its value.
                    slack = 1e-14 * (np.abs(b[eq_rows[target]]) + total[eq_rows[target]])
                    limit = (rest + slack) / a[target]
                np.minimum.at(bound, eq_cols[target], np.where(np.isnan(limit), np.inf, np.maximum(limit, 0.0)))

    # Rows a y_j >= b on one column (bounds on scalar variables) give a lower or an upper bound, and the two
    # together a bound on |y_j|; they depend on no other bound, so they are read once.
    ineq = problem.inequalities
    if ineq.count:
        single = np.flatnonzero(np.bincount(ineq.rows, minlength=ineq.count)[ineq.rows] == 1)
        a, b, col = ineq.vals[single], problem.b_ineq[ineq.rows[single]], ineq.cols[single]
        lower, upper = np.full(n, -np.inf), np.full(n, np.inf)
        np.maximum.at(lower, col[a > 0], b[a > 0] / a[a > 0])
        np.minimum.at(upper, col[a < 0], b[a < 0] / a[a < 0])
        both = np.flatnonzero(np.isfinite(lower) & np.isfinite(upper))
        np.minimum.at(bound, both, np.maximum(np.abs(lower[both]), np.abs(upper[both])) * (1.0 + 1e-12))

    def free_columns() -> None:
        """Bounds on columns that no PSD block bounds (scalar variables): an equality row whose other columns are
        bounded gives |a_j y_j| <= |b| + sum_k |a_k| B_k."""
        magnitude = np.abs(eq_vals) * bound[eq_cols]
        finite = np.isfinite(magnitude)
        missing = np.bincount(eq_rows, weights=~finite, minlength=eq_b.size)
        total = np.bincount(eq_rows, weights=np.where(finite, magnitude, 0.0), minlength=eq_b.size)
        target = np.flatnonzero(~finite & (missing[eq_rows] == 1) & (eq_vals != 0))
        if target.size:
            rows = eq_rows[target]
            limit = (np.abs(eq_b[rows]) + total[rows]) * (1.0 + 1e-12) / np.abs(eq_vals[target])
            np.minimum.at(bound, eq_cols[target], limit)

    for _ in range(64):
        before = bound.copy()
        if eq_rows.size:
            from_equalities()
            free_columns()
        diag_bound = diagonal_bounds()
        if chain_p.size:
            np.minimum.at(bound, dvar[chain_q], diag_bound[chain_p] / dcoef[chain_q])
        for _g, v, c in sums:
            positive = c > 0
            v0, c0 = v[positive][0], c[positive][0]
            rest = ~positive
            if np.all(nonneg[v[rest]]) and np.isfinite(bound[v0]):
                np.minimum.at(bound, v[rest], c0 * bound[v0] / np.abs(c[rest]))
        diag_bound = diagonal_bounds()
        if off_var.size:
            with np.errstate(invalid="ignore"):
                np.minimum.at(bound, off_var, np.sqrt(diag_bound[off_p] * diag_bound[off_q]) / off_coef)
        if np.array_equal(before, bound):
            break
    return np.asarray(bound * _INFLATE)


# ---- rigorous pieces -----------------------------------------------------------------------------------------------


def symmetric_from_upper(z: np.ndarray) -> np.ndarray:
    """The symmetric matrix the SDP uses: the residual reads a dual block's upper triangle only."""
    return np.asarray(np.triu(z) + np.triu(z, 1).T)


def eigenvalue_lower_bound(z: np.ndarray) -> float:
    """A number <= the smallest eigenvalue of the symmetric matrix z (-inf when z is not finite)."""
    n = int(z.shape[0])
    if n == 0:
        return 0.0
    if not np.all(np.isfinite(z)):
        return -math.inf
    scale = float(np.abs(z).max(initial=0.0))
    if scale == 0.0:
        return 0.0
    sigma = 4.0 * (n + 2) * _U * scale * max(1.0, math.sqrt(n))
    estimated = False
    for _ in range(40):
        shifted = z + sigma * np.eye(n)
        try:
            factor = la.cholesky(shifted, lower=True, check_finite=False)
        except la.LinAlgError:
            if not estimated:
                estimated = True
                smallest = float(la.eigh(z, eigvals_only=True, subset_by_index=[0, 0], check_finite=False)[0])
                sigma = max(sigma, -smallest) * 1.01 + sigma
            else:
                sigma *= 2.0
            continue
        product = factor @ factor.T
        difference = shifted - product
        # |E| <= |D| (1 + u) + u |diag(shifted)| + gamma_(n+1) |L| |L|^T (1 + gamma_(n+1)); then the row sums.
        magnitude = np.abs(factor)
        bound = (np.abs(difference) * (1.0 + _U) + float(_gamma(n + 1)) * 1.01 * (magnitude @ magnitude.T))
        bound[np.diag_indices(n)] += _U * np.abs(np.diag(shifted))
        norm = float(bound.sum(axis=1).max()) * (1.0 + float(_gamma(n + 2)) * 2) + _TINY
        return -((sigma + norm) * (1.0 + 4 * _U))
    return -math.inf


def _dot_with_error(a: np.ndarray, b: np.ndarray) -> tuple[float, float]:
    """(fl(a.b), a bound on its error)."""
    if a.size == 0:
        return 0.0, 0.0
    value = float(np.dot(a, b))
    magnitude = float(np.dot(np.abs(a), np.abs(b)))
    return value, float(_gamma(a.size + 2)) * magnitude * 1.01 + _TINY


def residual_bound(problem: AssembledSdp, sign: float, blocks: list[np.ndarray], lam: np.ndarray,
                   mu: np.ndarray) -> np.ndarray:
    """rb with |r_i| <= rb_i for the exact residual of the stationarity equation at these (rounded) duals."""
    n = problem.n_vars
    eq, ineq = problem.equalities, problem.inequalities
    parts_var = [np.arange(n), eq.cols, ineq.cols]
    parts_val = [sign * problem.c, -(eq.vals * lam[eq.rows]), -(ineq.vals * mu[ineq.rows])]
    for block, z in zip(problem.blocks, blocks):
        twice = np.where(block.rows == block.cols, 1.0, 2.0) * block.vals  # exact
        parts_var.append(block.vars)
        parts_val.append(-(twice * z[block.rows, block.cols]))
    variables = np.concatenate(parts_var)
    terms = np.concatenate(parts_val)
    value = np.bincount(variables, weights=terms, minlength=n)
    magnitude = np.bincount(variables, weights=np.abs(terms), minlength=n)
    counts = np.bincount(variables, minlength=n)
    # Each term is one product (one rounding); the sum adds count - 1 roundings.
    error = _gamma(counts + 2) * magnitude * 1.01 + _TINY * (counts > 0)
    return np.asarray(np.abs(value) * (1.0 + 2 * _U) + error)


def _trace_bound(block: PsdBlock, bounds: np.ndarray) -> float:
    diagonal = block.rows == block.cols
    return float(np.sum(np.abs(block.vals[diagonal]) * bounds[block.vars[diagonal]])) * _INFLATE


def _names(problem: AssembledSdp, variables: np.ndarray, limit: int = 4) -> str:
    table = problem.table
    shown = []
    count = len(table.keys)
    scalars = {column: name for name, column in problem.scalars}
    for g in variables[:limit].tolist():
        if g in scalars:
            shown.append(f"the scalar variable {scalars[g]}")
        elif g < count:
            shown.append(f"<{table.keys[g]}>")
        else:
            owner = int(np.flatnonzero(np.asarray(table.imag) == g)[0])
            shown.append(f"Im <{table.keys[owner]}>")
    more = f" and {variables.size - limit} more" if variables.size > limit else ""
    return ", ".join(shown) + more


def certify(problem: AssembledSdp, dual: DualSolution | None, moment_bound: float | None = None) -> Certificate:
    """The rigorous bound from ``dual`` on the relaxation ``problem`` (see the module text)."""
    if dual is None:
        return Certificate(None, "the solve gave no dual solution")
    if moment_bound is not None and not (moment_bound >= 0 and math.isfinite(moment_bound)):
        raise ValueError(f"moment_bound must be a finite number >= 0, not {moment_bound!r}")
    blocks = [symmetric_from_upper(np.asarray(z, dtype=float)) for z in dual.blocks]
    lam = np.asarray(dual.equalities, dtype=float)
    mu = np.maximum(np.asarray(dual.inequalities, dtype=float), 0.0)
    if not (np.all(np.isfinite(lam)) and np.all(np.isfinite(mu)) and all(np.all(np.isfinite(z)) for z in blocks)):
        return Certificate(None, "the dual solution has entries that are not finite")
    bounds = moment_bounds(problem, moment_bound)
    source = "the relaxation's own constraints" + (f" and moment_bound={moment_bound!r}" if moment_bound is not None
                                                   else "")
    rb = residual_bound(problem, dual.sign, blocks, lam, mu)
    needed = rb > 0
    unbounded = np.flatnonzero(needed & ~np.isfinite(bounds))
    if unbounded.size:
        return Certificate(None, "no bound on the moments is known: the relaxation's constraints bound none of "
                           f"{_names(problem, unbounded)} (no projector, unitary, X^2 = 1 rule, ball or box "
                           "constraint limits their size); pass moment_bound= to solve() with a bound on every "
                           "moment", dual_value=dual.value)
    residual = float(np.dot(rb[needed], bounds[needed]))
    residual = residual * (1.0 + float(_gamma(int(needed.sum()) + 2)) * 2) + _TINY
    eigenvalues = []
    eig_terms = []
    for k, (block, z) in enumerate(zip(problem.blocks, blocks)):
        smallest = eigenvalue_lower_bound(z)
        eigenvalues.append(smallest)
        if smallest >= 0:
            continue
        trace = _trace_bound(block, bounds)
        if not math.isfinite(trace):
            return Certificate(None, f"the dual matrix of {block.origin} has a negative eigenvalue and no bound on "
                               "its trace is known; pass moment_bound= to solve()", dual_value=dual.value)
        if not math.isfinite(smallest):
            return Certificate(None, f"no eigenvalue bound for the dual matrix of {block.origin}",
                               dual_value=dual.value)
        eig_terms.append(float(np.nextafter(smallest * trace, -math.inf)))
    value_eq, error_eq = _dot_with_error(problem.b_eq, lam)
    value_ineq, error_ineq = _dot_with_error(problem.b_ineq, mu)
    rounding = error_eq + error_ineq
    lower = math.fsum([value_eq, value_ineq, *eig_terms, -residual, -rounding])
    lower = float(np.nextafter(lower, -math.inf))
    bound = dual.sign * lower  # a lower bound on s c.y: for a maximisation, -lower bounds c.y from above
    return Certificate(bound, "certified", dual_value=dual.value, eigenvalue_correction=math.fsum(eig_terms),
                       residual_correction=-residual, rounding_correction=-rounding,
                       min_eigenvalues=tuple(eigenvalues), moment_bound_source=source)
