"""A sweep: the CHSH bound of a maximally entangled state mixed with white noise, along the visibility.

Each correlator shrinks by the visibility v, so the quantum bound is 2 sqrt(2) v, above the local bound 2 when
v > 1/sqrt(2). The eleven relaxations are solved on a pool of two processes; pass a Dask client as ``executor``
to solve them on a cluster instead.
"""

from concurrent.futures import ProcessPoolExecutor

import velmora
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables


def chsh(visibility: float):
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, hermitian=True)
    rules = {x * x: 1 for x in a + b} | {y * x: x * y for x in a for y in b}
    return velmora.Problem(visibility * (a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]), substitutions=rules)


if __name__ == "__main__":  # worker processes import this file again
    visibilities = [i / 10 for i in range(11)]
    with ProcessPoolExecutor(2) as pool:
        results = velmora.solve_many((chsh(v) for v in visibilities), level=1, maximize=True, executor=pool)
    for v, result in zip(visibilities, results):
        verdict = "nonlocal" if result.status == "optimal" and result.value > 2 + 1e-6 else ""
        print(f"v = {v:.1f}: {result.value:.6f} ({result.status}) {verdict}")
