"""velmora.quantum from scenario to bound, beside ncpol2sdpa 1.14.0 (generate_measurements,
projective_measurement_constraints, pauli_constraints).

Cases (bench/quantum_cases.py): I3322 at levels 1, "1+AB", 2 and 3, CGLMP with 3 outcomes at "1+AB", and the
Heisenberg ring of 6, 8 and 10 sites at level 2. Each side runs every case in a fresh interpreter whose imports
and solvers are warmed up first, then times construction (ours: ``bell_scenario``/``pauli`` to the
``Relaxation``; the peer: its operators to ``get_relaxation``) and the solve (ours: ``velmora.solve``, assembly
included; the peer: ``solve(solver="cvxpy")``), with the case's solver on both sides (Clarabel, or SCS with
eps 1e-6 for the larger blocks). A run that exceeds 300 s is reported as not finished.

    python bench/bench_quantum.py [--peer-python PATH] [--only SUBSTRING ...] [--construct-only SUBSTRING ...]
                                  [--repeats N]

``--construct-only`` times only the construction of the matching cases (both sides). The peer's interpreter
defaults to build/venv-bench-peer/bin/python (scripts/bench.sh creates it).
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from quantum_cases import CASES, SCS_SETTINGS, bell_case, bell_objective, ring_edges  # noqa: E402

TIMEOUT = 300.0


# ---- our side, in a fresh interpreter ----------------------------------------------------------------------


def run_ours(name, construct_only):
    import velmora
    from velmora import quantum

    family, params = CASES[name]
    # Warm-up: the imports (those made on first use too) and a first solve with each solver, as the peer imports
    # its modules and warms up its solvers before timing.
    s = quantum.bell_scenario([[2], [2]])
    for solver in ("clarabel", "scs"):
        velmora.solve(s.problem(s.p((0, 0), (0, 0))).relax("1+AB"), solver=solver)
    options = SCS_SETTINGS if params["solver"] == "scs" else {}

    start = time.perf_counter()
    if family == "bell":
        outcomes, terms = bell_case(params)
        s = quantum.bell_scenario(outcomes)
        objective = bell_objective(terms, s.marginal)
        relaxation = s.problem(objective).relax(params["level"])
        maximize = True
    else:
        n = params["sites"]
        x, y, z, rules = quantum.pauli(n)
        objective = sum(p[i] * p[j] for p in (x, y, z) for i, j in ring_edges(n))
        relaxation = velmora.Problem(objective, substitutions=rules).relax(params["level"])
        maximize = False
    built = time.perf_counter()
    out = {"construct": built - start, "dim": relaxation.blocks[0].size, "moments": relaxation.moment_count,
           "complex": not relaxation.is_real}
    if not construct_only:
        result = velmora.solve(relaxation, maximize=maximize, solver=params["solver"], **options)
        out.update(solve=time.perf_counter() - built, value=result.value, status=result.status)
    print(json.dumps(out))


# ---- the comparison ------------------------------------------------------------------------------------------


def once(command):
    try:
        completed = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    if completed.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{completed.stderr[-2000:]}")
    return json.loads(completed.stdout.strip().splitlines()[-1])


def repeated(command, repeats):
    """Medians over fresh interpreters; one run when the first takes over 20 s; None when it does not finish."""
    first = once(command)
    if first is None:
        return None
    runs = [first]
    if first["construct"] + first.get("solve", 0.0) < 20:
        runs += [once(command) for _ in range(repeats - 1)]
    runs = [run for run in runs if run is not None]
    median = {key: statistics.median(run[key] for run in runs) for key in ("construct", "solve") if key in first}
    return {**first, **median, "repeats": len(runs)}


def seconds(value):
    if value is None:
        return ""
    return f"{value * 1e3:.2f} ms" if value < 1 else f"{value:.2f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peer-python", default=os.path.join(HERE, "..", "build", "venv-bench-peer", "bin", "python"))
    parser.add_argument("--only", nargs="*", default=[])
    parser.add_argument("--construct-only", nargs="*", default=[])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--run", help=argparse.SUPPRESS)  # one run of our side: CASE [--no-solve]
    parser.add_argument("--no-solve", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run:
        return run_ours(args.run, args.no_solve)
    have_peer = os.path.exists(args.peer_python)
    if not have_peer:
        print(f"peer interpreter {args.peer_python!r} not found: run scripts/bench.sh; peer columns left empty")
    print(f"Python {sys.version.split()[0]}; medians of {args.repeats} fresh interpreters (1 when a run takes "
          f"over 20 s); {TIMEOUT:.0f} s bound per run")
    header = ("case", "solver", "dim", "peer dim", "construct", "peer construct", "construct speed-up", "total",
              "peer total", "total speed-up", "bound", "peer bound")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    unfinished: list[tuple[str, dict]] = []  # (family, params) of peer runs over the bound
    for name, (family, params) in CASES.items():
        if args.only and not any(text in name for text in args.only):
            continue
        construct_only = any(text in name for text in args.construct_only)
        flag = ["--no-solve"] if construct_only else []
        mine = repeated([sys.executable, os.path.abspath(__file__), "--run", name, *flag], args.repeats)
        # A larger ring than one the peer did not finish is not run for it.
        skip = any(f == family == "heisenberg" and params["sites"] >= p["sites"] for f, p in unfinished)
        theirs = None
        if have_peer and not skip:
            theirs = repeated([args.peer_python, os.path.join(HERE, "quantum_peer.py"), name, *flag], args.repeats)
            if theirs is None:
                unfinished.append((family, params))
        missing = ("not finished", "not run (a smaller one did not finish)" if skip else
                   "not finished" if have_peer else "")
        row = [name, "-" if construct_only else params["solver"]]
        row += [str(run["dim"]) + (" (complex)" if run.get("complex") else "") if run else text
                for run, text in zip((mine, theirs), missing)]
        row += [seconds(mine and mine["construct"]), seconds(theirs and theirs["construct"])]
        row.append(f"{theirs['construct'] / mine['construct']:.0f}x" if mine and theirs else "")
        totals = [run["construct"] + run["solve"] if run and "solve" in run else None for run in (mine, theirs)]
        row += [seconds(totals[0]), seconds(totals[1])]
        row.append(f"{totals[1] / totals[0]:.1f}x" if None not in totals else "")
        row += [f"{run['value']:.7f} ({run['status']})" if run and "value" in run else "" for run in (mine, theirs)]
        print("| " + " | ".join(row) + " |", flush=True)


if __name__ == "__main__":
    main()
