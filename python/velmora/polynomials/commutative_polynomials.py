"""Commutative scalar variables, their monomials and polynomials with real or complex coefficients."""

from velmora._accelerate.polynomials.commutative_polynomials import (
    _commutative_monomials,
    _commutative_operators,
    _commutative_polynomials,
)

__all__ = [*_commutative_operators.__all__, *_commutative_monomials.__all__, *_commutative_polynomials.__all__]
globals().update({name: getattr(m, name) for m in (_commutative_operators, _commutative_monomials,
                                                   _commutative_polynomials) for name in m.__all__})
