# The inner modules are attributes under their own names and importable under the short sys.modules keys.
from . import (
    _monomials as _noncommutative_monomials,
    _operators as _noncommutative_operators,
    _polynomials as _noncommutative_polynomials,
)

__all__ = ["_noncommutative_operators", "_noncommutative_monomials", "_noncommutative_polynomials"]
