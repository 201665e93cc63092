"""Checks of what reaches a solver, and of what comes back, with messages that say what to change.

A solver handed NaN or infinite data, an objective the relaxation cannot express, or a nonsensical tolerance
does not fail: it answers, sometimes with a certified-looking "optimal". These checks run before a solve (and
before an SDPA file or a CVXPY problem is made) and name the argument and the index at fault. The checks of the
answer look for the one case a solver's verdict cannot be trusted on: a "solved" point whose moments are
orders of magnitude beyond anything the problem's data allow, the mark of a relaxation unbounded without an
improving ray, where interior point methods stop at a huge point and call it optimal.
"""

from __future__ import annotations

import logging
import math
import numbers
import re
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any, TypeAlias

import numpy as np

from ._assemble import AssembledSdp, Indices, Reals, _is_problem_relaxation

if TYPE_CHECKING:
    from velmora._accelerate.polynomials.commutative_polynomials._monomials import CommutativeMonomial
    from velmora._accelerate.polynomials.commutative_polynomials._polynomials import (
        ComplexCoefficientsCommutativePolynomial,
        RealCoefficientsCommutativePolynomial,
    )
    from velmora._accelerate.polynomials.noncommutative_polynomials._monomials import NonCommutativeMonomial
    from velmora._accelerate.polynomials.noncommutative_polynomials._polynomials import (
        ComplexCoefficientsNonCommutativePolynomial,
        RealCoefficientsNonCommutativePolynomial,
    )

    from ._assemble import AnyRelaxation, SeedRelaxation

    Monomial: TypeAlias = CommutativeMonomial | NonCommutativeMonomial
    Polynomial: TypeAlias = (
        RealCoefficientsCommutativePolynomial | ComplexCoefficientsCommutativePolynomial
        | RealCoefficientsNonCommutativePolynomial | ComplexCoefficientsNonCommutativePolynomial
    )

_log = logging.getLogger("velmora.sdp")

# ---- solver options --------------------------------------------------------------------------------------------

# Options read as tolerances (finite, >= 0) and as iteration or time limits (>= 0), by name, for every back end:
# Clarabel (tol_gap_abs, reduced_tol_feas, max_iter, time_limit), SCS (eps_abs, max_iters, time_limit_secs) and
# the usual keyword arguments of CVXPY's solvers (abstol, feastol, max_iters, maxiter).
_TOLERANCE = re.compile(r"(^|_)(tol|eps)($|_)|tol$")
_LIMIT = re.compile(r"^(max_?iters?|maxiter|max_iterations|time_limit(_secs)?|equilibrate_max_iter|"
                    r"iterative_refinement_max_iter)$")


def check_options(options: Mapping[str, object]) -> None:
    """Raise SolverOptionError for a NaN, infinite or negative tolerance or a negative limit, naming the option."""
    from ._errors import SolverOptionError

    for key, value in options.items():
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            continue
        number = float(value)
        if _TOLERANCE.search(key):
            if not math.isfinite(number) or number < 0:
                raise SolverOptionError(f"the tolerance {key}={value!r} must be a finite number >= 0")
        elif _LIMIT.match(key):
            if math.isnan(number) or number < 0:
                raise SolverOptionError(f"the limit {key}={value!r} must be >= 0")


# ---- data --------------------------------------------------------------------------------------------------------


def _finite_dict(polynomial: Polynomial) -> bool:
    return all(math.isfinite(abs(complex(c))) for c in polynomial.as_dict().values())


def _describe(polynomial: object) -> str:
    text = str(polynomial)
    return text if len(text) <= 80 else text[:77] + "..."


def check_finite(problem: AssembledSdp, relaxation: AnyRelaxation) -> None:
    """Raise ValueError when the SDP of ``relaxation`` has a NaN or infinite coefficient or value.

    The assembled arrays are checked at once; only when one is not finite is the relaxation walked to name the
    constraint.
    """
    arrays = [problem.c, problem.equalities.vals, problem.b_eq, problem.inequalities.vals, problem.b_ineq]
    arrays += [block.vals for block in problem.blocks]
    if all(np.isfinite(a).all() for a in arrays):
        return
    if _is_problem_relaxation(relaxation):  # a Problem's relaxation: its own checks name the place
        raise ValueError("the SDP of this relaxation has a NaN or infinite coefficient or value; every coefficient "
                         "and value of the problem must be finite")
    if not _finite_dict(relaxation.objective):
        raise ValueError(f"the objective has a NaN or infinite coefficient ({_describe(relaxation.objective)}); "
                         "every coefficient must be finite")
    moment_constraints: tuple[tuple[str, Sequence[tuple[Polynomial, complex]]], ...] = (
        ("moment_equalities", relaxation.moment_equalities), ("moment_inequalities", relaxation.moment_inequalities))
    for name, constraints in moment_constraints:
        for i, (polynomial, value) in enumerate(constraints):
            if not math.isfinite(abs(complex(value))):
                raise ValueError(
                    f"{name}[{i}] of the relaxation ({_describe(polynomial)} against {value!r}) has a NaN or "
                    "infinite value: a moment or normalization constraint needs a finite right-hand side")
            if not _finite_dict(polynomial):
                raise ValueError(f"{name}[{i}] of the relaxation ({_describe(polynomial)}) has a NaN or infinite "
                                 "coefficient: a moment or normalization constraint needs finite coefficients")
    operator_constraints: tuple[tuple[str, Mapping[int, Sequence[Polynomial]]], ...] = (
        ("equalities", relaxation.equalities), ("inequalities", relaxation.inequalities))
    for name, by_id in operator_constraints:
        for k, polynomials in by_id.items():
            for i, polynomial in enumerate(polynomials):
                if not _finite_dict(polynomial):
                    raise ValueError(
                        f"operator constraint {name}[{k}][{i}] of the relaxation ({_describe(polynomial)}) has a "
                        "NaN or infinite coefficient: operator constraints need finite coefficients")
    raise ValueError("the SDP of this relaxation has a NaN or infinite coefficient (an overflow in its products: "
                     "scale the problem's coefficients down)")


# ---- monomials the moment matrix does not hold ---------------------------------------------------------------------


def _degree(monomial: Monomial) -> int:
    return (monomial * 1.0).degree()


def _unknown_operators(monomial: Monomial, letters: list[str]) -> str:
    """The part of a monomial's display that no known operator's display accounts for ("" when none is left)."""
    text = str(monomial)
    for letter in sorted(letters, key=len, reverse=True):
        text = text.replace(letter, "")
    return re.sub(r"\^\d+", "", text)


def explain_missing(relaxation: SeedRelaxation, error: ValueError) -> ValueError:
    """A ValueError saying why a polynomial of the relaxation is outside its moment matrix, and what to do.

    ``error`` is the relaxation's own message when the objective or a moment constraint has a monomial that its
    moment matrix does not contain; it stays attached as the cause.
    """
    degrees = {k: max(map(_degree, monomials), default=0) for k, monomials in relaxation.generating_sets.items()}
    letters = [str(m) for monomials in relaxation.generating_sets.values() for m in monomials if _degree(m) == 1]
    letters += [str(m.adjoint()) for monomials in relaxation.generating_sets.values()
                for m in monomials if _degree(m) == 1]
    # Any: each variant's split takes its own polynomial class, which a list of all four cannot say.
    named: list[tuple[str, Any]] = [("the objective", relaxation.objective)]
    named += [(f"moment_equalities[{i}]", p) for i, (p, _) in enumerate(relaxation.moment_equalities)]
    named += [(f"moment_inequalities[{i}]", p) for i, (p, _) in enumerate(relaxation.moment_inequalities)]
    for what, polynomial in named:
        try:
            relaxation.split_into_real_and_imaginary_parts(polynomial)
        except ValueError:
            pass
        else:
            continue
        for monomial in polynomial.as_dict():
            try:
                relaxation.split_into_real_and_imaginary_parts(monomial * 1.0)
            except ValueError:
                pass
            else:
                continue
            degree = _degree(monomial)
            k = monomial.moment_matrix_id
            level = degrees.get(k)
            if level is None:
                return ValueError(f"{what} has the monomial {monomial} of moment matrix {k}, which no variable "
                                  f"of the relaxation belongs to (moment matrices: {sorted(degrees)})")
            if degree > 2 * level:
                return ValueError(f"{what} has degree {degree} but level {level} covers degree {2 * level}: "
                                  f"use level >= {(degree + 1) // 2}")
            unknown = _unknown_operators(monomial, letters)
            if letters and unknown:
                return ValueError(f"{unknown} is not among the variables (in the monomial {monomial} of {what}): "
                                  "pass every operator of the problem in get_relaxation's variables")
            return ValueError(f"{what} has the monomial {monomial}, which the moment matrix does not contain "
                              f"({error})")
    return error


# ---- answers ---------------------------------------------------------------------------------------------------------

#: How far beyond the problem's own scale a "solved" moment may lie before the verdict is not trusted.
SCALE_LIMIT = 1e6


def _spread(rows: Indices, values: Reals, count: int) -> float:
    """The largest ratio of largest to smallest nonzero magnitude within any row."""
    keep = values != 0
    if not keep.any():
        return 1.0
    rows, values = rows[keep], np.abs(values[keep])
    high = np.zeros(count)
    low = np.full(count, np.inf)
    np.maximum.at(high, rows, values)
    np.minimum.at(low, rows, values)
    used = high > 0
    return float(np.max(high[used] / low[used]))


def data_scale(problem: AssembledSdp) -> float:
    """At least 1: the largest ratio of magnitudes within the objective, a linear row or a PSD block.

    A bounded problem's moments of degree d stay within about this scale to the power d: a radius R enters the
    data as R**2 beside 1 (R**2 - x**2 >= 0), and a moment fixed to v as v beside 1.
    """
    scale = _spread(np.zeros(problem.c.size, dtype=np.intp), problem.c, 1)
    for rows, b in ((problem.equalities, problem.b_eq), (problem.inequalities, problem.b_ineq)):
        index = np.concatenate([rows.rows, np.arange(b.size)])
        scale = max(scale, _spread(index, np.concatenate([rows.vals, b]), max(rows.count, b.size)))
    for block in problem.blocks:
        scale = max(scale, _spread(np.zeros(block.vals.size, dtype=np.intp), block.vals, 1))
    return max(scale, 1.0)


def beyond_scale(problem: AssembledSdp, relaxation: AnyRelaxation, x: Reals) -> str:
    """Why a solved point cannot be trusted ("" when it can): a moment far beyond the data's scale."""
    largest = float(np.max(np.abs(x), initial=0.0))
    if largest <= SCALE_LIMIT:
        return ""
    scale = data_scale(problem)
    if largest <= SCALE_LIMIT * scale:
        return ""
    if hasattr(relaxation, "generating_sets"):
        degree = 2 * max((max(map(_degree, monomials), default=0)
                          for monomials in relaxation.generating_sets.values()), default=0)
    else:
        degree = 2 * int(getattr(relaxation, "level", 1))
    bound = SCALE_LIMIT * scale ** max(degree, 1)
    if largest <= bound:
        return ""
    return (f"a moment reached {largest:.3g}, beyond {SCALE_LIMIT:g} times the scale of the problem's data "
            f"({scale:.3g} to the power {max(degree, 1)}, the relaxation's highest degree): the relaxation is most "
            "likely unbounded, and the solver stopped at a huge point instead of reporting it; the value is not a "
            "bound. Add a bound to the problem (for example the operator constraint R - x**2 >= 0 or a moment "
            "constraint) and solve again")
