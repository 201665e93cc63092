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

#: Display names, by back end.
NAMES = {"clarabel": "Clarabel", "sdpa": "SDPA", "scs": "SCS", "cvxpy": "CVXPY"}

#: Install hints, by back end.
INSTALL = {
    "clarabel": "pip install clarabel (a dependency of velmora: reinstall velmora to get it back)",
    "sdpa": "pip install 'velmora[sdpa]' (or pip install sdpa-python; a dependency of velmora where its wheels exist)",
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


def ranked(problem: AssembledSdp) -> list[str]:
    """The installed back ends "auto" tries on ``problem``, first choice first (see ``_cost_model.rank``).

    MemoryError, before any solver starts, when no installed back end is expected to fit in the memory this
    process has: its message names the size and what to change.
    """
    from .. import _cost_model

    dims = [block.dim for block in problem.blocks]
    installed_now = [name for name in ("clarabel", "sdpa", "scs") if backend(name).available()]
    available = _cost_model.available_memory()
    order, expected = _cost_model.rank(dims, problem.n_vars, installed_now, available)
    if not order:
        needs = ", ".join(f"{name} {_cost_model.peak_bytes(name, dims, problem.n_vars) / 2**30:.3g} GiB"
                          for name in installed_now)
        hint = "" if "scs" in installed_now else (
            f"; or install SCS, a first-order solver that needs far less ({INSTALL['scs']})")
        raise MemoryError(
            f"no installed solver fits this SDP (PSD blocks of up to {max(dims, default=0)} rows, {problem.n_vars} "
            f"moments) in the {(available or 0) / 2**30:.3g} GiB of memory available: expected {needs}. Relax with "
            f"a sparsity strategy or symmetry, or at a lower level{hint}")
    fastest = min(expected.values(), default=0.0)
    if order[0] != "scs" and fastest > _cost_model.TIME_BUDGET:
        _log.warning(
            "this SDP (PSD blocks of up to %d rows, %d moments) is expected to take an interior-point solver "
            "%.0f s or more; solver='auto' would use SCS, which is not installed: %s",
            max(dims, default=0), problem.n_vars, fastest, INSTALL["scs"])
    elif order[0] == "clarabel" and "sdpa" not in installed_now and _cost_model.sdpa_cost(dims, problem.n_vars)[0] < (
            expected.get("clarabel", 0.0) / 2):
        _log.warning("SDPA is expected to solve this SDP faster than Clarabel; install it with %s", INSTALL["sdpa"])
    return order


def choose(problem: AssembledSdp) -> str:
    """The back end "auto" tries first on ``problem`` (see ``ranked``)."""
    return ranked(problem)[0]


def refuse_beyond_memory(name: str, problem: AssembledSdp) -> None:
    """MemoryError naming the size when an interior-point back end is expected to need more memory than this
    process has: such solvers abort the whole process on a failed allocation instead of raising."""
    from .. import _cost_model

    dims = [block.dim for block in problem.blocks]
    need, have = _cost_model.peak_bytes(name, dims, problem.n_vars), _cost_model.available_memory()
    if have is not None and need > have:
        raise MemoryError(
            f"{NAMES.get(name, name)} would need about {need / 2**30:.3g} GiB for this SDP (PSD blocks of up to "
            f"{max(dims, default=0)} rows, {problem.n_vars} moments), more than the {have / 2**30:.3g} GiB of memory "
            "available to this process; solve with another solver (solver='sdpa' forms a matrix over the moments "
            "instead of the blocks, 'scs' needs far less), or relax with a sparsity strategy, symmetry or a lower "
            "level")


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
