"""A complex problem: two non-real commuting variables z0, z1 with |z0|^2 + |z1|^2 <= 1.

The minimum of Re(z0 + z1) is -sqrt(2). Complex coefficients select the complex relaxation, in which the
moments of z0 and z0^* are complex conjugates (two real SDP variables each).
"""

import math

import velmora
from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.relaxations import get_relaxation

z = generate_commutative_variables("z", 2)
real_part = (z[0] + z[0].adjoint() + z[1] + z[1].adjoint()) * (0.5 + 0j)
ball = 1 - (z[0].adjoint() * z[0] + z[1].adjoint() * z[1]) >= 0
relaxation = get_relaxation(z, 1, real_part, operator_constraints=[ball])
result = velmora.solve(relaxation)
print(f"min Re(z0 + z1) = {result.value:.6f} ({result.status}); -sqrt(2) = {-math.sqrt(2):.6f}")
print(f"<z0> = {result[z[0]]:.6f}, <z0^*> = {result[z[0].adjoint()]:.6f}, "
      f"<|z0|^2> = {result[z[0].adjoint() * z[0]]:.6f}")
