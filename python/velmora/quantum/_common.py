"""Argument checks shared by the scenario builders."""

from __future__ import annotations

from operator import index
from typing import Any


def site_count(n: Any, what: str) -> int:
    """``n`` as a positive int; TypeError or ValueError naming ``what`` otherwise."""
    if isinstance(n, bool):
        raise TypeError(f"the number of {what} must be an int, not bool")
    try:
        n = index(n)
    except TypeError:
        raise TypeError(f"the number of {what} must be an int, not {type(n).__name__}") from None
    if n < 1:
        raise ValueError(f"the number of {what} must be at least 1, not {n}")
    return n


def rule_dict(rules: list[tuple[Any, Any]]) -> dict[Any, Any]:
    """The rules as a dict, refusing patterns that a dict would merge (monomial keys are told apart by their
    hash alone)."""
    result = dict(rules)
    if len(result) != len(rules):
        raise RuntimeError(f"{len(rules) - len(result)} rule patterns collided as dict keys; the rules are incomplete")
    return result
