"""Assembly of the SDP of a relaxation into one solver-neutral description.

Every canonical moment becomes one real variable, and a non-real one (an entry with adjoint positions) a second
variable for its imaginary part. A matrix of the relaxation is then the sum, over its entries, of complex
coefficients times these real variables; the arrays below hold that sum as (row, col, variable, coefficient)
triplets, built from the row/col/data lists with NumPy and no Python loop per position.
"""

from __future__ import annotations

import gc
import time
from contextlib import contextmanager
from dataclasses import dataclass
from itertools import chain, compress, repeat
from operator import is_not, itemgetter

import numpy as np
import scipy.sparse as sp

_RELAXATION_CLASS_NAMES = (
    "RealValuedCommutativeSdpRelaxation",
    "ComplexValuedCommutativeSdpRelaxation",
    "RealValuedNonCommutativeSdpRelaxation",
    "ComplexValuedNonCommutativeSdpRelaxation",
)

_first, _second, _third = itemgetter(0), itemgetter(1), itemgetter(2)


def check_relaxation(relaxation, caller: str) -> None:
    """Raise TypeError unless ``relaxation`` is one of the four relaxation classes."""
    from velmora._accelerate import relaxations as native

    classes = tuple(getattr(native, name) for name in _RELAXATION_CLASS_NAMES if hasattr(native, name))
    if not isinstance(relaxation, classes):
        raise TypeError(
            f"{caller}() expects a relaxation built by velmora.relaxations.get_relaxation "
            f"(a {', '.join(_RELAXATION_CLASS_NAMES[:-1])} or {_RELAXATION_CLASS_NAMES[-1]}), "
            f"not an object of type {type(relaxation).__name__}; build one with "
            "get_relaxation(variables, level, objective, ...) and pass it here"
        )


class MomentTable:
    """Where every canonical moment of a relaxation lives among the real variables.

    Variable g (0 <= g < number of canonical moments) is the real part of the g-th canonical moment, in
    moment-matrix id order and then in the monomial order of each matrix; the imaginary parts of the non-real
    moments follow, in the same order.

    Monomials are identified by their display string, in one dict per moment matrix id. Monomial objects cannot
    serve as dict keys here: their ``==`` builds a constraint object, which is always true, so a dict would take
    any two monomials whose hashes collide for the same key. (Plain string keys also keep assembly from
    allocating a tuple per moment, which would set off the garbage collector over the freshly exported lists.)
    """

    def __init__(self, relaxation, is_complex: bool):
        self.relaxation = relaxation
        self.is_complex = is_complex
        self.keys: list = []  # canonical monomial objects, variable order
        self.index: dict[int, dict[str, int]] = {}  # moment matrix id -> display -> g
        self._imag_parts: list[np.ndarray] = []
        self.imag = np.empty(0, dtype=np.intp)  # g -> variable of the imaginary part, or -1
        self.n_vars = 0

    def add_matrix(self, moment_matrix_id: int, keys: list, nonreal: np.ndarray) -> np.ndarray:
        """Register the entry keys of one moment matrix; return their indices g."""
        start = len(self.keys)
        index = self.index[moment_matrix_id] = dict(zip(map(str, keys), range(start, start + len(keys))))
        if len(index) != len(keys):
            raise ValueError(
                f"moment matrix {moment_matrix_id} has two distinct monomials with the same display, so their "
                "moments cannot be told apart; give the variables distinct labels or indices"
            )
        self.keys.extend(keys)
        self._imag_parts.append(nonreal)
        return np.arange(start, start + len(keys), dtype=np.intp)

    def finish(self) -> None:
        """Number the imaginary parts once every moment matrix is registered."""
        nonreal = np.concatenate(self._imag_parts) if self._imag_parts else np.zeros(0, dtype=bool)
        n_keys = len(self.keys)
        self.imag = np.full(n_keys, -1, dtype=np.intp)
        self.imag[nonreal] = np.arange(n_keys, n_keys + int(nonreal.sum()), dtype=np.intp)
        self.n_vars = n_keys + int(nonreal.sum())
        del self._imag_parts

    def lookup(self, moment_matrix_id: int, keys: list) -> np.ndarray:
        """Indices g of canonical monomials of one moment matrix."""
        index = self.index[moment_matrix_id]
        return np.fromiter(map(index.__getitem__, map(str, keys)), dtype=np.intp, count=len(keys))

    def _part(self, part: dict) -> tuple[np.ndarray, np.ndarray]:
        """Variables and coefficients of one map of ``split_into_real_and_imaginary_parts``."""
        keys = list(part)
        values = list(part.values())
        count = len(keys)
        g = np.fromiter(map(self._find, keys), dtype=np.intp, count=count)
        a = np.fromiter(map(_first, values), dtype=float, count=count)
        seconds = list(map(_second, values))
        has_second = np.fromiter(map(is_not, seconds, repeat(None)), dtype=bool, count=count)
        b = np.fromiter(compress(seconds, has_second), dtype=float, count=int(has_second.sum()))
        imag = self.imag[g[has_second]]
        if (imag < 0).any():
            raise RuntimeError("a moment marked real in its moment matrix came back with an imaginary part")
        return np.concatenate([g, imag]), np.concatenate([a, b])

    def _find(self, key) -> int:
        return self.index[key.moment_matrix_id][str(key)]

    def real_form(self, polynomial) -> tuple[np.ndarray, np.ndarray]:
        """(variables, coefficients) with Re<polynomial> = sum of coefficient * variable."""
        real_part, _ = self.relaxation.split_into_real_and_imaginary_parts(polynomial)
        return self._part(real_part)

    def imag_form(self, polynomial) -> tuple[np.ndarray, np.ndarray]:
        """(variables, coefficients) with Im<polynomial> = sum of coefficient * variable (complex relaxations).

        Taken as the real part of -i * polynomial: the imaginary map of the split leaves out imaginary
        coefficients on real moments, while the real map is always complete.
        """
        return self.real_form(-1j * polynomial)

    def as_polynomial(self, key):
        """An operator, monomial or polynomial as a polynomial of the relaxation's coefficient kind."""
        return key * (1 + 0j) if self.is_complex else key * 1.0


@dataclass
class PsdBlock:
    """One PSD constraint: the upper triangle (row <= col) of a real symmetric matrix, linear in the variables."""

    dim: int
    rows: np.ndarray
    cols: np.ndarray
    vars: np.ndarray
    vals: np.ndarray
    origin: str  # what the block stands for, for messages and the SDPA comments


@dataclass
class MatrixTriplets:
    """A moment matrix as (row, col, variable, coefficient), both triangles, for rebuilding its values."""

    size: int
    rows: np.ndarray
    cols: np.ndarray
    vars: np.ndarray
    coefs: np.ndarray

    def evaluate(self, x: np.ndarray) -> np.ndarray:
        values = self.coefs * x[self.vars]
        return sp.coo_matrix((values, (self.rows, self.cols)), shape=(self.size, self.size)).toarray()


@dataclass
class Problem:
    """The SDP of a relaxation: minimise (or maximise) c.y subject to

    a_eq y = b_eq,  a_ineq y >= b_ineq,  and every PSD block positive semidefinite.
    """

    n_vars: int
    c: np.ndarray
    maximize: bool
    a_eq: sp.csr_matrix
    b_eq: np.ndarray
    a_ineq: sp.csr_matrix
    b_ineq: np.ndarray
    blocks: list[PsdBlock]
    table: MomentTable
    moment_matrices: dict[int, MatrixTriplets]
    is_complex: bool
    assembly_time: float = 0.0


def _flatten(position_lists: list, dtype, unit: bool) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """Concatenate many (rows, cols, data) triples into arrays; also return each triple's length.

    With ``unit`` the data lists are known to hold only ones and are not read.
    """
    row_lists = list(map(_first, position_lists))
    lengths = np.fromiter(map(len, row_lists), dtype=np.intp, count=len(row_lists))
    total = int(lengths.sum())
    rows = np.fromiter(chain.from_iterable(row_lists), dtype=np.intp, count=total)
    cols = np.fromiter(chain.from_iterable(map(_second, position_lists)), dtype=np.intp, count=total)
    if unit:
        data = np.ones(total, dtype=dtype)
    else:
        data = np.fromiter(chain.from_iterable(map(_third, position_lists)), dtype=dtype, count=total)
    return rows, cols, data, lengths


def _matrix_triplets(values: list, g: np.ndarray, table: MomentTable, unit: bool = False) -> tuple:
    """(rows, cols, vars, coefs) of one matrix from the values of its ``as_row_col_data_format()``.

    The element (r, c) is the sum of coef * variable over the triplets at (r, c). For a non-real moment p + qi
    a coefficient d at a position of the moment gives d on p and i*d on q; at a position of its conjugate
    (an adjoint position), d on p and -i*d on q. ``unit`` says every coefficient is 1, as in a moment matrix,
    whose every element is one moment (substitution rules map monomials to monomials, never to multiples).
    """
    if not table.is_complex:
        rows, cols, data, lengths = _flatten(list(map(_first, values)), float, unit)
        return rows, cols, np.repeat(g, lengths), data
    rows, cols, data, lengths = _flatten(list(map(_first, values)), complex, unit)
    key = np.repeat(g, lengths)
    adjoints = list(map(_second, values))
    has_adjoint = np.fromiter(map(is_not, adjoints, repeat(None)), dtype=bool, count=len(adjoints))
    a_rows, a_cols, a_data, a_lengths = _flatten(list(compress(adjoints, has_adjoint)), complex, unit)
    a_key = np.repeat(g[has_adjoint], a_lengths)
    imag = table.imag[key]
    nonreal = imag >= 0
    a_imag = table.imag[a_key]
    if (a_imag < 0).any():
        raise RuntimeError("a localising entry has adjoint positions while its moment is real")
    return (
        np.concatenate([rows, rows[nonreal], a_rows, a_rows]),
        np.concatenate([cols, cols[nonreal], a_cols, a_cols]),
        np.concatenate([key, imag[nonreal], a_key, a_imag]),
        np.concatenate([data, 1j * data[nonreal], a_data, -1j * a_data]),
    )


def _psd_block(size: int, triplets: tuple, is_complex: bool, origin: str) -> PsdBlock:
    """The real symmetric matrix that must be PSD: the matrix itself, or [[Re, -Im], [Im, Re]] when complex."""
    rows, cols, var, coef = triplets
    upper = rows <= cols
    if not is_complex:
        upper &= coef != 0
        return PsdBlock(size, rows[upper], cols[upper], var[upper], coef[upper], origin)
    re, im = coef.real, coef.imag
    r = np.concatenate([rows[upper], rows[upper] + size, rows])
    c = np.concatenate([cols[upper], cols[upper] + size, cols + size])
    v = np.concatenate([var[upper], var[upper], var])
    x = np.concatenate([re[upper], re[upper], -im])
    keep = x != 0
    return PsdBlock(2 * size, r[keep], c[keep], v[keep], x[keep], origin)


def _zero_rows(size: int, triplets: tuple, is_complex: bool) -> tuple[np.ndarray, np.ndarray, np.ndarray, int]:
    """Rows stating that every element of a matrix is zero (real and imaginary parts, upper triangle)."""
    rows, cols, var, coef = triplets
    upper = rows <= cols
    element = rows[upper] * size + cols[upper]
    _, row = np.unique(element, return_inverse=True)
    row = row.reshape(-1)
    count = int(row.max()) + 1 if row.size else 0
    if not is_complex:
        return row, var[upper], coef[upper], count
    c = coef[upper]
    return (np.concatenate([row, row + count]), np.concatenate([var[upper], var[upper]]),
            np.concatenate([c.real, c.imag]), 2 * count)


class _RowBuilder:
    """Accumulates sparse rows (row, var, val) and right-hand sides."""

    def __init__(self):
        self.rows, self.vars, self.vals, self.rhs = [], [], [], []
        self.count = 0

    def add_block(self, rows, var, val, count, rhs=None):
        self.rows.append(rows + self.count)
        self.vars.append(var)
        self.vals.append(val)
        self.rhs.append(np.zeros(count) if rhs is None else np.asarray(rhs, dtype=float))
        self.count += count

    def add_row(self, var, val, rhs):
        self.add_block(np.zeros(len(var), dtype=np.intp), var, val, 1, [rhs])

    def build(self, n_vars: int, drop_empty: bool) -> tuple[sp.csr_matrix, np.ndarray]:
        """The rows as a CSR matrix (duplicates summed, zeros dropped) and their right-hand sides.

        Built with NumPy and handed to SciPy ready-made: SciPy's own conversions cost more than the whole
        assembly of a small relaxation.
        """
        if not self.count:
            return sp.csr_matrix((0, n_vars)), np.zeros(0)
        rows = np.concatenate(self.rows)
        key = rows * n_vars + np.concatenate(self.vars)
        unique, inverse = np.unique(key, return_inverse=True)
        values = np.bincount(inverse.reshape(-1), weights=np.concatenate(self.vals), minlength=unique.size)
        nonzero = values != 0
        rows, cols = np.divmod(unique[nonzero], n_vars)
        values = values[nonzero]
        rhs = np.concatenate(self.rhs)
        count = self.count
        if drop_empty:
            # Empty rows with a zero right-hand side (the imaginary part of a Hermitian diagonal, cancelled
            # coefficients) state 0 = 0; a nonzero right-hand side stays and makes the problem infeasible.
            keep = rhs != 0
            keep[rows] = True
            rows = (np.cumsum(keep) - 1)[rows]
            rhs = rhs[keep]
            count = rhs.size
        indptr = np.zeros(count + 1, dtype=np.intp)
        np.cumsum(np.bincount(rows, minlength=count), out=indptr[1:])
        return sp.csr_matrix((values, cols, indptr), shape=(count, n_vars)), rhs


@contextmanager
def _collector_paused():
    """Keep the cyclic garbage collector from running while the exported lists are alive.

    ``as_row_col_data_format()`` hands over several lists per moment, all young and tracked; the first few
    allocations after it would set off a collection that walks every one of them (a third of the assembly time
    on large relaxations). Assembly makes no reference cycles, so pausing the collector loses nothing.
    """
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def assemble(relaxation, maximize: bool) -> Problem:
    """The SDP of ``relaxation`` (already checked to be a relaxation object)."""
    start = time.perf_counter()
    with _collector_paused():
        problem = _assemble(relaxation, maximize)
    problem.assembly_time = time.perf_counter() - start
    return problem


def _assemble(relaxation, maximize: bool) -> Problem:
    is_complex = not relaxation.is_real
    table = MomentTable(relaxation, is_complex)

    # Each property read copies its whole field, so every one is read once.
    moment_matrices = relaxation.moment_matrices
    loc_equalities = relaxation.localising_moment_matrices_equalities
    loc_inequalities = relaxation.localising_moment_matrices_inequalities

    formats = {}
    for k, matrix in moment_matrices.items():
        fmt = matrix.as_row_col_data_format()
        keys = list(fmt)
        values = list(fmt.values())
        if is_complex:
            nonreal = np.fromiter(map(is_not, map(_second, values), repeat(None)), dtype=bool, count=len(values))
        else:
            nonreal = np.zeros(len(values), dtype=bool)
        formats[k] = (matrix.size, values, table.add_matrix(k, keys, nonreal))
    table.finish()

    blocks: list[PsdBlock] = []
    triplets_of: dict[int, MatrixTriplets] = {}
    for k, (size, values, g) in formats.items():
        triplets = _matrix_triplets(values, g, table, unit=True)
        triplets_of[k] = MatrixTriplets(size, *triplets)
        blocks.append(_psd_block(size, triplets, is_complex, f"moment matrix {k}"))

    equalities = _RowBuilder()
    for k, matrices in loc_equalities.items():
        for matrix in matrices:
            fmt = matrix.as_row_col_data_format()
            triplets = _matrix_triplets(list(fmt.values()), table.lookup(k, list(fmt)), table)
            equalities.add_block(*_zero_rows(matrix.size, triplets, is_complex))
    for k, matrices in loc_inequalities.items():
        for i, matrix in enumerate(matrices):
            fmt = matrix.as_row_col_data_format()
            triplets = _matrix_triplets(list(fmt.values()), table.lookup(k, list(fmt)), table)
            blocks.append(_psd_block(matrix.size, triplets, is_complex, f"localising matrix {i} of moment matrix {k}"))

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
    c = np.zeros(n)
    variables, coefficients = table.real_form(relaxation.objective)
    np.add.at(c, variables, coefficients)
    return Problem(
        n_vars=n, c=c, maximize=maximize, a_eq=a_eq, b_eq=b_eq, a_ineq=a_ineq, b_ineq=b_ineq,
        blocks=blocks, table=table, moment_matrices=triplets_of, is_complex=is_complex,
    )


def conic_form(problem: Problem, triangle: str) -> tuple[sp.csc_matrix, np.ndarray, int, int, list[int]]:
    """(A, b, #zero rows, #nonnegative rows, PSD dims) with A y + s = b, s in the product cone.

    ``triangle`` is how the solver packs a symmetric block: "upper" (upper triangle column by column) or
    "lower" (lower triangle column by column); off-diagonal entries are scaled by sqrt(2) in both.
    """
    n = problem.n_vars
    parts = [problem.a_eq, -problem.a_ineq]
    offset = 0
    rows, vars_, vals = [], [], []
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
    if dims:
        psd = sp.csr_matrix(
            (np.concatenate(vals), (np.concatenate(rows), np.concatenate(vars_))), shape=(offset, n)
        )
        parts.append(psd)
    a = sp.vstack(parts, format="csc")
    a.sum_duplicates()
    b = np.concatenate([problem.b_eq, -problem.b_ineq, np.zeros(offset)])
    return a, b, problem.a_eq.shape[0], problem.a_ineq.shape[0], dims
