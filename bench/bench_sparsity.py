"""Sparse relaxations at scale: block sizes, time to the bound, and the bound beside the true value.

Cases (each in a process of its own, stopped after --timeout seconds and reported as not finished):
- heisenberg:n=N,opts=O   ring of N sites, H = sum X_i X_i+1 + Y_i Y_i+1 + Z_i Z_i+1 with the Pauli rules, level 2;
                          the reference is exact diagonalisation up to 14 sites, beyond it the infinite chain,
                          N (1/4 - ln 2) in S.S units, times 4 for Pauli operators (S = sigma / 2);
- broyden:n=N,opts=O      non-commutative Broyden banded function (degree 6), level 3, minimum 0;
- singular:n=N,opts=O     chained singular function, level 2, minimum 0;
- rosenbrock:n=N,opts=O   chained Rosenbrock function 1 + sum 100 (x_i - x_i-1^2)^2 + (1 - x_i)^2, level 2, minimum 1.
O is one of: dense, sign, term, term1 (one term step), cs, cs+term1, cs+term2, cs+term (fixed point).

Usage: python bench/bench_sparsity.py [--timeout SECONDS] [--solver NAME] [case ...]   (no case: the table of the
       issue; the solver is Clarabel unless named, e.g. --solver sdpa)
"""

from __future__ import annotations

import json
import math
import os
import subprocess
import sys
import time

OPTIONS = {
    "dense": {},
    "sign": dict(symmetry="sign"),
    "term": dict(sparsity="term"),
    "term1": dict(sparsity="term", term_steps=1),
    "cs": dict(sparsity="correlative"),
    "cs+term1": dict(sparsity=("correlative", "term"), term_steps=1),
    "cs+term2": dict(sparsity=("correlative", "term"), term_steps=2),
    "cs+term": dict(sparsity=("correlative", "term")),
}

DEFAULT = (
    [f"heisenberg:n={n},opts={opts}" for n, opts in ((8, "term1"), (16, "term1"), (32, "term1"), (8, "cs"))]
    + [f"heisenberg:n={n},opts=cs+term" for n in (8, 16, 32, 64, 100)]
    + [f"broyden:n={n},opts={opts}" for n in (20, 40) for opts in ("cs+term1", "cs+term2")]
    + [f"{name}:n={n},opts={opts}" for name in ("singular", "rosenbrock") for n, opts in
       ((10, "dense"), (10, "cs"), (50, "cs"), (100, "cs"), (200, "cs"), (50, "dense"))]
)


def heisenberg(n):
    import velmora
    from velmora import quantum

    x, y, z, rules = quantum.pauli(n)
    objective = sum(p[i] * p[(i + 1) % n] for i in range(n) for p in (x, y, z))
    return velmora.Problem(objective, substitutions=rules), 2, heisenberg_reference(n)


def heisenberg_reference(n):
    """(value, how) of the ground-state energy in Pauli units."""
    if n > 14:
        return 4 * n * (0.25 - math.log(2)), "infinite chain"
    import numpy as np
    import scipy.sparse as sp
    from scipy.sparse.linalg import eigsh

    paulis = [sp.csr_matrix(np.array(m, dtype=complex)) for m in ([[0, 1], [1, 0]], [[0, -1j], [1j, 0]],
                                                                    [[1, 0], [0, -1]])]

    def site(op, i):
        return sp.kron(sp.kron(sp.identity(2 ** i), op), sp.identity(2 ** (n - i - 1)), format="csr")

    h = sum(site(p, i) @ site(p, (i + 1) % n) for i in range(n) for p in paulis)
    return float(eigsh(h, k=1, which="SA")[0][0]), "exact"


def broyden(n):
    import velmora
    from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables as ops

    x = ops("X", n, hermitian=True)
    objective = 0
    for i in range(n):
        g = 2 * x[i] + 5 * x[i] ** 3 + 1 - sum(x[j] + x[j] ** 2 for j in range(max(0, i - 5), min(n, i + 2)) if j != i)
        objective = objective + g * g
    return velmora.Problem(objective), 3, (0.0, "known minimum")


def singular(n):
    import velmora
    from velmora.polynomials.commutative_polynomials import generate_commutative_variables

    x = generate_commutative_variables("x", n, real=True)
    objective = sum((x[i] + 10 * x[i + 1]) ** 2 + 5 * (x[i + 2] - x[i + 3]) ** 2 + (x[i + 1] - 2 * x[i + 2]) ** 4
                    + 10 * (x[i] - 10 * x[i + 3]) ** 4 for i in range(0, n - 3, 2))
    return velmora.Problem(objective), 2, (0.0, "known minimum")


def rosenbrock(n):
    import velmora
    from velmora.polynomials.commutative_polynomials import generate_commutative_variables

    x = generate_commutative_variables("x", n, real=True)
    objective = 1 + sum(100 * (x[i] - x[i - 1] ** 2) ** 2 + (1 - x[i]) ** 2 for i in range(1, n))
    return velmora.Problem(objective), 2, (1.0, "known minimum")


def run_case(case, solver="clarabel"):
    import velmora

    name, _, args = case.partition(":")
    params = dict(item.split("=") for item in args.split(","))
    n = int(params["n"])
    problem, level, (reference, how) = globals()[name](n)
    start = time.perf_counter()
    relaxation = problem.relax(level, **OPTIONS[params["opts"]])
    built = time.perf_counter() - start
    sizes = sorted((b.size for b in relaxation.blocks), reverse=True)
    print(json.dumps(dict(case=case, stage="built", blocks=len(sizes), largest=sizes[:3], build=built)), flush=True)
    result = velmora.solve(relaxation, solver=solver)
    total = time.perf_counter() - start
    print(json.dumps(dict(case=case, stage="solved", blocks=len(sizes), largest=sizes[:3], build=built,
                          total=total, solve=result.solve_time, status=result.status, value=result.value,
                          reference=reference, how=how, moments=relaxation.moment_count)), flush=True)


def main(argv):
    timeout = 600.0
    if argv[:1] == ["--timeout"]:
        timeout, argv = float(argv[1]), argv[2:]
    solver = "clarabel"
    if argv[:1] == ["--solver"]:
        solver, argv = argv[1], argv[2:]
    if argv[:1] == ["--one"]:
        run_case(argv[1], solver)
        return
    cases = argv or DEFAULT
    header = (f"{'case':34} {'blocks':>6} {'largest':>14} {'build s':>8} {'total s':>8} {'status':>10} "
              f"{'bound':>14} {'reference':>14} {'gap':>9}")
    print(header)
    print("-" * len(header))
    for case in cases:
        lines = []
        try:
            command = [sys.executable, os.path.abspath(__file__), "--solver", solver, "--one", case]
            done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
            lines, error = done.stdout.splitlines(), done.stderr.strip().splitlines()[-1:] if done.returncode else []
        except subprocess.TimeoutExpired as expired:
            out = expired.stdout.decode() if isinstance(expired.stdout, bytes) else (expired.stdout or "")
            lines, error = out.splitlines(), [f"not finished within {timeout:g} s"]
        records = [json.loads(line) for line in lines if line.startswith("{")]
        last = records[-1] if records else {}
        if last.get("stage") == "solved":
            gap = last["value"] - last["reference"]
            print(f"{case:34} {last['blocks']:6d} {str(last['largest']):>14} {last['build']:8.2f} {last['total']:8.2f} "
                  f"{last['status']:>10} {last['value']:14.7f} {last['reference']:14.7f} {gap:9.2e}  ({last['how']})",
                  flush=True)
        else:
            built = (f"{last['blocks']:6d} {str(last['largest']):>14} {last['build']:8.2f}" if last
                     else f"{'':6} {'':>14} {'':>8}")
            print(f"{case:34} {built}  {' '.join(error) or 'failed'}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
