"""Trace and state polynomials (velmora.trace, velmora.expectation) and their moment hierarchy: the symbols words
reduce to, the rows of each order, bounds against the literature (Klep, Magron, Volcic, Wang; Pozsgay et al. 2017)
and against brute force over small matrices, and the refusal of bad input with the argument named. The larger
orders of the references are timed in bench/bench_state_polynomials.py."""

from __future__ import annotations

import math
import pickle

import numpy as np
import pytest

import velmora
from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables

tr, E = velmora.trace, velmora.expectation
TOL = 1e-6


def _observables(a: int, b: int):
    """Two parties' +-1 observables (X^2 = 1), the parties commuting."""
    A = generate_noncommutative_variables("A", a, hermitian=True)
    B = generate_noncommutative_variables("B", b, hermitian=True)
    return A, B, {x * x: 1 for x in A + B} | {y * x: x * y for x in A for y in B}


def _chsh(f):
    A, B, rules = _observables(2, 2)
    return f(A[0] * B[0]) + f(A[0] * B[1]) + f(A[1] * B[0]) - f(A[1] * B[1]), rules


#: The covariance Bell inequality of Pozsgay et al. (2017): sum of s_xy Cov(A_x, B_y), classical 9/2, quantum 5.
_COVARIANCE_SIGNS = ((1, 1, 1), (1, 1, -1), (1, -1, 0))


def _covariance(A, B):
    return sum((s * (E(A[x] * B[y]) - E(A[x]) * E(B[y]))
                for x, row in enumerate(_COVARIANCE_SIGNS) for y, s in enumerate(row) if s), E(A[0]) * 0)


def _projector_example():
    P = generate_noncommutative_variables("P", 3, projector=True)
    return tr(P[0] * P[1] * P[2]) + tr(P[0] * P[1]) * tr(P[2])


def _constant(form, value):
    """Whether a state polynomial's form is the number ``value`` (``==`` on a polynomial builds a constraint)."""
    return isinstance(form, (int, float, complex)) and form == value


def _solved(problem, order, maximize=False):
    result = velmora.solve(problem.relax(order), maximize=maximize)
    assert result.status == "optimal", result.reason
    return result.value


# ---- algebra of state polynomials ---------------------------------------------------------------------------------


def test_arithmetic_and_display():
    A, B, _ = _observables(2, 1)
    covariance = E(A[0] * B[0]) - E(A[0]) * E(B[0])
    assert str(covariance) == "-<A(0)>*<B(0)> + <A(0)B(0)>"
    assert str(2 - tr(A[0]) / 2) == "2 - 0.5*tr(A(0))"
    assert str((tr(A[0]) + 1) * (tr(A[0]) - 1)) == "-1 + tr(A(0))*tr(A(0))"
    assert str((1j * tr(A[0] * A[1])).adjoint()) == "(0-1j)*tr(A(1)A(0))"
    assert str(E(A[0]) >= E(A[1])) == "StateConstraint(<A(0)> - <A(1)> >= 0)"
    assert (E(A[0]) == 1).is_equality
    assert str(pickle.loads(pickle.dumps(covariance))) == str(covariance)


@pytest.mark.parametrize("real", [False, True])
def test_words_reduce_to_symbols(real):
    """A word's symbol is one per class: its normal form, its cyclic rotations for a trace, its adjoint when real; a
    class the rules make 0 (tr(XY) = tr(YX) = -tr(XY) for anticommuting X, Y) is 0, and <1> = tr(1) = 1."""
    P = generate_noncommutative_variables("P", 2, projector=True)
    X, Y = generate_noncommutative_variables("X", 2, hermitian=True)
    anticommuting = {X * X: 1, Y * Y: 1, Y * X: -1 * (X * Y)}
    traces = velmora.Problem(tr(P[0] * P[1]) + tr(X * Y) + tr(Y * X), substitutions=anticommuting, real=real)
    form = traces.state.form
    assert str(form(tr(P[0] * P[1] * P[0]))) == str(form(tr(P[0] * P[1])))  # projector and rotation
    assert str(form(tr(P[1] * P[0]))) == str(form(tr(P[0] * P[1])))
    assert _constant(form(tr(X * Y)), 0) and _constant(form(tr(X * X)), 1)
    states = velmora.Problem(E(X * Y) + E(Y * X), substitutions=anticommuting, real=real)
    if real:  # <XY> = <YX> = -<XY>
        assert _constant(states.state.form(E(X * Y)), 0)
    else:  # <XY>^* = <YX> = -<XY>: purely imaginary, a real variable times i
        assert "1i" in str(states.state.form(E(X * Y)))
        assert str(states.state.form(E(Y * X))) == str(-1 * states.state.form(E(X * Y)))


@pytest.mark.parametrize("case, order, rows", [
    # 1, A0, A1, B0, B1 as rows, and the four trace symbols tr(x) times the empty word.
    ("chsh", 1, 9),
    # Words up to 2 letters: 1, P_i (3), P_iP_j (6). Symbols (real): tr(P_i) (3), tr(P_iP_j) (3). Rows of the
    # empty word: 1 + 3 + 6 products tr(P_i)tr(P_j) + 3 = 13; of P_i: 3 x (1 + 3) = 12; of P_iP_j: 6.
    ("projectors", 2, 31),
])
def test_rows_of_an_order(case, order, rows):
    if case == "chsh":
        objective, rules = _chsh(tr)
        problem = velmora.Problem(objective, substitutions=rules, real=True)
    else:
        problem = velmora.Problem(_projector_example(), real=True)
    relaxation = problem.relax(order)
    assert [block.size for block in relaxation.blocks] == [rows]
    assert relaxation.blocks[0].constraint is None


def test_more_symbols_than_one_label_holds():
    """An operator index has 8 bits: the 690 rows of the covariance inequality at order 3 take hundreds of symbols
    and row letters, each with a name of its own."""
    A, B, rules = _observables(3, 3)
    problem = velmora.Problem(_covariance(A, B), substitutions=rules, real=True)
    relaxation = problem.relax(3)
    names = problem.state.symbols()
    assert len(names) > 256 and len(set(names.values())) == len(names)
    assert len({str(word) for word in relaxation.blocks[0].words}) == relaxation.blocks[0].size > 256


# ---- bounds ---------------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("real", [False, True])
def test_chsh_in_trace_form(real):
    objective, rules = _chsh(tr)
    problem = velmora.Problem(objective, substitutions=rules, real=real)
    result = velmora.solve(problem.relax(1), maximize=True)
    assert result.status == "optimal"
    assert result.value == pytest.approx(2 * math.sqrt(2), abs=TOL)
    A, B, _ = _observables(2, 2)
    assert result[problem.state.form(tr(A[0] * B[0]))] == pytest.approx(1 / math.sqrt(2), abs=1e-4)


def _brute_force_projectors():
    """min of tr(P1 P2 P3) + tr(P1 P2) tr(P3) over real 2x2 projectors of rank 1 on a grid of angles (the others
    are 0 or 1, which give values >= 0), with the normalised trace: tr(P1 P2 P3) = c12 c23 c31 / 2 and
    tr(P1 P2) tr(P3) = c12^2 / 4, c_ij the cosine of the angle between the lines."""
    angles = np.linspace(0, np.pi, 721)
    b, c = angles[:, None], angles[None, :]
    return float((0.5 * np.cos(b) * np.cos(b - c) * np.cos(c) + 0.25 * np.cos(b) ** 2).min())


@pytest.mark.parametrize("real", [True, False])
def test_projector_trace_example(real):
    """-0.046717 at order 2, a lower bound of the minimum -1/32 that 2x2 projectors reach (order 3, in bench/). With
    complex operators tr(P1 P2 P3) is not Hermitian: its Hermitian part has the same bound."""
    P = generate_noncommutative_variables("P", 3, projector=True)
    objective = _projector_example() if real else \
        (tr(P[0] * P[1] * P[2]) + tr(P[2] * P[1] * P[0])) / 2 + tr(P[0] * P[1]) * tr(P[2])
    value = _solved(velmora.Problem(objective, real=real), 2)
    assert value == pytest.approx(-0.046717, abs=TOL)
    assert _brute_force_projectors() == pytest.approx(-1 / 32, abs=1e-6)
    assert value <= _brute_force_projectors()


def test_imaginary_part_of_a_trace_against_qubit_projectors():
    """Complex operators: max Im tr(P1 P2 P3) is 1/8, reached by the qubit projectors onto the +1 eigenvectors of
    Pauli X, Y, Z (tr(P1 P2 P3) = (1 + a.b + b.c + c.a + i a.(b x c)) / 8 for Bloch vectors a, b, c, normalised
    trace); with real=True every trace of a word equals that of its reverse and the part vanishes."""
    P = generate_noncommutative_variables("P", 3, projector=True)
    imaginary = (tr(P[0] * P[1] * P[2]) - tr(P[2] * P[1] * P[0])) * -0.5j
    paulis = [np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.array([[1, 0], [0, -1]])]
    q = [(np.eye(2) + pauli) / 2 for pauli in paulis]
    qubits = (np.trace(q[0] @ q[1] @ q[2]) / 2).imag
    assert _solved(velmora.Problem(imaginary), 2, maximize=True) == pytest.approx(qubits, abs=TOL)
    assert qubits == pytest.approx(1 / 8)
    assert _constant(velmora.Problem(imaginary, real=True).state.form(imaginary), 0)


@pytest.mark.parametrize("order", [1, 2])
def test_projector_covariance_against_brute_force(order):
    """min tr(PQ) - tr(P) tr(Q) over projectors is -1/4 (two orthogonal lines in the plane), found by brute force
    over 2x2 projectors of every rank; the hierarchy reaches it at order 1."""
    P, Q = generate_noncommutative_variables("P", 2, projector=True)
    value = _solved(velmora.Problem(tr(P * Q) - tr(P) * tr(Q)), order)
    lines = [np.outer(v, v) for v in (np.array([np.cos(t), np.sin(t)]) for t in np.linspace(0, np.pi, 181))]
    projectors = [np.zeros((2, 2)), np.eye(2), *lines]
    brute = min(np.trace(p @ q) / 2 - np.trace(p) * np.trace(q) / 4 for p in projectors for q in projectors)
    assert value == pytest.approx(brute, abs=TOL)


def test_uncertainty_relation_against_qubit_states():
    """For anticommuting X, Y with X^2 = Y^2 = 1, <X>^2 + <Y>^2 <= 1, attained by a qubit (Pauli X, Y) state on the
    equator of the Bloch sphere; the hierarchy proves it at order 2, and order 1 bounds it from above."""
    X, Y = generate_noncommutative_variables("X", 2, hermitian=True)
    problem = velmora.Problem(E(X) * E(X) + E(Y) * E(Y), substitutions={X * X: 1, Y * Y: 1, Y * X: -1 * (X * Y)})
    pauli_x, pauli_y = np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]])
    brute = 0.0
    for theta in np.linspace(0, np.pi, 91):
        for phi in np.linspace(0, 2 * np.pi, 91):
            psi = np.array([np.cos(theta / 2), np.exp(1j * phi) * np.sin(theta / 2)])
            brute = max(brute, abs(psi.conj() @ pauli_x @ psi) ** 2 + abs(psi.conj() @ pauli_y @ psi) ** 2)
    assert _solved(problem, 2, maximize=True) == pytest.approx(brute, abs=TOL)
    assert _solved(problem, 1, maximize=True) >= brute - TOL


def _random_observable(rng, dim):
    q, _ = np.linalg.qr(rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim)))
    return q @ np.diag(rng.choice([-1.0, 1.0], size=dim)) @ q.conj().T


@pytest.mark.parametrize("real", [False, True])
def test_covariance_bell_inequality(real):
    """Pozsgay et al. (2017): quantum value 5 (the hierarchy's order 2); two-qubit realisations stay below it."""
    A, B, rules = _observables(3, 3)
    value = _solved(velmora.Problem(_covariance(A, B), substitutions=rules, real=real), 2, maximize=True)
    assert value == pytest.approx(5, abs=TOL)
    rng = np.random.default_rng(7)
    for _ in range(50):
        a = [np.kron(_random_observable(rng, 2), np.eye(2)) for _ in range(3)]
        b = [np.kron(np.eye(2), _random_observable(rng, 2)) for _ in range(3)]
        psi = rng.normal(size=4) + 1j * rng.normal(size=4)
        psi /= np.linalg.norm(psi)

        def mean(m):
            return (psi.conj() @ m @ psi).real

        realised = sum(s * (mean(a[x] @ b[y]) - mean(a[x]) * mean(b[y]))
                       for x, row in enumerate(_COVARIANCE_SIGNS) for y, s in enumerate(row) if s)
        assert realised <= value + TOL


def test_covariance_bell_inequality_classical():
    """With every operator commuting the same expression is bounded by its classical value 9/2 (order 2)."""
    A, B, _ = _observables(3, 3)
    ops = A + B
    rules = {x * x: 1 for x in ops} | {ops[j] * ops[i]: ops[i] * ops[j] for i in range(6) for j in range(i + 1, 6)}
    problem = velmora.Problem(_covariance(A, B), substitutions=rules, real=True)
    assert _solved(problem, 2, maximize=True) == pytest.approx(4.5, abs=TOL)


def test_constraints_give_localising_matrices():
    """tr(P) = 1/2 as a constraint (a localising equality) and tr(P) >= 3/4 as a moment constraint: min tr(PQ) with
    tr(Q) >= 3/4 is tr(P) + tr(Q) - 1 = 1/4 (tr(PQ) >= tr(P) + tr(Q) - 1; in dimension 4 a plane and a
    three-dimensional subspace that meet in a line reach it)."""
    P, Q = generate_noncommutative_variables("P", 2, projector=True)
    problem = velmora.Problem(tr(P * Q), constraints=[tr(P) == 0.5], moment_constraints=[tr(Q) >= 0.75])
    relaxation = problem.relax(2)
    # Words 1, P, Q, PQ, QP; symbols tr(P), tr(Q), tr(PQ) = tr(QP) (cyclic, and real as its own conjugate). Rows of
    # the empty word: 1, tr(P), tr(Q), their three products, tr(PQ) (7); of P and of Q: 1, tr(P), tr(Q) (3 each);
    # PQ, QP: 15. The localising matrix of a degree-1 constraint takes the rows of degree <= 1: 5.
    assert [block.size for block in relaxation.blocks] == [15, 5]
    assert [block.constraint is not None for block in relaxation.blocks] == [False, True]
    assert _solved(problem, 2) == pytest.approx(0.25, abs=TOL)


@pytest.mark.parametrize("bound, status", [(0.5, "optimal"), (2.0, "infeasible")])
def test_constraints_the_rules_make_constant(bound, status, caplog):
    """tr(A^2) = 1 under A^2 = 1: tr(A^2) >= 1/2 holds as it stands (min tr(AB) = -1, at B = -A), tr(A^2) >= 2 makes
    the relaxation infeasible; neither is a polynomial with a stray constant (no log record)."""
    A, B = generate_noncommutative_variables("A", 2, hermitian=True)
    problem = velmora.Problem(tr(A * B), constraints=[tr(A * A) >= bound], substitutions={A * A: 1, B * B: 1})
    result = velmora.solve(problem.relax(1))
    assert result.status == status
    if status == "optimal":
        assert result.value == pytest.approx(-1, abs=TOL)
    assert not [record for record in caplog.records if record.name.startswith("velmora.polynomials")]


def test_pickled_problem_and_result():
    """A problem pickles (for sweeps on worker processes), and a result's moments are found again after pickling."""
    objective, rules = _chsh(E)
    problem = velmora.Problem(objective, substitutions=rules)
    again = pickle.loads(pickle.dumps(problem))
    assert again.relax(1).moment_count == problem.relax(1).moment_count
    assert _solved(again, 1, maximize=True) == pytest.approx(2 * math.sqrt(2), abs=TOL)
    result = velmora.solve(problem.relax(1), maximize=True)
    A, B, _ = _observables(2, 2)
    key = problem.state.form(E(A[0] * B[0]))
    assert pickle.loads(pickle.dumps(result)).moments[key] == pytest.approx(result[key], abs=1e-12)
    assert result.certified_bound == pytest.approx(2 * math.sqrt(2), abs=1e-5)


# ---- refusals -------------------------------------------------------------------------------------------------------


def _refusals():
    A, B, rules = _observables(2, 2)
    x = generate_commutative_variables("x", 1)[0]
    C = generate_noncommutative_variables("C", 1, moment_matrix_id=1)
    objective = tr(A[0] * B[0])
    return [
        (lambda: tr("A"), TypeError, "expr must be"),
        (lambda: tr(x), TypeError, "expr must be a polynomial of non-commutative operators"),
        (lambda: E(E(A[0])), TypeError, "expr must be an operator"),
        (lambda: tr(A[0]) + E(A[0]), TypeError, "cannot be combined"),
        (lambda: velmora.Problem(objective, constraints=[E(A[0]) >= 0]),
         TypeError, "constraints[0] is a state polynomial while objective is a trace polynomial"),
        (lambda: velmora.Problem(objective, constraints=[A[0] >= 0]), TypeError, "constraints[0] must be"),
        (lambda: velmora.Problem(A[0] * B[0], constraints=[tr(A[0]) >= 0]), TypeError, "objective must be"),
        (lambda: velmora.Problem(objective * float("nan")), ValueError,
         "objective has a coefficient that is not finite"),
        (lambda: velmora.Problem(1j * tr(A[0] * A[1])), ValueError, "objective is not Hermitian"),
        (lambda: velmora.Problem(objective, constraints=[1j * tr(A[0] * A[1]) >= 0]), ValueError,
         "constraints[0] is not Hermitian"),
        (lambda: velmora.Problem(objective, substitutions={A[1] * A[0]: 1j * A[0] * A[1]}, real=True), ValueError,
         "substitutions: real=True"),
        (lambda: velmora.Problem(objective, real="yes"), TypeError, "real must be True or False"),
        (lambda: velmora.Problem(A[0] * B[0], real=True), ValueError, "real=True is for problems of trace or state"),
        (lambda: velmora.Problem(objective, parties=[A, B]), ValueError, "parties"),
        (lambda: velmora.Problem(objective + tr(C[0])), ValueError, "one moment matrix"),
        (lambda: velmora.Problem(objective, substitutions={A[0] * A[0]: "one"}), TypeError, "substitutions[0]"),
        (lambda: velmora.Problem(objective, substitutions=rules).relax("1+AB"), TypeError, "level must be an int"),
        (lambda: velmora.Problem(objective, substitutions=rules).relax(-1), ValueError, "level must be between"),
        (lambda: velmora.Problem(tr(A[0] * B[0] * A[1]) + tr(A[1] * B[0] * A[0])).relax(1), ValueError,
         "the objective has degree 3, but order 1 covers degree 2"),
        (lambda: velmora.Problem(objective).relax(1, sparsity="term"), ValueError, "sparsity: a problem of state"),
        (lambda: velmora.Problem(objective).relax(1, extra_monomials=[A[0] * B[0]]), ValueError, "extra_monomials"),
    ]


@pytest.mark.parametrize("index", range(len(_refusals())))
def test_bad_input_is_refused_naming_the_argument(index):
    build, error, message = _refusals()[index]
    with pytest.raises(error) as raised:
        build()
    assert message in str(raised.value)
