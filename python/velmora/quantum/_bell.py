"""Bell scenarios: separated parties, each with projective measurements, in Collins-Gisin form.

Party k (named A, B, C, ...) has one projector P(a|x) for every measurement x and every outcome a but the last;
the last is 1 minus the others, so probabilities are polynomials in the kept projectors and nothing redundant
enters a relaxation.
"""

from __future__ import annotations

import functools
from collections.abc import Iterable, Sequence
from operator import index
from typing import Any

from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.quantum._common import refuse_replacement, rule_dict
from velmora.strategies.npa import MAX_PARTIES, party_letter

__all__ = ["BellScenario", "bell_scenario"]


def _count(value: Any, what: str) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an int, not bool")
    try:
        return index(value)
    except TypeError:
        raise TypeError(f"{what} must be an int, not {type(value).__name__}") from None


class BellScenario:
    """Parties with projective measurements; build one with ``bell_scenario``.

    ``operators[k][x][a]`` is party k's projector for outcome a of measurement x (a below the last outcome);
    ``rules`` holds orthogonality within a measurement and commutation between parties (idempotence comes with
    the projectors themselves); ``parties`` lists each party's projectors, as ``velmora.Problem`` takes them.
    """

    def __init__(self, outcomes: tuple[tuple[int, ...], ...]):
        self.outcomes = outcomes
        self.operators: list[list[list[Any]]] = []
        for k, counts in enumerate(outcomes):
            projectors = generate_noncommutative_variables(party_letter(k), sum(counts) - len(counts),
                                                           projector=True)
            measurements, start = [], 0
            for count in counts:
                measurements.append(projectors[start:start + count - 1])
                start += count - 1
            self.operators.append(measurements)
        self.parties = [[p for measurement in party for p in measurement] for party in self.operators]
        rules: list[tuple[Any, Any]] = []
        for party in self.operators:
            for measurement in party:
                for p in measurement:
                    for q in measurement:
                        if p is not q:
                            rules.append((p * q, 0))
        # Parties commute; in normal form the operators of earlier parties come first.
        for k, earlier in enumerate(self.parties):
            for later in self.parties[k + 1:]:
                for p in earlier:
                    for q in later:
                        rules.append((q * p, p * q))
        self.rules = rule_dict(rules)

    @property
    def variables(self) -> list[Any]:
        """Every projector, party by party."""
        return [p for party in self.parties for p in party]

    def _check(self, party: Any, outcome: Any, setting: Any) -> tuple[int, int, int]:
        party = _count(party, "party")
        if not 0 <= party < len(self.outcomes):
            raise ValueError(f"party {party} does not exist: the scenario has parties 0 to {len(self.outcomes) - 1}")
        name = party_letter(party)
        setting = _count(setting, "setting")
        counts = self.outcomes[party]
        if not 0 <= setting < len(counts):
            raise ValueError(f"party {name} has measurements 0 to {len(counts) - 1}, not {setting}")
        outcome = _count(outcome, "outcome")
        if not 0 <= outcome < counts[setting]:
            raise ValueError(f"measurement {setting} of party {name} has outcomes 0 to {counts[setting] - 1}, "
                             f"not {outcome}")
        return party, outcome, setting

    def marginal(self, party: int, outcome: int, setting: int) -> Any:
        """The polynomial of p(outcome | setting) of one party: its projector, or 1 minus the others for the
        last outcome."""
        party, outcome, setting = self._check(party, outcome, setting)
        measurement = self.operators[party][setting]
        if outcome < len(measurement):
            return measurement[outcome] + 0
        return 1 - sum(measurement, 0)

    def p(self, outcomes: Sequence[int], settings: Sequence[int]) -> Any:
        """The polynomial of the joint probability p(outcomes | settings), one outcome and setting per party."""
        outcomes, settings = tuple(outcomes), tuple(settings)
        if len(outcomes) != len(self.outcomes) or len(settings) != len(self.outcomes):
            raise ValueError(f"p takes one outcome and one setting per party ({len(self.outcomes)}), not "
                             f"{len(outcomes)} outcomes and {len(settings)} settings")
        result: Any = 1
        for party, (outcome, setting) in enumerate(zip(outcomes, settings)):
            result = result * self.marginal(party, outcome, setting)
        return result

    def problem(self, expression: Any = None, constraints: Iterable[Any] = (), moment_constraints: Iterable[Any] = (),
                substitutions: Any = None) -> Any:
        """A ``velmora.Problem`` over this scenario: its rules (plus ``substitutions``), every projector as a
        variable, and its parties, so ``relax`` takes level names such as "1+AB". Without ``expression``, observed
        statistics as ``moment_constraints`` make a feasibility problem (is the data in the relaxation?)."""
        from velmora._problem import Problem, _rule_pairs

        rules = list(self.rules.items())
        for pattern, value in _rule_pairs(substitutions):
            refuse_replacement(self.rules, pattern, value, "the scenario")
            rules.append((pattern, value))
        return Problem(expression, constraints, moment_constraints, rules, variables=self.variables,
                       parties=self.parties)

    @functools.cached_property
    def _measurement_of(self) -> dict[Any, tuple[int, int]]:
        """(party, setting) of each projector, by its operator state."""
        from velmora._problem import _unpack

        return {_unpack(projector, "")[1][0].factors[0]: (k, x) for k, party in enumerate(self.operators)
                for x, measurement in enumerate(party) for projector in measurement}

    def white_noise_value(self, polynomial: Any) -> float:
        """The value of a polynomial in the scenario's projectors on white noise (every outcome equally likely,
        independently for each party). Each word may hold at most one projector of each party: the value of a
        product of two measurements of one party is not fixed by the noise."""
        from velmora._problem import _unpack

        where = self._measurement_of
        _, terms = _unpack(polynomial, "polynomial")
        total = 0j
        for term in terms:
            value, seen = term.coef, set()
            for state in term.factors:
                found = where.get(state)
                if found is None:
                    raise ValueError(f"polynomial {polynomial} has an operator that is not a projector of this scenario")
                if found[0] in seen:
                    raise ValueError(f"polynomial {polynomial} has a word with two projectors of party "
                                     f"{party_letter(found[0])}, whose value on white noise is not fixed")
                seen.add(found[0])
                value /= self.outcomes[found[0]][found[1]]
            total += value
        if total.imag:
            raise ValueError(f"polynomial {polynomial} has a complex value on white noise")
        return total.real

    def visibility_problem(self, data: Iterable[Any], noise: Iterable[float] | None = None) -> Any:
        """The problem whose maximum is the largest visibility v for which v * data + (1 - v) * noise stays in the
        relaxation (the data's noise robustness): ``data`` are moment equalities ``q == d`` (as for a feasibility
        problem), ``noise`` the value of each q on the noise, white noise (``white_noise_value``) by default.
        Solve it with ``maximize=True``; its objective is the ``velmora.Scalar`` v, so ``result[v]`` and
        ``result.value`` give the visibility. PR box, level 1: 1/sqrt(2)."""
        from velmora._problem import _unpack
        from velmora._scalars import Scalar

        visibility = Scalar("v")
        stated = list(data)
        given = None if noise is None else [float(n) for n in noise]
        if given is not None and len(given) != len(stated):
            raise ValueError(f"noise has {len(given)} values for {len(stated)} data; give one per datum")
        constraints = []
        for i, constraint in enumerate(stated):
            what = f"data[{i}]"
            if not getattr(constraint, "is_equality", False) or not hasattr(constraint, "lhs"):
                raise TypeError(f"{what} must be a moment equality such as `p((0, 0), (0, 0)) == 0.5`, not "
                                f"{constraint!r}")
            difference = constraint.lhs - constraint.rhs
            _, terms = _unpack(difference, what)
            datum = -sum((t.coef for t in terms if not t.factors), 0j)
            if datum.imag:
                raise ValueError(f"{what} states a complex value; data are probabilities")
            q = difference + datum.real
            value = self.white_noise_value(q) if given is None else given[i]
            constraints.append(visibility * datum.real + (1 - visibility) * value == q)
        if not constraints:
            raise ValueError("data is empty: give the observed statistics as moment equalities")
        return self.problem(visibility, moment_constraints=constraints)

    def relabellings(self) -> list[dict[Any, Any]]:
        """Generators of the relabellings of the scenario, for ``velmora.Symmetry``: for every measurement, the
        swaps of neighbouring outcomes (a swap with the last outcome maps P(a|x) to 1 minus the others); for every
        party, the swaps of neighbouring measurements with as many outcomes; and the swaps of neighbouring parties
        with the same measurements."""
        generators: list[dict[Any, Any]] = []
        for party in self.operators:
            for measurement in party:
                for a in range(len(measurement)):
                    if a + 1 < len(measurement):
                        generators.append({measurement[a]: measurement[a + 1], measurement[a + 1]: measurement[a]})
                    else:  # P(a) <-> P(last) = 1 - sum of P: P(a) -> 1 - sum, the others fixed
                        generators.append({measurement[a]: 1 - sum(measurement, 0)})
            for x in range(len(party) - 1):
                if len(party[x]) == len(party[x + 1]):
                    generators.append({**dict(zip(party[x], party[x + 1])), **dict(zip(party[x + 1], party[x]))})
        for k in range(len(self.operators) - 1):
            if self.outcomes[k] == self.outcomes[k + 1]:
                generators.append({**dict(zip(self.parties[k], self.parties[k + 1])),
                                   **dict(zip(self.parties[k + 1], self.parties[k]))})
        return generators

    def symmetry(self, expression: Any = None, *, max_order: int | None = None) -> Any:
        """The group of relabellings (``relabellings``) as a ``velmora.Symmetry``; with ``expression``, its
        subgroup of the relabellings that keep that expression (CHSH keeps 16 of the 128 of two parties with two
        measurements of two outcomes).

        >>> from velmora import quantum
        >>> s = quantum.bell_scenario([[2, 2], [2, 2]])
        >>> def correlator(x, y):
        ...     return sum((-1) ** (a + b) * s.p((a, b), (x, y)) for a in (0, 1) for b in (0, 1))
        >>> chsh = correlator(0, 0) + correlator(0, 1) + correlator(1, 0) - correlator(1, 1)
        >>> s.symmetry().order, s.symmetry(chsh).order
        (128, 16)
        """
        from velmora.strategies.symmetry import MAX_GROUP_ORDER, Symmetry

        group = Symmetry(self.relabellings(), max_order=MAX_GROUP_ORDER if max_order is None else max_order)
        if expression is None:
            return group
        return group.subgroup_keeping(self.problem(expression))

    def __repr__(self) -> str:
        return f"bell_scenario({[list(counts) for counts in self.outcomes]})"


def bell_scenario(outcomes: Iterable[Iterable[int]]) -> BellScenario:
    """A Bell scenario: one list per party of the number of outcomes of each of its measurements.

    >>> from velmora import quantum, solve
    >>> s = quantum.bell_scenario([[2, 2], [2, 2]])
    >>> s.operators[0]
    [[A(0)], [A(1)]]
    >>> s.p((0, 1), (1, 0))
    A(1) - A(1)B(0)
    >>> def correlator(x, y):
    ...     return sum((-1) ** (a + b) * s.p((a, b), (x, y)) for a in (0, 1) for b in (0, 1))
    >>> chsh = correlator(0, 0) + correlator(0, 1) + correlator(1, 0) - correlator(1, 1)
    >>> round(solve(s.problem(chsh).relax("1+AB"), maximize=True).value, 6)  # 2√2
    2.828427
    """
    if isinstance(outcomes, (str, bytes)) or not isinstance(outcomes, Iterable):
        raise TypeError(f"outcomes must be a list of parties, each a list of outcome counts, not "
                        f"{type(outcomes).__name__}")
    outcomes = list(outcomes)
    if len(outcomes) > MAX_PARTIES:
        raise ValueError(f"a Bell scenario has at most {MAX_PARTIES} parties, not {len(outcomes)}")
    parties = []
    for k, party in enumerate(outcomes):
        if isinstance(party, (str, bytes)) or not isinstance(party, Iterable):
            raise TypeError(f"party {party_letter(k)} must be a list of outcome counts, one per measurement, not "
                            f"{type(party).__name__}")
        counts = tuple(_count(c, f"the outcome count of measurement {x} of party {party_letter(k)}")
                       for x, c in enumerate(party))
        if not counts:
            raise ValueError(f"party {party_letter(k)} has no measurements; every party needs at least one")
        for x, count in enumerate(counts):
            if count < 2:
                raise ValueError(f"measurement {x} of party {party_letter(k)} has {count} outcome"
                                 f"{'' if count == 1 else 's'}; a measurement needs at least 2")
        parties.append(counts)
    if not parties:
        raise ValueError("a Bell scenario needs at least one party")
    return BellScenario(tuple(parties))
