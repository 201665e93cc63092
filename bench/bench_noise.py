"""Noise robustness (``BellScenario.visibility_problem``): construction and solve times of the critical visibility.

No peer states a visibility as one solve with a scalar variable (ncpol2sdpa has no such variable; one would bisect
over feasibility problems), so this table stands alone: the time to the critical visibility of

- the PR box (known value 1/sqrt 2 at every level),
- the behaviour of the maximally entangled two-qutrit state in the CGLMP bases (Collins et al. 2002): quantum data
  on the boundary of the quantum set, so its critical visibility is exactly 1 (at least 1 because the data is
  quantum, at most the relaxation's value, which is 1), a case with 3 outcomes and larger blocks,

in fresh interpreters whose imports and solver are warmed up first, median of the repeats.

    python bench/bench_noise.py [--repeats N]
"""

from __future__ import annotations

import argparse
import cmath
import itertools
import json
import math
import os
import statistics
import subprocess
import sys
import time

CASES = {
    "PR box, level 1": ("pr", 1),
    "PR box, level 2": ("pr", 2),
    "CGLMP3 max. entangled, 1+AB": ("cglmp", "1+AB"),
    "CGLMP3 max. entangled, level 2": ("cglmp", 2),
}


def _cglmp_data(s):
    """p(a, b | x, y) of the maximally entangled qutrit pair measured in the optimal CGLMP bases."""
    import numpy as np

    d = 3
    alpha, beta = (0.0, 0.5), (0.25, -0.25)

    def basis(phase, k):
        return np.array([cmath.exp(2j * math.pi * j * (k + phase) / d) for j in range(d)]) / math.sqrt(d)

    psi = np.eye(d).reshape(-1) / math.sqrt(d)
    data = []
    for x, y in itertools.product(range(2), range(2)):
        for a, b in itertools.product(range(d), range(d)):
            vector = np.kron(basis(alpha[x], a), basis(beta[y], -b))
            probability = abs(np.vdot(vector, psi)) ** 2
            if a < d - 1 and b < d - 1:
                data.append(s.p((a, b), (x, y)) == float(probability))
    for party in range(2):
        for setting in range(2):
            for outcome in range(d - 1):
                data.append(s.marginal(party, outcome, setting) == 1 / d)
    return data


def run(name):
    import velmora
    from velmora import quantum

    kind, level = CASES[name]
    warm = quantum.bell_scenario([[2, 2], [2, 2]])
    velmora.solve(warm.visibility_problem([warm.marginal(0, 0, 0) == 0.5]).relax(1), maximize=True)
    start = time.perf_counter()
    if kind == "pr":
        s = quantum.bell_scenario([[2, 2], [2, 2]])
        m, p = s.marginal, s.p
        data = [m(0, 0, 0) == 0.5, m(0, 0, 1) == 0.5, m(1, 0, 0) == 0.5, m(1, 0, 1) == 0.5,
                p((0, 0), (0, 0)) == 0.5, p((0, 0), (0, 1)) == 0.5, p((0, 0), (1, 0)) == 0.5, p((0, 0), (1, 1)) == 0]
    else:
        s = quantum.bell_scenario([[3, 3], [3, 3]])
        data = _cglmp_data(s)
    relaxation = s.visibility_problem(data).relax(level)
    built = time.perf_counter()
    result = velmora.solve(relaxation, maximize=True)
    print(json.dumps({"construct": built - start, "solve": time.perf_counter() - built, "value": result.value,
                      "status": result.status, "solver": result.solver, "bound": result.certified_bound,
                      "dims": [b.size for b in relaxation.blocks]}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--run", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run:
        run(args.run)
        return
    print(f"{'case':34} {'construct':>10} {'solve':>9} {'visibility':>11} {'certified':>11}  status (solver), blocks")
    for name in CASES:
        runs = []
        for _ in range(args.repeats):
            done = subprocess.run([sys.executable, os.path.abspath(__file__), "--run", name], capture_output=True,
                                  text=True, check=True)
            runs.append(json.loads(done.stdout.strip().splitlines()[-1]))
        last = runs[-1]
        construct = statistics.median(r["construct"] for r in runs)
        solve = statistics.median(r["solve"] for r in runs)
        print(f"{name:34} {construct * 1e3:8.1f}ms {solve * 1e3:7.1f}ms {last['value']:11.7f} "
              f"{last['bound'] if last['bound'] is not None else float('nan'):11.7f}  {last['status']} "
              f"({last['solver']}), {last['dims']}")


if __name__ == "__main__":
    main()
