"""Constraint objects: how comparisons build them, their sides, relation and text form."""

import math
from fractions import Fraction

import numpy as np
import pytest

import velmora._accelerate as accelerate

_C = accelerate.polynomials.commutative_polynomials
_N = accelerate.polynomials.noncommutative_polynomials
_R = accelerate.relaxations

RealCommutative = _C._commutative_polynomials.RealCoefficientsCommutativePolynomial
ComplexCommutative = _C._commutative_polynomials.ComplexCoefficientsCommutativePolynomial
RealNonCommutative = _N._noncommutative_polynomials.RealCoefficientsNonCommutativePolynomial
ComplexNonCommutative = _N._noncommutative_polynomials.ComplexCoefficientsNonCommutativePolynomial

# family -> (generator, label, real constraint, complex constraint, real polynomial, complex polynomial)
FAMILIES = {
    "commutative": (
        _C._commutative_operators.generate_commutative_variables,
        "x",
        _R.RealCoefficientsCommutativeConstraint,
        _R.ComplexCoefficientsCommutativeConstraint,
        RealCommutative,
        ComplexCommutative,
    ),
    "noncommutative": (
        _N._noncommutative_operators.generate_noncommutative_variables,
        "A",
        _R.RealCoefficientsNonCommutativeConstraint,
        _R.ComplexCoefficientsNonCommutativeConstraint,
        RealNonCommutative,
        ComplexNonCommutative,
    ),
}

BUILDER_MESSAGE = {
    "commutative": "Couldn't build a commutative Constraint from the provided operands. "
    "Both sides must be coercible to a commutative polynomial or scalar.",
    "noncommutative": "Couldn't build a non-commutative Constraint from the provided operands. "
    "Both sides must be coercible to a non-commutative polynomial or scalar.",
}


class Variant:
    def __init__(self, name):
        generate, label, real, complex_, real_poly, complex_poly = FAMILIES[name]
        self.name = name
        self.real, self.complex = real, complex_
        self.real_poly, self.complex_poly = real_poly, complex_poly
        (self.a, self.b), self.identity = generate(label, 2, return_identity=True)


@pytest.fixture(params=list(FAMILIES))
def variant(request):
    return Variant(request.param)


def terms(poly):
    return [(str(monomial), coefficient) for monomial, coefficient in poly.as_dict().items()]


class FloatOnly:
    def __float__(self):
        return 0.25


class IndexOnly:
    def __index__(self):
        return 7


class ComplexOnly:
    def __complex__(self):
        return 2 - 3j


# ---------------------------------------------------------------------------------------------------
# building


def test_operator_greater_or_equal_scalar():
    x = _C._commutative_operators.generate_commutative_variables("x", 1)[0]
    constraint = x >= 1
    assert type(constraint) is _R.RealCoefficientsCommutativeConstraint
    assert type(constraint.lhs) is RealCommutative
    assert terms(constraint.lhs) == [("x_(0)", 1.0)]
    assert type(constraint.rhs) is float and constraint.rhs == 1.0
    assert constraint.is_inequality is True
    assert constraint.is_equality is False
    assert str(constraint) == "Constraint(x_(0) >= 1)"
    assert repr(constraint) == str(constraint)


@pytest.mark.parametrize(
    "build, lhs, relation, rhs",
    [
        (lambda a, b: a <= 2, "2", ">=", "a"),
        (lambda a, b: 2 <= a, "a", ">=", "2"),
        (lambda a, b: 2 >= a, "2", ">=", "a"),
        (lambda a, b: a >= 2, "a", ">=", "2"),
        (lambda a, b: a == 2, "a", "==", "2"),
        (lambda a, b: 2 == a, "a", "==", "2"),
        (lambda a, b: a <= b, "b", ">=", "a"),
        (lambda a, b: a >= b, "a", ">=", "b"),
        (lambda a, b: a == b, "a", "==", "b"),
        (lambda a, b: b == a, "b", "==", "a"),
    ],
)
def test_sides_follow_the_relation(variant, build, lhs, relation, rhs):
    names = {"a": str(variant.a), "b": str(variant.b), "2": "2"}
    constraint = build(variant.a, variant.b)
    assert type(constraint) is variant.real
    assert str(constraint) == f"Constraint({names[lhs]} {relation} {names[rhs]})"
    assert constraint.is_equality is (relation == "==")
    assert constraint.is_inequality is (relation == ">=")
    for side, name in ((constraint.lhs, lhs), (constraint.rhs, rhs)):
        if name == "2":
            assert type(side) is float and side == 2.0
        else:
            assert type(side) is variant.real_poly
            assert terms(side) == [(names[name], 1.0)]


@pytest.mark.parametrize(
    "operand, expected",
    [
        (0, 0.0),
        (-3, -3.0),
        (True, 1.0),
        (2.5, 2.5),
        (Fraction(1, 4), 0.25),
        (np.float64(1.5), 1.5),
        (np.True_, 1.0),
        (FloatOnly(), 0.25),
        (IndexOnly(), 7.0),
    ],
    ids=["0", "-3", "True", "2.5", "fraction", "np.float64", "np.bool_", "float-only", "index-only"],
)
def test_real_number_becomes_a_float_scalar_side(variant, operand, expected):
    constraint = variant.a >= operand
    assert type(constraint) is variant.real
    assert type(constraint.rhs) is float
    assert constraint.rhs == expected


@pytest.mark.parametrize(
    "operand, expected",
    [(1j, 1j), (0j, 0j), (2 + 0j, 2 + 0j), (ComplexOnly(), 2 - 3j)],
    ids=["1j", "0j", "2+0j", "complex-only"],
)
def test_complex_number_becomes_a_complex_scalar_side(variant, operand, expected):
    constraint = variant.a == operand
    assert type(constraint) is variant.complex
    assert type(constraint.rhs) is complex
    assert constraint.rhs == expected
    assert type(constraint.lhs) is variant.complex_poly
    assert terms(constraint.lhs) == [(str(variant.a), 1 + 0j)]


def test_operator_equal_to_imaginary_unit():
    x = _C._commutative_operators.generate_commutative_variables("x", 1)[0]
    constraint = x == 1j
    assert type(constraint) is _R.ComplexCoefficientsCommutativeConstraint
    assert constraint.rhs == 1j
    (coefficient,) = [value for _, value in terms(constraint.lhs)]
    assert type(coefficient) is complex and coefficient == 1 + 0j
    assert str(constraint) == "Constraint(x_(0) == 0+1i)"


@pytest.mark.parametrize(
    "build, complex_",
    [
        (lambda a, b, i: a >= b, False),
        (lambda a, b, i: a * b >= a, False),
        (lambda a, b, i: i <= 2 * a - b, False),
        (lambda a, b, i: (2 * a - b) == 0, False),
        (lambda a, b, i: (2 * a - b) == 1j, True),
        (lambda a, b, i: 1j * a >= b, True),
        (lambda a, b, i: a <= 1j * b, True),
        (lambda a, b, i: a * b == (a + 1j), True),
        (lambda a, b, i: (1 + 0j) * i >= 0, True),
    ],
)
def test_one_complex_side_makes_the_constraint_complex(variant, build, complex_):
    constraint = build(variant.a, variant.b, variant.identity)
    assert type(constraint) is (variant.complex if complex_ else variant.real)
    side_types = {type(constraint.lhs), type(constraint.rhs)}
    if complex_:
        assert side_types <= {variant.complex_poly, complex}
    else:
        assert side_types <= {variant.real_poly, float}


def test_real_polynomial_side_is_promoted_term_by_term(variant):
    real = 3 - 2 * variant.a + variant.b
    constraint = real == 1j
    assert type(constraint.lhs) is variant.complex_poly
    expected = [(monomial, complex(value)) for monomial, value in terms(real)]
    got = terms(constraint.lhs)
    assert got == expected
    assert all(type(value) is complex for _, value in got)
    # and a real scalar facing a complex polynomial becomes a complex scalar
    constraint = (1j * variant.a) >= 2
    assert type(constraint.rhs) is complex and constraint.rhs == 2 + 0j


def test_monomial_and_identity_sides_become_polynomials(variant):
    product = variant.a * variant.b
    constraint = product >= variant.identity
    assert type(constraint.lhs) is variant.real_poly
    assert terms(constraint.lhs) == [(str(product), 1.0)]
    assert type(constraint.rhs) is variant.real_poly
    assert terms(constraint.rhs) == [(str(variant.identity), 1.0)]


def test_zero_polynomial_side():
    x = _C._commutative_operators.generate_commutative_variables("x", 1)[0]
    constraint = x - x == 0
    assert type(constraint.lhs) is RealCommutative
    assert terms(constraint.lhs) == []
    assert constraint.rhs == 0.0
    assert str(constraint) == "Constraint(0 == 0)"


# ---------------------------------------------------------------------------------------------------
# refusals


class RaisingFloat:
    def __float__(self):
        raise ValueError("no float here")


@pytest.mark.parametrize(
    "other",
    [None, "x", [1], {}, object(), RaisingFloat(), 10**400],
    ids=["None", "str", "list", "dict", "object", "raising-float", "huge-int"],
)
@pytest.mark.parametrize("symbol", ["==", "<=", ">="])
def test_builder_refuses_non_side_operands(variant, other, symbol):
    compare = {"==": lambda a, b: a == b, "<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b}[symbol]
    for operand in (variant.a, variant.a * variant.b, variant.a + 1, variant.a + 1j):
        with pytest.raises(TypeError) as info:
            compare(operand, other)
        assert str(info.value) == BUILDER_MESSAGE[variant.name]
        assert info.value.__cause__ is None and info.value.__context__ is None


def test_builder_refuses_the_other_family():
    x = _C._commutative_operators.generate_commutative_variables("x", 1)[0]
    a = _N._noncommutative_operators.generate_noncommutative_variables("A", 1)[0]
    with pytest.raises(TypeError) as info:
        x == a
    assert str(info.value) == BUILDER_MESSAGE["commutative"]
    with pytest.raises(TypeError) as info:
        a >= x + 1j
    assert str(info.value) == BUILDER_MESSAGE["noncommutative"]


def test_builder_refuses_a_constraint_as_side(variant):
    inner = variant.a >= 0
    with pytest.raises(TypeError) as info:
        variant.b == inner
    assert str(info.value) == BUILDER_MESSAGE[variant.name]


# ---------------------------------------------------------------------------------------------------
# text form

REAL_TEXTS = [
    (1.0, "1"),
    (0.5, "0.5"),
    (1e20, "1" + "0" * 20),
    (math.nan, "NaN"),
    (-math.inf, "-inf"),
    (math.inf, "inf"),
    (-2.5, "-2.5"),
    (1e-7, "0.0000001"),
    (0.1, "0.1"),
    (123456789.125, "123456789.125"),
]
COMPLEX_TEXTS = [
    (1 + 2j, "1+2i"),
    (-1.5 - 0.5j, "-1.5-0.5i"),
    (0j, "0+0i"),
    (1j, "0+1i"),
    (2 + 0j, "2+0i"),
    (0.5 - 1e20j, "0.5-" + "1" + "0" * 20 + "i"),
]


@pytest.mark.parametrize("value, text", REAL_TEXTS + COMPLEX_TEXTS, ids=[t for _, t in REAL_TEXTS + COMPLEX_TEXTS])
def test_scalar_side_text(variant, value, text):
    side = str(variant.a)
    assert str(variant.a >= value) == f"Constraint({side} >= {text})"
    assert str(variant.a <= value) == f"Constraint({text} >= {side})"
    assert repr(variant.a == value) == f"Constraint({side} == {text})"


@pytest.mark.parametrize(
    "build, text",
    [
        (lambda a, b: 2 * a - b >= 3, "Constraint(2 * {a} - {b} >= 3)"),
        (lambda a, b: a * b == (1 - 2j) * a, "Constraint({a}{b} == (1-2i) * {a})"),
        (lambda a, b: 0.5 * a <= -3j * b, "Constraint(- 3i * {b} >= 0.5 * {a})"),
    ],
)
def test_polynomial_side_text(variant, build, text):
    assert str(build(variant.a, variant.b)) == text.format(a=variant.a, b=variant.b)


# ---------------------------------------------------------------------------------------------------
# the objects


def test_sides_are_fresh_copies(variant):
    constraint = 2 * variant.a + variant.b >= 1j
    first, second = constraint.lhs, constraint.lhs
    assert first is not second
    assert terms(first) == terms(second)
    assert str(first) == str(second)


def test_reading_sides_does_not_change_the_constraint(variant):
    constraint = variant.a * variant.b <= 4
    before = str(constraint)
    lhs = constraint.lhs
    assert str(lhs + 1) != str(lhs)
    assert str(constraint) == before


@pytest.mark.parametrize("symbol", ["==", "<=", ">="])
def test_relation_flags_are_opposite(variant, symbol):
    constraint = {"==": variant.a == 1, "<=": variant.a <= 1, ">=": variant.a >= 1}[symbol]
    assert constraint.is_equality is (not constraint.is_inequality)
    assert constraint.is_equality is (symbol == "==")


@pytest.mark.parametrize("attribute", ["lhs", "rhs", "is_equality", "is_inequality"])
def test_properties_are_read_only(variant, attribute):
    constraint = variant.a >= 1
    with pytest.raises(AttributeError):
        setattr(constraint, attribute, 0)
    with pytest.raises(AttributeError):
        constraint.__dict__
    with pytest.raises(AttributeError):
        constraint.new_attribute = 1


def test_identity_equality_hash_and_truth(variant):
    first = variant.a >= 1
    second = variant.a >= 1
    assert first == first
    assert not (first == second)
    assert first != second
    assert hash(first) == object.__hash__(first)
    assert bool(first) and bool(variant.a == 0)
    assert len({first, second, first}) == 2


@pytest.mark.parametrize("name", ["real", "complex"])
def test_constraint_classes_have_no_constructor(variant, name):
    cls = getattr(variant, name)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls(variant.a, 1)
