"""Commutative scalar variables, their monomials and polynomials with real or complex coefficients."""

# Imported by name, not copied from the native modules' __all__, so that type checkers see every class.
from velmora._accelerate.polynomials.commutative_polynomials._monomials import CommutativeMonomial
from velmora._accelerate.polynomials.commutative_polynomials._operators import (
    CommutativeOperator,
    generate_commutative_variables,
)
from velmora._accelerate.polynomials.commutative_polynomials._polynomials import (
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
)

__all__ = [
    "CommutativeOperator",
    "generate_commutative_variables",
    "CommutativeMonomial",
    "RealCoefficientsCommutativePolynomial",
    "ComplexCoefficientsCommutativePolynomial",
]
