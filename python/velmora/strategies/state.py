"""Rows of the state and trace moment hierarchy: a product of state symbols times one word, up to the order.

A relaxation of state polynomials is the relaxation of a commutative problem (see ``velmora.state_polynomials``):
each class of words with one expectation is a commutative symbol letter, each word u of the rows a row letter r_u,
and the rules r_u^dagger r_v -> <u^dagger v> make the entry of rows s r_u and t r_v exactly s^dagger t <u^dagger v>.
This strategy only picks those rows, by degree: a symbol counts the length of its word, a row letter the length of
its word. The builder computes every entry.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from velmora.strategies import BlockSpec

__all__ = ["StateRows"]

#: An operator's pickled state: (label, index, moment matrix id, adjoint, real, projector).
_State = tuple[Any, ...]


@dataclass(frozen=True)
class StateRows:
    """The rows s * r_u of the hierarchy at ``order``: every product s of symbols (``weights``: each symbol
    letter, its adjoint included, with the length of its word) and every row letter (``rows``: with the length of
    its word u) of degree(s) + |u| <= order. A constraint's localising matrix takes the rows of degree up to
    order - ceil(degree / 2)."""

    order: int
    weights: tuple[tuple[_State, int], ...]
    rows: tuple[tuple[_State, int], ...]
    max_rows: int

    def __call__(self, relaxation: Any, *, extra_words: Sequence[tuple[int, tuple[int, ...]]] = ()) -> list[BlockSpec]:
        letter = relaxation._alphabet.letter
        weight = {letter[state]: w for state, w in self.weights}
        symbols = sorted(weight)
        products: dict[tuple[int, int], list[tuple[tuple[int, ...], int]]] = {}

        def up_to(budget: int, start: int) -> list[tuple[tuple[int, ...], int]]:
            """(product, degree) of every product of symbols[start:] in ascending letters, of degree <= budget."""
            key = (budget, start)
            found = products.get(key)
            if found is None:
                found = [((), 0)]
                for i in range(start, len(symbols)):
                    w = weight[symbols[i]]
                    if w <= budget:
                        found += [((symbols[i], *rest), w + degree) for rest, degree in up_to(budget - w, i)]
                if len(found) > self.max_rows:
                    raise MemoryError(f"the state moment matrix at order {self.order} would have more than "
                                      f"{self.max_rows} rows; choose a lower order")
                products[key] = found
            return found

        words: list[tuple[int, ...]] = []
        degrees: list[int] = []
        for state, length in self.rows:
            row = letter[state]
            for product, degree in up_to(self.order - length, 0):
                words.append(tuple(sorted((*product, row))))
                degrees.append(degree + length)
            if len(words) > self.max_rows:
                raise MemoryError(f"the state moment matrix at order {self.order} would have more than "
                                  f"{self.max_rows} rows; choose a lower order")
        specs = [BlockSpec(relaxation.parties[0], words)]
        for i, (party, _, polynomial) in enumerate(relaxation.constraint_words()):
            degree = max((sum(weight.get(x, 0) for x in word) for _, word in polynomial), default=0)
            local = self.order - math.ceil(degree / 2)
            specs.append(BlockSpec(party, [w for w, d in zip(words, degrees) if d <= local], i))
        return specs
