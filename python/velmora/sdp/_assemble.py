"""Assembly of the SDP of a relaxation into one solver-neutral description.

Every canonical moment becomes one real variable, and a non-real one (an entry with adjoint positions) a second
variable for its imaginary part. A matrix of the relaxation is then the sum, over its entries, of complex
coefficients times these real variables; the arrays below hold that sum as (row, col, variable, coefficient)
triplets, built with NumPy from the flat arrays of ``as_row_col_data_arrays()``: no Python loop runs per position
or per moment, only per matrix and per moment constraint.

Small relaxations are dominated by fixed costs, so the code keeps the number of NumPy calls per matrix low and
builds no SciPy matrix the solver does not ask for: the linear constraints stay sorted arrays until a back end
needs them, and ``conic_form`` builds the solver's one CSC matrix straight from arrays.
"""

from __future__ import annotations

import time
from collections.abc import Collection, Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from functools import cached_property
from itertools import compress, repeat
from operator import attrgetter, is_not, itemgetter
from typing import TYPE_CHECKING, Any, Protocol, TypeAlias, TypeVar, cast

import numpy as np
import numpy.typing as npt
import scipy.sparse as sp

if TYPE_CHECKING:
    from typing_extensions import TypeIs

    from velmora._accelerate.relaxations import (
        ComplexValuedCommutativeMomentMatrix,
        ComplexValuedCommutativeSdpRelaxation,
        ComplexValuedNonCommutativeMomentMatrix,
        ComplexValuedNonCommutativeSdpRelaxation,
        RealValuedCommutativeMomentMatrix,
        RealValuedCommutativeSdpRelaxation,
        RealValuedNonCommutativeMomentMatrix,
        RealValuedNonCommutativeSdpRelaxation,
    )
    from velmora._problem import Relaxation

    #: A relaxation of ``velmora.relaxations.get_relaxation``.
    SeedRelaxation: TypeAlias = (
        RealValuedCommutativeSdpRelaxation | ComplexValuedCommutativeSdpRelaxation
        | RealValuedNonCommutativeSdpRelaxation | ComplexValuedNonCommutativeSdpRelaxation
    )
    SeedMomentMatrix: TypeAlias = (
        RealValuedCommutativeMomentMatrix | ComplexValuedCommutativeMomentMatrix
        | RealValuedNonCommutativeMomentMatrix | ComplexValuedNonCommutativeMomentMatrix
    )
    #: Every relaxation the solve layer takes: a seed relaxation or a ``velmora.Relaxation``.
    AnyRelaxation: TypeAlias = SeedRelaxation | Relaxation

Indices: TypeAlias = npt.NDArray[np.intp]
Reals: TypeAlias = npt.NDArray[np.float64]
Complexes: TypeAlias = npt.NDArray[np.complex128]
#: (rows, cols, variables, coefficients) of one matrix; complex coefficients in a complex relaxation.
Triplets: TypeAlias = tuple[Indices, Indices, Indices, Reals | Complexes]

_RELAXATION_CLASS_NAMES = (
    "RealValuedCommutativeSdpRelaxation",
    "ComplexValuedCommutativeSdpRelaxation",
    "RealValuedNonCommutativeSdpRelaxation",
    "ComplexValuedNonCommutativeSdpRelaxation",
)
_relaxation_classes: tuple[type, ...] | None = None

_first, _second = itemgetter(0), itemgetter(1)
_moment_matrix_id = attrgetter("moment_matrix_id")
_NO_INDICES = np.zeros(0, dtype=np.intp)
_NO_VALUES = np.zeros(0)
_NO_INDICES.flags.writeable = _NO_VALUES.flags.writeable = False


def check_relaxation(relaxation: object, caller: str) -> None:
    """Raise TypeError unless ``relaxation`` is one of the four relaxation classes."""
    global _relaxation_classes
    if _relaxation_classes is None:
        from velmora._accelerate import relaxations as native

        _relaxation_classes = tuple(getattr(native, name) for name in _RELAXATION_CLASS_NAMES if hasattr(native, name))
    if not isinstance(relaxation, _relaxation_classes) and not _is_problem_relaxation(relaxation):
        raise TypeError(
            f"{caller}() expects a relaxation built by velmora.Problem(...).relax(level) or by "
            f"velmora.relaxations.get_relaxation (a {', '.join(_RELAXATION_CLASS_NAMES[:-1])} or "
            f"{_RELAXATION_CLASS_NAMES[-1]}), not an object of type {type(relaxation).__name__}; build one with "
            "velmora.Problem(objective, ...).relax(level) and pass it here"
        )


def _is_problem_relaxation(relaxation: object) -> TypeIs[Relaxation]:
    from velmora._problem import Relaxation

    return isinstance(relaxation, Relaxation)


class MomentTableLike(Protocol):
    """What the moment lookups and the exports read of a moment table: ``MomentTable``, the block builder's
    table of a ``velmora.Relaxation``, or the stand-ins of a pickled result."""

    @property
    def is_complex(self) -> bool: ...
    @property
    def keys(self) -> Sequence[Any]: ...  # canonical monomial objects, variable order
    @property
    def imag(self) -> Indices: ...
    def as_polynomial(self, key: Any) -> Any: ...
    def real_form(self, polynomial: Any) -> tuple[Indices, Reals]: ...
    def imag_form(self, polynomial: Any) -> tuple[Indices, Reals]: ...


class MomentTable:
    """Where every canonical moment of a relaxation lives among the real variables.

    Variable g (0 <= g < number of canonical moments) is the real part of the g-th canonical moment, in
    moment-matrix id order and then in the monomial order of each matrix; the imaginary parts of the non-real
    moments follow, in the same order. Monomials are found by their moment matrix (``entry_indices``), which
    compares them exactly: monomial objects cannot serve as dict keys, since their ``==`` builds a constraint
    object, which is always true.
    """

    def __init__(self, relaxation: SeedRelaxation, is_complex: bool):
        self.relaxation = relaxation
        self.is_complex = is_complex
        self.keys: list[Any] = []  # canonical monomial objects, variable order
        self.n_vars = 0
        self._imag: Indices | None = None
        self._matrices: dict[int, tuple[int, SeedMomentMatrix]] = {}  # moment matrix id -> (first g, moment matrix)

    def add_matrix(self, moment_matrix_id: int, matrix: SeedMomentMatrix, keys: list[Any]) -> Indices:
        """Register a moment matrix and its entry keys; return their indices g."""
        start = len(self.keys)
        self._matrices[moment_matrix_id] = (start, matrix)
        self.keys.extend(keys)
        return np.arange(start, start + len(keys), dtype=np.intp)

    def finish(self, nonreal: list[npt.NDArray[np.bool_]]) -> None:
        """Number the imaginary parts once every moment matrix is registered (``nonreal``: a mask per matrix)."""
        n_keys = self.n_vars = len(self.keys)
        if self.is_complex:
            owners = np.flatnonzero(np.concatenate(nonreal))
            self._imag = np.full(n_keys, -1, dtype=np.intp)
            self._imag[owners] = np.arange(n_keys, n_keys + owners.size, dtype=np.intp)
            self.n_vars += owners.size

    @property
    def imag(self) -> Indices:
        """g -> variable of the imaginary part of moment g, or -1 (always -1 in a real relaxation)."""
        if self._imag is None:
            self._imag = np.full(len(self.keys), -1, dtype=np.intp)
        return self._imag

    def lookup(self, moment_matrix_id: int, keys: Iterable[Any]) -> Indices:
        """Indices g of canonical monomials (an iterable of monomial objects) of one moment matrix."""
        start, matrix = self._matrices[moment_matrix_id]
        g = np.frombuffer(matrix.entry_indices(keys), dtype=np.int64)
        return g + start if start else g

    def _variables(self, keys: Collection[Any]) -> Indices:
        """Indices g of canonical monomials of any moment matrices (``keys``: a sized iterable)."""
        if len(self._matrices) == 1:
            (moment_matrix_id,) = self._matrices
            return self.lookup(moment_matrix_id, keys)
        ids = np.fromiter(map(_moment_matrix_id, keys), dtype=np.intp, count=len(keys))
        g = np.empty(len(keys), dtype=np.intp)
        for moment_matrix_id in np.unique(ids).tolist():
            mine = ids == moment_matrix_id
            g[mine] = self.lookup(moment_matrix_id, compress(keys, mine))
        return g

    def _part(self, part: Mapping[Any, tuple[float, float | None]]) -> tuple[Indices, Reals]:
        """Variables and coefficients of one map of ``split_into_real_and_imaginary_parts``."""
        count = len(part)
        g = self._variables(part)
        a = np.fromiter(map(_first, part.values()), dtype=float, count=count)
        if not self.is_complex:
            return g, a
        seconds = list(map(_second, part.values()))
        has_second = np.fromiter(map(is_not, seconds, repeat(None)), dtype=bool, count=count)
        b = np.fromiter(compress(seconds, has_second), dtype=float, count=int(has_second.sum()))
        imag = self.imag[g[has_second]]
        if np.count_nonzero(imag < 0):
            raise RuntimeError("a moment marked real in its moment matrix came back with an imaginary part")
        return np.concatenate([g, imag]), np.concatenate([a, b])

    def real_form(self, polynomial: Any) -> tuple[Indices, Reals]:
        """(variables, coefficients) with Re<polynomial> = sum of coefficient * variable."""
        real_part, _ = self.relaxation.split_into_real_and_imaginary_parts(polynomial)
        return self._part(real_part)

    def imag_form(self, polynomial: Any) -> tuple[Indices, Reals]:
        """(variables, coefficients) with Im<polynomial> = sum of coefficient * variable (complex relaxations).

        Taken as the real part of -i * polynomial: the imaginary map of the split leaves out imaginary
        coefficients on real moments, while the real map is always complete.
        """
        return self.real_form(-1j * polynomial)

    def as_polynomial(self, key: Any) -> Any:
        """An operator, monomial or polynomial as a polynomial of the relaxation's coefficient kind."""
        return key * (1 + 0j) if self.is_complex else key * 1.0


@dataclass
class PsdBlock:
    """One PSD constraint: the upper triangle (row <= col) of a real symmetric matrix, linear in the variables."""

    dim: int
    rows: Indices
    cols: Indices
    vars: Indices
    vals: Reals
    origin: str  # what the block stands for, for messages and the SDPA comments


@dataclass
class MatrixTriplets:
    """A moment matrix as (row, col, variable, coefficient), both triangles, for rebuilding its values."""

    size: int
    rows: Indices
    cols: Indices
    vars: Indices
    coefs: Reals | Complexes

    def evaluate(self, x: Reals) -> npt.NDArray[np.inexact[Any]]:
        values = self.coefs * x[self.vars]
        return sp.coo_matrix((values, (self.rows, self.cols)), shape=(self.size, self.size)).toarray()


@dataclass
class SparseRows:
    """Linear rows in CSR order: sorted by (row, col), duplicates summed, no zeros; SciPy builds them on demand."""

    count: int
    n_vars: int
    rows: Indices
    cols: Indices
    vals: Reals

    def csr(self) -> sp.csr_matrix:
        indptr = np.zeros(self.count + 1, dtype=np.intp)
        np.cumsum(np.bincount(self.rows, minlength=self.count), out=indptr[1:])
        return sp.csr_matrix((self.vals, self.cols, indptr), shape=(self.count, self.n_vars))


@dataclass
class AssembledSdp:
    """The SDP of a relaxation: minimise (or maximise) c.y subject to

    a_eq y = b_eq,  a_ineq y >= b_ineq,  and every PSD block positive semidefinite.

    ``a_eq`` and ``a_ineq`` are SciPy CSR matrices made from ``equalities`` and ``inequalities`` on first use.
    """

    n_vars: int
    c: Reals
    maximize: bool
    equalities: SparseRows
    b_eq: Reals
    inequalities: SparseRows
    b_ineq: Reals
    blocks: list[PsdBlock]
    table: MomentTableLike
    moment_matrices: dict[int, MatrixTriplets | list[MatrixTriplets]]  # a list per id for a sparse relaxation
    is_complex: bool
    assembly_time: float = 0.0
    #: Per moment equality of a ``velmora.Problem``: (its index in ``moment_constraints``, its row in ``a_eq``, the
    #: row of its imaginary part or -1); a row -1 where the constraint stated 0 = 0. Read by feasibility witnesses.
    data_rows: tuple[tuple[int, int, int], ...] = ()
    #: (name, column) of each scalar variable of a ``velmora.Problem``: free real columns after the moments'.
    scalars: tuple[tuple[str, int], ...] = ()
    #: Matrices that are PSD at every feasible point without being constraints of the SDP (the full moment
    #: matrices of a relaxation reduced by a symmetry): read only to bound the moments of a certificate.
    implied_blocks: list[PsdBlock] = field(default_factory=list)

    @cached_property
    def a_eq(self) -> sp.csr_matrix:
        return self.equalities.csr()

    @cached_property
    def a_ineq(self) -> sp.csr_matrix:
        return self.inequalities.csr()


def _triplets(arrays: Sequence[memoryview], g: Indices, table: MomentTable) -> Triplets:
    """(rows, cols, vars, coefs) of one matrix from its ``as_row_col_data_arrays()`` (counts, rows, cols, data).

    The element (r, c) is the sum of coef * variable over the triplets at (r, c). For a non-real moment p + qi
    a coefficient d at a position of the moment gives d on p and i*d on q; at a position of its conjugate
    (an adjoint position), d on p and -i*d on q.

    Positions are picked with index arrays (``take``) rather than boolean masks: on the mixed masks of a matrix
    triangle, masks cost several times more.
    """
    counts_buffer, rows_buffer, cols_buffer, data_buffer = arrays
    counts = np.frombuffer(counts_buffer, dtype=np.int64)
    rows = np.frombuffer(rows_buffer, dtype=np.int64)
    cols = np.frombuffer(cols_buffer, dtype=np.int64)
    if not table.is_complex:
        # Real variants have no adjoint positions: every second count is 0.
        return rows, cols, np.repeat(g, counts[::2]), np.frombuffer(data_buffer, dtype=np.float64)
    data = np.frombuffer(data_buffer, dtype=np.complex128)
    lists = np.repeat(np.arange(counts.size), counts)  # 2 * entry, + 1 for its adjoint positions
    at_adjoint = (lists & 1).astype(bool)
    direct = np.flatnonzero(~at_adjoint)
    adjoint = np.flatnonzero(at_adjoint)
    key = g[lists >> 1]
    d_key, a_key = key.take(direct), key.take(adjoint)
    imag = table.imag.take(d_key)
    nonreal = np.flatnonzero(imag >= 0)
    a_imag = table.imag.take(a_key)
    if np.count_nonzero(a_imag < 0):
        raise RuntimeError("a localising entry has adjoint positions while its moment is real")
    d_nonreal = direct.take(nonreal)
    picked = np.concatenate([direct, d_nonreal, adjoint, adjoint])
    a_data = data.take(adjoint)
    return (
        rows.take(picked),
        cols.take(picked),
        np.concatenate([d_key, imag.take(nonreal), a_key, a_imag]),
        np.concatenate([data.take(direct), 1j * data.take(d_nonreal), a_data, -1j * a_data]),
    )


def _psd_block(size: int, triplets: Triplets, is_complex: bool, unit: bool, origin: str) -> PsdBlock:
    """The real symmetric matrix that must be PSD: the matrix itself, or [[Re, -Im], [Im, Re]] when complex.

    ``unit`` says every coefficient is 1, as in a moment matrix, whose every element is one moment (substitution
    rules map monomials to monomials, never to multiples).
    """
    rows, cols, var, coef = triplets
    upper = rows <= cols
    if not is_complex:
        if not unit:
            upper &= coef != 0
        i = np.flatnonzero(upper)
        real = cast(Reals, coef)  # the coefficients of a real relaxation are real
        return PsdBlock(size, rows.take(i), cols.take(i), var.take(i), real.take(i), origin)
    i = np.flatnonzero(upper)
    r_upper, c_upper, v_upper, re_upper = rows.take(i), cols.take(i), var.take(i), coef.real.take(i)
    r = np.concatenate([r_upper, r_upper + size, rows])
    c = np.concatenate([c_upper, c_upper + size, cols + size])
    v = np.concatenate([v_upper, v_upper, var])
    x = np.concatenate([re_upper, re_upper, -coef.imag])
    keep = np.flatnonzero(x != 0)
    return PsdBlock(2 * size, r.take(keep), c.take(keep), v.take(keep), x.take(keep), origin)


def _zero_rows(size: int, triplets: Triplets, is_complex: bool) -> tuple[Indices, Indices, Reals, int]:
    """Rows stating that every element of a matrix is zero (real and imaginary parts, upper triangle)."""
    rows, cols, var, coef = triplets
    upper = np.flatnonzero(rows <= cols)
    _, row = np.unique(rows.take(upper) * size + cols.take(upper), return_inverse=True)
    row = row.reshape(-1)
    count = int(row.max()) + 1 if row.size else 0
    var, coef = var.take(upper), coef.take(upper)
    if not is_complex:
        return row, var, cast(Reals, coef), count  # the coefficients of a real relaxation are real
    return (np.concatenate([row, row + count]), np.concatenate([var, var]),
            np.concatenate([coef.real, coef.imag]), 2 * count)


class _RowBuilder:
    """Accumulates sparse rows: whole blocks of rows with right-hand side 0 first, then single rows."""

    def __init__(self) -> None:
        self.rows: list[Indices] = []
        self.vars: list[Indices] = []
        self.vals: list[Reals] = []
        self.count = 0  # rows of the blocks
        self.lengths: list[int] = []  # of the single rows
        self.rhs: list[float] = []
        #: After ``build``: the index each row added has among the rows built, or -1 where it was dropped.
        self.position: Indices = _NO_INDICES

    @property
    def next_row(self) -> int:
        """The index the next single row gets among the rows added (before empty ones are dropped)."""
        return self.count + len(self.rhs)

    def add_block(self, rows: Indices, var: Indices, val: Reals, count: int) -> None:
        assert not self.rhs, "blocks come before the single rows"
        self.rows.append(rows + self.count)
        self.vars.append(var)
        self.vals.append(val)
        self.count += count

    def add_row(self, var: Indices, val: Reals, rhs: float) -> None:
        self.vars.append(var)
        self.vals.append(val)
        self.lengths.append(var.size)
        self.rhs.append(rhs)

    def build(self, n_vars: int, drop_empty: bool) -> tuple[SparseRows, Reals]:
        """The rows (duplicates summed, zeros dropped) and their right-hand sides."""
        blocks = self.count
        count = blocks + len(self.rhs)
        rhs = np.concatenate([np.zeros(blocks), self.rhs]) if blocks else np.array(self.rhs, dtype=float)
        self.position = np.arange(count)
        if not self.vars:
            return SparseRows(count, n_vars, _NO_INDICES, _NO_INDICES, _NO_VALUES), rhs
        if self.lengths:
            self.rows.append(np.repeat(np.arange(blocks, count), self.lengths))
        rows, cols, values = _joined(self.rows), _joined(self.vars), _joined(self.vals)
        key = rows * n_vars + cols
        if np.count_nonzero(key[1:] <= key[:-1]):
            # Sorting and summing only when needed: rows made one at a time list every variable once, in order.
            key, inverse = np.unique(key, return_inverse=True)
            inverse = inverse.reshape(-1)
            magnitude = np.bincount(inverse, weights=np.abs(values), minlength=key.size)
            values = np.bincount(inverse, weights=values, minlength=key.size).astype(np.float64, copy=False)
            # Terms that cancel leave rounding behind (a few ulps of their size, as where symmetry-adapted
            # coefficients such as 1/sqrt(5) meet): kept, 1e-17 * y = 0 would be an equality forcing y to 0.
            values[np.abs(values) <= 64 * np.finfo(float).eps * magnitude] = 0.0
            rows, cols = np.divmod(key, n_vars)
        nonzero = np.flatnonzero(values)
        if nonzero.size != values.size:
            rows, cols, values = rows.take(nonzero), cols.take(nonzero), values.take(nonzero)
        if drop_empty:
            # Empty rows with a zero right-hand side (the imaginary part of a Hermitian diagonal, cancelled
            # coefficients) state 0 = 0; a nonzero right-hand side stays and makes the problem infeasible.
            keep = rhs != 0
            keep[rows] = True
            if np.count_nonzero(keep) != count:
                self.position = np.where(keep, np.cumsum(keep) - 1, -1)
                rows = (np.cumsum(keep) - 1)[rows]
                rhs = rhs[keep]
                count = rhs.size
        return SparseRows(count, n_vars, rows, cols, values), rhs


_Scalar = TypeVar("_Scalar", bound=np.generic)


def _joined(arrays: list[npt.NDArray[_Scalar]]) -> npt.NDArray[_Scalar]:
    return arrays[0] if len(arrays) == 1 else np.concatenate(arrays)


def assemble(relaxation: SeedRelaxation, maximize: bool) -> AssembledSdp:
    """The SDP of a relaxation of ``velmora.relaxations.get_relaxation`` (already checked to be one); a
    ``velmora.Relaxation`` is assembled by ``_blocks.assemble``."""
    start = time.perf_counter()
    problem = _assemble(relaxation, maximize)
    problem.assembly_time = time.perf_counter() - start
    return problem


def _assemble(relaxation: SeedRelaxation, maximize: bool) -> AssembledSdp:
    is_complex = not relaxation.is_real
    table = MomentTable(relaxation, is_complex)

    exported = []
    nonreal = []
    for k, matrix in relaxation.moment_matrices.items():
        keys, has_adjoint, *arrays = matrix.as_row_col_data_arrays()
        exported.append((k, matrix.size, table.add_matrix(k, matrix, keys), arrays))
        if is_complex:
            nonreal.append(np.frombuffer(has_adjoint, dtype=bool))
    table.finish(nonreal)

    blocks: list[PsdBlock] = []
    triplets_of: dict[int, MatrixTriplets | list[MatrixTriplets]] = {}
    for k, size, g, arrays in exported:
        triplets = _triplets(arrays, g, table)
        triplets_of[k] = MatrixTriplets(size, *triplets)
        blocks.append(_psd_block(size, triplets, is_complex, True, f"moment matrix {k}"))

    # Read as one mapping type: each variant's dict holds its own matrix class.
    localising_equalities: Mapping[int, Sequence[SeedMomentMatrix]] = relaxation.localising_moment_matrices_equalities
    equalities = _RowBuilder()
    for k, matrices in localising_equalities.items():
        for matrix in matrices:
            keys, _, *arrays = matrix.as_row_col_data_arrays()
            triplets = _triplets(arrays, table.lookup(k, keys), table)
            equalities.add_block(*_zero_rows(matrix.size, triplets, is_complex))
    localising_inequalities: Mapping[int, Sequence[SeedMomentMatrix]] = (
        relaxation.localising_moment_matrices_inequalities)
    for k, matrices in localising_inequalities.items():
        for i, matrix in enumerate(matrices):
            keys, _, *arrays = matrix.as_row_col_data_arrays()
            triplets = _triplets(arrays, table.lookup(k, keys), table)
            origin = f"localising matrix {i} of moment matrix {k}"
            blocks.append(_psd_block(matrix.size, triplets, is_complex, False, origin))

    for polynomial, value in relaxation.moment_equalities:
        equalities.add_row(*table.real_form(polynomial), complex(value).real)
        if is_complex:
            equalities.add_row(*table.imag_form(polynomial), complex(value).imag)
    inequalities = _RowBuilder()
    for polynomial, value in relaxation.moment_inequalities:
        inequalities.add_row(*table.real_form(polynomial), float(value))

    n = table.n_vars
    a_eq, b_eq = equalities.build(n, drop_empty=True)
    a_ineq, b_ineq = inequalities.build(n, drop_empty=False)
    variables, coefficients = table.real_form(relaxation.objective)
    c = np.bincount(variables, weights=coefficients, minlength=n).astype(np.float64, copy=False)
    return AssembledSdp(
        n_vars=n, c=c, maximize=maximize, equalities=a_eq, b_eq=b_eq, inequalities=a_ineq, b_ineq=b_ineq,
        blocks=blocks, table=table, moment_matrices=triplets_of, is_complex=is_complex,
    )


def _csc(vals: Reals, rows: Indices, cols: Indices, shape: tuple[int, int]) -> sp.csc_matrix:
    """A CSC matrix from triplets, duplicates summed (explicit zeros kept), built without SciPy's conversions."""
    m, n = shape
    key = cols * m + rows
    order = np.argsort(key, kind="stable")
    key = key[order]
    first = np.ones(key.size, dtype=bool)
    np.not_equal(key[1:], key[:-1], out=first[1:])
    starts = np.flatnonzero(first)
    data = np.add.reduceat(vals[order], starts) if key.size else vals
    column, row = np.divmod(key[starts], m)
    indptr = np.zeros(n + 1, dtype=np.intp)
    np.cumsum(np.bincount(column, minlength=n), out=indptr[1:])
    return sp.csc_matrix((data, row, indptr), shape=shape)


def conic_form(problem: AssembledSdp, triangle: str) -> tuple[sp.csc_matrix, Reals, int, int, list[int]]:
    """(A, b, #zero rows, #nonnegative rows, PSD dims) with A y + s = b, s in the product cone.

    ``triangle`` is how the solver packs a symmetric block: "upper" (upper triangle column by column) or
    "lower" (lower triangle column by column); off-diagonal entries are scaled by sqrt(2) in both.
    """
    eq, ineq = problem.equalities, problem.inequalities
    rows, vars_, vals = [eq.rows, ineq.rows + eq.count], [eq.cols, ineq.cols], [eq.vals, -ineq.vals]
    offset = eq.count + ineq.count
    dims = []
    for block in problem.blocks:
        r, c, d = block.rows, block.cols, block.dim
        if triangle == "upper":
            index = c * (c + 1) // 2 + r
        else:  # element (r, c), r <= c, is the lower element (c, r) of column r
            index = r * (2 * d - r + 1) // 2 + (c - r)
        scale = np.where(r == c, 1.0, np.sqrt(2.0))
        rows.append(index + offset)
        vars_.append(block.vars)
        vals.append(-scale * block.vals)
        offset += d * (d + 1) // 2
        dims.append(d)
    a = _csc(np.concatenate(vals), np.concatenate(rows), np.concatenate(vars_), (offset, problem.n_vars))
    b = np.concatenate([problem.b_eq, -problem.b_ineq, np.zeros(offset - eq.count - ineq.count)])
    return a, b, eq.count, ineq.count, dims
