"""Results that travel between processes and machines.

The moments of a result are looked up through its relaxation (normal forms, adjoints, substitution rules), and a
relaxation holds native state that does not pickle. What does pickle is the problem it came from: a pickled
``Moments`` carries the problem and the arguments of ``relax`` beside the solution vector, and the relaxation is
rebuilt where a moment is first read, so the bytes on the wire stay small and a result that is only read for its
value never pays for the rebuild.
"""

from __future__ import annotations

import zlib
from typing import Any

import numpy as np

__all__ = ["reduce_moments"]


def _fingerprint(table: Any) -> tuple[int, int]:
    # The number of variables and a checksum of the moments' words: a rebuilt relaxation must number its moments
    # exactly as the solved one did, or x would be read against the wrong monomials (another velmora version on
    # the reading side, say).
    keys = table.keys
    checksum = zlib.crc32(np.ascontiguousarray(keys._parties).tobytes())
    checksum = zlib.crc32(repr(keys._words).encode(), checksum)
    return int(table.n_vars), checksum


def reduce_moments(moments: Any) -> tuple:
    """``__reduce__`` of ``Moments``: (rebuild function, (recipe, fingerprint, x))."""
    table = moments._table
    if isinstance(table, _LazyTable):
        return _rebuilt_moments, (table._recipe, table._fingerprint, moments._x)
    from velmora._problem import Relaxation

    relaxation = getattr(table, "relaxation", None)
    if not isinstance(relaxation, Relaxation):
        raise TypeError(
            "the moments of a relaxation built by velmora.relaxations.get_relaxation do not pickle (that relaxation "
            "cannot be rebuilt elsewhere); solve a velmora.Problem(...).relax(level) instead, or pickle the values "
            "you need"
        )
    extra_monomials, strategy = relaxation._arguments
    recipe = (relaxation.problem, relaxation.level, extra_monomials, strategy, table.is_complex)
    return _rebuilt_moments, (recipe, _fingerprint(table), moments._x)


def _rebuilt_moments(recipe: tuple, fingerprint: tuple[int, int], x: np.ndarray) -> Any:
    from ._result import Moments

    return Moments(_LazyTable(recipe, fingerprint), x)  # type: ignore[arg-type]


class _LazyTable:
    """The moment table of a relaxation rebuilt from its problem on first use."""

    def __init__(self, recipe: tuple, fingerprint: tuple[int, int]):
        self._recipe, self._fingerprint, self._table = recipe, fingerprint, None

    def __getattr__(self, name: str) -> Any:
        if name.startswith("__"):
            raise AttributeError(name)
        if self._table is None:
            self._table = self._build()
        return getattr(self._table, name)

    def _build(self) -> Any:
        from velmora._problem import Relaxation

        from ._blocks import BlockMomentTable

        problem, level, extra_monomials, strategy, is_complex = self._recipe
        table = BlockMomentTable(Relaxation(problem, level, extra_monomials, strategy), is_complex)
        if _fingerprint(table) != self._fingerprint:
            raise RuntimeError(
                "the relaxation rebuilt from the pickled problem numbers its moments differently from the one that "
                "was solved (is another version of velmora reading the result?); its moments cannot be looked up, "
                "but value, status, x and moment_matrices are exact"
            )
        return table
