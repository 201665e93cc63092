"""A commutative problem: the minimum of x0*x1*x2 on the unit ball, by Lasserre's hierarchy.

The exact minimum is -1/(3*sqrt(3)), at |x0| = |x1| = |x2| = 1/sqrt(3) with an odd number of negative signs.
Level 2, the first that holds the cubic objective, already reaches it; level 3 confirms it.
"""

import math

import velmora
from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.relaxations import get_relaxation

x = generate_commutative_variables("x", 3, real=True)
ball = 1 - (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) >= 0
for level in (2, 3):
    relaxation = get_relaxation(x, level, x[0] * x[1] * x[2], operator_constraints=[ball])
    result = velmora.solve(relaxation)
    size = relaxation.moment_matrices[0].size
    print(f"level {level}: min >= {result.value:.6f} ({result.status}, {result.total_time * 1e3:.1f} ms, "
          f"moment matrix {size}x{size})")
print(f"exact:   min  = {-1 / (3 * math.sqrt(3)):.6f}")
print("<x0^2>, <x1^2>, <x2^2> =", [round(result[v * v], 6) for v in x])
