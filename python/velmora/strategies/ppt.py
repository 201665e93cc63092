"""Partially transposed moment matrices: the PPT relaxation of a problem with parties.

For a state that stays positive under the partial transpose in one party, the moment matrix transposed in that
party's operators is positive semidefinite as well. On generating words that are products of party words, the
entry of rows u, v is the moment of u^dagger v with that party's part of the word replaced by its adjoint (its
letters in reverse order, each adjointed): a Hermitian letter's transpose is its complex conjugate, and a moment
matrix block of the product basis is swapped with its transpose exactly so. The strategy only adds the block
specs; the relaxation computes the entries.
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from velmora.strategies import BlockSpec, dense

__all__ = ["PartialTranspose", "partial_transpose_word"]


def partial_transpose_word(word: tuple[int, ...], letters: frozenset[int] | set[int],
                           adjoint: list[int]) -> tuple[int, ...]:
    """``word`` with its letters in ``letters`` (one party, which commutes with the others) moved to the end as
    the adjoint of their product."""
    own = [letter for letter in word if letter in letters]
    if not own:
        return word
    rest = [letter for letter in word if letter not in letters]
    return (*rest, *[adjoint[letter] for letter in reversed(own)])


@dataclass(frozen=True)
class PartialTranspose:
    """The blocks of ``inner`` (``dense`` when None), and for each moment matrix with operators of party
    ``party`` (an index into the problem's parties) its partial transpose in that party."""

    party: int
    inner: Callable[..., list[BlockSpec]] | None = None

    def __call__(self, relaxation: Any, **options: Any) -> list[BlockSpec]:
        specs = (self.inner or dense)(relaxation, **options)
        matrices = set(relaxation.party_letters(self.party).values())
        return specs + [BlockSpec(spec.party, spec.words, None, self.party) for spec in specs
                        if spec.constraint is None and spec.transposed is None and spec.party in matrices]
