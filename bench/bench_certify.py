"""What a bound costs after the solve: certified bound, SOS decomposition, minimisers or operators, against the solve.

Target: each of them costs at most the solve it follows. Every case is solved once; the post-solve steps are timed
as the median of several runs (the certificate is recomputed through ``result.certify()`` each time).

    python bench/bench_certify.py [--only SUBSTRING ...] [--skip SUBSTRING ...] [--solver NAME]
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time

import velmora
from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables

REPEATS = 5


def chsh(level):
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, hermitian=True)
    rules = {x * x: 1 for x in a + b} | {y * x: x * y for x in a for y in b}
    objective = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
    return velmora.Problem(objective, substitutions=rules).relax(level), True


def i3322(level):
    a = generate_noncommutative_variables("A", 3, projector=True)
    b = generate_noncommutative_variables("B", 3, projector=True)
    objective = (-2 * a[0] - a[1] - b[0] + a[0] * b[0] + a[0] * b[1] + a[0] * b[2] + a[1] * b[0] + a[1] * b[1]
                 - a[1] * b[2] + a[2] * b[0] - a[2] * b[1])
    return velmora.Problem(objective, substitutions={y * x: x * y for x in a for y in b}).relax(level), True


def npa_proj(m, level):
    a = generate_noncommutative_variables("A", m, projector=True)
    b = generate_noncommutative_variables("B", m, projector=True)
    objective = sum((1 if x + y < m else -1) * a[x] * b[y] for x in range(m) for y in range(m))
    objective = objective - sum(a) - sum(b)
    return velmora.Problem(objective, substitutions={y * x: x * y for x in a for y in b}).relax(level), True


def ball(n, level):
    x = generate_commutative_variables("x", n, real=True)
    objective = sum(x[i] * x[(i + 1) % n] for i in range(n)) + sum(x[i] ** 4 for i in range(n)) - x[0]
    return velmora.Problem(objective, constraints=[1 - sum(v * v for v in x) >= 0]).relax(level), False


def camel(level):
    x, y = generate_commutative_variables("x", 2, real=True)
    f = 4 * x**2 - 2.1 * x**4 + x**6 / 3 + x * y - 4 * y**2 + 4 * y**4
    return velmora.Problem(f).relax(level), False


# Known values, to show which side of them the certified bound falls.
KNOWN = {"chsh level 3": 2 * 2 ** 0.5, "i3322 level 2": 0.25093975, "i3322 level 3": 0.25087575}

CASES = [
    ("chsh level 3", lambda: chsh(3)),
    ("i3322 level 2", lambda: i3322(2)),
    ("i3322 level 3", lambda: i3322(3)),
    ("npa_proj m=3 level 2", lambda: npa_proj(3, 2)),
    ("ball n=4 level 3", lambda: ball(4, 3)),
    ("ball n=6 level 2", lambda: ball(6, 2)),
    ("camel level 4", lambda: camel(4)),
]


def timed(function) -> float:
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", nargs="*", default=[])
    parser.add_argument("--skip", nargs="*", default=[])
    parser.add_argument("--solver", default="sdpa")
    args = parser.parse_args()
    print(f"{'case':24s} {'sizes':>12s} {'solve s':>9s} {'certify':>9s} {'sos':>9s} {'extract':>9s} "
          f"{'worst/solve':>11s}  certified - value, certified - known value")
    for name, build in CASES:
        if args.only and not any(part in name for part in args.only) or any(part in name for part in args.skip):
            continue
        relaxation, maximize = build()
        result = velmora.solve(relaxation, maximize=maximize, solver=args.solver)
        solve = result.solve_time + result.setup_time
        certify = timed(result.certify)
        sos = timed(result.sos)
        extract = timed(result.operators if not relaxation.problem.is_commutative else result.minimizers)
        bound = result.certified_bound
        sizes = "/".join(str(b.size) for b in relaxation.blocks)
        gap = "None: " + result.certificate.reason[:40] if bound is None else f"{bound - result.value:+.2e}"
        if bound is not None and name in KNOWN:
            gap += f", {bound - KNOWN[name]:+.2e}"
        worst = max(certify, sos, extract) / solve
        print(f"{name:24s} {sizes:>12s} {solve:9.3f} {certify:9.4f} {sos:9.4f} {extract:9.4f} {worst:11.3f}  "
              f"{gap} ({result.status})")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
