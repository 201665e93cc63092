"""Tsirelson's bound, computed: the CHSH Bell expression relaxed at level 1 and solved with Clarabel."""

import math
import time

import velmora
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.relaxations import get_relaxation

start = time.perf_counter()
# Alice's and Bob's +-1 observables: Hermitian, squaring to the identity; Bob's commute with Alice's.
A = generate_noncommutative_variables("A", 2, hermitian=True)
B = generate_noncommutative_variables("B", 2, hermitian=True)
rules = {X * X: 1 for X in A + B} | {b * a: a * b for a in A for b in B}
chsh = A[0] * B[0] + A[0] * B[1] + A[1] * B[0] - A[1] * B[1]

relaxation = get_relaxation(A + B, 1, chsh, substitutions=rules)
result = velmora.solve(relaxation, maximize=True)
elapsed = time.perf_counter() - start

print(f"max <CHSH> = {result.value:.6f}  ({result.status}, {result.solver}, {result.iterations} iterations)")
print(f"2*sqrt(2)  = {2 * math.sqrt(2):.6f}  (Tsirelson's bound)")
print(f"built and solved in {elapsed * 1e3:.1f} ms, loading NumPy, SciPy and Clarabel included "
      f"(assembly {result.assembly_time * 1e3:.1f} ms, solver {result.solve_time * 1e3:.1f} ms)")
print("correlators <A_x B_y>:", {f"A{x}B{y}": round(result[A[x] * B[y]], 6) for x in range(2) for y in range(2)})
