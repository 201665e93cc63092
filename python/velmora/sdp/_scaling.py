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


def _row_norms(rows: SparseRows, b: Reals) -> Reals:
    """Each row's largest coefficient (a row without coefficients: its right-hand side, else 1)."""
    norm = np.zeros(rows.count)
    if rows.count:
        np.maximum.at(norm, rows.rows, np.abs(rows.vals))
        empty = norm == 0
        norm[empty] = np.abs(b[empty])
        norm[norm == 0] = 1.0
    return norm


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
    """What ``scale`` divides each part of ``problem`` by: the units of its rows and blocks (their largest
    coefficients) and of its objective (see ``OBJECTIVE_RANGE``)."""
    return Scales(_objective_factor(problem.c), _row_norms(problem.equalities, problem.b_eq),
                  _row_norms(problem.inequalities, problem.b_ineq),
                  np.array([_largest(block.vals) or 1.0 for block in problem.blocks]))


def _divided(rows: SparseRows, norm: Reals) -> SparseRows:
    return SparseRows(rows.count, rows.n_vars, rows.rows, rows.cols, rows.vals / norm[rows.rows])


def scale(problem: AssembledSdp) -> tuple[AssembledSdp, Scales]:
    """(the problem with unit-size constraints and an objective in a range solvers handle, what each part was
    divided by)."""
    units = norms(problem)
    blocks = [replace(block, vals=block.vals / norm) for block, norm in zip(problem.blocks, units.blocks)]
    scaled = replace(problem, c=problem.c / units.objective,
                     equalities=_divided(problem.equalities, units.equalities), b_eq=problem.b_eq / units.equalities,
                     inequalities=_divided(problem.inequalities, units.inequalities),
                     b_ineq=problem.b_ineq / units.inequalities, blocks=blocks)
    return scaled, units


def unscale_dual(problem: AssembledSdp, dual: DualSolution, scales: Scales) -> DualSolution:
    """The dual solution of the scaled problem as that of ``problem``: c' = c / f, row' = row / n and
    F_k' = F_k / s_k give lambda = f lambda' / n and Z_k = f Z_k' / s_k."""
    from . import _dual

    f = scales.objective
    blocks = tuple(f * z / s for z, s in zip(dual.blocks, scales.blocks))
    return _dual.make(problem, blocks, f * dual.equalities / scales.equalities,
                      f * dual.inequalities / scales.inequalities)
