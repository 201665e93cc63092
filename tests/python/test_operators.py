"""Operators and the variable generators: arguments, results, displays, adjoints, hashes, order."""

import inspect
import weakref

import numpy as np
import pytest

from velmora.polynomials.commutative_polynomials import generate_commutative_variables

OVERFLOW = "out of range integral type conversion attempted"


def pick(family, commutative, noncommutative):
    return commutative if family.commutative else noncommutative


def same_value(left, right) -> bool:
    """Whether two algebra objects hold equal values (``==`` builds a constraint instead)."""
    return (left - right).is_zero()


class Index:
    """An integer-like object that only offers ``__index__``."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


# --- generation -----------------------------------------------------------------------------------


def test_generates_consecutive_indices_from_starting_index(family):
    ops = family.generate("x", 3, starting_index=5)
    assert type(ops) is list
    assert all(type(op) is family.operator for op in ops)
    assert [str(op) for op in ops] == pick(
        family, ["x_(5)", "x_(6)", "x_(7)"], ["x(5)", "x(6)", "x(7)"]
    )
    assert [op.moment_matrix_id for op in ops] == [0, 0, 0]


def test_label_and_number_are_accepted_as_keywords(family):
    ops = family.generate(number=2, label="q", moment_matrix_id=3)
    assert [str(op) for op in ops] == pick(family, ["q_(0)", "q_(1)"], ["q(0)", "q(1)"])
    assert all(type(op.moment_matrix_id) is int and op.moment_matrix_id == 3 for op in ops)


def test_zero_variables(family):
    assert family.generate("x", 0) == []
    result = family.generate("x", 0, return_identity=True)
    assert type(result) is tuple and len(result) == 2
    assert result[0] == []
    assert type(result[1]) is family.monomial


def test_return_identity_gives_the_identity_monomial_of_the_moment_matrix(family):
    ops, identity = family.generate("x", 2, moment_matrix_id=2, return_identity=True)
    assert len(ops) == 2 and all(type(op) is family.operator for op in ops)
    assert type(identity) is family.monomial
    assert identity.moment_matrix_id == 2
    assert len(identity) == 0
    assert str(identity) == pick(family, "1", "I_2")


@pytest.mark.parametrize(
    "number", [True, np.uint8(1), np.int64(1), Index(1)], ids=["bool", "uint8", "int64", "__index__"]
)
def test_integer_parameters_accept_the_index_protocol(family, number):
    ops = family.generate("x", number, starting_index=Index(4), moment_matrix_id=np.int16(1))
    assert [str(op) for op in ops] == [pick(family, "x_(4)", "x(4)")]
    assert ops[0].moment_matrix_id == 1


@pytest.mark.parametrize("true", [True, np.True_], ids=["bool", "numpy"])
def test_boolean_parameters_accept_python_and_numpy_booleans(family, true):
    (p,) = family.generate("p", 1, projector=true)
    assert str(p * p) == pick(family, "p_(0)", "p(0)")
    ops, identity = family.generate("x", 1, return_identity=np.bool_(True), **{family.flag: np.False_})
    assert type(identity) is family.monomial
    assert str(ops[0] * ops[0]) == pick(family, "x_(0)^2", "x(0)x(0)")


@pytest.mark.parametrize(
    ("starting_index", "number"), [(250, 6), (255, 1), (1, 255), (255, 0)]
)
def test_last_index_may_reach_255(family, starting_index, number):
    ops = family.generate("x", number, starting_index=starting_index)
    assert len(ops) == number
    if number:
        assert str(ops[-1]) == pick(family, "x_(255)", "x(255)")


@pytest.mark.parametrize(("starting_index", "number"), [(251, 6), (255, 2), (2, 255), (200, 200)])
def test_indices_beyond_255_are_refused(family, starting_index, number):
    with pytest.raises(OverflowError) as info:
        family.generate("x", number, starting_index=starting_index)
    assert str(info.value) == OVERFLOW


def test_real_flag_makes_operator_self_adjoint(family):
    (h,) = family.generate("h", 1, **{family.flag: True})
    assert same_value(h.adjoint(), h)
    assert str(h * h) == pick(family, "h_(0)^2", "h(0)h(0)")


def test_projector_implies_real(family):
    ps = family.generate("p", 2, projector=True, **{family.flag: False})
    for p in ps:
        assert same_value(p.adjoint(), p)
        assert str(p.adjoint()) == str(p)
        assert str(p**3) == str(p)


# --- argument errors ------------------------------------------------------------------------------

FLAG = "<flag>"  # stands for `real` (commutative) or `hermitian` (non-commutative)

ARGUMENT_TYPE_ERRORS = [
    # (positional arguments, keyword arguments, name of the parameter in the message)
    ((1, 2), {}, "label"),
    ((None, 2), {}, "label"),
    ((b"x", 2), {}, "label"),
    (("x", 2.0), {}, "number"),
    (("x", "2"), {}, "number"),
    (("x", None), {}, "number"),
    (("x", 2), {"moment_matrix_id": 1.0}, "moment_matrix_id"),
    (("x", 2), {"starting_index": "0"}, "starting_index"),
    (("x", 2), {FLAG: 1}, FLAG),
    (("x", 2), {FLAG: None}, FLAG),
    (("x", 2), {FLAG: "True"}, FLAG),
    (("x", 2), {"projector": 0}, "projector"),
    (("x", 2), {"return_identity": 1.0}, "return_identity"),
    # arguments are extracted in declaration order, the first failure wins
    ((1, "x"), {}, "label"),
    (("x", 2.0), {"moment_matrix_id": "a"}, "number"),
    (("x", 2), {"moment_matrix_id": "a", "starting_index": 300}, "moment_matrix_id"),
    (("x", 2), {FLAG: 1, "projector": 1}, FLAG),
    (("x", 2), {"projector": 1, "return_identity": 1}, "projector"),
]


def _resolve(family, kwargs):
    return {(family.flag if key == FLAG else key): value for key, value in kwargs.items()}


@pytest.mark.parametrize(("args", "kwargs", "parameter"), ARGUMENT_TYPE_ERRORS)
def test_argument_type_errors_name_the_parameter(family, args, kwargs, parameter):
    parameter = family.flag if parameter == FLAG else parameter
    with pytest.raises(TypeError) as info:
        family.generate(*args, **_resolve(family, kwargs))
    prefix = f"argument '{parameter}': "
    assert str(info.value).startswith(prefix)
    assert len(str(info.value)) > len(prefix)


@pytest.mark.parametrize(
    ("args", "kwargs", "exception", "message"),
    [
        (("xy", 2), {}, ValueError, "expected a string of length 1"),
        (("", 2), {}, ValueError, "expected a string of length 1"),
        (("xy", 256), {}, ValueError, "expected a string of length 1"),
        (("x", 256), {}, OverflowError, OVERFLOW),
        (("x", -1), {}, OverflowError, OVERFLOW),
        (("x", 2), {"moment_matrix_id": 256}, OverflowError, OVERFLOW),
        (("x", 2), {"moment_matrix_id": -1}, OverflowError, OVERFLOW),
        (("x", 2), {"starting_index": 256}, OverflowError, OVERFLOW),
        (("x", 2), {"starting_index": -3}, OverflowError, OVERFLOW),
        (("x", 2), {"starting_index": 2**70}, OverflowError, OVERFLOW),
        (("x", 256), {"moment_matrix_id": "a"}, OverflowError, OVERFLOW),
        (("x", 2), {"starting_index": 300, FLAG: 1}, OverflowError, OVERFLOW),
    ],
)
def test_argument_value_errors(family, args, kwargs, exception, message):
    with pytest.raises(exception) as info:
        family.generate(*args, **_resolve(family, kwargs))
    assert type(info.value) is exception
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((), {}),
        (("x",), {}),
        ((), {"number": 2}),
        (("x", 2, 0), {}),
        (("x", 2), {"label": "y"}),
        (("x", 2), {"unknown": 1}),
        (("x", 2), {"identity": True}),
    ],
    ids=["nothing", "no-number", "no-label", "third-positional", "twice", "unknown", "misspelt"],
)
def test_argument_parsing_errors(family, args, kwargs):
    with pytest.raises(TypeError):
        family.generate(*args, **kwargs)


def test_flag_keyword_of_the_other_family_is_refused(family):
    other = "hermitian" if family.commutative else "real"
    with pytest.raises(TypeError):
        family.generate("x", 1, **{other: True})


# --- display --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("label", "index", "adjoint", "commutative", "noncommutative"),
    [
        ("x", 0, False, "x_(0)", "x(0)"),
        ("x", 3, True, "x_(3)^*", "x(3)^\u2020"),
        ("A", 2, False, "A_(2)", "A(2)"),
        ("B", 0, True, "B_(0)^*", "B(0)^†"),
        ("λ", 255, False, "λ_(255)", "λ(255)"),
        ("Ω", 17, True, "Ω_(17)^*", "Ω(17)^†"),
        ("\U0001d4b3", 1, False, "\U0001d4b3_(1)", "\U0001d4b3(1)"),
    ],
)
def test_display(family, label, index, adjoint, commutative, noncommutative):
    (op,) = family.generate(label, 1, starting_index=index, moment_matrix_id=7)
    if adjoint:
        op = op.adjoint()
    expected = commutative if family.commutative else noncommutative
    assert str(op) == expected
    assert repr(op) == expected


def test_noncommutative_adjoint_is_marked_with_a_dagger(noncommutative):
    (a,) = noncommutative.generate("A", 1)
    assert str(a.adjoint()).encode("utf-8") == b"A(0)^\xe2\x80\xa0"


# --- adjoint --------------------------------------------------------------------------------------


def test_adjoint_of_a_non_real_operator(family):
    (x,) = family.generate("x", 1, starting_index=4, moment_matrix_id=3)
    adjoint = x.adjoint()
    assert type(adjoint) is family.operator
    assert str(adjoint) == str(x) + family.dagger
    assert adjoint.moment_matrix_id == 3
    assert not same_value(adjoint, x)
    back = adjoint.adjoint()
    assert str(back) == str(x)
    assert hash(back) == hash(x)
    assert same_value(back, x)


@pytest.mark.parametrize("kind", ["real", "projector"])
def test_adjoint_of_a_real_operator_is_the_operator(family, kind):
    flag = family.flag if kind == "real" else "projector"
    (x,) = family.generate("x", 1, **{flag: True})
    adjoint = x.adjoint()
    assert type(adjoint) is family.operator
    assert str(adjoint) == str(x)
    assert hash(adjoint) == hash(x)
    assert same_value(adjoint, x)


def test_adjoint_of_an_adjoint_is_neither_real_nor_projector(family):
    (x,) = family.generate("x", 1)
    adjoint = x.adjoint()
    assert str(adjoint * adjoint) == pick(family, "x_(0)^*^2", "x(0)^†x(0)^†")


# --- hash -----------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "fields",
    [
        dict(label="x", index=0),
        dict(label="x", index=1),
        dict(label="y", index=0, moment_matrix_id=2),
        dict(label="x", index=0, adjoint=True),
        dict(label="x", index=255, adjoint=True, moment_matrix_id=255),
        dict(label="x", index=3, real=True),
        dict(label="x", index=3, real=True, projector=True),
        dict(label="Ł", index=9),
        dict(label="\U0001d4b3", index=200, moment_matrix_id=17),
    ],
    ids=lambda f: "-".join(f"{k}={v}" for k, v in f.items()),
)
def test_hash_matches_the_documented_function(family, reference_hash, fields):
    described = reference_hash.Op(**fields)
    kwargs = {"projector": True} if described.projector else {family.flag: True} if described.real else {}
    (op,) = family.generate(
        described.label, 1, starting_index=described.index, moment_matrix_id=described.moment_matrix_id, **kwargs
    )
    if described.adjoint:
        op = op.adjoint()
    assert hash(op) == reference_hash.operator(family.commutative, described)


def test_hash_ignores_the_real_and_projector_flags(family):
    (plain,) = family.generate("x", 1, starting_index=2)
    (real,) = family.generate("x", 1, starting_index=2, **{family.flag: True})
    (projector,) = family.generate("x", 1, starting_index=2, projector=True)
    assert hash(plain) == hash(real) == hash(projector)
    assert not same_value(plain, real)
    assert not same_value(real, projector)


def test_hash_depends_on_the_moment_matrix_and_adjoint_flag(family):
    (x0,) = family.generate("x", 1)
    (x1,) = family.generate("x", 1, moment_matrix_id=1)
    assert len({hash(x0), hash(x1), hash(x0.adjoint())}) == 3


def test_labels_sharing_their_low_byte(family):
    # U+0041 and U+0141 agree in their lowest 8 bits.
    (a,) = family.generate("A", 1)
    (l,) = family.generate("\u0141", 1)
    assert not same_value(a, l)
    if family.commutative:
        assert hash(a) != hash(l)
    else:
        assert hash(a) == hash(l)


def test_operator_and_its_one_operator_monomial_hash_alike(family, variables):
    for op in (variables.a, variables.h, variables.p, variables.z, variables.a.adjoint()):
        assert hash(op**1) == hash(op)
        assert type(op**1) is family.monomial
    assert hash(variables.a * variables.one) == hash(variables.a)


def test_operators_serve_as_keys(family, variables):
    table = {variables.a: "a", variables.b: "b"}
    (again,) = family.generate(family.labels["b"], 1)
    assert table[again] == "b"


# --- order ----------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        # the index decides before the label
        ("b + a", "x_(0) + y_(0)", "A(0) + B(0)"),
        ("b1 + a1 + b + a", "x_(0) + y_(0) + x_(1) + y_(1)", "A(0) + B(0) + A(1) + B(1)"),
        ("b + a1", "y_(0) + x_(1)", "B(0) + A(1)"),
        # the adjoint comes after the operator
        ("a.adjoint() + a", "x_(0) + x_(0)^*", "A(0) + A(0)^†"),
        ("a.adjoint() + b", "x_(0)^* + y_(0)", "A(0)^† + B(0)"),
        # moment matrices differ only after everything else
        ("z + a1 + a", "x_(0) + z_(0) + x_(1)", "A(0) + C(0) + A(1)"),
        # factors of a commutative monomial are held in operator order
        ("a1 * b1 * b * a", "x_(0)y_(0)x_(1)y_(1)", "A(1)B(1)B(0)A(0)"),
        ("a.adjoint() * a", "x_(0)x_(0)^*", "A(0)^†A(0)"),
    ],
)
def test_order(family, variables, ev, expression, commutative, noncommutative):
    assert str(ev(expression, variables)) == (commutative if family.commutative else noncommutative)


def test_labels_order_by_code_point(family):
    (lower,) = family.generate("a", 1)
    (upper,) = family.generate("B", 1)
    (greek,) = family.generate("α", 1)
    assert str(greek + lower + upper) == pick(family, "B_(0) + a_(0) + α_(0)", "B(0) + a(0) + α(0)")


def test_flags_and_moment_matrix_break_ties_in_that_order(family):
    def make(**kwargs):
        return family.generate("x", 1, **kwargs)[0]

    plain = make()
    other_matrix = make(moment_matrix_id=1)
    real = make(**{family.flag: True})
    projector = make(projector=True)
    # the coefficients tell the terms apart in the display
    polynomial = 5 * plain.adjoint() + 4 * projector + 3 * real + 2 * other_matrix + plain
    x, dagger = pick(family, "x_(0)", "x(0)"), family.dagger
    assert str(polynomial) == f"{x} + 2 * {x} + 3 * {x} + 4 * {x} + 5 * {x}{dagger}"


# --- arithmetic on operators ----------------------------------------------------------------------


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        ("a * a", "x_(0)^2", "A(0)A(0)"),
        ("p * p", "p_(0)", "P(0)"),
        ("a * b", "x_(0)y_(0)", "A(0)B(0)"),
        ("b * a", "x_(0)y_(0)", "B(0)A(0)"),
        ("a * a.adjoint()", "x_(0)x_(0)^*", "A(0)A(0)^†"),
        ("h * h.adjoint()", "r_(0)^2", "H(0)H(0)"),
        ("z * z", "z_(0)^2", "C(0)C(0)"),
        ("a ** 0", "1", "I_0"),
        ("z ** 0", "1", "I_1"),
        ("p ** 0", "1", "I_0"),
        ("a ** 1", "x_(0)", "A(0)"),
        ("a ** 3", "x_(0)^3", "A(0)A(0)A(0)"),
        ("p ** 5", "p_(0)", "P(0)"),
        ("a ** 255", "x_(0)^255", "A(0)" * 255),
        ("a + a", "2 * x_(0)", "2 * A(0)"),
        ("a - a", "0", "0"),
        ("a - b", "x_(0) - y_(0)", "A(0) - B(0)"),
        ("b - a", "-x_(0) + y_(0)", "-A(0) + B(0)"),
        ("a + z", "x_(0) + z_(0)", "A(0) + C(0)"),
        ("a + 0", "x_(0)", "A(0)"),
        ("a + 2", "2 + x_(0)", "2 * I + A(0)"),
        ("a - 2", "-2 + x_(0)", "-2 * I + A(0)"),
        ("2 - a", "2 - x_(0)", "2 * I - A(0)"),
        ("a + 1j", "1i + x_(0)", "1i * I + A(0)"),
        ("a + (1 + 0j)", "1 + x_(0)", "I + A(0)"),
        ("-a", "-x_(0)", "-A(0)"),
    ],
)
def test_arithmetic_results(family, variables, ev, expression, commutative, noncommutative):
    assert str(ev(expression, variables)) == (commutative if family.commutative else noncommutative)


def test_products_and_powers_are_monomials(family, variables):
    for result in (variables.a * variables.b, variables.a**0, variables.p**2, variables.a**255):
        assert type(result) is family.monomial


def test_power_zero_and_scalar_sum_keep_the_moment_matrix(family, variables):
    assert (variables.z**0).moment_matrix_id == 1
    assert list((variables.z + 2).by_moment_matrix_id()) == [1]
    assert list((variables.z - variables.z + 2).by_moment_matrix_id()) == [0]


@pytest.mark.parametrize(
    ("expression", "commutative", "noncommutative"),
    [
        (
            "a * z",
            "Cannot multiply operator x_(0) with moment matrix index 0 with monomial z_(0) with moment "
            "matrix index 1.",
            "Cannot multiply operators from different parties: 0 and 1",
        ),
        (
            "z * a",
            "Cannot multiply operator z_(0) with moment matrix index 1 with monomial x_(0) with moment "
            "matrix index 0.",
            "Cannot multiply operators from different parties: 1 and 0",
        ),
    ],
)
def test_product_across_moment_matrices_fails(family, variables, ev, expression, commutative, noncommutative):
    with pytest.raises(ValueError) as info:
        ev(expression, variables)
    assert str(info.value) == (commutative if family.commutative else noncommutative)


# --- the class itself -----------------------------------------------------------------------------


def test_operator_class_is_sealed(family, variables):
    cls, op = family.operator, variables.a
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls("x", 0)
    with pytest.raises(AttributeError):
        op.moment_matrix_id = 3
    with pytest.raises(AttributeError):
        del op.moment_matrix_id
    with pytest.raises(AttributeError):
        op.label = "y"
    assert not hasattr(op, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(op)
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    assert op.moment_matrix_id == 0 and str(op) == pick(family, "x_(0)", "A(0)")


def test_adjoint_signature_and_docstring(family):
    method = family.operator.adjoint
    assert method.__text_signature__ == "($self)"
    assert method.__doc__ == pick(
        family,
        "Return the complex conjugate of this operator.",
        "Return the adjoint (Hermitian conjugate) of this operator.",
    )


def test_class_docstring(family):
    doc = " ".join(family.operator.__doc__.split())
    if family.commutative:
        for phrase in ("x * y == y * x", "CommutativeMonomial", "generate_commutative_variables"):
            assert phrase in doc
    else:
        for phrase in ("A * B ≠ B * A", "NonCommutativeMonomial", "generate_noncommutative_variables"):
            assert phrase in doc


def test_generator_signature(family):
    generate = family.generate
    assert generate.__text_signature__ == (
        f"(label, number, *, moment_matrix_id=0, starting_index=0, {family.flag}=False, "
        "projector=False, return_identity=False)"
    )
    parameters = inspect.signature(generate).parameters
    assert list(parameters) == [
        "label", "number", "moment_matrix_id", "starting_index", family.flag, "projector", "return_identity",
    ]
    kinds = [parameter.kind for parameter in parameters.values()]
    assert kinds == [inspect.Parameter.POSITIONAL_OR_KEYWORD] * 2 + [inspect.Parameter.KEYWORD_ONLY] * 5


def test_generator_docstring(family):
    doc = family.generate.__doc__
    words = " ".join(doc.split())
    if family.commutative:
        phrases = [
            "Generate a list of commutative scalar variables.",
            "Returns `number` [`CommutativeOperator`] instances.",
            "If `True`, the variables are marked as real-valued.",
            "If `True`, the variables are projectors (`x ** 2 == x`). Setting this also implies `real=True`.",
        ]
    else:
        phrases = [
            "Generate a list of non-commutative operator variables.",
            "Returns `number` [`NonCommutativeOperator`] instances.",
            "If `True`, the operators are marked as Hermitian (self-adjoint).",
            "If `True`, the operators are marked as projectors. Setting this also implies `hermitian=True`.",
        ]
    phrases += [
        "Single character used as the variable name prefix.",
        "How many variables to generate.",
        "The index of the moment matrix the variables are associated to.",
        "Index assigned to the first variable (default: `0`).",
        "If `True`, returns a `(operators, identity)` tuple instead of just the list.",
    ]
    assert doc.startswith(phrases[0])
    for phrase in phrases:
        assert phrase in words


@pytest.mark.parametrize("label", ["\ud800", "\U0001d49c", "\u0141"])
def test_any_code_point_label_survives_displays_and_messages(label):
    # Labels are arbitrary code points, lone surrogates included: displays and error texts carry them intact.
    (x,) = generate_commutative_variables(label, 1)
    (y,) = generate_commutative_variables("y", 1, moment_matrix_id=1)
    assert str(x) == f"{label}_(0)"
    with pytest.raises(ValueError) as error:
        x * y
    assert str(error.value) == (
        f"Cannot multiply operator {label}_(0) with moment matrix index 0 with monomial y_(0) with moment matrix index 1."
    )
    with pytest.raises(ValueError, match="Couldn't find monomial"):
        (2 * x).change_variables({})
