"""Scalar decision variables: real unknowns that enter a problem's objective and moment constraints linearly.

``v = velmora.Scalar("v")`` makes one; with numbers and polynomials it forms affine expressions such as
``v * data + (1 - v) * noise``, and comparisons of those are moment constraints (``p - (v * d + (1 - v) * n) == 0``
states <p> = v d + (1 - v) n). The largest visibility for which data stays in a relaxation is then one solve:
maximise ``v``. In the SDP each scalar is one free column beside the moments.

The algebra's own comparisons take only polynomials and numbers, so an expression with a scalar is compared from
its own side: ``(v * d + (1 - v) * n) == p`` or ``p - (...) == 0``, not ``p == (...)``.
"""

from __future__ import annotations

import math
from numbers import Real
from typing import Any

__all__ = ["Scalar", "ScalarConstraint", "ScalarExpression"]


def _is_real_number(value: Any) -> bool:
    return isinstance(value, Real) and not isinstance(value, bool)


class Scalar:
    """A real decision variable of a problem, named ``name``; it may occur only linearly, in the objective and in
    moment constraints. Two scalars are the same variable only when they are the same object."""

    __slots__ = ("name",)

    def __init__(self, name: str):
        if not isinstance(name, str):
            raise TypeError(f"name must be a str, not {type(name).__name__}")
        if not name:
            raise ValueError("name must not be empty")
        self.name = name

    def _expression(self) -> ScalarExpression:
        return ScalarExpression(0, {self: 1.0})

    def __add__(self, other: Any) -> ScalarExpression:
        return self._expression().__add__(other)

    __radd__ = __add__

    def __sub__(self, other: Any) -> ScalarExpression:
        return self._expression().__sub__(other)

    def __rsub__(self, other: Any) -> ScalarExpression:
        return self._expression().__rsub__(other)

    def __mul__(self, other: Any) -> ScalarExpression:
        return self._expression().__mul__(other)

    __rmul__ = __mul__

    def __truediv__(self, other: Any) -> ScalarExpression:
        return self._expression().__truediv__(other)

    def __neg__(self) -> ScalarExpression:
        return self._expression().__neg__()

    def __pos__(self) -> ScalarExpression:
        return self._expression()

    def __ge__(self, other: Any) -> ScalarConstraint:
        return self._expression().__ge__(other)

    def __le__(self, other: Any) -> ScalarConstraint:
        return self._expression().__le__(other)

    def __eq__(self, other: Any) -> Any:
        if isinstance(other, Scalar) and other is self:
            return True
        return self._expression().__eq__(other)

    def __ne__(self, other: Any) -> bool:
        return other is not self

    __hash__ = object.__hash__

    def __repr__(self) -> str:
        return f"Scalar({self.name!r})"

    def __str__(self) -> str:
        return self.name


class ScalarExpression:
    """``polynomial + sum of coefficient * scalar``: ``polynomial`` is a number or an algebra polynomial, and
    ``scalars`` maps each Scalar to its real coefficient."""

    __slots__ = ("polynomial", "scalars")

    def __init__(self, polynomial: Any, scalars: dict[Scalar, float]):
        self.polynomial = polynomial
        self.scalars = {scalar: coef for scalar, coef in scalars.items() if coef != 0}

    @staticmethod
    def _of(other: Any) -> ScalarExpression | None:
        if isinstance(other, ScalarExpression):
            return other
        if isinstance(other, Scalar):
            return other._expression()
        if isinstance(other, (Real, complex)) and not isinstance(other, bool) or _is_algebra(other):
            return ScalarExpression(other, {})
        return None

    def __add__(self, other: Any) -> ScalarExpression:
        found = self._of(other)
        if found is None:
            return NotImplemented
        scalars = dict(self.scalars)
        for scalar, coef in found.scalars.items():
            scalars[scalar] = scalars.get(scalar, 0.0) + coef
        return ScalarExpression(_add(self.polynomial, found.polynomial), scalars)

    __radd__ = __add__

    def __neg__(self) -> ScalarExpression:
        return ScalarExpression(_scale(self.polynomial, -1.0), {s: -c for s, c in self.scalars.items()})

    def __pos__(self) -> ScalarExpression:
        return self

    def __sub__(self, other: Any) -> ScalarExpression:
        found = self._of(other)
        return NotImplemented if found is None else self + (-found)

    def __rsub__(self, other: Any) -> ScalarExpression:
        found = self._of(other)
        return NotImplemented if found is None else found + (-self)

    def __mul__(self, other: Any) -> ScalarExpression:
        if _is_real_number(other):
            factor = float(other)
            if not math.isfinite(factor):
                raise ValueError(f"a scalar expression is multiplied by {factor}; factors must be finite")
            return ScalarExpression(_scale(self.polynomial, factor), {s: c * factor for s, c in self.scalars.items()})
        if self.scalars and (isinstance(other, (Scalar, ScalarExpression, complex)) or _is_algebra(other)):
            raise TypeError("a scalar variable enters linearly with real coefficients: it cannot be multiplied by "
                            f"{type(other).__name__}")
        return NotImplemented

    __rmul__ = __mul__

    def __truediv__(self, other: Any) -> ScalarExpression:
        if not _is_real_number(other):
            return NotImplemented
        return self * (1.0 / float(other))

    def _compare(self, other: Any, equality: bool, sign: float) -> ScalarConstraint:
        found = self._of(other)
        if found is None:
            raise TypeError(f"a scalar expression cannot be compared with {type(other).__name__}")
        lhs, rhs = (self, found) if sign > 0 else (found, self)
        return ScalarConstraint(lhs, rhs, equality)

    def __eq__(self, other: Any) -> ScalarConstraint:  # type: ignore[override]
        return self._compare(other, True, 1.0)

    def __ge__(self, other: Any) -> ScalarConstraint:
        return self._compare(other, False, 1.0)

    def __le__(self, other: Any) -> ScalarConstraint:
        return self._compare(other, False, -1.0)

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        parts = [] if _is_zero(self.polynomial) else [str(self.polynomial)]
        parts += [f"{coef:g}*{scalar.name}" for scalar, coef in self.scalars.items()]
        return " + ".join(parts) or "0"


class ScalarConstraint:
    """``lhs >= rhs`` or ``lhs == rhs`` where a side has scalar variables: a moment constraint of a Problem."""

    __slots__ = ("lhs", "rhs", "is_equality")

    def __init__(self, lhs: ScalarExpression, rhs: ScalarExpression, is_equality: bool):
        self.lhs, self.rhs, self.is_equality = lhs, rhs, is_equality

    def difference(self) -> ScalarExpression:
        """lhs - rhs."""
        return self.lhs - self.rhs

    def __bool__(self) -> bool:
        raise TypeError("a constraint with scalar variables has no truth value; give it to a Problem's "
                        "moment_constraints")

    def __repr__(self) -> str:
        return f"{self.lhs!r} {'==' if self.is_equality else '>='} {self.rhs!r}"


def _is_zero(value: Any) -> bool:
    return isinstance(value, (int, float, complex)) and value == 0


def _is_algebra(obj: Any) -> bool:
    return type(obj).__module__.startswith("velmora.polynomials") or type(obj).__module__.startswith(
        "velmora._accelerate")


def _add(a: Any, b: Any) -> Any:
    if _is_zero(a):
        return b
    if _is_zero(b):
        return a
    return a + b


def _scale(a: Any, factor: float) -> Any:
    return 0 if _is_zero(a) or factor == 0 else a * factor
