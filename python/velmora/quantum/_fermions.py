"""Fermionic modes: annihilation operators under the canonical anticommutation relations.

Normal order: creation operators first, by descending mode, then annihilation operators by ascending mode, each
mode at most once per kind; a word in normal form is thus a sign and such a word, or zero, and c·c† of one mode is
a sum of two terms.
"""

from __future__ import annotations

from typing import Any

from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.quantum._common import rule_dict, site_count

__all__ = ["fermions"]


def fermions(n: int) -> tuple[list[Any], dict[Any, Any]]:
    """(c, rules): annihilation operators of ``n`` fermionic modes (``c[i].adjoint()`` creates) and their algebra.

    The rules state c_i·c_j = -c_j·c_i, c_i·c_j† = -c_j†·c_i (i ≠ j), c_i·c_i† = 1 - c_i†·c_i and c_i·c_i = 0,
    with their adjoints.

    >>> import velmora
    >>> from velmora import quantum
    >>> c, rules = quantum.fermions(2)
    >>> rules[c[0] * c[0].adjoint()]
    I - c(0)^†c(0)
    >>> rules[c[1] * c[0]]
    -c(0)c(1)
    >>> hopping = -(c[0].adjoint() * c[1] + c[1].adjoint() * c[0])   # single-particle energies -1 and 1
    >>> round(velmora.solve(velmora.Problem(hopping, substitutions=rules).relax(1)).value, 6)
    -1.0
    """
    n = site_count(n, "modes")
    c = generate_noncommutative_variables("c", n)
    d = [op.adjoint() for op in c]
    rules: list[tuple[Any, Any]] = []
    for i in range(n):
        rules.append((c[i] * c[i], 0))
        rules.append((d[i] * d[i], 0))
        rules.append((c[i] * d[i], 1 - d[i] * c[i]))
        for j in range(n):
            if i != j:
                rules.append((c[i] * d[j], -(d[j] * c[i])))
            if i < j:
                rules.append((c[j] * c[i], -(c[i] * c[j])))
                rules.append((d[i] * d[j], -(d[j] * d[i])))
    return c, rule_dict(rules)
