"""Copying and pickling: copies are the object itself, a pickle rebuilds the exact value.

Exactness is judged through what Python can see independently of the pickled description: class,
display, hash, moment matrix id, the operator flags (through the adjoint and the square) and every
coefficient bit for bit; the description itself must also come back unchanged.
"""

import copy
import math
import pickle
import struct
import subprocess
import sys

import pytest

# Protocol 0 writes floats as text, which keeps every value but not a NaN's payload bits.
PROTOCOLS = range(1, pickle.HIGHEST_PROTOCOL + 1)


def bits(value: float) -> int:
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def with_bits(pattern: int) -> float:
    return struct.unpack("<d", struct.pack("<Q", pattern))[0]


NAN_WITH_PAYLOAD = with_bits(0x7FF8_0000_0000_1234)


SAMPLES = (
    "operator",
    "adjoint operator",
    "hermitian operator",
    "projector",
    "surrogate label",
    "identity",
    "monomial",
    "monomial of flagged operators",
    "power",
    "real polynomial",
    "complex polynomial",
    "zero polynomial",
    "real constraint",
    "complex constraint",
    "polynomial and scalar sides",
)


def samples(family):
    """One object per name of SAMPLES: flags, labels of any code point, several moment matrices."""
    generate, flag = family.generate, family.flag
    a, b = generate("a", 2, starting_index=254)
    (h,) = generate("\u0161", 1, moment_matrix_id=3, **{flag: True})
    (p,) = generate("\U0010ffff", 1, moment_matrix_id=3, projector=True)
    (s,) = generate("\ud800", 1, moment_matrix_id=255)
    word = a * b.adjoint() * a
    # scaling keeps the term whose coefficient underflows to -0.0 (a sum would drop it)
    real = (-1e-200 * a + 2.5e200 * word - b.adjoint() / 0 + 3e200) * 1e-200
    # the adjoint conjugates: every imaginary part that was +0.0 becomes -0.0
    complex_ = ((1 + 0.5j) * h * p * h + p + NAN_WITH_PAYLOAD * h).adjoint()
    objects = dict(
        zip(
            SAMPLES,
            (
                a,
                b.adjoint(),
                h,
                p,
                s,
                family.identity(7),
                word,
                h * p * h,
                a**100,
                real,
                complex_,
                a - a,
                real >= b,
                complex_ == 1j,
                2 <= word,
            ),
            strict=True,
        )
    )
    return objects


def coefficient_bits(obj):
    """Every coefficient of a polynomial, or of both sides of a constraint, as integers."""
    if hasattr(obj, "lhs"):
        return [coefficient_bits(side) for side in (obj.lhs, obj.rhs)]
    if isinstance(obj, (float, complex)):
        obj = {None: obj}
    elif hasattr(obj, "as_dict"):
        obj = obj.as_dict()
    else:
        return None
    return [
        (str(k), bits(v.real), bits(v.imag) if isinstance(v, complex) else None) for k, v in obj.items()
    ]


def observed(obj):
    """What Python sees of an object, floats as bits."""
    seen = [type(obj), str(obj), coefficient_bits(obj)]
    if not hasattr(obj, "lhs") and not hasattr(obj, "as_dict"):
        seen += [hash(obj), obj.moment_matrix_id, str(obj.adjoint()), str(obj * obj)]
    return seen


@pytest.mark.parametrize("name", SAMPLES)
@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_pickle_round_trip_is_exact(family, name, protocol):
    obj = samples(family)[name]
    restored = pickle.loads(pickle.dumps(obj, protocol))
    assert restored is not obj
    assert observed(restored) == observed(obj)
    # the description, floats included bit for bit, comes back unchanged
    assert pickle.dumps(restored, 2) == pickle.dumps(obj, 2)


def test_protocol_0_reads_back(family):
    objects = samples(family)
    restored = pickle.loads(pickle.dumps(objects, 0))
    assert {name: str(obj) for name, obj in restored.items()} == {name: str(obj) for name, obj in objects.items()}


def test_special_coefficients_survive_bit_for_bit(family):
    objects = samples(family)
    h, p = objects["hermitian operator"], objects["projector"]
    complex_ = pickle.loads(pickle.dumps(objects["complex polynomial"])).as_dict()
    real = pickle.loads(pickle.dumps(objects["real polynomial"])).as_dict()
    by_display = {str(k): v for k, v in {**complex_, **real}.items()}
    assert bits(by_display[str(h)].real) == bits(NAN_WITH_PAYLOAD)
    assert bits(by_display[str(p)].imag) == bits(-0.0)
    assert bits(by_display[str(objects["operator"])]) == bits(-0.0)
    assert by_display[str(objects["adjoint operator"])] == -math.inf


@pytest.mark.parametrize("name", SAMPLES)
def test_copies_are_the_object_itself(family, name):
    obj = samples(family)[name]
    assert copy.copy(obj) is obj
    assert copy.deepcopy(obj) is obj
    container = {"items": [obj, obj], "pair": (obj, 1)}
    duplicate = copy.deepcopy(container)
    assert duplicate is not container and duplicate["items"] is not container["items"]
    assert all(item is obj for item in duplicate["items"] + [duplicate["pair"][0]])


def test_a_pickle_loads_in_a_fresh_interpreter(family):
    variables = samples(family)
    payload = pickle.dumps([variables[name] for name in SAMPLES])
    script = (
        "import pickle, sys\n"
        "objects = pickle.loads(sys.stdin.buffer.read())\n"
        "sys.stdout.buffer.write(pickle.dumps(objects, 2))\n"
    )
    completed = subprocess.run([sys.executable, "-c", script], input=payload, capture_output=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == pickle.dumps([variables[name] for name in SAMPLES], 2)


def operator_state(label="a", index=0, moment_matrix_id=0, adjoint=False, real=False, projector=False):
    return (label, index, moment_matrix_id, adjoint, real, projector)


def monomial_state(family, *factors, moment_matrix_id=0):
    """A monomial description from (operator state, exponent) pairs, written the family's way."""
    if family.commutative:
        return (moment_matrix_id, tuple(factors))
    return (moment_matrix_id, tuple(op for op, exponent in factors for _ in range(exponent)))


X0, X1 = operator_state(index=0), operator_state(index=1)


def rebuild(family, kind, state):
    classes = {
        "operator": family.operator,
        "monomial": family.monomial,
        "real polynomial": family.real_polynomial,
        "complex polynomial": family.complex_polynomial,
        "real constraint": type(samples(family)["real constraint"]),
    }
    return classes[kind]._rebuild(state(family) if callable(state) else state)


@pytest.mark.parametrize(
    ("kind", "state"),
    [
        ("operator", operator_state(projector=True)),  # a projector is real
        ("operator", operator_state(real=True, adjoint=True)),  # a real operator is never an adjoint
        ("operator", operator_state(label="ab")),
        ("operator", operator_state(index=256)),
        ("operator", operator_state(moment_matrix_id=-1)),
        ("operator", operator_state(adjoint=1)),
        ("operator", operator_state()[:5]),
        ("operator", [*operator_state()]),
        ("monomial", lambda f: monomial_state(f, (X0, 200), (X1, 56))),  # degree above 255
        ("monomial", (0,)),
        ("real polynomial", (((0, ()), 1.0), ((0, ()), 2.0))),  # repeated monomial
        ("real polynomial", (((0, ()), 1),)),  # int coefficient
        ("complex polynomial", (((0, ()), 1.0),)),  # float where a complex is expected
        ("real constraint", ((), 1.0)),
        ("real constraint", ((), "1", True)),
    ],
)
def test_rebuild_refuses_invalid_states(family, kind, state):
    with pytest.raises(ValueError, match="invalid pickled state for"):
        rebuild(family, kind, state)


@pytest.mark.parametrize(
    "factors",
    [
        ((X1, 1), (X0, 1)),  # operators out of order
        ((X0, 0),),  # zero exponent
        ((operator_state(real=True, projector=True), 2),),  # projector squared
    ],
)
def test_rebuild_refuses_non_canonical_commutative_monomials(commutative, factors):
    with pytest.raises(ValueError, match="invalid pickled state for"):
        rebuild(commutative, "monomial", (0, factors))
