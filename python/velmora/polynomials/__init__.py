"""Variables, monomials and polynomials over commutative variables or non-commutative operators."""

from velmora._accelerate.polynomials import RewritingStrategy

from . import commutative_polynomials, noncommutative_polynomials

__all__ = ["RewritingStrategy", "commutative_polynomials", "noncommutative_polynomials"]
