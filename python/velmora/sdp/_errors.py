"""Exceptions of the solve layer: each names what is wrong and how to fix it."""


class SolverNotInstalledError(ImportError):
    """The requested solver (or the package that bridges to it) cannot be imported."""


class SolverOptionError(ValueError):
    """The solver refused an option passed through ``**options``."""
