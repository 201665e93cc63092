"""Owned references: calls that touch Python objects neither leak nor steal references to them."""

import sys

import pytest

from velmora.polynomials.commutative_polynomials import (
    CommutativeMonomial,
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
)
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables


class Value:
    """A mapped value whose arithmetic returns fresh objects, so only leaked references stay on it."""

    def __mul__(self, other):
        return Value()

    def __add__(self, other):
        return Value()


class Scalar:
    def __float__(self):
        return 2.0


class BadScalar:
    def __float__(self):
        raise RuntimeError("no")


x, y = generate_commutative_variables("x", 2)
A, B = generate_noncommutative_variables("A", 2)


def refcounts_unchanged(objects, action, repeat=200):
    before = [sys.getrefcount(o) for o in objects]
    for _ in range(repeat):
        action()
    return [sys.getrefcount(o) for o in objects] == before


@pytest.mark.parametrize(
    "action",
    [
        lambda v, s: (x + y).change_variables({x: v, y: v}),
        lambda v, s: (A * B - A).change_variables({A * B: v, A: v}),
        lambda v, s: x * s + y,
        lambda v, s: s * (A + B),
        lambda v, s: x + s,
        lambda v, s: (x == s, x >= s, x <= s),
    ],
    ids=["change-variables", "change-variables-nc", "mul-scalar", "rmul-scalar", "add-scalar", "compare"],
)
def test_operations_keep_reference_counts(action):
    value, scalar = Value(), Scalar()
    assert refcounts_unchanged([value, scalar, x, A], lambda: action(value, scalar))


def test_failures_release_everything():
    value, bad = Value(), BadScalar()

    def fail():
        with pytest.raises(ValueError):
            (x + y).change_variables({x: value})
        with pytest.raises(TypeError):
            x + bad
        with pytest.raises(TypeError):
            x == bad

    assert refcounts_unchanged([value, bad, x, y], fail)


def test_created_objects_release_their_class():
    classes = [CommutativeMonomial, RealCoefficientsCommutativePolynomial]
    assert refcounts_unchanged(classes, lambda: [(x * y, x + y, (x + y).as_dict(), (x * y).adjoint())])


def test_generator_results_are_owned_once():
    # Compared with plain objects held the same way, so the interpreter's own accounting cancels out.
    variables = generate_commutative_variables("z", 3)
    plain = [object() for _ in range(3)]
    assert [sys.getrefcount(variables[i]) for i in range(3)] == [sys.getrefcount(plain[i]) for i in range(3)]
    operators, identity = generate_noncommutative_variables("C", 2, return_identity=True)
    held = object()
    assert sys.getrefcount(identity) == sys.getrefcount(held)
