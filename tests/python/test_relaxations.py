"""Relaxation objects: documentation, copies on every read, rewriting, and evaluation in the moments."""

import inspect
import gc
import sys

import pytest

from conftest import COMMUTATIVE, NONCOMMUTATIVE, RELAXATION_VARIANTS
from velmora.relaxations import get_relaxation

CLASS_DOCS = {
    "RealValuedCommutativeSdpRelaxation": (
        "SDP relaxation for a commutative polynomial optimisation problem with real coefficients.\n\n"
        "Instances are created by calling [`get_relaxation`] with commutative variables, a\n"
        "real-valued objective and real-valued equalities and inequalities.\n\n"
        "Use the `change_variables` method to substitute the abstract monomials with Python objects."
    ),
    "ComplexValuedCommutativeSdpRelaxation": (
        "SDP relaxation for a commutative polynomial optimisation problem with complex coefficients.\n\n"
        "Same as [`RealValuedCommutativeSdpRelaxation`] but the objective and all\n"
        "constraint polynomials may have complex coefficients."
    ),
    "RealValuedNonCommutativeSdpRelaxation": (
        "SDP relaxation for a non-commutative polynomial optimisation problem with real coefficients.\n\n"
        "Instances are created by calling [`get_relaxation`] with non-commutative\n"
        "variables, a real-valued objective and real-valued equality and inequality constraints."
    ),
    "ComplexValuedNonCommutativeSdpRelaxation": (
        "SDP relaxation for a non-commutative polynomial optimisation problem with complex coefficients.\n\n"
        "Same as [`RealValuedNonCommutativeSdpRelaxation`] but the objective and all\n"
        "constraint polynomials may have complex coefficients."
    ),
}

PROPERTY_DOCS = {
    "objective": None,
    "equalities": None,
    "inequalities": None,
    "moment_matrices": "Dictionary of all moment matrices.\n\nEach element corresponds to a unique moment matrix index.",
    "generating_sets": "Dictionary of all generating sets\n\nEach element corresponds to a unique moment matrix index.",
    "localising_moment_matrices_equalities": (
        "Localising moment matrices for the equality constraints.\n\n"
        "Same structure as `localising_moment_matrices_inequalities` but\nfor each equality constraint polynomial."
    ),
    "localising_moment_matrices_inequalities": (
        "Localising moment matrices for the inequality constraints.\n\n"
        "These matrices are ordered in a dictionary, with the key being the moment matrix identifier\n"
        "they are associated with. The values of this dictionary are lists of moment matrices associated\n"
        "with operator inequalities."
    ),
    "moment_equalities": (
        "Moment equality constraints as a list of `(polynomial, value)` pairs, each\nencoding `<polynomial> = value`."
    ),
    "moment_inequalities": (
        "Moment inequality constraints as a list of `(polynomial, value)` pairs, each\n"
        "encoding `<polynomial> >= value`."
    ),
    "is_real": None,
}

SPLIT_DOC = (
    "Splits a polynomial of moments into its real and imaginary parts.\n\n"
    "Given `P = \u03a3_m c_m [m]` where each `[m]` is a (possibly complex) moment, this\n"
    "groups contributions by canonical monomial and returns two maps:\n\n"
    "- `real_part`: for each canonical monomial `\u03bc` with value `p + qi`, gives `(a, b)`\n"
    "  such that `\u03a3_\u03bc (a\u00b7p + b\u00b7q) = Re(P)`.\n"
    "- `imag_part`: same structure, giving `(c, d)` such that `\u03a3_\u03bc (c\u00b7p + d\u00b7q) = Im(P)`.\n\n"
)
SPLIT_DOC_END = "\n\nUsed to extract dual SDP coefficients from moment (in)equality constraints."


@pytest.mark.parametrize("name", list(CLASS_DOCS))
def test_class_docstring(name):
    import velmora.relaxations as relaxations

    assert getattr(relaxations, name).__doc__ == CLASS_DOCS[name]


@pytest.mark.parametrize("prop", list(PROPERTY_DOCS))
def test_properties_are_read_only_with_their_docstrings(relaxation_variant, prop):
    cls = relaxation_variant.relaxation_class
    assert cls.__dict__[prop].__doc__ == PROPERTY_DOCS[prop]
    relaxation = relaxation_variant.relax(relaxation_variant.self_adjoint(1), 1, 1.0)
    with pytest.raises(AttributeError):
        setattr(relaxation, prop, None)


def test_method_signatures_and_documentation(relaxation_variant):
    cls = relaxation_variant.relaxation_class
    assert str(inspect.signature(cls.rewrite)) == "(self, /, mon_or_poly)"
    assert str(inspect.signature(cls.change_variables)) == "(self, /, polynomial, mapping)"
    split = cls.split_into_real_and_imaginary_parts
    assert str(inspect.signature(split)) == "(self, /, polynomial)"
    paragraphs = split.__doc__.split("\n\n")
    assert split.__doc__.startswith(SPLIT_DOC) and split.__doc__.endswith(SPLIT_DOC_END)
    assert len(paragraphs) == 5 and len(paragraphs[3].split("\n")) == 3
    assert cls.change_variables.__doc__ is None


def test_is_real_is_fixed_per_class(relaxation_variant):
    v = relaxation_variant
    relaxation = v.relax(v.self_adjoint(1), 1, 2)
    assert type(relaxation) is v.relaxation_class
    assert relaxation.is_real is v.is_real


# --- the properties of one relaxation ---------------------------------------------------------------


@pytest.fixture(scope="module")
def two_ids(relaxation_variant):
    """Self-adjoint variables of moment matrices 2 and 0, one operator equality on 2, inequalities on 0."""
    v = relaxation_variant
    (a,), one = v.self_adjoint(1, return_identity=True)
    (c,), one2 = v.self_adjoint(1, moment_matrix_id=2, starting_index=3, return_identity=True)
    relaxation = v.relax(
        [c, a],
        1,
        a,
        operator_constraints=[c * c == 1, a >= 0, 1 - a * a >= 0],
        moment_constraints=[a * a >= 0.5, a == 0.25],
    )
    return v, dict(a=a, one=one, c=c, one2=one2), relaxation


def test_maps_are_keyed_by_identifier_in_ascending_order(two_ids):
    v, names, relaxation = two_ids
    assert list(relaxation.moment_matrices) == [0, 2]
    assert list(relaxation.generating_sets) == [0, 2]
    assert list(relaxation.localising_moment_matrices_equalities) == [0, 2]
    assert list(relaxation.localising_moment_matrices_inequalities) == [0, 2]
    assert list(relaxation.equalities) == [2] and list(relaxation.inequalities) == [0]
    assert relaxation.localising_moment_matrices_equalities[0] == []
    assert relaxation.localising_moment_matrices_inequalities[2] == []
    assert len(relaxation.localising_moment_matrices_equalities[2]) == 1
    assert len(relaxation.localising_moment_matrices_inequalities[0]) == 2


def test_generating_sets_index_the_moment_matrices(two_ids):
    v, names, relaxation = two_ids
    for identifier, identity in ((0, names["one"]), (2, names["one2"])):
        generating_set = relaxation.generating_sets[identifier]
        assert all(type(m) is v.family.monomial for m in generating_set)
        assert str(generating_set[0]) == str(identity) and generating_set[0].moment_matrix_id == identifier
        assert len(generating_set) == relaxation.moment_matrices[identifier].size == 2
    assert [str(m) for m in relaxation.generating_sets[0]] == [str(names["one"]), str(names["a"])]


def test_constraint_polynomials_and_pairs(two_ids):
    v, names, relaxation = two_ids
    a, c = names["a"], names["c"]
    polynomial = v.polynomial_class
    assert [str(p) for p in relaxation.equalities[2]] == [str(v.polynomial(c * c - 1))]
    assert [str(p) for p in relaxation.inequalities[0]] == [str(v.polynomial(a)), str(v.polynomial(1 - a * a))]
    assert all(type(p) is polynomial for ps in relaxation.inequalities.values() for p in ps)
    assert type(relaxation.objective) is polynomial and str(relaxation.objective) == str(v.polynomial(a))
    # user constraints first, then one default normalisation per moment matrix, in identifier order
    equalities = relaxation.moment_equalities
    assert [(str(p), value) for p, value in equalities] == [
        (str(v.polynomial(a)), 0.25),
        (str(v.polynomial(1 * names["one"])), 1),
        (str(v.polynomial(1 * names["one2"])), 1),
    ]
    assert all(type(p) is polynomial and type(value) is v.scalar_type for p, value in equalities)
    inequalities = relaxation.moment_inequalities
    assert [(str(p), value) for p, value in inequalities] == [(str(v.polynomial(a * a)), 0.5)]
    assert all(type(value) is float for _, value in inequalities)


def content(obj):
    """A comparable picture of a property value: containers walked, matrices exported, the rest displayed."""
    if isinstance(obj, dict):
        return {key: content(value) for key, value in obj.items()}
    if isinstance(obj, (list, tuple)):
        return [content(item) for item in obj]
    if hasattr(obj, "as_row_col_data_format"):
        return (obj.size, content(obj.as_row_col_data_format()))
    return str(obj)


def test_every_read_is_a_new_copy(two_ids):
    v, names, relaxation = two_ids
    for prop in [p for p in PROPERTY_DOCS if p != "is_real"]:
        first, second = getattr(relaxation, prop), getattr(relaxation, prop)
        assert first is not second and content(first) == content(second)
        if isinstance(first, (dict, list)):
            first.clear()
        assert content(getattr(relaxation, prop)) == content(second)
    assert relaxation.moment_matrices[0] is not relaxation.moment_matrices[0]
    assert relaxation.generating_sets[0][0] is not relaxation.generating_sets[0][0]


# Localising matrix of 1 - a² over one self-adjoint variable a: (level, size, {key: (positions, data)}).
LOCALISING = [
    (1, 1, {"one": ([(0, 0)], [1]), "a * a": ([(0, 0)], [-1])}),
    (
        2,
        2,
        {
            "one": ([(0, 0)], [1]),
            "a": ([(0, 1), (1, 0)], [1, 1]),
            "a * a": ([(0, 0), (1, 1)], [-1, 1]),
            "a * a * a": ([(0, 1), (1, 0)], [-1, -1]),
            "a * a * a * a": ([(1, 1)], [-1]),
        },
    ),
]


@pytest.mark.parametrize("level, size, expected", LOCALISING, ids=[f"level-{level}" for level, _, _ in LOCALISING])
@pytest.mark.parametrize("relation", ["inequalities", "equalities"])
def test_localising_matrix(relaxation_variant, level, size, expected, relation):
    v = relaxation_variant
    (a,), one = v.self_adjoint(1, return_identity=True)
    constraint = 1 - a * a >= 0 if relation == "inequalities" else 1 - a * a == 0
    relaxation = v.relax([a], level, a, operator_constraints=[constraint])
    (matrix,) = getattr(relaxation, f"localising_moment_matrices_{relation}")[0]
    assert type(matrix) is v.matrix_class and matrix.size == size
    names = dict(a=a, one=one)
    export = {str(key): value for key, value in matrix.as_row_col_data_format().items()}
    assert export == {
        str(eval(key, {}, names)): (([r for r, _ in places], [c for _, c in places], data), None)
        for key, (places, data) in expected.items()
    }
    assert all(type(d) is v.scalar_type for (_, _, data), _ in export.values() for d in data)


# --- rewrite ---------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def with_rules(relaxation_variant):
    """a² is the identity: a relaxation with one substitution rule."""
    v = relaxation_variant
    (a, b), one = v.self_adjoint(2, return_identity=True)
    relaxation = v.relax([a, b], 1, a, substitutions={a * a: 1})
    return v, a, b, one, relaxation


def test_rewrite_of_monomial_like_values(with_rules):
    v, a, b, one, relaxation = with_rules
    for value, expected in ((a, a * one), (a * a, one), (1, one), (a * a * b, b * one), (True, one)):
        result = relaxation.rewrite(value)
        assert type(result) is v.family.monomial
        assert str(result) == str(expected)
    assert relaxation.rewrite(mon_or_poly=a * a).moment_matrix_id == 0


def test_rewrite_of_polynomial_like_values(with_rules):
    v, a, b, one, relaxation = with_rules
    for value, expected in ((a * a + b, one + b), (a + 0, a + 0), (2, 2 * one), (a - a, a - a)):
        result = relaxation.rewrite(value)
        assert type(result) is v.polynomial_class
        assert str(result) == str(v.polynomial(expected))


def test_rewrite_refusals(with_rules):
    v, a, b, one, relaxation = with_rules
    coercion = "Couldn't convert to Python" + v.polynomial_class.__name__
    for value in ("a", None, object(), 10**400):
        with pytest.raises(TypeError) as excinfo:
            relaxation.rewrite(value)
        assert str(excinfo.value) == coercion
    with pytest.raises(TypeError):
        relaxation.rewrite()
    with pytest.raises(TypeError):
        relaxation.rewrite(value=a)
    if v.is_real:
        with pytest.raises(TypeError) as excinfo:
            relaxation.rewrite(1j * a)
        assert str(excinfo.value) == coercion


def test_rewrite_failure_is_a_value_error(relaxation_variant):
    v = relaxation_variant
    a, b = v.self_adjoint(2)
    relaxation = v.relax([a, b], 0, 1, substitutions={a * b: a * b})
    for value in (a * b, a * b + 1):
        with pytest.raises(ValueError) as excinfo:
            relaxation.rewrite(value)
        assert str(excinfo.value).startswith(f"Rewriting {a * b} never terminates")


def test_complex_rewrite_promotes_real_polynomials():
    (a,) = COMMUTATIVE.generate("x", 1, real=True)
    relaxation = get_relaxation([a], 1, a * (1 + 0j))
    result = relaxation.rewrite(2 * a + 1)
    assert type(result) is COMMUTATIVE.complex_polynomial and str(result) == str((2 * a + 1) * (1 + 0j))


# --- change_variables ------------------------------------------------------------------------------


class Symbol:
    """A solver-like value that records the expression built from it."""

    def __init__(self, text):
        self.text = text

    def conj(self):
        return Symbol(f"conj({self.text})")

    def __mul__(self, other):
        return Symbol(f"{self.text}*{other!r}")

    def __add__(self, other):
        return Symbol(f"({self.text} + {other.text})")


def test_change_variables_sums_in_monomial_order(relaxation_variant):
    v = relaxation_variant
    x, y = v.self_adjoint(2)
    relaxation = v.relax([x, y], 1, x)
    result = relaxation.change_variables(v.polynomial(x * y + 2 * x), {x * y: Symbol("a"), x: Symbol("b")})
    two, one = (2.0, 1.0) if v.is_real else (2 + 0j, 1 + 0j)
    # x precedes x·y in the monomial order, and the single-letter term is looked up by the operator's key
    assert result.text == f"(b*{two!r} + a*{one!r})"
    single = relaxation.change_variables(v.polynomial(1 * x), {x: Symbol("b")})
    assert single.text == f"b*{one!r}"


@pytest.fixture(scope="module", params=[COMMUTATIVE, NONCOMMUTATIVE], ids=lambda f: f.name)
def complex_non_real(request):
    """A complex relaxation of one non-real variable z at level 1: z is an entry key, z† is not."""
    family = request.param
    (z,), one = family.generate(family.labels["z"], 1, return_identity=True)
    return family, z, one, get_relaxation([z], 1, (z * z.adjoint()) * (1 + 0j))


def test_change_variables_conjugates_values_found_through_the_adjoint(complex_non_real):
    family, z, one, relaxation = complex_non_real
    zd, zz = z.adjoint(), z * z.adjoint()
    result = relaxation.change_variables((1 + 2j) * zd + zz, {z: Symbol("a"), zz: Symbol("b")})
    # z·z† precedes z† in the monomial order of both families
    assert result.text == f"(b*{1 + 0j!r} + conj(a)*{1 + 2j!r})"
    with pytest.raises(AttributeError):
        relaxation.change_variables(1j * zd, {z: 3})


def test_change_variables_messages(complex_non_real):
    family, z, one, relaxation = complex_non_real
    zd = z.adjoint()
    (w,) = family.generate("w", 1, moment_matrix_id=4)
    cases = [
        (z * 0j - z * 0j, {}, "Can't replace the Zero polynomial."),
        ((1 + 0j) * zd, {}, f"Couldn't find monomial {zd} in the provided mapping."),
        ((1 + 0j) * zd, {zd: 1}, f"Couldn't find monomial {zd} in the provided mapping."),
        ((1 + 0j) * w, {w: 1}, f"Couldn't find the moment matrix identifier 4 associated to the monomial {w} in "
         "the moment matrices."),
        ((1 + 0j) * z * z * z, {}, f"Couldn't find monomial {z * z * z} or its adjoint in the moment matrix."),
    ]
    for polynomial, mapping, message in cases:
        with pytest.raises(ValueError) as excinfo:
            relaxation.change_variables(polynomial, mapping)
        assert str(excinfo.value) == message


class Fails:
    """Raises `error` from one of conj, * or + and records every call made on it."""

    def __init__(self, where, error, calls):
        self.where, self.error, self.calls = where, error, calls

    def _do(self, name):
        self.calls.append(name)
        if name == self.where:
            raise self.error
        return self

    def conj(self):
        return self._do("conj")

    def __mul__(self, other):
        return self._do("mul")

    def __add__(self, other):
        return self._do("add")


@pytest.mark.parametrize("where", ["conj", "mul", "add"])
@pytest.mark.parametrize("error", [RuntimeError("boom"), KeyboardInterrupt(), SystemExit(2)], ids=repr)
def test_change_variables_raises_the_first_failure_unchanged(complex_non_real, where, error):
    family, z, one, relaxation = complex_non_real
    calls = []
    value = Fails(where, error, calls)
    # one term on z† (conj, mul) then the identity term (mul, add) ... in monomial order: identity first
    polynomial = (1 + 0j) * z.adjoint() + 1j * one + (1 + 0j) * z * z.adjoint()
    with pytest.raises(type(error)) as excinfo:
        relaxation.change_variables(polynomial, {one: value, z: value, z * z.adjoint(): value})
    assert excinfo.value is error
    assert calls[-1] == where and calls.count(where) == 1


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError])
def test_change_variables_lets_fatal_lookup_errors_through(relaxation_variant, error):
    v = relaxation_variant
    (x,) = v.self_adjoint(1)
    relaxation = v.relax([x], 1, x)

    class Colliding:
        def __hash__(self):
            return hash(x)

        def __eq__(self, other):
            raise error

    with pytest.raises(error):
        relaxation.change_variables(v.polynomial(1 * x), {Colliding(): 1})

    class Ordinary(Colliding):
        __hash__ = Colliding.__hash__

        def __eq__(self, other):
            raise RuntimeError

    with pytest.raises(ValueError, match="provided mapping"):
        relaxation.change_variables(v.polynomial(1 * x), {Ordinary(): 1})


def test_change_variables_argument_checks(relaxation_variant):
    v = relaxation_variant
    (x,) = v.self_adjoint(1)
    relaxation = v.relax([x], 1, x)
    wrong = [x, x * x, 1.0, (x * (1 + 0j)) if v.is_real else (x + 0)]
    for polynomial in wrong:
        assert type(polynomial) is not v.polynomial_class
        with pytest.raises(TypeError, match="argument 'polynomial'"):
            relaxation.change_variables(polynomial, {})
        with pytest.raises(TypeError, match="argument 'polynomial'"):
            relaxation.split_into_real_and_imaginary_parts(polynomial)
    for mapping in ([], None, {x: 1}.items()):
        with pytest.raises(TypeError, match="argument 'mapping'"):
            relaxation.change_variables(v.polynomial(1 * x), mapping)
    assert relaxation.change_variables(polynomial=v.polynomial(2 * x), mapping={x: 3}) == v.scalar_type(6)


# --- split_into_real_and_imaginary_parts -----------------------------------------------------------


def parts(result):
    real, imaginary = result
    return (
        {str(k): v for k, v in real.items()},
        None if imaginary is None else {str(k): v for k, v in imaginary.items()},
    )


def test_split_in_real_classes(relaxation_variant):
    v = relaxation_variant
    x, y = v.self_adjoint(2)
    relaxation = v.relax([x, y], 1, x)
    result = relaxation.split_into_real_and_imaginary_parts(v.polynomial(3 * x + 2 * y))
    assert parts(result) == ({str(x): (3.0, None), str(y): (2.0, None)}, None)
    real, _ = result
    assert all(type(k) is v.family.monomial for k in real)
    assert relaxation.split_into_real_and_imaginary_parts(v.polynomial(x - x)) == ({}, None)


def test_split_of_non_real_moments(complex_non_real):
    family, z, one, relaxation = complex_non_real
    zd, name = z.adjoint(), str(z)
    cases = [
        ((1 + 2j) * z, {name: (1.0, -2.0)}, {name: (2.0, 1.0)}),
        ((1 + 2j) * zd, {name: (1.0, 2.0)}, {name: (2.0, -1.0)}),
        ((z + zd) * (1 + 0j), {name: (2.0, 0.0)}, {name: (0.0, 0.0)}),
    ]
    for polynomial, real, imaginary in cases:
        assert parts(relaxation.split_into_real_and_imaginary_parts(polynomial)) == (real, imaginary)
    assert parts(relaxation.split_into_real_and_imaginary_parts(1j * one)) == ({str(one): (0.0, None)}, None)
    with pytest.raises(ValueError, match="or its adjoint in the moment matrix"):
        relaxation.split_into_real_and_imaginary_parts(z * z * z * (1 + 0j))


# --- references ------------------------------------------------------------------------------------


def refcounts_unchanged(objects, action, repeat=100):
    gc.collect()  # cycles left by earlier tests must not be released while counting
    before = [sys.getrefcount(o) for o in objects]
    for _ in range(repeat):
        action()
    return [sys.getrefcount(o) for o in objects] == before


def test_methods_keep_reference_counts(complex_non_real):
    family, z, one, relaxation = complex_non_real
    value, polynomial = Symbol("v"), (1 + 2j) * z.adjoint() + (1 + 0j) * z
    mapping = {z: value}

    def calls():
        relaxation.change_variables(polynomial, mapping)
        relaxation.split_into_real_and_imaginary_parts(polynomial)
        relaxation.rewrite(z), relaxation.rewrite(polynomial)
        for prop in PROPERTY_DOCS:
            getattr(relaxation, prop)
        try:
            relaxation.change_variables(polynomial, {})
        except ValueError:
            pass
        try:
            relaxation.change_variables(polynomial, {z: 1})
        except AttributeError:
            pass

    assert refcounts_unchanged([relaxation, value, mapping, polynomial, z, family.monomial], calls)
