"""Variables, monomials and polynomials over commutative variables or non-commutative operators."""

from velmora._accelerate.polynomials import *  # noqa: F401,F403
from velmora._accelerate.polynomials import __all__ as _native_all

from . import commutative_polynomials, noncommutative_polynomials

__all__ = [name for name in _native_all if not name.endswith("_polynomials")] + [
    "commutative_polynomials",
    "noncommutative_polynomials",
]
