"""Small relaxations whose optimum is known in closed form, shared by the solve tests."""

from __future__ import annotations

import math

import velmora
from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.relaxations import get_relaxation

TSIRELSON = 2 * math.sqrt(2)


def chsh(level):
    """CHSH with +-1 observables: max <A0B0 + A0B1 + A1B0 - A1B1> = 2 sqrt 2."""
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, hermitian=True)
    rules = {x * x: 1 for x in a + b} | {y * x: x * y for x in a for y in b}
    objective = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
    return get_relaxation(a + b, level, objective, substitutions=rules), (a, b)


def chsh_projectors(level):
    """CHSH with projectors P (observable 2P - 1): the same bound 2 sqrt 2."""
    a = generate_noncommutative_variables("P", 2, projector=True)
    b = generate_noncommutative_variables("Q", 2, projector=True)
    rules = {y * x: x * y for x in a for y in b}
    signs = {(0, 0): 1, (0, 1): 1, (1, 0): 1, (1, 1): -1}
    objective = sum(s * (2 * a[x] - 1) * (2 * b[y] - 1) for (x, y), s in signs.items())
    return get_relaxation(a + b, level, objective, substitutions=rules), (a, b)


def disc(objective, moment_constraints=None, level=1):
    """Commutative x, y on the unit disc."""
    x, y = generate_commutative_variables("x", 2, real=True)
    relaxation = get_relaxation(
        [x, y], level, objective(x, y), operator_constraints=[1 - x * x - y * y >= 0],
        moment_constraints=None if moment_constraints is None else moment_constraints(x, y),
    )
    return relaxation, (x, y)


def complex_disc(moment_constraints=None):
    """A non-real z on the unit disc, objective Re z = (z + z^*)/2 (complex coefficients: the complex variant)."""
    (z,) = generate_commutative_variables("z", 1)
    relaxation = get_relaxation(
        [z], 1, (z + z.adjoint()) * (0.5 + 0j), operator_constraints=[1 - z.adjoint() * z >= 0],
        moment_constraints=None if moment_constraints is None else moment_constraints(z),
    )
    return relaxation, (z,)


def contraction():
    """A non-Hermitian operator A with A^dagger A <= 1: min Re<A> = -1 (complex non-commutative variant)."""
    (a,) = generate_noncommutative_variables("A", 1)
    relaxation = get_relaxation(
        [a], 1, (a + a.adjoint()) * (0.5 + 0j), operator_constraints=[1 - a.adjoint() * a >= 0]
    )
    return relaxation, (a,)


def two_moment_matrices():
    """x (moment matrix 0) and w (moment matrix 1), each in [-1, 1]: min x + 2w = -3."""
    (x,) = generate_commutative_variables("x", 1, real=True)
    (w,) = generate_commutative_variables("w", 1, real=True, moment_matrix_id=1)
    relaxation = get_relaxation([x, w], 1, x + 2 * w, operator_constraints=[1 - x * x >= 0, 1 - w * w >= 0])
    return relaxation, (x, w)


# (id, builder, maximize, known optimum)
KNOWN = [
    ("chsh-level-1", lambda: chsh(1), True, TSIRELSON),
    ("chsh-level-2", lambda: chsh(2), True, TSIRELSON),
    ("chsh-projectors-level-1", lambda: chsh_projectors(1), True, TSIRELSON),
    ("chsh-projectors-level-2", lambda: chsh_projectors(2), True, TSIRELSON),
    ("disc-min-x+y", lambda: disc(lambda x, y: x + y), False, -math.sqrt(2)),
    ("disc-max-xy", lambda: disc(lambda x, y: x * y), True, 0.5),
    ("disc-max-xy-level-2", lambda: disc(lambda x, y: x * y, level=2), True, 0.5),
    ("complex-disc-min-re-z", lambda: complex_disc(), False, -1.0),
    ("contraction-min-re-a", contraction, False, -1.0),
    ("two-moment-matrices", two_moment_matrices, False, -3.0),
    # <x - y> = 0 and <x> <= 1/2: max <x + y> = 1 (without the inequality it would be sqrt 2)
    ("moment-equality-and-inequality",
     lambda: disc(lambda x, y: x + y, lambda x, y: [x - y == 0, x <= 0.5]), True, 1.0),
    # <z - z^*> = 1.2i fixes Im z = 0.6, so min Re z = -0.8: an equality with a complex value
    ("complex-moment-equality", lambda: complex_disc(lambda z: [z - z.adjoint() == 1.2j]), False, -0.8),
]


def unconstrained(objective):
    """x with no constraint at all.

    Unboundedness is certified only along a ray: <x^2> can grow alone, so max <x^2> and min <-x^2> are
    detected, while min <x> is unbounded without a ray (<x^2> must grow as <x>^2) and solvers stop at a large
    finite value instead.
    """
    (x,) = generate_commutative_variables("x", 1, real=True)
    return get_relaxation([x], 1, objective(x)), (x,)


def i3322_problem():
    """I3322 with projectors as a velmora.Problem: the quantum maximum is about 0.25087 (level "1+AB": 0.2514709)."""
    a = generate_noncommutative_variables("A", 3, projector=True)
    b = generate_noncommutative_variables("B", 3, projector=True)
    objective = (-2 * a[0] - a[1] - b[0] + a[0] * b[0] + a[0] * b[1] + a[0] * b[2] + a[1] * b[0] + a[1] * b[1]
                 - a[1] * b[2] + a[2] * b[0] - a[2] * b[1])
    return velmora.Problem(objective, substitutions={y * x: x * y for x in a for y in b}), a, b
