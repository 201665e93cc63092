# The inner modules are attributes under their own names and importable under the short sys.modules keys.
from . import (
    _monomials as _commutative_monomials,
    _operators as _commutative_operators,
    _polynomials as _commutative_polynomials,
)

__all__ = ["_commutative_operators", "_commutative_monomials", "_commutative_polynomials"]
