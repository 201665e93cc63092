"""Non-commutative operators, their monomials and polynomials with real or complex coefficients."""

# Imported by name, not copied from the native modules' __all__, so that type checkers see every class.
from velmora._accelerate.polynomials.noncommutative_polynomials._monomials import NonCommutativeMonomial
from velmora._accelerate.polynomials.noncommutative_polynomials._operators import (
    NonCommutativeOperator,
    generate_noncommutative_variables,
)
from velmora._accelerate.polynomials.noncommutative_polynomials._polynomials import (
    ComplexCoefficientsNonCommutativePolynomial,
    RealCoefficientsNonCommutativePolynomial,
)

__all__ = [
    "NonCommutativeOperator",
    "generate_noncommutative_variables",
    "NonCommutativeMonomial",
    "RealCoefficientsNonCommutativePolynomial",
    "ComplexCoefficientsNonCommutativePolynomial",
]
