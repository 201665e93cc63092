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
      the units of its constraint), divided by 1 + the largest objective coefficient;
    - ``value_error``: what the residuals can move the value by, relative to max(1, |value|): each block's
      negative eigenvalue times the trace of the other side's matrix (the primal's times the dual Gram matrix's
      and the other way round), each row's violation times its multiplier, and the stationarity residual times the
      moments. Small residuals on large moments or large Gram matrices can still move a value (SDPA ends the
      Rosenbrock relaxation at 0.99993 with residuals below 5e-8 on moments of 2e4), and this figure shows it.

    A value is trustworthy to about the worst of these (times the problem's conditioning).
    """

    relative_gap: float
    primal_residual: float
    dual_residual: float
    value_error: float = float("nan")

    @property
    def worst(self) -> float:
        """The largest of the figures (NaN when one is unknown)."""
        figures = (self.relative_gap, self.primal_residual, self.dual_residual, self.value_error)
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
    primal_residual = dual_residual = gap = value_error = nan
    units = norms(problem)
    has_y = y is not None and bool(np.all(np.isfinite(y)))
    has_dual = dual is not None and all(np.all(np.isfinite(z)) for z in dual.blocks)
    eq_miss = slack = np.zeros(0)
    traces: list[float] = []  # of the primal blocks, for the value error
    primal_eigs: list[float] = []
    if has_y:
        assert y is not None
        violation = 0.0
        if problem.equalities.count:
            eq_miss = np.abs(problem.a_eq @ y - problem.b_eq)
            violation = float((eq_miss / (units.equalities + np.abs(problem.b_eq))).max())
        if problem.inequalities.count:
            slack = problem.a_ineq @ y - problem.b_ineq
            ineq_miss = np.maximum(-slack, 0)
            violation = max(violation, float((ineq_miss / (units.inequalities + np.abs(problem.b_ineq))).max()))
        for block, unit in zip(problem.blocks, units.blocks):
            matrix = block_matrix(block, y)
            traces.append(float(np.trace(matrix)))
            primal_eigs.append(smallest_eigenvalue(matrix))
            # An eigenvalue is known to about the rounding of the matrix's largest entry.
            size = max(float(unit), float(np.abs(matrix).max(initial=0.0)))
            violation = max(violation, -primal_eigs[-1] / size)
        primal_residual = violation
    if has_dual:
        assert dual is not None
        objective = 1.0 + float(np.abs(problem.c).max(initial=0.0))
        stationarity = np.abs(dual.stationarity_residual())
        violation = float(stationarity.max(initial=0.0))
        violation = max(violation, float((np.maximum(-dual.inequalities, 0) * units.inequalities).max(initial=0.0)))
        dual_eigs = [smallest_eigenvalue(z) for z in dual.blocks]
        for eig, unit in zip(dual_eigs, units.blocks):
            violation = max(violation, -eig * float(unit))
        dual_residual = violation / objective
        if has_y:
            assert y is not None
            primal = float(problem.c @ y)
            gap = abs(primal - dual.value) / max(1.0, (abs(primal) + abs(dual.value)) / 2)
            moved = float(stationarity @ np.abs(y))
            if slack.size:
                # A violated row moves the value by its multiplier; a negative multiplier by its slack.
                moved += float(np.maximum(-slack, 0) @ np.abs(dual.inequalities))
                moved += float(np.maximum(-dual.inequalities, 0) @ np.abs(slack))
            moved += float(eq_miss @ np.abs(dual.equalities))
            for trace, z, primal_eig, dual_eig in zip(traces, dual.blocks, primal_eigs, dual_eigs):
                moved += max(-primal_eig, 0.0) * abs(float(np.trace(z))) + max(-dual_eig, 0.0) * abs(trace)
            value_error = moved / max(1.0, abs(primal), abs(dual.value))
    return Accuracy(gap, primal_residual, dual_residual, value_error)
