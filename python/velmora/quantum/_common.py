"""Argument checks shared by the scenario builders."""

from __future__ import annotations

from collections.abc import Mapping
from operator import index
from typing import Any


def site_count(n: Any, what: str) -> int:
    """``n`` as a positive int; TypeError or ValueError naming ``what`` otherwise."""
    if isinstance(n, bool):
        raise TypeError(f"the number of {what} must be an int, not bool")
    try:
        count = index(n)
    except TypeError:
        raise TypeError(f"the number of {what} must be an int, not {type(n).__name__}") from None
    if count < 1:
        raise ValueError(f"the number of {what} must be at least 1, not {count}")
    return count


def rule_dict(rules: list[tuple[Any, Any]]) -> Rules:
    """The rules as a dict, refusing patterns that a dict would merge (monomial keys are told apart by their
    hash alone)."""
    result = Rules(rules)
    if len(result) != len(rules):
        raise RuntimeError(f"{len(rules) - len(result)} rule patterns collided as dict keys; the rules are incomplete")
    return result


def same_value(first: Any, second: Any) -> bool:
    """Whether two right-hand sides of a rule are the same polynomial (``==`` on them builds a constraint)."""
    from velmora._problem import _unpack

    try:
        terms, other = _unpack(first, "value")[1], _unpack(second, "value")[1]
    except TypeError:
        return False
    return len(terms) == len(other) and set(terms) == set(other)


def refuse_replacement(rules: Mapping[Any, Any], pattern: Any, value: Any, owner: str) -> None:
    """ValueError when ``value`` would replace another right-hand side of ``pattern`` among ``rules``."""
    if pattern in rules and not same_value(rules[pattern], value):
        raise ValueError(f"the rule {pattern} -> {value} would replace {owner}'s rule {pattern} -> {rules[pattern]}; "
                         "remove that rule first (del rules[pattern]) if the algebra is meant to change")


class Rules(dict[Any, Any]):
    """A scenario's rules: a dict that refuses to have a rule replaced by one with another right-hand side through
    ``|``, ``|=``, ``update`` or item assignment (a dict would drop the scenario's rule without a word). Adding new
    patterns, or the same rule again, is fine; ``del`` removes a rule on purpose."""

    def _check(self, other: Any) -> None:
        items = other.items() if isinstance(other, Mapping) else other
        for pattern, value in items:
            refuse_replacement(self, pattern, value, "the scenario")

    def __setitem__(self, pattern: Any, value: Any) -> None:
        refuse_replacement(self, pattern, value, "the scenario")
        super().__setitem__(pattern, value)

    def update(self, other: Any = (), /, **named: Any) -> None:
        pairs = list(other.items() if isinstance(other, Mapping) else other)
        self._check(pairs)
        super().update(pairs, **named)

    def __or__(self, other: Any) -> Rules:
        if not isinstance(other, Mapping):
            return NotImplemented
        merged = Rules(self)
        merged.update(other)
        return merged

    def __ror__(self, other: Any) -> Rules:
        if not isinstance(other, Mapping):
            return NotImplemented
        # The scenario's rules are the ones kept; a different right-hand side in ``other`` is refused either way.
        merged = Rules(other)
        for pattern, value in self.items():
            refuse_replacement(other, pattern, value, "the other dict")
        dict.update(merged, self)
        return merged

    def __ior__(self, other: Any) -> Rules:
        self.update(other)
        return self

    def copy(self) -> Rules:
        return Rules(self)
