from typing import Any, Literal, SupportsComplex, SupportsFloat, SupportsIndex, TypeAlias, final, overload

from velmora._accelerate.relaxations import (
    ComplexCoefficientsNonCommutativeConstraint,
    RealCoefficientsNonCommutativeConstraint,
)

from ._monomials import NonCommutativeMonomial
from ._polynomials import ComplexCoefficientsNonCommutativePolynomial, RealCoefficientsNonCommutativePolynomial

__all__ = ["NonCommutativeOperator", "generate_noncommutative_variables"]

# int and bool are accepted wherever float is, by the numeric tower.
_RealOperand: TypeAlias = (
    NonCommutativeOperator | NonCommutativeMonomial | RealCoefficientsNonCommutativePolynomial | float
)
_ComplexOperand: TypeAlias = ComplexCoefficientsNonCommutativePolynomial | complex
# Other numbers (Fraction, NumPy scalars that are not float or complex subclasses, ...) are real or complex
# by the conversion they offer at run time, which a type checker cannot tell apart.
_OtherScalar: TypeAlias = SupportsFloat | SupportsIndex | SupportsComplex
_Constraint: TypeAlias = RealCoefficientsNonCommutativeConstraint | ComplexCoefficientsNonCommutativeConstraint

@final
class NonCommutativeOperator:
    @property
    def moment_matrix_id(self) -> int: ...
    def adjoint(self) -> NonCommutativeOperator: ...
    def __hash__(self) -> int: ...
    def __copy__(self) -> NonCommutativeOperator: ...
    def __deepcopy__(self, memo: Any, /) -> NonCommutativeOperator: ...
    def __neg__(self) -> RealCoefficientsNonCommutativePolynomial: ...
    @overload
    def __add__(self, other: _RealOperand, /) -> RealCoefficientsNonCommutativePolynomial: ...
    @overload
    def __add__(self, other: _ComplexOperand, /) -> ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __add__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsNonCommutativePolynomial | ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __radd__(self, other: float, /) -> RealCoefficientsNonCommutativePolynomial: ...
    @overload
    def __radd__(self, other: complex, /) -> ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __radd__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsNonCommutativePolynomial | ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __sub__(self, other: _RealOperand, /) -> RealCoefficientsNonCommutativePolynomial: ...
    @overload
    def __sub__(self, other: _ComplexOperand, /) -> ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __sub__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsNonCommutativePolynomial | ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __rsub__(self, other: float, /) -> RealCoefficientsNonCommutativePolynomial: ...
    @overload
    def __rsub__(self, other: complex, /) -> ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __rsub__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsNonCommutativePolynomial | ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __mul__(self, other: NonCommutativeOperator | NonCommutativeMonomial, /) -> NonCommutativeMonomial: ...
    @overload
    def __mul__(
        self, other: RealCoefficientsNonCommutativePolynomial | float, /
    ) -> RealCoefficientsNonCommutativePolynomial: ...
    @overload
    def __mul__(self, other: _ComplexOperand, /) -> ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __mul__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsNonCommutativePolynomial | ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __rmul__(self, other: float, /) -> RealCoefficientsNonCommutativePolynomial: ...
    @overload
    def __rmul__(self, other: complex, /) -> ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __rmul__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsNonCommutativePolynomial | ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __truediv__(self, other: float, /) -> RealCoefficientsNonCommutativePolynomial: ...
    @overload
    def __truediv__(self, other: complex, /) -> ComplexCoefficientsNonCommutativePolynomial: ...
    @overload
    def __truediv__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsNonCommutativePolynomial | ComplexCoefficientsNonCommutativePolynomial: ...
    def __pow__(self, power: SupportsIndex, modulo: None = None, /) -> NonCommutativeMonomial: ...
    @overload  # type: ignore[override]
    def __eq__(self, other: _RealOperand, /) -> RealCoefficientsNonCommutativeConstraint: ...
    @overload
    def __eq__(self, other: _ComplexOperand, /) -> ComplexCoefficientsNonCommutativeConstraint: ...
    @overload
    def __eq__(self, other: _OtherScalar, /) -> _Constraint: ...
    def __ne__(self, other: object, /) -> bool: ...
    @overload
    def __ge__(self, other: _RealOperand, /) -> RealCoefficientsNonCommutativeConstraint: ...
    @overload
    def __ge__(self, other: _ComplexOperand, /) -> ComplexCoefficientsNonCommutativeConstraint: ...
    @overload
    def __ge__(self, other: _OtherScalar, /) -> _Constraint: ...
    @overload
    def __le__(self, other: _RealOperand, /) -> RealCoefficientsNonCommutativeConstraint: ...
    @overload
    def __le__(self, other: _ComplexOperand, /) -> ComplexCoefficientsNonCommutativeConstraint: ...
    @overload
    def __le__(self, other: _OtherScalar, /) -> _Constraint: ...

@overload
def generate_noncommutative_variables(
    label: str,
    number: SupportsIndex,
    *,
    moment_matrix_id: SupportsIndex = 0,
    starting_index: SupportsIndex = 0,
    hermitian: bool = False,
    projector: bool = False,
    return_identity: Literal[False] = False,
) -> list[NonCommutativeOperator]: ...
@overload
def generate_noncommutative_variables(
    label: str,
    number: SupportsIndex,
    *,
    moment_matrix_id: SupportsIndex = 0,
    starting_index: SupportsIndex = 0,
    hermitian: bool = False,
    projector: bool = False,
    return_identity: Literal[True],
) -> tuple[list[NonCommutativeOperator], NonCommutativeMonomial]: ...
@overload
def generate_noncommutative_variables(
    label: str,
    number: SupportsIndex,
    *,
    moment_matrix_id: SupportsIndex = 0,
    starting_index: SupportsIndex = 0,
    hermitian: bool = False,
    projector: bool = False,
    return_identity: bool,
) -> list[NonCommutativeOperator] | tuple[list[NonCommutativeOperator], NonCommutativeMonomial]: ...
