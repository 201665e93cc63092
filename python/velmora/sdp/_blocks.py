"""Assembly of a ``velmora.Relaxation`` from the block builder's arrays into the same ``AssembledSdp`` as the
seed relaxations: every moment is a real variable, a non-real one a second for its imaginary part, and each
block's (row, col, moment, coefficient, conj) arrays become the (row, col, variable, coefficient) triplets that
the shared block and row builders of ``_assemble`` take.
"""

from __future__ import annotations

import time
from collections.abc import Sequence
from typing import Any, cast, overload

import numpy as np

from ._assemble import (AssembledSdp, Complexes, Indices, MatrixTriplets, PsdBlock, Reals, Triplets, _psd_block,
                        _RowBuilder, _zero_rows)

#: A block as the builder hands it over: (size, rows, cols, moments, coefficients, conj), the arrays as bytes.
BuilderArrays = tuple[int, bytes, bytes, bytes, bytes, bytes]
#: A moment form as the builder hands it over: (moments, complex coefficients, conj).
Form = tuple[Indices, Complexes, np.ndarray[Any, np.dtype[np.bool_]]]


def _indices(buffer: bytes) -> Indices:
    # The builder writes 64-bit indices, which are NumPy's intp on the 64-bit platforms velmora builds for.
    return np.frombuffer(buffer, dtype=np.intp)


class BlockMomentTable:
    """Where each moment of a ``Relaxation`` lives among the real variables (the interface of ``MomentTable``).

    Variable g < number of moments is the real part of moment g; the imaginary parts of the non-real moments
    follow in moment order (``imag``). A moment's entry coefficient c multiplies y or conj(y), y = p + i q.
    """

    def __init__(self, relaxation: Any, is_complex: bool):
        self.relaxation = relaxation
        self.is_complex = is_complex
        count = relaxation.moment_count
        self.keys = _Keys(relaxation, count)
        self.imag = np.full(count, -1, dtype=np.intp)
        self.n_vars = count
        if is_complex:
            owners = np.flatnonzero(~relaxation._real_moments())
            self.imag[owners] = np.arange(count, count + owners.size)
            self.n_vars += owners.size

    def as_polynomial(self, key: Any) -> Any:
        return key

    def split(self, moments: Indices, coefs: Complexes,
              conj: np.ndarray[Any, np.dtype[np.bool_]]) -> tuple[Indices, Complexes]:
        """(variables, complex coefficients) with sum of coef * (conj ? conj(y) : y) = sum of coef' * x."""
        sign = np.where(conj, -1.0, 1.0)
        imag = self.imag.take(moments)
        has = np.flatnonzero(imag >= 0)
        variables = np.concatenate([moments, imag.take(has)])
        values = np.concatenate([coefs, 1j * sign.take(has) * coefs.take(has)])
        return variables, values

    def _forms(self, polynomial: Any) -> tuple[Indices, Complexes]:
        from velmora._problem import _unpack

        _, terms = _unpack(polynomial, "key")
        form: Form = self.relaxation._form(terms, f"{polynomial!r}")
        return self.split(*form)

    def real_form(self, polynomial: Any) -> tuple[Indices, Reals]:
        variables, values = self._forms(polynomial)
        return variables, values.real

    def imag_form(self, polynomial: Any) -> tuple[Indices, Reals]:
        variables, values = self._forms(polynomial)
        return variables, values.imag


class _Keys(Sequence[Any]):
    """The monomial of every moment, made only when read."""

    def __init__(self, relaxation: Any, count: int):
        self._relaxation, self._count = relaxation, count

    def __len__(self) -> int:
        return self._count

    @overload
    def __getitem__(self, g: int) -> Any: ...
    @overload
    def __getitem__(self, g: slice) -> list[Any]: ...

    def __getitem__(self, g: int | slice) -> Any:
        if isinstance(g, slice):
            return [self[i] for i in range(*g.indices(len(self)))]
        if not -self._count <= g < self._count:
            raise IndexError("moment index out of range")
        party, word = self._relaxation._moment_word(g % self._count)
        return self._relaxation._alphabet.monomial(party, word)


class _UpperTriplets(MatrixTriplets):
    """A real symmetric matrix kept as its upper triangle; the lower one is added when it is evaluated."""

    def evaluate(self, x: Reals) -> np.ndarray[Any, np.dtype[np.inexact[Any]]]:
        upper = super().evaluate(x)
        return upper + np.triu(upper, 1).T


def _real_block(table: BlockMomentTable, arrays: BuilderArrays) -> tuple[int, Triplets]:
    """(size, (rows, cols, variables, real coefficients)) of a block of a real relaxation, upper triangle: the
    builder's arrays as they are (no zero coefficient, every moment one variable)."""
    size, rows, cols, moments, coefs, _ = arrays
    values = np.frombuffer(coefs, dtype=np.complex128).real.copy()
    return size, (_indices(rows), _indices(cols), _indices(moments), values)


def _triplets(table: BlockMomentTable, arrays: BuilderArrays) -> tuple[int, Triplets]:
    """(size, (rows, cols, variables, complex coefficients)) of a block, both triangles."""
    size = arrays[0]
    rows, cols, moments = _indices(arrays[1]), _indices(arrays[2]), _indices(arrays[3])
    coefs = np.frombuffer(arrays[4], dtype=np.complex128)
    conj = np.frombuffer(arrays[5], dtype=np.bool_)
    values: Reals | Complexes
    if table.is_complex:
        imag = table.imag.take(moments)
        has = np.flatnonzero(imag >= 0)
        sign = np.where(conj.take(has), -1.0, 1.0)
        rows = np.concatenate([rows, rows.take(has)])
        cols = np.concatenate([cols, cols.take(has)])
        variables = np.concatenate([moments, imag.take(has)])
        values = np.concatenate([coefs, 1j * sign * coefs.take(has)])
    else:
        variables, values = moments, coefs.real.copy()
    # The lower triangle is the conjugate of the upper one.
    off = np.flatnonzero(rows != cols)
    values_lower = values.take(off).conj() if table.is_complex else values.take(off)
    return size, (np.concatenate([rows, cols.take(off)]), np.concatenate([cols, rows.take(off)]),
                  np.concatenate([variables, variables.take(off)]), np.concatenate([values, values_lower]))


def _rows(table: BlockMomentTable, form: Form, builder: _RowBuilder, rhs: complex, equality: bool,
          scalars: Sequence[tuple[int, float]] = ()) -> None:
    variables, values = table.split(*form)
    if scalars:  # real, in the real part's row, on columns after the moments' (see assemble)
        builder.add_row(np.concatenate([variables, np.array([table.n_vars + k for k, _ in scalars], dtype=np.intp)]),
                        np.concatenate([values.real, np.array([c for _, c in scalars])]), rhs.real)
    else:
        builder.add_row(variables, values.real, rhs.real)
    if equality and table.is_complex:
        builder.add_row(variables, values.imag, rhs.imag)


def assemble(relaxation: Any, maximize: bool) -> AssembledSdp:
    start = time.perf_counter()
    is_complex = not relaxation.is_real
    table = BlockMomentTable(relaxation, is_complex)
    blocks: list[PsdBlock] = []
    moment_blocks: dict[int, list[MatrixTriplets]] = {}
    equalities, inequalities = _RowBuilder(), _RowBuilder()
    built: dict[int, tuple[int, Triplets]] = {}  # by the identity of a block's arrays
    for block, arrays in zip(relaxation.blocks, relaxation._arrays):
        size, triplets = built[id(arrays)] = _triplets(table, arrays) if is_complex else _real_block(table, arrays)
        if block.transposed is not None:
            origin = f"moment matrix {block.moment_matrix_id} partially transposed in party {block.transposed}"
        elif block.constraint is None:
            origin = f"moment matrix {block.moment_matrix_id}"
        else:
            origin = f"localising matrix of {block.constraint}"
        if block.is_equality:
            equalities.add_block(*_zero_rows(size, triplets, is_complex))
        elif size and not is_complex:
            rows, cols, variables, values = triplets
            blocks.append(PsdBlock(size, rows, cols, variables, cast(Reals, values), origin))  # real: real values
        elif size:
            blocks.append(_psd_block(size, triplets, is_complex, False, origin))
    # The moment matrices as built: blocks adapted to a symmetry are parts of them in another basis.
    implied: list[PsdBlock] = []
    for party, arrays in relaxation._moment_matrix_arrays:
        found = built.get(id(arrays))
        size, triplets = found if found is not None else (
            _triplets(table, arrays) if is_complex else _real_block(table, arrays))
        kind = MatrixTriplets if is_complex else _UpperTriplets
        moment_blocks.setdefault(party, []).append(kind(size, *triplets))
        if found is None and size:
            # Not solved as it is, but positive semidefinite wherever the adapted blocks are: its unit diagonal
            # (<w^+ w> = 1 for Pauli and other unitary words) is what bounds the moments for a certificate.
            origin = f"moment matrix {party} (implied by its symmetry-adapted blocks)"
            implied.append(_psd_block(size, triplets, True, False, origin) if is_complex else
                           PsdBlock(size, *triplets[:3], cast(Reals, triplets[3]), origin))
    for form in relaxation._normalisation:
        _rows(table, form, equalities, 1.0, True)
    for moments, coefs, conj in relaxation._relations:
        form = (_indices(moments), np.frombuffer(coefs, dtype=np.complex128), np.frombuffer(conj, dtype=np.bool_))
        _rows(table, form, equalities, 0.0, True)
    added = []
    for i, (form, equality) in enumerate(relaxation._moment_constraints):
        if equality:
            added.append((i, equalities.next_row))
        _rows(table, form, equalities if equality else inequalities, 0.0, equality,
              relaxation._scalar_constraints.get(i, ()))
    # A sparse relaxation has several moment blocks per moment matrix id: the result keeps them as a list.
    moment_matrices = {party: found[0] if len(found) == 1 else found for party, found in moment_blocks.items()}
    # A problem's scalar variables are free real columns after the moments.
    scalars = tuple((scalar.name, table.n_vars + k) for k, scalar in enumerate(relaxation.scalars))
    n = table.n_vars + len(scalars)
    a_eq, b_eq = equalities.build(n, drop_empty=True)
    position = equalities.position
    data_rows = tuple((i, int(position[row]), int(position[row + 1]) if is_complex else -1) for i, row in added)
    a_ineq, b_ineq = inequalities.build(n, drop_empty=False)
    variables, values = table.split(*relaxation._objective)
    c = np.bincount(variables, weights=values.real, minlength=n).astype(np.float64, copy=True)
    for k, coef in relaxation._scalar_objective:
        c[table.n_vars + k] += coef
    problem = AssembledSdp(
        n_vars=n, c=c, maximize=maximize, equalities=a_eq, b_eq=b_eq, inequalities=a_ineq, b_ineq=b_ineq,
        blocks=blocks, table=table, moment_matrices=moment_matrices, is_complex=is_complex, data_rows=data_rows,
        scalars=scalars, implied_blocks=implied,
    )
    problem.assembly_time = time.perf_counter() - start
    return problem
