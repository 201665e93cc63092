"""velmora: moment-based semidefinite relaxations of polynomial optimisation problems."""

from velmora import _accelerate  # noqa: F401  (builds the native module tree)
from velmora import polynomials, relaxations

__all__ = ["polynomials", "relaxations", "sdp", "solve", "to_cvxpy", "write_sdpa"]

# The solve layer loads NumPy and SciPy, so it is imported on first use, not with the package.
_SOLVE_NAMES = ("solve", "to_cvxpy", "write_sdpa")


def __getattr__(name):
    if name == "sdp" or name in _SOLVE_NAMES:
        import importlib

        sdp = importlib.import_module("velmora.sdp")
        return sdp if name == "sdp" else getattr(sdp, name)
    raise AttributeError(f"module 'velmora' has no attribute {name!r}")


def __dir__():
    return sorted([*globals(), "sdp", *_SOLVE_NAMES])
