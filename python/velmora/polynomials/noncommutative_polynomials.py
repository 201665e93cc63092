"""Non-commutative operators, their monomials and polynomials with real or complex coefficients."""

from velmora._accelerate.polynomials.noncommutative_polynomials import (
    _noncommutative_monomials,
    _noncommutative_operators,
    _noncommutative_polynomials,
)

__all__ = [*_noncommutative_operators.__all__, *_noncommutative_monomials.__all__, *_noncommutative_polynomials.__all__]
globals().update({name: getattr(m, name) for m in (_noncommutative_operators, _noncommutative_monomials,
                                                   _noncommutative_polynomials) for name in m.__all__})
