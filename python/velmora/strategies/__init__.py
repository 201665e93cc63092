"""Strategies: which words generate each block of a relaxation.

A strategy is a function ``(relaxation, **options) -> list[BlockSpec]`` called while a ``Relaxation`` is built.
It reads the problem through the relaxation's ``parties``, ``level``, ``generating_words``, ``normal_form`` and
``constraint_words`` (words are tuples of letters), and decides only which words generate which block; the
native builder then computes every entry. Moment matrices come first, then localising matrices.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from collections.abc import Sequence
from typing import Any

__all__ = ["BlockSpec", "PartialTranspose", "SymmetricStrategy", "Symmetry", "chordal_cliques", "dense", "sparse",
           "sparse_strategy"]


@dataclass(frozen=True)
class BlockSpec:
    """One block to build: its moment matrix id, its generating words, and the index of the operator constraint
    it localises (None for a moment matrix); ``transposed``, for a moment matrix, is the index of the party in
    whose operators it is partially transposed (None: not transposed)."""

    party: int
    words: list[tuple[int, ...]]
    constraint: int | None = None
    transposed: int | None = None


def dense(relaxation: Any, *, extra_words: Sequence[tuple[int, tuple[int, ...]]] = (),
          max_words: int | None = None) -> list[BlockSpec]:
    """One moment matrix per moment matrix id on every normal word up to the level, plus the normal forms of
    ``extra_words`` ((party, word) pairs, NPA's "1+AB"); each constraint's localising matrix on the words up to
    level - ceil(degree / 2). ``max_words`` goes to ``generating_words`` (None: what one block can hold)."""
    level = relaxation.level
    words_of = {}
    for party in relaxation.parties:
        words = relaxation.generating_words(party, level, max_words)
        seen = set(words)
        for extra_party, word in extra_words:
            if extra_party != party:
                continue
            normal = relaxation.normal_form([(1.0, word)])
            # A word whose normal form is a sum or zero adds nothing the others do not span.
            if len(normal) == 1 and normal[0][1] not in seen:
                seen.add(normal[0][1])
                words.append(normal[0][1])
        words_of[party] = words
    specs = [BlockSpec(party, words_of[party]) for party in relaxation.parties]
    for i, (party, degree, _) in enumerate(relaxation.constraint_words()):
        local_level = level - math.ceil(degree / 2)
        specs.append(BlockSpec(party, [w for w in words_of.get(party, []) if len(w) <= local_level], i))
    return specs


from .sparsity import chordal_cliques, sparse, sparse_strategy  # noqa: E402  (it builds on BlockSpec and dense)
from .symmetry import SymmetricStrategy, Symmetry  # noqa: E402
from .ppt import PartialTranspose  # noqa: E402
