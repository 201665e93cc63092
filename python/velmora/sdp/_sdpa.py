"""Export of the SDP of a relaxation in the sparse SDPA format (.dat-s).

SDPA states an SDP as: minimise sum_i c_i x_i subject to sum_i F_i x_i - F_0 positive semidefinite, with
block-diagonal F_i. Here x is the vector of real moment variables of the assembly; each PSD block of the
assembly is one SDPA block, and the linear constraints share one diagonal block at the end, an equality
a.x = b written as the two rows a.x - b >= 0 and b - a.x >= 0 (the format has no free equalities).
"""

from __future__ import annotations

import os
import secrets
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import IO, Any

import numpy as np
import numpy.typing as npt
import scipy.sparse as sp

from ._assemble import AssembledSdp, Indices, MomentTableLike, Reals
from ._result import Moments

#: (matrix number, block, i, j, value) columns of entry lines.
_Entries = tuple[Indices, Indices, Indices, Indices, Reals]


@dataclass(frozen=True)
class SdpaMap:
    """How an SDPA file written by :func:`write_sdpa` relates to the relaxation.

    ``variables[i]`` is (canonical monomial, "real" or "imag") for SDPA variable i + 1: that part of the
    monomial's moment. The optimal value of the file times ``objective_sign`` is the relaxation's value
    (the file always minimises, so a maximisation is written negated). ``blocks[b]`` says what SDPA block
    b + 1 stands for.
    """

    path: str
    variables: list[tuple[Any, str]]
    objective_sign: float
    blocks: list[str]
    _table: MomentTableLike | None = field(default=None, repr=False, compare=False)

    def moments(self, x: npt.ArrayLike) -> Moments:
        """The moments of an SDPA solution vector x (length ``len(variables)``), looked up by monomial."""
        x = np.asarray(x, dtype=float)
        if x.shape != (len(self.variables),):
            raise ValueError(f"expected a vector of {len(self.variables)} values, got shape {x.shape}")
        if self._table is None:
            raise ValueError("this SdpaMap has no moment table to look moments up in: only the map that write_sdpa "
                             "returns has one")
        return Moments(self._table, x)


def _entries(matno: Indices, block: int, rows: Indices, cols: Indices, vals: Reals, dim: int) -> _Entries:
    """Entry lines (matno, block, i, j, value) of one block, duplicates summed, zeros dropped, 1-based."""
    key = matno.astype(np.int64) * dim * dim + rows * dim + cols
    unique, inverse = np.unique(key, return_inverse=True)
    summed = np.bincount(inverse.reshape(-1), weights=vals, minlength=unique.size)
    keep = summed != 0
    unique, summed = unique[keep], summed[keep]
    m, rest = np.divmod(unique, dim * dim)
    i, j = np.divmod(rest, dim)
    return m, np.full(unique.size, block), i + 1, j + 1, summed


@contextmanager
def _replacing(path: str) -> Iterator[IO[str]]:
    """A text stream onto a new file beside ``path`` that replaces ``path`` only once completely written.

    On any failure (a full disk, a file-size limit, Ctrl-C) the new file is removed and a previous file at
    ``path`` stays as it was.
    """
    folder, name = os.path.split(os.path.abspath(path))
    temporary = os.path.join(folder, f".{name}.{secrets.token_hex(4)}.tmp")
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with open(descriptor, "w", encoding="utf-8") as stream:
            yield stream
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def write(problem: AssembledSdp, path: str | os.PathLike[str]) -> SdpaMap:
    path = os.fspath(path)
    sign = -1.0 if problem.maximize else 1.0
    table = problem.table
    n = problem.n_vars
    parts = []  # (matno, block, i, j, value) arrays
    dims, origins = [], []
    for number, block in enumerate(problem.blocks, start=1):
        parts.append(_entries(block.vars + 1, number, block.rows, block.cols, block.vals, block.dim))
        dims.append(block.dim)
        origins.append(block.origin)

    lp = sp.vstack([problem.a_eq, -problem.a_eq, problem.a_ineq], format="coo")
    rhs = np.concatenate([problem.b_eq, -problem.b_eq, problem.b_ineq])
    if lp.shape[0]:
        number = len(dims) + 1
        diagonal = np.arange(rhs.size)
        parts.append(_entries(np.concatenate([lp.col + 1, np.zeros(rhs.size, dtype=np.int64)]), number,
                              np.concatenate([lp.row, diagonal]), np.concatenate([lp.row, diagonal]),
                              np.concatenate([lp.data, rhs]), rhs.size))
        dims.append(-rhs.size)
        origins.append("linear constraints: equalities (each as two rows), then inequalities")

    imag_owner = np.flatnonzero(table.imag >= 0)
    variables = [(key, "real") for key in table.keys] + [(table.keys[g], "imag") for g in imag_owner.tolist()]
    with _replacing(path) as stream:
        stream.write('"SDP relaxation written by velmora: minimise c.x; multiply the optimum by '
                     f'{sign:+g} for the relaxation value\n')
        for number, origin in enumerate(origins, start=1):
            stream.write(f"* block {number}: {origin}\n")
        for i, (key, part) in enumerate(variables, start=1):
            stream.write(f"* x{i} = {part} part of <{key}> (moment matrix {key.moment_matrix_id})\n")
        stream.write(f"{n}\n{len(dims)}\n{' '.join(map(str, dims))}\n")
        stream.write(" ".join(map(repr, (sign * problem.c).tolist())) + "\n")
        if parts:
            columns = [np.concatenate(column) for column in zip(*parts)]
            order = np.lexsort((columns[3], columns[2], columns[1], columns[0]))
            lines = zip(*(column[order].tolist() for column in columns))
            stream.writelines(f"{m} {b} {i} {j} {v!r}\n" for m, b, i, j, v in lines)
    return SdpaMap(path=path, variables=variables, objective_sign=sign, blocks=origins, _table=table)
