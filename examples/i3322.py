"""The I3322 Bell inequality with projective measurements, stated as a velmora.Problem and relaxed at NPA's
intermediate level "1+AB" (every word of length 1 plus every product A_x B_y) and at level 2."""

import time

import velmora
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables

start = time.perf_counter()
# Collins-Gisin form: one projector per measurement and party (the second outcome is 1 minus it).
A = generate_noncommutative_variables("A", 3, projector=True)
B = generate_noncommutative_variables("B", 3, projector=True)
i3322 = (-2 * A[0] - A[1] - B[0] + A[0] * B[0] + A[0] * B[1] + A[0] * B[2] + A[1] * B[0] + A[1] * B[1]
         - A[1] * B[2] + A[2] * B[0] - A[2] * B[1])
problem = velmora.Problem(i3322, substitutions={b * a: a * b for a in A for b in B})

for name, relaxation in [("1+AB", problem.relax(1, extra_monomials=[a * b for a in A for b in B])),
                         ("2", problem.relax(2))]:
    result = velmora.solve(relaxation, maximize=True)
    sizes = [block.size for block in relaxation.blocks]
    print(f"level {name:>4}: max <I3322> = {result.value:.7f} ({result.status}), moment matrix of {sizes[0]} rows, "
          f"{relaxation.moment_count} moments")
print("published: 0.2514709 at 1+AB, 0.2509397 at level 2")
print(f"built and solved in {(time.perf_counter() - start) * 1e3:.1f} ms")
