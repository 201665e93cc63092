"""Named NPA levels: "1+AB", "2+AAB+ABB", ... over the parties a problem was given.

A name is a base level and a list of terms; a term such as "AAB" adds every product of two operators of party A
and one of party B to the generating set of the base level. Parties are named by position: A, B, C, ...
(``party_letter``). The strategy only picks those words and hands them to ``dense``.
"""

from __future__ import annotations

import itertools
import re
from collections.abc import Sequence
from typing import Any

from velmora.strategies import BlockSpec, dense

__all__ = ["npa", "parse_level", "party_letter"]

_NAME = re.compile(r"(\d+)((?:\+[^\W\d_]+)*)")


# Operator labels are compared by their lowest 8 bits in places (hashes), so party names keep those bits distinct.
_LETTERS = ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
            + "".join(chr(c) for c in range(0xC0, 0x100) if c not in (0xD7, 0xF7)))
MAX_PARTIES = len(_LETTERS)


def party_letter(index: int) -> str:
    """The one-letter name of the party at ``index``: A..Z, a..z, then the Latin-1 letters À..ÿ."""
    if not 0 <= index < MAX_PARTIES:
        raise ValueError(f"at most {MAX_PARTIES} parties have names, not {index + 1}")
    return _LETTERS[index]


def parse_level(name: str, party_count: int) -> tuple[int, list[tuple[int, ...]]]:
    """(base level, terms) of a level name; a term is the number of operators of each party, in party order.

    ValueError when the name is malformed or names a party the problem does not have."""
    text = name.replace(" ", "")
    match = _NAME.fullmatch(text)
    if match is None:
        raise ValueError(f"level {name!r} is not a level name: expected an int, or a name such as '1+AB' or "
                         "'2+AAB+ABB' (a base level, then products of parties named A, B, C, ...)")
    base = int(match.group(1))
    if not 0 <= base <= 255:
        raise ValueError(f"level {name!r}: the base level must be between 0 and 255, not {base}")
    if party_count == 0:
        raise ValueError(f"level {name!r} names parties, but the problem has none: give the problem its parties "
                         "(Problem(..., parties=[[operators of A], [operators of B], ...]))")
    letters = {party_letter(i): i for i in range(min(party_count, MAX_PARTIES))}
    terms = []
    for term in filter(None, match.group(2).split("+")):
        counts = [0] * party_count
        for letter in term:
            if letter not in letters:
                known = ", ".join(letters)
                raise ValueError(f"level {name!r} names party {letter}, but the problem has {party_count} "
                                 f"{'party' if party_count == 1 else 'parties'}: {known}")
            counts[letters[letter]] += 1
        terms.append(tuple(counts))
    return base, terms


def npa(relaxation: Any, *, terms: list[tuple[int, ...]],
        extra_words: Sequence[tuple[int, tuple[int, ...]]] = ()) -> list[BlockSpec]:
    """``dense`` at the relaxation's level, plus for each term every product of normal words of each party with
    that party's count of letters (the parties' words concatenated in party order)."""
    alphabet = relaxation._alphabet
    party_letters = []
    for states in relaxation.problem._unpacked.parties:
        letters = {alphabet.letter[state] for state in states}
        party_letters.append(letters | {alphabet.adjoint[letter] for letter in letters})
    words_of_length: dict[tuple[int, int], list[tuple[int, ...]]] = {}

    def normal_words(matrix: int, party: int, length: int) -> list[tuple[int, ...]]:
        if (matrix, length) not in words_of_length:
            words_of_length[matrix, length] = [w for w in relaxation.generating_words(matrix, length)
                                               if len(w) == length]
        return [w for w in words_of_length[matrix, length] if party_letters[party].issuperset(w)]

    added = list(extra_words)
    for counts in terms:
        involved = [party for party, count in enumerate(counts) if count]
        matrices = {alphabet.party[letter] for party in involved for letter in party_letters[party]}
        if len(matrices) > 1:
            raise ValueError(f"the level term {''.join(party_letter(p) * counts[p] for p in involved)} spans "
                             f"moment matrix ids {sorted(matrices)}; a product belongs to one moment matrix")
        (matrix,) = matrices
        factors = [normal_words(matrix, party, counts[party]) for party in involved]
        added.extend((matrix, sum(parts, ())) for parts in itertools.product(*factors))
    return dense(relaxation, extra_words=added)
