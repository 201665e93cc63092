"""velmora: moment-based semidefinite relaxations of polynomial optimisation problems."""

from velmora import _accelerate  # noqa: F401  (builds the native module tree)
from velmora import polynomials, relaxations

__all__ = ["polynomials", "relaxations"]
