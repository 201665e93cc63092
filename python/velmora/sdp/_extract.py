"""What an optimal moment matrix says about optimisers: points of commutative problems, operators of
non-commutative ones, both from a flat moment matrix (rank M_s = rank M_(s-d), M_j its rows and columns of words
of degree at most j).

Commutative: the flat truncation is factored as V V^T, V brought to column echelon form on the lowest-degree rows,
and the multiplication matrices of the variables read off it; the eigenvectors of a random combination of them
diagonalise all of them (commuting matrices), giving one point per atom. Non-commutative: the GNS construction, the
vector w|psi> of each word being a column of W with W^+ W = M, and each letter acting as the map that sends the
columns of the shorter words to the columns of their products with it.

Words are compared as tuples of operator states (the pickled form of an operator), so that relaxations of
``get_relaxation`` and of ``velmora.Problem`` are read the same way.
"""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass, field
from typing import Any

import numpy as np
import scipy.linalg as la

from velmora._problem import _order_key, _unpack

Word = tuple[Any, ...]  # operator states


# ---- the words of a moment matrix, for either kind of relaxation ---------------------------------------------------


class _Words:
    """The generating words of one moment matrix, the product of a letter with a word in normal form, and the
    letters (operator objects) by state."""

    def __init__(self, result: Any, party: int, block: int = 0):
        relaxation: Any = result.moments._table.relaxation
        self.relaxation = relaxation
        self.party = party
        self.problem_kind = hasattr(relaxation, "_alphabet")
        #: Whether the block is the whole moment matrix of its letters (every word of them up to the level), as the
        #: rank tests need; a term-sparse or symmetry-split block holds only some of those words.
        self.complete = True
        if self.problem_kind:
            alphabet = relaxation._alphabet
            self.commutative = alphabet.commutative
            moment_blocks = [b for b in relaxation.blocks
                             if b.constraint is None and b.transposed is None and b.moment_matrix_id == party]
            native = moment_blocks[block].words._words
            self.words = [tuple(alphabet.states[letter] for letter in word) for word in native]
            used = {letter for word in native for letter in word}
            if len(moment_blocks) == 1:
                self.letters = [s for s, p in zip(alphabet.states, alphabet.party) if p == party]
            else:
                self.letters = [alphabet.states[letter] for letter in sorted(used)]
            self.complete = _complete(relaxation, native, sorted(used), alphabet.commutative)
        else:
            monomials = relaxation.generating_sets[party]
            self.commutative = "NonCommutative" not in type(relaxation).__name__
            self.words = [self._key(_unpack(m, "word")[1][0].factors) for m in monomials]
            letters = {state for word in self.words for state in word}
            self.letters = sorted(letters, key=_order_key)
        self.index = {word: i for i, word in enumerate(self.words)}

    def _key(self, factors: Word) -> Word:
        return tuple(sorted(factors, key=_order_key)) if self.commutative else tuple(factors)

    def normal_form(self, factors: Word) -> list[tuple[complex, Word]]:
        """(coefficient, word) pairs of the normal form of a product of operator states."""
        factors = self._key(factors)  # a commutative word lists its operators in the native order
        if self.problem_kind:
            alphabet = self.relaxation._alphabet
            terms = self.relaxation.normal_form([(1.0, alphabet.word(factors))])
            return [(complex(c), tuple(alphabet.states[letter] for letter in w)) for c, w in terms]
        monomial = _monomial(self.commutative, self.party, factors)
        rewritten = self.relaxation.rewrite(monomial)
        _, terms = _unpack(rewritten, "word")
        return [(t.coef, self._key(t.factors)) for t in terms]

    def operator(self, state: Word) -> Any:
        return _monomial(self.commutative, self.party, (state,))


def _complete(relaxation: Any, words: list[tuple[int, ...]], letters: list[int], commutative: bool) -> bool:
    """Whether ``words`` holds every normal word over ``letters`` up to the relaxation's level. Normal words are
    closed under prefixes, so it is enough that no word of the set extends by one letter to a normal word outside
    it (commutative words, sorted, extend by letters from their last one on)."""
    present = set(words)
    for word in words:
        if len(word) >= relaxation.level:
            continue
        for letter in letters:
            if commutative and word and letter < word[-1]:
                continue
            longer = word + (letter,)
            if longer in present:
                continue
            normal = relaxation.normal_form([(1.0, longer)])
            if len(normal) == 1 and normal[0][1] == longer and normal[0][0] == 1:
                return False
    return True


def _monomial(commutative: bool, party: int, factors: Word) -> Any:
    if commutative:
        from velmora.polynomials.commutative_polynomials import CommutativeMonomial

        grouped: list[tuple[Word, int]] = []
        for state in sorted(factors, key=_order_key):
            if grouped and grouped[-1][0] == state:
                grouped[-1] = (state, grouped[-1][1] + 1)
            else:
                grouped.append((state, 1))
        return CommutativeMonomial._rebuild((party, tuple(grouped)))  # type: ignore[attr-defined]
    from velmora.polynomials.noncommutative_polynomials import NonCommutativeMonomial

    return NonCommutativeMonomial._rebuild((party, tuple(factors)))  # type: ignore[attr-defined]


def _rank(matrix: np.ndarray, tol: float) -> int:
    if not matrix.size:
        return 0
    values = np.linalg.eigvalsh(matrix)
    top = max(float(values[-1]), 1e-300)
    return int(np.count_nonzero(values > tol * top))


def _truncations(words: list[Word], matrix: np.ndarray, tol: float) -> dict[int, tuple[np.ndarray, int]]:
    """degree j -> (indices of the words of degree <= j, rank of M_j)."""
    degrees = np.array([len(w) for w in words])
    out = {}
    for j in range(int(degrees.max(initial=0)) + 1):
        idx = np.flatnonzero(degrees <= j)
        out[j] = (idx, _rank(matrix[np.ix_(idx, idx)], tol))
    return out


def _flat_level(truncations: dict[int, tuple[np.ndarray, int]], d: int) -> tuple[int | None, str]:
    """The largest s with rank M_s = rank M_(s-d), or None and the failed tests."""
    levels = sorted(truncations)
    failed = []
    for s in reversed(levels):
        if s - d < 0 or s == 0:
            continue
        ranks = truncations[s][1], truncations[s - d][1]
        if ranks[0] == ranks[1]:
            return s, f"rank M_{s} = rank M_{s - d} = {ranks[0]}"
        failed.append(f"rank M_{s} = {ranks[0]} != rank M_{s - d} = {ranks[1]}")
    return None, "not flat: " + ("; ".join(failed) if failed else "the relaxation has no level to compare")


def _evaluate(terms: list[Any], values: dict[Word, Any], dimension: int | None) -> Any:
    """The value of unpacked terms at numbers (dimension None) or matrices (of the given dimension)."""
    total: Any = 0.0 if dimension is None else np.zeros((dimension, dimension), dtype=complex)
    for term in terms:
        product: Any = term.coef if dimension is None else term.coef * np.eye(dimension, dtype=complex)
        for state in term.factors:
            product = product * values[state] if dimension is None else product @ values[state]
        total = total + product
    return total


# ---- commutative: points ---------------------------------------------------------------------------------------


@dataclass(frozen=True)
class Minimizer:
    """One global optimiser: ``point[i]`` is the value of ``variables[i]`` of the Atoms list it belongs to."""

    point: np.ndarray
    objective: float


class Atoms(list["Minimizer"]):
    """The optimisers found (a list of Minimizer), with the rank test (``message``) that allowed or refused them."""

    def __init__(self, items: Iterable[Minimizer] = (), *, variables: tuple[Any, ...] = (), message: str = "",
                 ranks: dict[int, int] | None = None):
        super().__init__(items)
        self.variables = variables
        self.message = message
        self.ranks = ranks or {}

    def __repr__(self) -> str:
        return f"Atoms({list.__repr__(self)}, message={self.message!r})"


def _constraint_degree(relaxation: Any) -> int:
    degrees = []
    if hasattr(relaxation, "_alphabet"):
        degrees = [degree for _, degree, _ in relaxation.constraint_words()]
    else:
        for kind in (relaxation.inequalities, relaxation.equalities):
            for polys in kind.values():
                degrees += [max((len(t.factors) for t in _unpack(p, "constraint")[1]), default=0) for p in polys]
    return max([1] + [-(-int(d) // 2) for d in degrees])


def _objective_terms(relaxation: Any) -> list[Any]:
    if hasattr(relaxation, "_alphabet"):
        return list(relaxation.problem._unpacked.objective)
    return _unpack(relaxation.objective, "objective")[1]


def minimizers(result: Any, rank_tol: float = 1e-6) -> Atoms:
    if result.moments is None:
        return Atoms(message=f"no moments: the solve ended with status {result.status!r}")
    relaxation = result.moments._table.relaxation
    if len(result.moment_matrices) != 1:
        return Atoms(message="atoms are extracted from one moment matrix; this relaxation has "
                             f"{len(result.moment_matrices)}")
    (party, matrices), = result.moment_matrices.items()
    if not isinstance(matrices, list):
        matrices = [matrices]
    blocks = [_Words(result, party, k) for k in range(len(matrices))]
    if not blocks[0].commutative:
        return Atoms(message="minimizers() is for commutative problems; use operators() for non-commutative ones")
    if (any(np.iscomplexobj(m) for m in matrices) or not relaxation.is_real
            or any(not s[4] for words in blocks for s in words.letters)):
        return Atoms(message="atom extraction needs real variables; this problem has complex ones")
    d = _constraint_degree(relaxation)
    objective = _objective_terms(relaxation)
    if len(blocks) == 1:
        (words,) = blocks
        variables = tuple(words.operator(s) for s in words.letters)
        if not words.complete:
            return Atoms(variables=variables, message=_INCOMPLETE.format(""))
        found = _block_atoms(words, np.asarray(matrices[0]), d, rank_tol)
        if isinstance(found[0], str):
            return Atoms(variables=variables, message=found[0], ranks=found[1])
        points, message, ranks = found
        atoms = [Minimizer(point, complex(_evaluate(objective, dict(zip(words.letters, point)), None)).real)
                 for point in points]
        return Atoms(atoms, variables=variables, message=message, ranks=ranks)
    return _sparse_atoms(result, blocks, matrices, d, rank_tol, objective)


def _block_atoms(words: _Words, matrix: np.ndarray, d: int,
                 rank_tol: float) -> tuple[list[np.ndarray], str, dict[int, int]] | tuple[str, dict[int, int]]:
    """(points, rank test, ranks) of the atoms of one flat moment block, or (why not, ranks)."""
    truncations = _truncations(words.words, matrix, rank_tol)
    ranks = {j: r for j, (_, r) in truncations.items()}
    s, message = _flat_level(truncations, d)
    if s is None:
        return message, ranks
    idx = truncations[s][0]
    sub = matrix[np.ix_(idx, idx)]
    r = truncations[s][1]
    values, vectors = np.linalg.eigh(sub)
    v = vectors[:, -r:] * np.sqrt(np.maximum(values[-r:], 0.0))
    # Column echelon form on the lowest-degree rows: pick the first r independent rows.
    pivots: list[int] = []
    basis = np.zeros((0, r))
    scale = float(np.abs(v).max(initial=1.0))
    for i in range(len(idx)):
        row = v[i]
        if basis.shape[0]:
            row = row - basis.T @ (basis @ row)
        norm = float(np.linalg.norm(row))
        if norm > 1e-6 * scale:
            pivots.append(i)
            basis = np.vstack([basis, row / norm])
            if len(pivots) == r:
                break
    echelon = v @ np.linalg.inv(v[pivots])
    local = {words.words[idx[i]]: i for i in range(len(idx))}
    multiplication = []
    for letter in words.letters:
        rows = []
        for p in pivots:
            product = words.normal_form(words.words[idx[p]] + (letter,))
            if len(product) != 1 or product[0][1] not in local:
                return (f"{message}, but the product of {words.operator(letter)} with a basis monomial is not a "
                        "monomial of the flat truncation"), ranks
            coef, word = product[0]
            rows.append(coef.real * echelon[local[word]])
        multiplication.append(np.array(rows))
    rng = np.random.default_rng(20260101)
    weights = rng.random(len(multiplication))
    weights /= weights.sum()
    combination = sum(w * n for w, n in zip(weights, multiplication))
    _, q = la.schur(combination)
    points = [np.array([float(q[:, j] @ n @ q[:, j]) for n in multiplication]) for j in range(r)]
    return points, message, ranks


_INCOMPLETE = ("moment block{} is not the moment matrix of its variables (term sparsity or a symmetry kept only "
               "some of their words): no rank test applies; relax without them to extract minimisers")
#: Two atoms of overlapping cliques are the same point where their shared coordinates differ by at most this.
_JOIN_TOL = 1e-5


def _sparse_atoms(result: Any, blocks: list[_Words], matrices: list[np.ndarray], d: int, rank_tol: float,
                  objective: list[Any]) -> Atoms:
    """Atoms of a correlative-sparse relaxation: each clique's moment block must be flat, and its atoms are joined
    where they agree on the variables that cliques share. A joined point is kept only where its objective is the
    bound and it satisfies the constraints, which makes it a global optimiser whatever the cliques' ranks."""
    letters = sorted({s for words in blocks for s in words.letters}, key=_order_key)
    variables = tuple(blocks[0].operator(s) for s in letters)
    ranks: dict[int, int] = {}
    tests = []
    partial: list[dict[Word, float]] = [{}]
    for k, (words, matrix) in enumerate(zip(blocks, matrices)):
        if not words.complete:
            return Atoms(variables=variables, message=_INCOMPLETE.format(f" {k}"))
        found = _block_atoms(words, np.asarray(matrix), d, rank_tol)
        if isinstance(found[0], str):
            return Atoms(variables=variables, message=f"clique {k}: {found[0]}", ranks=found[1])
        points, message, block_ranks = found
        tests.append(f"clique {k}: {message}")
        for j, rank in block_ranks.items():
            ranks[j] = max(ranks.get(j, 0), rank)
        joined = []
        for known in partial:
            for point in points:
                values = dict(zip(words.letters, point.tolist()))
                if all(abs(known[s] - v) <= _JOIN_TOL * max(1.0, abs(v)) for s, v in values.items() if s in known):
                    joined.append({**known, **values})
        partial = joined
    message = "; ".join(tests)
    atoms = []
    bound = result.value
    tolerance = 1e-6 * max(1.0, abs(bound))
    for values in partial:
        point = np.array([values[s] for s in letters])
        value = complex(_evaluate(objective, values, None)).real
        feasible = all(_satisfied(terms, equality, values, tolerance)
                       for _, terms, equality in _constraint_terms(blocks[0].relaxation))
        if feasible and abs(value - bound) <= tolerance * 10:
            atoms.append(Minimizer(point, value))
    if not atoms:
        return Atoms(variables=variables, message=f"{message}, but no joint point of the cliques' atoms reaches the "
                     "bound", ranks=ranks)
    return Atoms(atoms, variables=variables, message=message, ranks=ranks)


def _satisfied(terms: list[Any], equality: bool, values: dict[Word, float], tolerance: float) -> bool:
    value = complex(_evaluate(terms, values, None)).real
    return abs(value) <= tolerance if equality else value >= -tolerance


# ---- non-commutative: operators ---------------------------------------------------------------------------------


@dataclass
class Representation:
    """Operators (``matrices[i]`` for ``operators[i]``) on a space of dimension ``rank`` and a unit ``state`` whose
    moments are the relaxation's optimal moments; ``residuals`` says how well they satisfy the rules (products of
    two letters against their normal forms), the constraints and the moments they reproduce."""

    operators: tuple[Any, ...]
    matrices: tuple[np.ndarray, ...]
    state: np.ndarray
    rank: int
    message: str
    residuals: dict[str, float] = field(default_factory=dict)
    _states: tuple[Word, ...] = field(default=(), repr=False)

    def matrix(self, polynomial: Any) -> np.ndarray:
        """The matrix of a polynomial (or monomial, operator) of the operators."""
        _, terms = _unpack(polynomial, "polynomial")
        return np.asarray(_evaluate(terms, dict(zip(self._states, self.matrices)), self.rank))

    def value(self, polynomial: Any) -> complex:
        """<state, polynomial(operators) state>."""
        return complex(np.vdot(self.state, self.matrix(polynomial) @ self.state))

    def __getitem__(self, operator: Any) -> np.ndarray:
        _, terms = _unpack(operator, "operator")
        if len(terms) != 1 or len(terms[0].factors) != 1:
            raise KeyError(f"{operator!r} is not an operator")
        try:
            return self.matrices[self._states.index(terms[0].factors[0])]
        except ValueError:
            raise KeyError(f"{operator!r} is not an operator of this relaxation") from None


def operators(result: Any, rank_tol: float = 1e-6) -> Representation | None:
    failure = _operators(result, rank_tol)
    if isinstance(failure, Representation):
        object.__setattr__(result, "operators_failure", "")
        return failure
    object.__setattr__(result, "operators_failure", failure)
    return None


def _operators(result: Any, rank_tol: float) -> Representation | str:
    if result.moments is None:
        return f"no moments: the solve ended with status {result.status!r}"
    if len(result.moment_matrices) != 1:
        return f"the GNS construction reads one moment matrix; this relaxation has {len(result.moment_matrices)}"
    (party, matrix), = result.moment_matrices.items()
    if isinstance(matrix, list):
        return (f"the GNS construction reads one moment matrix; this sparse relaxation has {len(matrix)} moment "
                f"blocks for moment matrix {party} (relax without sparsity= to extract operators)")
    words = _Words(result, party)
    if words.commutative:
        return "operators() is for non-commutative problems; use minimizers() for commutative ones"
    if not words.complete:
        return _INCOMPLETE.format("")
    matrix = np.asarray(matrix, dtype=complex)
    truncations = _truncations(words.words, matrix, rank_tol)
    s, message = _flat_level(truncations, 1)
    if s is None:
        return message
    idx = truncations[s][0]
    r = truncations[s][1]
    lower = truncations[s - 1][0]
    values, vectors = np.linalg.eigh(matrix[np.ix_(idx, idx)])
    # M = W^+ W: column w of W is the vector w|psi>.
    w = (vectors[:, -r:] * np.sqrt(np.maximum(values[-r:], 0.0))).conj().T
    column = {words.words[i]: k for k, i in enumerate(idx)}
    lower_cols = np.array([column[words.words[i]] for i in lower])
    base = w[:, lower_cols]
    inverse = np.linalg.pinv(base)
    mats = []
    worst = 0.0
    for letter in words.letters:
        images = np.zeros((r, lower_cols.size), dtype=complex)
        for k, i in enumerate(lower):
            for coef, word in words.normal_form((letter,) + words.words[i]):
                if word not in column:
                    return (f"{message}, but {words.operator(letter)} times a word of M_{s - 1} is not a word of M_{s}")
                images[:, k] += coef * w[:, column[word]]
        x = images @ inverse
        worst = max(worst, float(np.abs(x @ base - images).max(initial=0.0)))
        mats.append(x)
    state = w[:, column[()]]
    representation = Representation(tuple(words.operator(s_) for s_ in words.letters), tuple(mats), state, r,
                                     message, _states=tuple(words.letters))
    representation.residuals = _residuals(representation, words, matrix, idx, worst)
    return representation


def _residuals(rep: Representation, words: _Words, matrix: np.ndarray, idx: np.ndarray,
               action: float) -> dict[str, float]:
    values = dict(zip(rep._states, rep.matrices))
    letters = rep._states
    rules = 0.0
    for a in letters:
        for b in letters:
            product = values[a] @ values[b]
            normal = _evaluate([_Term(c, w) for c, w in words.normal_form((a, b))], values, rep.rank)
            rules = max(rules, float(np.abs(product - normal).max(initial=0.0)))
    adjoint = 0.0
    for state, m in values.items():
        label, index, party, is_adjoint, real, projector = state
        partner = state if real else (label, index, party, not is_adjoint, real, projector)
        if partner in values:
            adjoint = max(adjoint, float(np.abs(values[partner] - m.conj().T).max(initial=0.0)))
    vectors = np.column_stack([_evaluate([_Term(1.0, words.words[i])], values, rep.rank) @ rep.state for i in idx])
    moments = float(np.abs(vectors.conj().T @ vectors - matrix[np.ix_(idx, idx)]).max(initial=0.0))
    out = {"action": action, "rules": rules, "adjoints": adjoint, "moments": moments}
    constraints = _constraint_terms(words.relaxation)
    for name, terms, equality in constraints:
        m = _evaluate(terms, values, rep.rank)
        m = (m + m.conj().T) / 2 if not equality else m
        out[name] = float(np.abs(m).max(initial=0.0)) if equality else max(0.0, -float(np.linalg.eigvalsh(m)[0]))
    return out


@dataclass(frozen=True)
class _Term:
    coef: complex
    factors: Word


def _constraint_terms(relaxation: Any) -> list[tuple[str, list[Any], bool]]:
    out = []
    if hasattr(relaxation, "_alphabet"):
        for i, (terms, equality) in enumerate(relaxation.problem._unpacked.constraints):
            out.append((f"constraints[{i}]", terms, equality))
        return out
    for kind, equality in ((relaxation.inequalities, False), (relaxation.equalities, True)):
        for party, polys in kind.items():
            for i, p in enumerate(polys):
                name = f"{'equalities' if equality else 'inequalities'}[{party}][{i}]"
                out.append((name, _unpack(p, "constraint")[1], equality))
    return out
