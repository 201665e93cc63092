"""Relaxation construction and export: velmora beside ncpol2sdpa on the problem families of
../shared/bench/problems.md (chsh, npa_proj, nc_free, lasserre, complex).

Per case it times, on our side,
- construct: the get_relaxation(...) call (median of at least 5 runs or 2 s), and inside it the native
  construction alone, read from the timestamps of the records "Setting relaxation." and "Finished setting
  relaxation." that the construction logs at Info level;
- export: reading moment_matrices and both localising dicts and calling as_row_col_data_format() on every
  matrix in them;
and on the peer's side SdpRelaxation(variables) + get_relaxation(level, ...), each repetition in a fresh
interpreter of the peer's venv (it caches within a process): 7 repetitions under 2 s, 3 under 20 s, 1 above;
300 s per run at most (DNF), and the larger cases of a family are skipped after a DNF.

Usage:
    python bench/bench_relaxations.py [--peer PYTHON | --no-peer] [case ...]
    cases look like lasserre:n=12,level=3 (default: the whole grid of problems.md)

The peer's interpreter defaults to build/venv-bench-peer/bin/python (pip install ncpol2sdpa==1.14.0 there).
"""

import itertools
import json
import logging
import math
import os
import random
import statistics
import subprocess
import sys
import time

PEER_TIMEOUT = 300.0
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_PEER = os.path.join(ROOT, "build", "venv-bench-peer", "bin", "python")


def default_grid():
    grid = [f"chsh:level={level}" for level in range(1, 6)]
    grid += [f"npa_proj:m={m},level={level}" for m in range(2, 5) for level in range(2, 5)]
    grid += [f"nc_free:n={n},level={level}" for n in range(2, 7) for level in range(2, 5)]
    grid += [f"lasserre:n={n},level={level}" for level in (2, 3) for n in range(4, 13, 2)]
    grid += [f"complex:n={n},level={level}" for level in (2, 3) for n in range(2, 7)]
    return grid


def parse(spec):
    family, _, rest = spec.partition(":")
    params = {key: int(value) for key, value in (item.split("=") for item in rest.split(",") if item)}
    return family, params


# --- the problems' data, the same for both sides ----------------------------------------------------------


def uniform(rng):
    return round(rng.uniform(-1.0, 1.0), 3)


def quartic_terms(n):
    """(exponents, coefficient) for every monomial of degree <= 4 in n variables, seeded by n."""
    rng = random.Random(n)
    terms = []
    for degree in range(5):
        for combination in itertools.combinations_with_replacement(range(n), degree):
            exponents = [0] * n
            for i in combination:
                exponents[i] += 1
            terms.append((exponents, uniform(rng)))
    return terms


def hermitian_matrix(n):
    """A random Hermitian matrix (3 decimals), seeded by n."""
    rng = random.Random(n)
    h = [[0j] * n for _ in range(n)]
    for j in range(n):
        h[j][j] = complex(uniform(rng), 0.0)
        for k in range(j + 1, n):
            h[j][k] = complex(uniform(rng), uniform(rng))
            h[k][j] = h[j][k].conjugate()
    return h


def npa_coefficient(x, y, m):
    return 1 if x + y < m else -1


def balanced_sum(items):
    """Sum of many polynomials as a balanced tree of additions (linear merges stay short)."""
    items = list(items)
    while len(items) > 1:
        items = [items[i] + items[i + 1] if i + 1 < len(items) else items[i] for i in range(0, len(items), 2)]
    return items[0]


# --- our side ------------------------------------------------------------------------------------------------


def our_problem(family, p):
    """(variables, level, objective, keyword arguments) of get_relaxation."""
    from velmora.polynomials.commutative_polynomials import generate_commutative_variables as commutative
    from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables as operators

    level = p["level"]
    if family == "chsh":
        a, b = operators("A", 2, hermitian=True), operators("B", 2, hermitian=True)
        rules = {x * x: 1 for x in a + b}
        rules.update({b[y] * a[x]: a[x] * b[y] for x in range(2) for y in range(2)})
        objective = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
        return a + b, level, objective, {"substitutions": rules}
    if family == "npa_proj":
        m = p["m"]
        a, b = operators("A", m, projector=True), operators("B", m, projector=True)
        rules = {b[y] * a[x]: a[x] * b[y] for x in range(m) for y in range(m)}
        objective = balanced_sum(
            [npa_coefficient(x, y, m) * a[x] * b[y] for x in range(m) for y in range(m)]
            + [-1 * op for op in a + b]
        )
        return a + b, level, objective, {"substitutions": rules}
    if family == "nc_free":
        x = operators("X", p["n"], hermitian=True)
        objective = balanced_sum([1 * op for op in x] + [xi * xj for xi in x for xj in x])
        return x, level, objective, {}
    if family == "lasserre":
        n = p["n"]
        x = commutative("x", n, real=True)
        _, one = commutative("x", 0, return_identity=True)
        objective = balanced_sum(
            [c * math.prod((x[i] ** e for i, e in enumerate(exps) if e), start=one) for exps, c in quartic_terms(n)]
        )
        constraint = (1 - balanced_sum([xi * xi for xi in x])) >= 0
        return x, level, objective, {"operator_constraints": [constraint]}
    if family == "complex":
        n = p["n"]
        z = commutative("z", n)
        zb = [zi.adjoint() for zi in z]
        h = hermitian_matrix(n)
        objective = balanced_sum(
            [h[j][k] * zb[j] * z[k] for j in range(n) for k in range(n)] + [zb[j] * zb[j] * z[j] * z[j] for j in range(n)]
        )
        g1 = 1 - balanced_sum([zb[j] * z[j] for j in range(n)])
        g2 = 1 + 1j * (z[0] * zb[1] - zb[0] * z[1])
        return z, level, objective, {"operator_constraints": [g1 >= 0, g2 >= 0]}
    raise ValueError(f"unknown family {family}")


class ConstructionClock(logging.Handler):
    """Remembers when the native construction started and finished, from its Info records."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.started = self.finished = None

    def emit(self, record):
        if record.msg == "Setting relaxation.":
            self.started = record.created
        elif record.msg == "Finished setting relaxation.":
            self.finished = record.created


def repeat(thunk, min_runs=5, min_seconds=2.0):
    """Runs thunk at least min_runs times and min_seconds in all (once when a run exceeds 20 s); returns the
    median seconds and the last result (earlier results are dropped at once: large exports are large)."""
    times, spent, result = [], 0.0, None
    while len(times) < min_runs or spent < min_seconds:
        result = None
        start = time.perf_counter()
        result = thunk()
        times.append(time.perf_counter() - start)
        spent += times[-1]
        if times[-1] > 20:
            break
    return statistics.median(times), result


def export(relaxation):
    """What a solver front end reads: every moment and localising matrix in row/col/data form."""
    matrices = list(relaxation.moment_matrices.values())
    for group in (relaxation.localising_moment_matrices_equalities, relaxation.localising_moment_matrices_inequalities):
        for matrices_of_id in group.values():
            matrices.extend(matrices_of_id)
    return [matrix.as_row_col_data_format() for matrix in matrices]


def positions_of(exported):
    return sum(len(rows) for d in exported for (rows, _, _), adjoint in d.values()) + sum(
        len(adjoint[0]) for d in exported for _, adjoint in d.values() if adjoint is not None
    )


def measure_ours(family, p):
    from velmora.relaxations import get_relaxation

    variables, level, objective, options = our_problem(family, p)
    construct_time, relaxation = repeat(lambda: get_relaxation(variables, level, objective, **options))
    export_time, exported = repeat(lambda: export(relaxation))
    return {
        "dim": relaxation.moment_matrices[0].size,
        "moments": len(exported[0]),
        "construct": construct_time,
        "export": export_time,
        "positions": positions_of(exported),
    }


def native_run(spec):
    """The native construction alone, timed by its own Info records; prints the median seconds.

    Runs in a process of its own: the logging bridge asks Python once per process whether Info records are
    wanted, and the construction timed in the main process must not pay for forwarding them.
    """
    from velmora.relaxations import get_relaxation

    logger = logging.getLogger("velmora.relaxations.sdp_relaxation")
    logger.setLevel(logging.INFO)
    clock = ConstructionClock()
    logger.addHandler(clock)
    variables, level, objective, options = our_problem(*parse(spec))
    natives = []

    def construct():
        get_relaxation(variables, level, objective, **options)
        natives.append(clock.finished - clock.started)

    repeat(construct)
    print(json.dumps({"native": statistics.median(natives)}))


def measure_native(spec):
    completed = subprocess.run(
        [sys.executable, os.path.abspath(__file__), "--native-run", spec], capture_output=True, text=True, check=True
    )
    return json.loads(completed.stdout.strip().splitlines()[-1])["native"]


# --- the peer's side (runs in the peer's own interpreter) --------------------------------------------------


def peer_problem(nc, family, p):
    """(variables, level, objective, keyword arguments) of the peer's get_relaxation."""
    from sympy.physics.quantum.dagger import Dagger

    level = p["level"]
    if family == "chsh":
        a, b = nc.generate_operators("A", 2, hermitian=True), nc.generate_operators("B", 2, hermitian=True)
        rules = {x**2: 1 for x in a + b}
        rules.update({b[y] * a[x]: a[x] * b[y] for x in range(2) for y in range(2)})
        objective = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
        return a + b, level, objective, {"substitutions": rules}
    if family == "npa_proj":
        m = p["m"]
        a, b = nc.generate_operators("A", m, hermitian=True), nc.generate_operators("B", m, hermitian=True)
        rules = {x**2: x for x in a + b}
        rules.update({b[y] * a[x]: a[x] * b[y] for x in range(m) for y in range(m)})
        objective = sum(npa_coefficient(x, y, m) * a[x] * b[y] for x in range(m) for y in range(m)) - sum(a) - sum(b)
        return a + b, level, objective, {"substitutions": rules}
    if family == "nc_free":
        x = nc.generate_operators("X", p["n"], hermitian=True)
        objective = sum(x) + sum(xi * xj for xi in x for xj in x)
        return x, level, objective, {}
    if family == "lasserre":
        n = p["n"]
        x = nc.generate_variables("x", n)
        objective = 0
        for exps, c in quartic_terms(n):
            term = c
            for i, e in enumerate(exps):
                if e:
                    term = term * x[i] ** e
            objective = objective + term
        return x, level, objective, {"inequalities": [1 - sum(xi**2 for xi in x)]}
    if family == "complex":
        n = p["n"]
        z = nc.generate_operators("z", n, hermitian=False, commutative=True)
        zb = [Dagger(zi) for zi in z]
        h = hermitian_matrix(n)
        objective = sum(h[j][k] * zb[j] * z[k] for j in range(n) for k in range(n))
        objective += sum(zb[j] ** 2 * z[j] ** 2 for j in range(n))
        g1 = 1 - sum(zb[j] * z[j] for j in range(n))
        g2 = 1 + 1j * (z[0] * zb[1] - zb[0] * z[1])
        return z, level, objective, {"inequalities": [g1, g2]}
    raise ValueError(f"unknown family {family}")


def peer_run(spec):
    """One timed peer construction; prints its time and counts as JSON."""
    import ncpol2sdpa as nc
    from sympy.physics.quantum.dagger import Dagger

    family, p = parse(spec)
    variables, level, objective, options = peer_problem(nc, family, p)
    start = time.perf_counter()
    sdp = nc.SdpRelaxation(variables)
    sdp.get_relaxation(level, objective=objective, **options)
    elapsed = time.perf_counter() - start
    # The constant column holds the identity; a moment and its adjoint count once.
    classes = {min(str(m), str(Dagger(m))) for m in sdp.monomial_index}
    print(json.dumps({"time": elapsed, "dim": sdp.block_struct[0], "vars": sdp.n_vars, "moments": len(classes) + 1}))


def measure_peer(python, spec):
    """Median seconds over fresh interpreters and the counts, or None for a run beyond the time bound."""
    times, counts = [], None
    wanted = 1
    while len(times) < wanted:
        try:
            completed = subprocess.run(
                [python, os.path.abspath(__file__), "--peer-run", spec],
                capture_output=True,
                text=True,
                timeout=PEER_TIMEOUT,
            )
        except subprocess.TimeoutExpired:
            return None
        if completed.returncode != 0:
            raise RuntimeError(f"peer failed on {spec}:\n{completed.stderr}")
        counts = json.loads(completed.stdout.strip().splitlines()[-1])
        times.append(counts["time"])
        if len(times) == 1:
            wanted = 7 if counts["time"] < 2 else 3 if counts["time"] < 20 else 1
    counts["time"] = statistics.median(times)
    counts["runs"] = len(times)
    return counts


# --- the table ---------------------------------------------------------------------------------------------


def dominated(spec, failed):
    """A case no smaller than one the peer did not finish (every parameter >=)."""
    family, p = parse(spec)
    return any(f == family and all(p.get(k, 0) >= v for k, v in q.items()) for f, q in failed)


def main(argv):
    peer = DEFAULT_PEER
    specs = []
    arguments = iter(argv)
    for argument in arguments:
        if argument == "--no-peer":
            peer = None
        elif argument == "--peer":
            peer = next(arguments)
        else:
            specs.append(argument)
    specs = specs or default_grid()
    if peer is not None and not os.path.exists(peer):
        print(f"(peer interpreter {peer} not found: the peer's columns stay empty)")
        peer = None
    print(
        "| problem | size | matrix dim | #moments | entries (i<=j) | construct ms | ns/entry | native ms "
        "| construct/native | export ms | positions | ns/position | peer ms | peer runs | peer/ours |"
    )
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    failed = []
    for spec in specs:
        family, p = parse(spec)
        ours = measure_ours(family, p)
        ours["native"] = measure_native(spec)
        entries = ours["dim"] * (ours["dim"] + 1) // 2
        peer_cell = runs_cell = ratio_cell = "skipped" if peer is not None else ""
        moments = str(ours["moments"])
        if peer is not None and not dominated(spec, failed):
            result = measure_peer(peer, spec)
            if result is None:
                failed.append((family, p))
                peer_cell, runs_cell, ratio_cell = f"DNF (> {PEER_TIMEOUT:.0f} s)", "1", ""
            else:
                peer_cell = f"{result['time'] * 1e3:.4g}"
                runs_cell = str(result["runs"])
                ratio_cell = f"{result['time'] / ours['construct']:.0f}x"
                if result["moments"] != ours["moments"] or result["dim"] != ours["dim"]:
                    moments += f" (peer: dim {result['dim']}, {result['moments']})"
        size = ", ".join(f"{k}={v}" for k, v in p.items())
        print(
            f"| {family} | {size} | {ours['dim']} | {moments} | {entries} | {ours['construct'] * 1e3:.4g} "
            f"| {ours['construct'] * 1e9 / entries:.1f} | {ours['native'] * 1e3:.4g} "
            f"| {ours['construct'] / ours['native']:.2f} | {ours['export'] * 1e3:.4g} | {ours['positions']} "
            f"| {ours['export'] * 1e9 / max(ours['positions'], 1):.1f} | {peer_cell} | {runs_cell} | {ratio_cell} |",
            flush=True,
        )


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--peer-run":
        peer_run(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "--native-run":
        native_run(sys.argv[2])
    else:
        main(sys.argv[1:])
