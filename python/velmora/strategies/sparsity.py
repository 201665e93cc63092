"""Sparse generating sets: correlative sparsity, term sparsity and sign symmetry.

Each option only cuts a generating set into smaller ones, so a sparse relaxation is a relaxation of the dense one
(minimisation: sparse bound <= dense bound). Blocks over overlapping word sets share their moments through the
builder's one moment table.

The graph work is plain Python on adjacency sets: a greedy minimum-degree elimination gives a chordal extension
with small cliques in time close to the number of fill edges (measured about 25 times faster than NetworkX's
min-degree tree decomposition on a 20,000-node band, which SciPy has no routine for); connected components, the
"maximal" extension, come from SciPy.
"""

from __future__ import annotations

import heapq
import math
from collections.abc import Iterable, Sequence
from functools import partial
from typing import Any

import numpy as np

from . import BlockSpec, dense

__all__ = ["CHORDAL_EXTENSIONS", "chordal_cliques", "sparse", "sparse_strategy"]

SPARSITY_KINDS = ("correlative", "term")
SYMMETRIES = ("sign",)
#: "min-degree": greedy minimum-degree elimination (approximately smallest cliques); "maximal": every connected
#: component made one clique (block closure).
CHORDAL_EXTENSIONS = ("min-degree", "maximal")
#: Products computed per native call while the support graph of a large generating set is found.
_PAIRS_PER_CALL = 1 << 21
#: The most words a dense generating set may have before sparsity cuts it (the builder's own limit).
_MAX_WORDS = 1 << 22
#: Term-sparsity iterations when asked for the fixed point; it is reached far sooner in practice.
_MAX_TERM_STEPS = 64


def sparse_strategy(sparsity: Any, term_steps: Any, symmetry: Any, chordal: Any) -> Any:
    """The strategy for ``Problem.relax``'s options (None: the dense one); TypeError/ValueError for bad ones."""
    if sparsity is None:
        kinds: tuple[str, ...] = ()
    elif isinstance(sparsity, str):
        kinds = (sparsity,)
    elif isinstance(sparsity, Sequence):
        kinds = tuple(sparsity)
    else:
        raise TypeError(f"sparsity must be None, a string or a sequence of strings, not {type(sparsity).__name__}")
    for kind in kinds:
        if kind not in SPARSITY_KINDS:
            raise ValueError(f"sparsity must be among {SPARSITY_KINDS}, not {kind!r}")
    if len(set(kinds)) != len(kinds):
        raise ValueError(f"sparsity names {kinds} with a repeat")
    if term_steps is not None:
        if isinstance(term_steps, bool) or not isinstance(term_steps, int):
            raise TypeError(f"term_steps must be None or an int, not {type(term_steps).__name__}")
        if term_steps < 1:
            raise ValueError(f"term_steps must be at least 1, not {term_steps}")
        if "term" not in kinds:
            raise ValueError("term_steps is given but sparsity does not include 'term'")
    from .symmetry import SymmetricStrategy, Symmetry

    group = None
    parts = symmetry if isinstance(symmetry, (tuple, list)) else () if symmetry is None else (symmetry,)
    sign = None
    for part in parts:
        if isinstance(part, Symmetry) and group is None:
            group = part
        elif isinstance(part, str) and part in SYMMETRIES and sign is None:
            sign = part
        else:
            raise ValueError(f"symmetry must be None or one of {SYMMETRIES}, a velmora.Symmetry, or a group with "
                             f"'sign' as (group, 'sign'), not {symmetry!r}")
    if chordal not in CHORDAL_EXTENSIONS:
        raise ValueError(f"chordal must be one of {CHORDAL_EXTENSIONS}, not {chordal!r}")
    inner = None
    if kinds or sign is not None:
        inner = partial(sparse, correlative="correlative" in kinds, term="term" in kinds, term_steps=term_steps,
                        symmetry=sign, chordal=chordal)
    return inner if group is None else SymmetricStrategy(group, inner)


# ---- graphs ------------------------------------------------------------------------------------------------------

def chordal_cliques(n: int, edges: Iterable[tuple[int, int]], chordal: str = "min-degree") -> list[list[int]]:
    """The maximal cliques of a chordal extension of the graph on 0..n-1, each sorted, in order of their least
    node; isolated nodes are cliques of one."""
    edges = list(edges)
    if chordal == "maximal":
        from scipy.sparse import coo_matrix
        from scipy.sparse.csgraph import connected_components

        if edges:
            rows, cols = np.array(edges, dtype=np.int64).T
        else:
            rows = cols = np.zeros(0, dtype=np.int64)
        graph = coo_matrix((np.ones(rows.size), (rows, cols)), shape=(n, n))
        _, labels = connected_components(graph, directed=False)
        groups: dict[int, list[int]] = {}
        for node, label in enumerate(labels.tolist()):
            groups.setdefault(label, []).append(node)
        return sorted(groups.values())
    return _min_degree_cliques(n, edges)


def _min_degree_cliques(n: int, edges: list[tuple[int, int]]) -> list[list[int]]:
    adjacency: list[set[int]] = [set() for _ in range(n)]
    for u, v in edges:
        if u != v:
            adjacency[u].add(v)
            adjacency[v].add(u)
    heap = [(len(a), v) for v, a in enumerate(adjacency)]
    heapq.heapify(heap)
    eliminated = [False] * n
    later: list[frozenset[int]] = [frozenset()] * n  # the neighbours a node has when it is eliminated
    order: list[int] = []
    while heap:
        degree, v = heapq.heappop(heap)
        if eliminated[v] or degree != len(adjacency[v]):
            continue  # a stale entry: the degree changed since it was pushed
        eliminated[v] = True
        order.append(v)
        neighbours = adjacency[v]
        later[v] = frozenset(neighbours)
        for u in neighbours:
            a = adjacency[u]
            a.discard(v)
            a |= neighbours
            a.discard(u)
            heapq.heappush(heap, (len(a), u))
        adjacency[v] = set()
    # With a perfect elimination order, {v} + later(v) is a maximal clique unless it is the clique of an earlier
    # node w less w itself, which happens exactly when v is w's first later neighbour and w has one more.
    position = {v: i for i, v in enumerate(order)}
    maximal = [True] * n
    for w in order:
        if later[w]:
            first = min(later[w], key=position.__getitem__)
            if len(later[first]) + 1 == len(later[w]):
                maximal[first] = False
    cliques = [sorted(later[v] | {v}) for v in order if maximal[v]]
    return sorted(cliques)


# ---- the strategy ------------------------------------------------------------------------------------------------

def sparse(relaxation: Any, *, extra_words: Sequence[tuple[int, tuple[int, ...]]] = (), correlative: bool = False,
           term: bool = False, term_steps: int | None = None, symmetry: str | None = None,
           chordal: str = "min-degree") -> list[BlockSpec]:
    """Dense generating sets cut by correlative sparsity, then sign symmetry, then term sparsity."""
    alphabet = relaxation._alphabet
    variable = [min(letter, alphabet.adjoint[letter]) for letter in range(len(alphabet.states))]
    # The dense set is only a start here: it may be larger than one block can be, so long as the cut blocks are not.
    specs = (_correlative(relaxation, extra_words, variable, chordal) if correlative
             else dense(relaxation, extra_words=extra_words, max_words=_MAX_WORDS))
    if symmetry == "sign":
        specs = _sign_split(relaxation, specs, variable)
    if term:
        specs = _term(relaxation, specs, term_steps, chordal)
    # A block with no words is no constraint at all.
    return [spec for spec in specs if spec.words]


def _problem_words(relaxation: Any) -> list[tuple[int | None, tuple[int, ...]]]:
    """(moment matrix id, word) of every term of the objective, the constraints and the moment constraints."""
    alphabet, unpacked = relaxation._alphabet, relaxation.problem._unpacked
    groups = [unpacked.objective] + [terms for terms, _ in unpacked.constraints]
    groups += [terms for terms, _ in unpacked.moment_constraints]
    return [(t.party, alphabet.word(t.factors)) for terms in groups for t in terms]


def _rule_words(relaxation: Any) -> list[tuple[tuple[int, ...], list[tuple[int, ...]]]]:
    """(pattern, value words) of every rule, with P*P -> P for each projector."""
    alphabet, unpacked = relaxation._alphabet, relaxation.problem._unpacked
    rules = [(alphabet.word(pattern.factors), [alphabet.word(t.factors) for t in value])
             for pattern, value in unpacked.rules]
    rules += [((letter, letter), [(letter,)]) for letter, state in enumerate(alphabet.states) if state[5]]
    return rules


def _correlative(relaxation: Any, extra_words: Any, variable: list[int], chordal: str) -> list[BlockSpec]:
    """One moment matrix per maximal clique of the chordal extension of the interaction graph (per moment matrix
    id), each constraint's localising matrix on the first clique that holds its variables."""
    alphabet = relaxation._alphabet
    level = relaxation.level
    # A rule that only reorders letters (commutation, anticommutation) couples nothing: it is what lets words of
    # separate cliques be told apart at all. Any other rule (X Y -> i Z, c c† -> 1 - c† c) ties its variables into
    # one site, and a clique takes whole sites, so that the rule's products stay inside the clique's words.
    site = list(range(len(variable)))

    def find(v: int) -> int:
        while site[v] != v:
            site[v] = site[site[v]]
            v = site[v]
        return v

    for pattern, values in _rule_words(relaxation):
        if len(values) == 1 and sorted(values[0]) == sorted(pattern):
            continue
        tied = [variable[letter] for word in [pattern, *values] for letter in word]
        for v in tied[1:]:
            site[find(v)] = find(tied[0])
    groups: list[set[int]] = [{find(variable[letter]) for letter in word} for _, word in _problem_words(relaxation)]
    # A localising matrix needs all of its constraint's variables in one clique.
    for _, _, polynomial in relaxation.constraint_words():
        groups.append({find(variable[letter]) for _, word in polynomial for letter in word})
    cliques_of: dict[int, list[int]] = {}  # clique masks over variables, per party
    for party in relaxation.parties:
        letters = [letter for letter in range(len(alphabet.states)) if alphabet.party[letter] == party]
        nodes = sorted({find(variable[letter]) for letter in letters})
        index = {v: i for i, v in enumerate(nodes)}
        members: dict[int, int] = {}
        for letter in letters:
            members[find(variable[letter])] = members.get(find(variable[letter]), 0) | 1 << variable[letter]
        edges = []
        for group in groups:
            found = sorted(index[v] for v in group if v in index)
            edges += [(a, b) for i, a in enumerate(found) for b in found[i + 1:]]
        cliques = chordal_cliques(len(nodes), edges, chordal)
        cliques_of[party] = [sum(members[nodes[i]] for i in clique) for clique in cliques]

    def mask(word: tuple[int, ...]) -> int:
        m = 0
        for letter in word:
            m |= 1 << variable[letter]
        return m

    specs: list[BlockSpec] = []
    clique_words: dict[tuple[int, int], list[tuple[int, ...]]] = {}
    for spec in dense(relaxation, extra_words=extra_words, max_words=_MAX_WORDS):
        if spec.constraint is not None:
            continue
        masks = [mask(w) for w in spec.words]
        for c, clique in enumerate(cliques_of[spec.party]):
            words = [w for w, m in zip(spec.words, masks) if not m & ~clique]
            clique_words[spec.party, c] = words
            specs.append(BlockSpec(spec.party, words))
    for i, (party, degree, polynomial) in enumerate(relaxation.constraint_words()):
        need = 0
        for _, word in polynomial:
            need |= mask(word)
        local_level = level - math.ceil(degree / 2)
        for c, clique in enumerate(cliques_of[party]):
            if not need & ~clique:
                words = clique_words[party, c]
                specs.append(BlockSpec(party, [w for w in words if len(w) <= local_level], i))
                break
        else:  # the constraint's variables are adjacent, so a clique holds them; no variables: the first clique
            words = clique_words.get((party, 0), [()])
            specs.append(BlockSpec(party, [w for w in words if len(w) <= local_level], i))
    return specs


def _sign_split(relaxation: Any, specs: list[BlockSpec], variable: list[int]) -> list[BlockSpec]:
    """Each block split by the class of its words under the sign flips of variables that keep every term of the
    problem and every rule: u and v share a block only when u†v is kept by every such flip."""
    # The kept flips are the binary vectors orthogonal to the parity vectors of the terms (and of pattern + value
    # of the rules); two words are in one class when their parities differ by an element of the span of those.
    def parity(word: tuple[int, ...]) -> int:
        p = 0
        for letter in word:
            p ^= 1 << variable[letter]
        return p

    basis: dict[int, int] = {}  # leading bit -> reduced vector

    def reduce(p: int) -> int:
        while p:
            top = p.bit_length() - 1
            if top not in basis:
                return p
            p ^= basis[top]
        return 0

    def insert(p: int) -> None:
        p = reduce(p)
        if p:
            basis[p.bit_length() - 1] = p

    for _, word in _problem_words(relaxation):
        insert(parity(word))
    for pattern, values in _rule_words(relaxation):
        for value in values:
            insert(parity(pattern) ^ parity(value))
    out: list[BlockSpec] = []
    for spec in specs:
        classes: dict[int, list[Any]] = {}
        for word in spec.words:
            classes.setdefault(reduce(parity(word)), []).append(word)
        out += [BlockSpec(spec.party, words, spec.constraint) for words in classes.values()]
    return out


class _Products:
    """Products of generating words on a builder of its own, so that trying them adds nothing to the relaxation's
    moment table; a support is a boolean mask over that builder's moments."""

    def __init__(self, relaxation: Any):
        self.builder, _ = relaxation._new_builder()
        self.support = np.zeros(0, dtype=bool)

    def entries(self, party: int, words: list[tuple[int, ...]], localising: Any) -> tuple[np.ndarray, ...]:
        """(rows, cols, moments) of every entry of the block on ``words``, upper triangle."""
        _, rows, cols, moments, _, _ = self.builder.build_block(party, words, localising)
        return (np.frombuffer(rows, dtype=np.int64), np.frombuffer(cols, dtype=np.int64),
                np.frombuffer(moments, dtype=np.int64))

    def add(self, moments: np.ndarray) -> None:
        count = int(self.builder.moment_count)
        if self.support.size < count:
            self.support = np.concatenate([self.support, np.zeros(count - self.support.size, dtype=bool)])
        self.support[moments] = True

    def contains(self, moments: np.ndarray) -> np.ndarray:
        count = int(self.builder.moment_count)
        if self.support.size < count:
            self.support = np.concatenate([self.support, np.zeros(count - self.support.size, dtype=bool)])
        found: np.ndarray = self.support[moments]
        return found

    def support_edges(self, party: int, words: list[tuple[int, ...]], localising: Any) -> list[tuple[int, int]]:
        """The edges (u, v), u < v, whose entry has a moment in the support; large sets go in chunks of rows so
        that no call holds more than about _PAIRS_PER_CALL products."""
        n = len(words)
        chunk = max(1, int(math.isqrt(_PAIRS_PER_CALL // 2)))
        if n <= 2 * chunk:
            rows, cols, moments = self.entries(party, words, localising)
            hit = self.contains(moments) & (rows != cols)
            return list(set(zip(rows[hit].tolist(), cols[hit].tolist())))
        starts = list(range(0, n, chunk))
        found: set[tuple[int, int]] = set()
        for a, i in enumerate(starts):
            for j in starts[a:]:
                index = np.array(list(range(i, min(i + chunk, n))) + ([] if j == i else
                                                                         list(range(j, min(j + chunk, n)))))
                rows, cols, moments = self.entries(party, [words[k] for k in index], localising)
                hit = self.contains(moments) & (rows != cols)
                found.update(zip(index[rows[hit]].tolist(), index[cols[hit]].tolist()))
        return [(u, v) if u < v else (v, u) for u, v in found]


def _term(relaxation: Any, specs: list[BlockSpec], steps: int | None, chordal: str) -> list[BlockSpec]:
    """Term sparsity: each block's support graph (u ~ v when an entry u†v of it, or u† g v of a localising one,
    has a moment in the support), chordally extended and cut into its maximal cliques; the support starts as the
    terms of the problem and the diagonals and grows by every entry of the blocks, ``steps`` times or until it
    stops growing."""
    products = _Products(relaxation)
    localising = [None if spec.constraint is None else relaxation.constraint_words()[spec.constraint][2]
                  for spec in specs]
    # The support starts as the squares u†u of the moment matrices' words and the terms of the problem. Every
    # entry a step can look at is one of the products built below, so a term that none of them is can put no edge.
    for spec in specs:
        if spec.constraint is None:
            products.add(_diagonal(products, spec.party, spec.words))
    alphabet = relaxation._alphabet
    for party, word in _problem_words(relaxation):
        if party is None:
            continue
        for _, normal in relaxation.normal_form([(1.0, word)]):
            # The entry (0, 1) of the block on [p†, s] is p s = the word: its moment in this builder's table.
            half = (len(normal) + 1) // 2
            head = [alphabet.adjoint[letter] for letter in reversed(normal[:half])]
            rows, cols, moments = products.entries(party, [tuple(sorted(head)) if alphabet.commutative
                                                           else tuple(head), normal[half:]], None)
            products.add(moments[(rows == 0) & (cols == 1)])
    previous: list[Any] | None = None
    step = 0
    while True:
        step += 1
        edges = [products.support_edges(spec.party, spec.words, local) for spec, local in zip(specs, localising)]
        cliques = [chordal_cliques(len(spec.words), e, chordal) for spec, e in zip(specs, edges)]
        if (steps is not None and step >= steps) or cliques == previous or step >= _MAX_TERM_STEPS:
            break
        # The next support: every entry of the blocks just found (the support only grows, so equal cliques in two
        # steps are the fixed point).
        for spec, local, found in zip(specs, localising, cliques):
            for clique in found:
                if len(clique) > 1:
                    _, _, moments = products.entries(spec.party, [spec.words[k] for k in clique], local)
                    products.add(moments)
        previous = cliques
    out = []
    for spec, found in zip(specs, cliques):
        out += [BlockSpec(spec.party, [spec.words[k] for k in clique], spec.constraint) for clique in found]
    return out


def _diagonal(products: _Products, party: int, words: list[tuple[int, ...]]) -> np.ndarray:
    """The moments of the squares u†u of the words."""
    moments = [products.entries(party, [word], None)[2] for word in words]
    return np.concatenate(moments) if moments else np.zeros(0, dtype=np.int64)
