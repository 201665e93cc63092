"""Solving relaxations: SDP assembly, solver back ends and SDPA export.

``solve`` turns a relaxation built by ``velmora.relaxations.get_relaxation`` into a bound with a real SDP
solver; ``to_cvxpy`` hands the same SDP to CVXPY for users who add constraints of their own; ``write_sdpa``
writes it in the sparse SDPA format that every SDP solver reads. All three read the relaxation only through
its public methods and properties.
"""

from __future__ import annotations

import os
import time

from . import _assemble, _backends, _sdpa
from ._errors import SolverNotInstalledError, SolverOptionError
from ._accuracy import Accuracy
from ._dual import DualSolution
from ._result import STATUSES, AccuracyWarning, Moments, SolveResult, make_result
from ._sdpa import SdpaMap

__all__ = [
    "STATUSES",
    "Accuracy",
    "AccuracyWarning",
    "DualSolution",
    "Moments",
    "SdpaMap",
    "SolveResult",
    "SolverNotInstalledError",
    "SolverOptionError",
    "assemble",
    "solve",
    "to_cvxpy",
    "write_sdpa",
]


def _check_maximize(maximize) -> bool:
    if not isinstance(maximize, bool):
        raise TypeError(f"maximize must be True or False, not {maximize!r}")
    return maximize


def assemble(relaxation, *, maximize: bool = False) -> _assemble.AssembledSdp:
    """The SDP of a relaxation in the solver-neutral form the back ends start from."""
    _assemble.check_relaxation(relaxation, "assemble")
    return _assemble.assemble(relaxation, _check_maximize(maximize))


def solve(relaxation, *, maximize: bool = False, solver: str = "auto", **options) -> SolveResult:
    """Solve the SDP of a relaxation and return the bound with its status, moments and moment matrices.

    ``solver`` is "auto" (the back end a cost model of block sizes and moments expects to be fastest among the
    installed interior-point ones, Clarabel or SDPA; SCS only when neither is expected to fit in time or
    memory), "clarabel", "sdpa" (``pip install 'velmora[sdpa]'``), "scs", "cvxpy" (CVXPY's own choice) or "cvxpy:<NAME>" for any solver installed for CVXPY
    ("cvxpy:MOSEK"). ``options`` go to the solver unchanged (Clarabel settings such as ``tol_gap_rel``, SCS
    settings such as ``eps_abs``, or keyword arguments of ``cvxpy.Problem.solve``); a refused option raises
    SolverOptionError. The one setting velmora changes is Clarabel's ``static_regularization_constant``, 1e-7
    instead of 1e-8, which degenerate relaxations need to finish. Check ``result.status``: only "optimal"
    certifies ``result.value``, to the accuracy in ``result.accuracy``; ``result.dual`` holds the dual solution.
    """
    start = time.perf_counter()
    _assemble.check_relaxation(relaxation, "solve")
    maximize = _check_maximize(maximize)
    name, inner = _backends.parse(solver)
    if name != "auto":
        _backends.require(name, _backends.MODULES.get(name, name))
    problem = _assemble.assemble(relaxation, maximize)
    if name == "auto":
        name = _backends.choose(problem)
    backend = _backends.backend(name)
    raw = backend.solve(problem, options, inner) if name == "cvxpy" else backend.solve(problem, options)
    return make_result(problem, raw, time.perf_counter() - start)


def to_cvxpy(relaxation, *, maximize: bool = False):
    """(cvxpy.Problem, moments) for a relaxation; ``moments[m]`` is the CVXPY expression of the moment of m.

    Add constraints with ``cvxpy.Problem(problem.objective, problem.constraints + [...])``.
    """
    _assemble.check_relaxation(relaxation, "to_cvxpy")
    maximize = _check_maximize(maximize)
    _backends.require("cvxpy", "cvxpy")
    return _backends.backend("cvxpy").build(_assemble.assemble(relaxation, maximize))


def write_sdpa(relaxation, path: str | os.PathLike, *, maximize: bool = False) -> SdpaMap:
    """Write the SDP of a relaxation to ``path`` in the sparse SDPA format (.dat-s).

    Returns the map from SDPA variables back to canonical monomials (also written as comments at the top of
    the file).
    """
    _assemble.check_relaxation(relaxation, "write_sdpa")
    return _sdpa.write(_assemble.assemble(relaxation, _check_maximize(maximize)), path)
