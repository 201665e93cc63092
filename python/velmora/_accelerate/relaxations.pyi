from collections.abc import Iterable
from typing import Any, Literal, SupportsIndex, TypeAlias, final, overload

from velmora._accelerate.polynomials import RewritingStrategy
from velmora._accelerate.polynomials.commutative_polynomials._monomials import CommutativeMonomial
from velmora._accelerate.polynomials.commutative_polynomials._operators import CommutativeOperator
from velmora._accelerate.polynomials.commutative_polynomials._polynomials import (
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
)
from velmora._accelerate.polynomials.noncommutative_polynomials._monomials import NonCommutativeMonomial
from velmora._accelerate.polynomials.noncommutative_polynomials._operators import NonCommutativeOperator
from velmora._accelerate.polynomials.noncommutative_polynomials._polynomials import (
    ComplexCoefficientsNonCommutativePolynomial,
    RealCoefficientsNonCommutativePolynomial,
)

__all__ = [
    "RealCoefficientsCommutativeConstraint",
    "ComplexCoefficientsCommutativeConstraint",
    "RealCoefficientsNonCommutativeConstraint",
    "ComplexCoefficientsNonCommutativeConstraint",
    "RealValuedCommutativeMomentMatrix",
    "ComplexValuedCommutativeMomentMatrix",
    "RealValuedNonCommutativeMomentMatrix",
    "ComplexValuedNonCommutativeMomentMatrix",
    "RealValuedCommutativeSdpRelaxation",
    "ComplexValuedCommutativeSdpRelaxation",
    "RealValuedNonCommutativeSdpRelaxation",
    "ComplexValuedNonCommutativeSdpRelaxation",
    "get_relaxation",
]

# What the monomial coercion accepts: a monomial, an operator, or a number equal to 1 (the identity of
# moment matrix 0; 1.0 is accepted too but cannot be spelled as a literal type).
_CommutativeMonomialLike: TypeAlias = CommutativeMonomial | CommutativeOperator | Literal[1, True]
_NonCommutativeMonomialLike: TypeAlias = NonCommutativeMonomial | NonCommutativeOperator | Literal[1, True]
# Rows, columns and values of the positions of one matrix.
_RealRowColData: TypeAlias = tuple[list[int], list[int], list[float]]
_ComplexRowColData: TypeAlias = tuple[list[int], list[int], list[complex]]
# The same entries as flat arrays: (keys, has_adjoint, counts, rows, cols, data). has_adjoint holds one bool
# per entry (format "?"), counts two int64 per entry (positions, adjoint positions; format "q"), rows and cols
# one int64 per position ("q") and data one float64 ("d") or complex128 ("Zd") per position: each entry's
# positions followed by its adjoint positions, in the order of as_row_col_data_format().
_CommutativeArrays: TypeAlias = tuple[
    list[CommutativeMonomial], memoryview, memoryview, memoryview, memoryview, memoryview
]
_NonCommutativeArrays: TypeAlias = tuple[
    list[NonCommutativeMonomial], memoryview, memoryview, memoryview, memoryview, memoryview
]

@final
class RealCoefficientsCommutativeConstraint:
    @property
    def lhs(self) -> RealCoefficientsCommutativePolynomial | float: ...
    @property
    def rhs(self) -> RealCoefficientsCommutativePolynomial | float: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...
    def __copy__(self) -> RealCoefficientsCommutativeConstraint: ...
    def __deepcopy__(self, memo: Any, /) -> RealCoefficientsCommutativeConstraint: ...

@final
class ComplexCoefficientsCommutativeConstraint:
    @property
    def lhs(self) -> ComplexCoefficientsCommutativePolynomial | complex: ...
    @property
    def rhs(self) -> ComplexCoefficientsCommutativePolynomial | complex: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...
    def __copy__(self) -> ComplexCoefficientsCommutativeConstraint: ...
    def __deepcopy__(self, memo: Any, /) -> ComplexCoefficientsCommutativeConstraint: ...

@final
class RealCoefficientsNonCommutativeConstraint:
    @property
    def lhs(self) -> RealCoefficientsNonCommutativePolynomial | float: ...
    @property
    def rhs(self) -> RealCoefficientsNonCommutativePolynomial | float: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...
    def __copy__(self) -> RealCoefficientsNonCommutativeConstraint: ...
    def __deepcopy__(self, memo: Any, /) -> RealCoefficientsNonCommutativeConstraint: ...

@final
class ComplexCoefficientsNonCommutativeConstraint:
    @property
    def lhs(self) -> ComplexCoefficientsNonCommutativePolynomial | complex: ...
    @property
    def rhs(self) -> ComplexCoefficientsNonCommutativePolynomial | complex: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...
    def __copy__(self) -> ComplexCoefficientsNonCommutativeConstraint: ...
    def __deepcopy__(self, memo: Any, /) -> ComplexCoefficientsNonCommutativeConstraint: ...

@final
class RealValuedCommutativeMomentMatrix:
    @property
    def size(self) -> int: ...
    def __getitem__(self, key: _CommutativeMonomialLike, /) -> _RealRowColData: ...
    def __contains__(self, key: object, /) -> bool: ...
    def get_canonical(self, monomial: CommutativeMonomial) -> tuple[CommutativeMonomial, bool, bool]: ...
    def as_row_col_data_format(self) -> dict[CommutativeMonomial, tuple[_RealRowColData, _RealRowColData | None]]: ...
    def as_row_col_data_arrays(self) -> _CommutativeArrays: ...
    def entry_indices(self, monomials: Iterable[CommutativeMonomial]) -> memoryview: ...

@final
class ComplexValuedCommutativeMomentMatrix:
    @property
    def size(self) -> int: ...
    def __getitem__(self, key: _CommutativeMonomialLike, /) -> _ComplexRowColData: ...
    def __contains__(self, key: object, /) -> bool: ...
    def get_canonical(self, monomial: CommutativeMonomial) -> tuple[CommutativeMonomial, bool, bool]: ...
    def as_row_col_data_format(
        self,
    ) -> dict[CommutativeMonomial, tuple[_ComplexRowColData, _ComplexRowColData | None]]: ...
    def as_row_col_data_arrays(self) -> _CommutativeArrays: ...
    def entry_indices(self, monomials: Iterable[CommutativeMonomial]) -> memoryview: ...

@final
class RealValuedNonCommutativeMomentMatrix:
    @property
    def size(self) -> int: ...
    def __getitem__(self, key: _NonCommutativeMonomialLike, /) -> _RealRowColData: ...
    def __contains__(self, key: object, /) -> bool: ...
    def get_canonical(self, monomial: NonCommutativeMonomial) -> tuple[NonCommutativeMonomial, bool, bool]: ...
    def as_row_col_data_format(
        self,
    ) -> dict[NonCommutativeMonomial, tuple[_RealRowColData, _RealRowColData | None]]: ...
    def as_row_col_data_arrays(self) -> _NonCommutativeArrays: ...
    def entry_indices(self, monomials: Iterable[NonCommutativeMonomial]) -> memoryview: ...

@final
class ComplexValuedNonCommutativeMomentMatrix:
    @property
    def size(self) -> int: ...
    def __getitem__(self, key: _NonCommutativeMonomialLike, /) -> _ComplexRowColData: ...
    def __contains__(self, key: object, /) -> bool: ...
    def get_canonical(self, monomial: NonCommutativeMonomial) -> tuple[NonCommutativeMonomial, bool, bool]: ...
    def as_row_col_data_format(
        self,
    ) -> dict[NonCommutativeMonomial, tuple[_ComplexRowColData, _ComplexRowColData | None]]: ...
    def as_row_col_data_arrays(self) -> _NonCommutativeArrays: ...
    def entry_indices(self, monomials: Iterable[NonCommutativeMonomial]) -> memoryview: ...

@final
class RealValuedCommutativeSdpRelaxation:
    @property
    def objective(self) -> RealCoefficientsCommutativePolynomial: ...
    @property
    def equalities(self) -> dict[int, list[RealCoefficientsCommutativePolynomial]]: ...
    @property
    def inequalities(self) -> dict[int, list[RealCoefficientsCommutativePolynomial]]: ...
    @property
    def moment_matrices(self) -> dict[int, RealValuedCommutativeMomentMatrix]: ...
    @property
    def generating_sets(self) -> dict[int, list[CommutativeMonomial]]: ...
    @property
    def localising_moment_matrices_equalities(self) -> dict[int, list[RealValuedCommutativeMomentMatrix]]: ...
    @property
    def localising_moment_matrices_inequalities(self) -> dict[int, list[RealValuedCommutativeMomentMatrix]]: ...
    @property
    def moment_equalities(self) -> list[tuple[RealCoefficientsCommutativePolynomial, float]]: ...
    @property
    def moment_inequalities(self) -> list[tuple[RealCoefficientsCommutativePolynomial, float]]: ...
    @property
    def is_real(self) -> Literal[True]: ...
    # A monomial-like argument is rewritten as a monomial; a number equal to 1 is the identity monomial.
    @overload
    def rewrite(self, mon_or_poly: _CommutativeMonomialLike) -> CommutativeMonomial: ...
    @overload
    def rewrite(self, mon_or_poly: RealCoefficientsCommutativePolynomial) -> RealCoefficientsCommutativePolynomial: ...
    @overload
    def rewrite(self, mon_or_poly: float) -> CommutativeMonomial | RealCoefficientsCommutativePolynomial: ...
    # Keys are the canonical monomials; values are any objects that support * with a float, + among the
    # products and, for moments met through their adjoint, conj().
    def change_variables(self, polynomial: RealCoefficientsCommutativePolynomial, mapping: dict[Any, Any]) -> Any: ...
    def split_into_real_and_imaginary_parts(
        self, polynomial: RealCoefficientsCommutativePolynomial
    ) -> tuple[dict[CommutativeMonomial, tuple[float, None]], None]: ...

@final
class ComplexValuedCommutativeSdpRelaxation:
    @property
    def objective(self) -> ComplexCoefficientsCommutativePolynomial: ...
    @property
    def equalities(self) -> dict[int, list[ComplexCoefficientsCommutativePolynomial]]: ...
    @property
    def inequalities(self) -> dict[int, list[ComplexCoefficientsCommutativePolynomial]]: ...
    @property
    def moment_matrices(self) -> dict[int, ComplexValuedCommutativeMomentMatrix]: ...
    @property
    def generating_sets(self) -> dict[int, list[CommutativeMonomial]]: ...
    @property
    def localising_moment_matrices_equalities(self) -> dict[int, list[ComplexValuedCommutativeMomentMatrix]]: ...
    @property
    def localising_moment_matrices_inequalities(self) -> dict[int, list[ComplexValuedCommutativeMomentMatrix]]: ...
    @property
    def moment_equalities(self) -> list[tuple[ComplexCoefficientsCommutativePolynomial, complex]]: ...
    @property
    def moment_inequalities(self) -> list[tuple[ComplexCoefficientsCommutativePolynomial, float]]: ...
    @property
    def is_real(self) -> Literal[False]: ...
    # A monomial-like argument is rewritten as a monomial; a number equal to 1 is the identity monomial.
    @overload
    def rewrite(self, mon_or_poly: _CommutativeMonomialLike) -> CommutativeMonomial: ...
    @overload
    def rewrite(
        self, mon_or_poly: RealCoefficientsCommutativePolynomial | ComplexCoefficientsCommutativePolynomial
    ) -> ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def rewrite(self, mon_or_poly: complex) -> CommutativeMonomial | ComplexCoefficientsCommutativePolynomial: ...
    # Keys are the canonical monomials; values are any objects that support * with a complex, + among the
    # products and, for moments met through their adjoint, conj().
    def change_variables(
        self, polynomial: ComplexCoefficientsCommutativePolynomial, mapping: dict[Any, Any]
    ) -> Any: ...
    def split_into_real_and_imaginary_parts(self, polynomial: ComplexCoefficientsCommutativePolynomial) -> tuple[
        dict[CommutativeMonomial, tuple[float, float | None]],
        dict[CommutativeMonomial, tuple[float, float | None]] | None,
    ]: ...

@final
class RealValuedNonCommutativeSdpRelaxation:
    @property
    def objective(self) -> RealCoefficientsNonCommutativePolynomial: ...
    @property
    def equalities(self) -> dict[int, list[RealCoefficientsNonCommutativePolynomial]]: ...
    @property
    def inequalities(self) -> dict[int, list[RealCoefficientsNonCommutativePolynomial]]: ...
    @property
    def moment_matrices(self) -> dict[int, RealValuedNonCommutativeMomentMatrix]: ...
    @property
    def generating_sets(self) -> dict[int, list[NonCommutativeMonomial]]: ...
    @property
    def localising_moment_matrices_equalities(self) -> dict[int, list[RealValuedNonCommutativeMomentMatrix]]: ...
    @property
    def localising_moment_matrices_inequalities(self) -> dict[int, list[RealValuedNonCommutativeMomentMatrix]]: ...
    @property
    def moment_equalities(self) -> list[tuple[RealCoefficientsNonCommutativePolynomial, float]]: ...
    @property
    def moment_inequalities(self) -> list[tuple[RealCoefficientsNonCommutativePolynomial, float]]: ...
    @property
    def is_real(self) -> Literal[True]: ...
    # A monomial-like argument is rewritten as a monomial; a number equal to 1 is the identity monomial.
    @overload
    def rewrite(self, mon_or_poly: _NonCommutativeMonomialLike) -> NonCommutativeMonomial: ...
    @overload
    def rewrite(
        self, mon_or_poly: RealCoefficientsNonCommutativePolynomial
    ) -> RealCoefficientsNonCommutativePolynomial: ...
    @overload
    def rewrite(self, mon_or_poly: float) -> NonCommutativeMonomial | RealCoefficientsNonCommutativePolynomial: ...
    # Keys are the canonical monomials; values are any objects that support * with a float, + among the
    # products and, for moments met through their adjoint, conj().
    def change_variables(
        self, polynomial: RealCoefficientsNonCommutativePolynomial, mapping: dict[Any, Any]
    ) -> Any: ...
    def split_into_real_and_imaginary_parts(
        self, polynomial: RealCoefficientsNonCommutativePolynomial
    ) -> tuple[dict[NonCommutativeMonomial, tuple[float, None]], None]: ...

@final
class ComplexValuedNonCommutativeSdpRelaxation:
    @property
    def objective(self) -> ComplexCoefficientsNonCommutativePolynomial: ...
    @property
    def equalities(self) -> dict[int, list[ComplexCoefficientsNonCommutativePolynomial]]: ...
    @property
    def inequalities(self) -> dict[int, list[ComplexCoefficientsNonCommutativePolynomial]]: ...
    @property
    def moment_matrices(self) -> dict[int, ComplexValuedNonCommutativeMomentMatrix]: ...
    @property
    def generating_sets(self) -> dict[int, list[NonCommutativeMonomial]]: ...
    @property
    def localising_moment_matrices_equalities(self) -> dict[int, list[ComplexValuedNonCommutativeMomentMatrix]]: ...
    @property
    def localising_moment_matrices_inequalities(self) -> dict[int, list[ComplexValuedNonCommutativeMomentMatrix]]: ...
    @property
    def moment_equalities(self) -> list[tuple[ComplexCoefficientsNonCommutativePolynomial, complex]]: ...
    @property
    def moment_inequalities(self) -> list[tuple[ComplexCoefficientsNonCommutativePolynomial, float]]: ...
    @property
    def is_real(self) -> Literal[False]: ...
    # A monomial-like argument is rewritten as a monomial; a number equal to 1 is the identity monomial.
    @overload
    def rewrite(self, mon_or_poly: _NonCommutativeMonomialLike) -> NonCommutativeMonomial: ...
    @overload
    def rewrite(
        self, mon_or_poly: RealCoefficientsNonCommutativePolynomial | ComplexCoefficientsNonCommutativePolynomial
    ) -> ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def rewrite(self, mon_or_poly: complex) -> NonCommutativeMonomial | ComplexCoefficientsNonCommutativePolynomial: ...
    # Keys are the canonical monomials; values are any objects that support * with a complex, + among the
    # products and, for moments met through their adjoint, conj().
    def change_variables(
        self, polynomial: ComplexCoefficientsNonCommutativePolynomial, mapping: dict[Any, Any]
    ) -> Any: ...
    def split_into_real_and_imaginary_parts(self, polynomial: ComplexCoefficientsNonCommutativePolynomial) -> tuple[
        dict[NonCommutativeMonomial, tuple[float, float | None]],
        dict[NonCommutativeMonomial, tuple[float, float | None]] | None,
    ]: ...

# The problem is complex-valued when the objective or a constraint is complex; assume_real=True makes it
# real-valued, which fails at run time for complex input. The real overload of each family comes first and
# wins for real arguments, which the complex one would accept too (hence the ignored overlap).
@overload
def get_relaxation(  # type: ignore[overload-overlap]
    variables: list[CommutativeOperator],
    level: SupportsIndex,
    objective: CommutativeOperator | CommutativeMonomial | RealCoefficientsCommutativePolynomial | float,
    *,
    substitutions: dict[Any, Any] | None = None,
    operator_constraints: list[RealCoefficientsCommutativeConstraint] | None = None,
    moment_constraints: list[RealCoefficientsCommutativeConstraint] | None = None,
    normalization_constraints: list[RealCoefficientsCommutativeConstraint] | None = None,
    substitution_strategy: RewritingStrategy = ...,
    assume_real: bool = False,
) -> RealValuedCommutativeSdpRelaxation: ...
@overload
def get_relaxation(
    variables: list[CommutativeOperator],
    level: SupportsIndex,
    objective: (
        CommutativeOperator
        | CommutativeMonomial
        | RealCoefficientsCommutativePolynomial
        | ComplexCoefficientsCommutativePolynomial
        | complex
    ),
    *,
    substitutions: dict[Any, Any] | None = None,
    operator_constraints: (
        list[RealCoefficientsCommutativeConstraint]
        | list[ComplexCoefficientsCommutativeConstraint]
        | list[RealCoefficientsCommutativeConstraint | ComplexCoefficientsCommutativeConstraint]
        | None
    ) = None,
    moment_constraints: (
        list[RealCoefficientsCommutativeConstraint]
        | list[ComplexCoefficientsCommutativeConstraint]
        | list[RealCoefficientsCommutativeConstraint | ComplexCoefficientsCommutativeConstraint]
        | None
    ) = None,
    normalization_constraints: (
        list[RealCoefficientsCommutativeConstraint]
        | list[ComplexCoefficientsCommutativeConstraint]
        | list[RealCoefficientsCommutativeConstraint | ComplexCoefficientsCommutativeConstraint]
        | None
    ) = None,
    substitution_strategy: RewritingStrategy = ...,
    assume_real: bool = False,
) -> ComplexValuedCommutativeSdpRelaxation: ...
@overload
def get_relaxation(  # type: ignore[overload-overlap]
    variables: list[NonCommutativeOperator],
    level: SupportsIndex,
    objective: NonCommutativeOperator | NonCommutativeMonomial | RealCoefficientsNonCommutativePolynomial | float,
    *,
    substitutions: dict[Any, Any] | None = None,
    operator_constraints: list[RealCoefficientsNonCommutativeConstraint] | None = None,
    moment_constraints: list[RealCoefficientsNonCommutativeConstraint] | None = None,
    normalization_constraints: list[RealCoefficientsNonCommutativeConstraint] | None = None,
    substitution_strategy: RewritingStrategy = ...,
    assume_real: bool = False,
) -> RealValuedNonCommutativeSdpRelaxation: ...
@overload
def get_relaxation(
    variables: list[NonCommutativeOperator],
    level: SupportsIndex,
    objective: (
        NonCommutativeOperator
        | NonCommutativeMonomial
        | RealCoefficientsNonCommutativePolynomial
        | ComplexCoefficientsNonCommutativePolynomial
        | complex
    ),
    *,
    substitutions: dict[Any, Any] | None = None,
    operator_constraints: (
        list[RealCoefficientsNonCommutativeConstraint]
        | list[ComplexCoefficientsNonCommutativeConstraint]
        | list[RealCoefficientsNonCommutativeConstraint | ComplexCoefficientsNonCommutativeConstraint]
        | None
    ) = None,
    moment_constraints: (
        list[RealCoefficientsNonCommutativeConstraint]
        | list[ComplexCoefficientsNonCommutativeConstraint]
        | list[RealCoefficientsNonCommutativeConstraint | ComplexCoefficientsNonCommutativeConstraint]
        | None
    ) = None,
    normalization_constraints: (
        list[RealCoefficientsNonCommutativeConstraint]
        | list[ComplexCoefficientsNonCommutativeConstraint]
        | list[RealCoefficientsNonCommutativeConstraint | ComplexCoefficientsNonCommutativeConstraint]
        | None
    ) = None,
    substitution_strategy: RewritingStrategy = ...,
    assume_real: bool = False,
) -> ComplexValuedNonCommutativeSdpRelaxation: ...
