"""A sweep of relaxations on a two-worker Dask LocalCluster beside two independent processes that solve half each.

The family: I3322 at level 2 (a 28 x 28 moment matrix, 154 moments) with the weight of its marginal <A0> swept
from -3 to -1 over COUNT problems. Per repetition (median of the repetitions printed):
- independent: two fresh interpreters, each solving its half with solve_many(executor=None), started together at
  one agreed instant after their imports; the time until the later one finishes. This is the floor: the same
  work on the same two cores with no engine at all.
- local cluster: solve_many(executor=client) on LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
  host 127.0.0.1), started and warmed up (velmora imported on both workers) before the clock starts.
- process pool: solve_many(executor=ProcessPoolExecutor(2)), warmed up the same way, for comparison.
The ratio is time / independent time (1.0 = no overhead). The per-task overhead is reported three ways: the
extra worker time per task, 2 * (cluster - independent) / COUNT; the client-side serialisation (pickling each
task's arguments and its result, and unpickling them); and the round trip of a task doing nothing through the
same client and window, which is the scheduling and transport cost alone.

Usage: python bench/bench_sweep.py [--count 200] [--repeats 3]
The machine's other load shows in every figure: compare the ratios, not the times, across runs.
"""

from __future__ import annotations

import argparse
import concurrent.futures as cf
import json
import multiprocessing
import os
import pickle
import statistics
import subprocess
import sys
import time


def i3322_family(count):
    import velmora
    from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables

    a = generate_noncommutative_variables("A", 3, projector=True)
    b = generate_noncommutative_variables("B", 3, projector=True)
    rest = (-a[1] - b[0] + a[0] * b[0] + a[0] * b[1] + a[0] * b[2] + a[1] * b[0] + a[1] * b[1] - a[1] * b[2]
            + a[2] * b[0] - a[2] * b[1])
    rules = {y * x: x * y for x in a for y in b}
    weights = [-3 + 2 * i / max(count - 1, 1) for i in range(count)]
    return [velmora.Problem(w * a[0] + rest, substitutions=rules) for w in weights]


def _half(which, count, start_at):
    """One of the independent processes: solve problems which, which + 2, ... of the family."""
    import velmora

    problems = i3322_family(count)[which::2]
    velmora.solve(problems[0].relax(2), maximize=True)  # warm the imports, as the cluster's workers are
    time.sleep(max(0.0, start_at - time.time()))
    late = time.time() - start_at
    results = velmora.solve_many(problems, level=2, maximize=True)
    print(json.dumps({"end": time.time(), "late": late, "optimal": sum(r.status == "optimal" for r in results)}))


def independent(count):
    start_at = time.time() + 8.0  # both interpreters imported and warmed up by then, on a busy machine too
    procs = [subprocess.Popen([sys.executable, __file__, "--half", str(i), "--count", str(count), "--start-at",
                               repr(start_at)], stdout=subprocess.PIPE, text=True) for i in (0, 1)]
    reports = [json.loads(p.communicate()[0].strip().splitlines()[-1]) for p in procs]
    if any(p.returncode for p in procs):
        raise RuntimeError("an independent process failed")
    late = max(r["late"] for r in reports)
    if late > 0.05:
        print(f"(an independent process started {late:.2f} s late: the machine is busy; its time counts)")
    return max(r["end"] for r in reports) - start_at, sum(r["optimal"] for r in reports)


def timed_sweep(problems, executor):
    import velmora

    start = time.perf_counter()
    results = velmora.solve_many(problems, level=2, maximize=True, executor=executor, progress=False)
    return time.perf_counter() - start, results


def _nothing(*args):
    return None


def round_trip(executor, count, window=8):
    """Seconds per task of COUNT tasks that do nothing, WINDOW outstanding at a time (as solve_many keeps)."""
    start = time.perf_counter()
    pending, submitted = set(), 0
    while submitted < count or pending:
        while submitted < count and len(pending) < window:
            pending.add(executor.submit(_nothing, submitted))
            submitted += 1
        done, pending = cf.wait(pending, return_when=cf.FIRST_COMPLETED)
    return (time.perf_counter() - start) / count


def serialisation(problems, results):
    """Client-side seconds per task to pickle and unpickle a task's arguments and its result."""
    start = time.perf_counter()
    for problem, result in zip(problems, results):
        pickle.loads(pickle.dumps((problem, {"level": 2}, True, {}), protocol=pickle.HIGHEST_PROTOCOL))
        pickle.loads(pickle.dumps(result, protocol=pickle.HIGHEST_PROTOCOL))
    return (time.perf_counter() - start) / len(problems)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--half", type=int)
    parser.add_argument("--start-at", type=float)
    args = parser.parse_args()
    if args.half is not None:
        return _half(args.half, args.count, args.start_at)

    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("bench_sweep: distributed is not installed (pip install '.[dask]'); skipped")
        return None
    import logging

    logging.getLogger("distributed").setLevel(logging.ERROR)
    problems = i3322_family(args.count)
    print(f"{args.count} relaxations of I3322 at level 2 on 2 workers, {os.cpu_count()} cores on this machine; "
          f"median of {args.repeats}")
    times = {"independent": [], "local cluster": [], "process pool": []}
    overhead = {"serialisation": [], "round trip (cluster)": [], "round trip (pool)": []}
    statuses = {}  # optimal results per way, last repetition (a solve may end "inaccurate": reported, not hidden)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as client, \
            cf.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("forkserver")) as pool:
        for executor in (client, pool):  # workers import velmora and solve once before any clock runs
            timed_sweep(problems[:4], executor)
        client_executor = client.get_executor(pure=False)
        for _ in range(args.repeats):
            elapsed, optimal = independent(args.count)
            times["independent"].append(elapsed)
            statuses["independent"] = optimal
            for name, executor in (("local cluster", client), ("process pool", pool)):
                elapsed, results = timed_sweep(problems, executor)
                times[name].append(elapsed)
                statuses[name] = sum(r.status == "optimal" for r in results)
            overhead["serialisation"].append(serialisation(problems, results))
            overhead["round trip (cluster)"].append(round_trip(client_executor, args.count))
            overhead["round trip (pool)"].append(round_trip(pool, args.count))

    floor = statistics.median(times["independent"])
    print(f"{'':16} {'seconds':>9} {'tasks/s':>9} {'ratio':>7} {'optimal':>8}")
    for name, values in times.items():
        median = statistics.median(values)
        print(f"{name:16} {median:9.2f} {args.count / median:9.1f} {median / floor:7.2f} {statuses[name]:8d}")
    cluster = statistics.median(times["local cluster"])
    print(f"per-task overhead of the cluster: {2 * (cluster - floor) / args.count * 1e3:.2f} ms of worker time "
          "(2 * (cluster - independent) / count)")
    for name, values in overhead.items():
        print(f"per-task {name}: {statistics.median(values) * 1e3:.2f} ms")
    return None


if __name__ == "__main__":
    main()
