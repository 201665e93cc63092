"""Relaxations too large to ever build fail at once with MemoryError naming their rows; commutative
generating sets are as large as the monomials they hold, whatever the level."""

from __future__ import annotations

import math

import pytest

from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.relaxations import get_relaxation


def test_a_matrix_that_cannot_fit_is_refused_before_any_work():
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    with pytest.raises(MemoryError, match=r"at level 40 cannot be built: it would have 2199023255551 rows"):
        get_relaxation(a, 40, a[0])
    # With rules the count is an upper bound only: the rows are counted as they are found.
    with pytest.raises(MemoryError, match=r"it would have at least \d+ rows \(estimated 2\.199e\+12 rows"):
        get_relaxation(a, 40, a[0], substitutions={a[0] * a[1] * a[0]: a[1]})
    # The interpreter goes on, and a relaxation that fits is built.
    assert get_relaxation(a, 3, a[0]).moment_matrices[0].size == 15


def _real(count, level):
    x = generate_commutative_variables("x", count, real=True)
    return get_relaxation(x, level, x[0])


def _non_real(level):
    (z,) = generate_commutative_variables("z", 1)
    return get_relaxation([z], level, z + z.adjoint())


def _with_rule(level):
    x = generate_commutative_variables("x", 2, real=True)
    return get_relaxation(x, level, x[0], substitutions={x[0] * x[0]: 1})


# (relaxation, rows in closed form): every monomial of degree <= L once (z and z* are two letters), and with
# x0**2 = 1 the monomials x0**e x1**k with e <= 1, e + k <= L.
SETS = {
    "2 real, level 30": (lambda: _real(2, 30), math.comb(32, 30)),
    "3 real, level 12": (lambda: _real(3, 12), math.comb(15, 12)),
    "non-real, level 25": (lambda: _non_real(25), math.comb(27, 25)),
    "x0**2 = 1, level 50": (lambda: _with_rule(50), 2 * 50 + 1),
}


@pytest.mark.parametrize("case", list(SETS))
def test_commutative_generating_sets_hold_every_monomial_once(case):
    build, rows = SETS[case]
    relaxation = build()
    generating_set = [str(m) for m in relaxation.generating_sets[0]]
    assert len(generating_set) == len(set(generating_set)) == rows
