"""Property tests: random polynomial arithmetic checked against SymPy.

Random polynomials are sums of terms ``c * w`` where ``c`` is a small integer (or a complex number with
small integer parts, so every double operation is exact) and ``w`` a short word of variables. The same
terms are built with velmora and with SymPy; results are compared as ordered lists of
(monomial display, coefficient), which checks the terms, their coefficients and their order at once.

Commutative variables are compared with ordinary SymPy symbols (adjoint = complex conjugate), the
non-commutative ones with SymPy's non-commutative symbols (adjoint = Dagger). SymPy knows nothing of
projectors, so its results have repeated projectors folded (P^k = P) before the comparison.
"""

from dataclasses import dataclass

import pytest
import sympy
from hypothesis import given, settings
from hypothesis import strategies as st
from sympy.physics.quantum import Dagger

from velmora.polynomials.commutative_polynomials import (
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
)
from velmora.polynomials.noncommutative_polynomials import (
    ComplexCoefficientsNonCommutativePolynomial,
    RealCoefficientsNonCommutativePolynomial,
    generate_noncommutative_variables,
)

SETTINGS = settings(max_examples=50, deadline=None)


@dataclass(frozen=True)
class Atom:
    velmora: object  # operator object
    sympy: object  # matching SymPy expression
    display: str
    key: tuple  # (index, label code point, adjoint flag): the operator order
    projector: bool = False


@dataclass(frozen=True)
class Setting:
    commutative: bool
    atoms: tuple  # atoms that random words are made of
    lookup: dict  # SymPy expression -> Atom, also for the adjoints produced by `adjoint`
    identity: object
    real_class: type
    complex_class: type

    def adjoint(self, expression):
        return sympy.conjugate(expression) if self.commutative else Dagger(expression)


def _atom(op, symbol, label, index, adjoint=False, projector=False, commutative=True):
    display = f"{label}_({index})" if commutative else f"{label}({index})"
    if adjoint:
        display += "^*" if commutative else "^\u2020"
    return Atom(op, symbol, display, (index, ord(label), int(adjoint)), projector)


def _commutative_setting() -> Setting:
    x0, x1 = generate_commutative_variables("x", 2)
    (y0,) = generate_commutative_variables("y", 1)
    (r0,) = generate_commutative_variables("r", 1, real=True)
    (p0,) = generate_commutative_variables("p", 1, projector=True)
    _, identity = generate_commutative_variables("x", 0, return_identity=True)
    sx0, sx1, sy0 = sympy.symbols("x0 x1 y0")
    sr0, sp0 = sympy.symbols("r0 p0", real=True)
    plain = [
        _atom(x0, sx0, "x", 0),
        _atom(x1, sx1, "x", 1),
        _atom(y0, sy0, "y", 0),
        _atom(r0, sr0, "r", 0),
        _atom(p0, sp0, "p", 0, projector=True),
    ]
    adjoints = [
        _atom(x0.adjoint(), sympy.conjugate(sx0), "x", 0, adjoint=True),
        _atom(x1.adjoint(), sympy.conjugate(sx1), "x", 1, adjoint=True),
        _atom(y0.adjoint(), sympy.conjugate(sy0), "y", 0, adjoint=True),
    ]
    atoms = (*plain, adjoints[0])
    return Setting(
        True, atoms, {a.sympy: a for a in plain + adjoints}, identity,
        RealCoefficientsCommutativePolynomial, ComplexCoefficientsCommutativePolynomial,
    )


def _noncommutative_setting() -> Setting:
    a0, a1 = generate_noncommutative_variables("A", 2)
    (b0,) = generate_noncommutative_variables("B", 1)
    (h0,) = generate_noncommutative_variables("H", 1, hermitian=True)
    (p0,) = generate_noncommutative_variables("P", 1, projector=True)
    _, identity = generate_noncommutative_variables("A", 0, return_identity=True)
    sa0, sa1, sb0 = sympy.symbols("A0 A1 B0", commutative=False)
    sh0, sp0 = sympy.symbols("H0 P0", commutative=False, hermitian=True)

    def atom(op, symbol, label, index, **flags):
        return _atom(op, symbol, label, index, commutative=False, **flags)

    plain = [
        atom(a0, sa0, "A", 0),
        atom(a1, sa1, "A", 1),
        atom(b0, sb0, "B", 0),
        atom(h0, sh0, "H", 0),
        atom(p0, sp0, "P", 0, projector=True),
    ]
    adjoints = [
        atom(a0.adjoint(), Dagger(sa0), "A", 0, adjoint=True),
        atom(a1.adjoint(), Dagger(sa1), "A", 1, adjoint=True),
        atom(b0.adjoint(), Dagger(sb0), "B", 0, adjoint=True),
    ]
    atoms = (*plain, adjoints[0])
    return Setting(
        False, atoms, {a.sympy: a for a in plain + adjoints}, identity,
        RealCoefficientsNonCommutativePolynomial, ComplexCoefficientsNonCommutativePolynomial,
    )


COMMUTATIVE = _commutative_setting()
NONCOMMUTATIVE = _noncommutative_setting()
SETTINGS_BY_NAME = {"commutative": COMMUTATIVE, "noncommutative": NONCOMMUTATIVE}


# --- random polynomials ---------------------------------------------------------------------------

small = st.integers(-3, 3)


def to_sympy(number):
    """An exact SymPy number for a small int or a complex number with small integer parts."""
    if isinstance(number, complex):
        return sympy.Integer(int(number.real)) + sympy.I * int(number.imag)
    return sympy.Integer(number)


real_coefficient = small
complex_coefficient = st.builds(complex, small, small)


def terms(coefficient, setting: Setting):
    word = st.lists(st.sampled_from(setting.atoms), max_size=3)
    return st.lists(st.tuples(coefficient, word), max_size=4)


def polynomial_terms(setting: Setting):
    """Terms of a random polynomial and whether its coefficients are complex."""
    return st.one_of(
        st.tuples(terms(real_coefficient, setting), st.just(False)),
        st.tuples(terms(complex_coefficient, setting), st.just(True)),
    )


def build(setting: Setting, drawn):
    """The velmora polynomial and the SymPy expression of the same terms."""
    term_list, is_complex = drawn
    zero = setting.identity - setting.identity
    polynomial = zero * (1 + 0j) if is_complex else zero
    expression = sympy.Integer(0)
    for coefficient, word in term_list:
        monomial = setting.identity
        product = sympy.Integer(1)
        for atom in word:
            monomial = monomial * atom.velmora
            product = product * atom.sympy
        polynomial = polynomial + coefficient * monomial
        expression = expression + to_sympy(coefficient) * product
    return polynomial, expression


# --- the oracle -----------------------------------------------------------------------------------


def _factors(setting: Setting, factor):
    """A SymPy factor of a term as (atom, exponent)."""
    exponent = 1
    while factor not in setting.lookup:  # SymPy may nest powers of non-commutative symbols
        factor, power = factor.as_base_exp()
        exponent *= int(power)
    return setting.lookup[factor], exponent


def oracle(setting: Setting, expression):
    """The terms of a SymPy expression as [(display, coefficient, degree)] in velmora's monomial order."""
    collected = {}
    for term in sympy.Add.make_args(sympy.expand(expression)):
        if term == 0:
            continue
        scalars, factors = term.args_cnc()
        # commuting symbols land among the scalars
        numbers = [s for s in scalars if s.is_number]
        factors = [s for s in scalars if not s.is_number] + factors
        coefficient = complex(sympy.Mul(*numbers))
        if setting.commutative:
            exponents = {}
            for factor in factors:
                atom, exponent = _factors(setting, factor)
                exponents[atom] = 1 if atom.projector else exponents.get(atom, 0) + exponent
            ordered = sorted(exponents.items(), key=lambda item: item[0].key)
            key = tuple((atom.key, exponent) for atom, exponent in ordered)
            display = "".join(a.display if e == 1 else f"{a.display}^{e}" for a, e in ordered) or "1"
            degree = sum(exponents.values())
        else:
            word = []
            for factor in factors:
                atom, exponent = _factors(setting, factor)
                for _ in range(exponent):
                    if not (atom.projector and word and word[-1] is atom):
                        word.append(atom)
            key = tuple(atom.key for atom in word)
            display = "".join(atom.display for atom in word) or "I_0"
            degree = len(word)
        previous = collected.get(key, (display, 0, degree))[1]
        collected[key] = (display, previous + coefficient, degree)
    return [collected[key] for key in sorted(collected) if collected[key][1] != 0]


def expected_terms(setting: Setting, expression):
    return [(display, coefficient) for display, coefficient, _ in oracle(setting, expression)]


def actual_terms(polynomial):
    return [(str(monomial), complex(value)) for monomial, value in polynomial.as_dict().items()]


def check(setting: Setting, polynomial, expression, is_complex):
    assert type(polynomial) is (setting.complex_class if is_complex else setting.real_class)
    assert actual_terms(polynomial) == expected_terms(setting, expression)


families = pytest.mark.parametrize("name", ["commutative", "noncommutative"])


# --- properties -----------------------------------------------------------------------------------


@families
@SETTINGS
@given(data=st.data())
def test_sum_and_difference(name, data):
    setting = SETTINGS_BY_NAME[name]
    (p, p_expr), p_drawn = _draw(data, setting)
    (q, q_expr), q_drawn = _draw(data, setting)
    is_complex = p_drawn[1] or q_drawn[1]
    check(setting, p + q, p_expr + q_expr, is_complex)
    check(setting, p - q, p_expr - q_expr, is_complex)
    check(setting, p - p, 0, p_drawn[1])


@families
@SETTINGS
@given(data=st.data())
def test_product(name, data):
    setting = SETTINGS_BY_NAME[name]
    (p, p_expr), p_drawn = _draw(data, setting)
    (q, q_expr), q_drawn = _draw(data, setting)
    check(setting, p * q, p_expr * q_expr, p_drawn[1] or q_drawn[1])


@families
@SETTINGS
@given(data=st.data(), n=st.integers(0, 3))
def test_power(name, data, n):
    setting = SETTINGS_BY_NAME[name]
    (p, p_expr), p_drawn = _draw(data, setting)
    # the zero polynomial stays zero, even to the power 0
    expected = 0 if p.is_zero() else p_expr**n
    check(setting, p**n, expected, p_drawn[1])


@families
@SETTINGS
@given(data=st.data())
def test_adjoint_is_the_conjugate(name, data):
    setting = SETTINGS_BY_NAME[name]
    (p, p_expr), p_drawn = _draw(data, setting)
    check(setting, p.adjoint(), setting.adjoint(p_expr), p_drawn[1])


@families
@SETTINGS
@given(data=st.data(), scalar=st.one_of(small, complex_coefficient))
def test_scalar_sum_and_product(name, data, scalar):
    setting = SETTINGS_BY_NAME[name]
    (p, p_expr), p_drawn = _draw(data, setting)
    is_complex = p_drawn[1] or isinstance(scalar, complex)
    value = to_sympy(scalar)
    check(setting, p * scalar, p_expr * value, is_complex)
    check(setting, scalar * p, p_expr * value, is_complex)
    check(setting, p + scalar, p_expr + value, is_complex)
    check(setting, scalar - p, value - p_expr, is_complex)


@families
@SETTINGS
@given(data=st.data())
def test_degree(name, data):
    setting = SETTINGS_BY_NAME[name]
    (p, p_expr), _ = _draw(data, setting)
    for polynomial, expression in ((p, p_expr), (p * p, p_expr * p_expr)):
        degree = polynomial.degree()
        assert type(degree) is int
        assert degree == max((d for _, _, d in oracle(setting, expression)), default=0)


def _draw(data, setting):
    drawn = data.draw(polynomial_terms(setting))
    return build(setting, drawn), drawn
