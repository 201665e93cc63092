"""What a solve hands back: the bound, an honest status, the moments and the moment matrices."""

from __future__ import annotations

import math
from collections.abc import Callable, Iterator, Mapping
from dataclasses import dataclass, field
from functools import cached_property
from typing import TYPE_CHECKING, Any, Generic, TypeAlias, TypeVar

import numpy as np
import numpy.typing as npt

from ._accuracy import Accuracy, measure
from ._assemble import AssembledSdp, Indices, MomentTableLike, Reals
from ._dual import DualSolution
from velmora._scalars import Scalar

if TYPE_CHECKING:
    from ._certify import Certificate
    from ._extract import Atoms, Representation
    from ._sos import SosDecomposition

_Value = TypeVar("_Value")
#: (variables, coefficients) of the real part of a key, or of its imaginary part in a complex relaxation.
_Form: TypeAlias = tuple[Indices, Reals]
#: The values of a moment matrix: real, or complex in a complex relaxation.
_Matrix: TypeAlias = npt.NDArray[np.inexact[Any]]

#: The statuses a result can carry. Anything a solver does not certify as solved to its tolerance, including an
#: almost-infeasible or almost-unbounded verdict and every limit or numerical failure, is "inaccurate". A
#: feasibility problem (moment equalities, no objective) is "feasible" where another would be "optimal".
STATUSES = ("optimal", "feasible", "infeasible", "unbounded", "inaccurate")


class _MomentLookup(Mapping[Any, _Value], Generic[_Value]):
    """Moments of a relaxation looked up by monomial, operator or polynomial.

    A key is read as a polynomial of moments and mapped onto the canonical moments by the relaxation itself
    (``split_into_real_and_imaginary_parts``), so a non-canonical monomial is found through its adjoint (its
    moment is then the conjugate) and substitution rules apply. Iteration yields the canonical monomials.
    """

    def __init__(self, table: MomentTableLike):
        self._table = table

    def _forms(self, key: Any) -> tuple[_Form, _Form | None, bool]:
        try:
            polynomial = self._table.as_polynomial(key)
            real = self._table.real_form(polynomial)
            imag = self._table.imag_form(polynomial) if self._table.is_complex else None
            nonreal = self._table.is_complex and bool((real[0] >= len(self._table.keys)).any())
        except (TypeError, ValueError) as error:
            raise KeyError(f"{key!r} is not a moment of this relaxation: {error}") from error
        return real, imag, nonreal

    def __iter__(self) -> Iterator[Any]:
        return iter(self._table.keys)

    def __len__(self) -> int:
        return len(self._table.keys)

    def __contains__(self, key: object) -> bool:
        try:
            self._forms(key)
        except KeyError:
            return False
        return True


class Moments(_MomentLookup[float | complex]):
    """The optimal moments: ``moments[m]`` is a float for a real moment and a complex for a non-real one."""

    def __init__(self, table: MomentTableLike, x: Reals):
        super().__init__(table)
        self._x = x

    def __getitem__(self, key: Any) -> float | complex:
        real, imag, nonreal = self._forms(key)
        value = float(real[1] @ self._x[real[0]])
        if not nonreal or imag is None:  # a non-real moment has an imaginary part (imag is set for it)
            return value
        return complex(value, float(imag[1] @ self._x[imag[0]]))

    def evaluate(self, polynomial: Any) -> float | complex:
        """The value of a polynomial of moments: a float for real relaxations, a complex for complex ones."""
        real, imag, _ = self._forms(polynomial)
        value = float(real[1] @ self._x[real[0]])
        return complex(value, float(imag[1] @ self._x[imag[0]])) if imag is not None else value

    def __repr__(self) -> str:
        return f"<Moments of {len(self)} canonical monomials>"

    def __reduce__(self) -> tuple[Callable[..., Moments], tuple[Any, ...]]:
        # The relaxation behind the lookups does not pickle; its problem does, and is relaxed again where read.
        from ._portable import reduce_moments

        return reduce_moments(self)


@dataclass(frozen=True)
class Witness:
    """Why data is outside a relaxation: ``polynomial`` W in the problem's operators, each coefficient of a data
    equality at most 1 in size; ``bound`` the certified maximum of <W> over the relaxation without the data (None
    when it could not be certified: ``reason`` says why); ``value`` the value of <W> on the data.
    ``value > bound`` proves the data outside the relaxation, and so outside every set it relaxes."""

    polynomial: Any
    bound: float | None
    value: float
    reason: str = ""

    @property
    def margin(self) -> float:
        """value - bound: positive when the witness separates (NaN without a certified bound)."""
        return self.value - self.bound if self.bound is not None else math.nan

    @property
    def separates(self) -> bool:
        return self.bound is not None and self.value > self.bound

    def __repr__(self) -> str:
        return f"Witness({self.polynomial}, bound={self.bound!r}, value={self.value!r})"


@dataclass(frozen=True)
class Attempt:
    """One solve behind a result: which solver, what it said, what velmora measured and how long it took."""

    solver: str
    status: str
    solver_status: str
    value: float
    accuracy: Accuracy | None
    solve_time: float


@dataclass(frozen=True)
class SolveResult:
    """The outcome of :func:`velmora.solve`.

    ``value`` is the optimal value of the relaxation (a lower bound for a minimisation, an upper bound for a
    maximisation) only when ``status`` is "optimal"; an infeasible relaxation has ``value`` +inf when minimising
    (-inf when maximising), an unbounded one the opposite, and an "inaccurate" solve carries whatever the
    solver reached (NaN when it reached no point). ``solver_status`` keeps the solver's own words; ``reason``
    says why a result the solver called solved is "inaccurate" (empty otherwise). The status is velmora's own:
    "optimal" exactly when ``accuracy`` (the gap and residuals recomputed on the unscaled SDP) meets
    ``tolerance``. ``attempts`` lists every solve made for this result, in order: more than one where
    solver="auto" tried a second solver after an inaccurate first one.

    A problem with moment equalities and no objective asks whether its data lies in the relaxation: "feasible"
    under the same rule as "optimal", or "infeasible" with a ``witness`` (see ``velmora.sdp.Witness``) whose
    certified bound is below its value on the data.
    """

    value: float
    status: str
    solver_status: str
    solver: str
    iterations: int
    moments: Moments | None
    moment_matrices: dict[int, _Matrix | list[_Matrix]]  # a list where a sparse relaxation has several
    dual_value: float = float("nan")
    assembly_time: float = 0.0
    setup_time: float = 0.0
    solve_time: float = 0.0
    total_time: float = 0.0
    x: Reals | None = field(default=None, repr=False)
    #: The gap and residuals the solve reached, recomputed from the solution (see Accuracy).
    accuracy: Accuracy | None = None
    #: The dual solution (Gram matrices of the blocks, multipliers of the constraint rows), when the solver gave one.
    dual: DualSolution | None = field(default=None, repr=False)
    reason: str = ""
    #: The bound on every moment given to solve() (``moment_bound=``), used by the certified bound.
    moment_bound: float | None = field(default=None, repr=False)
    _sdp: AssembledSdp | None = field(default=None, repr=False, compare=False)
    #: The largest relative gap and residual an "optimal" status allows (``solve(tolerance=...)``).
    tolerance: float = 1e-6
    #: Every solve made for this result, in order; the result is the best of them.
    attempts: tuple[Attempt, ...] = ()
    #: Why the last operators() call gave None (the rank test that failed), or "".
    operators_failure: str = field(default="", repr=False, compare=False)
    #: Of an infeasible feasibility problem: the polynomial that separates its data from the relaxation.
    witness: Witness | None = field(default=None, repr=False)
    #: The value of each scalar variable of the problem (``velmora.Scalar``), by name; ``result[v]`` reads one.
    scalars: dict[str, float] = field(default_factory=dict)

    def __getstate__(self) -> dict[str, Any]:
        # The assembled SDP stays behind (it holds the native relaxation). The certificate is computed here, where
        # the solve ran (in a sweep's worker, in parallel), and travels; what else needs the SDP (sos(), certify()
        # with another bound) assembles it again from the rebuilt relaxation on the reading side.
        state = dict(self.__dict__)
        if self._sdp is not None:
            state["certificate"] = self.certificate
        state["_sdp"] = None
        return state

    def _assembled(self, purpose: str) -> AssembledSdp:
        """The assembled SDP of this result: the one solved, or after pickling the one assembled again from the
        relaxation rebuilt from its problem."""
        if self._sdp is None:
            from ._portable import reassemble

            sdp = reassemble(self, purpose)
            object.__setattr__(self, "_sdp", sdp)  # a cache of what the result already determines
            return sdp
        return self._sdp

    @cached_property
    def certificate(self) -> Certificate:
        """The rigorous bound from the dual solution, with its corrections (see velmora.sdp.Certificate)."""
        from ._certify import Certificate, certify

        if self.status not in ("optimal", "inaccurate"):
            return Certificate(None, f"no certified bound: the solve ended with status {self.status!r}")
        if self.dual is None:
            return Certificate(None, "the solve gave no dual solution")
        return certify(self._assembled("a certified bound"), self.dual, self.moment_bound)

    @property
    def certified_bound(self) -> float | None:
        """A bound that holds despite floating point: <= the relaxation's value when minimising, >= when
        maximising; None when it cannot be given (``certificate.reason`` says why)."""
        return self.certificate.bound

    def certify(self, moment_bound: float | None = None) -> Certificate:
        """The certificate again, with ``moment_bound`` bounding every moment besides what the relaxation bounds."""
        from ._certify import Certificate, certify

        if self.status not in ("optimal", "inaccurate"):
            return Certificate(None, f"no certified bound: the solve ended with status {self.status!r}")
        if self.dual is None:
            return Certificate(None, "the solve gave no dual solution")
        return certify(self._assembled("a certified bound"), self.dual, moment_bound)

    def minimizers(self, rank_tol: float = 1e-6) -> Atoms:
        """The global minimisers (or maximisers) of a commutative problem, extracted from a flat moment matrix;
        an empty list (an ``Atoms`` whose ``message`` names the failed rank test) when there is none."""
        from ._extract import minimizers

        return minimizers(self, rank_tol)

    def operators(self, rank_tol: float = 1e-6) -> Representation | None:
        """Operators and a state reproducing the optimal moments of a non-commutative problem (a GNS construction
        from a flat moment matrix), or None when no rank test passes; ``operators_failure`` then says why."""
        from ._extract import operators

        return operators(self, rank_tol)

    def sos(self) -> SosDecomposition:
        """The sum-of-squares decomposition the dual solution certifies, with its residual."""
        from ._sos import decompose

        return decompose(self)

    def __getitem__(self, key: Any) -> float | complex:
        """``result[m]`` is ``result.moments[m]``; ``result[v]`` the value of a scalar variable v."""
        if self.moments is None:
            raise KeyError(f"no moments: the solve ended with status {self.status!r} ({self.solver_status})")
        if isinstance(key, Scalar):
            if key.name not in self.scalars:
                raise KeyError(f"{key!r} is not a scalar variable of this problem")
            return self.scalars[key.name]
        return self.moments[key]

    def __repr__(self) -> str:
        return (
            f"SolveResult(value={self.value!r}, status={self.status!r}, solver_status={self.solver_status!r}, "
            f"solver={self.solver!r}, iterations={self.iterations}, accuracy={self.accuracy!r}, "
            f"total_time={self.total_time:.4g}" + (f", reason={self.reason!r})" if self.reason else ")")
        )


@dataclass
class RawSolution:
    """What a back end reports, before it is mapped back to monomials."""

    status: str
    solver_status: str
    solver: str
    x: Reals | None
    primal_value: float  # of the minimisation the back end solved, when it has one
    dual_value: float
    iterations: int
    setup_time: float
    solve_time: float
    dual: DualSolution | None = None


#: The default of ``solve(tolerance=...)``: "optimal" needs the relative gap and both residuals at most this.
DEFAULT_TOLERANCE = 1e-6


def verdict(solver_status: str, accuracy: Accuracy, tolerance: float, feasibility: bool = False) -> tuple[str, str]:
    """(status, reason) of a solve from velmora's own figures, the same way for every back end.

    A verdict of infeasibility or unboundedness stands (there is no point to measure). Otherwise the point is
    "optimal" exactly when its recomputed gap and residuals meet ``tolerance``, whatever the solver said: a
    first-order "solved" at its own loose tolerance is not, and an interior-point "almost solved" whose figures
    meet it is. ``reason`` says why a solve its solver called solved is "inaccurate". Of a ``feasibility``
    problem (no objective) the point that would be "optimal" is "feasible".
    """
    if solver_status in ("infeasible", "unbounded"):
        return solver_status, ""
    if accuracy.worst <= tolerance:  # False for NaN: a figure that cannot be measured certifies nothing
        return ("feasible" if feasibility else "optimal"), ""
    if solver_status != "optimal":
        return "inaccurate", ""
    return "inaccurate", (
        f"the solver reported it solved, but the solution reached only a relative gap of "
        f"{accuracy.relative_gap:.1e}, a primal residual of {accuracy.primal_residual:.1e}, a dual residual of "
        f"{accuracy.dual_residual:.1e} and a value error of {accuracy.value_error:.1e}, measured on the unscaled SDP, "
        f"against the tolerance {tolerance:g}: the value may be off by more than that. Pass tighter solver "
        "tolerances, or another solver, for an accurate bound")


def make_result(problem: AssembledSdp, raw: RawSolution, total_time: float,
                moment_bound: float | None = None, tolerance: float = DEFAULT_TOLERANCE,
                feasibility: bool = False) -> SolveResult:
    sign = -1.0 if problem.maximize else 1.0
    if raw.status == "infeasible":
        value = sign * np.inf
    elif raw.status == "unbounded":
        value = -sign * np.inf
    elif raw.x is not None and np.all(np.isfinite(raw.x)):
        value = float(problem.c @ raw.x)
    else:
        value = float("nan")
    usable = raw.x is not None and raw.status in ("optimal", "inaccurate") and np.all(np.isfinite(raw.x))
    x = raw.x if usable else None
    moments = Moments(problem.table, x) if x is not None else None
    matrices: dict[int, _Matrix | list[_Matrix]] = {
        k: [b.evaluate(x) for b in t] if isinstance(t, list) else t.evaluate(x)
        for k, t in problem.moment_matrices.items()} if x is not None else {}
    dual = raw.dual if raw.status in ("optimal", "inaccurate") else None
    accuracy = measure(problem, x, dual)
    status, reason = verdict(raw.status, accuracy, tolerance, feasibility)
    return SolveResult(
        value=value,
        status=status,
        solver_status=raw.solver_status,
        solver=raw.solver,
        iterations=raw.iterations,
        moments=moments,
        moment_matrices=matrices,
        dual_value=dual.value if dual is not None and np.isnan(raw.dual_value) else sign * raw.dual_value,
        assembly_time=problem.assembly_time,
        setup_time=raw.setup_time,
        solve_time=raw.solve_time,
        total_time=total_time,
        x=x,
        accuracy=accuracy,
        dual=dual,
        reason=reason,
        moment_bound=moment_bound,
        tolerance=tolerance,
        _sdp=problem,
        scalars={name: float(x[column]) for name, column in problem.scalars} if x is not None else {},
    )


class AccuracyWarning(UserWarning):
    """Kept for code that filters it: velmora no longer warns about accuracy, a result short of its tolerance is
    "inaccurate" (see ``verdict``)."""
