"""Monomials: length, truth value, display, adjoint, hash, products (projectors, errors) and powers.

Expressions in the tables use the shared variable names of ``conftest.py`` (``a`` is x_(0) or A(0),
``p`` a projector, ``h`` real/Hermitian, ``z`` lives in moment matrix 1, ``one``/``one1`` identities).
"""

import weakref

import pytest


def expected(family, commutative, noncommutative):
    return commutative if family.commutative else noncommutative


def same_value(left, right) -> bool:
    """Whether two algebra objects hold equal values (``==`` builds a constraint instead)."""
    return (left - right).is_zero()


# --- length, truth value, moment matrix -----------------------------------------------------------


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        ("one", 0, 0),
        ("one1", 0, 0),
        ("a ** 0", 0, 0),
        ("a ** 1", 1, 1),
        ("a * a * b", 3, 3),
        ("a * b * a", 3, 3),
        ("a * a.adjoint()", 2, 2),
        ("p * p * p", 1, 1),
        ("(p * a) * (p * a)", 3, 4),
        ("a ** 255", 255, 255),
    ],
)
def test_length_is_the_degree(family, variables, ev, expression, commutative, noncommutative):
    monomial = ev(expression, variables)
    assert type(monomial) is family.monomial
    assert len(monomial) == expected(family, commutative, noncommutative)


@pytest.mark.parametrize(
    ("expression", "truth"),
    [("one", False), ("one1", False), ("z ** 0", False), ("a ** 1", True), ("a * b", True), ("p * p", True)],
)
def test_only_identities_are_false(variables, ev, expression, truth):
    assert bool(ev(expression, variables)) is truth


@pytest.mark.parametrize(
    ("expression", "moment_matrix_id"),
    [("one", 0), ("one1", 1), ("a * b", 0), ("z * z", 1), ("z ** 0", 1), ("one1 * z", 1), ("(z * z).adjoint()", 1)],
)
def test_moment_matrix_id(variables, ev, expression, moment_matrix_id):
    value = ev(expression, variables).moment_matrix_id
    assert type(value) is int and value == moment_matrix_id


# --- display --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        ("one", "1", "I_0"),
        ("one1", "1", "I_1"),
        ("a * a * a1", "x_(0)^2x_(1)", "A(0)A(0)A(1)"),
        ("a1 * a * a", "x_(0)^2x_(1)", "A(1)A(0)A(0)"),
        ("a * b1.adjoint() * a.adjoint()", "x_(0)x_(0)^*y_(1)^*", "A(0)B(1)^†A(0)^†"),
        ("a * a.adjoint() ** 2", "x_(0)x_(0)^*^2", "A(0)A(0)^†A(0)^†"),
        ("z * z * z", "z_(0)^3", "C(0)C(0)C(0)"),
        ("b ** 12 * a ** 10", "x_(0)^10y_(0)^12", "B(0)" * 12 + "A(0)" * 10),
    ],
)
def test_display(family, variables, ev, expression, commutative, noncommutative):
    monomial = ev(expression, variables)
    assert str(monomial) == expected(family, commutative, noncommutative)
    assert repr(monomial) == str(monomial)


# --- adjoint --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        ("a * a1", "x_(0)^*x_(1)^*", "A(1)^†A(0)^†"),
        ("a * b1.adjoint()", "x_(0)^*y_(1)", "B(1)A(0)^†"),
        ("a ** 2 * a.adjoint()", "x_(0)x_(0)^*^2", "A(0)A(0)^†A(0)^†"),
        ("h * a", "r_(0)x_(0)^*", "A(0)^†H(0)"),
        ("h * p", "p_(0)r_(0)", "P(0)H(0)"),
        ("p * a * p", "p_(0)x_(0)^*", "P(0)A(0)^†P(0)"),
        ("one", "1", "I_0"),
        ("one1", "1", "I_1"),
    ],
)
def test_adjoint(family, variables, ev, expression, commutative, noncommutative):
    monomial = ev(expression, variables)
    adjoint = monomial.adjoint()
    assert type(adjoint) is family.monomial
    assert str(adjoint) == expected(family, commutative, noncommutative)
    assert adjoint.moment_matrix_id == monomial.moment_matrix_id
    assert same_value(adjoint.adjoint(), monomial)


def test_adjoint_keeps_the_moment_matrix(variables):
    monomial = variables.z * variables.z.adjoint() * variables.z
    assert monomial.adjoint().moment_matrix_id == 1


def test_adjoint_of_a_real_monomial(family, variables):
    monomial = variables.h * variables.p * variables.h
    if family.commutative:
        assert same_value(monomial.adjoint(), monomial)
    else:
        assert str(monomial.adjoint()) == "H(0)P(0)H(0)"
        reversed_word = variables.p * variables.h * variables.h
        assert same_value((variables.h * variables.h * variables.p).adjoint(), reversed_word)


# --- hash -----------------------------------------------------------------------------------------


def _fields(family, reference_hash, name):
    """Fields of a shared variable; a trailing '*' stands for its adjoint."""
    adjoint = name.endswith("*")
    name = name.rstrip("*")
    letter = name.rstrip("1")
    return reference_hash.Op(
        label=family.labels[letter],
        index=1 if name.endswith("1") else 0,
        adjoint=adjoint,
        real=letter in ("p", "h"),
        projector=letter == "p",
        moment_matrix_id=1 if letter == "z" else 0,
    )


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative", "moment_matrix_id"),
    [
        # commutative: (operator, exponent) in operator order; non-commutative: the word
        ("one", [], [], 0),
        ("one1", [], [], 1),
        ("a ** 1", [("a", 1)], ["a"], 0),
        ("a.adjoint() ** 1", [("a*", 1)], ["a*"], 0),
        ("z ** 1", [("z", 1)], ["z"], 1),
        ("a * a", [("a", 2)], ["a", "a"], 0),
        ("a * b", [("a", 1), ("b", 1)], ["a", "b"], 0),
        ("b * a", [("a", 1), ("b", 1)], ["b", "a"], 0),
        ("a * a.adjoint()", [("a", 1), ("a*", 1)], ["a", "a*"], 0),
        ("h * h", [("h", 2)], ["h", "h"], 0),
        ("p * a * p", [("p", 1), ("a", 1)], ["p", "a", "p"], 0),
        ("a * a1 * b", [("a", 1), ("b", 1), ("a1", 1)], ["a", "a1", "b"], 0),
        ("z ** 7", [("z", 7)], ["z"] * 7, 1),
    ],
)
def test_hash_matches_the_documented_function(
    family, variables, ev, reference_hash, expression, commutative, noncommutative, moment_matrix_id
):
    if family.commutative:
        factors = [(_fields(family, reference_hash, name), exponent) for name, exponent in commutative]
    else:
        factors = [_fields(family, reference_hash, name) for name in noncommutative]
    value = hash(ev(expression, variables))
    assert value == reference_hash.monomial(family.commutative, factors, moment_matrix_id)


def test_one_operator_monomial_hashes_like_its_operator(family, variables):
    for op in (variables.a, variables.p, variables.z, variables.b1.adjoint()):
        assert hash(op**1) == hash(op)
        assert hash(variables.one * op if op.moment_matrix_id == 0 else variables.one1 * op) == hash(op)
    assert hash(variables.a * variables.a) != hash(variables.a)


def test_real_flag_enters_only_the_noncommutative_word_hash(family):
    (plain,) = family.generate("x", 1)
    (real,) = family.generate("x", 1, **{family.flag: True})
    assert not same_value(plain * plain, real * real)
    if family.commutative:
        assert hash(plain * plain) == hash(real * real)
    else:
        assert hash(plain * plain) != hash(real * real)


# --- products -------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        ("p * p * p", "p_(0)", "P(0)"),
        ("(p ** 1) * p", "p_(0)", "P(0)"),
        ("p * (p ** 1)", "p_(0)", "P(0)"),
        ("(p ** 1) * (p ** 1)", "p_(0)", "P(0)"),
        ("(p * a) * (a * p)", "p_(0)x_(0)^2", "P(0)A(0)A(0)P(0)"),
        ("(p * a) * (p * b)", "p_(0)x_(0)y_(0)", "P(0)A(0)P(0)B(0)"),
        ("(a * p) * (p * b)", "p_(0)x_(0)y_(0)", "A(0)P(0)B(0)"),
        ("(p * a) * (p * a)", "p_(0)x_(0)^2", "P(0)A(0)P(0)A(0)"),
        ("p * (p * a)", "p_(0)x_(0)", "P(0)A(0)"),
        ("(a * p) * p", "p_(0)x_(0)", "A(0)P(0)"),
        ("(p * a) * p", "p_(0)x_(0)", "P(0)A(0)P(0)"),
        ("(h * h) * h", "r_(0)^3", "H(0)H(0)H(0)"),
        ("(a * b) * (b.adjoint() * a.adjoint())", "x_(0)x_(0)^*y_(0)y_(0)^*", "A(0)B(0)B(0)^†A(0)^†"),
        ("one * one", "1", "I_0"),
        ("one1 * one1", "1", "I_1"),
        ("one * a", "x_(0)", "A(0)"),
        ("a * one", "x_(0)", "A(0)"),
        ("one1 * z", "z_(0)", "C(0)"),
        ("one * (a * b)", "x_(0)y_(0)", "A(0)B(0)"),
        ("(a * b) * one", "x_(0)y_(0)", "A(0)B(0)"),
        ("(a * b) * (a1 * b)", "x_(0)y_(0)^2x_(1)", "A(0)B(0)A(1)B(0)"),
    ],
)
def test_products(family, variables, ev, expression, commutative, noncommutative):
    product = ev(expression, variables)
    assert type(product) is family.monomial
    assert str(product) == expected(family, commutative, noncommutative)


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        (
            "(a * b) * (z * z)",
            "Cannot multiply monomial x_(0)y_(0) with moment matrix index 0 with monomial z_(0)^2 with "
            "moment matrix index 1.",
            "Cannot multiply monomials from different parties: 0 and 1",
        ),
        (
            "(z * z) * (a * b)",
            "Cannot multiply monomial z_(0)^2 with moment matrix index 1 with monomial x_(0)y_(0) with "
            "moment matrix index 0.",
            "Cannot multiply monomials from different parties: 1 and 0",
        ),
        (
            "a * (z * z)",
            "Cannot multiply operator x_(0) with moment matrix index 0 with monomial z_(0)^2 with moment "
            "matrix index 1.",
            "Cannot multiply operators from different parties: 0 and 1",
        ),
        (
            "(z * z) * a",
            "Cannot multiply operator x_(0) with moment matrix index 0 with monomial z_(0)^2 with moment "
            "matrix index 1.",
            "Cannot multiply operators from different parties: 1 and 0",
        ),
        (
            "(z ** 1) * a",
            "Cannot multiply operator x_(0) with moment matrix index 0 with monomial z_(0) with moment "
            "matrix index 1.",
            "Cannot multiply operators from different parties: 1 and 0",
        ),
        (
            "one * one1",
            "Cannot multiply monomial 1 with moment matrix index 0 with monomial 1 with moment matrix "
            "index 1.",
            "Cannot multiply monomials from different moment matrix indices: 0 and 1",
        ),
        (
            "one1 * (a * b)",
            "Cannot multiply monomial 1 with moment matrix index 1 with monomial x_(0)y_(0) with moment "
            "matrix index 0.",
            "Cannot multiply monomials from different moment matrix indices: 1 and 0",
        ),
        (
            "(a * b) * one1",
            "Cannot multiply monomial x_(0)y_(0) with moment matrix index 0 with monomial 1 with moment "
            "matrix index 1.",
            "Cannot multiply monomials from different moment matrix indices: 0 and 1",
        ),
        (
            "one1 * a",
            "Cannot multiply operator x_(0) with moment matrix index 0 with monomial 1 with moment matrix "
            "index 1.",
            "Cannot multiply operators from different parties: 1 and 0",
        ),
        (
            "a * one1",
            "Cannot multiply operator x_(0) with moment matrix index 0 with monomial 1 with moment matrix "
            "index 1.",
            "Cannot multiply operators from different parties: 0 and 1",
        ),
    ],
)
def test_products_across_moment_matrices_fail(family, variables, ev, expression, commutative, noncommutative):
    with pytest.raises(ValueError) as info:
        ev(expression, variables)
    assert type(info.value) is ValueError
    assert str(info.value) == expected(family, commutative, noncommutative)


# --- powers ---------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        ("(a * b) ** 0", "1", "I_0"),
        ("(z * z) ** 0", "1", "I_1"),
        ("one1 ** 0", "1", "I_1"),
        ("one ** 4", "1", "I_0"),
        ("(a * b) ** 1", "x_(0)y_(0)", "A(0)B(0)"),
        ("(a * b) ** 3", "x_(0)^3y_(0)^3", "A(0)B(0)A(0)B(0)A(0)B(0)"),
        ("(p ** 1) ** 5", "p_(0)", "P(0)"),
        ("(p * a) ** 2", "p_(0)x_(0)^2", "P(0)A(0)P(0)A(0)"),
        ("(p * a * p) ** 2", "p_(0)x_(0)^2", "P(0)A(0)P(0)A(0)P(0)"),
        ("(p * a * p) ** 3", "p_(0)x_(0)^3", "P(0)A(0)P(0)A(0)P(0)A(0)P(0)"),
        ("(a * a.adjoint()) ** 2", "x_(0)^2x_(0)^*^2", "A(0)A(0)^†A(0)A(0)^†"),
        ("(a * a) ** 127", "x_(0)^254", "A(0)" * 254),
        ("(a ** 1) ** 255", "x_(0)^255", "A(0)" * 255),
    ],
)
def test_powers(family, variables, ev, expression, commutative, noncommutative):
    power = ev(expression, variables)
    assert type(power) is family.monomial
    assert str(power) == expected(family, commutative, noncommutative)


def test_power_zero_keeps_the_moment_matrix(variables):
    identity = (variables.z * variables.z) ** 0
    assert identity.moment_matrix_id == 1
    assert len(identity) == 0


@pytest.mark.parametrize(
    "expression",
    [
        "(a ** 255) * a",
        "a * (a ** 255)",
        "(a ** 200) * (a ** 100)",
        "(a ** 200) * (b ** 100)",
        "(a ** 128) ** 2",
        "(a ** 16) ** 16",
        "(a * b) ** 128",
        "(p * a) ** 255",
        "(a ** 200 + 1) * b ** 100",
        "(a ** 200 + 1) * (b ** 100 + 1)",
        "(a ** 16 + 1) ** 16",
    ],
)
def test_degree_beyond_255_is_refused(variables, ev, expression):
    with pytest.raises(ValueError):
        ev(expression, variables)


# --- the class itself -----------------------------------------------------------------------------


def test_monomial_class_is_sealed(family, variables):
    cls, monomial = family.monomial, variables.a * variables.b
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls([variables.a])
    with pytest.raises(AttributeError):
        monomial.moment_matrix_id = 3
    with pytest.raises(AttributeError):
        monomial.anything = 1
    assert not hasattr(monomial, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(monomial)
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    assert str(monomial) == expected(family, "x_(0)y_(0)", "A(0)B(0)")


def test_adjoint_signature_and_docstring(family):
    method = family.monomial.adjoint
    assert method.__text_signature__ == "($self)"
    assert method.__doc__ == expected(
        family,
        "Return the complex conjugate of this monomial.",
        "Return the adjoint (Hermitian conjugate) of this monomial.",
    )


def test_adjoint_refuses_a_foreign_self(family, variables):
    with pytest.raises(TypeError):
        family.monomial.adjoint(variables.a)


def test_class_docstring(family):
    doc = family.monomial.__doc__
    words = " ".join(doc.split())
    if family.commutative:
        assert doc.startswith("A monomial built from commutative scalar variables.")
        assert "x_(0)^2 * x_(1)" in words and "CommutativeOperator" in words
    else:
        assert doc.startswith("A monomial built from non-commutative operators.")
        assert "A(0) * A(1) * A(0)" in words and "NonCommutativeOperator" in words
