"""Scaling of the objective and of each constraint to unit size before a solver sees them.

Solvers judge convergence and infeasibility with absolute thresholds, so the same problem in other units (an
objective times 1e10, a constraint times 1e-8) can come back "unbounded" or stall. Dividing the objective and
each linear row and PSD block by its largest coefficient (the objective only when its size is extreme, see
``OBJECTIVE_RANGE``) changes no feasible point and no optimal point: the
solution vector is the same; the objective values the solver reports are multiplied back, and its dual
variables mapped back onto the unscaled rows and blocks.
"""

from __future__ import annotations

from dataclasses import dataclass, replace
from typing import TYPE_CHECKING

import numpy as np

from ._assemble import AssembledSdp, Reals, SparseRows

if TYPE_CHECKING:
    from ._dual import DualSolution


def _largest(values: Reals) -> float:
    return float(np.max(np.abs(values), initial=0.0))


@dataclass(frozen=True)
class Scales:
    """What each part was divided by: the objective, each equality and inequality row, each PSD block."""

    objective: float
    equalities: Reals
    inequalities: Reals
    blocks: Reals


def _rows(rows: SparseRows, b: Reals) -> tuple[SparseRows, Reals, Reals]:
    """Each row divided by its largest coefficient (a row without coefficients by its right-hand side)."""
    if rows.count == 0:
        return rows, b, np.ones(0)
    norm = np.zeros(rows.count)
    np.maximum.at(norm, rows.rows, np.abs(rows.vals))
    empty = norm == 0
    norm[empty] = np.abs(b[empty])
    norm[norm == 0] = 1.0
    scaled = SparseRows(rows.count, rows.n_vars, rows.rows, rows.cols, rows.vals / norm[rows.rows])
    return scaled, b / norm, norm


#: The objective keeps its own units while its largest coefficient lies in this range. Interior-point solvers
#: stop at a gap measured against max(1, |objective value|): dividing a moderate objective by its largest
#: coefficient (200 for the generalised Rosenbrock function, 1e5 for the chained singular one) shrinks its values
#: below 1, and the absolute part of that tolerance, multiplied back, cost Clarabel 3 to 4 digits (measured:
#: Rosenbrock 1.00011 against 1.0000002 unscaled at 20 variables). Far outside the range the solvers fail
#: without the division (an objective of 1e12 comes back "unbounded"), and below 1 the absolute floor of that
#: tolerance is loose on the values themselves (x / 1e4 on the unit disc ended 2e-5 short): those are scaled up.
OBJECTIVE_RANGE = (1.0, 1e6)


def _objective_factor(c: Reals) -> float:
    largest = _largest(c)
    low, high = OBJECTIVE_RANGE
    return 1.0 if largest == 0 or low <= largest <= high else largest


def norms(problem: AssembledSdp) -> Scales:
    """The units of each part of ``problem``: its objective's largest coefficient and each row's and block's."""
    return Scales(_largest(problem.c) or 1.0, _rows(problem.equalities, problem.b_eq)[2],
                  _rows(problem.inequalities, problem.b_ineq)[2],
                  np.array([_largest(block.vals) or 1.0 for block in problem.blocks]))


def scale(problem: AssembledSdp) -> tuple[AssembledSdp, Scales]:
    """(the problem with unit-size constraints and an objective in a range solvers handle, what each part was
    divided by)."""
    factor = _objective_factor(problem.c)
    equalities, b_eq, eq_norm = _rows(problem.equalities, problem.b_eq)
    inequalities, b_ineq, ineq_norm = _rows(problem.inequalities, problem.b_ineq)
    block_norm = np.array([_largest(block.vals) or 1.0 for block in problem.blocks])
    blocks = [replace(block, vals=block.vals / norm) for block, norm in zip(problem.blocks, block_norm)]
    scaled = replace(problem, c=problem.c / factor, equalities=equalities, b_eq=b_eq, inequalities=inequalities,
                     b_ineq=b_ineq, blocks=blocks)
    return scaled, Scales(factor, eq_norm, ineq_norm, block_norm)


def unscale_dual(problem: AssembledSdp, dual: DualSolution, scales: Scales) -> DualSolution:
    """The dual solution of the scaled problem as that of ``problem``: c' = c / f, row' = row / n and
    F_k' = F_k / s_k give lambda = f lambda' / n and Z_k = f Z_k' / s_k."""
    from . import _dual

    f = scales.objective
    blocks = tuple(f * z / s for z, s in zip(dual.blocks, scales.blocks))
    return _dual.make(problem, blocks, f * dual.equalities / scales.equalities,
                      f * dual.inequalities / scales.inequalities)
