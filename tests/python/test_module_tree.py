"""The extension's module tree: sys.modules registration, __all__, names, docstrings, class paths."""

import copy
import importlib
import os
import pickle
import subprocess
import sys
import textwrap

import pytest

import velmora._accelerate as accelerate

ROOT = "velmora._accelerate"

# (sys.modules key, attribute chain from the root, the module's own __name__), in registration order:
# every parent registers its children while it is being created, so the innermost modules come first.
REGISTERED = [
    (
        "velmora._accelerate.polynomials.commutative_polynomials._operators",
        ("polynomials", "commutative_polynomials", "_commutative_operators"),
        "_commutative_operators",
    ),
    (
        "velmora._accelerate.polynomials.commutative_polynomials._monomials",
        ("polynomials", "commutative_polynomials", "_commutative_monomials"),
        "_commutative_monomials",
    ),
    (
        "velmora._accelerate.polynomials.commutative_polynomials._polynomials",
        ("polynomials", "commutative_polynomials", "_commutative_polynomials"),
        "_commutative_polynomials",
    ),
    (
        "velmora._accelerate.polynomials.commutative_polynomials",
        ("polynomials", "commutative_polynomials"),
        "commutative_polynomials",
    ),
    (
        "velmora._accelerate.polynomials.noncommutative_polynomials._operators",
        ("polynomials", "noncommutative_polynomials", "_noncommutative_operators"),
        "_noncommutative_operators",
    ),
    (
        "velmora._accelerate.polynomials.noncommutative_polynomials._monomials",
        ("polynomials", "noncommutative_polynomials", "_noncommutative_monomials"),
        "_noncommutative_monomials",
    ),
    (
        "velmora._accelerate.polynomials.noncommutative_polynomials._polynomials",
        ("polynomials", "noncommutative_polynomials", "_noncommutative_polynomials"),
        "_noncommutative_polynomials",
    ),
    (
        "velmora._accelerate.polynomials.noncommutative_polynomials",
        ("polynomials", "noncommutative_polynomials"),
        "noncommutative_polynomials",
    ),
    ("velmora._accelerate.polynomials", ("polynomials",), "polynomials"),
    ("velmora._accelerate.relaxations", ("relaxations",), "relaxations"),
]

CONSTRAINT_CLASSES = [
    "RealCoefficientsCommutativeConstraint",
    "ComplexCoefficientsCommutativeConstraint",
    "RealCoefficientsNonCommutativeConstraint",
    "ComplexCoefficientsNonCommutativeConstraint",
]
RELAXATIONS_CONTENTS = CONSTRAINT_CLASSES + [
    "RealValuedCommutativeMomentMatrix",
    "ComplexValuedCommutativeMomentMatrix",
    "RealValuedNonCommutativeMomentMatrix",
    "ComplexValuedNonCommutativeMomentMatrix",
    "RealValuedCommutativeSdpRelaxation",
    "ComplexValuedCommutativeSdpRelaxation",
    "RealValuedNonCommutativeSdpRelaxation",
    "ComplexValuedNonCommutativeSdpRelaxation",
    "get_relaxation",
]

# Attribute chain of a module -> its __all__, in the order its contents are added.
CONTENTS = {
    (): ["polynomials", "relaxations"],
    ("polynomials",): ["RewritingStrategy", "commutative_polynomials", "noncommutative_polynomials"],
    ("polynomials", "commutative_polynomials"): [
        "_commutative_operators",
        "_commutative_monomials",
        "_commutative_polynomials",
    ],
    ("polynomials", "commutative_polynomials", "_commutative_operators"): [
        "CommutativeOperator",
        "generate_commutative_variables",
    ],
    ("polynomials", "commutative_polynomials", "_commutative_monomials"): ["CommutativeMonomial"],
    ("polynomials", "commutative_polynomials", "_commutative_polynomials"): [
        "RealCoefficientsCommutativePolynomial",
        "ComplexCoefficientsCommutativePolynomial",
    ],
    ("polynomials", "noncommutative_polynomials"): [
        "_noncommutative_operators",
        "_noncommutative_monomials",
        "_noncommutative_polynomials",
    ],
    ("polynomials", "noncommutative_polynomials", "_noncommutative_operators"): [
        "NonCommutativeOperator",
        "generate_noncommutative_variables",
    ],
    ("polynomials", "noncommutative_polynomials", "_noncommutative_monomials"): ["NonCommutativeMonomial"],
    ("polynomials", "noncommutative_polynomials", "_noncommutative_polynomials"): [
        "RealCoefficientsNonCommutativePolynomial",
        "ComplexCoefficientsNonCommutativePolynomial",
    ],
}

# (attribute chain of the holding module, class name, public module path reported by __module__)
COMMUTATIVE = "velmora.polynomials.commutative_polynomials"
NONCOMMUTATIVE = "velmora.polynomials.noncommutative_polynomials"
_C = ("polynomials", "commutative_polynomials")
_N = ("polynomials", "noncommutative_polynomials")
CLASSES = [
    (_C + ("_commutative_operators",), "CommutativeOperator", COMMUTATIVE),
    (_C + ("_commutative_monomials",), "CommutativeMonomial", COMMUTATIVE),
    (_C + ("_commutative_polynomials",), "RealCoefficientsCommutativePolynomial", COMMUTATIVE),
    (_C + ("_commutative_polynomials",), "ComplexCoefficientsCommutativePolynomial", COMMUTATIVE),
    (_N + ("_noncommutative_operators",), "NonCommutativeOperator", NONCOMMUTATIVE),
    (_N + ("_noncommutative_monomials",), "NonCommutativeMonomial", NONCOMMUTATIVE),
    (_N + ("_noncommutative_polynomials",), "RealCoefficientsNonCommutativePolynomial", NONCOMMUTATIVE),
    (_N + ("_noncommutative_polynomials",), "ComplexCoefficientsNonCommutativePolynomial", NONCOMMUTATIVE),
    (("polynomials",), "RewritingStrategy", "velmora.polynomials"),
] + [
    (("relaxations",), name, "velmora.relaxations")
    for name in RELAXATIONS_CONTENTS
    if name != "get_relaxation"
]


def resolve(chain):
    obj = accelerate
    for name in chain:
        obj = getattr(obj, name)
    return obj


def class_id(entry):
    return entry[1]


@pytest.mark.parametrize("key, chain, short_name", REGISTERED, ids=[k for k, _, _ in REGISTERED])
def test_registered_key_is_the_module_reached_by_attributes(key, chain, short_name):
    module = resolve(chain)
    assert sys.modules[key] is module
    assert module.__name__ == short_name


def test_keys_are_registered_innermost_first():
    keys = [key for key, _, _ in REGISTERED]
    assert [key for key in sys.modules if key in keys] == keys


def test_root_is_registered_under_its_dotted_name():
    assert sys.modules[ROOT] is accelerate
    assert accelerate.__name__ == ROOT


def test_innermost_modules_keep_their_own_names_as_attributes():
    commutative = accelerate.polynomials.commutative_polynomials
    noncommutative = accelerate.polynomials.noncommutative_polynomials
    for parent in (commutative, noncommutative):
        for short in ("_operators", "_monomials", "_polynomials"):
            assert not hasattr(parent, short)
    assert commutative._commutative_operators.__name__ == "_commutative_operators"


INNERMOST = REGISTERED[:3] + REGISTERED[4:7]


@pytest.mark.parametrize("key, chain, short_name", INNERMOST, ids=[k for k, _, _ in INNERMOST])
def test_inner_module_imports_by_its_registered_key(key, chain, short_name):
    assert importlib.import_module(key) is resolve(chain)


def test_import_statement_on_short_key():
    import velmora._accelerate.polynomials.commutative_polynomials._operators  # noqa: F401
    from velmora._accelerate.polynomials.noncommutative_polynomials._polynomials import (
        RealCoefficientsNonCommutativePolynomial,
    )

    operators = sys.modules["velmora._accelerate.polynomials.commutative_polynomials._operators"]
    assert operators is accelerate.polynomials.commutative_polynomials._commutative_operators
    assert operators.CommutativeOperator.__name__ == "CommutativeOperator"
    inner = accelerate.polynomials.noncommutative_polynomials._noncommutative_polynomials
    assert RealCoefficientsNonCommutativePolynomial is inner.RealCoefficientsNonCommutativePolynomial


@pytest.mark.parametrize("chain, expected", list(CONTENTS.items()), ids=[".".join(c) or "root" for c in CONTENTS])
def test_all_lists_contents_in_order(chain, expected):
    module = resolve(chain)
    assert module.__all__ == expected
    for name in expected:
        assert getattr(module, name) is not None


def test_relaxations_all_lists_the_twelve_classes_then_get_relaxation():
    relaxations = accelerate.relaxations
    assert relaxations.__all__ == RELAXATIONS_CONTENTS
    assert callable(relaxations.get_relaxation)


def test_root_docstring_is_one_sentence():
    doc = accelerate.__doc__
    assert isinstance(doc, str) and doc.strip()
    sentence = doc.strip()
    assert "\n" not in sentence
    assert sentence.endswith(".")
    assert ". " not in sentence


@pytest.mark.parametrize("key, chain, short_name", REGISTERED, ids=[k for k, _, _ in REGISTERED])
def test_submodule_docstring_is_empty(key, chain, short_name):
    assert resolve(chain).__doc__ == ""


@pytest.mark.parametrize("entry", CLASSES, ids=class_id)
def test_class_module_path_and_name(entry):
    chain, name, module_path = entry
    cls = getattr(resolve(chain), name)
    assert isinstance(cls, type)
    assert cls.__name__ == name
    assert cls.__module__ == module_path
    assert repr(cls) == f"<class '{module_path}.{name}'>"


@pytest.mark.parametrize("entry", CLASSES, ids=class_id)
def test_class_is_final_immutable_and_not_constructible(entry):
    cls = getattr(resolve(entry[0]), entry[1])
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    with pytest.raises(TypeError):
        cls.some_new_attribute = 1
    assert not hasattr(cls, "some_new_attribute")


@pytest.mark.parametrize("entry", CLASSES, ids=class_id)
def test_class_is_reexported_at_its_public_path(entry):
    chain, name, module_path = entry
    cls = getattr(resolve(chain), name)
    public = importlib.import_module(module_path)
    assert getattr(public, name) is cls


def test_public_import_of_a_constraint_class():
    from velmora.relaxations import RealCoefficientsCommutativeConstraint

    native = accelerate.relaxations.RealCoefficientsCommutativeConstraint
    assert RealCoefficientsCommutativeConstraint is native


# ---------------------------------------------------------------------------------------------------
# RewritingStrategy

RewritingStrategy = accelerate.polynomials.RewritingStrategy
STRATEGY_DOC = (
    "Strategy used when rewriting monomials via substitutions.\n\n"
    "The strategy controls how the substitution rules are applied when\n"
    "simplifying or normalizing monomials."
)


@pytest.mark.parametrize("name, number", [("None", 0), ("Greedy", 1)])
def test_rewriting_strategy_members(name, number):
    member = getattr(RewritingStrategy, name)
    assert type(member) is RewritingStrategy
    assert getattr(RewritingStrategy, name) is member
    assert int(member) == number
    assert repr(member) == f"RewritingStrategy.{name}"
    assert str(member) == f"RewritingStrategy.{name}"


def test_rewriting_strategy_compares_by_identity():
    none, greedy = getattr(RewritingStrategy, "None"), RewritingStrategy.Greedy
    assert none == none and greedy == greedy
    assert none != greedy
    assert hash(none) == hash(getattr(RewritingStrategy, "None"))
    assert len({none, greedy}) == 2


def test_rewriting_strategy_docstring():
    assert RewritingStrategy.__doc__ == STRATEGY_DOC


@pytest.mark.parametrize("args", [(), (0,), (1,), ("Greedy",)])
def test_rewriting_strategy_has_no_constructor(args):
    with pytest.raises(TypeError):
        RewritingStrategy(*args)


# ---------------------------------------------------------------------------------------------------
# Sub-interpreters

SUBINTERPRETER_SCRIPT = textwrap.dedent(
    """
    import sys
    try:
        import _interpreters as interpreters
    except ImportError:
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            print("UNAVAILABLE")
            raise SystemExit(0)

    import velmora._accelerate  # the main interpreter owns the extension

    code = '''
    import sys, types
    sys.path[:0] = {path!r}
    # a bare package object, so that only the extension itself is imported here
    package = types.ModuleType("velmora")
    package.__path__ = {package_path!r}
    sys.modules["velmora"] = package
    try:
        import velmora._accelerate
    except ImportError as exc:
        outcome = "ImportError: " + str(exc)
    except BaseException as exc:
        outcome = "other: " + type(exc).__name__ + ": " + str(exc)
    else:
        outcome = "imported"
    with open({out!r}, "w") as handle:
        handle.write(outcome)
    '''
    interp = interpreters.create()
    try:
        interpreters.run_string(interp, code)
    finally:
        interpreters.destroy(interp)
    print("RAN")
    """
)


def test_import_in_subinterpreter_is_refused(tmp_path):
    out = tmp_path / "outcome.txt"
    inner_paths = [p for p in sys.path if p]
    package_path = list(sys.modules["velmora"].__path__)
    script = (
        SUBINTERPRETER_SCRIPT.replace("{path!r}", repr(inner_paths))
        .replace("{package_path!r}", repr(package_path))
        .replace("{out!r}", repr(str(out)))
    )
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(inner_paths)
    completed = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=120
    )
    if "UNAVAILABLE" in completed.stdout:
        pytest.skip("this Python offers no sub-interpreter module")
    assert completed.returncode == 0, completed.stderr
    outcome = out.read_text()
    assert outcome.startswith("ImportError: "), outcome
    assert "interpreter" in outcome.lower()


PURGE_AND_REIMPORT_SCRIPT = textwrap.dedent(
    """
    import sys
    import velmora
    from velmora.polynomials.commutative_polynomials import CommutativeOperator

    keys = {keys!r}
    before = {key: sys.modules[key] for key in keys}
    for _ in range(2):
        for key in [key for key in sys.modules if key == "velmora" or key.startswith("velmora.")]:
            del sys.modules[key]
        import velmora  # noqa: F811
        from velmora.polynomials.commutative_polynomials import CommutativeOperator as again

        assert again is CommutativeOperator
        assert all(sys.modules[key] is before[key] for key in keys)
        assert [key for key in sys.modules if key in before] == keys
    print("REIMPORTED")
    """
)


def test_purge_and_reimport_registers_the_keys_again():
    keys = [key for key, _, _ in REGISTERED]
    script = PURGE_AND_REIMPORT_SCRIPT.replace("{keys!r}", repr(keys))
    completed = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.strip() == "REIMPORTED"


@pytest.mark.parametrize("name", ["None", "Greedy"])
def test_rewriting_strategy_copies_and_pickles_to_itself(name):
    member = getattr(RewritingStrategy, name)
    assert copy.copy(member) is member and copy.deepcopy(member) is member
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(member, protocol)) is member
