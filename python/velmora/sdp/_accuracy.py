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
    - ``primal_residual``: the largest violation of an equality or an inequality by the moments, relative to its
      largest coefficient plus its right-hand side, and of a PSD block (minus its smallest eigenvalue) relative to
      the larger of its largest coefficient and its largest entry;
    - ``dual_residual``: the same for the dual (its stationarity equation, mu >= 0, the dual matrices PSD, each in
      the units of its constraint), divided by 1 + the largest objective coefficient.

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
    """The figures of ``Accuracy`` for the moments y and a dual solution of ``problem`` (the SDP as assembled).

    Every violation is taken in the units of its own constraint (a row or block divided by its largest
    coefficient, as ``_scaling`` hands it to the solvers), so a constraint written in other units reports the
    same figures; the point itself is the solver's, mapped back to the problem's moments.
    """
    from ._scaling import norms

    nan = float("nan")
    primal_residual = dual_residual = gap = nan
    units = norms(problem)
    if y is not None and np.all(np.isfinite(y)):
        violation = 0.0
        if problem.equalities.count:
            miss = np.abs(problem.a_eq @ y - problem.b_eq)
            violation = float((miss / (units.equalities + np.abs(problem.b_eq))).max())
        if problem.inequalities.count:
            miss = np.maximum(problem.b_ineq - problem.a_ineq @ y, 0)
            violation = max(violation, float((miss / (units.inequalities + np.abs(problem.b_ineq))).max()))
        for block, unit in zip(problem.blocks, units.blocks):
            matrix = block_matrix(block, y)
            # An eigenvalue is known to about the rounding of the matrix's largest entry.
            size = max(float(unit), float(np.abs(matrix).max(initial=0.0)))
            violation = max(violation, -smallest_eigenvalue(matrix) / size)
        primal_residual = violation
    if dual is not None and all(np.all(np.isfinite(z)) for z in dual.blocks):
        objective = 1.0 + float(np.abs(problem.c).max(initial=0.0))
        violation = float(np.abs(dual.stationarity_residual()).max(initial=0.0))
        violation = max(violation, float((np.maximum(-dual.inequalities, 0) * units.inequalities).max(initial=0.0)))
        for z, unit in zip(dual.blocks, units.blocks):
            violation = max(violation, -smallest_eigenvalue(z) * float(unit))
        dual_residual = violation / objective
        if y is not None and np.all(np.isfinite(y)):
            primal = float(problem.c @ y)
            gap = abs(primal - dual.value) / max(1.0, (abs(primal) + abs(dual.value)) / 2)
    return Accuracy(gap, primal_residual, dual_residual)
