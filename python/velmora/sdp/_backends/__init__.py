"""Solver back ends: one module per solver, each turning an AssembledSdp into a RawSolution.

A back end module defines ``NAME`` (the solver's display name), ``available()`` and
``solve(problem, options) -> RawSolution``; it imports its solver package only inside these functions, so
``import velmora`` never loads a solver and a missing one is reported only when it is asked for.
"""

from __future__ import annotations

import importlib
import logging

from .._errors import SolverNotInstalledError

#: Names accepted by ``solve(..., solver=...)``, besides "auto" and "cvxpy:<SOLVER>".
BACKENDS = ("clarabel", "sdpa", "scs", "cvxpy")

#: The package each back end imports, where it is not the back end's name.
MODULES = {"sdpa": "sdpap"}

#: Install hints, by back end.
INSTALL = {
    "clarabel": "pip install clarabel (a dependency of velmora: reinstall velmora to get it back)",
    "sdpa": "pip install 'velmora[sdpa]' (or pip install sdpa-python)",
    "scs": "pip install 'velmora[scs]' (or pip install scs)",
    "cvxpy": "pip install 'velmora[cvxpy]' (or pip install cvxpy)",
}

# "auto" hands problems whose largest PSD block has more rows than this to SCS (when installed). Clarabel, an
# interior point method, factors a dense block of (d(d+1)/2)^2 entries per PSD block of d rows in every
# iteration: `python bench/bench_solve.py --auto` measured it at 0.05-0.07 s for 28 rows, 0.15-0.27 s for
# 35-41 and 1.0 s for 49, then 1.5 s (56), 7 s (70), 12-15 s (84-88), 74 s and 3 GB (120), and more than
# 8 GB at 165 rows, while SCS stayed under 0.5 s up to 165 rows (4 s on a degenerate one of 217) but answers
# to its own tolerance, 1e-4 by default instead of Clarabel's 1e-8. Up to 50 rows Clarabel's accuracy costs
# about a second at most; beyond, its cost grows with about the fourth power of the block.
AUTO_FIRST_ORDER_DIM = 50

_log = logging.getLogger("velmora.sdp")


def backend(name: str):
    """The back-end module of a solver name (without the cvxpy solver suffix)."""
    return importlib.import_module(f".{name}", __name__)


def parse(solver) -> tuple[str, str | None]:
    """("auto" | back end, cvxpy solver or None) for a ``solver=`` argument, or ValueError naming the choices."""
    if not isinstance(solver, str):
        raise TypeError(f"solver must be a string such as 'clarabel', not {type(solver).__name__}")
    name, _, inner = solver.partition(":")
    name = name.strip().lower()
    if name == "cvxpy" and inner.strip():
        return "cvxpy", inner.strip().upper()
    if (name in BACKENDS or name == "auto") and not inner:
        return name, None
    raise ValueError(
        f"unknown solver {solver!r}; choose 'auto', 'clarabel', 'sdpa', 'scs', 'cvxpy' (CVXPY's default choice) or "
        "'cvxpy:<NAME>' for any solver installed for CVXPY, e.g. 'cvxpy:MOSEK'"
    )


def choose(problem) -> str:
    """The back end "auto" picks: Clarabel (interior point) unless the problem is large and SCS is installed."""
    largest = max((block.dim for block in problem.blocks), default=0)
    if largest <= AUTO_FIRST_ORDER_DIM:
        return "clarabel"
    if backend("scs").available():
        return "scs"
    _log.warning(
        "a PSD block of %d rows is large for Clarabel (time and memory grow with about the fourth power of it); "
        "solver='auto' would use SCS, which is not installed: %s", largest, INSTALL["scs"])
    return "clarabel"


def require(name: str, module_name: str):
    """Import a solver package, or raise SolverNotInstalledError saying how to install it."""
    try:
        return importlib.import_module(module_name)
    except ImportError as error:
        raise SolverNotInstalledError(
            f"the solver {name!r} is not installed ({error}); install it with {INSTALL[name]}"
        ) from error


def installed(name: str, module_name: str) -> bool:
    try:
        require(name, module_name)
    except SolverNotInstalledError:
        return False
    return True
