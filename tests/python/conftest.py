"""Shared fixtures: the two variable families, the two coefficient kinds and ready-made variables.

Algebra objects are immutable, so every fixture here is session-scoped and safe to share between
tests (and usable from hypothesis tests, which refuse function-scoped fixtures).

Variables of a family are handed out as a namespace with the same names in both families, so that one
table of expressions can run against either of them:

=========  ====================================  ======================================
name       commutative                           non-commutative
=========  ====================================  ======================================
``a``      x_(0)                                 A(0)
``b``      y_(0)                                 B(0)
``a1``     x_(1)                                 A(1)
``b1``     y_(1)                                 B(1)
``p``      p_(0), projector                      P(0), projector
``h``      r_(0), real                           H(0), Hermitian
``z``      z_(0) in moment matrix 1              C(0) in moment matrix 1
``one``    identity monomial of moment matrix 0  identity monomial of moment matrix 0
``one1``   identity monomial of moment matrix 1  identity monomial of moment matrix 1
=========  ====================================  ======================================
"""

from __future__ import annotations

import types
from dataclasses import dataclass, field
from typing import Callable

import pytest

from velmora.polynomials.commutative_polynomials import (
    CommutativeMonomial,
    CommutativeOperator,
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
)
from velmora.polynomials.noncommutative_polynomials import (
    ComplexCoefficientsNonCommutativePolynomial,
    NonCommutativeMonomial,
    NonCommutativeOperator,
    RealCoefficientsNonCommutativePolynomial,
    generate_noncommutative_variables,
)


@dataclass(frozen=True)
class Family:
    """The classes and generator of one variable family, plus a few display helpers."""

    name: str
    operator: type
    monomial: type
    real_polynomial: type
    complex_polynomial: type
    generate: Callable
    flag: str  # keyword of the generator that marks real (Hermitian) variables
    dagger: str  # suffix of an adjoint operator's display
    labels: dict = field(default_factory=dict)  # namespace name -> label used for it

    @property
    def commutative(self) -> bool:
        return self.name == "commutative"

    @property
    def classes(self) -> tuple[type, ...]:
        return (self.operator, self.monomial, self.real_polynomial, self.complex_polynomial)

    def display(self, label: str, index: int, adjoint: bool = False) -> str:
        """Display string of one operator."""
        body = f"{label}_({index})" if self.commutative else f"{label}({index})"
        return body + (self.dagger if adjoint else "")

    def identity(self, moment_matrix_id: int = 0):
        """The identity monomial of a moment matrix, as handed out by the generator."""
        _, identity = self.generate("i", 0, moment_matrix_id=moment_matrix_id, return_identity=True)
        return identity

    def identity_display(self, moment_matrix_id: int = 0) -> str:
        return "1" if self.commutative else f"I_{moment_matrix_id}"

    def variables(self) -> types.SimpleNamespace:
        """Fresh variables under the shared names listed in the module docstring."""
        labels = self.labels
        a, a1 = self.generate(labels["a"], 2)
        b, b1 = self.generate(labels["b"], 2)
        (p,) = self.generate(labels["p"], 1, projector=True)
        (h,) = self.generate(labels["h"], 1, **{self.flag: True})
        (z,) = self.generate(labels["z"], 1, moment_matrix_id=1)
        return types.SimpleNamespace(
            a=a, b=b, a1=a1, b1=b1, p=p, h=h, z=z, one=self.identity(0), one1=self.identity(1)
        )


COMMUTATIVE = Family(
    name="commutative",
    operator=CommutativeOperator,
    monomial=CommutativeMonomial,
    real_polynomial=RealCoefficientsCommutativePolynomial,
    complex_polynomial=ComplexCoefficientsCommutativePolynomial,
    generate=generate_commutative_variables,
    flag="real",
    dagger="^*",
    labels={"a": "x", "b": "y", "p": "p", "h": "r", "z": "z"},
)

NONCOMMUTATIVE = Family(
    name="noncommutative",
    operator=NonCommutativeOperator,
    monomial=NonCommutativeMonomial,
    real_polynomial=RealCoefficientsNonCommutativePolynomial,
    complex_polynomial=ComplexCoefficientsNonCommutativePolynomial,
    generate=generate_noncommutative_variables,
    flag="hermitian",
    dagger="^\u2020",
    labels={"a": "A", "b": "B", "p": "P", "h": "H", "z": "C"},
)


@dataclass(frozen=True)
class Coefficients:
    """One coefficient kind: how to bring an expression to it and what its coefficients look like."""

    name: str
    unit: float | complex  # multiplying an algebra object by this gives a polynomial of this kind
    python_type: type

    def polynomial_class(self, family: Family) -> type:
        return family.real_polynomial if self.name == "real" else family.complex_polynomial


REAL = Coefficients(name="real", unit=1.0, python_type=float)
COMPLEX = Coefficients(name="complex", unit=1 + 0j, python_type=complex)


@pytest.fixture(scope="session")
def commutative() -> Family:
    return COMMUTATIVE


@pytest.fixture(scope="session")
def noncommutative() -> Family:
    return NONCOMMUTATIVE


@pytest.fixture(scope="session", params=[COMMUTATIVE, NONCOMMUTATIVE], ids=lambda f: f.name)
def family(request) -> Family:
    """Each test using it runs once per variable family."""
    return request.param


@pytest.fixture(scope="session", params=[REAL, COMPLEX], ids=lambda c: c.name)
def coefficients(request) -> Coefficients:
    """Each test using it runs once per coefficient kind."""
    return request.param


@pytest.fixture(scope="session")
def polynomial_class(family: Family, coefficients: Coefficients) -> type:
    """The polynomial class of one of the four variants (family x coefficient kind)."""
    return coefficients.polynomial_class(family)


@pytest.fixture(scope="session")
def cvars(commutative: Family) -> types.SimpleNamespace:
    return commutative.variables()


@pytest.fixture(scope="session")
def ncvars(noncommutative: Family) -> types.SimpleNamespace:
    return noncommutative.variables()


@pytest.fixture(scope="session")
def variables(family: Family) -> types.SimpleNamespace:
    """The shared-name variables of the family under test."""
    return family.variables()


def evaluate(expression: str, namespace: types.SimpleNamespace):
    """Evaluate an expression of a table against a variable namespace."""
    return eval(expression, {"__builtins__": __builtins__}, vars(namespace))  # noqa: S307


@pytest.fixture(scope="session")
def ev() -> Callable:
    """``ev(expression, namespace)`` evaluates a table's expression string with the given variables."""
    return evaluate


# --- Reference hash -------------------------------------------------------------------------------
#
# Operators and monomials hash with a fixed multiplicative hash over 64-bit words, so hash values are
# the same in every process. The functions below compute the expected values from the variables'
# fields; operators are described as ``OperatorFields`` rather than taken from live objects.

_HASH_MULTIPLIER = 0xF1357AEA2E62A9C5
_MASK64 = (1 << 64) - 1


@dataclass(frozen=True)
class OperatorFields:
    label: str
    index: int
    adjoint: bool = False
    real: bool = False
    projector: bool = False
    moment_matrix_id: int = 0


def _hash_words(words) -> int:
    state = 0
    for word in words:
        state = ((state + word) * _HASH_MULTIPLIER) & _MASK64
    return ((state << 26) | (state >> 38)) & _MASK64


def _as_python_hash(value: int) -> int:
    signed = value - (1 << 64) if value >= (1 << 63) else value
    return -2 if signed == -1 else signed


def _operator_hash_bits(commutative: bool, op: OperatorFields) -> int:
    if commutative:
        words = (ord(op.label), op.index, int(op.adjoint), op.moment_matrix_id)
    else:
        words = (op.index, ord(op.label) & 0xFF, int(op.adjoint), op.moment_matrix_id)
    return _hash_words(words)


def _monomial_hash_bits(commutative: bool, factors, moment_matrix_id: int) -> int:
    """``factors``: commutative, (operator, exponent) pairs in ascending operator order;
    non-commutative, the word as a sequence of operators."""
    factors = list(factors)
    if commutative:
        if len(factors) == 1 and factors[0][1] == 1:
            return _operator_hash_bits(True, factors[0][0])
        words = []
        for op, exponent in factors:
            words += [_operator_hash_bits(True, op), exponent]
    else:
        if len(factors) == 1:
            return _operator_hash_bits(False, factors[0])
        words = []
        for op in factors:
            words += [op.index, ord(op.label) & 0xFF, int(op.adjoint), int(op.real), int(op.projector)]
    return _hash_words(words + [moment_matrix_id])


class ReferenceHash:
    Op = OperatorFields

    @staticmethod
    def operator(commutative: bool, op: OperatorFields) -> int:
        return _as_python_hash(_operator_hash_bits(commutative, op))

    @staticmethod
    def monomial(commutative: bool, factors, moment_matrix_id: int = 0) -> int:
        return _as_python_hash(_monomial_hash_bits(commutative, factors, moment_matrix_id))


@pytest.fixture(scope="session")
def reference_hash() -> ReferenceHash:
    """Expected ``hash()`` values of operators and monomials, computed from their fields."""
    return ReferenceHash()


# --- Relaxation variants --------------------------------------------------------------------------


@dataclass(frozen=True)
class RelaxationVariant:
    """One of the four relaxation variants: a variable family and a coefficient kind."""

    family: Family
    coefficients: Coefficients

    @property
    def name(self) -> str:
        return f"{self.coefficients.name}-{self.family.name}"

    @property
    def is_real(self) -> bool:
        return self.coefficients is REAL

    @property
    def scalar_type(self) -> type:
        return self.coefficients.python_type

    @property
    def polynomial_class(self) -> type:
        return self.coefficients.polynomial_class(self.family)

    def _class(self, kind: str) -> type:
        import velmora.relaxations as relaxations

        kinds = ("Real" if self.is_real else "Complex", "Commutative" if self.family.commutative else "NonCommutative")
        return getattr(relaxations, f"{kinds[0]}Valued{kinds[1]}{kind}")

    @property
    def relaxation_class(self) -> type:
        return self._class("SdpRelaxation")

    @property
    def matrix_class(self) -> type:
        return self._class("MomentMatrix")

    def self_adjoint(self, count: int, **options):
        """``count`` real (commutative) or Hermitian (non-commutative) variables, labelled like ``a``."""
        return self.family.generate(self.family.labels["a"], count, **{self.family.flag: True}, **options)

    def polynomial(self, expression):
        """The expression as a polynomial of this variant's coefficient kind."""
        return expression * self.coefficients.unit

    def relax(self, variables, level, objective, **options):
        """get_relaxation with the objective brought to this variant's coefficient kind."""
        from velmora.relaxations import get_relaxation

        return get_relaxation(list(variables), level, self.polynomial(objective), **options)


RELAXATION_VARIANTS = [RelaxationVariant(f, c) for f in (COMMUTATIVE, NONCOMMUTATIVE) for c in (REAL, COMPLEX)]


@pytest.fixture(scope="session", params=RELAXATION_VARIANTS, ids=lambda v: v.name)
def relaxation_variant(request) -> RelaxationVariant:
    """Each test using it runs once per relaxation variant (family x coefficient kind)."""
    return request.param
