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


def _problem(kind, rules=False):
    import velmora

    if kind == "commutative":
        x = generate_commutative_variables("x", 3, real=True)
        return velmora.Problem(x[0] * x[1], variables=x)
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    return velmora.Problem(a[0], variables=a, substitutions={a[0] * a[0]: 1} if rules else None)


@pytest.mark.parametrize("kind, rules, level, message", [
    # Without rules the count of words is exact: C(258, 3) monomials, 2^18 - 1 words.
    ("commutative", False, 255, r"at level 255 cannot be built: it would have 2829056 rows, whose entries take"),
    ("non-commutative", False, 17, r"at level 17 cannot be built: it would have 262143 rows, whose entries take"),
    # With a rule the words are counted as they are found, up to what one block can hold.
    ("non-commutative", True, 90, r"at level 90 cannot be built: it would have more than \d+ rows \(estimated "
                                  r"2\.476e\+27 rows before any rule applies\)"),
])
def test_a_problem_too_large_for_this_machine_is_refused_before_its_words_are_made(kind, rules, level, message):
    problem = _problem(kind, rules)
    with pytest.raises(MemoryError, match=message):
        problem.relax(level)
    # A sparse relaxation starts from a larger dense set, but not an unbounded one.
    if rules:
        with pytest.raises(MemoryError, match=r"would have more than 4194304 words .* more than sparsity can start"):
            problem.relax(level, sparsity="term")
    assert problem.relax(2).blocks[0].size > 1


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
