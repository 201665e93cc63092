"""velmora.quantum: the scenario builders' rules against matrices of their algebras, named NPA levels against an
independent count of words, and bounds against the literature and exact diagonalisation."""

from __future__ import annotations

import doctest
import functools
import importlib
import itertools
import math
import pickle

import numpy as np
import pytest

import velmora
from velmora import quantum
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables

# ---- an independent model: polynomials evaluated on matrices -----------------------------------------------------


def _matrix(polynomial, matrices, dim):
    """The matrix of a polynomial, number or monomial, with ``matrices[(label, index)]`` for each operator."""
    if isinstance(polynomial, (int, float, complex)):
        return polynomial * np.eye(dim)
    if "Polynomial" not in type(polynomial).__name__:
        polynomial = polynomial * 1.0
    (state,) = polynomial.__reduce__()[1]
    out = np.zeros((dim, dim), dtype=complex)
    for (_, factors), coef in state:
        term = np.eye(dim, dtype=complex)
        for label, index, _, adjoint, _, _ in factors:
            m = matrices[label, index]
            term = term @ (m.conj().T if adjoint else m)
        out += complex(coef) * term
    return out


def _embed(m, site, n):
    return functools.reduce(np.kron, [m if k == site else np.eye(2) for k in range(n)])


PAULI = (np.array([[0, 1], [1, 0]], dtype=complex), np.array([[0, -1j], [1j, 0]]), np.diag([1.0, -1.0]) + 0j)


def _jordan_wigner(n):
    """Annihilation matrices of n modes on 2^n states."""
    lower = np.array([[0, 1], [0, 0]], dtype=complex)
    return [functools.reduce(np.kron, [PAULI[2]] * i + [lower] + [np.eye(2)] * (n - i - 1)) for i in range(n)]


def _random_projective_measurement(rng, dim, outcomes):
    """Orthogonal projectors summing to 1: a random unitary's columns split into ``outcomes`` groups."""
    q, _ = np.linalg.qr(rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim)))
    groups = np.array_split(np.arange(dim), outcomes)
    return [q[:, g] @ q[:, g].conj().T for g in groups]


def _rules_hold(rules, matrices, dim):
    for pattern, value in rules.items():
        assert np.allclose(_matrix(pattern, matrices, dim), _matrix(value, matrices, dim), atol=1e-12), \
            f"{pattern} -> {value}"


def test_pauli_rules_hold_for_pauli_matrices():
    n = 3
    x, y, z, rules = quantum.pauli(n)
    matrices = {(label, i): _embed(PAULI[k], i, n) for k, label in enumerate("XYZ") for i in range(n)}
    _rules_hold(rules, matrices, 2**n)
    # Every product of two operators has a rule: a normal word holds at most one Pauli per site.
    assert len(rules) == 9 * n + 9 * n * (n - 1) // 2


def test_fermion_and_majorana_rules_hold_for_jordan_wigner_matrices():
    n = 3
    c, rules = quantum.fermions(n)
    _rules_hold(rules, {("c", i): m for i, m in enumerate(_jordan_wigner(n))}, 2**n)
    g, rules = quantum.majorana(2 * n)
    majoranas = [m for a in _jordan_wigner(n) for m in (a + a.conj().T, 1j * (a - a.conj().T))]
    _rules_hold(rules, {("g", i): m for i, m in enumerate(majoranas)}, 2**n)


def test_bell_rules_and_probabilities_match_measurements_on_a_product_space():
    outcomes = [[2, 3], [3, 2, 2]]
    s = quantum.bell_scenario(outcomes)
    rng = np.random.default_rng(7)
    dims = (3, 4)
    measurements = [[_random_projective_measurement(rng, d, k) for k in counts] for d, counts in zip(dims, outcomes)]
    lifts = (lambda m: np.kron(m, np.eye(dims[1])), lambda m: np.kron(np.eye(dims[0]), m))
    matrices = {}
    for party, (label, lift) in enumerate(zip("AB", lifts)):
        for setting, operators in enumerate(s.operators[party]):
            for outcome, operator in enumerate(operators):
                matrices[label, operator.__reduce__()[1][0][1]] = lift(measurements[party][setting][outcome])
    dim = dims[0] * dims[1]
    _rules_hold(s.rules, matrices, dim)
    # Collins-Gisin: the last outcome's probability is 1 minus the others, and the joint ones are products.
    for settings in itertools.product(range(2), range(3)):
        total = 0
        for a in range(outcomes[0][settings[0]]):
            for b in range(outcomes[1][settings[1]]):
                expected = np.kron(measurements[0][settings[0]][a], measurements[1][settings[1]][b])
                assert np.allclose(_matrix(s.p((a, b), settings), matrices, dim), expected, atol=1e-12)
                total = total + s.p((a, b), settings)
        assert str(total) == "I"


# ---- docstring examples --------------------------------------------------------------------------------------------


@pytest.mark.parametrize("module", ["_bell", "_pauli", "_fermions", "_majorana", "_chain"])
def test_docstring_examples(module):
    result = doctest.testmod(importlib.import_module(f"velmora.quantum.{module}"), raise_on_error=False)
    assert result.attempted > 0 and result.failed == 0


# ---- named levels: generating sets against an independent count ---------------------------------------------------


def _normal_words(counts, length):
    """Normal words of one party with ``length`` letters: no two neighbours from one measurement (they multiply to a
    projector or vanish), counted directly from the outcome counts."""
    if length == 0:
        return 1
    kept = [k - 1 for k in counts]
    return sum(kept[x] * _chains(kept, x, length - 1) for x in range(len(kept)))


@functools.cache
def _chains_cached(kept, last, length):
    if length == 0:
        return 1
    return sum(kept[x] * _chains_cached(kept, x, length - 1) for x in range(len(kept)) if x != last)


def _chains(kept, last, length):
    return _chains_cached(tuple(kept), last, length)


def _expected_size(outcomes, level, terms):
    vectors = {v for v in itertools.product(range(level + 1), repeat=len(outcomes)) if sum(v) <= level}
    vectors |= set(terms)
    return sum(math.prod(_normal_words(counts, c) for counts, c in zip(outcomes, v)) for v in vectors)


@pytest.mark.parametrize("outcomes, level, terms", [
    ([[2, 2, 2], [2, 2, 2]], 1, []),
    ([[2, 2, 2], [2, 2, 2]], "1+AB", [(1, 1)]),
    ([[2, 2, 2], [2, 2, 2]], 2, []),
    ([[2, 2, 2], [2, 2, 2]], "2+AAB", [(2, 1)]),
    ([[2, 2, 2], [2, 2, 2]], "2 + AAB + ABB", [(2, 1), (1, 2)]),
    ([[2, 2, 2], [2, 2, 2]], 3, []),
    ([[3, 3], [3, 3]], "1+AB", [(1, 1)]),
    ([[2, 3], [4], [2, 2]], "1+AB+AC+BC+ABC", [(1, 1, 0), (1, 0, 1), (0, 1, 1), (1, 1, 1)]),
    ([[2, 2], [2, 2], [2, 2]], "1+BAC", [(1, 1, 1)]),
    ([[3, 2, 2], [2]], "1+AAA", [(3, 0)]),
])
def test_named_levels_generate_every_product_once(outcomes, level, terms):
    s = quantum.bell_scenario(outcomes)
    base = level if isinstance(level, int) else int(level.split("+")[0])
    relaxation = s.problem(s.marginal(0, 0, 0)).relax(level)
    (block,) = relaxation.blocks
    assert block.size == _expected_size(outcomes, base, terms)
    assert len({str(w) for w in block.words}) == block.size


def test_a_problem_keeps_its_parties_through_pickle():
    s = quantum.bell_scenario([[2, 2, 2], [2, 2, 2]])
    again = pickle.loads(pickle.dumps(s.problem(_i3322(s))))
    assert [b.size for b in again.relax("2+AAB").blocks] == [_expected_size(s.outcomes, 2, [(2, 1)])]


# ---- known values --------------------------------------------------------------------------------------------------


def _i3322(s):
    m, p = s.marginal, s.p
    return (-m(0, 0, 0) - 2 * m(1, 0, 0) - m(1, 0, 1)
            + p((0, 0), (0, 0)) + p((0, 0), (1, 0)) + p((0, 0), (2, 0)) + p((0, 0), (0, 1)) + p((0, 0), (1, 1))
            - p((0, 0), (2, 1)) + p((0, 0), (0, 2)) - p((0, 0), (1, 2)))


@pytest.mark.parametrize("level, expected", [("1+AB", 0.2514709), (2, 0.2509397)])
def test_i3322(level, expected):
    s = quantum.bell_scenario([[2, 2, 2], [2, 2, 2]])
    result = velmora.solve(s.problem(_i3322(s)).relax(level), maximize=True, solver="clarabel")
    assert result.status == "optimal"
    assert result.value == pytest.approx(expected, abs=2e-6)


def test_chsh_reaches_tsirelson():
    s = quantum.bell_scenario([[2, 2], [2, 2]])

    def correlator(x, y):
        return sum((-1) ** (a + b) * s.p((a, b), (x, y)) for a in (0, 1) for b in (0, 1))

    chsh = correlator(0, 0) + correlator(0, 1) + correlator(1, 0) - correlator(1, 1)
    result = velmora.solve(s.problem(chsh).relax(1), maximize=True, solver="clarabel")
    assert result.status == "optimal"
    assert result.value == pytest.approx(2 * math.sqrt(2), abs=1e-6)


@pytest.mark.parametrize("n", [4, 6])
def test_heisenberg_ring_at_level_2_meets_exact_diagonalisation(n):
    x, y, z, rules = quantum.pauli(n)
    h = sum(p[i] * p[(i + 1) % n] for p in (x, y, z) for i in range(n))
    exact = np.linalg.eigvalsh(_matrix(h, {(label, i): _embed(PAULI[k], i, n) for k, label in enumerate("XYZ")
                                           for i in range(n)}, 2**n))[0]
    relaxation = velmora.Problem(h, substitutions=rules).relax(2)
    assert relaxation.blocks[0].size == 1 + 3 * n + 9 * n * (n - 1) // 2
    # A 154-row complex block is beyond Clarabel's dense PSD scaling here; SCS, tightly.
    result = velmora.solve(relaxation, solver="scs", eps_abs=1e-7, eps_rel=1e-7)
    assert result.status == "optimal"
    # A lower bound; at level 2 the measured gap to the ground state of these rings is below 1e-7.
    assert result.value <= exact + 1e-6
    assert exact - result.value <= 1e-6


def test_free_fermion_chain_at_level_2_is_exact():
    n = 4
    c, rules = quantum.fermions(n)
    d = [m.adjoint() for m in c]
    potential = [0.3, -0.2, 0.1, -0.4]
    h = sum(-(d[i] * c[i + 1] + d[i + 1] * c[i]) for i in range(n - 1)) + sum(e * d[i] * c[i]
                                                                               for i, e in enumerate(potential))
    single = np.diag(potential) - np.eye(n, k=1) - np.eye(n, k=-1)
    energies = np.linalg.eigvalsh(single)
    exact = energies[energies < 0].sum()
    # The many-body ground state agrees: the rules describe the same operators as Jordan-Wigner's matrices.
    many_body = _matrix(h, {("c", i): m for i, m in enumerate(_jordan_wigner(n))}, 2**n)
    assert np.linalg.eigvalsh(many_body)[0] == pytest.approx(exact, abs=1e-12)
    relaxation = velmora.Problem(h, substitutions=rules).relax(2)
    # Normal words up to length 2: 1, c_i, c_i^dagger, c_i c_j and c_j^dagger c_i^dagger (i < j), c_i^dagger c_j.
    assert relaxation.blocks[0].size == 1 + 2 * n + n * (n - 1) + n * n
    assert relaxation.is_real
    result = velmora.solve(relaxation, solver="clarabel")
    assert result.status == "optimal"
    assert result.value == pytest.approx(exact, abs=1e-6)


# ---- bad input -----------------------------------------------------------------------------------------------------


def _chsh_scenario():
    return quantum.bell_scenario([[2, 2], [2, 2]])


def _bad_inputs():
    a = generate_noncommutative_variables("A", 2, projector=True)
    return [
        ("outcome-count-1", lambda: quantum.bell_scenario([[2, 1]]), ValueError,
         "measurement 1 of party A has 1 outcome; a measurement needs at least 2"),
        ("outcome-count-0", lambda: quantum.bell_scenario([[2], [0]]), ValueError,
         "measurement 0 of party B has 0 outcomes"),
        ("no-parties", lambda: quantum.bell_scenario([]), ValueError, "needs at least one party"),
        ("too-many-parties", lambda: quantum.bell_scenario([[2]] * 115), ValueError,
         "a Bell scenario has at most 114 parties, not 115"),
        ("no-measurements", lambda: quantum.bell_scenario([[2], []]), ValueError, "party B has no measurements"),
        ("outcome-count-type", lambda: quantum.bell_scenario([[2.0]]), TypeError,
         "outcome count of measurement 0 of party A must be an int, not float"),
        ("party-type", lambda: quantum.bell_scenario([2, 2]), TypeError, "party A must be a list of outcome counts"),
        ("pauli-0", lambda: quantum.pauli(0), ValueError, "number of sites must be at least 1, not 0"),
        ("fermions-0", lambda: quantum.fermions(0), ValueError, "number of modes must be at least 1, not 0"),
        ("majorana-negative", lambda: quantum.majorana(-2), ValueError,
         "number of Majorana operators must be at least 1, not -2"),
        ("sites-type", lambda: quantum.pauli(2.5), TypeError, "number of sites must be an int, not float"),
        ("level-names-no-party", lambda: _chsh_scenario().problem(a[0]).relax("1+AC"), ValueError,
         "level '1\\+AC' names party C, but the problem has 2 parties: A, B"),
        ("level-name-malformed", lambda: _chsh_scenario().problem(a[0]).relax("1+"), ValueError,
         "level '1\\+' is not a level name"),
        ("level-name-without-base", lambda: _chsh_scenario().problem(a[0]).relax("AB"), ValueError,
         "level 'AB' is not a level name"),
        ("level-name-without-parties", lambda: velmora.Problem(a[0]).relax("1+AB"), ValueError,
         "level '1\\+AB' names parties, but the problem has none"),
        ("operator-in-two-parties", lambda: velmora.Problem(a[0], parties=[[a[0]], [a[0], a[1]]]), ValueError,
         r"parties\[1\]\[0\] is also in parties\[0\]"),
        ("party-entry-not-operator", lambda: velmora.Problem(a[0], parties=[[a[0] * a[1]]]), TypeError,
         r"parties\[0\]\[0\] must be an operator"),
        ("p-wrong-length", lambda: _chsh_scenario().p((0,), (0, 0)), ValueError,
         "one outcome and one setting per party"),
        ("marginal-outcome", lambda: _chsh_scenario().marginal(1, 2, 0), ValueError,
         "measurement 0 of party B has outcomes 0 to 1, not 2"),
        ("marginal-party", lambda: _chsh_scenario().marginal(2, 0, 0), ValueError, "party 2 does not exist"),
        # A scenario's rule is never replaced without a word, whichever way the rules are merged.
        ("rule-replaced-by-or", lambda: _pauli_rules() | {_pauli_x(1) * _pauli_x(0): -_pauli_x(0) * _pauli_x(1)},
         ValueError, r"the rule X\(1\)X\(0\) -> -X\(0\)X\(1\) would replace the scenario's rule "
                     r"X\(1\)X\(0\) -> X\(0\)X\(1\); remove that rule first"),
        ("rule-replaced-by-update", lambda: _pauli_rules().update({_pauli_x(0) * _pauli_x(0): 2}), ValueError,
         r"would replace the scenario's rule X\(0\)X\(0\) -> 1"),
        ("rule-replaced-by-item", lambda: _pauli_rules().__setitem__(_pauli_x(0) * _pauli_x(0), 2), ValueError,
         r"would replace the scenario's rule X\(0\)X\(0\) -> 1"),
        ("rule-replaced-in-problem", lambda: _chsh_scenario().problem(a[0], substitutions={
            _chsh_scenario().variables[2] * _chsh_scenario().variables[0]: 0}), ValueError,
         r"would replace the scenario's rule B\(0\)A\(0\) -> A\(0\)B\(0\)"),
    ]


def _pauli_rules():
    return quantum.pauli(2)[3]


def _pauli_x(site):
    return quantum.pauli(2)[0][site]


def test_scenario_rules_take_new_rules_and_repeats_and_give_way_to_a_deletion():
    x, y, z, rules = quantum.pauli(2)
    merged = rules | {x[0] * y[1] * z[0]: 0} | {x[1] * x[0]: x[0] * x[1]}
    assert len(merged) == len(rules) + 1 and type(merged) is type(rules)
    changed = rules.copy()
    del changed[x[1] * x[0]]
    changed[x[1] * x[0]] = -(x[0] * x[1])
    assert str(changed[x[1] * x[0]]) == "-X(0)X(1)"
    assert str(pickle.loads(pickle.dumps(rules))[x[0] * y[0]]) == str(rules[x[0] * y[0]])


@pytest.mark.parametrize("name, build, error, message", _bad_inputs(), ids=[c[0] for c in _bad_inputs()])
def test_bad_input_is_refused_clearly(name, build, error, message):
    with pytest.raises(error, match=message):
        build()
