"""The dual solution of an assembled SDP, mapped to the blocks and constraint rows it belongs to.

The SDP every back end solves is (with sign = -1 for a maximisation, +1 otherwise)

    minimise sign * c.y  subject to  a_eq y = b_eq,  a_ineq y >= b_ineq,  F_k(y) PSD for every block k,

where F_k(y) is the real symmetric matrix of ``problem.blocks[k]`` (its upper-triangle triplets; a complex
block is already in the real form [[Re, -Im], [Im, Re]]). Its dual is

    maximise b_eq.lam + b_ineq.mu  subject to  sign * c = a_eq.T lam + a_ineq.T mu + sum_k F_k^*(Z_k),
    mu >= 0,  Z_k PSD,

with F_k^*(Z)_i = <F_k,i, Z> the trace inner product with the coefficient matrix of variable i. Z_k are the
Gram matrices of the sum-of-squares certificate; the dual value is a bound on the relaxation wherever the dual
is feasible.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass, field

import numpy as np

from ._assemble import AssembledSdp, PsdBlock


@dataclass(frozen=True)
class DualSolution:
    """Dual variables of an SDP, in the order and the real symmetric form the solver saw.

    ``blocks[k]`` is Z_k, the dual matrix of ``problem.blocks[k]`` (``origins[k]`` says which moment or
    localising matrix it is); ``equalities[i]`` is the multiplier of row i of ``problem.equalities`` and
    ``inequalities[i]`` (>= 0) that of row i of ``problem.inequalities``. ``sign`` is -1.0 when the relaxation
    was maximised: the dual is that of minimising sign * c.y (see the module text). ``value`` is
    b_eq.lam + b_ineq.mu times ``sign``, in the relaxation's own sense.
    """

    blocks: tuple[np.ndarray, ...]
    origins: tuple[str, ...]
    equalities: np.ndarray
    inequalities: np.ndarray
    sign: float
    value: float
    _problem: AssembledSdp | None = field(default=None, repr=False, compare=False)

    def __getstate__(self) -> dict[str, object]:
        # The assembled SDP holds the relaxation, which does not pickle: a pickled dual travels detached.
        return {**self.__dict__, "_problem": None}

    def stationarity_residual(self) -> np.ndarray:
        """sign * c - a_eq.T lam - a_ineq.T mu - sum_k F_k^*(Z_k): zero at an exact dual solution."""
        if self._problem is None:
            raise ValueError("this dual solution is not attached to its problem")
        return residual(self._problem, self.sign, self.blocks, self.equalities, self.inequalities)


def adjoint(block: PsdBlock, z: np.ndarray, n_vars: int) -> np.ndarray:
    """F^*(Z)_i = <F_i, Z> for one block (its triplets list the upper triangle once)."""
    weight = np.where(block.rows == block.cols, 1.0, 2.0) * block.vals * z[block.rows, block.cols]
    return np.bincount(block.vars, weights=weight, minlength=n_vars)


def residual(problem: AssembledSdp, sign: float, blocks: Sequence[np.ndarray], lam: np.ndarray,
             mu: np.ndarray) -> np.ndarray:
    g = sign * problem.c - problem.a_eq.T @ lam - problem.a_ineq.T @ mu
    for block, z in zip(problem.blocks, blocks):
        g -= adjoint(block, z, problem.n_vars)
    return np.asarray(g)


def from_packed(problem: AssembledSdp, z_eq: np.ndarray, z_ineq: np.ndarray, z_psd: np.ndarray,
                triangle: str) -> DualSolution:
    """The dual from a conic solver's z in the form of ``conic_form``: A y + s = b, s in K, sign*c + A.T z = 0.

    There the equality rows are +a_eq (so lam = -z_eq), the inequality rows -a_ineq (mu = z_ineq) and each PSD
    block is packed by ``triangle`` with off-diagonal entries scaled by sqrt(2), its rows being -svec(F_k(y)).
    """
    matrices = []
    offset = 0
    for block in problem.blocks:
        d = block.dim
        size = d * (d + 1) // 2
        packed = z_psd[offset:offset + size]
        offset += size
        matrices.append(unpack(packed, d, triangle))
    return make(problem, tuple(matrices), -np.asarray(z_eq, dtype=float), np.asarray(z_ineq, dtype=float))


def unpack(packed: np.ndarray, d: int, triangle: str) -> np.ndarray:
    """The symmetric matrix of a packed triangle (column by column, off-diagonal scaled by sqrt(2))."""
    rows, cols = packed_positions(d, triangle)
    values = np.where(rows == cols, packed, packed / np.sqrt(2.0))
    z = np.zeros((d, d))
    z[rows, cols] = values
    z[cols, rows] = values
    return z


def packed_positions(d: int, triangle: str) -> tuple[np.ndarray, np.ndarray]:
    """(row, column) of each entry of a triangle packed column by column: "upper" (row <= column) or "lower"."""
    if triangle == "upper":
        lengths = np.arange(1, d + 1)
        cols = np.repeat(np.arange(d), lengths)
        rows = np.arange(cols.size) - np.repeat(np.cumsum(lengths) - lengths, lengths)
        return rows, cols
    lengths = np.arange(d, 0, -1)
    cols = np.repeat(np.arange(d), lengths)
    rows = cols + np.arange(cols.size) - np.repeat(np.cumsum(lengths) - lengths, lengths)
    return rows, cols


def make(problem: AssembledSdp, blocks: tuple[np.ndarray, ...], lam: np.ndarray, mu: np.ndarray) -> DualSolution:
    sign = -1.0 if problem.maximize else 1.0
    value = sign * (float(problem.b_eq @ lam) + float(problem.b_ineq @ mu))
    return DualSolution(blocks=blocks, origins=tuple(block.origin for block in problem.blocks), equalities=lam,
                        inequalities=mu, sign=sign, value=value, _problem=problem)
