"""Pauli operators on sites: a word in normal form is one Pauli per site at most, sites ascending, with a phase."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.quantum._common import rule_dict, site_count

__all__ = ["pauli", "ring_symmetries"]


def pauli(n: int) -> tuple[list[Any], list[Any], list[Any], dict[Any, Any]]:
    """(X, Y, Z, rules): Hermitian Pauli operators on ``n`` sites and their algebra as rules.

    On a site, X² = Y² = Z² = 1, X·Y = i·Z, Y·Z = i·X, Z·X = i·Y and the reversed products with -i; operators of
    different sites commute and are ordered by site.

    >>> import velmora
    >>> from velmora import quantum
    >>> X, Y, Z, rules = quantum.pauli(2)
    >>> X[0] * Y[0] in rules, rules[Y[0] * X[0]]
    (True, - 1i * Z(0))
    >>> singlet = X[0] * X[1] + Y[0] * Y[1] + Z[0] * Z[1]
    >>> round(velmora.solve(velmora.Problem(singlet, substitutions=rules).relax(1)).value, 6)
    -3.0
    """
    n = site_count(n, "sites")
    x = generate_noncommutative_variables("X", n, hermitian=True)
    y = generate_noncommutative_variables("Y", n, hermitian=True)
    z = generate_noncommutative_variables("Z", n, hermitian=True)
    rules: list[tuple[Any, Any]] = []
    for i in range(n):
        rules.append((x[i] * x[i], 1))
        rules.append((y[i] * y[i], 1))
        rules.append((z[i] * z[i], 1))
        for p, q, r in ((x, y, z), (y, z, x), (z, x, y)):
            rules.append((p[i] * q[i], 1j * r[i]))
            rules.append((q[i] * p[i], -1j * r[i]))
    for i in range(n):
        for j in range(i + 1, n):
            for p in (x, y, z):
                for q in (x, y, z):
                    rules.append((q[j] * p[i], p[i] * q[j]))
    return x, y, z, rule_dict(rules)


def ring_symmetries(x: Sequence[Any], y: Sequence[Any], z: Sequence[Any]) -> dict[str, dict[Any, Any]]:
    """Generators of the symmetries of a ring of Pauli operators (as ``pauli`` makes them), by name, for
    ``velmora.Symmetry``: "translation" (site i to i + 1), "reflection" (site i to -i), "flip" (the global spin
    flip X, Y, Z -> X, -Y, -Z), "cycle" (X -> Y -> Z -> X on every site) and "swap" (X <-> Y, Z -> -Z). Each keeps
    the Pauli algebra; the user combines those their Hamiltonian keeps (a Heisenberg ring keeps all five).

    >>> import velmora
    >>> from velmora import quantum
    >>> X, Y, Z, rules = quantum.pauli(4)
    >>> g = quantum.ring_symmetries(X, Y, Z)
    >>> velmora.Symmetry([g["translation"], g["reflection"], g["cycle"], g["swap"]]).order  # 8 * 24
    192
    """
    n = len(x)
    if not n or len(y) != n or len(z) != n:
        raise ValueError(f"x, y and z must be the Pauli operators of one ring, as many of each, not {len(x)}, "
                         f"{len(y)} and {len(z)}")
    paulis = (list(x), list(y), list(z))
    return {
        "translation": {p[i]: p[(i + 1) % n] for p in paulis for i in range(n)},
        "reflection": {p[i]: p[(n - i) % n] for p in paulis for i in range(n)},
        "flip": {**{y[i]: -y[i] for i in range(n)}, **{z[i]: -z[i] for i in range(n)}},
        "cycle": {paulis[a][i]: paulis[(a + 1) % 3][i] for a in range(3) for i in range(n)},
        "swap": {**{x[i]: y[i] for i in range(n)}, **{y[i]: x[i] for i in range(n)}, **{z[i]: -z[i] for i in range(n)}},
    }
