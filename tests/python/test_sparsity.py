"""Sparse relaxations: correlative and term sparsity, sign symmetry; structure first, bounds second."""

from __future__ import annotations

import itertools
import random

import numpy as np
import pytest

import velmora
from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.strategies import chordal_cliques

from test_problem import _pauli


# ---- chordal extensions and their cliques -----------------------------------------------------------------------

def _cycle(n):
    return [(i, (i + 1) % n) for i in range(n)]


@pytest.mark.parametrize("n, edges, chordal, expected", [
    (4, [(0, 1), (1, 2), (2, 3)], "min-degree", [[0, 1], [1, 2], [2, 3]]),  # a path is chordal already
    (4, list(itertools.combinations(range(4), 2)), "min-degree", [[0, 1, 2, 3]]),
    (5, [(0, 1), (3, 4)], "min-degree", [[0, 1], [2], [3, 4]]),
    (5, [(0, 1), (1, 2), (3, 4)], "maximal", [[0, 1, 2], [3, 4]]),
    (6, _cycle(6), "maximal", [[0, 1, 2, 3, 4, 5]]),
])
def test_cliques_of_known_graphs(n, edges, chordal, expected):
    assert chordal_cliques(n, edges, chordal) == expected


@pytest.mark.parametrize("seed", range(6))
def test_min_degree_cliques_cover_every_edge_and_form_a_chordal_graph(seed):
    rng = random.Random(seed)
    n = 14
    edges = [e for e in itertools.combinations(range(n), 2) if rng.random() < 0.2]
    cliques = chordal_cliques(n, edges, "min-degree")
    sets = [set(c) for c in cliques]
    assert sorted(set().union(*sets)) == list(range(n))
    assert all(any({u, v} <= s for s in sets) for u, v in edges)
    assert not any(a < b for a in sets for b in sets)  # maximal: none inside another
    # A graph is chordal exactly when its maximal cliques number at most n and satisfy the running intersection
    # property in some order; a cycle of n >= 4 would need n cliques of two. Its triangulation has n - 2 triangles.
    assert len(cliques) <= n
    assert len(chordal_cliques(7, _cycle(7), "min-degree")) == 5


# ---- structure without a solver ---------------------------------------------------------------------------------

def _chain(n):
    x = generate_commutative_variables("x", n, real=True)
    objective = sum(x[i] * x[i + 1] - 0.5 * x[i] ** 2 * x[i + 1] ** 2 + 0.3 * x[i] ** 3 for i in range(n - 1))
    objective += 0.7 * x[n - 1]
    return x, velmora.Problem(objective, constraints=[1 - x[i] ** 2 >= 0 for i in range(n)])


def test_correlative_cliques_of_a_chain_are_its_links():
    x, problem = _chain(5)
    relaxation = problem.relax(2, sparsity="correlative")
    moment = [b for b in relaxation.blocks if b.constraint is None]
    # One clique {x_i, x_i+1} per link: 1, x_i, x_i+1 and the three products of degree two.
    assert [b.size for b in moment] == [6] * 4
    assert [str(w) for w in moment[1].words] == ["1", "x_(1)", "x_(2)", "x_(1)^2", "x_(1)x_(2)", "x_(2)^2"]
    local = [b for b in relaxation.blocks if b.constraint is not None]
    assert [b.size for b in local] == [3] * 5
    assert all(set(str(w) for w in b.words) <= {"1", f"x_({i})", f"x_({i + 1})", f"x_({i - 1})"}
               for i, b in enumerate(local))
    # The blocks share the moments of the variables they have in common; the dense table has every product.
    assert relaxation.moment_count < problem.relax(2).moment_count


def test_noncommutative_correlative_blocks_use_only_their_clique():
    a = generate_noncommutative_variables("A", 4, hermitian=True)
    problem = velmora.Problem(sum(a[i] * a[i + 1] + a[i + 1] * a[i] for i in range(3)))
    blocks = problem.relax(2, sparsity="correlative").blocks
    # 1, two letters, and the four words of length two over them.
    assert [b.size for b in blocks] == [7, 7, 7]
    assert [str(w) for w in blocks[0].words] == ["I_0", "A(0)", "A(1)", "A(0)A(0)", "A(0)A(1)", "A(1)A(0)",
                                                 "A(1)A(1)"]


def test_pauli_rules_make_sites_and_commutations_do_not():
    x, y, z, rules = _pauli(4)
    problem = velmora.Problem(x[0] * x[1] + y[1] * y[2] + z[2] * z[3], substitutions=rules)
    blocks = problem.relax(1, sparsity="correlative").blocks
    letters = [{str(w) for w in b.words if str(w) != "I_0"} for b in blocks]
    # X Y = i Z ties the three letters of a site into one node, a term two sites; the commutations tie nothing.
    site = [{f"{p}({i})" for p in "XYZ"} for i in range(4)]
    assert letters == [site[0] | site[1], site[1] | site[2], site[2] | site[3]]


def _heisenberg(n):
    x, y, z, rules = _pauli(n)
    return velmora.Problem(sum(p[i] * p[(i + 1) % n] for i in range(n) for p in (x, y, z)), substitutions=rules)


def test_sign_symmetry_of_the_heisenberg_ring():
    # Global pi rotations about x, y and z keep every term and rule: four classes by the parities of the numbers of
    # X-or-Y and Y-or-Z letters. At level 2 on four sites the even class has 1 and the 3 * 6 pairs of one kind, each
    # odd class the 4 single letters of one kind and the 2 * 6 pairs of the two others.
    problem = _heisenberg(4)
    assert sorted(b.size for b in problem.relax(2, symmetry="sign").blocks) == [16, 16, 16, 19]
    # Term sparsity with components as the extension reaches the same classes at its fixed point, not beyond.
    assert (sorted(b.size for b in problem.relax(2, sparsity="term", chordal="maximal").blocks)
            == [16, 16, 16, 19])


def test_term_steps_grow_the_blocks_towards_the_fixed_point():
    problem = _heisenberg(6)
    sizes = [max(b.size for b in problem.relax(2, sparsity="term", term_steps=k).blocks) for k in (1, 2)]
    fixed = problem.relax(2, sparsity="term")
    assert sizes[0] <= sizes[1] <= max(b.size for b in fixed.blocks)
    again = problem.relax(2, sparsity="term", term_steps=50)
    assert [b.size for b in again.blocks] == [b.size for b in fixed.blocks]


def test_support_graphs_found_in_chunks_are_the_whole_ones(monkeypatch):
    # Large generating sets are multiplied a few rows at a time; the blocks must not depend on it.
    from velmora.strategies import sparsity

    problem = _heisenberg(4)
    whole = [[str(w) for w in b.words] for b in problem.relax(2, sparsity="term", term_steps=1).blocks]
    monkeypatch.setattr(sparsity, "_PAIRS_PER_CALL", 50)  # chunks of 5 words
    chunked = [[str(w) for w in b.words] for b in problem.relax(2, sparsity="term", term_steps=1).blocks]
    assert chunked == whole and len(whole) > 4


@pytest.mark.parametrize("options, error, message", [
    (dict(sparsity="banded"), ValueError, "sparsity must be among"),
    (dict(sparsity=3), TypeError, "sparsity must be None, a string or a sequence"),
    (dict(sparsity=("term", "term")), ValueError, "with a repeat"),
    (dict(sparsity="term", term_steps=0), ValueError, "term_steps must be at least 1"),
    (dict(sparsity="term", term_steps=1.0), TypeError, "term_steps must be None or an int"),
    (dict(sparsity="correlative", term_steps=1), ValueError, "sparsity does not include 'term'"),
    (dict(symmetry="rotation"), ValueError, "symmetry must be None or one of"),
    (dict(sparsity="term", chordal="smallest"), ValueError, "chordal must be one of"),
])
def test_bad_options_are_refused(options, error, message):
    x, problem = _chain(3)
    with pytest.raises(error, match=message):
        problem.relax(2, **options)


# ---- bounds -----------------------------------------------------------------------------------------------------

def _solve(relaxation):
    result = velmora.solve(relaxation, solver="clarabel")
    assert result.status == "optimal", result
    return result


def _nc_chain():
    a = generate_noncommutative_variables("X", 4, hermitian=True)
    objective = (sum(a[i] * a[i + 1] + a[i + 1] * a[i] for i in range(3)) + sum(a[i] ** 4 - a[i] ** 2 for i in range(4))
                 + a[0] * a[1] * a[1] * a[0])
    return velmora.Problem(objective)


BOUND_CASES = {
    "commutative-chain": lambda: (_chain(4)[1], 2),
    "noncommutative-chain": lambda: (_nc_chain(), 2),
    "heisenberg-3": lambda: (_heisenberg(3), 1),  # level 2 dense takes half a minute to solve
}


def test_chain_bounds_sit_below_the_minimum_on_a_grid():
    # sparse <= dense <= min over the box <= min over a grid of it; on this chain term sparsity is strictly lower.
    _, problem = _chain(4)
    t = np.linspace(-1.0, 1.0, 41)
    x0, x1, x2, x3 = np.meshgrid(t, t, t, t, indexing="ij", sparse=True)
    grid = sum(a * b - 0.5 * a ** 2 * b ** 2 + 0.3 * a ** 3 for a, b in ((x0, x1), (x1, x2), (x2, x3))) + 0.7 * x3
    dense = _solve(problem.relax(2)).value
    term = _solve(problem.relax(2, sparsity="term", term_steps=1)).value
    assert term < dense - 1e-3 and dense <= float(grid.min()) + 1e-6


@pytest.mark.parametrize("case", sorted(BOUND_CASES))
def test_sparse_bounds_are_relaxations_of_the_dense_one(case):
    problem, level = BOUND_CASES[case]()
    dense = _solve(problem.relax(level)).value
    for options in (dict(sparsity="correlative"), dict(sparsity="term", term_steps=1),
                    dict(sparsity=("correlative", "term"), term_steps=1)):
        assert _solve(problem.relax(level, **options)).value <= dense + 1e-6, options
    # Sign symmetry and the term fixed point with components as the extension lose nothing.
    for options in (dict(symmetry="sign"), dict(sparsity="term", chordal="maximal")):
        assert _solve(problem.relax(level, **options)).value == pytest.approx(dense, abs=1e-6), options


def test_three_site_ring_ground_state_from_small_blocks():
    # H = 2 (S^2 - 9/4) in Pauli units on three sites; S = 1/2 gives -3. Level 2 with both sparsities is exact.
    result = _solve(_heisenberg(3).relax(2, sparsity=("correlative", "term")))
    assert result.value == pytest.approx(-3.0, abs=1e-6)


def test_a_sparse_result_keeps_every_moment_block_and_they_agree_on_shared_moments():
    x, problem = _chain(4)
    relaxation = problem.relax(2, sparsity="correlative")
    result = _solve(relaxation)
    matrices = result.moment_matrices[0]
    moment_blocks = [b for b in relaxation.blocks if b.constraint is None]
    assert isinstance(matrices, list) and [m.shape[0] for m in matrices] == [b.size for b in moment_blocks]
    assert all(np.linalg.eigvalsh(m).min() > -1e-6 for m in matrices)
    # <x_1^2> sits in the blocks of links 0-1 and 1-2; both read the one shared moment.
    assert matrices[0][2, 2] == pytest.approx(matrices[1][1, 1], abs=1e-9)
    assert matrices[0][2, 2] == pytest.approx(result[x[1] ** 2], abs=1e-9)
