from typing import Any, Literal, SupportsComplex, SupportsFloat, SupportsIndex, TypeAlias, final, overload

from velmora._accelerate.relaxations import (
    ComplexCoefficientsCommutativeConstraint,
    RealCoefficientsCommutativeConstraint,
)

from ._monomials import CommutativeMonomial
from ._polynomials import ComplexCoefficientsCommutativePolynomial, RealCoefficientsCommutativePolynomial

__all__ = ["CommutativeOperator", "generate_commutative_variables"]

# int and bool are accepted wherever float is, by the numeric tower.
_RealOperand: TypeAlias = CommutativeOperator | CommutativeMonomial | RealCoefficientsCommutativePolynomial | float
_ComplexOperand: TypeAlias = ComplexCoefficientsCommutativePolynomial | complex
# Other numbers (Fraction, NumPy scalars that are not float or complex subclasses, ...) are real or complex
# by the conversion they offer at run time, which a type checker cannot tell apart.
_OtherScalar: TypeAlias = SupportsFloat | SupportsIndex | SupportsComplex
_Constraint: TypeAlias = RealCoefficientsCommutativeConstraint | ComplexCoefficientsCommutativeConstraint

@final
class CommutativeOperator:
    @property
    def moment_matrix_id(self) -> int: ...
    def adjoint(self) -> CommutativeOperator: ...
    def __hash__(self) -> int: ...
    def __copy__(self) -> CommutativeOperator: ...
    def __deepcopy__(self, memo: Any, /) -> CommutativeOperator: ...
    def __neg__(self) -> RealCoefficientsCommutativePolynomial: ...
    @overload
    def __add__(self, other: _RealOperand, /) -> RealCoefficientsCommutativePolynomial: ...
    @overload
    def __add__(self, other: _ComplexOperand, /) -> ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __add__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsCommutativePolynomial | ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __radd__(self, other: float, /) -> RealCoefficientsCommutativePolynomial: ...
    @overload
    def __radd__(self, other: complex, /) -> ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __radd__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsCommutativePolynomial | ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __sub__(self, other: _RealOperand, /) -> RealCoefficientsCommutativePolynomial: ...
    @overload
    def __sub__(self, other: _ComplexOperand, /) -> ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __sub__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsCommutativePolynomial | ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __rsub__(self, other: float, /) -> RealCoefficientsCommutativePolynomial: ...
    @overload
    def __rsub__(self, other: complex, /) -> ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __rsub__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsCommutativePolynomial | ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __mul__(self, other: CommutativeOperator | CommutativeMonomial, /) -> CommutativeMonomial: ...
    @overload
    def __mul__(
        self, other: RealCoefficientsCommutativePolynomial | float, /
    ) -> RealCoefficientsCommutativePolynomial: ...
    @overload
    def __mul__(self, other: _ComplexOperand, /) -> ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __mul__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsCommutativePolynomial | ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __rmul__(self, other: float, /) -> RealCoefficientsCommutativePolynomial: ...
    @overload
    def __rmul__(self, other: complex, /) -> ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __rmul__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsCommutativePolynomial | ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __truediv__(self, other: float, /) -> RealCoefficientsCommutativePolynomial: ...
    @overload
    def __truediv__(self, other: complex, /) -> ComplexCoefficientsCommutativePolynomial: ...
    @overload
    def __truediv__(
        self, other: _OtherScalar, /
    ) -> RealCoefficientsCommutativePolynomial | ComplexCoefficientsCommutativePolynomial: ...
    def __pow__(self, power: SupportsIndex, modulo: None = None, /) -> CommutativeMonomial: ...
    @overload  # type: ignore[override]
    def __eq__(self, other: _RealOperand, /) -> RealCoefficientsCommutativeConstraint: ...
    @overload
    def __eq__(self, other: _ComplexOperand, /) -> ComplexCoefficientsCommutativeConstraint: ...
    @overload
    def __eq__(self, other: _OtherScalar, /) -> _Constraint: ...
    def __ne__(self, other: object, /) -> bool: ...
    @overload
    def __ge__(self, other: _RealOperand, /) -> RealCoefficientsCommutativeConstraint: ...
    @overload
    def __ge__(self, other: _ComplexOperand, /) -> ComplexCoefficientsCommutativeConstraint: ...
    @overload
    def __ge__(self, other: _OtherScalar, /) -> _Constraint: ...
    @overload
    def __le__(self, other: _RealOperand, /) -> RealCoefficientsCommutativeConstraint: ...
    @overload
    def __le__(self, other: _ComplexOperand, /) -> ComplexCoefficientsCommutativeConstraint: ...
    @overload
    def __le__(self, other: _OtherScalar, /) -> _Constraint: ...

@overload
def generate_commutative_variables(
    label: str,
    number: SupportsIndex,
    *,
    moment_matrix_id: SupportsIndex = 0,
    starting_index: SupportsIndex = 0,
    real: bool = False,
    projector: bool = False,
    return_identity: Literal[False] = False,
) -> list[CommutativeOperator]: ...
@overload
def generate_commutative_variables(
    label: str,
    number: SupportsIndex,
    *,
    moment_matrix_id: SupportsIndex = 0,
    starting_index: SupportsIndex = 0,
    real: bool = False,
    projector: bool = False,
    return_identity: Literal[True],
) -> tuple[list[CommutativeOperator], CommutativeMonomial]: ...
@overload
def generate_commutative_variables(
    label: str,
    number: SupportsIndex,
    *,
    moment_matrix_id: SupportsIndex = 0,
    starting_index: SupportsIndex = 0,
    real: bool = False,
    projector: bool = False,
    return_identity: bool,
) -> list[CommutativeOperator] | tuple[list[CommutativeOperator], CommutativeMonomial]: ...
