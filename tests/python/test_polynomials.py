"""Polynomials: display of numbers and terms, zero-coefficient rules, the polynomial methods, error
messages and the warning logged when a scalar is added to the zero polynomial.

Expressions in the tables use the shared variable names of ``conftest.py`` (``a`` is x_(0) or A(0),
``b`` is y_(0) or B(0), ``p`` a projector, ``h`` real/Hermitian, ``z`` lives in moment matrix 1,
``one``/``one1`` are the identities of moment matrices 0 and 1). The display string is the oracle.
"""

import collections
import fractions
import logging
import types
import weakref

import numpy as np
import pytest


def expected(family, commutative, noncommutative):
    return commutative if family.commutative else noncommutative


AMBIGUOUS_SCALAR = (
    "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. \n"
    + " " * 16
    + "Use the dedicated identity operator instead."
)
MIXED_PRODUCT = (
    "Can't multiply a polynomial having monomials with different moment matrix indices with another \n"
    + " " * 16
    + "polynomial."
)
DIFFERENT_PRODUCT = (
    "Can't multiply polynomial {} with monomials having moment matrix index {} with polynomial {} with \n"
    + " " * 20
    + "monomials having moment matrix index {}"
)
MIXED_MULTIPLIER = (
    "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator."
)
DIFFERENT_MULTIPLIER = (
    "Cannot multiply polynomial {} with monomials having moment matrix index {} with operator {} having "
    "moment matrix index {}."
)
MIXED_POWER = "Can't compute the power of a polynomial having monomials with different moment matrix indices."
ZERO_REPLACEMENT = "Can't replace the Zero polynomial."
NOT_FOUND = "Couldn't find monomial {} in the provided mapping."


# --- display --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("expression", "display"),
    [
        # numbers: shortest form that reads back, never an exponent
        ("2 * a", "2 * x_(0)"),
        ("0.5 * a", "0.5 * x_(0)"),
        ("1e-7 * a", "0.0000001 * x_(0)"),
        ("2.5e-5 * a", "0.000025 * x_(0)"),
        ("1e21 * a", "1000000000000000000000 * x_(0)"),
        ("2 ** 53 * a", "9007199254740992 * x_(0)"),
        ("1e23 * a", "100000000000000000000000 * x_(0)"),
        ("1.5e300 * a", "15" + "0" * 299 + " * x_(0)"),
        ("5e-324 * a", "0." + "0" * 323 + "5 * x_(0)"),
        ("123456.789 * a", "123456.789 * x_(0)"),
        ("a / 3", "0.3333333333333333 * x_(0)"),
        ("0.1 + a", "0.1 + x_(0)"),
        ("float('nan') * a", "NaN * x_(0)"),
        ("float('inf') * a", "inf * x_(0)"),
        ("-float('inf') * a", "-inf * x_(0)"),
        ("a / 0", "inf * x_(0)"),
        ("-a / 0", "-inf * x_(0)"),
        ("a - float('inf')", "-inf + x_(0)"),
        # signs
        ("-a", "-x_(0)"),
        ("a - b", "x_(0) - y_(0)"),
        ("a - 2 * b", "x_(0) - 2 * y_(0)"),
        ("-2 * a - b", "-2 * x_(0) - y_(0)"),
        ("a - 1", "-1 + x_(0)"),
        ("-1 - a", "-1 - x_(0)"),
        ("-0.5 + a", "-0.5 + x_(0)"),
        ("1 - 2 * a + a ** 2", "1 - 2 * x_(0) + x_(0)^2"),
        # term order: identity first, a prefix before its extensions, x*y before x^2
        ("a ** 2 + a * b", "x_(0)y_(0) + x_(0)^2"),
        ("b + a * b + a", "x_(0) + x_(0)y_(0) + y_(0)"),
        ("(a + b) ** 2", "2 * x_(0)y_(0) + x_(0)^2 + y_(0)^2"),
        ("(a + 1) + (2 * z + 3)", "1 + 3 + x_(0) + 2 * z_(0)"),
        ("a * h + h", "r_(0) + r_(0)x_(0)"),
        # zero polynomials and zero coefficients
        ("a - a", "0"),
        ("0 * a", "0"),
        ("(a + b) * 0", "0"),
        ("a * -0.0", "0"),
        ("(1e-200 * a) * (1e-200 * b)", "0 * x_(0)y_(0)"),
        ("(-1e-200 * a) * (1e-200 * b)", "0 * x_(0)y_(0)"),
        # a sum drops terms whose coefficient is zero, whichever side they come from
        ("b + (1e-200 * a) * (1e-200 * b)", "y_(0)"),
        ("(1e-200 * a) * (1e-200 * b) + 1", "1 + 0 * x_(0)y_(0)"),
    ],
)
def test_commutative_real_display(cvars, ev, expression, display):
    polynomial = ev(expression, cvars)
    assert str(polynomial) == display
    assert repr(polynomial) == display


@pytest.mark.parametrize(
    ("expression", "display"),
    [
        ("(1 - 2j) * a", "(1-2i) * x_(0)"),
        ("-3j * a", "- 3i * x_(0)"),
        ("3j * a", "3i * x_(0)"),
        ("1j * a", "1i * x_(0)"),
        ("(2 + 0j) * a", "2 * x_(0)"),
        ("(-2 + 0j) * a", "- 2 * x_(0)"),
        ("(1 + 0j) * a", "x_(0)"),
        ("(-1 + 0j) * a", "- x_(0)"),
        ("1j * (1j * a)", "- x_(0)"),
        ("(-1.5 - 2j) * a", "(-1.5-2i) * x_(0)"),
        ("(-1 + 2j) * a", "(-1+2i) * x_(0)"),
        ("(0.5 + 1e-7j) * a", "(0.5+0.0000001i) * x_(0)"),
        ("a * complex(0, float('inf'))", "infi * x_(0)"),
        ("a + complex(float('nan'), 0)", "NaN + x_(0)"),
        # the identity carries no " * 1"
        ("(1 + 2j) + a", "1+2i + x_(0)"),
        ("(1 - 2j) + a", "1-2i + x_(0)"),
        ("(-1.5 - 2j) + a", "-1.5-2i + x_(0)"),
        ("1j - 3j * a", "1i - 3i * x_(0)"),
        ("-2 + (1 + 0j) * a", "- 2 + x_(0)"),
        ("-2j + (1 + 0j) * a", "- 2i + x_(0)"),
        ("(1 - 2 * a + a ** 2) * (1 + 0j)", "1 - 2 * x_(0) + x_(0)^2"),
        # later terms
        ("b - 2j * a", "- 2i * x_(0) + y_(0)"),
        ("a + (-1 + 0j) * b", "x_(0) - y_(0)"),
        ("a + (-2 + 0j) * b", "x_(0) - 2 * y_(0)"),
        ("a + (-2 - 3j) * b", "x_(0) + (-2-3i) * y_(0)"),
        ("a - 2.5j * b", "x_(0) - 2.5i * y_(0)"),
        ("a + 2.5j * b", "x_(0) + 2.5i * y_(0)"),
        ("(1j * a + 1) * (1j * a - 1)", "- 1 - x_(0)^2"),
        # zero
        ("a * (1 + 0j) - a * (1 + 0j)", "0"),
        ("a * 0j", "0"),
    ],
)
def test_commutative_complex_display(cvars, ev, commutative, expression, display):
    polynomial = ev(expression, cvars)
    assert type(polynomial) is commutative.complex_polynomial
    assert str(polynomial) == display


@pytest.mark.parametrize(
    ("expression", "display"),
    [
        ("3 + a", "3 * I + A(0)"),
        ("1 + a", "I + A(0)"),
        ("a - 1", "-I + A(0)"),
        ("-2 + a", "-2 * I + A(0)"),
        ("0.5 + a", "0.5 * I + A(0)"),
        ("1e21 + a", "1000000000000000000000 * I + A(0)"),
        ("float('nan') + a", "NaN * I + A(0)"),
        ("a * b - b * a", "A(0)B(0) - B(0)A(0)"),
        ("(a + b) ** 2", "A(0)A(0) + A(0)B(0) + B(0)A(0) + B(0)B(0)"),
        ("a.adjoint() * a + a * a.adjoint()", "A(0)A(0)^† + A(0)^†A(0)"),
        ("(a + 1) + (2 * z + 3)", "I + 3 * I + A(0) + 2 * C(0)"),
        ("z + 1", "I + C(0)"),
        ("(1 + 2j) + a", "(1+2i) * I + A(0)"),
        ("(1 - 2j) + a", "(1-2i) * I + A(0)"),
        ("3j + a", "3i * I + A(0)"),
        ("(1 + 0j) + a", "I + A(0)"),
        ("(-1 + 0j) + a", "- I + A(0)"),
        ("-2j + a", "- 2i * I + A(0)"),
        ("(-2 + 0j) + a", "- 2 * I + A(0)"),
        ("(2 + 0j) * a", "2 * A(0)"),
        ("a - (1 + 0j)", "- I + A(0)"),
        ("b - 2j * a", "- 2i * A(0) + B(0)"),
        ("(1j * a + 1) * (1j * a - 1)", "- I - A(0)A(0)"),
        ("a - a", "0"),
    ],
)
def test_noncommutative_display(ncvars, ev, expression, display):
    assert str(ev(expression, ncvars)) == display


# --- arithmetic edge cases ------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        ("(a + z) + 0", "x_(0) + z_(0)", "A(0) + C(0)"),
        ("(a + z) - 0.0", "x_(0) + z_(0)", "A(0) + C(0)"),
        ("(a + z) + 0j", "x_(0) + z_(0)", "A(0) + C(0)"),
        ("(a - a) * (a + z)", "0", "0"),
        ("(a + z) * (a - a)", "0", "0"),
        ("(a + z) * 0", "0", "0"),
        ("(a + z) * 0j", "0", "0"),
        ("(a + z) / float('inf')", "0", "0"),
        ("(a - a) ** 0", "0", "0"),
        ("(a - a) * a", "0", "0"),
        ("a * (a - a)", "0", "0"),
        ("(a + 1) ** 0", "1", "I"),
        ("(z + 1) ** 0", "1", "I"),
        ("(a + 1) * one", "1 + x_(0)", "I + A(0)"),
        ("(z + 1) * one1", "1 + z_(0)", "I + C(0)"),
        ("(a + 1) * a", "x_(0) + x_(0)^2", "A(0) + A(0)A(0)"),
        ("a * (b + 1)", "x_(0) + x_(0)y_(0)", "A(0) + A(0)B(0)"),
        ("(b + 1) * a", "x_(0) + x_(0)y_(0)", "A(0) + B(0)A(0)"),
        ("(z + 1) * z", "z_(0) + z_(0)^2", "C(0) + C(0)C(0)"),
        ("(a + b) * (a - b)", "x_(0)^2 - y_(0)^2", "A(0)A(0) - A(0)B(0) + B(0)A(0) - B(0)B(0)"),
        ("(p + 1) ** 3", "1 + 7 * p_(0)", "I + 7 * P(0)"),
        ("(p * a + 1) * (p * b)", "p_(0)x_(0)y_(0) + p_(0)y_(0)", "P(0)A(0)P(0)B(0) + P(0)B(0)"),
        ("(a + 1) ** 3 - (a ** 3 + 3 * a ** 2 + 3 * a)", "1", "I"),
        ("2 - (a - a)", "2", "2 * I"),
    ],
)
def test_arithmetic_edge_cases(family, variables, ev, expression, commutative, noncommutative):
    assert str(ev(expression, variables)) == expected(family, commutative, noncommutative)


def test_power_zero_is_the_identity_of_the_polynomials_moment_matrix(variables, polynomial_class, coefficients):
    power = ((variables.z + 1) * coefficients.unit) ** 0
    assert type(power) is polynomial_class
    assert list(power.by_moment_matrix_id()) == [1]
    assert list(power.as_dict().values()) == [1.0]


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        ("(a + z) + 1", AMBIGUOUS_SCALAR, AMBIGUOUS_SCALAR),
        ("1 + (a + z)", AMBIGUOUS_SCALAR, AMBIGUOUS_SCALAR),
        ("(a + z) - 1", AMBIGUOUS_SCALAR, AMBIGUOUS_SCALAR),
        ("2 - (a + z)", AMBIGUOUS_SCALAR, AMBIGUOUS_SCALAR),
        ("(a + z) + 1j", AMBIGUOUS_SCALAR, AMBIGUOUS_SCALAR),
        ("(a + z) * (1 + 0j) + 2", AMBIGUOUS_SCALAR, AMBIGUOUS_SCALAR),
        ("(a + z) * (a + 1)", MIXED_PRODUCT, MIXED_PRODUCT),
        ("(a + 1) * (a + z)", MIXED_PRODUCT, MIXED_PRODUCT),
        ("(a + z) * (a + z)", MIXED_PRODUCT, MIXED_PRODUCT),
        (
            "(a + 1) * (z + 1)",
            DIFFERENT_PRODUCT.format("1 + x_(0)", 0, "1 + z_(0)", 1),
            DIFFERENT_PRODUCT.format("I + A(0)", 0, "I + C(0)", 1),
        ),
        (
            "(z + 1) * (a - 1)",
            DIFFERENT_PRODUCT.format("1 + z_(0)", 1, "-1 + x_(0)", 0),
            DIFFERENT_PRODUCT.format("I + C(0)", 1, "-I + A(0)", 0),
        ),
        (
            "((a + 1) * 1j) * (z + 1)",
            DIFFERENT_PRODUCT.format("1i + 1i * x_(0)", 0, "1 + z_(0)", 1),
            DIFFERENT_PRODUCT.format("1i * I + 1i * A(0)", 0, "I + C(0)", 1),
        ),
        ("(a + z) * a", MIXED_MULTIPLIER, MIXED_MULTIPLIER),
        ("(a + z) * (a * b)", MIXED_MULTIPLIER, MIXED_MULTIPLIER),
        ("(a + z) * one", MIXED_MULTIPLIER, MIXED_MULTIPLIER),
        (
            "(z + 1) * a",
            DIFFERENT_MULTIPLIER.format("1 + z_(0)", 1, "x_(0)", 0),
            DIFFERENT_MULTIPLIER.format("I + C(0)", 1, "A(0)", 0),
        ),
        (
            "(z + 1) * (a * b)",
            DIFFERENT_MULTIPLIER.format("1 + z_(0)", 1, "x_(0)y_(0)", 0),
            DIFFERENT_MULTIPLIER.format("I + C(0)", 1, "A(0)B(0)", 0),
        ),
        (
            "(a + 1) * one1",
            DIFFERENT_MULTIPLIER.format("1 + x_(0)", 0, "1", 1),
            DIFFERENT_MULTIPLIER.format("I + A(0)", 0, "I_1", 1),
        ),
        # a multiplier on the left meets every term on its own
        (
            "a * (z + 1)",
            "Cannot multiply operator x_(0) with moment matrix index 0 with monomial 1 with moment matrix "
            "index 1.",
            "Cannot multiply operators from different parties: 0 and 1",
        ),
        (
            "a * (a + z)",
            "Cannot multiply operator x_(0) with moment matrix index 0 with monomial z_(0) with moment "
            "matrix index 1.",
            "Cannot multiply operators from different parties: 0 and 1",
        ),
        (
            "z * (a + 1)",
            "Cannot multiply operator z_(0) with moment matrix index 1 with monomial 1 with moment matrix "
            "index 0.",
            "Cannot multiply operators from different parties: 1 and 0",
        ),
        (
            "(a * b) * (z + 1)",
            "Cannot multiply monomial x_(0)y_(0) with moment matrix index 0 with monomial 1 with moment "
            "matrix index 1.",
            "Cannot multiply monomials from different moment matrix indices: 0 and 1",
        ),
        (
            "(a * b) * (z * 1j)",
            "Cannot multiply monomial x_(0)y_(0) with moment matrix index 0 with monomial z_(0) with moment "
            "matrix index 1.",
            "Cannot multiply monomials from different parties: 0 and 1",
        ),
        ("(a + z) ** 0", MIXED_POWER, MIXED_POWER),
        ("(a + z) ** 1", MIXED_POWER, MIXED_POWER),
        ("(a + z) ** 2", MIXED_POWER, MIXED_POWER),
        ("((a + z) * 1j) ** 3", MIXED_POWER, MIXED_POWER),
    ],
)
def test_error_messages(family, variables, ev, expression, commutative, noncommutative):
    with pytest.raises(ValueError) as info:
        ev(expression, variables)
    assert type(info.value) is ValueError
    assert str(info.value) == expected(family, commutative, noncommutative)


# --- warning for a scalar added to the zero polynomial --------------------------------------------

LOGGER = "velmora.polynomials.polynomial"


@pytest.mark.parametrize(
    ("expression", "number", "commutative", "noncommutative"),
    [
        ("(a - a) + 5", "5", "5", "5 * I"),
        ("(z - z) + 5", "5", "5", "5 * I"),
        ("5 + (a - a)", "5", "5", "5 * I"),
        ("(a - a) - 5", "-5", "-5", "-5 * I"),
        ("(a - a) + 0.5", "0.5", "0.5", "0.5 * I"),
        ("(a - a) + 1e-7", "0.0000001", "0.0000001", "0.0000001 * I"),
        ("(a - a) + 2.5j", "0+2.5i", "2.5i", "2.5i * I"),
        ("(a - a) + (1 - 2j)", "1-2i", "1-2i", "(1-2i) * I"),
    ],
)
def test_scalar_added_to_zero_polynomial_is_logged(
    family, variables, ev, caplog, expression, number, commutative, noncommutative
):
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        result = ev(expression, variables)
    records = [record for record in caplog.records if record.name == LOGGER]
    assert len(records) == 1
    (record,) = records
    assert record.levelno == 30
    assert record.getMessage() == f"{number} was added to a zero polynomial, its moment matrix index has been set to 0."
    assert str(result) == expected(family, commutative, noncommutative)
    assert list(result.by_moment_matrix_id()) == [0]


@pytest.mark.parametrize("expression", ["(a - a) + 0", "(a - a) - 0j", "a + 5", "(z + 1) + 5"])
def test_other_scalar_additions_are_not_logged(variables, ev, caplog, expression):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        ev(expression, variables)
    assert [record for record in caplog.records if record.name == LOGGER] == []


# --- chop and is_zero -----------------------------------------------------------------------------

DEFAULT = object()


@pytest.mark.parametrize(
    ("expression", "delta", "display"),
    [
        ("0.5 * a + 0.6 * b", 0.5, "0.6 * y_(0)"),
        ("-0.7 * a + 0.2", 0.5, "-0.7 * x_(0)"),
        ("-0.5 * a - 0.6 * b", 0.5, "-0.6 * y_(0)"),
        ("1e-11 * a + b", DEFAULT, "y_(0)"),
        ("1e-10 * a + b", DEFAULT, "y_(0)"),
        ("2e-10 * a + b", DEFAULT, "0.0000000002 * x_(0) + y_(0)"),
        ("float('nan') * a + b", DEFAULT, "y_(0)"),
        ("float('inf') * a + b", 1e300, "inf * x_(0)"),
        ("(1e-200 * a) * (1e-200 * b) + 1", DEFAULT, "1"),
        ("(1e-200 * a) * (1e-200 * b)", 0.0, "0"),
        ("(1e-200 * a) * (1e-200 * b)", -1.0, "0 * x_(0)y_(0)"),
        ("0.5 * a + 0.6 * b", fractions.Fraction(1, 2), "0.6 * y_(0)"),
        ("0.5 * a + 0.6 * b", np.float32(0.5), "0.6 * y_(0)"),
        ("0.5 * a + 2 * b", True, "2 * y_(0)"),
        ("0.5 * a + 2 * b", 0, "0.5 * x_(0) + 2 * y_(0)"),
        # complex: each part is dropped first, then the modulus decides
        ("(0.3 + 0.6j) * a", 0.5, "0.6i * x_(0)"),
        ("(-0.3 - 0.6j) * a", 0.5, "- 0.6i * x_(0)"),
        ("(0.6 + 0.1j) * a", 0.5, "0.6 * x_(0)"),
        ("(0.4 + 0.4j) * a", 0.5, "0"),
        ("(0.5 + 0.5j) * a", 0.5, "0"),
        ("(0.6 + 0.6j) * a", 0.5, "(0.6+0.6i) * x_(0)"),
        ("complex(float('nan'), 0) * a + 1j * b", DEFAULT, "1i * y_(0)"),
        ("(1e-11 + 1e-11j) * a + 1j * b", DEFAULT, "1i * y_(0)"),
    ],
)
def test_chop(cvars, ev, expression, delta, display):
    polynomial = ev(expression, cvars)
    before = str(polynomial)
    chopped = polynomial.chop() if delta is DEFAULT else polynomial.chop(delta)
    assert type(chopped) is type(polynomial)
    assert str(chopped) == display
    assert str(polynomial) == before


def test_chop_by_keyword(polynomial_class, variables, coefficients):
    polynomial = (0.5 * variables.a + 0.6 * variables.b + 0.25) * coefficients.unit
    chopped = polynomial.chop(delta=0.5)
    assert type(chopped) is polynomial_class
    assert str(chopped) == str(0.6 * variables.b * coefficients.unit)


@pytest.mark.parametrize(
    ("expression", "delta", "result"),
    [
        ("a - a", DEFAULT, True),
        ("a - a", None, True),
        ("a - a", 0.5, True),
        ("(1e-200 * a) * (1e-200 * b)", DEFAULT, False),
        ("(1e-200 * a) * (1e-200 * b)", None, False),
        ("(1e-200 * a) * (1e-200 * b)", 1e-12, True),
        ("0.5 * a", DEFAULT, False),
        ("0.5 * a", 0.5, True),
        ("0.5 * a", 0.4, False),
        ("0.5 * a", 1, True),
        ("(0.4 + 0.4j) * a", 0.5, True),
        ("(0.4 + 0.4j) * a", None, False),
        ("float('nan') * a", DEFAULT, False),
        ("float('nan') * a", 1.0, True),
    ],
)
def test_is_zero(cvars, ev, expression, delta, result):
    polynomial = ev(expression, cvars)
    value = polynomial.is_zero() if delta is DEFAULT else polynomial.is_zero(delta)
    assert value is result


def test_is_zero_by_keyword(variables, coefficients):
    polynomial = 0.5 * variables.a * coefficients.unit
    assert polynomial.is_zero(delta=0.5) is True
    assert polynomial.is_zero(delta=None) is False


@pytest.mark.parametrize(
    ("call", "parameter"),
    [
        (lambda p: p.chop(None), "delta"),
        (lambda p: p.chop(delta=None), "delta"),
        (lambda p: p.chop("0.5"), "delta"),
        (lambda p: p.chop(0.5j), "delta"),
        (lambda p: p.chop(np.complex128(0.5)), "delta"),
        (lambda p: p.is_zero(np.complex64(0.5)), "delta"),
        (lambda p: p.is_zero("0.5"), "delta"),
        (lambda p: p.is_zero([]), "delta"),
        (lambda p: p.change_variables([]), "mapping"),
        (lambda p: p.change_variables(None), "mapping"),
        (lambda p: p.change_variables(types.MappingProxyType({})), "mapping"),
        (lambda p: p.change_variables(collections.UserDict()), "mapping"),
    ],
)
def test_argument_type_errors_name_the_parameter(variables, coefficients, call, parameter):
    polynomial = (variables.a + 1) * coefficients.unit
    with pytest.raises(TypeError) as info:
        call(polynomial)
    prefix = f"argument '{parameter}': "
    assert str(info.value).startswith(prefix) and len(str(info.value)) > len(prefix)


@pytest.mark.parametrize(
    "call",
    [
        lambda p: p.chop(0.5, 0.5),
        lambda p: p.chop(threshold=0.5),
        lambda p: p.is_zero(0.5, 0.5),
        lambda p: p.degree(1),
        lambda p: p.adjoint(1),
        lambda p: p.as_dict(1),
        lambda p: p.by_moment_matrix_id(1),
        lambda p: p.change_variables(),
        lambda p: p.change_variables({}, {}),
        lambda p: p.change_variables(values={}),
    ],
)
def test_argument_parsing_errors(variables, call):
    with pytest.raises(TypeError):
        call(variables.a + 1)


# --- degree, adjoint ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        ("a - a", 0, 0),
        ("a + 3 - a", 0, 0),
        ("a + 1", 1, 1),
        ("a ** 2 * b + a", 3, 3),
        ("(a + 1) ** 3", 3, 3),
        ("a * b - b * a", 0, 2),
        ("(p + a) ** 2", 2, 2),
        ("(z + 1) * z", 2, 2),
        ("a ** 200 + b ** 100", 200, 200),
        ("a ** 255 + 1", 255, 255),
        ("(1e-200 * a) * (1e-200 * b)", 2, 2),
    ],
)
def test_degree(family, variables, ev, coefficients, expression, commutative, noncommutative):
    degree = (ev(expression, variables) * coefficients.unit).degree()
    assert type(degree) is int
    assert degree == expected(family, commutative, noncommutative)


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        ("(1 + 2j) * h", "(1-2i) * r_(0)", "(1-2i) * H(0)"),
        ("(1 + 2j) * a * b", "(1-2i) * x_(0)^*y_(0)^*", "(1-2i) * B(0)^†A(0)^†"),
        ("a + 2 * a.adjoint()", "2 * x_(0) + x_(0)^*", "2 * A(0) + A(0)^†"),
        ("a * b + 2j * h", "- 2i * r_(0) + x_(0)^*y_(0)^*", "B(0)^†A(0)^† - 2i * H(0)"),
        ("3 + a", "3 + x_(0)^*", "3 * I + A(0)^†"),
        ("(2 - 1j) + z", "2+1i + z_(0)^*", "(2+1i) * I + C(0)^†"),
        ("p * a * h - 3j", "3i + p_(0)r_(0)x_(0)^*", "3i * I + H(0)A(0)^†P(0)"),
        ("a - a", "0", "0"),
    ],
)
def test_adjoint(family, variables, ev, expression, commutative, noncommutative):
    polynomial = ev(expression, variables)
    adjoint = polynomial.adjoint()
    assert type(adjoint) is type(polynomial)
    assert str(adjoint) == expected(family, commutative, noncommutative)
    assert str(adjoint.adjoint()) == str(polynomial)


def test_adjoint_of_a_complex_polynomial_with_real_coefficients(variables):
    polynomial = (variables.h + 2) * (1 + 0j)
    assert list(polynomial.adjoint().as_dict().values()) == [2 + 0j, 1 + 0j]


# --- as_dict, by_moment_matrix_id -----------------------------------------------------------------


def test_as_dict(family, variables, coefficients, polynomial_class):
    polynomial = (2 * variables.a + 3) * coefficients.unit
    assert type(polynomial) is polynomial_class
    terms = polynomial.as_dict()
    assert type(terms) is dict
    assert all(type(key) is family.monomial for key in terms)
    assert all(type(value) is coefficients.python_type for value in terms.values())
    assert [(str(key), value) for key, value in terms.items()] == [
        (family.identity_display(0), 3.0),
        (expected(family, "x_(0)", "A(0)"), 2.0),
    ]
    assert [key.moment_matrix_id for key in terms] == [0, 0]


def test_as_dict_follows_monomial_order_across_moment_matrices(family, variables):
    polynomial = (2 * variables.z + 3) + (variables.a + 1)
    terms = polynomial.as_dict()
    assert [str(key) for key in terms] == expected(
        family, ["1", "1", "x_(0)", "z_(0)"], ["I_0", "I_1", "A(0)", "C(0)"]
    )
    assert [key.moment_matrix_id for key in terms] == [0, 1, 0, 1]
    assert list(terms.values()) == [1.0, 3.0, 1.0, 2.0]


def test_complex_coefficients_in_as_dict(variables):
    polynomial = (1 - 2j) * variables.a + 0.5
    assert list(polynomial.as_dict().values()) == [0.5 + 0j, 1 - 2j]


def test_by_moment_matrix_id(family, variables, coefficients, polynomial_class):
    polynomial = ((2 * variables.z + 3) + (variables.a + 1)) * coefficients.unit
    groups = polynomial.by_moment_matrix_id()
    assert type(groups) is dict
    assert list(groups) == [0, 1]
    assert all(type(key) is int for key in groups)
    assert all(type(value) is polynomial_class for value in groups.values())
    assert {key: str(value) for key, value in groups.items()} == {
        0: str((variables.a + 1) * coefficients.unit),
        1: str((2 * variables.z + 3) * coefficients.unit),
    }


def test_zero_polynomial_has_no_terms(polynomial_class, variables, coefficients):
    zero = (variables.a + 2 * variables.b + 1) * coefficients.unit
    zero = zero - zero
    assert type(zero) is polynomial_class
    assert zero.is_zero()
    assert zero.as_dict() == {}
    assert zero.by_moment_matrix_id() == {}
    assert zero.degree() == 0
    assert str(zero) == "0"


# --- change_variables -----------------------------------------------------------------------------


class Symbol:
    """A stand-in for a solver variable that records the arithmetic done with it."""

    def __init__(self, text, log=None):
        self.text = text
        self.log = log

    def __mul__(self, other):
        if self.log is not None:
            self.log.append(self.text)
        return Symbol(f"({self.text}*{other!r})")

    def __add__(self, other):
        return Symbol(f"({self.text}+{other.text})")


@pytest.fixture
def mapping(variables):
    """Values for 1, a and b (a keyed by its operator, b by its monomial)."""
    return {variables.one: 1.0, variables.a: 5.0, variables.b**1: 7.0}


def test_change_variables_with_numbers(variables, coefficients, mapping):
    polynomial = (2 * variables.a + 3 - variables.b) * coefficients.unit
    value = polynomial.change_variables(mapping)
    assert type(value) is coefficients.python_type
    assert value == 6.0


def test_change_variables_order_of_operations(variables, coefficients):
    polynomial = (2 * variables.a + 3 + variables.b) * coefficients.unit
    one = coefficients.python_type(1)
    mapping = {variables.one: Symbol("1"), variables.a: Symbol("x"), variables.b: Symbol("y")}
    value = polynomial.change_variables(mapping)
    assert value.text == f"(((1*{3 * one!r})+(x*{2 * one!r}))+(y*{one!r}))"


def test_change_variables_of_a_single_term_adds_nothing(variables, coefficients):
    polynomial = 2 * variables.a * coefficients.unit
    value = polynomial.change_variables({variables.a: Symbol("x")})
    assert value.text == f"(x*{2 * coefficients.python_type(1)!r})"


@pytest.mark.parametrize(
    ("expression", "keys", "commutative", "noncommutative"),
    [
        ("a + 1", [], "1", "I_0"),
        ("a + 1", ["one"], "x_(0)", "A(0)"),
        ("a * b + a", ["a"], "x_(0)y_(0)", "A(0)B(0)"),
        ("z * z + 1", ["one"], "1", "I_1"),
        ("a.adjoint() + a", ["a"], "x_(0)^*", "A(0)^†"),
    ],
)
def test_change_variables_missing_monomial(
    family, variables, ev, coefficients, expression, keys, commutative, noncommutative
):
    polynomial = ev(expression, variables) * coefficients.unit
    mapping = {getattr(variables, key): 1.0 for key in keys}
    with pytest.raises(ValueError) as info:
        polynomial.change_variables(mapping)
    assert str(info.value) == NOT_FOUND.format(expected(family, commutative, noncommutative))


def test_change_variables_of_zero_polynomial(variables, coefficients, mapping):
    zero = (variables.a - variables.a) * coefficients.unit
    with pytest.raises(ValueError) as info:
        zero.change_variables(mapping)
    assert str(info.value) == ZERO_REPLACEMENT


def test_change_variables_raises_the_first_failure_in_term_order(family, variables, coefficients):
    polynomial = (variables.a + 3) * coefficients.unit
    # the constant term comes first: its multiplication fails before the operator term is missing
    with pytest.raises(TypeError) as info:
        polynomial.change_variables({variables.one: "s"})
    with pytest.raises(TypeError) as python:
        "s" * (3 * coefficients.unit)
    assert str(info.value) == str(python.value)
    # and the other way round
    with pytest.raises(ValueError) as info:
        polynomial.change_variables({variables.a: "s"})
    assert str(info.value) == NOT_FOUND.format(family.identity_display(0))


def test_change_variables_visits_every_term_after_a_failure(variables):
    log = []
    polynomial = variables.a + variables.b + 1
    with pytest.raises(ValueError):
        polynomial.change_variables({variables.a: Symbol("x", log), variables.b: Symbol("y", log)})
    assert log == ["x", "y"]


def test_change_variables_passes_on_errors_of_addition(variables):
    class Refuses:
        def __mul__(self, other):
            return self

        def __add__(self, other):
            raise ZeroDivisionError("no sums here")

    polynomial = variables.a + 1
    with pytest.raises(ZeroDivisionError, match="no sums here"):
        polynomial.change_variables({variables.one: Refuses(), variables.a: Refuses()})


def test_change_variables_with_dict_subclasses(family, variables, coefficients):
    class Overriding(dict):
        def __getitem__(self, key):
            return 100.0

    polynomial = (variables.a + 2) * coefficients.unit
    defaults = collections.defaultdict(lambda: 7.0)
    overriding = Overriding({variables.one: 1.0, variables.a: 1.0})
    if family.commutative:
        with pytest.raises(ValueError) as info:
            polynomial.change_variables(defaults)
        assert str(info.value) == NOT_FOUND.format("1")
        assert polynomial.change_variables(overriding) == 3.0
    else:
        assert polynomial.change_variables(defaults) == 21.0
        assert polynomial.change_variables(overriding) == 300.0


# --- class properties -----------------------------------------------------------------------------


def test_is_real(variables, polynomial_class, coefficients):
    polynomial = (variables.a + 1) * coefficients.unit
    assert type(polynomial) is polynomial_class
    assert polynomial.is_real is (coefficients.name == "real")
    with pytest.raises(AttributeError):
        polynomial.is_real = True


def test_polynomials_are_unhashable_and_always_true(variables, coefficients):
    polynomial = (variables.a + 1) * coefficients.unit
    zero = polynomial - polynomial
    for value in (polynomial, zero):
        with pytest.raises(TypeError):
            hash(value)
        with pytest.raises(TypeError):
            {value}
        with pytest.raises(TypeError):
            len(value)
        assert bool(value) is True


def test_polynomial_class_is_sealed(polynomial_class, variables, coefficients):
    polynomial = (variables.a + 1) * coefficients.unit
    assert polynomial_class.__bases__ == (object,)
    with pytest.raises(TypeError):
        polynomial_class()
    with pytest.raises(TypeError):
        polynomial_class({})
    with pytest.raises(AttributeError):
        polynomial.anything = 1
    assert not hasattr(polynomial, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(polynomial)
    with pytest.raises(TypeError):
        type("Derived", (polynomial_class,), {})


def test_methods_return_new_objects_and_leave_the_polynomial_alone(variables, coefficients):
    polynomial = (variables.a * variables.b + 0.5 * variables.a + 1) * coefficients.unit
    before = str(polynomial)
    results = [polynomial.chop(0.6), polynomial.adjoint(), -polynomial]
    assert all(result is not polynomial for result in results)
    assert str(polynomial) == before


@pytest.mark.parametrize(
    ("method", "signature"),
    [
        ("chop", "($self, delta=1e-10)"),
        ("degree", "($self)"),
        ("is_zero", "($self, delta=None)"),
        ("adjoint", "($self)"),
        ("as_dict", "($self)"),
        ("by_moment_matrix_id", "($self)"),
        ("change_variables", "($self, mapping)"),
    ],
)
def test_text_signatures(polynomial_class, method, signature):
    assert getattr(polynomial_class, method).__text_signature__ == signature


def test_method_docstrings(family, coefficients, polynomial_class):
    def lines(name):
        return getattr(polynomial_class, name).__doc__.splitlines()

    assert lines("adjoint") == [
        expected(
            family,
            "Return the complex conjugate of this polynomial.",
            "Return the adjoint (Hermitian conjugate) of this polynomial.",
        )
    ]
    degree = lines("degree")
    assert degree[0] == "Return the degree of the polynomial, which is the maximum total degree among all its"
    trailing = "    " if (family.commutative and coefficients.name == "complex") else ""
    assert degree[1].endswith("monomials." + trailing)
    is_zero = lines("is_zero")
    assert is_zero[0] == "Check if this polynomial is nil. Additionally chop it using its chop method beforehand if"
    assert is_zero[1].strip() == "the delta parameter is specified"
    chop = lines("chop")
    assert chop[0] == (
        "Return a polynomial identical to the one this method has been called with, at the exception"
    )
    if coefficients.name == "real":
        assert chop[1].strip() == "that coefficients whose absolute value is below `delta` are removed."
    else:
        assert chop[1].strip() == "that:"
    assert not polynomial_class.as_dict.__doc__
    assert not polynomial_class.by_moment_matrix_id.__doc__
    change_variables = polynomial_class.change_variables.__doc__
    assert change_variables.startswith("Evaluate the polynomial under a monomial-to-value mapping.")
    real_class = family.real_polynomial.__name__
    if coefficients.name == "complex":
        assert f"{real_class}.change_variables" in change_variables
    else:
        assert "Errors" in change_variables
        assert family.monomial.__name__ in change_variables
        note = ["In complex-valued problems, complex variables must also", "have a `conj` method."]
        paragraph = change_variables.split("\n\n")[1].splitlines()
        assert (paragraph[-2:] == note) is (not family.commutative)
        assert paragraph[-3 if not family.commutative else -1].endswith("dunder methods.")


def test_class_docstrings(family, coefficients, polynomial_class):
    doc = polynomial_class.__doc__
    first = {
        ("commutative", "real"): "A polynomial in commutative variables with real coefficients.",
        ("commutative", "complex"): "A polynomial in commutative variables with complex  coefficients.",
        ("noncommutative", "real"): "A polynomial in non-commutative operators with real coefficients.",
        ("noncommutative", "complex"): "A polynomial in non-commutative operators with complex coefficients.",
    }[family.name, coefficients.name]
    assert doc.startswith(first)
    assert family.operator.__name__ in doc and family.monomial.__name__ in doc
    if coefficients.name == "real":
        assert family.complex_polynomial.__name__ in doc
