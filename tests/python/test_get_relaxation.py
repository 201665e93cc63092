"""get_relaxation: signature and documentation, argument rules, real/complex inference, conversions, messages
and log records."""

import inspect
import logging
import operator
import signal
import gc
import sys
from fractions import Fraction

import numpy as np
import pytest

from conftest import COMMUTATIVE, NONCOMMUTATIVE, RELAXATION_VARIANTS
from velmora.polynomials import RewritingStrategy
from velmora.relaxations import get_relaxation

TARGET = "velmora.relaxations.sdp_relaxation"
# The logging bridge asks Python once per target and level whether records are wanted: enable them before
# the first relaxation of the test session is built (collection imports this module before any test runs).
logging.getLogger(TARGET).setLevel(logging.DEBUG)

SIGNATURE = (
    "get_relaxation(variables, level, objective, *, substitutions=None, operator_constraints=None, "
    "moment_constraints=None, normalization_constraints=None, substitution_strategy=..., assume_real=False)"
)
DOC_LINES = [
    SIGNATURE,
    "--",
    "",
    "Build an SDP relaxation for a (non)commutative polynomial optimisation problem.",
    "",
    "Given a list of operator variables, a relaxation level, and an objective",
    "polynomial, this function constructs the moment matrix and localising",
    "matrices at the requested level and returns a typed SDP relaxation object.",
    "",
    "# Arguments",
    "* `variables` \u2013 List of [`CommutativeOperator`] **or** [`NonCommutativeOperator`] instances (mixing the "
    "two is not",
    "  supported yet).",
    "* `level` \u2013 Level of the relaxation.",
    "* `objective` \u2013 The polynomial to optimize.",
    "* `substitutions` \u2013 Optional dictionary mapping monomials to their replacements. For equalities between "
    "monomials,",
    "  `substitutions` should be preferred as it leads to smaller relaxations.",
    "* `operator_constraints` \u2013 Optional list of `Constraint` objects expressing operator-level equalities and",
    "  inequalities (e.g. `op == 0`, `op >= 0`).",
    "* `moment_constraints` \u2013 Optional list of `Constraint` objects expressing moment-level constraints "
    "(`<polynomial> ==",
    "  value` or `<polynomial> >= value`).",
    "* `normalization_constraints` \u2013 Optional list of `Constraint` objects expressing normalization "
    "constraints (e.g.",
    "  `I_k == 0.5`). For each moment-matrix index `k` not covered by a normalization constraint, the default "
    "`<I_k> = 1`",
    "  is auto-injected.",
    "* `substitution_strategy` \u2013 How to apply the substitution rules (default: `RewritingStrategy.Greedy`).",
    "* `assume_real` \u2013 If `True`, the function assumes that the problem is real-valued, instead of trying to "
    "infer",
    "  whether it is the case by trying to covnert every polynomial to a real-valued one. Set this argument to "
    "`True` to",
    "  speed up the initial step of the relaxation if you know that your problem is real-valued.",
    "",
    "# Errors",
    "Raises `ValueError` if the variables list is empty, if a variable cannot",
    "be identified as commutative or non-commutative, or if any polynomial",
    "cannot be converted to the inferred coefficient type.",
]


def test_documentation_and_signature():
    assert len(DOC_LINES) == 32
    assert get_relaxation.__doc__ == "\n".join(DOC_LINES[3:])
    assert get_relaxation.__text_signature__ == SIGNATURE[len("get_relaxation") :]
    parameters = inspect.signature(get_relaxation).parameters
    assert [p.kind for p in parameters.values()] == [inspect.Parameter.POSITIONAL_OR_KEYWORD] * 3 + [
        inspect.Parameter.KEYWORD_ONLY
    ] * 6


@pytest.fixture(scope="module")
def ab(family):
    """(family, a, b, identity): two real (commutative) or Hermitian (non-commutative) variables."""
    (a, b), one = family.generate(family.labels["a"], 2, return_identity=True, **{family.flag: True})
    return family, a, b, one


@pytest.fixture(scope="module")
def vab(relaxation_variant):
    """(variant, a, b, identity): the same for one of the four variants."""
    v = relaxation_variant
    (a, b), one = v.self_adjoint(2, return_identity=True)
    return v, a, b, one


CLASS_FAMILY = {"commutative": "Commutative", "noncommutative": "NonCommutative"}


# --- arguments --------------------------------------------------------------------------------------

ARGUMENT_ERRORS = [
    ({"variables": "tuple"}, TypeError, "argument 'variables'"),
    ({"level": "1"}, TypeError, "argument 'level'"),
    ({"level": 256}, OverflowError, "out of range integral type conversion attempted"),
    ({"level": -1}, OverflowError, "out of range integral type conversion attempted"),
    ({"substitutions": []}, TypeError, "argument 'substitutions'"),
    ({"operator_constraints": ()}, TypeError, "argument 'operator_constraints'"),
    ({"moment_constraints": {}}, TypeError, "argument 'moment_constraints'"),
    ({"normalization_constraints": "a"}, TypeError, "argument 'normalization_constraints'"),
    ({"substitution_strategy": None}, TypeError, "argument 'substitution_strategy'"),
    ({"substitution_strategy": 1}, TypeError, "argument 'substitution_strategy'"),
    ({"assume_real": None}, TypeError, "argument 'assume_real'"),
    ({"assume_real": 1}, TypeError, "argument 'assume_real'"),
]


@pytest.mark.parametrize("change, error, text", ARGUMENT_ERRORS, ids=[str(c) for c, _, _ in ARGUMENT_ERRORS])
def test_argument_errors(ab, change, error, text):
    f, a, b, one = ab
    arguments = {"variables": [a], "level": 1, "objective": 1.0, **change}
    if arguments["variables"] == "tuple":
        arguments["variables"] = (a,)
    with pytest.raises(error) as excinfo:
        get_relaxation(**arguments)
    assert str(excinfo.value).startswith(text)


def test_argument_passing(ab):
    f, a, b, one = ab
    with pytest.raises(TypeError):
        get_relaxation([a], 1, 1.0, None)
    with pytest.raises(TypeError):
        get_relaxation([a], 1)
    with pytest.raises(TypeError):
        get_relaxation([a], 1, 1.0, substitution=None)

    class Items(list):
        pass

    class Rules(dict):
        pass

    accepted = get_relaxation(
        objective=1.0,
        level=np.uint8(1),
        variables=Items([a]),
        substitutions=Rules({a * a: 1}),
        operator_constraints=None,
        moment_constraints=Items(),
        normalization_constraints=None,
        substitution_strategy=getattr(RewritingStrategy, "None"),
        assume_real=np.bool_(True),
    )
    # strategy None leaves a·a as it is
    assert [str(m) for m in accepted.generating_sets[0]] == [str(one), str(a)]
    assert str(accepted.rewrite(a * a)) == str(a * a)


# --- variables --------------------------------------------------------------------------------------


def test_variables_are_checked_in_order():
    (x,), (A,) = COMMUTATIVE.generate("x", 1), NONCOMMUTATIVE.generate("A", 1)
    cases = [
        ([], ValueError, "Variables must be provided."),
        (["s"], ValueError, "Couldn't convert variable at index 0 into a valid operator."),
        ([x, x * x], ValueError, "Couldn't convert variable at index 1 into a valid operator."),
        ([x, A, "s"], ValueError, "Couldn't convert variable at index 2 into a valid operator."),
        (
            [x, A],
            NotImplementedError,
            "Hybrid polynomials are not handled yet, but both commutative and non-commutative operators have "
            "been detected.",
        ),
    ]
    for variables, error, text in cases:
        with pytest.raises(error) as excinfo:
            get_relaxation(variables, 1, 1.0)
        assert type(excinfo.value) is error and str(excinfo.value) == text
    # the objective is classified before the variables are looked at
    with pytest.raises(ValueError, match="^Couldn't convert objective to a supported Polynomial$"):
        get_relaxation([], 1, "objective")


def test_repeated_variables_change_nothing(ab):
    f, a, b, one = ab
    once, twice = get_relaxation([a, b], 2, a), get_relaxation([b, a, b, a], 2, a)
    assert [str(m) for m in once.generating_sets[0]] == [str(m) for m in twice.generating_sets[0]]


# --- real/complex inference -------------------------------------------------------------------------


class IndexOnly:
    def __index__(self):
        return 3


class ComplexOnly:
    def __complex__(self):
        return 2 + 0j


OBJECTIVES = [
    ("1", False),
    ("2.5", False),
    ("True", False),
    ("Fraction(1, 2)", False),
    ("np.float64(2)", False),
    ("IndexOnly()", False),
    ("a", False),
    ("a * a", False),
    ("a * b + b * a + 1", False),
    ("1 + 0j", True),
    ("ComplexOnly()", True),
    ("(a + 1) * (1 + 0j)", True),
]


@pytest.mark.parametrize("objective, complex_valued", OBJECTIVES, ids=[o for o, _ in OBJECTIVES])
def test_objective_decides_the_variant(ab, objective, complex_valued):
    f, a, b, one = ab
    value = eval(objective, {"np": np, "Fraction": Fraction, "IndexOnly": IndexOnly, "ComplexOnly": ComplexOnly},
                 {"a": a, "b": b})
    relaxation = get_relaxation([a, b], 1, value)
    assert relaxation.is_real is not complex_valued
    assert relaxation.moment_matrices[0].size == 3


def test_one_complex_constraint_makes_every_constraint_complex(ab):
    f, a, b, one = ab
    relaxation = get_relaxation(
        [a, b],
        1,
        a,
        operator_constraints=[a >= 0],
        moment_constraints=[a * b + b * a >= 0, b == 1j],
        normalization_constraints=[one == 1],
    )
    assert not relaxation.is_real
    assert [str(p) for p in relaxation.inequalities[0]] == [str(a * (1 + 0j))]
    assert all(type(p) is f.complex_polynomial for p in relaxation.inequalities[0])
    assert [(str(p), value) for p, value in relaxation.moment_equalities] == [
        (str(b * (1 + 0j)), 1j),
        (str(one * (1 + 0j)), 1 + 0j),
    ]


def test_assume_real_skips_the_inference(ab):
    f, a, b, one = ab
    name = CLASS_FAMILY[f.name]
    with pytest.raises(ValueError) as excinfo:
        get_relaxation([a], 1, a * 1j, assume_real=True)
    assert str(excinfo.value) == f"Couldn't convert objective polynomial to PythonRealCoefficients{name}Polynomial"
    assert get_relaxation([a], 1, a, assume_real=True).is_real


def test_a_polynomial_among_constraints(ab):
    f, a, b, one = ab
    name = CLASS_FAMILY[f.name]
    cases = [
        ({}, "Couldn't convert the constraint at index 0 of the moment constraints to a supported constraint"),
        ({"assume_real": True}, f"Couldn't convert moment constraint at index 0 into a PythonRealCoefficients"
         f"{name}Constraint."),
    ]
    for options, text in cases:
        with pytest.raises(ValueError) as excinfo:
            get_relaxation([a], 1, a, moment_constraints=[a + 0], **options)
        assert str(excinfo.value) == text
    with pytest.raises(ValueError) as excinfo:
        get_relaxation([a], 1, a * 1j + 0 * a, moment_constraints=[a + 0])
    assert "into a PythonComplexCoefficients" in str(excinfo.value)
    with pytest.raises(ValueError) as excinfo:
        get_relaxation([a], 1, a, operator_constraints=[a >= 0], normalization_constraints=[a >= 0, "s"])
    assert str(excinfo.value) == (
        "Couldn't convert the constraint at index 1 of the normalization constraints to a supported constraint"
    )


# --- constraint conversion messages, per variant ----------------------------------------------------

CONSTRAINT_MESSAGES = {
    "operator": "Couldn't convert operator constraint at index 1 into a Python{kind}Constraint. Operator "
    "constraints must be Python{kind}Constraint instances built from `==`/`<=`/`>=` between "
    "operators/monomials/polynomials.",
    "moment": "Couldn't convert moment constraint at index 1 into a Python{kind}Constraint.",
    "normalization": "Couldn't convert normalization constraint at index 1 into a Python{kind}Constraint.",
}


@pytest.mark.parametrize("which", list(CONSTRAINT_MESSAGES))
def test_constraint_of_the_other_family_is_refused(vab, which):
    v, a, b, one = vab
    other = NONCOMMUTATIVE if v.family is COMMUTATIVE else COMMUTATIVE
    (q,) = other.generate("q", 1)
    kind = v.polynomial_class.__name__.replace("Polynomial", "")
    with pytest.raises(ValueError) as excinfo:
        v.relax([a], 1, a, **{f"{which}_constraints": [a >= 0, q >= 0]})
    assert str(excinfo.value) == CONSTRAINT_MESSAGES[which].format(kind=kind)


def test_reductions_of_constraints(vab):
    v, a, b, one = vab
    relaxation = v.relax([a, b], 1, a, operator_constraints=[a <= 2, b == a], moment_constraints=[a <= 2])
    assert [str(p) for p in relaxation.inequalities[0]] == [str(v.polynomial(2 - a))]
    assert [str(p) for p in relaxation.equalities[0]] == [str(v.polynomial(b - a))]
    assert [(str(p), value) for p, value in relaxation.moment_inequalities] == [(str(v.polynomial(-a)), -2.0)]
    with pytest.raises(ValueError) as excinfo:
        v.relax([a, b], 1, a, moment_constraints=[a >= b])
    assert str(excinfo.value) == (
        "Cannot convert this constraint to a (polynomial, scalar) form as both sides are polynomials."
    )


def test_a_zero_coefficient_is_dropped_with_and_without_rules(vab):
    # A scalar product that underflows keeps its term with coefficient 0. Rewriting sums the terms, which drops
    # it whether or not a rule could apply; the shortcut taken when no rule can apply must drop it too.
    v, a, b, one = vab
    g = v.polynomial((1e-300 * a + b) * 1e-300)
    assert len(g.as_dict()) == 2
    built = [
        v.relax([a, b], 2, g, operator_constraints=[g >= 0], **options)
        for options in ({}, {"substitutions": {a * a * a * a * a: a}})
    ]
    for relaxation in built:
        assert [str(m) for m in relaxation.objective.as_dict()] == [str(b)]
        assert [str(m) for m in relaxation.inequalities[0][0].as_dict()] == [str(b)]
    localising = [r.localising_moment_matrices_inequalities[0][0].as_row_col_data_format() for r in built]
    localising = [{str(key): repr(value) for key, value in matrix.items()} for matrix in localising]
    assert localising[0] == localising[1]


@pytest.mark.parametrize("which", ["moment", "normalization"])
def test_complex_inequality_values(ab, which):
    f, a, b, one = ab
    with pytest.raises(ValueError) as excinfo:
        get_relaxation([a], 1, a, **{f"{which}_constraints": [a * (1 + 0j) >= 1 + 2j]})
    assert str(excinfo.value) == "Can't convert complex number 1+i2 with non-zero imaginary part to a real number."
    relaxation = get_relaxation([a], 1, a, **{f"{which}_constraints": [a * (1 + 0j) >= 1.5 + 0j]})
    ((_, value),) = relaxation.moment_inequalities
    assert type(value) is float and value == 1.5


def test_construction_errors_are_value_errors(relaxation_variant):
    v = relaxation_variant
    if v.is_real:
        (x,) = v.self_adjoint(1)
        (w,) = v.self_adjoint(1, moment_matrix_id=3)
        with pytest.raises(ValueError) as excinfo:
            v.relax([x], 1, x, operator_constraints=[w >= 0])
        assert str(excinfo.value) == (
            "The polynomial at index 0 in the operator inequality constraints is defined using the moment matrix "
            "identifier 3 which isn't associated with a moment matrix."
        )
    else:
        (z,) = v.family.generate("z", 1)
        with pytest.raises(ValueError) as excinfo:
            get_relaxation([z], 1, 1j * z)
        text = str(excinfo.value)
        assert text.startswith("The objective polynomial must be hermitian but its difference with its adjoint is ")


# --- substitutions ----------------------------------------------------------------------------------


def test_identity_replacement_takes_the_key_moment_matrix(relaxation_variant):
    v = relaxation_variant
    (w,), one2 = v.self_adjoint(1, moment_matrix_id=2, return_identity=True)
    one0 = v.family.identity(0)
    for replacement in (1, 1.0, one0):
        relaxation = v.relax([w], 1, w, substitutions={w * w: replacement})
        rewritten = relaxation.rewrite(w * w)
        assert len(rewritten) == 0 and rewritten.moment_matrix_id == 2
        assert relaxation.moment_matrices[2].size == 2


def test_substitution_conversion_errors(ab):
    f, a, b, one = ab
    other = NONCOMMUTATIVE if f is COMMUTATIVE else COMMUTATIVE
    (q,) = other.generate("q", 1)
    for rules, index in (({a * a: 2}, 0), ({a * a: 1, "s": a}, 1), ({a: q}, 0), ({a * a: a + 0}, 0)):
        with pytest.raises(ValueError) as excinfo:
            get_relaxation([a], 1, a, substitutions=rules)
        assert str(excinfo.value) == f"Couldn't convert substitution at index {index} to a monomial."


class One:
    """A number equal to 1 (so it converts to the identity monomial) that runs `action` when converted."""

    def __init__(self, action):
        self.action = action

    def __float__(self):
        self.action()
        return 1.0


def test_dict_changed_during_the_walk_is_an_error(ab):
    f, a, b, one = ab
    grows = {}
    grows[a * a] = One(lambda: grows.__setitem__(object(), 1))
    swaps = {}
    swaps[b * b] = One(lambda: (swaps.pop(b * b), swaps.__setitem__(object(), 1)))
    swaps[a * a] = 1
    for rules, text in ((grows, "dictionary changed size during iteration"), (swaps, "dictionary keys changed during iteration")):
        with pytest.raises(RuntimeError) as excinfo:
            get_relaxation([a, b], 1, a, substitutions=rules)
        assert str(excinfo.value) == text


def test_dict_subclass_is_read_from_its_storage_and_left_unchanged(ab):
    f, a, b, one = ab

    class Hiding(dict):
        def __iter__(self):
            return iter(())

        def items(self):
            return []

    rules = Hiding({a * a: 1})
    relaxation = get_relaxation([a], 2, a, substitutions=rules)
    assert str(relaxation.rewrite(a * a)) == str(one)
    assert [(str(key), value) for key, value in dict.items(rules)] == [(str(a * a), 1)]


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError])
@pytest.mark.parametrize("place", ["objective", "key", "value"])
def test_fatal_errors_of_conversions_pass_through(ab, error, place):
    f, a, b, one = ab

    class Raising:
        def __float__(self):
            raise error

        def __complex__(self):
            raise error

    arguments = {"objective": a, "substitutions": {}}
    if place == "objective":
        arguments["objective"] = Raising()
    elif place == "key":
        arguments["substitutions"] = {Raising(): a}
    else:
        arguments["substitutions"] = {a * a: Raising()}
    with pytest.raises(error):
        get_relaxation([a], 1, **arguments)


# --- log records ------------------------------------------------------------------------------------


def binding_records(caplog):
    """The records of get_relaxation itself: those up to the one announcing the construction."""
    records = [(r.levelname, r.getMessage()) for r in caplog.records if r.name == TARGET]
    end = records.index(("INFO", "Setting relaxation."))
    return records[: end + 1]


def test_log_records_of_a_real_problem(vab, caplog):
    v, a, b, one = vab
    caplog.set_level(logging.DEBUG, logger=TARGET)
    kind = "real" if v.is_real else "complex"
    v.relax([a], 1, a, moment_constraints=[a * a >= 0.5])
    value = "0.5" if v.is_real else "0.5+0i"
    assert binding_records(caplog) == [
        ("INFO", "Checking whether the problem is real-valued."),
        *([] if v.is_real else [("INFO", "The problem has been found to be complex-valued.")]),
        ("DEBUG", "Converting substitutions."),
        ("DEBUG", f"Setting {kind}-valued relaxation."),
        ("DEBUG", "Converting operator constraints."),
        ("DEBUG", "Converting moment constraints."),
        (
            "DEBUG",
            f"Adding moment constraints at index 0 to the moment constraints inequalities. "
            f"({v.polynomial(a * a)} >= {value})",
        ),
        ("DEBUG", "Converting normalization constraints."),
        ("INFO", "Setting relaxation."),
    ]


def test_log_records_of_a_complex_problem(ab, caplog):
    f, a, b, one = ab
    caplog.set_level(logging.DEBUG, logger=TARGET)
    get_relaxation(
        [a, b],
        1,
        a * (1 + 0j),
        substitutions={b * b: 1},
        operator_constraints=[a >= 0, b == a],
        normalization_constraints=[one == 0.5],
    )
    c = 1 + 0j
    assert binding_records(caplog) == [
        ("INFO", "Checking whether the problem is real-valued."),
        ("INFO", "The problem has been found to be complex-valued."),
        ("INFO", "The problem has been found to be complex-valued."),
        ("DEBUG", "Converting substitutions."),
        (
            "DEBUG",
            f"Set the moment matrix index of the identity operator to the same one as {b * b} in a substitution "
            "constraint.",
        ),
        ("DEBUG", "Setting complex-valued relaxation."),
        ("DEBUG", "Converting operator constraints."),
        ("DEBUG", f"Adding polynomial at index 0 to the inequalities. ({a * c})"),
        ("DEBUG", f"Adding polynomial at index 1 to the equalities. ({(b - a) * c})"),
        ("DEBUG", "Converting moment constraints."),
        ("DEBUG", "Converting normalization constraints."),
        (
            "DEBUG",
            f"Adding normalization constraints at index 0 to the normalization constraints equalities. "
            f"({one * c} == 0.5+0i)",
        ),
        ("INFO", "Setting relaxation."),
    ]


def test_no_inference_record_when_assumed_real(ab, caplog):
    f, a, b, one = ab
    caplog.set_level(logging.DEBUG, logger=TARGET)
    get_relaxation([a], 1, a, assume_real=True)
    assert binding_records(caplog)[:2] == [
        ("DEBUG", "Converting substitutions."),
        ("DEBUG", "Setting real-valued relaxation."),
    ]


# --- references and interruption ----------------------------------------------------------------


def refcounts_unchanged(objects, action, repeat=50):
    gc.collect()  # cycles left by earlier tests must not be released while counting
    before = [sys.getrefcount(o) for o in objects]
    for _ in range(repeat):
        action()
    return [sys.getrefcount(o) for o in objects] == before


def fails(error, call, *args, **kwargs):
    """Whether call(...) raises `error`; unlike pytest.raises it keeps no traceback (and frame) alive."""
    try:
        call(*args, **kwargs)
    except error:
        return True
    return False


def test_calls_keep_reference_counts(ab):
    f, a, b, one = ab
    objective, value, key = a * b + b * a, 1, a * a
    variables = [a, b]
    rules = {key: value}
    constraints = [a >= 0, b == 0]
    bad_rules = {key: 2}

    def calls():
        get_relaxation(variables, 1, objective, substitutions=rules, operator_constraints=constraints)
        get_relaxation(variables, 1, (1 + 0j) * objective, moment_constraints=constraints)
        assert fails(ValueError, get_relaxation, variables, 1, objective, substitutions=bad_rules)
        assert fails(ValueError, get_relaxation, variables, 1, objective, moment_constraints=[objective])
        assert fails(OverflowError, get_relaxation, variables, 300, objective)
        assert fails(KeyboardInterrupt, get_relaxation, variables, 1, objective, substitutions={key: Interrupting()})

    assert refcounts_unchanged([a, b, objective, key, variables, rules, constraints, bad_rules], calls)
    assert rules == {key: value} and variables == [a, b] and len(constraints) == 2


class Interrupting:
    def __float__(self):
        raise KeyboardInterrupt


def interrupted_inside(target, *args):
    """Runs target(*args) with a 1 ms timer whose handler raises KeyboardInterrupt. True when the handler ran
    while that native call was still running, i.e. the call itself checked for signals and stopped."""
    state = {"inside": False, "seen": None}

    def profile(frame, event, arg):
        if arg is target:
            state["inside"] = event == "c_call"

    def handler(signum, frame):
        if frame.f_code is profile.__code__:
            # Handled as the hook starts: inside the call only when the hook is reporting something the call
            # does (it calls back into Python, to log for instance), not the call's own start or end.
            state["seen"] = state["inside"] and frame.f_locals.get("arg") is not target
        else:
            state["seen"] = state["inside"]
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, handler)
    sys.setprofile(profile)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.001)
        target(*args)
    except KeyboardInterrupt:
        pass
    finally:
        sys.setprofile(None)
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    return state["seen"]


@pytest.fixture(scope="module")
def hermitian_four():
    return NONCOMMUTATIVE.generate("A", 4, hermitian=True)


def test_ctrl_c_stops_a_long_construction(hermitian_four):
    # a timer that fires before the call starts is handled outside it: try again
    assert any(interrupted_inside(get_relaxation, hermitian_four, 5, hermitian_four[0]) for _ in range(3))


def test_ctrl_c_stops_a_long_export(hermitian_four):
    matrix = get_relaxation(hermitian_four, 4, hermitian_four[0]).moment_matrices[0]
    exports = [matrix] * 50
    export = operator.methodcaller("as_row_col_data_format")
    # `sum` drives the exports from native code, so only the exports themselves can see the signal
    assert any(interrupted_inside(sum, map(len, map(export, exports))) for _ in range(3))


def test_numpy_complex_scalars_are_complex_in_every_reading():
    from velmora.polynomials.commutative_polynomials import generate_commutative_variables

    x = generate_commutative_variables("x", 1, real=True)
    # The objective: never read as a real number, so the problem is complex-valued.
    assert type(get_relaxation(x, 1, np.complex128(2.0))).__name__ == "ComplexValuedCommutativeSdpRelaxation"
    # A substitution value: the number 1 stands for the identity, but a complex 1 is not a monomial.
    with pytest.raises(ValueError, match=r"^Couldn't convert substitution at index 0 to a monomial\.$"):
        get_relaxation(x, 1, x[0], substitutions={x[0] * x[0]: np.complex128(1.0)})
