"""Results that travel between processes and machines.

The moments of a result are looked up through its relaxation (normal forms, adjoints, substitution rules), and a
relaxation holds native state that does not pickle. What does pickle is the problem it came from: a pickled
``Moments`` carries the problem and the arguments of ``relax`` beside the solution vector, and the relaxation is
rebuilt where a moment is first read, so the bytes on the wire stay small and a result that is only read for its
value never pays for the rebuild.
"""

from __future__ import annotations

import zlib
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, TypeAlias

import numpy as np

from ._assemble import Indices, Reals

if TYPE_CHECKING:
    from velmora._problem import Problem, _Term

    from ._assemble import AssembledSdp
    from ._blocks import BlockMomentTable
    from ._result import Moments, SolveResult

__all__ = ["reassemble", "reduce_moments"]

#: What rebuilds a relaxation: (problem, level, extra monomials, strategy, is_complex).
_Recipe: TypeAlias = "tuple[Problem, int, tuple[Any, ...], Callable[..., Any] | None, bool]"

_NOT_CANONICAL = (
    "after pickling, the moments of a relaxation built by velmora.relaxations.get_relaxation are found only by "
    "their canonical monomials, their adjoints and polynomials of these (the substitution rules stay behind: "
    "velmora.Problem results keep them)"
)


def _fingerprint(table: Any) -> tuple[int, int]:
    # The number of variables and a checksum of the moments' words: a rebuilt relaxation must number its moments
    # exactly as the solved one did, or x would be read against the wrong monomials (another velmora version on
    # the reading side, say).
    parties, words = table.relaxation._moment_words()
    checksum = zlib.crc32(np.asarray(parties, dtype=np.int64).tobytes())
    checksum = zlib.crc32(repr([tuple(word) for word in words]).encode(), checksum)
    return int(table.n_vars), checksum


def reduce_moments(moments: Moments) -> tuple[Callable[..., Moments], tuple[Any, ...]]:
    """``__reduce__`` of ``Moments``: (rebuild function, (recipe, fingerprint, x))."""
    table = moments._table
    if isinstance(table, _LazyTable):
        return _rebuilt_moments, (table._recipe, table._fingerprint, moments._x)
    from velmora._problem import Relaxation

    if isinstance(table, _SnapshotTable):
        return _snapshot_moments, (table.keys, table.imag, table.is_complex, moments._x)
    relaxation = getattr(table, "relaxation", None)
    if not isinstance(relaxation, Relaxation):
        # get_relaxation keeps no record of its arguments, so its relaxation cannot be rebuilt: the canonical
        # monomials travel instead.
        return _snapshot_moments, (list(table.keys), np.asarray(table.imag), table.is_complex, moments._x)
    extra_monomials, strategy = relaxation._arguments
    recipe = (relaxation.problem, relaxation.level, extra_monomials, strategy, table.is_complex)
    return _rebuilt_moments, (recipe, _fingerprint(table), moments._x)


def reassemble(result: SolveResult, purpose: str) -> AssembledSdp:
    """The SDP of a result that travelled, assembled again from the relaxation rebuilt from its problem (the same
    SDP: assembly is deterministic, and the rebuilt moments are checked against the solved ones)."""
    from ._blocks import assemble

    table = result.moments._table if result.moments is not None else None
    if not isinstance(table, _LazyTable) or result.dual is None:
        origin = ("the relaxation of get_relaxation is not rebuilt after pickling"
                  if isinstance(table, _SnapshotTable) else "the result carries no moments to rebuild it from")
        raise ValueError(f"{purpose} needs the solved SDP, and {origin}: compute it before the result is pickled "
                         "(where the solve ran)")
    return assemble(table.relaxation, bool(result.dual.sign < 0))


def _rebuilt_moments(recipe: _Recipe, fingerprint: tuple[int, int], x: Reals) -> Moments:
    from ._result import Moments

    return Moments(_LazyTable(recipe, fingerprint), x)


class _LazyTable:
    """The moment table of a relaxation rebuilt from its problem on first use."""

    def __init__(self, recipe: _Recipe, fingerprint: tuple[int, int]):
        self._recipe, self._fingerprint = recipe, fingerprint
        self._table: BlockMomentTable | None = None

    def __getattr__(self, name: str) -> Any:
        if name.startswith("__"):
            raise AttributeError(name)
        if self._table is None:
            self._table = self._build()
        return getattr(self._table, name)

    def _build(self) -> BlockMomentTable:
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


def _snapshot_moments(keys: list[Any], imag: Indices, is_complex: bool, x: Reals) -> Moments:
    from ._result import Moments

    return Moments(_SnapshotTable(keys, imag, is_complex), x)


class _SnapshotTable:
    """The canonical monomials of a relaxation that cannot be rebuilt, with the variables of their moments."""

    def __init__(self, keys: list[Any], imag: Indices, is_complex: bool):
        self.keys, self.imag, self.is_complex = keys, imag, is_complex
        self._index: dict[tuple[int | None, tuple[Any, ...]], int] | None = None
        self._commutative = False  # set from the keys' kind when the index is made

    def _terms(self, key: Any) -> list[_Term]:
        from velmora._problem import _unpack

        return _unpack(key, "key")[1]

    def _where(self, term: _Term) -> tuple[int, bool]:
        """(g, conjugated) of the moment of one term, found as a canonical monomial or as the adjoint of one."""
        from velmora._problem import _COMMUTATIVE, _adjoint_state, _kind_of, _order_key

        if self._index is None:
            self._index = {}
            self._commutative = bool(self.keys) and _kind_of(self.keys[0]) == _COMMUTATIVE
            for g, key in enumerate(self.keys):
                (canonical,) = self._terms(key)
                self._index[canonical.party, canonical.factors] = g
                if not canonical.factors:
                    self._index.setdefault((None, ()), g)  # a scalar is a multiple of the identity's moment
        party, factors = term.party, term.factors
        found = self._index.get((party, factors))
        if found is not None:
            return found, False
        if self._commutative:
            adjoint = tuple(sorted(map(_adjoint_state, factors), key=_order_key))
        else:
            adjoint = tuple(map(_adjoint_state, reversed(factors)))
        found = self._index.get((party, adjoint))
        if found is None:
            raise ValueError(_NOT_CANONICAL)
        return found, True

    def as_polynomial(self, key: Any) -> Any:
        return key

    def real_form(self, polynomial: Any, part: int = 0) -> tuple[Indices, Reals]:
        # A term c * y, y = p + i q (conj(y) when found through the adjoint): Re = Re c p - Im c q (+ for conj),
        # Im = Im c p + Re c q (- for conj).
        variables, coefficients = [], []
        for term in self._terms(polynomial):
            g, conjugated = self._where(term)
            c = term.coef if part == 0 else -1j * term.coef
            sign = -1.0 if conjugated else 1.0
            variables.append(g)
            coefficients.append(c.real)
            if self.imag[g] >= 0:
                variables.append(int(self.imag[g]))
                coefficients.append(sign * -c.imag)
        return np.asarray(variables, dtype=np.intp), np.asarray(coefficients, dtype=float)

    def imag_form(self, polynomial: Any) -> tuple[Indices, Reals]:
        return self.real_form(polynomial, part=1)
