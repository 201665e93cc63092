"""Exceptions of the solve layer: each names what is wrong and how to fix it."""

from __future__ import annotations

from collections.abc import Iterator
from contextlib import contextmanager


class SolverNotInstalledError(ImportError):
    """The requested solver (or the package that bridges to it) cannot be imported."""


class SolverOptionError(ValueError):
    """The solver refused an option passed through ``**options``."""


class SolverError(Exception):
    """A solver failed internally (a crash inside it, not a verdict on the problem).

    ``solver`` names the solver and ``__cause__`` is its own exception, whatever its class: some solvers raise
    exceptions that are not ``Exception`` subclasses (a Rust panic, for example), which ``except Exception``
    would not catch.
    """

    def __init__(self, solver: str, error: BaseException):
        self.solver = solver
        super().__init__(f"the solver {solver} failed internally: {type(error).__name__}: {error}")


# Exceptions that mean the caller asked to stop or the process is out of memory: never rewrapped.
_PASS_THROUGH = (KeyboardInterrupt, SystemExit, MemoryError, GeneratorExit, SolverOptionError)


@contextmanager
def solver_failures(solver: str, keep: tuple[type[BaseException], ...] = ()) -> Iterator[None]:
    """Turns any exception raised inside the block (the solver's own calls) into SolverError, but ``keep``."""
    try:
        yield
    except _PASS_THROUGH + keep:
        raise
    except BaseException as error:
        raise SolverError(solver, error) from error
