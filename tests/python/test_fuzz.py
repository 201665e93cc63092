"""Random operands thrown at every operator and method of the algebra and constraint classes.

Whatever the operands, a call either returns or raises an ordinary Exception; an error that derives
only from BaseException (the internal-error exception) or a crash is a bug. The run is seeded and
bounded so that it also fits under AddressSanitizer.
"""

import math
import operator
import random
from collections import defaultdict
from fractions import Fraction

import numpy as np
import pytest

import velmora._accelerate as accelerate

_C = accelerate.polynomials.commutative_polynomials
_N = accelerate.polynomials.noncommutative_polynomials
_R = accelerate.relaxations
RewritingStrategy = accelerate.polynomials.RewritingStrategy

generate_commutative = _C._commutative_operators.generate_commutative_variables
generate_noncommutative = _N._noncommutative_operators.generate_noncommutative_variables

ALGEBRA_CLASSES = (
    _C._commutative_operators.CommutativeOperator,
    _C._commutative_monomials.CommutativeMonomial,
    _C._commutative_polynomials.RealCoefficientsCommutativePolynomial,
    _C._commutative_polynomials.ComplexCoefficientsCommutativePolynomial,
    _N._noncommutative_operators.NonCommutativeOperator,
    _N._noncommutative_monomials.NonCommutativeMonomial,
    _N._noncommutative_polynomials.RealCoefficientsNonCommutativePolynomial,
    _N._noncommutative_polynomials.ComplexCoefficientsNonCommutativePolynomial,
)
CONSTRAINT_CLASSES = (
    _R.RealCoefficientsCommutativeConstraint,
    _R.ComplexCoefficientsCommutativeConstraint,
    _R.RealCoefficientsNonCommutativeConstraint,
    _R.ComplexCoefficientsNonCommutativeConstraint,
)
SYSTEM_CLASSES = ALGEBRA_CLASSES + CONSTRAINT_CLASSES


class Raises:
    """Number protocol methods that all raise."""

    def __float__(self):
        raise ValueError("float refused")

    def __index__(self):
        raise RuntimeError("index refused")

    def __complex__(self):
        raise ArithmeticError("complex refused")


class RaisingFloat:
    def __float__(self):
        raise ValueError("float refused")


class RaisingIndex:
    def __index__(self):
        raise OverflowError("index refused")


class RaisingComplex:
    def __complex__(self):
        raise TypeError("complex refused")


class WrongFloat:
    def __float__(self):
        return "not a float"


class WrongComplex:
    def __complex__(self):
        return 3


class FloatOnly:
    def __float__(self):
        return 0.75


class ComplexOnly:
    def __complex__(self):
        return 1 - 1j


class HugeIndex:
    def __index__(self):
        return 10**400


class RaisingHash:
    def __hash__(self):
        raise RuntimeError("hash refused")


class RaisingMissing(dict):
    def __missing__(self, key):
        raise LookupError("missing")


PLAIN_VALUES = [
    None,
    "",
    "x",
    "xy",
    b"x",
    [],
    [1, 2],
    (),
    {},
    {1: 2},
    set(),
    object(),
    0,
    1,
    -1,
    2,
    255,
    256,
    -256,
    10**400,
    -(10**400),
    True,
    False,
    0.0,
    -0.0,
    1e-300,
    1e308,
    math.nan,
    math.inf,
    -math.inf,
    0j,
    1j,
    complex(math.nan, math.inf),
    complex(1e308, -1e308),
    Fraction(1, 3),
    np.float64(math.nan),
    np.float64(2.5),
    np.bool_(False),
    np.True_,
    np.int64(3),
    np.int8(-1),
    np.uint8(255),
    np.complex128(1 + 1j),
    np.float32(0.5),
    Raises(),
    RaisingFloat(),
    RaisingIndex(),
    RaisingComplex(),
    WrongFloat(),
    WrongComplex(),
    FloatOnly(),
    ComplexOnly(),
    HugeIndex(),
    RaisingHash(),
    getattr(RewritingStrategy, "None"),
    RewritingStrategy.Greedy,
    RewritingStrategy,
    ALGEBRA_CLASSES[0],
]


def system_values():
    """Objects of every class of the system, with mixed moment matrices and odd coefficients."""
    x, y = generate_commutative("x", 2)
    (z,), z_identity = generate_commutative("z", 1, moment_matrix_id=1, return_identity=True)
    (p,) = generate_commutative("p", 1, projector=True)
    (r,) = generate_commutative("r", 1, real=True)
    a, b = generate_noncommutative("A", 2)
    (c,), c_identity = generate_noncommutative("C", 1, moment_matrix_id=2, return_identity=True)
    (q,) = generate_noncommutative("Q", 1, projector=True)
    (h,) = generate_noncommutative("H", 1, hermitian=True)
    values = []
    for u, v, w, proj, real, identity in ((x, y, z, p, r, z_identity), (a, b, c, q, h, c_identity)):
        values += [
            u,
            v,
            w,
            proj,
            real,
            u.adjoint(),
            identity,
            u**0,
            u * v,
            u * u * v,
            proj * proj,
            u * u.adjoint(),
            u + w,  # two moment matrices
            u - u,  # zero polynomial
            2 * u - v + 3,
            (1 + 2j) * u + v,
            u * 1j - 1j * u,  # complex zero polynomial
            u / 0,
            u / 0j,
            u * 1e-12 + v,
            u + math.nan,
            u >= 1,
            u == 1j,
            u <= v,
            (u + w) == 0,
        ]
    return values


BINARY_OPERATORS = [
    operator.add,
    operator.sub,
    operator.mul,
    operator.truediv,
    operator.floordiv,
    operator.mod,
    operator.matmul,
    operator.and_,
    operator.or_,
    operator.xor,
    operator.lshift,
    operator.eq,
    operator.ne,
    operator.lt,
    operator.le,
    operator.gt,
    operator.ge,
    divmod,
]
UNARY_OPERATORS = [
    operator.neg,
    operator.pos,
    operator.abs,
    operator.invert,
    operator.not_,
    bool,
    len,
    hash,
    str,
    repr,
    float,
    complex,
    int,
    operator.index,
    iter,
]
METHODS_WITHOUT_ARGUMENTS = ["degree", "adjoint", "as_dict", "by_moment_matrix_id", "is_zero", "chop"]
PROPERTIES = ["moment_matrix_id", "is_real", "lhs", "rhs", "is_equality", "is_inequality", "__doc__"]
POWERS = [0, 1, 2, 3, 256, -1, 1.5, 2.0, None, "2", 10**400, True, np.int64(2), HugeIndex(), RaisingIndex()]
MODULI = [None, 0, 3, "x", 1.5]


def safe_repr(value):
    try:
        return repr(value)
    except Exception as exc:
        return f"<{type(value).__name__}: repr raised {exc!r}>"


def is_small(value):
    """Keep the pool's products and powers cheap: bounded degree and number of terms."""
    if isinstance(value, (ALGEBRA_CLASSES[0], ALGEBRA_CLASSES[4])):
        return True
    if isinstance(value, (ALGEBRA_CLASSES[1], ALGEBRA_CLASSES[5])):
        return len(value) <= 12
    if isinstance(value, ALGEBRA_CLASSES):
        return value.degree() <= 12 and len(value.as_dict()) <= 24
    return isinstance(value, CONSTRAINT_CLASSES)


class Fuzzer:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.pool = system_values()
        self.values = self.pool + PLAIN_VALUES
        self.escaped = []
        self.calls = 0

    def any_value(self):
        return self.rng.choice(self.values if self.rng.random() < 0.5 else self.pool)

    def call(self, label, function, *args, **kwargs):
        self.calls += 1
        try:
            result = function(*args, **kwargs)
        except Exception:
            return None
        except BaseException as exc:  # the bug this test exists to catch
            rendered = [safe_repr(arg) for arg in args] + [f"{k}={safe_repr(v)}" for k, v in kwargs.items()]
            rendered = ", ".join(rendered)
            self.escaped.append(f"{label}({rendered}) raised {type(exc).__mro__}: {exc!r}")
            return None
        try:
            str(result)
        except Exception:
            pass
        if type(result) in SYSTEM_CLASSES and len(self.pool) < 120 and is_small(result):
            self.pool.append(result)
        return result

    def mapping_for(self, target):
        """A dict keyed by the target's monomials, with random values, or something odd."""
        choice = self.rng.randrange(6)
        if choice == 0:
            return self.any_value()
        try:
            keys = list(target.as_dict())
        except Exception:
            keys = []
        if choice == 1:
            return {}
        if choice == 2:
            return defaultdict(lambda: self.rng.choice([1.0, None, "s"]), {})
        if choice == 3:
            return RaisingMissing({k: self.any_value() for k in keys[:-1]})
        values = [self.rng.choice([1.0, 2, 1j, np.float64(3.0), None, "s", [1]]) for _ in keys]
        if choice == 4:
            return {k: self.any_value() for k in keys}
        return dict(zip(keys, values))

    def step(self):
        rng = self.rng
        kind = rng.randrange(8)
        target = rng.choice(self.pool)
        if kind <= 2:
            op = rng.choice(BINARY_OPERATORS)
            other = self.any_value()
            left, right = (target, other) if rng.random() < 0.5 else (other, target)
            self.call(op.__name__, op, left, right)
        elif kind == 3:
            op = rng.choice(UNARY_OPERATORS)
            self.call(getattr(op, "__name__", "unary"), op, target)
        elif kind == 4:
            exponent = rng.choice(POWERS)
            if exponent == 3 and not isinstance(target, ALGEBRA_CLASSES[0:2] + ALGEBRA_CLASSES[4:6]):
                exponent = 2
            if rng.random() < 0.3:
                modulo = rng.choice(MODULI)
                self.call("pow", pow, target, exponent, modulo)
            else:
                self.call("**", operator.pow, target, exponent)
            base = self.any_value()
            self.call("reflected **", operator.pow, base, target)
        elif kind == 5:
            name = rng.choice(METHODS_WITHOUT_ARGUMENTS + PROPERTIES + ["change_variables", "no_such_method"])
            method = getattr(type(target), name, None)
            if method is None or name in PROPERTIES:
                self.call("getattr", getattr, target, name)
                return
            argument_count = rng.choice([0, 0, 1, 1, 2])
            if name == "change_variables":
                args = [self.mapping_for(target)] + [self.any_value() for _ in range(argument_count - 1)]
            else:
                args = [self.any_value() for _ in range(argument_count)]
            self.call(name, getattr(target, name), *args)
            if name in ("chop", "is_zero"):
                self.call(name, getattr(target, name), delta=self.any_value())
            if name == "change_variables":
                self.call(name, target.change_variables, mapping=self.mapping_for(target))
        elif kind == 6:
            # unbound slots and methods called with a foreign self
            cls = rng.choice(SYSTEM_CLASSES)
            name = rng.choice(
                ["__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__",
                 "__pow__", "__neg__", "__eq__", "__ne__", "__le__", "__ge__", "__lt__", "__gt__",
                 "__hash__", "__str__", "__len__", "adjoint", "degree", "as_dict", "chop", "is_zero",
                 "by_moment_matrix_id", "change_variables"]
            )
            function = getattr(cls, name, None)
            if function is not None:
                args = [self.any_value() for _ in range(rng.randrange(3))]
                self.call(f"{cls.__name__}.{name}", function, target, *args)
        else:
            # sides, generators and hashing of containers
            if isinstance(target, CONSTRAINT_CLASSES):
                side = self.call("lhs", getattr, target, "lhs")
                self.call("rhs", getattr, target, "rhs")
                if side is not None:
                    self.call("side op", operator.add, side, self.any_value())
            generator = rng.choice([generate_commutative, generate_noncommutative])
            label = rng.choice(["x", "", "xy", None, 1, "\u0141", "\U0001f600"])
            number = rng.choice([0, 1, 2, 3, -1, 256, None, 2.0, True, np.int64(2)])
            start = rng.choice([0, 1, 250])
            options = {"starting_index": start, "moment_matrix_id": rng.choice([0, 1, 255, 256, -1, "0"])}
            flag = rng.choice(["real", "hermitian", "projector", "return_identity", "bogus"])
            options[flag] = rng.choice([True, False, np.True_, 1, None])
            if type(number) is int and number > 0 and start + number > 256:
                number = 256 - start
            self.call(generator.__name__, generator, label, number, **options)
            self.call("set", set, [target, self.any_value()])


# NumPy's complex scalars warn when the real conversion drops their imaginary part.
@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("seed", [0, 1, 2, 3])
def test_random_operands_raise_only_ordinary_exceptions(seed):
    fuzzer = Fuzzer(seed)
    assert {type(value) for value in fuzzer.pool} == set(SYSTEM_CLASSES)
    while fuzzer.calls < 1000:
        fuzzer.step()
    assert fuzzer.escaped == []
