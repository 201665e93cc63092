"""How close a solution came to solving its SDP, measured the same way for every back end.

Solvers each report their own residuals, scaled their own way (and a first-order method stops at 1e-4 by
default); these figures are recomputed here from the solution itself, on the SDP as assembled, so results of
different back ends can be compared and a loose one is visible as such.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
import scipy.linalg as la

from ._assemble import AssembledSdp, PsdBlock
from ._dual import DualSolution


@dataclass(frozen=True)
class Accuracy:
    """What a solve reached (NaN where it cannot be told, e.g. the gap of a solve without a dual solution).

    - ``relative_gap``: |primal value - dual value| / max(1, (|primal value| + |dual value|) / 2);
    - ``primal_residual``: the largest violation of an equality, an inequality or a PSD block (minus its
      smallest eigenvalue) by the moments, divided by 1 + the largest right-hand side;
    - ``dual_residual``: the same for the dual (its stationarity equation, mu >= 0, the dual matrices PSD),
      divided by 1 + the largest objective coefficient.

    A value is trustworthy to about the worst of the three (times the problem's conditioning).
    """

    relative_gap: float
    primal_residual: float
    dual_residual: float

    @property
    def worst(self) -> float:
        """The largest of the three figures (NaN when one is unknown)."""
        figures = (self.relative_gap, self.primal_residual, self.dual_residual)
        return float("nan") if any(math.isnan(f) for f in figures) else max(figures)


def block_matrix(block: PsdBlock, y: np.ndarray) -> np.ndarray:
    """The dense symmetric matrix of a PSD block at the moments y."""
    m = np.zeros((block.dim, block.dim))
    np.add.at(m, (block.rows, block.cols), block.vals * y[block.vars])
    off = block.rows != block.cols
    np.add.at(m, (block.cols[off], block.rows[off]), block.vals[off] * y[block.vars[off]])
    return m


def smallest_eigenvalue(matrix: np.ndarray) -> float:
    if not matrix.size:
        return 0.0
    return float(la.eigh(matrix, eigvals_only=True, subset_by_index=[0, 0], check_finite=False)[0])


def measure(problem: AssembledSdp, y: np.ndarray | None, dual: DualSolution | None) -> Accuracy:
    nan = float("nan")
    primal_residual = dual_residual = gap = nan
    if y is not None and np.all(np.isfinite(y)):
        violation = 0.0
        if problem.equalities.count:
            violation = float(np.abs(problem.a_eq @ y - problem.b_eq).max())
        if problem.inequalities.count:
            violation = max(violation, float(np.maximum(problem.b_ineq - problem.a_ineq @ y, 0).max()))
        for block in problem.blocks:
            violation = max(violation, -smallest_eigenvalue(block_matrix(block, y)))
        scale = 1.0 + max(float(np.abs(problem.b_eq).max(initial=0.0)), float(np.abs(problem.b_ineq).max(initial=0.0)))
        primal_residual = violation / scale
    if dual is not None and all(np.all(np.isfinite(z)) for z in dual.blocks):
        violation = float(np.abs(dual.stationarity_residual()).max(initial=0.0))
        violation = max(violation, float(np.maximum(-dual.inequalities, 0).max(initial=0.0)))
        for z in dual.blocks:
            violation = max(violation, -smallest_eigenvalue(z))
        dual_residual = violation / (1.0 + float(np.abs(problem.c).max(initial=0.0)))
        if y is not None and np.all(np.isfinite(y)):
            primal = float(problem.c @ y)
            gap = abs(primal - dual.value) / max(1.0, (abs(primal) + abs(dual.value)) / 2)
    return Accuracy(gap, primal_residual, dual_residual)
