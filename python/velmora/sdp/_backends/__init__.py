"""Solver back ends: one module per solver, each turning an AssembledSdp into a RawSolution.

A back end module defines ``NAME`` (the solver's display name), ``available()`` and
``solve(problem, options) -> RawSolution``; it imports its solver package only inside these functions, so
``import velmora`` never loads a solver and a missing one is reported only when it is asked for.
"""

from __future__ import annotations

import importlib
import logging
from types import ModuleType
from typing import TYPE_CHECKING, Any, Protocol, cast

from .._errors import SolverNotInstalledError

if TYPE_CHECKING:
    from .._assemble import AssembledSdp
    from .._result import RawSolution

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

_log = logging.getLogger("velmora.sdp")


class Backend(Protocol):
    """What every back-end module defines (the cvxpy one also takes the CVXPY solver's name)."""

    NAME: str

    def available(self) -> bool: ...
    def solve(self, problem: AssembledSdp, options: dict[str, Any], /) -> RawSolution: ...


def backend(name: str) -> Backend:
    """The back-end module of a solver name (without the cvxpy solver suffix)."""
    return cast("Backend", importlib.import_module(f".{name}", __name__))


if TYPE_CHECKING:  # the cast above holds: every back-end module is a Backend
    from . import clarabel, cvxpy, scs, sdpa

    _MODULES: tuple[Backend, ...] = (clarabel, cvxpy, scs, sdpa)


def parse(solver: object) -> tuple[str, str | None]:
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


def choose(problem: AssembledSdp) -> str:
    """The back end "auto" picks by the cost model of ``_cost_model`` among the installed back ends."""
    from .. import _cost_model

    dims = [block.dim for block in problem.blocks]
    installed_now = [name for name in ("clarabel", "sdpa", "scs") if backend(name).available()]
    name, expected = _cost_model.choose(dims, problem.n_vars, installed_now)
    fastest = min(expected.values(), default=0.0)
    if name != "scs" and fastest > _cost_model.TIME_BUDGET:
        _log.warning(
            "this SDP (PSD blocks of up to %d rows, %d moments) is expected to take an interior-point solver "
            "%.0f s or more (or more memory than there is); solver='auto' would use SCS, which is not installed: %s",
            max(dims, default=0), problem.n_vars, fastest, INSTALL["scs"])
    elif name == "clarabel" and "sdpa" not in installed_now and _cost_model.sdpa_cost(dims, problem.n_vars)[0] < (
            expected.get("clarabel", 0.0) / 2):
        _log.warning("SDPA is expected to solve this SDP faster than Clarabel; install it with %s", INSTALL["sdpa"])
    return name


def require(name: str, module_name: str) -> ModuleType:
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
