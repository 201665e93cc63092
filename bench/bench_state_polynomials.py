"""Trace and state polynomials: construction and solve times of their moment hierarchy, and the bounds beside the
literature's (Klep, Magron, Volcic, Wang; Pozsgay et al. 2017).

Cases: CHSH in trace form (2 sqrt 2 at order 1); tr(P1 P2 P3) + tr(P1 P2) tr(P3) over projectors (-0.046717 at
order 2, -0.031250 at order 3, which 2x2 projectors reach: -1/32); the covariance Bell inequality (quantum 5, the
literature's order 2 giving 4.9999999996) and, with every operator commuting, its classical value 4.5; order 3 of
the covariance inequality is only built (its SDP is beyond a few minutes of the solvers here). No peer
installed here (ncpol2sdpa, ncpolopt) states products of expectations, so there is no peer column. Each case runs
in fresh interpreters whose imports and solver are warmed up first; "construct" is problem to relaxation, "solve"
is velmora.solve with the solver "auto" picks.

    python bench/bench_state_polynomials.py [--repeats N] [--only CASE ...]
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

CASES = {
    "CHSH trace, order 1": ("chsh", 1, True, 2 * math.sqrt(2)),
    "projectors, order 2": ("projectors", 2, False, -0.046717),
    "projectors, order 3": ("projectors", 3, False, -0.031250),
    "covariance Bell, order 2": ("covariance", 2, True, 5.0),
    "covariance Bell classical, order 2": ("classical", 2, True, 4.5),
    # 690 rows and 21,650 moments: built here, beyond what the solvers finish in minutes on this machine.
    "covariance Bell, order 3 (built only)": ("covariance", 3, True, 5.0),
}
BUILT_ONLY = {"covariance Bell, order 3 (built only)"}
SIGNS = ((1, 1, 1), (1, 1, -1), (1, -1, 0))


def problem_of(kind):
    import velmora
    from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables

    tr, E = velmora.trace, velmora.expectation
    if kind == "projectors":
        P = generate_noncommutative_variables("P", 3, projector=True)
        return velmora.Problem(tr(P[0] * P[1] * P[2]) + tr(P[0] * P[1]) * tr(P[2]), real=True)
    settings = 2 if kind == "chsh" else 3
    A = generate_noncommutative_variables("A", settings, hermitian=True)
    B = generate_noncommutative_variables("B", settings, hermitian=True)
    ops = A + B
    rules = {x * x: 1 for x in ops} | {y * x: x * y for x in A for y in B}
    if kind == "chsh":
        objective = tr(A[0] * B[0]) + tr(A[0] * B[1]) + tr(A[1] * B[0]) - tr(A[1] * B[1])
        return velmora.Problem(objective, substitutions=rules, real=True)
    if kind == "classical":
        rules |= {ops[j] * ops[i]: ops[i] * ops[j] for i in range(len(ops)) for j in range(i + 1, len(ops))}
    objective = sum((s * (E(A[x] * B[y]) - E(A[x]) * E(B[y]))
                     for x, row in enumerate(SIGNS) for y, s in enumerate(row) if s), E(A[0]) * 0)
    return velmora.Problem(objective, substitutions=rules, real=True)


def run_ours(name):
    import velmora

    kind, order, maximize, _ = CASES[name]
    velmora.solve(problem_of("chsh").relax(1), maximize=True)  # warm-up
    start = time.perf_counter()
    relaxation = problem_of(kind).relax(order)
    built = time.perf_counter()
    shape = {"construct": built - start, "dims": [b.size for b in relaxation.blocks],
             "moments": relaxation.moment_count}
    if name in BUILT_ONLY:
        print(json.dumps(shape))
        return
    result = velmora.solve(relaxation, maximize=maximize)
    print(json.dumps({**shape, "solve": time.perf_counter() - built, "solver": result.solver, "value": result.value,
                      "status": result.status}))


def main():
    from bench_quantum import repeated, seconds

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--only", nargs="*", default=[])
    parser.add_argument("--run", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run:
        return run_ours(args.run)
    print(f"Python {sys.version.split()[0]}; medians of {args.repeats} fresh interpreters (1 when a run takes over "
          "20 s)")
    header = ("case", "rows", "moments", "construct", "solve", "solver", "status", "bound", "literature")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for name, (_, _, _, reference) in CASES.items():
        if args.only and name not in args.only:
            continue
        mine = repeated([sys.executable, os.path.abspath(__file__), "--run", name], args.repeats)
        solved = mine if mine and "solve" in mine else None
        row = [name, mine and str(mine["dims"]), mine and mine["moments"], seconds(mine and mine["construct"]),
               seconds(solved and solved["solve"]), solved and solved["solver"], solved and solved["status"],
               solved and f"{solved['value']:.7f}", f"{reference:.6f}"]
        print("| " + " | ".join(str(cell) if cell is not None else "" for cell in row) + " |")


if __name__ == "__main__":
    main()
