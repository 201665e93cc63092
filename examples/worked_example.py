"""A worked example: variables, polynomials and constraints of a small polynomial optimisation problem."""

import logging

from velmora.polynomials import RewritingStrategy
from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables

logging.basicConfig(level=logging.INFO, format="%(name)s %(levelname)s: %(message)s")

# Commutative: minimise x0^2 + x1^2 - x0*x1 over the unit disc.
x, identity = generate_commutative_variables("x", 2, real=True, return_identity=True)
objective = x[0] ** 2 + x[1] ** 2 - x[0] * x[1]
disc = x[0] ** 2 + x[1] ** 2 <= 1
print("objective:      ", objective)
print("degree:         ", objective.degree())
print("constraint:     ", disc)
print("as a difference:", disc.lhs - disc.rhs)
print("terms:          ", objective.as_dict())
print("evaluated at (0.5, -0.25):", objective.change_variables({x[0]: 0.5, x[1]: -0.25, (x[0] * x[1]): -0.125,
                                                                x[0] ** 2: 0.25, x[1] ** 2: 0.0625}))

# Non-commutative: a CHSH-like Bell expression with two parties of Hermitian projectors.
A = generate_noncommutative_variables("A", 2, moment_matrix_id=0, projector=True)
B = generate_noncommutative_variables("B", 2, moment_matrix_id=1, projector=True)
bell = A[0] * A[0] + A[0] * A[1] - A[1] * A[0] + 2 * A[1]
print("projector word: ", A[0] * A[0] * A[1] * A[1])
print("Bell-type sum:  ", bell)
print("adjoint:        ", (1j * A[0] * A[1]).adjoint())
print("by party:       ", (A[0] + B[1]).by_moment_matrix_id())
print("strategy:       ", RewritingStrategy.Greedy, int(RewritingStrategy.Greedy))

# Adding a scalar to the zero polynomial is allowed but logged: the constant lands on moment matrix 0.
print("zero plus two:  ", (A[0] - A[0]) + 2)
