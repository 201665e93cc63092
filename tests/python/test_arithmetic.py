"""Arithmetic and comparison protocol of the eight algebra classes.

Every (left kind, operator, right kind) combination is walked for both families; the result's class
comes from the promotion rules and its value is checked against a numeric model: commutative
variables evaluate to numbers, non-commutative ones to 2x2 matrices, so sums, products, word order
and real-to-complex promotion are all seen through the value of the result.
"""

import decimal
import math
import numbers
import operator
import re
from fractions import Fraction

import numpy as np
import pytest

import velmora._accelerate as accelerate

_C = accelerate.polynomials.commutative_polynomials
_N = accelerate.polynomials.noncommutative_polynomials
_R = accelerate.relaxations


class FloatOnly:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"FloatOnly({self.value})"


class IndexOnly:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"IndexOnly({self.value})"


class ComplexOnly:
    def __init__(self, value):
        self.value = value

    def __complex__(self):
        return self.value

    def __repr__(self):
        return f"ComplexOnly({self.value})"


class TowerComplex:
    """Registered as numbers.Complex (not Real) and offering __float__, as NumPy's complex scalars do."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value.real

    def __complex__(self):
        return self.value

    def __repr__(self):
        return f"TowerComplex({self.value})"


numbers.Complex.register(TowerComplex)


# name -> (value, 'r' for a real scalar or 'c' for a complex one)
SCALARS = {
    "int": (3, "r"),
    "bool": (True, "r"),
    "float": (-0.5, "r"),
    "complex": (1 - 2j, "c"),
    "fraction": (Fraction(3, 4), "r"),
    "np.float64": (np.float64(2.5), "r"),
    "np.bool_": (np.True_, "r"),
    "complex-only": (ComplexOnly(2 + 1j), "c"),
    "numbers.Complex": (TowerComplex(-1 + 0.5j), "c"),
    "np.complex128": (np.complex128(1 + 2j), "c"),
    "np.complex64": (np.complex64(3j), "c"),
    "np.complex128 real-valued": (np.complex128(2), "c"),
    "float-only": (FloatOnly(1.5), "r"),
    "index-only": (IndexOnly(4), "r"),
}
# NumPy scalars on the left hand their operators to NumPy's own machinery first; only Python-level
# scalars are used there.
LEFT_SCALARS = [name for name in SCALARS if not name.startswith("np.")]
ALGEBRA = ["op", "mon", "rp", "cp"]
FAMILIES = ["commutative", "noncommutative"]


class Family:
    """The four algebra kinds of one family, sample operands and a numeric model."""

    def __init__(self, name):
        self.name = name
        if name == "commutative":
            self.generate = _C._commutative_operators.generate_commutative_variables
            self.classes = {
                "op": _C._commutative_operators.CommutativeOperator,
                "mon": _C._commutative_monomials.CommutativeMonomial,
                "rp": _C._commutative_polynomials.RealCoefficientsCommutativePolynomial,
                "cp": _C._commutative_polynomials.ComplexCoefficientsCommutativePolynomial,
                "real constraint": _R.RealCoefficientsCommutativeConstraint,
                "complex constraint": _R.ComplexCoefficientsCommutativeConstraint,
            }
            self.label = "x"
            self.one = 1.0
            self.values = {0: 0.7, 1: -1.3}
        else:
            self.generate = _N._noncommutative_operators.generate_noncommutative_variables
            self.classes = {
                "op": _N._noncommutative_operators.NonCommutativeOperator,
                "mon": _N._noncommutative_monomials.NonCommutativeMonomial,
                "rp": _N._noncommutative_polynomials.RealCoefficientsNonCommutativePolynomial,
                "cp": _N._noncommutative_polynomials.ComplexCoefficientsNonCommutativePolynomial,
                "real constraint": _R.RealCoefficientsNonCommutativeConstraint,
                "complex constraint": _R.ComplexCoefficientsNonCommutativeConstraint,
            }
            self.label = "A"
            self.one = np.eye(2)
            self.values = {0: np.array([[1.0, 2.0], [0.5, -1.0]]), 1: np.array([[0.3, -1.0], [2.0, 0.25]])}
        self.a, self.b = self.generate(self.label, 2)
        a, b = self.a, self.b
        self.operands = {"op": a, "mon": a * b, "rp": 2 * a - b + 3, "cp": (1 + 2j) * a + b}

    def operand(self, kind):
        if kind in self.operands:
            return self.operands[kind]
        return SCALARS[kind][0]

    def kind(self, name):
        return name if name in ALGEBRA else SCALARS[name][1]

    # numeric model -----------------------------------------------------------------------------
    def monomial_value(self, text):
        if self.name == "commutative":
            if text == "1":
                return 1.0
            pattern = r"x_\((\d+)\)(?:\^(\d+))?"
            assert re.fullmatch(f"(?:{pattern})+", text), text
            value = 1.0
            for index, exponent in re.findall(pattern, text):
                value *= self.values[int(index)] ** int(exponent or 1)
            return value
        if re.fullmatch(r"I_\d+", text):
            return np.eye(2)
        pattern = r"A\((\d+)\)"
        assert re.fullmatch(f"(?:{pattern})+", text), text
        value = np.eye(2)
        for index in re.findall(pattern, text):
            value = value @ self.values[int(index)]
        return value

    def value(self, obj):
        if isinstance(obj, (self.classes["rp"], self.classes["cp"])):
            total = 0 * self.one
            for monomial, coefficient in obj.as_dict().items():
                total = total + coefficient * self.monomial_value(str(monomial))
            return total
        if isinstance(obj, (self.classes["op"], self.classes["mon"])):
            return self.monomial_value(str(obj))
        return complex(obj) * self.one

    def combine(self, symbol, left, right):
        if symbol == "*" and self.name == "noncommutative":
            return left @ right
        return BINARY[symbol](left, right)

    def power(self, value, n):
        if self.name == "commutative":
            return value**n
        return np.linalg.matrix_power(value, n)


@pytest.fixture(params=FAMILIES, scope="module")
def family(request):
    return Family(request.param)


def other_family(family):
    return Family("noncommutative" if family.name == "commutative" else "commutative")


def assert_close(actual, expected):
    assert np.allclose(actual, expected, rtol=1e-12, atol=1e-12), (actual, expected)


def coefficients(poly):
    return [(str(monomial), coefficient) for monomial, coefficient in poly.as_dict().items()]


# ---------------------------------------------------------------------------------------------------
# + - * /

BINARY = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv}


def expected_kind(symbol, left, right):
    """Result kind of `left symbol right`, or TypeError when the protocol declines."""
    kinds = {left, right}
    complex_part = bool(kinds & {"cp", "c"})
    if symbol == "/":
        if left not in ALGEBRA or right not in ("r", "c"):
            return TypeError
        return "cp" if complex_part else "rp"
    if symbol in "+-":
        return "cp" if complex_part else "rp"
    if complex_part:
        return "cp"
    if kinds & {"rp", "r"}:
        return "rp"
    return "mon"


PAIRS = (
    [(left, right) for left in ALGEBRA for right in ALGEBRA]
    + [(left, right) for left in ALGEBRA for right in SCALARS]
    + [(left, right) for left in LEFT_SCALARS for right in ALGEBRA]
)


@pytest.mark.parametrize("symbol", list(BINARY))
@pytest.mark.parametrize("left, right", PAIRS)
def test_binary_operation_result_class_and_value(family, symbol, left, right):
    a, b = family.operand(left), family.operand(right)
    expected = expected_kind(symbol, family.kind(left), family.kind(right))
    if expected is TypeError:
        with pytest.raises(TypeError):
            BINARY[symbol](a, b)
        return
    result = BINARY[symbol](a, b)
    assert type(result) is family.classes[expected]
    if symbol == "/":
        expected_value = family.value(a) / complex(b)
    else:
        expected_value = family.combine(symbol, family.value(a), family.value(b))
    assert_close(family.value(result), expected_value)


@pytest.mark.parametrize("symbol", list(BINARY))
@pytest.mark.parametrize("kind", ALGEBRA)
def test_operands_of_other_family_are_refused(family, symbol, kind):
    other = other_family(family)
    mine, theirs = family.operand(kind), other.operand(kind)
    for left, right in ((mine, theirs), (theirs, mine)):
        with pytest.raises(TypeError):
            BINARY[symbol](left, right)


REFUSED = {
    "None": None,
    "str": "1",
    "list": [1],
    "dict": {},
    "object": object(),
    "strategy": accelerate.polynomials.RewritingStrategy.Greedy,
}


@pytest.mark.parametrize("symbol", list(BINARY))
@pytest.mark.parametrize("refused", list(REFUSED))
def test_unsupported_operands_are_refused_on_both_sides(family, symbol, refused):
    value = REFUSED[refused]
    for kind in ALGEBRA:
        with pytest.raises(TypeError):
            BINARY[symbol](family.operand(kind), value)
        with pytest.raises(TypeError):
            BINARY[symbol](value, family.operand(kind))


@pytest.mark.parametrize("symbol", list(BINARY))
def test_constraint_operands_are_refused(family, symbol):
    constraint = family.a >= 1
    for kind in ALGEBRA:
        with pytest.raises(TypeError):
            BINARY[symbol](family.operand(kind), constraint)
        with pytest.raises(TypeError):
            BINARY[symbol](constraint, family.operand(kind))


@pytest.mark.parametrize(
    "apply",
    [
        operator.pos,
        operator.abs,
        operator.invert,
        lambda v: v // 2,
        lambda v: v % 2,
        lambda v: divmod(v, 2),
        lambda v: v @ v,
        float,
        complex,
        operator.index,
    ],
    ids=["pos", "abs", "invert", "floordiv", "mod", "divmod", "matmul", "float", "complex", "index"],
)
@pytest.mark.parametrize("kind", ALGEBRA)
def test_operations_outside_the_protocol_are_refused(family, kind, apply):
    with pytest.raises(TypeError):
        apply(family.operand(kind))


def test_in_place_operators_rebind_and_leave_the_operand_alone(family):
    original = family.a
    text = str(original)
    value = original
    value += 1
    value *= 2
    value -= family.b
    value /= 4
    assert type(value) is family.classes["rp"]
    assert str(original) == text
    expected = ((family.value(original) + family.one) * 2 - family.value(family.b)) / 4
    assert_close(family.value(value), expected)


# ---------------------------------------------------------------------------------------------------
# unary minus


@pytest.mark.parametrize("kind", ALGEBRA)
def test_negation(family, kind):
    operand = family.operand(kind)
    result = -operand
    assert type(result) is family.classes["cp" if kind == "cp" else "rp"]
    assert_close(family.value(result), -family.value(operand))


@pytest.mark.parametrize(
    "family_name, build, text",
    [
        ("commutative", lambda a, b: -a, "-x_(0)"),
        ("commutative", lambda a, b: -(a * b), "-x_(0)x_(1)"),
        ("commutative", lambda a, b: -(a**0), "-1"),
        ("noncommutative", lambda a, b: -a, "-A(0)"),
        ("noncommutative", lambda a, b: -(b * a), "-A(1)A(0)"),
        ("noncommutative", lambda a, b: -(a**0), "-I"),
    ],
)
def test_negated_operator_and_monomial_display(family_name, build, text):
    family = Family(family_name)
    result = build(family.a, family.b)
    assert str(result) == text
    assert [value for _, value in coefficients(result)] == [-1.0]


def test_negation_keeps_moment_matrix_of_a_monomial(family):
    (z,), identity = family.generate(family.label, 1, moment_matrix_id=3, return_identity=True)
    for operand in (z, z * z, identity):
        (monomial,) = (-operand).as_dict()
        assert monomial.moment_matrix_id == 3


# ---------------------------------------------------------------------------------------------------
# division by zero


@pytest.mark.parametrize(
    "family_name, build, text",
    [
        ("commutative", lambda a, b: a / 0, "inf * x_(0)"),
        ("commutative", lambda a, b: a / 0.0, "inf * x_(0)"),
        ("commutative", lambda a, b: (a - b) / 0, "inf * x_(0) - inf * x_(1)"),
        ("commutative", lambda a, b: a / -0.0, "-inf * x_(0)"),
        ("commutative", lambda a, b: a / False, "inf * x_(0)"),
        ("noncommutative", lambda a, b: a / 0, "inf * A(0)"),
        ("noncommutative", lambda a, b: (3 - b) / 0, "inf * I - inf * A(1)"),
    ],
)
def test_division_by_real_zero_gives_infinite_coefficients(family_name, build, text):
    family = Family(family_name)
    result = build(family.a, family.b)
    assert type(result) is family.classes["rp"]
    assert str(result) == text


@pytest.mark.parametrize("kind", ALGEBRA)
def test_division_by_complex_zero_gives_nan_coefficients(family, kind):
    result = family.operand(kind) / 0j
    assert type(result) is family.classes["cp"]
    values = [value for _, value in coefficients(result)]
    assert values
    for value in values:
        assert math.isnan(value.real) and math.isnan(value.imag)


# ---------------------------------------------------------------------------------------------------
# powers

POWER_RESULT = {"op": "mon", "mon": "mon", "rp": "rp", "cp": "cp"}


@pytest.mark.parametrize("n", [0, 1, 2, 3])
@pytest.mark.parametrize("kind", ALGEBRA)
def test_power_result_class_and_value(family, kind, n):
    operand = family.operand(kind)
    result = operand**n
    assert type(result) is family.classes[POWER_RESULT[kind]]
    assert_close(family.value(result), family.power(family.value(operand), n))
    assert type(pow(operand, n, None)) is type(result)


def test_power_zero_is_the_identity_of_the_moment_matrix(family):
    (z,) = family.generate(family.label, 1, moment_matrix_id=3)
    for base in (z, z * z):
        identity = base**0
        assert type(identity) is family.classes["mon"]
        assert len(identity) == 0
        assert identity.moment_matrix_id == 3
    (monomial,) = ((2 * z) ** 0).as_dict()
    assert monomial.moment_matrix_id == 3
    assert str((z - z) ** 0) == "0"


@pytest.mark.parametrize(
    "exponent", [True, np.int64(2), IndexOnly(2)], ids=["bool", "np.int64", "index-only"]
)
def test_power_accepts_integer_like_exponents(family, exponent):
    result = family.a**exponent
    assert type(result) is family.classes["mon"]
    assert_close(family.value(result), family.power(family.value(family.a), int(exponent)))


def test_power_255_is_the_largest_exponent(family):
    a = family.a
    monomial = a**255
    assert type(monomial) is family.classes["mon"]
    assert len(monomial) == 255
    expected = "x_(0)^255" if family.name == "commutative" else "A(0)" * 255
    assert str(monomial) == expected
    assert str((a**1) ** 255) == expected
    (coefficient,) = [value for _, value in coefficients((2 * a) ** 255)]
    assert coefficient == 2.0**255
    (coefficient,) = [value for _, value in coefficients((1j * a) ** 255)]
    assert coefficient == -1j


@pytest.mark.parametrize(
    "exponent",
    [256, -1, 10**400, 1.5, 2.0, 2j, "2", None, FloatOnly(2.0)],
    ids=["256", "-1", "huge", "1.5", "2.0", "2j", "str", "None", "float-only"],
)
@pytest.mark.parametrize("kind", ALGEBRA)
def test_power_with_bad_exponent_is_refused(family, kind, exponent):
    with pytest.raises(TypeError):
        family.operand(kind) ** exponent


@pytest.mark.parametrize("kind", ALGEBRA)
def test_power_with_modulo_or_algebra_exponent_is_refused(family, kind):
    operand = family.operand(kind)
    with pytest.raises(TypeError):
        pow(operand, 2, 3)
    with pytest.raises(TypeError):
        pow(operand, 2, 0)
    for exponent_kind in ALGEBRA:
        with pytest.raises(TypeError):
            operand ** family.operand(exponent_kind)


@pytest.mark.parametrize("base", [2, 2.0, 1j, True, Fraction(1, 2), FloatOnly(2.0)], ids=repr)
@pytest.mark.parametrize("kind", ALGEBRA)
def test_no_reflected_power(family, kind, base):
    with pytest.raises(TypeError):
        base ** family.operand(kind)


# ---------------------------------------------------------------------------------------------------
# comparisons


def constraint_class(family, left, right):
    complex_part = {family.kind(left), family.kind(right)} & {"cp", "c"}
    return family.classes["complex constraint" if complex_part else "real constraint"]


def assert_side(family, side, expected, constraint_cls):
    """A side holds either a scalar (as float or complex) or a polynomial of the variant."""
    is_complex = constraint_cls is family.classes["complex constraint"]
    if isinstance(expected, tuple(family.classes[kind] for kind in ALGEBRA)):
        assert type(side) is family.classes["cp" if is_complex else "rp"]
    else:
        assert type(side) is (complex if is_complex else float)
    assert_close(family.value(side), family.value(expected))


COMPARISON_PAIRS = [(left, right) for left in ALGEBRA for right in ALGEBRA + list(SCALARS)]


@pytest.mark.parametrize("symbol", ["==", ">=", "<="])
@pytest.mark.parametrize("left, right", COMPARISON_PAIRS)
def test_comparison_builds_constraint(family, symbol, left, right):
    a, b = family.operand(left), family.operand(right)
    constraint = {"==": operator.eq, ">=": operator.ge, "<=": operator.le}[symbol](a, b)
    cls = constraint_class(family, left, right)
    assert type(constraint) is cls
    assert constraint.is_equality is (symbol == "==")
    assert constraint.is_inequality is (symbol != "==")
    # a <= b is stored as b >= a
    lhs, rhs = (b, a) if symbol == "<=" else (a, b)
    assert_side(family, constraint.lhs, lhs, cls)
    assert_side(family, constraint.rhs, rhs, cls)


@pytest.mark.parametrize(
    "symbol, stored",
    [("==", "=="), ("<=", ">="), (">=", "<=")],
)
@pytest.mark.parametrize("left", LEFT_SCALARS)
@pytest.mark.parametrize("right", ALGEBRA)
def test_comparison_with_scalar_on_the_left_is_reflected(family, symbol, stored, left, right):
    # Python runs the algebra object's reflected comparison: s == X -> X == s, s <= X -> X >= s,
    # s >= X -> X <= s (stored as s >= X).
    s, x = family.operand(left), family.operand(right)
    constraint = {"==": operator.eq, ">=": operator.ge, "<=": operator.le}[symbol](s, x)
    cls = constraint_class(family, left, right)
    assert type(constraint) is cls
    lhs, rhs = (s, x) if stored == "<=" else (x, s)
    assert_side(family, constraint.lhs, lhs, cls)
    assert_side(family, constraint.rhs, rhs, cls)
    assert constraint.is_equality is (symbol == "==")


@pytest.mark.parametrize("left, right", COMPARISON_PAIRS + [(s, k) for s in LEFT_SCALARS for k in ALGEBRA])
def test_not_equal_is_false_and_ordering_is_refused(family, left, right):
    a, b = family.operand(left), family.operand(right)
    assert (a != b) is False
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        a > b


BUILDER_MESSAGE = {
    "commutative": "Couldn't build a commutative Constraint from the provided operands. "
    "Both sides must be coercible to a commutative polynomial or scalar.",
    "noncommutative": "Couldn't build a non-commutative Constraint from the provided operands. "
    "Both sides must be coercible to a non-commutative polynomial or scalar.",
}


@pytest.mark.parametrize("symbol", ["==", "!=", "<=", ">="])
@pytest.mark.parametrize("refused", list(REFUSED) + ["constraint", "other family"])
@pytest.mark.parametrize("kind", ALGEBRA)
def test_comparison_with_refused_operand_raises_builder_error(family, kind, refused, symbol):
    if refused == "constraint":
        value = family.b <= 2
    elif refused == "other family":
        value = other_family(family).operand(kind)
    else:
        value = REFUSED[refused]
    compare = {"==": operator.eq, "!=": operator.ne, ">=": operator.ge, "<=": operator.le}[symbol]
    with pytest.raises(TypeError) as info:
        compare(family.operand(kind), value)
    assert str(info.value) == BUILDER_MESSAGE[family.name]
    # with the refused value on the left, Python ends up in the algebra object's reflected comparison
    with pytest.raises(TypeError):
        compare(value, family.operand(kind))


# ---------------------------------------------------------------------------------------------------
# exact values and displays


@pytest.mark.parametrize(
    "family_name, build, text",
    [
        ("commutative", lambda a, b: a + 1, "1 + x_(0)"),
        ("commutative", lambda a, b: a + 0, "x_(0)"),
        ("commutative", lambda a, b: a + True, "1 + x_(0)"),
        ("commutative", lambda a, b: a + 1j, "1i + x_(0)"),
        ("commutative", lambda a, b: 1j + a, "1i + x_(0)"),
        ("commutative", lambda a, b: 5 - a, "5 - x_(0)"),
        ("commutative", lambda a, b: a - 5, "-5 + x_(0)"),
        ("commutative", lambda a, b: a * 0, "0"),
        ("commutative", lambda a, b: 0 * a, "0"),
        ("commutative", lambda a, b: a * 0j, "0"),
        ("commutative", lambda a, b: 0.0 * (a + b), "0"),
        ("commutative", lambda a, b: a / 2, "0.5 * x_(0)"),
        ("commutative", lambda a, b: a / 2j, "- 0.5i * x_(0)"),
        ("commutative", lambda a, b: 2 * a * (1 + 1j), "(2+2i) * x_(0)"),
        ("commutative", lambda a, b: a * b * 1j, "1i * x_(0)x_(1)"),
        ("commutative", lambda a, b: (a + 1) * (1j * b), "1i * x_(0)x_(1) + 1i * x_(1)"),
        ("commutative", lambda a, b: Fraction(1, 2) * a, "0.5 * x_(0)"),
        ("commutative", lambda a, b: FloatOnly(0.25) + a, "0.25 + x_(0)"),
        ("commutative", lambda a, b: IndexOnly(3) * a, "3 * x_(0)"),
        ("commutative", lambda a, b: ComplexOnly(1 + 2j) * a, "(1+2i) * x_(0)"),
        ("commutative", lambda a, b: a + np.True_, "1 + x_(0)"),
        ("commutative", lambda a, b: a * np.float64(1.5), "1.5 * x_(0)"),
        ("commutative", lambda a, b: a * a, "x_(0)^2"),
        ("commutative", lambda a, b: b * a, "x_(0)x_(1)"),
        ("commutative", lambda a, b: a**0, "1"),
        ("commutative", lambda a, b: a - a, "0"),
        ("commutative", lambda a, b: a + a, "2 * x_(0)"),
        ("noncommutative", lambda a, b: a * b, "A(0)A(1)"),
        ("noncommutative", lambda a, b: b * a, "A(1)A(0)"),
        ("noncommutative", lambda a, b: 3 + a, "3 * I + A(0)"),
        ("noncommutative", lambda a, b: a + 1j, "1i * I + A(0)"),
        ("noncommutative", lambda a, b: a**0, "I_0"),
        ("noncommutative", lambda a, b: (a + b) ** 2, "A(0)A(0) + A(0)A(1) + A(1)A(0) + A(1)A(1)"),
        ("noncommutative", lambda a, b: (a * b) * (1 - 2j), "(1-2i) * A(0)A(1)"),
    ],
)
def test_result_display(family_name, build, text):
    family = Family(family_name)
    assert str(build(family.a, family.b)) == text


@pytest.mark.parametrize(
    "build, constant_shift",
    [
        (lambda p, a: p + 1j, 1j),
        (lambda p, a: 1j + p, 1j),
        (lambda p, a: p - 0j, 0),
        (lambda p, a: p * (1 + 0j), 0),
        (lambda p, a: (1 + 0j) * p, 0),
        (lambda p, a: p / (1 + 0j), 0),
        (lambda p, a: p + 0j * a, 0),
        (lambda p, a: p * ((1 + 0j) * a**0), 0),
        (lambda p, a: p + ComplexOnly(0j), 0),
    ],
    ids=["p+1j", "1j+p", "p-0j", "p*(1+0j)", "(1+0j)*p", "p/(1+0j)", "p+cp(0)", "p*cp(1)", "p+complex-only"],
)
def test_real_coefficients_are_promoted_with_zero_imaginary_part(family, build, constant_shift):
    real = family.operands["rp"]  # 3 + 2a - b
    result = build(real, family.a)
    assert type(result) is family.classes["cp"]
    expected = [(monomial, complex(value)) for monomial, value in coefficients(real)]
    expected[0] = (expected[0][0], expected[0][1] + constant_shift)
    got = coefficients(result)
    assert got == expected
    for _, value in got:
        assert type(value) is complex


def test_int_bool_and_float_never_promote(family):
    for scalar in (1, True, 1.0, np.float64(1.0), Fraction(1), FloatOnly(1.0), IndexOnly(1)):
        for kind in ("op", "mon", "rp"):
            operand = family.operand(kind)
            results = [operand + scalar, scalar + operand, operand * scalar, operand - scalar, operand / scalar]
            assert {type(result) for result in results} == {family.classes["rp"]}


class FloatAndComplex:
    """Outside the numeric tower, with both conversions: the real reading wins."""

    def __float__(self):
        return 2.0

    def __complex__(self):
        return 2 + 5j


@pytest.mark.parametrize("scalar", [FloatAndComplex(), decimal.Decimal("2")], ids=repr)
def test_numbers_outside_the_tower_keep_the_real_reading(family, scalar):
    for kind in ("op", "mon", "rp"):
        operand = family.operand(kind)
        for result in (operand + scalar, scalar + operand, operand * scalar, operand / scalar):
            assert type(result) is family.classes["rp"]
        assert_close(family.value(operand * scalar), 2 * family.value(operand))
        assert type(operand == scalar) is family.classes["real constraint"]


# ---------------------------------------------------------------------------------------------------
# reflected operations called by name


REFLECTED = {"__radd__": operator.add, "__rsub__": operator.sub, "__rmul__": operator.mul}


@pytest.mark.parametrize("name", list(REFLECTED))
@pytest.mark.parametrize("kind", ALGEBRA)
def test_reflected_methods_accept_only_scalars(family, name, kind):
    operand = family.operand(kind)
    method = getattr(operand, name)
    for other in [family.operand(k) for k in ALGEBRA] + [other_family(family).operand(kind), family.a >= 1, "1"]:
        assert method(other) is NotImplemented
    for scalar in ("int", "float", "complex", "complex-only"):
        value = family.operand(scalar)
        result = method(value)
        expected = REFLECTED[name](value, operand)
        assert type(result) is type(expected)
        assert coefficients(result) == coefficients(expected)


# ---------------------------------------------------------------------------------------------------
# failures of the algebra become ValueError


def _commutative_pair():
    x = _C._commutative_operators.generate_commutative_variables("x", 1)[0]
    z = _C._commutative_operators.generate_commutative_variables("z", 1, moment_matrix_id=1)[0]
    return x, z


def _noncommutative_pair():
    a = _N._noncommutative_operators.generate_noncommutative_variables("A", 1)[0]
    c = _N._noncommutative_operators.generate_noncommutative_variables("C", 1, moment_matrix_id=1)[0]
    return a, c


@pytest.mark.parametrize(
    "pair, build, message",
    [
        (
            _commutative_pair,
            lambda x, z: x * z,
            "Cannot multiply operator x_(0) with moment matrix index 0 "
            "with monomial z_(0) with moment matrix index 1.",
        ),
        (
            _commutative_pair,
            lambda x, z: (x + z) + 1,
            "Adding a scalar to a polynomial with monomials having different moment matrix indices "
            "is ambiguous. "
            "\n                Use the dedicated identity operator instead.",
        ),
        (
            _commutative_pair,
            lambda x, z: (x + 1) * (z + 1),
            "Can't multiply polynomial 1 + x_(0) with monomials having moment matrix index 0 with polynomial "
            "1 + z_(0) with \n                    monomials having moment matrix index 1",
        ),
        (
            _commutative_pair,
            lambda x, z: (x + z) ** 2,
            "Can't compute the power of a polynomial having monomials with different moment matrix indices.",
        ),
        (
            _noncommutative_pair,
            lambda a, c: a * c,
            "Cannot multiply operators from different parties: 0 and 1",
        ),
    ],
    ids=["op*op", "scalar-add", "poly*poly", "power", "noncommutative op*op"],
)
def test_algebra_failure_raises_value_error(pair, build, message):
    with pytest.raises(ValueError) as info:
        build(*pair())
    assert str(info.value) == message


def test_scalar_addition_with_mixed_moment_matrices_allows_zero():
    x, z = _commutative_pair()
    assert str((x + z) + 0) == str(x + z)
    assert str((x + z) - 0.0) == str(x + z)
