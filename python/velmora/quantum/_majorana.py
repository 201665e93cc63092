"""Majorana operators: Hermitian, squares 1, pairwise anticommuting; normal words have ascending indices."""

from __future__ import annotations

from typing import Any

from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.quantum._common import rule_dict, site_count

__all__ = ["majorana"]


def majorana(n: int) -> tuple[list[Any], dict[Any, Any]]:
    """(g, rules): ``n`` Majorana operators with g_i² = 1 and g_i·g_j = -g_j·g_i (i ≠ j).

    >>> import velmora
    >>> from velmora import quantum
    >>> g, rules = quantum.majorana(4)
    >>> rules[g[1] * g[0]]
    -g(0)g(1)
    >>> # i g0 g1 has eigenvalues ±1; the sum of two commuting such parities reaches -2
    >>> energy = 1j * g[0] * g[1] + 1j * g[2] * g[3]
    >>> round(velmora.solve(velmora.Problem(energy, substitutions=rules).relax(2)).value, 6)
    -2.0
    """
    n = site_count(n, "Majorana operators")
    g = generate_noncommutative_variables("g", n, hermitian=True)
    rules: list[tuple[Any, Any]] = []
    for i in range(n):
        rules.append((g[i] * g[i], 1))
        for j in range(i + 1, n):
            rules.append((g[j] * g[i], -(g[i] * g[j])))
    return g, rule_dict(rules)
