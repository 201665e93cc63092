"""From a problem to a bound: velmora (build, assemble, Clarabel) side by side with ncpol2sdpa (build, CVXPY, Clarabel).

For every case (bench/solve_cases.py) our side times, separately: construction (`get_relaxation`), export
(reading every moment and localising matrix with `as_row_col_data_format()`, for reference), assembly of the
SDP (`velmora.sdp.assemble`) and the solve (`velmora.solve` minus its assembly). The peer, ncpol2sdpa 1.14.0,
runs in its own virtual environment, a fresh interpreter per repetition (bench/solve_peer.py): construction
(`SdpRelaxation` + `get_relaxation`) and solve (`solve(solver="cvxpy")` with CVXPY's Clarabel). Both sides use
the same solver with its default tolerances, so the bounds must agree.

Targets: assembly <= 2x export; our whole path (construct + assemble + solve) faster than the peer's; the same
bound within 1e-6 (relative to max(1, |bound|)). The target applies to the pipeline's figures; "warm asm/exp"
repeats export and assembly back to back, without the solves between them, for reference.

    python bench/bench_solve.py [--peer-python PATH] [--only SUBSTRING ...]
    python bench/bench_solve.py --auto     # Clarabel, SDPA and SCS on growing problems: the cost model of "auto"
    python bench/bench_solve.py --accurate # I3322, npa_proj, nc_free, lasserre at level 3 to about 1e-7, with
                                           # SDPA on the written file, ncpolopt and ncpol2sdpa beside velmora
    python bench/bench_solve.py --pops     # Rosenbrock and chained singular, n = 20, 40, 100, correlative sparsity
                                           # at level 2: velmora's error against ncpolopt's and ncpol2sdpa's, Clarabel

The peer's interpreter defaults to build/venv-bench-peer/bin/python (scripts/bench.sh creates it); without
it the peer columns are left empty.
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

import velmora  # noqa: E402
from solve_cases import (  # noqa: E402
    ACCURATE_CASES, CASES, I3322_CORRELATORS, I3322_MARGINALS_A, I3322_MARGINALS_B, MAXIMIZE, POP_CASES, POP_MINIMUM,
    POP_OBJECTIVES, case_name, chsh_terms, lasserre_objective, npa_coefficients)
from velmora.polynomials.commutative_polynomials import generate_commutative_variables  # noqa: E402
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables  # noqa: E402
from velmora.relaxations import get_relaxation  # noqa: E402

PEER_TIMEOUT = 300.0
MIN_REPEATS, MIN_SECONDS = 5, 2.0
TOLERANCE = 1e-6


# ---- our side ----------------------------------------------------------------------------------------------


def setup(family, params):
    """A thunk building the relaxation; variables, objective and constraints are made beforehand."""
    level = params["level"]
    if family in ("chsh", "npa_proj"):
        m = params.get("m", 2)
        projector = family == "npa_proj"
        flags = {"projector": True} if projector else {"hermitian": True}
        a = generate_noncommutative_variables("A", m, **flags)
        b = generate_noncommutative_variables("B", m, **flags)
        rules = {y * x: x * y for x in a for y in b}
        if projector:
            objective = sum(c * a[x] * b[y] for (x, y), c in npa_coefficients(m).items()) - sum(a) - sum(b)
        else:
            rules.update({x * x: 1 for x in a + b})
            objective = sum(sign * a[x] * b[y] for (x, y), sign in chsh_terms())
        return lambda: get_relaxation(a + b, level, objective, substitutions=rules)
    if family == "i3322":
        a = generate_noncommutative_variables("A", 3, projector=True)
        b = generate_noncommutative_variables("B", 3, projector=True)
        rules = {y * x: x * y for x in a for y in b}
        objective = sum(c * a[x] * b[y] for (x, y), c in I3322_CORRELATORS.items())
        objective = objective + sum(c * a[x] for x, c in I3322_MARGINALS_A.items())
        objective = objective + sum(c * b[y] for y, c in I3322_MARGINALS_B.items())
        return lambda: get_relaxation(a + b, level, objective, substitutions=rules)
    if family == "nc_free":
        x = generate_noncommutative_variables("X", params["n"], hermitian=True)
        objective = sum(x[1:], 1 * x[0]) + sum(xi * xj for xi in x for xj in x)
        return lambda: get_relaxation(x, level, objective)
    if family == "lasserre":
        x = generate_commutative_variables("x", params["n"], real=True)
        objective = lasserre_objective(x)
        ball = 1 - sum(v * v for v in x) >= 0
        return lambda: get_relaxation(x, level, objective, operator_constraints=[ball])
    raise ValueError(family)


def export(relaxation):
    for matrix in relaxation.moment_matrices.values():
        matrix.as_row_col_data_format()
    for group in (relaxation.localising_moment_matrices_equalities, relaxation.localising_moment_matrices_inequalities):
        for matrices in group.values():
            for matrix in matrices:
                matrix.as_row_col_data_format()


def timed(thunk):
    start = time.perf_counter()
    result = thunk()
    return time.perf_counter() - start, result


def ours(family, params, solver="clarabel"):
    build = setup(family, params)
    maximize = MAXIMIZE[family]
    rows = []
    started = time.perf_counter()
    while len(rows) < MIN_REPEATS or time.perf_counter() - started < MIN_SECONDS:
        construct, relaxation = timed(build)
        export_time, _ = timed(lambda: export(relaxation))
        assemble, _ = timed(lambda: velmora.sdp.assemble(relaxation, maximize=maximize))
        result = velmora.solve(relaxation, maximize=maximize, solver=solver)
        rows.append((construct, export_time, assemble, result.total_time - result.assembly_time))
        if len(rows) >= MIN_REPEATS and time.perf_counter() - started > 10 * MIN_SECONDS:
            break
    medians = [statistics.median(column) for column in zip(*rows)]
    # Export and assembly again, back to back on one relaxation with no solve between them: in the loop above
    # each follows the previous repetition's solve, which leaves the caches cold.
    warm = []
    started = time.perf_counter()
    while len(warm) < MIN_REPEATS or (len(warm) < 1000 and time.perf_counter() - started < 0.2):
        export_time, _ = timed(lambda: export(relaxation))
        assemble, _ = timed(lambda: velmora.sdp.assemble(relaxation, maximize=maximize))
        warm.append((export_time, assemble))
    warm_export, warm_assemble = (statistics.median(column) for column in zip(*warm))
    matrix = relaxation.moment_matrices[0]
    return {
        "construct": medians[0], "export": medians[1], "assemble": medians[2], "solve": medians[3],
        "warm ratio": warm_assemble / warm_export,
        "total": medians[0] + medians[2] + medians[3], "value": result.value, "status": result.status,
        "dim": matrix.size, "moments": len(matrix.as_row_col_data_format()), "repeats": len(rows),
        "largest_block": max(block.dim for block in velmora.sdp.assemble(relaxation).blocks),
    }


# ---- the peer ----------------------------------------------------------------------------------------------


def peer_once(python, family, params):
    command = [python, os.path.join(HERE, "solve_peer.py"), family, json.dumps(params)]
    try:
        completed = subprocess.run(command, capture_output=True, text=True, timeout=PEER_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    if completed.returncode != 0:
        raise RuntimeError(f"peer failed on {case_name(family, params)}:\n{completed.stderr[-2000:]}")
    return json.loads(completed.stdout.strip().splitlines()[-1])


def peer(python, family, params):
    """Medians over fresh interpreters: 7 repetitions under 2 s, 3 under 20 s, 1 above; None when DNF."""
    first = peer_once(python, family, params)
    if first is None:
        return None
    total = first["construct"] + first["solve"]
    repeats = 7 if total < 2 else 3 if total < 20 else 1
    runs = [first] + [peer_once(python, family, params) for _ in range(repeats - 1)]
    median = {key: statistics.median(run[key] for run in runs) for key in ("construct", "solve")}
    return {**first, **median, "total": median["construct"] + median["solve"], "repeats": repeats}


# ---- report ------------------------------------------------------------------------------------------------


def ms(seconds):
    """Milliseconds with three significant figures or more (the small cases take microseconds)."""
    if seconds is None:
        return ""
    value = seconds * 1e3
    return f"{value:.3f}" if value < 1 else f"{value:.2f}" if value < 10 else f"{value:.1f}"


def dominated(dnf, family, params):
    """Larger cases of a family whose smaller case did not finish are not run."""
    return any(f == family and all(params[k] >= p[k] for k in p) for f, p in dnf)


def run_comparison(peer_python, only):
    have_peer = peer_python and os.path.exists(peer_python)
    if not have_peer:
        print(f"peer interpreter {peer_python!r} not found: run scripts/bench.sh to create it; peer columns left empty")
    print(f"Python {sys.version.split()[0]}; medians in ms; ours: >= {MIN_REPEATS} repeats or {MIN_SECONDS:.0f} s "
          "in-process; peer: fresh interpreter per repeat")
    header = ("case", "dim", "moments", "construct", "export", "assemble", "asm/exp", "warm asm/exp", "solve",
              "ours total", "peer build", "peer solve", "peer total", "speed-up", "bound", "peer bound", "agree")
    print(" | ".join(header))
    print(" | ".join("---" for _ in header))
    dnf, failures = [], []
    for family, params in CASES:
        name = case_name(family, params)
        if only and not any(text in name for text in only):
            continue
        mine = ours(family, params)
        theirs = None
        if have_peer and not dominated(dnf, family, params):
            theirs = peer(peer_python, family, params)
            if theirs is None:
                dnf.append((family, params))
        ratio = mine["assemble"] / mine["export"]
        row = [name, str(mine["dim"]), str(mine["moments"]), ms(mine["construct"]), ms(mine["export"]),
               ms(mine["assemble"]), f"{ratio:.2f}", f"{mine['warm ratio']:.2f}", ms(mine["solve"]),
               ms(mine["total"])]
        if theirs is not None:
            agree = abs(mine["value"] - theirs["value"]) <= TOLERANCE * max(1.0, abs(theirs["value"]))
            row += [ms(theirs["construct"]), ms(theirs["solve"]), ms(theirs["total"]),
                    f"{theirs['total'] / mine['total']:.1f}x", f"{mine['value']:.7f}", f"{theirs['value']:.7f}",
                    "yes" if agree else "NO"]
            if theirs["dim"] != mine["dim"]:
                failures.append(f"{name}: matrix dim {mine['dim']} here, {theirs['dim']} for the peer")
            if not agree:
                failures.append(f"{name}: bound {mine['value']!r} here, {theirs['value']!r} for the peer")
            if theirs["total"] <= mine["total"]:
                failures.append(f"{name}: the peer's whole path is faster")
        else:
            row += ["DNF" if have_peer else "", "", "", "", f"{mine['value']:.7f}", "", ""]
        if ratio > 2:
            failures.append(f"{name}: assembly takes {ratio:.2f}x the export time (target <= 2)")
        if mine["status"] != "optimal":
            failures.append(f"{name}: status {mine['status']}")
        print(" | ".join(row), flush=True)
    print()
    print("targets met" if not failures else "targets missed:\n  " + "\n  ".join(failures))


AUTO_SWEEP = (
    [("chsh", {"level": level}) for level in (2, 3, 4, 5, 6)]
    + [("npa_proj", {"m": 3, "level": 2}), ("lasserre", {"n": 3, "level": 3})]
    + [("lasserre", {"n": n, "level": 2}) for n in (4, 5, 6, 7)]
    + [("lasserre", {"n": n, "level": 3}) for n in (4, 5, 6, 7, 8)]
    + [("lasserre", {"n": n, "level": 4}) for n in (4, 5)]
    + [("npa_proj", {"m": 4, "level": 2}), ("npa_proj", {"m": 3, "level": 3}), ("npa_proj", {"m": 4, "level": 3})]
)
# Each solve of the sweep runs in a fresh interpreter under these caps: Clarabel's memory grows with the square
# of a PSD block's packed size, and the machine is shared.
AUTO_MEMORY_CAP = 8 << 30
AUTO_TIMEOUT = 300.0
AUTO_SOLVERS = {
    "clarabel": ("clarabel", {}),
    "sdpa": ("sdpa", {}),
    "scs": ("scs", {}),
    "scs 1e-6": ("scs", {"eps_abs": 1e-6, "eps_rel": 1e-6}),
}


def auto_once(family, params, solver, options):
    """One solve in this interpreter, after a warm-up solve (the solver's first call costs tens of ms)."""
    import resource

    velmora.solve(setup("chsh", {"level": 1})(), maximize=True, solver=solver)
    build = setup(family, params)
    samples, constructs = [], []
    while len(samples) < 3 and sum(samples) < 5.0:
        construct, relaxation = timed(build)
        result = velmora.solve(relaxation, maximize=MAXIMIZE[family], solver=solver, **options)
        samples.append(result.total_time)
        constructs.append(construct)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    return {"time": statistics.median(samples), "construct": statistics.median(constructs), "value": result.value,
            "status": result.status, "iterations": result.iterations, "peak": peak, "solver": result.solver,
            "gap": result.accuracy.relative_gap if result.accuracy else float("nan"), "repeats": len(samples)}


def _capped_child(call):
    """`call` (an expression on the bench_solve module, ``b``) in a fresh interpreter under the memory cap and the
    time-out: its JSON result, or a text when it did not finish."""
    import resource

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (AUTO_MEMORY_CAP, AUTO_MEMORY_CAP))

    code = f"import sys, json; sys.path.insert(0, {HERE!r}); import bench_solve as b; print(json.dumps({call}))"
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=AUTO_TIMEOUT,
                              preexec_fn=cap)
    except subprocess.TimeoutExpired:
        return f"> {AUTO_TIMEOUT:.0f} s"
    if done.returncode != 0:
        return f"> {AUTO_MEMORY_CAP >> 30} GB" if "memory" in done.stderr.lower() or done.returncode < 0 else "failed"
    return json.loads(done.stdout.strip().splitlines()[-1])


def auto_child(family, params, label, solvers="AUTO_SOLVERS"):
    """auto_once in a fresh interpreter under the memory cap and the time-out; a text when it did not finish."""
    return _capped_child(f"b.auto_once({family!r}, {params!r}, *b.{solvers}[{label!r}])")


def run_auto(only):
    """Clarabel against SCS (its default tolerance 1e-4, and 1e-6) on growing problems: where "auto" switches.

    Every solve runs in a fresh interpreter; times are medians of up to 3 solves (fewer past 5 s) after a warm-up
    solve. "packed" is the number of entries of the packed PSD blocks; Clarabel's KKT system holds a dense block of
    its square.
    """
    print("case | largest PSD block | packed | variables | " + " | ".join(
        f"{label} ms | {label} MB" for label in AUTO_SOLVERS) + " | clarabel bound | scs bound | scs 1e-6 bound")
    print(" | ".join("---" for _ in range(4 + 2 * len(AUTO_SOLVERS) + 3)))
    given_up = set()
    for family, params in sorted(AUTO_SWEEP, key=lambda case: _largest_block(*case)):
        name = case_name(family, params)
        if only and not any(text in name for text in only):
            continue
        problem = velmora.sdp.assemble(setup(family, params)())
        dims = [block.dim for block in problem.blocks]
        row = [name, str(max(dims)), str(sum(d * (d + 1) // 2 for d in dims)), str(problem.n_vars)]
        bounds = []
        for label in AUTO_SOLVERS:
            outcome = "skipped: smaller case did not finish" if label in given_up else auto_child(family, params, label)
            if isinstance(outcome, dict):
                row += [ms(outcome["time"]), f"{outcome['peak'] / 2**20:.0f}"]
                status = "" if outcome["status"] == "optimal" else f" ({outcome['status']})"
                bounds.append(f"{outcome['value']:.7f}{status}")
            else:
                given_up.add(label)
                row += [outcome, ""]
                bounds.append("")
        print(" | ".join(row + bounds), flush=True)


# velmora's side of --accurate: each in a fresh interpreter under the caps of the sweep.
ACCURATE_SOLVERS = {"auto": ("auto", {}), "sdpa": ("sdpa", {}), "clarabel": ("clarabel", {})}


def sdpa_file_once(family, params):
    """SDPA on the file velmora writes, read and solved by sdpa-python (importsdpa + solve), in this interpreter."""
    import tempfile

    import sdpap

    relaxation = setup(family, params)()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "relaxation.dat-s")
        mapping = velmora.write_sdpa(relaxation, path, maximize=MAXIMIZE[family])
        start = time.perf_counter()
        a, b, c, cone, range_cone = sdpap.importsdpa(path)
        read = time.perf_counter()
        _, _, info, _, sdpa_info = sdpap.solve(a, b, c, cone, range_cone, {"print": "no"})
        done = time.perf_counter()
    return {"time": done - start, "read": read - start, "value": -mapping.objective_sign * info["primalObj"],
            "status": str(sdpa_info["phasevalue"])}


def sdpa_file_child(family, params):
    return _capped_child(f"b.sdpa_file_once({family!r}, {params!r})")


def peer_child(python, script, family, params):
    """One repetition of a peer script in its own interpreter; a text when it did not finish."""
    if not python or not os.path.exists(python):
        return "not installed"
    import resource

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (AUTO_MEMORY_CAP, AUTO_MEMORY_CAP))

    command = [python, os.path.join(HERE, script), family, json.dumps(params)]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=AUTO_TIMEOUT, preexec_fn=cap)
    except subprocess.TimeoutExpired:
        return f"> {AUTO_TIMEOUT:.0f} s"
    if done.returncode != 0:
        return "failed: " + (done.stderr.strip().splitlines() or ["?"])[-1][:60]
    outcome = json.loads(done.stdout.strip().splitlines()[-1])
    outcome["time"] = outcome["construct"] + outcome["solve"]
    return outcome


def run_accurate(only, peer_python, ncpolopt_python):
    """velmora's whole path (construct + assemble + solve; "auto", SDPA, Clarabel) beside SDPA on the written file
    and the peers, on the cases of ACCURATE_CASES. Every run is a fresh interpreter (velmora: median of up to 3
    solves, fewer past 5 s; the rest: one run each, as each takes seconds to minutes). Times in seconds."""
    print("case | moments | blocks | velmora auto (solver) | velmora sdpa | sdpa gap | velmora clarabel | "
          "sdpa on file (read) | ncpolopt clarabel | ncpol2sdpa cvxpy/clarabel | bounds: sdpa, clarabel, file, "
          "ncpolopt, ncpol2sdpa")
    print(" | ".join("---" for _ in range(11)))

    def cell(outcome, key="time"):
        return f"{outcome[key]:.2f}" if isinstance(outcome, dict) else outcome

    def bound(outcome):
        if not isinstance(outcome, dict):
            return "-"
        status = outcome.get("status", "")
        return f"{outcome['value']:.8f}" + ("" if status in ("optimal", "pdOPT") else f" ({status})")

    for family, params in ACCURATE_CASES:
        name = case_name(family, params)
        if only and not any(text in name for text in only):
            continue
        problem = velmora.sdp.assemble(setup(family, params)(), maximize=MAXIMIZE[family])
        ours_ = {label: auto_child(family, params, label, "ACCURATE_SOLVERS") for label in ACCURATE_SOLVERS}
        for outcome in ours_.values():
            if isinstance(outcome, dict):
                outcome["time"] += outcome["construct"]
        from_file = sdpa_file_child(family, params)
        ncpolopt = peer_child(ncpolopt_python, "solve_peer_ncpolopt.py", family, params)
        ncpol2sdpa = peer_child(peer_python, "solve_peer.py", family, params)
        auto = ours_["auto"]
        row = [name, str(problem.n_vars), ",".join(str(b.dim) for b in problem.blocks),
               cell(auto) + (f" ({auto['solver']})" if isinstance(auto, dict) else ""), cell(ours_["sdpa"]),
               f"{ours_['sdpa']['gap']:.1e}" if isinstance(ours_["sdpa"], dict) else "",
               cell(ours_["clarabel"]),
               cell(from_file) + (f" ({from_file['read']:.2f})" if isinstance(from_file, dict) else ""),
               cell(ncpolopt), cell(ncpol2sdpa),
               ", ".join(bound(o) for o in (ours_["sdpa"], ours_["clarabel"], from_file, ncpolopt, ncpol2sdpa))]
        print(" | ".join(row), flush=True)


def pops_once(family, params, solver):
    """velmora's bound on a polynomial family of --pops in this interpreter: Problem, relax, solve (timed together,
    after a warm-up solve; the objective is made beforehand, as on the peers' side)."""
    velmora.solve(setup("chsh", {"level": 1})(), maximize=True, solver=solver)
    x = generate_commutative_variables("x", params["n"], real=True)
    objective = POP_OBJECTIVES[family](x)
    start = time.perf_counter()
    relaxation = velmora.Problem(objective).relax(params["level"], sparsity=params["sparsity"])
    result = velmora.solve(relaxation, solver=solver)
    elapsed = time.perf_counter() - start
    return {"value": result.value, "status": result.status, "solver": result.solver, "time": elapsed,
            "worst": result.accuracy.worst if result.accuracy else float("nan"),
            "attempts": [f"{a.solver} {a.status}" for a in result.attempts]}


def run_pops(only, peer_python, ncpolopt_python):
    """The accuracy of the bound on the same solver: velmora (Clarabel, and "auto") beside ncpolopt (its direct
    Clarabel back end) and ncpol2sdpa (CVXPY with Clarabel), each peer with its own chordal extension of the
    correlative sparsity pattern, on POP_CASES. Each cell is one run in a fresh interpreter under the memory cap and
    a 300 s time-out; its time (construct + solve) in seconds. error = value - the known minimum."""
    header = ("case", "velmora clarabel (value, error, status, worst, s)",
              "velmora auto (solver (attempts); value, error, status, worst, s)",
              "ncpolopt clarabel (value, error, status, s)", "ncpol2sdpa cvxpy/clarabel (value, error, status, s)")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))

    def cell(outcome, minimum, ours=False):
        if not isinstance(outcome, dict):
            return "timeout" if outcome.startswith(">") and outcome.endswith(" s") else outcome
        text = f"{outcome['value']:.9g}, {outcome['value'] - minimum:+.1e}, {outcome['status']}"
        if ours:
            text += f", {outcome['worst']:.1e}"
        return text + f", {outcome['time']:.2f}"

    def error(outcome, minimum):
        if not isinstance(outcome, dict) or outcome["value"] != outcome["value"]:
            return None
        return abs(outcome["value"] - minimum)

    verdicts = []
    for family, params in POP_CASES:
        name = case_name(family, params)
        if only and not any(text in name for text in only):
            continue
        minimum = POP_MINIMUM[family]
        ours_ = {solver: _capped_child(f"b.pops_once({family!r}, {params!r}, {solver!r})")
                 for solver in ("clarabel", "auto")}
        peers = {"ncpolopt": peer_child(ncpolopt_python, "solve_peer_ncpolopt.py", family, params),
                 "ncpol2sdpa": peer_child(peer_python, "solve_peer.py", family, params)}
        auto = ours_["auto"]
        auto_cell = cell(auto, minimum, ours=True)
        if isinstance(auto, dict):
            auto_cell = f"{auto['solver']} ({' then '.join(auto['attempts'])}); {auto_cell}"
        row = [f"{family} n={params['n']}", cell(ours_["clarabel"], minimum, ours=True), auto_cell,
               cell(peers["ncpolopt"], minimum), cell(peers["ncpol2sdpa"], minimum)]
        print("| " + " | ".join(row) + " |", flush=True)
        parts = []
        for label, outcome in ours_.items():
            mine = error(outcome, minimum)
            for peer_name, theirs in peers.items():
                peer_error = error(theirs, minimum)
                if mine is None:
                    verdict = "no value"
                elif peer_error is None:
                    verdict = "peer gave no value"
                else:
                    verdict = "yes" if mine <= peer_error else "NO"
                parts.append(f"{label} vs {peer_name}: {verdict}")
        verdicts.append(f"{family} n={params['n']}: " + ", ".join(parts))
    print()
    print("velmora |error| <= the peer's |error|:")
    for line in verdicts:
        print("  " + line)


def _largest_block(family, params):
    return max(block.dim for block in velmora.sdp.assemble(setup(family, params)()).blocks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_peer = os.path.join(os.path.dirname(HERE), "build", "venv-bench-peer", "bin", "python")
    parser.add_argument("--peer-python", default=os.environ.get("VELMORA_SOLVE_PEER_PYTHON", default_peer))
    parser.add_argument("--only", nargs="*", default=[], help="run only the cases whose name contains one of these")
    parser.add_argument("--auto", action="store_true", help="measure the costs behind solver='auto'")
    parser.add_argument("--accurate", action="store_true", help="level-3 cases to 1e-7 beside SDPA's file and peers")
    parser.add_argument("--pops", action="store_true", help="accuracy on sparse polynomial families beside the peers")
    default_ncpolopt = os.path.join(os.path.dirname(HERE), "build", "venv-bench-ncpolopt", "bin", "python")
    parser.add_argument("--ncpolopt-python", default=os.environ.get("VELMORA_NCPOLOPT_PYTHON", default_ncpolopt))
    arguments = parser.parse_args()
    if arguments.pops:
        run_pops(arguments.only, arguments.peer_python, arguments.ncpolopt_python)
    elif arguments.accurate:
        run_accurate(arguments.only, arguments.peer_python, arguments.ncpolopt_python)
    elif arguments.auto:
        run_auto(arguments.only)
    else:
        run_comparison(arguments.peer_python, arguments.only)


if __name__ == "__main__":
    main()
