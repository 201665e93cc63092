"""quantum.spin_chain: Hamiltonians from a unit cell, contiguous generating sets, symmetries and stationarity,
against exact diagonalisation."""

from __future__ import annotations

import functools

import numpy as np
import pytest

import velmora
from velmora import quantum

_PAULI = {"X": np.array([[0, 1], [1, 0]], dtype=complex), "Y": np.array([[0, -1j], [1j, 0]]),
          "Z": np.diag([1.0 + 0j, -1.0])}


def _exact_ground_energy(n, couplings, fields, periodic):
    """The smallest eigenvalue of the chain's Hamiltonian, built from Kronecker products."""

    def operator(factors):
        mats = [np.eye(2, dtype=complex)] * n
        for site, letter in factors:
            mats[site] = mats[site] @ _PAULI[letter]
        return functools.reduce(np.kron, mats)

    h = np.zeros((2 ** n, 2 ** n), dtype=complex)
    for key, value in couplings.items():
        text, distance = (key, 1) if isinstance(key, str) else key
        for i in range(n):
            if not periodic and i + distance >= n:
                continue
            h += value * operator([(i, text[0]), ((i + distance) % n, text[1])])
    for letter, value in fields.items():
        for i in range(n):
            h += value * operator([(i, letter)])
    return float(np.linalg.eigvalsh(h)[0])


HEISENBERG = {"XX": 1, "YY": 1, "ZZ": 1}
ISING = ({"ZZ": -1}, {"X": -1})  # the critical transverse-field Ising chain


@pytest.mark.parametrize("n, couplings, fields, periodic, window, use_symmetry", [
    (6, HEISENBERG, {}, True, 3, True),
    (6, *ISING, True, 2, True),
    (5, *ISING, False, 2, False),
    (6, {"XX": 1, "YY": 1, "ZZ": 0.5, ("ZZ", 2): 0.3}, {}, True, 3, True),  # XXZ with a next-nearest coupling
])
def test_contiguous_bases_bound_the_exact_ground_energy(n, couplings, fields, periodic, window, use_symmetry):
    chain = quantum.spin_chain(n, couplings, fields, periodic=periodic)
    exact = _exact_ground_energy(n, couplings, fields, periodic)
    symmetry = chain.symmetry() if use_symmetry else None
    result = velmora.solve(chain.problem().relax(1, extra_monomials=chain.basis(window), symmetry=symmetry))
    assert result.status == "optimal"
    assert result.value <= exact + 1e-6 * abs(exact)
    assert result.certified_bound <= exact
    # A window of half the ring already comes within a few per mille of the exact energy.
    assert result.value >= exact - 5e-3 * abs(exact)


def test_a_wider_window_tightens_the_bound_of_a_heisenberg_ring():
    chain = quantum.spin_chain(6, HEISENBERG)
    bounds = [velmora.solve(chain.problem().relax(1, extra_monomials=chain.basis(w), symmetry=chain.symmetry())).value
              for w in (1, 2, 3)]
    exact = _exact_ground_energy(6, HEISENBERG, {}, True)  # -11.2111 (Pauli units)
    assert bounds[0] < bounds[1] < bounds[2] <= exact + 1e-6
    assert bounds[2] == pytest.approx(exact, abs=1e-5)


@pytest.mark.parametrize("n, periodic, window, degree, pairs, count", [
    (4, True, 2, None, 0, 4 * 3 + 4 * 9),             # one-site words, then nearest-neighbour pairs
    (4, False, 2, None, 0, 4 * 3 + 3 * 9),            # an open chain has three bonds
    (6, True, 3, 2, 0, 6 * 3 + 6 * 9 + 6 * 9),        # degree 2 in windows of 3: pairs at distance 1 and 2
    (6, True, 2, None, 3, 6 * 3 + 6 * 9 + 6 * 9 + 3 * 9),  # pairs up to distance 3 (three antipodal pairs)
    (3, True, 3, None, 0, 4 ** 3 - 1),                # the whole ring: every Pauli word but the identity
])
def test_basis_counts_worked_out_by_hand(n, periodic, window, degree, pairs, count):
    chain = quantum.spin_chain(n, {"ZZ": 1}, periodic=periodic)
    words = chain.basis(window, degree, pairs)
    assert len(words) == count
    assert len({str(w) for w in words}) == count


@pytest.mark.parametrize("couplings, fields, periodic, expected", [
    (HEISENBERG, {}, True, ["cycle", "flip", "reflection", "swap", "translation"]),
    ({"XX": 1, "YY": 1, "ZZ": 0.5}, {}, True, ["flip", "reflection", "swap", "translation"]),
    (*ISING, True, ["flip", "reflection", "translation"]),
    (*ISING, False, ["flip", "reflection"]),
    ({"XY": 1}, {}, True, ["translation"]),  # X_i Y_(i+1) is not kept by reflection or the spin symmetries
])
def test_symmetry_generators_are_those_that_keep_the_hamiltonian(couplings, fields, periodic, expected):
    chain = quantum.spin_chain(5, couplings, fields, periodic=periodic)
    assert sorted(chain.symmetry_generators()) == expected


def test_stationarity_is_met_by_eigenstates_and_constrains_other_objectives():
    # H = X on one site: <[X, Y]> = 2i<Z> and <[X, Z]> = -2i<Y>, so stationary states have <Z> = <Y> = 0.
    chain = quantum.spin_chain(1, {}, {"X": 1})
    stationary = chain.stationarity(chain.basis(1))
    for maximize in (False, True):
        free = velmora.solve(velmora.Problem(chain.z[0], substitutions=chain.rules).relax(1), maximize=maximize)
        held = velmora.solve(velmora.Problem(chain.z[0], moment_constraints=stationary,
                                             substitutions=chain.rules).relax(1), maximize=maximize)
        assert free.value == pytest.approx(1.0 if maximize else -1.0, abs=1e-6)
        assert held.value == pytest.approx(0.0, abs=1e-6)
    # The ground energy keeps its bound with the conditions added.
    ring = quantum.spin_chain(5, {"XX": 1, "YY": 1, "ZZ": 0.5})
    exact = _exact_ground_energy(5, {"XX": 1, "YY": 1, "ZZ": 0.5}, {}, True)
    result = velmora.solve(ring.problem(ring.stationarity(ring.basis(1))).relax(1, extra_monomials=ring.basis(2)))
    assert result.status == "optimal" and result.value <= exact + 1e-6


def test_stationarity_under_the_ring_group_keeps_the_unreduced_bound():
    # The group permutes the conditions <[H, u]> = 0 rather than keeping each; reduced, they must still give the
    # unreduced bound (they once cut it to -6.12, above the exact -6.2805, through rounding left in a cancelled
    # coefficient of an equality row).
    ring = quantum.spin_chain(5, {"XX": 1, "YY": 1, "ZZ": 0.5})
    problem = ring.problem(ring.stationarity(ring.basis(2)))
    unreduced = velmora.solve(problem.relax(1, extra_monomials=ring.basis(2)))
    reduced = velmora.solve(problem.relax(1, extra_monomials=ring.basis(2), symmetry=ring.symmetry()))
    assert unreduced.status == reduced.status == "optimal"
    assert reduced.value == pytest.approx(unreduced.value, abs=1e-5)
    assert reduced.certified_bound <= _exact_ground_energy(5, {"XX": 1, "YY": 1, "ZZ": 0.5}, {}, True)


@pytest.mark.parametrize("arguments, error, match", [
    ((4, {"XQ": 1}), ValueError, "couplings key 'XQ' must be 2 of the letters"),
    ((4, {("ZZ", 3): 1}), ValueError, "at most 2 on this chain, not 3"),
    ((4, {("ZZ", 1.5): 1}), TypeError, "must be an int"),
    ((4, {"ZZ": "1"}), TypeError, "couplings\\['ZZ'\\] must be a real number"),
    ((4, {"ZZ": float("nan")}), ValueError, "must be finite"),
    ((4, {}, {"W": 1}), ValueError, "fields key 'W'"),
    ((4, {}), ValueError, "no couplings and no fields"),
    ((0, {"ZZ": 1}), ValueError, "number of sites must be at least 1"),
    ((4, [("ZZ", 1)]), TypeError, "couplings must be a dict"),
])
def test_spin_chain_refuses_bad_input(arguments, error, match):
    with pytest.raises(error, match=match):
        quantum.spin_chain(*arguments)


def test_basis_refuses_bad_windows():
    chain = quantum.spin_chain(4, {"ZZ": 1})
    with pytest.raises(ValueError, match="window must be at most the number of sites"):
        chain.basis(5)
    with pytest.raises(ValueError, match="pairs must be an int from 0 to 3"):
        chain.basis(2, pairs=4)
