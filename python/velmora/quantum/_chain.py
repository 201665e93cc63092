"""Spin chains stated by their unit cell: the Hamiltonian, contiguous generating sets, symmetries and stationarity.

A chain of n spins 1/2 (the Pauli operators of ``pauli(n)``) with H = sum over sites i of the couplings
J * a_i b_(i+d) (``{"XX": J}`` for d = 1, ``{("ZZ", 2): J2}`` for d = 2) and fields h * a_i (``{"X": h}``), on a
ring (``periodic=True``: sites taken mod n) or an open chain (bonds past the last site dropped).

Relaxations of such chains need far fewer words than a level: Pauli words on w consecutive sites (``basis``), given
to ``relax(1, extra_monomials=...)``, bound the ground energy as tightly as much larger levels, and the chain's
symmetry group (``symmetry``) splits their moment matrix into small blocks.
"""

from __future__ import annotations

import itertools
from collections.abc import Iterable, Mapping, Sequence
from numbers import Real
from operator import index
from typing import Any

from velmora.quantum._common import site_count
from velmora.quantum._pauli import pauli, ring_symmetries

__all__ = ["SpinChain", "spin_chain"]

_LETTERS = "XYZ"
#: The images of X, Y, Z (as (sign, letter index)) under the spin symmetries of ``ring_symmetries``.
_SPIN_MAPS = {
    "flip": ((1, 0), (-1, 1), (-1, 2)),
    "cycle": ((1, 1), (1, 2), (1, 0)),
    "swap": ((1, 1), (1, 0), (-1, 2)),
}

# A Pauli word as ((site, letter index), ...) in ascending site order, one letter per site.
_Word = tuple[tuple[int, int], ...]


def _letters(text: Any, what: str, count: int) -> tuple[int, ...]:
    if not isinstance(text, str) or len(text) != count or any(c not in _LETTERS for c in text.upper()):
        raise ValueError(f"{what} must be {count} of the letters X, Y, Z (such as {'XX'[:count]!r}), not {text!r}")
    return tuple(_LETTERS.index(c) for c in text.upper())


def _number(value: Any, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, Real):
        raise TypeError(f"{what} must be a real number, not {type(value).__name__}")
    number = float(value)
    if number != number or number in (float("inf"), float("-inf")):
        raise ValueError(f"{what} must be finite, not {number}")
    return number


class SpinChain:
    """A translation-invariant chain of ``sites`` spins 1/2; build one with ``spin_chain``.

    ``x``, ``y``, ``z`` and ``rules`` are those of ``pauli(sites)``; ``hamiltonian`` is H as a polynomial.
    """

    def __init__(self, sites: int, couplings: Mapping[Any, Any], fields: Mapping[Any, Any], periodic: bool):
        self.sites, self.periodic = sites, periodic
        self.x, self.y, self.z, self.rules = pauli(sites)
        # The unit cell: (coefficient, ((offset, letter), ...)), offsets from the cell's first site.
        cell: list[tuple[float, tuple[tuple[int, int], ...]]] = []
        for key, value in couplings.items():
            if isinstance(key, str):
                text, distance = key, 1
            elif isinstance(key, tuple) and len(key) == 2:
                text, distance = key
            else:
                raise ValueError(f"couplings key {key!r} must be a pair of letters such as 'XX', or ('ZZ', 2) with "
                                 "a distance")
            first, second = _letters(text, f"couplings key {key!r}", 2)
            if isinstance(distance, bool):
                raise TypeError(f"the distance of couplings key {key!r} must be an int, not bool")
            try:
                distance = index(distance)
            except TypeError:
                raise TypeError(f"the distance of couplings key {key!r} must be an int") from None
            if not 1 <= distance < (sites if periodic else max(sites, 2)) or (periodic and 2 * distance > sites):
                raise ValueError(f"couplings key {key!r}: a distance must be at least 1 and at most "
                                 f"{sites // 2 if periodic else sites - 1} on this chain, not {distance}")
            cell.append((_number(value, f"couplings[{key!r}]"), ((0, first), (distance, second))))
        for key, value in fields.items():
            (letter,) = _letters(key, f"fields key {key!r}", 1)
            cell.append((_number(value, f"fields[{key!r}]"), ((0, letter),)))
        if not cell:
            raise ValueError("the chain has no couplings and no fields: its Hamiltonian would be 0")
        self._cell = cell
        self._terms = self._placed(cell)
        paulis = (self.x, self.y, self.z)
        hamiltonian: Any = 0
        for word, coef in self._terms.items():
            if coef:
                hamiltonian = hamiltonian + coef * self._monomial(word, paulis)
        self.hamiltonian = hamiltonian

    def _site(self, i: int) -> int | None:
        if self.periodic:
            return i % self.sites
        return i if 0 <= i < self.sites else None

    def _placed(self, cell: Sequence[tuple[float, tuple[tuple[int, int], ...]]]) -> dict[_Word, float]:
        """Every translate of the unit cell's terms, as {word: coefficient}."""
        terms: dict[_Word, float] = {}
        for start in range(self.sites):
            for coef, factors in cell:
                placed = [(self._site(start + offset), letter) for offset, letter in factors]
                if any(site is None for site, _ in placed):
                    continue
                word, phase = _product(placed)  # type: ignore[arg-type]
                if phase.imag:
                    raise ValueError("a coupling of a site with itself must be Hermitian")
                terms[word] = terms.get(word, 0.0) + coef * phase.real
        return terms

    @staticmethod
    def _monomial(word: _Word, paulis: Sequence[Sequence[Any]]) -> Any:
        monomial: Any = 1
        for site, letter in word:
            monomial = monomial * paulis[letter][site]
        return monomial

    def problem(self, moment_constraints: Iterable[Any] = ()) -> Any:
        """``velmora.Problem(hamiltonian, moment_constraints=..., substitutions=rules)``."""
        from velmora._problem import Problem

        return Problem(self.hamiltonian, moment_constraints=moment_constraints, substitutions=self.rules)

    def basis(self, window: int, degree: int | None = None, pairs: int = 0) -> list[Any]:
        """Pauli words whose sites lie within ``window`` consecutive sites (at most ``degree`` of them not the
        identity, by default all), plus the two-site words P_i Q_j with 1 <= j - i <= ``pairs``; the identity is
        left out (``relax(1, extra_monomials=...)`` adds it). A ring of n sites, window 2: 3n words on one site and
        9n on two neighbours."""
        window = site_count(window, "sites of a window")
        if window > self.sites:
            raise ValueError(f"window must be at most the number of sites ({self.sites}), not {window}")
        degree = window if degree is None else site_count(degree, "letters of a word (degree)")
        pairs = index(pairs) if not isinstance(pairs, bool) else -1
        if not 0 <= pairs < self.sites:
            raise ValueError(f"pairs must be an int from 0 to {self.sites - 1}, not {pairs}")
        words: dict[_Word, None] = {}
        for start in range(self.sites):
            # On an open chain the windows of the last sites are cut at its end.
            sites = [site for site in (self._site(start + k) for k in range(window)) if site is not None]
            for letters in itertools.product(range(4), repeat=len(sites)):
                used = [(site, letter - 1) for site, letter in zip(sites, letters) if letter]
                if letters[0] and len(used) <= degree:
                    words.setdefault(tuple(sorted(used)), None)
        for start in range(self.sites):
            for distance in range(window, pairs + 1):  # nearer pairs are in the windows already
                other = self._site(start + distance)
                if other is None or other == start:
                    continue
                for a, b in itertools.product(range(3), repeat=2):
                    words.setdefault(tuple(sorted(((start, a), (other, b)))), None)
        paulis = (self.x, self.y, self.z)
        return [self._monomial(word, paulis) for word in words]

    def symmetry_generators(self) -> dict[str, dict[Any, Any]]:
        """The generators of ``ring_symmetries`` (on an open chain only its reflection and spin symmetries) that
        keep the Hamiltonian, by name."""
        found = {}
        generators = ring_symmetries(self.x, self.y, self.z)
        for name in ("translation", "reflection", *_SPIN_MAPS):
            if name == "translation" and not self.periodic:
                continue
            if self._keeps(name):
                found[name] = generators[name]
        if "reflection" in found and not self.periodic:
            n = self.sites
            paulis = (self.x, self.y, self.z)
            found["reflection"] = {p[i]: p[n - 1 - i] for p in paulis for i in range(n)}
        return found

    def symmetry(self, max_order: int | None = None) -> Any:
        """The ``velmora.Symmetry`` of the generators that keep the Hamiltonian (``symmetry_generators``)."""
        from velmora.strategies.symmetry import Symmetry

        generators = list(self.symmetry_generators().values())
        return Symmetry(generators) if max_order is None else Symmetry(generators, max_order=max_order)

    def _keeps(self, name: str) -> bool:
        n = self.sites
        image: dict[_Word, float] = {}
        for word, coef in self._terms.items():
            sign = 1.0
            mapped = []
            for site, letter in word:
                if name == "translation":
                    mapped.append(((site + 1) % n, letter))
                elif name == "reflection":
                    mapped.append((((n - site) % n) if self.periodic else n - 1 - site, letter))
                else:
                    factor, new = _SPIN_MAPS[name][letter]
                    sign *= factor
                    mapped.append((site, new))
            key = tuple(sorted(mapped))
            image[key] = image.get(key, 0.0) + sign * coef
        scale = max(map(abs, self._terms.values()), default=1.0)
        keys = set(image) | set(self._terms)
        return all(abs(image.get(k, 0.0) - self._terms.get(k, 0.0)) <= 1e-12 * scale for k in keys)

    def stationarity(self, words: Iterable[Any]) -> list[Any]:
        """The moment equalities <[H, u]> = 0 for the given words u: a ground state (any eigenstate) meets them.
        Each commutator must be a combination of moments of the relaxation: take words of a window one site
        smaller than the basis's."""
        constraints = []
        for u in words:
            commutator = self.hamiltonian * u - u * self.hamiltonian
            constraints.append(commutator == 0)
        return constraints

    def __repr__(self) -> str:
        kind = "ring" if self.periodic else "open chain"
        return f"SpinChain({kind} of {self.sites} sites, {len(self._cell)} terms per cell)"


def _product(factors: Sequence[tuple[int, int]]) -> tuple[_Word, complex]:
    """The Pauli word and phase of a product of (site, letter) factors, in the given order."""
    phase = 1 + 0j
    on_site: dict[int, int] = {}  # site -> letter (0..2), or absent for the identity
    for site, letter in factors:
        current = on_site.pop(site, None)
        if current is None:
            on_site[site] = letter
        elif current != letter:
            third = 3 - current - letter
            phase *= 1j if (letter - current) % 3 == 1 else -1j  # X Y = i Z, Y X = -i Z, cyclically
            on_site[site] = third
    return tuple(sorted(on_site.items())), phase


def spin_chain(sites: int, couplings: Mapping[Any, Any], fields: Mapping[Any, Any] | None = None, *,
               periodic: bool = True) -> SpinChain:
    """A chain of ``sites`` spins 1/2 with the Hamiltonian sum_i (sum J a_i b_(i+d) + sum h a_i), stated by its
    unit cell: ``couplings`` maps "XX" (d = 1) or ("ZZ", d) to J, ``fields`` maps "X" to h.

    >>> from velmora import quantum
    >>> heisenberg = quantum.spin_chain(6, {"XX": 1, "YY": 1, "ZZ": 1})
    >>> ising = quantum.spin_chain(6, {"ZZ": -1}, {"X": -1})     # the critical transverse-field Ising ring
    >>> sorted(heisenberg.symmetry_generators()), sorted(ising.symmetry_generators())
    (['cycle', 'flip', 'reflection', 'swap', 'translation'], ['flip', 'reflection', 'translation'])
    """
    sites = site_count(sites, "sites")
    if not isinstance(couplings, Mapping):
        raise TypeError(f"couplings must be a dict such as {{'XX': 1, ('ZZ', 2): 0.5}}, not {type(couplings).__name__}")
    if fields is not None and not isinstance(fields, Mapping):
        raise TypeError(f"fields must be a dict such as {{'X': -1}}, not {type(fields).__name__}")
    if not isinstance(periodic, bool):
        raise TypeError(f"periodic must be a bool, not {type(periodic).__name__}")
    return SpinChain(sites, couplings, fields or {}, periodic)
