"""Trace and state polynomials, and their moment hierarchy (Klep, Magron, Volcic, Wang).

``trace(p)`` and ``expectation(p)`` give polynomials in the normalised traces, or in the expectations in one state,
of words: tr(P1 P2 P3) + tr(P1 P2) tr(P3), <A B> - <A><B>. A problem over them is relaxed as a commutative problem:

- every class of words with one value is a symbol, one commutative variable: words with one normal form under the
  rules, for traces also their cyclic rotations, and with ``real=True`` (real symmetric operators, real states) also
  their adjoints. <w^dagger> is the conjugate of <w>: a class equal to its conjugate class is a real variable, two
  classes conjugate to each other share one complex variable;
- the row s * u of the moment hierarchy (s a product of symbols, u a word) is the commutative word s * r_u with one
  row letter r_u per word, and the rules r_u^dagger r_v -> <u^dagger v>, written in symbols, make the builder's entry
  of rows s r_u and t r_v the moment of s^dagger t <u^dagger v>, as the hierarchy prescribes.

So the native builder computes every entry and the solve layer reads the relaxation as any other;
``velmora.strategies.state`` picks the rows of each order.
"""

from __future__ import annotations

import cmath
import math
from collections.abc import Iterable, Mapping
from dataclasses import dataclass
from numbers import Number
from typing import TYPE_CHECKING, Any, TypeAlias

import numpy as np

if TYPE_CHECKING:
    from velmora._problem import Problem, Relaxation

__all__ = ["StateConstraint", "StatePolynomial", "StateProblem", "expectation", "trace"]

#: An operator's pickled state: (label, index, moment matrix id, adjoint, real, projector).
_State: TypeAlias = tuple[Any, ...]
#: A word of operators, and a product of expectations of words (sorted, so that a product has one key).
_Word: TypeAlias = tuple[_State, ...]
_Product: TypeAlias = tuple[_Word, ...]
#: A symbol in commutative variables: (coefficient, variable, conjugated); variable -1 is the constant 1.
_Symbol: TypeAlias = tuple[complex, int, bool]
#: A polynomial in the symbols: sorted ((variable, conjugated), ...) products to coefficients.
_Form: TypeAlias = dict[tuple[tuple[int, bool], ...], complex]

_NAMES = {"trace": ("tr(", ")"), "state": ("<", ">")}
_CONSTANT = -1
#: The most words one class may hold: rotations of a word of length L are L, so only rules that lengthen rotated
#: words reach this.
_MAX_CLASS = 100_000


def _is_number(obj: Any) -> bool:
    return type(obj) in (int, float, complex) or (isinstance(obj, (Number, np.number)) and not isinstance(obj, bool))


class StatePolynomial:
    """A polynomial in the traces (``kind`` "trace") or in the expectations in one state (``kind`` "state") of
    words of non-commutative operators. It supports +, - and * with numbers and with polynomials of its kind, ``/``
    by a number, ``adjoint()`` (tr(w)^* = tr(w^dagger)), and ``p >= q``, ``p <= q``, ``p == q`` build constraints
    for ``velmora.Problem``. Immutable."""

    __slots__ = ("_kind", "_terms")
    __hash__ = None  # type: ignore[assignment]  # == builds a constraint

    def __init__(self, kind: str, terms: Mapping[_Product, complex]):
        if kind not in _NAMES:
            raise ValueError(f"kind must be 'trace' or 'state', not {kind!r}")
        self._kind = kind
        self._terms = {key: complex(c) for key, c in terms.items() if c != 0}

    @property
    def kind(self) -> str:
        return self._kind

    @property
    def terms(self) -> dict[_Product, complex]:
        """{product of words: coefficient}; a word is a tuple of operator states, the constant term's key ()."""
        return dict(self._terms)

    @property
    def degree(self) -> int:
        """The largest total length of the words of a product (before any rule applies)."""
        return max((sum(map(len, product)) for product in self._terms), default=0)

    def _other(self, other: Any) -> StatePolynomial | None:
        if isinstance(other, StatePolynomial):
            if other._kind != self._kind:
                raise TypeError(f"a {self._kind} polynomial and a {other._kind} polynomial "
                                "cannot be combined: traces and expectations in a state are different functionals")
            return other
        if _is_number(other):
            return StatePolynomial(self._kind, {(): complex(other)})
        return None

    def __add__(self, other: Any) -> StatePolynomial:
        found = self._other(other)
        if found is None:
            return NotImplemented
        terms = dict(self._terms)
        for key, c in found._terms.items():
            terms[key] = terms.get(key, 0) + c
        return StatePolynomial(self._kind, terms)

    __radd__ = __add__

    def __neg__(self) -> StatePolynomial:
        return StatePolynomial(self._kind, {key: -c for key, c in self._terms.items()})

    def __sub__(self, other: Any) -> StatePolynomial:
        found = self._other(other)
        return NotImplemented if found is None else self + (-found)

    def __rsub__(self, other: Any) -> StatePolynomial:
        found = self._other(other)
        return NotImplemented if found is None else found + (-self)

    def __mul__(self, other: Any) -> StatePolynomial:
        found = self._other(other)
        if found is None:
            return NotImplemented
        terms: dict[_Product, complex] = {}
        for a, x in self._terms.items():
            for b, y in found._terms.items():
                key = tuple(sorted(a + b))
                terms[key] = terms.get(key, 0) + x * y
        return StatePolynomial(self._kind, terms)

    __rmul__ = __mul__

    def __truediv__(self, other: Any) -> StatePolynomial:
        if not _is_number(other):
            return NotImplemented
        return self * (1 / complex(other))

    def adjoint(self) -> StatePolynomial:
        """The conjugate: each coefficient conjugated, each word replaced by its adjoint."""
        return StatePolynomial(self._kind, {tuple(sorted(_adjoint_word(w) for w in key)): c.conjugate()
                                            for key, c in self._terms.items()})

    def __ge__(self, other: Any) -> StateConstraint:
        found = self._other(other)
        if found is None:
            return NotImplemented
        return StateConstraint(self - found, False)

    def __le__(self, other: Any) -> StateConstraint:
        found = self._other(other)
        if found is None:
            return NotImplemented
        return StateConstraint(found - self, False)

    def __eq__(self, other: Any) -> StateConstraint:  # type: ignore[override]
        found = self._other(other)
        if found is None:
            return NotImplemented
        return StateConstraint(self - found, True)

    def __reduce__(self) -> tuple[Any, ...]:
        return StatePolynomial, (self._kind, self._terms)

    def __repr__(self) -> str:
        from velmora._problem import alphabet_name

        if not self._terms:
            return "0"
        opening, closing = _NAMES[self._kind]
        text = ""
        for key in sorted(self._terms, key=lambda k: (sum(map(len, k)), k)):
            c = self._terms[key]
            negative = c.imag == 0 and c.real < 0
            size = -c.real if negative else c.real
            coefficient = f"{size:g}" if c.imag == 0 else f"({c:g})"
            factors = "*".join(f"{opening}{''.join(alphabet_name(state, False) for state in w)}{closing}"
                               for w in key)
            term = coefficient if not factors else factors if coefficient == "1" else f"{coefficient}*{factors}"
            text += (" - " if negative else " + ") + term if text else ("-" if negative else "") + term
        return text


@dataclass(frozen=True)
class StateConstraint:
    """``expression >= 0`` or, with ``is_equality``, ``expression == 0``, for ``velmora.Problem``: as a
    constraint, a localising matrix of the hierarchy; as a moment constraint, one linear row."""

    expression: StatePolynomial
    is_equality: bool

    def __repr__(self) -> str:
        return f"StateConstraint({self.expression!r} {'==' if self.is_equality else '>='} 0)"


def _adjoint_word(word: _Word) -> _Word:
    from velmora._problem import _adjoint_state

    return tuple(_adjoint_state(state) for state in reversed(word))


def _functional(kind: str, expr: Any) -> StatePolynomial:
    from velmora._problem import _NONCOMMUTATIVE, _check_finite, _unpack

    if isinstance(expr, StatePolynomial):
        raise TypeError(f"expr must be an operator, monomial or polynomial of operators, not a {expr.kind} "
                        "polynomial: expectations of expectations are numbers already")
    kind_of, terms = _unpack(expr, "expr")
    if kind_of is not None and kind_of != _NONCOMMUTATIVE:
        raise TypeError(f"expr must be a polynomial of non-commutative operators, not of {kind_of} variables")
    _check_finite(terms, "expr")
    out: dict[_Product, complex] = {}
    for term in terms:
        key = (tuple(term.factors),) if term.factors else ()
        out[key] = out.get(key, 0) + term.coef
    return StatePolynomial(kind, out)


def trace(expr: Any) -> StatePolynomial:
    """The normalised trace tr(expr) (tr(1) = 1) of an operator, monomial or polynomial, linear in ``expr``."""
    return _functional("trace", expr)


def expectation(expr: Any) -> StatePolynomial:
    """The expectation <expr> in one state (<1> = 1) of an operator, monomial or polynomial, linear in ``expr``."""
    return _functional("state", expr)


def is_state_object(obj: Any) -> bool:
    return isinstance(obj, (StatePolynomial, StateConstraint))


class _Symbols:
    """The symbol of every word in normal form: a coefficient times a variable (or its conjugate), the constant 1,
    or None where the rules make its value 0. Classes are found once and kept for every order."""

    def __init__(self, builder: Any, adjoint: list[int], kind: str, real: bool):
        self._builder, self._adjoint, self._kind, self._real = builder, adjoint, kind, real
        self._memo: dict[tuple[int, ...], _Symbol | None] = {}
        self.words: list[tuple[int, ...]] = []  # the word of each variable
        self.real: list[bool] = []  # whether each variable is real

    def _normal(self, word: tuple[int, ...]) -> list[tuple[complex, tuple[int, ...]]]:
        normal: list[tuple[complex, tuple[int, ...]]] = self._builder.normal_form([(1.0, word)])
        return normal

    def _adjoint_of(self, word: tuple[int, ...]) -> tuple[int, ...]:
        return tuple([self._adjoint[letter] for letter in reversed(word)])

    def _moves(self, word: tuple[int, ...]) -> list[tuple[int, ...]]:
        """Words of the same value as ``word``: its cyclic rotations for a trace, its adjoint when real."""
        moved = [word[i:] + word[:i] for i in range(1, len(word))] if self._kind == "trace" else []
        if self._real:
            moved.append(self._adjoint_of(word))
        return moved

    def of(self, word: tuple[int, ...]) -> _Symbol | None:
        """The symbol of a word in normal form."""
        if not word:
            return (1.0, _CONSTANT, False)
        if word in self._memo:
            return self._memo[word]
        # ratio[m]: <m> = ratio[m] * <word>, over the words reached by moves and normal forms.
        ratio: dict[tuple[int, ...], complex] = {word: 1.0}
        queue = [word]
        zero = False
        while queue and not zero:
            x = queue.pop()
            for moved in self._moves(x):
                normal = self._normal(moved)
                if not normal:
                    zero = True
                    break
                if len(normal) > 1:
                    raise ValueError(f"substitutions: a word of a {self._kind} rewrites to a sum of "
                                     f"{len(normal)} words once rotated or adjointed; trace and state polynomials "
                                     "take rules whose right-hand sides are one term")
                c, other = normal[0]
                value = ratio[x] / c
                if other in self._memo:
                    # A class found before (closed under the moves): <word> = <other> / value.
                    found = self._memo[other]
                    symbol = None if found is None else (_snap(found[0] / value), found[1], found[2])
                    for m, r in ratio.items():
                        self._memo[m] = None if symbol is None else (_snap(r * symbol[0]), symbol[1], symbol[2])
                    return symbol
                known = ratio.get(other)
                if known is None:
                    if len(ratio) >= _MAX_CLASS:
                        raise ValueError(f"substitutions: the rotations and normal forms of a word of length "
                                         f"{len(word)} reach more than {_MAX_CLASS} words; the rules keep growing "
                                         "its rotations")
                    ratio[other] = value
                    queue.append(other)
                elif not cmath.isclose(known, value, rel_tol=1e-12, abs_tol=1e-15):
                    zero = True  # <other> = known <word> = value <word> with known != value
                    break
        if zero:
            for m in ratio:
                self._memo[m] = None
            return None
        if () in ratio:
            for m in ratio:
                self._memo[m] = (_snap(ratio[m] / ratio[()]), _CONSTANT, False)
            return self._memo[word]
        rep = min(ratio, key=lambda w: (len(w), w))
        base = self._variable(rep, ratio)
        for m in ratio:
            self._memo[m] = None if base is None else (_snap(ratio[m] / ratio[rep] * base[0]), base[1], base[2])
        return self._memo[word]

    def _variable(self, rep: tuple[int, ...], ratio: dict[tuple[int, ...], complex]) -> _Symbol | None:
        """<rep> as a coefficient times a variable: a new real one, a new complex one, or the conjugate of the
        complex variable of the conjugate class."""
        if self._real:
            return (1.0, self._new(rep, True), False)
        normal = self._normal(self._adjoint_of(rep))
        if not normal:
            return None
        c, other = normal[0]  # <rep>^* = <rep^dagger> = c <other>
        if other in ratio:
            a = c * ratio[other] / ratio[rep]  # <rep>^* = a <rep>: <rep> = conj(sqrt(a)) * t with t real
            if not math.isclose(abs(a), 1.0, rel_tol=1e-12):
                return None
            return (_snap(cmath.sqrt(a).conjugate()), self._new(rep, True), False)
        if other not in self._memo:
            return (1.0, self._new(rep, False), False)
        found = self._memo[other]  # <rep> = conj(c <other>)
        if found is None:
            return None
        coefficient, variable, conjugated = found
        return (_snap((c * coefficient).conjugate()), variable, variable != _CONSTANT and not conjugated)

    def _new(self, rep: tuple[int, ...], real: bool) -> int:
        self.words.append(rep)
        self.real.append(real)
        return len(self.words) - 1


def _label(first: str, parity: int, k: int) -> tuple[str, int]:
    """(label, index) of the k-th symbol (parity 0) or row letter (parity 1): an operator's index has 8 bits, so
    each 256 take the next label, symbols and row letters alternating from U+0100 after the first ("s", "r")."""
    block, index = divmod(k, 256)
    return (first if block == 0 else chr(0x100 + 2 * block + parity)), index


def _snap(value: complex) -> complex:
    """``value`` with parts within rounding of an integer made exact (phases such as -1 or -i come out of square
    roots and quotients), so a symbol's coefficient is the same wherever its class is reached."""
    parts = []
    for part in (value.real, value.imag):
        nearest = round(part)
        parts.append(float(nearest) if abs(part - nearest) <= 1e-14 else part)
    return complex(parts[0], parts[1])


class StateProblem:
    """The state or trace side of a ``velmora.Problem`` whose objective or constraints are state polynomials: the
    words' classes (symbols), and the commutative problem of each order. ``form(p)`` writes a state polynomial as a
    polynomial in the symbol variables of the relaxations (for ``result[...]``); ``symbols()`` names every variable."""

    def __init__(self, problem: Problem, real: bool):
        from velmora._problem import Problem, native_builder

        if not isinstance(real, bool):
            raise TypeError(f"real must be True or False, not {real!r}")
        self.real = real
        self._problem = problem
        named: list[tuple[str, Any]] = [("objective", problem.objective)]
        named += [(f"constraints[{i}]", c) for i, c in enumerate(problem.constraints)]
        named += [(f"moment_constraints[{i}]", c) for i, c in enumerate(problem.moment_constraints)]
        kind: tuple[str, str] | None = None
        operators: dict[_State, None] = {}
        for what, obj in named:
            if _is_number(obj):
                continue
            if isinstance(obj, StateConstraint):
                obj = obj.expression
            if not isinstance(obj, StatePolynomial):
                raise TypeError(f"{what} must be a state polynomial (velmora.trace(...) or velmora.expectation(...)) "
                                f"or a constraint of one, like the rest of this problem, not {type(obj).__name__}")
            if any(not cmath.isfinite(c) for c in obj.terms.values()):
                raise ValueError(f"{what} has a coefficient that is not finite; every coefficient must be a finite "
                                 "number")
            if kind is None:
                kind = (obj.kind, what)
            elif obj.kind != kind[0]:
                raise TypeError(f"{what} is a {obj.kind} polynomial while {kind[1]} is a "
                                f"{kind[0]} polynomial: one problem takes one kind")
            for product in obj.terms:
                for word in product:
                    operators.update(dict.fromkeys(word))
        if kind is None:
            raise TypeError("the problem has no variables: its objective and constraints are all numbers")
        if problem.parties is not None:
            raise ValueError("parties: a problem of state polynomials takes no parties")
        for i, constraint in enumerate(problem.constraints):
            if not isinstance(constraint, StateConstraint):
                raise TypeError(f"constraints[{i}] must be a constraint of state polynomials such as "
                                f"`velmora.trace(p) >= 0`, not {type(constraint).__name__}")
        for i, constraint in enumerate(problem.moment_constraints):
            if not isinstance(constraint, StateConstraint):
                raise TypeError(f"moment_constraints[{i}] must be a constraint of state polynomials such as "
                                f"`velmora.expectation(p) >= 0`, not {type(constraint).__name__}")
        self.kind = kind[0]
        from velmora.polynomials.noncommutative_polynomials import NonCommutativeOperator

        # The operators and the rules as a problem of their own: its checks name the substitution at fault.
        variables = [NonCommutativeOperator._rebuild(state) for state in operators]  # type: ignore[attr-defined]
        algebra = Problem(None, substitutions=problem.substitutions, variables=[*variables, *problem.variables])
        unpacked = algebra._unpacked
        if unpacked.kind != "non-commutative":
            raise TypeError("variables: a problem of state polynomials takes non-commutative operators")
        self._alphabet = unpacked.alphabet
        parties = self._alphabet.parties
        if len(parties) > 1:
            raise ValueError(f"the operators of the problem belong to moment matrix ids {parties}; a problem of state "
                             "polynomials takes operators of one moment matrix")
        self._party = parties[0]
        prepared = unpacked.prepared()
        if real and any(c.imag for _, value in prepared.rules for c, _ in value):
            raise ValueError("substitutions: real=True states real operators, but a rule has a complex coefficient")
        self._builder, _ = native_builder(self._alphabet, prepared, prepared.is_real)
        self._symbols = _Symbols(self._builder, self._alphabet.adjoint, self.kind, real)
        self._variables: list[Any] = []
        self._rows: list[Any] = []
        self.objective = self._form(problem.objective, "objective")
        self._check_hermitian(self.objective, "objective")
        self.constraints = []
        for i, constraint in enumerate(problem.constraints):
            form = self._form(constraint.expression, f"constraints[{i}]")
            if not constraint.is_equality:
                self._check_hermitian(form, f"constraints[{i}]")
            self.constraints.append((form, constraint.is_equality))
        self.moment_constraints = []
        for i, constraint in enumerate(problem.moment_constraints):
            form = self._form(constraint.expression, f"moment_constraints[{i}]")
            if not constraint.is_equality:
                self._check_hermitian(form, f"moment_constraints[{i}]")
            self.moment_constraints.append((form, constraint.is_equality))

    # ---- symbols ------------------------------------------------------------------------------------------------

    def _word_form(self, word: tuple[int, ...]) -> _Form:
        """<word> (a word of letters, not yet in normal form) in the symbol variables."""
        form: _Form = {}
        for c, normal in self._builder.normal_form([(1.0, word)]):
            symbol = self._symbols.of(normal)
            if symbol is None:
                continue
            coefficient, variable, conjugated = symbol
            key = () if variable == _CONSTANT else ((variable, conjugated and not self._symbols.real[variable]),)
            form[key] = form.get(key, 0) + c * coefficient
        return form

    def _form(self, obj: Any, what: str) -> _Form:
        """A state polynomial (or number) in the symbol variables."""
        if _is_number(obj):
            return {(): complex(obj)} if obj != 0 else {}
        assert isinstance(obj, StatePolynomial)
        letter = self._alphabet.letter
        out: _Form = {}
        for product, coefficient in obj.terms.items():
            terms: _Form = {(): coefficient}
            for word in product:
                factor = self._word_form(tuple([letter[state] for state in word]))
                terms = {tuple(sorted(a + b)): x * y for a, x in terms.items() for b, y in factor.items()}
            for key, c in terms.items():
                out[key] = out.get(key, 0) + c
        return {key: c for key, c in out.items() if abs(c) > 0}

    def _degree(self, form: _Form) -> int:
        words = self._symbols.words
        return max((sum(len(words[v]) for v, _ in key) for key in form), default=0)

    def _check_hermitian(self, form: _Form, what: str) -> None:
        real = self._symbols.real
        adjoint: _Form = {}
        for key, c in form.items():
            flipped = tuple(sorted((v, not conj and not real[v]) for v, conj in key))
            adjoint[flipped] = adjoint.get(flipped, 0) + c.conjugate()
        scale = max((abs(c) for c in form.values()), default=1.0)
        keys = set(form) | set(adjoint)
        defect = [key for key in keys if abs(form.get(key, 0) - adjoint.get(key, 0)) > 1e-12 * max(scale, 1.0)]
        if defect:
            shown = " + ".join(f"({form.get(k, 0) - adjoint.get(k, 0):g})*{self._describe(k)}" for k in sorted(defect))
            raise ValueError(f"{what} is not Hermitian: its difference with its adjoint is {shown}")

    def _describe(self, key: tuple[tuple[int, bool], ...]) -> str:
        if not key:
            return "1"
        opening, closing = _NAMES[self.kind]
        names = self._alphabet.names()
        words = self._symbols.words
        return "*".join(f"{opening}{''.join(names[x] for x in words[v])}{closing}" + ("^*" if conj else "")
                        for v, conj in key)

    def symbols(self) -> dict[str, str]:
        """{name of a symbol variable: the trace or expectation it stands for}, for the variables made so far."""
        return {str(self._variable(v)): self._describe(((v, False),)) for v in range(len(self._symbols.words))}

    def _variable(self, index: int) -> Any:
        from velmora.polynomials.commutative_polynomials import generate_commutative_variables

        while len(self._variables) <= index:
            i = len(self._variables)
            label, start = _label("s", 0, i)
            self._variables.append(generate_commutative_variables(label, 1, starting_index=start,
                                                                  real=self._symbols.real[i])[0])
        return self._variables[index]

    def _row(self, index: int) -> Any:
        from velmora.polynomials.commutative_polynomials import generate_commutative_variables

        while len(self._rows) <= index:
            label, start = _label("r", 1, len(self._rows))
            self._rows.append(generate_commutative_variables(label, 1, starting_index=start)[0])
        return self._rows[index]

    def _polynomial(self, form: _Form) -> Any:
        """The commutative polynomial (or number) of a form."""
        out: Any = 0
        for key, c in sorted(form.items()):
            term: Any = c.real if c.imag == 0 else c
            for v, conj in key:
                x = self._variable(v)
                term = term * (x.adjoint() if conj else x)
            out = out + term
        return out

    def form(self, expr: StatePolynomial) -> Any:
        """``expr`` in the symbol variables of this problem's relaxations: ``result[problem.state.form(p)]``."""
        if not isinstance(expr, StatePolynomial) or expr.kind != self.kind:
            raise TypeError(f"expr must be a {self.kind} polynomial, not {expr!r}")
        return self._polynomial(self._form(expr, "expr"))

    # ---- the hierarchy ------------------------------------------------------------------------------------------

    def relax(self, level: Any) -> Relaxation:
        """The state (or tracial) moment relaxation of order ``level``."""
        from velmora._problem import Problem, Relaxation, _max_rows
        from velmora.strategies.state import StateRows

        if isinstance(level, bool) or not isinstance(level, int):
            raise TypeError(f"level must be an int (the order of the hierarchy), not {type(level).__name__}")
        if not 0 <= level <= 255:
            raise ValueError(f"level must be between 0 and 255, not {level}")
        named = [("the objective", self.objective)]
        named += [(f"constraints[{i}]", form) for i, (form, _) in enumerate(self.constraints)]
        named += [(f"moment_constraints[{i}]", form) for i, (form, _) in enumerate(self.moment_constraints)]
        for what, form in named:
            degree = self._degree(form)
            if degree > 2 * level:
                raise ValueError(f"{what} has degree {degree}, but order {level} covers degree {2 * level}: use level "
                                 f">= {math.ceil(degree / 2)}")
        limit = _max_rows()
        try:
            words: list[tuple[int, ...]] = self._builder.generating_words(self._party, level, limit)
        except ValueError as error:
            if "would have more than" not in str(error):
                raise
            raise MemoryError(f"the state moment matrix at order {level} would have more than {limit} rows (its "
                              "words alone); choose a lower order") from None
        for word in words:  # every symbol a row may hold
            self._symbols.of(word)
        adjoint = self._alphabet.adjoint
        rows = [self._row(i) for i in range(len(words))]
        rules: list[tuple[Any, Any]] = []
        for i, u in enumerate(words):
            dagger = tuple([adjoint[letter] for letter in reversed(u)])
            for j in range(i, len(words)):
                value = self._polynomial(self._word_form(dagger + words[j]))
                rules.append((rows[i].adjoint() * rows[j], value))
                if j != i:
                    rules.append((rows[j].adjoint() * rows[i], value.adjoint() if not _is_number(value)
                                  else complex(value).conjugate()))
        count = len(self._symbols.words)
        symbols = [self._variable(v) for v in range(count)]
        weights = []
        for v, x in enumerate(symbols):
            weight = len(self._symbols.words[v])
            weights.append((x.__reduce__()[1][0], weight))
            if not self._symbols.real[v]:
                weights.append((x.adjoint().__reduce__()[1][0], weight))
        row_weights = [(x.__reduce__()[1][0], len(word)) for x, word in zip(rows, words)]
        constraints = [self._constraint(form, equality) for form, equality in self.constraints]
        moment_constraints = [self._constraint(form, equality) for form, equality in self.moment_constraints]
        inner = Problem(self._polynomial(self.objective), constraints, moment_constraints, rules,
                        variables=[*symbols, *rows])
        strategy = StateRows(level, tuple(weights), tuple(row_weights), limit)
        return Relaxation(inner, level, (), strategy)

    def _constraint(self, form: _Form, equality: bool) -> Any:
        polynomial = self._polynomial(form)
        if _is_number(polynomial):
            # A constraint the rules make constant is still a constraint object of the commutative algebra (true or
            # false as it stands: a false one makes the relaxation infeasible).
            from velmora.polynomials import commutative_polynomials as algebra

            value = complex(polynomial)
            kind: Any = algebra.RealCoefficientsCommutativePolynomial if value.imag == 0 else \
                algebra.ComplexCoefficientsCommutativePolynomial
            polynomial = kind._rebuild((((0, ()), value.real if value.imag == 0 else value),))
        return polynomial == 0 if equality else polynomial >= 0


def state_problem(problem: Problem, real: bool) -> StateProblem | None:
    """The state side of ``problem`` when its objective or a constraint is a state polynomial, else None."""
    parts: Iterable[Any] = (problem.objective, *problem.constraints, *problem.moment_constraints)
    if not any(map(is_state_object, parts)):
        return None
    return StateProblem(problem, real)

