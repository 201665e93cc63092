"""velmora: moment-based semidefinite relaxations of polynomial optimisation problems."""

from typing import Any

from velmora import _accelerate  # noqa: F401  (builds the native module tree)
from velmora import polynomials, relaxations

__all__ = ["Block", "Problem", "Relaxation", "Scalar", "Symmetry", "polynomials", "quantum", "relaxations", "sdp", "solve", "solve_many",
           "to_cvxpy", "write_sdpa", "trace", "expectation"]

# The problem API and the solve layer load NumPy (and SciPy), so they are imported on first use, not with the
# package.
_LAZY = {"sdp": "velmora.sdp", "solve": "velmora.sdp", "to_cvxpy": "velmora.sdp", "write_sdpa": "velmora.sdp",
         "solve_many": "velmora.sweep",
         "Problem": "velmora._problem", "Relaxation": "velmora._problem", "Block": "velmora._problem",
         "Scalar": "velmora._scalars", "Symmetry": "velmora.strategies.symmetry",
         "trace": "velmora.state_polynomials", "expectation": "velmora.state_polynomials",
         "quantum": "velmora.quantum"}


def __getattr__(name: str) -> Any:
    if name in _LAZY:
        import importlib

        module = importlib.import_module(_LAZY[name])
        return module if name in ("sdp", "quantum") else getattr(module, name)
    raise AttributeError(f"module 'velmora' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted([*globals(), *_LAZY])
