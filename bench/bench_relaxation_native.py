"""Native construction against the floor program, side by side in one run.

Runs build/bench/relaxation_bench (the complete set_relaxation of every case of the benchmark families) and
the floor program of ../shared/bench/floor.cpp (the least work for the same moment matrices: generating set,
moment matrix and, where there are operator constraints, localising matrices) on the same cases, and prints
per case: dim, #moments, entries, our median ms and ns per entry, the floor's median ms (generating set +
moment matrix + localising), the ratio, and our peak of live heap bytes against 16 bytes per stored position.
Both programs run every case in turn, for several rounds (3 unless --rounds says otherwise), the order
swapped every round; the times are the medians over rounds of each program's own median,
the ratio the median over rounds of each round's ratio.
Our timed runs count no allocations (the floor counts none either); one more run measures the peak.
With --builder, build/bench/builder_bench (the general block builder: generating set, moment matrix and
localising matrices over its shared moment table) takes the place of relaxation_bench; it counts no peak.
Usage: python bench/bench_relaxation_native.py [--builder] [--rounds N] [case ...]   (cases like
npa_proj:m=4,level=4)
"""

import os
import re
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OURS = ROOT / "build" / "bench" / "relaxation_bench"
FLOOR_SOURCE = ROOT.parent / "shared" / "bench" / "floor.cpp"
FLOOR = ROOT / "build" / "bench" / "floor"


def rows(output):
    """The data rows of a markdown table, as lists of cells."""
    out = []
    for line in output.splitlines():
        if line.startswith("|") and not line.startswith("|---"):
            out.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return out[1:]


def floor_ms(row):
    genset, moment = float(row[5]), float(row[6])
    localising = re.match(r"([\d.]+) ms", row[12]) if len(row) > 12 else None
    return genset + moment + (float(localising.group(1)) if localising else 0.0)


def main():
    args = sys.argv[1:]
    ours_program = OURS
    if args[:1] == ["--builder"]:
        ours_program, args = ROOT / "build" / "bench" / "builder_bench", args[1:]
    rounds = 3
    if args[:1] == ["--rounds"]:
        rounds, args = int(args[1]), args[2:]
    if not FLOOR.exists() or FLOOR.stat().st_mtime < FLOOR_SOURCE.stat().st_mtime:
        subprocess.run(["g++", "-O2", "-std=c++20", "-o", str(FLOOR), str(FLOOR_SOURCE)], check=True)

    def run(program, cases, **env):
        out = subprocess.run([str(program), *cases], check=True, capture_output=True, text=True,
                             env={**os.environ, **env}).stdout
        return rows(out)

    # The peak is the same in every run: measured once, with allocations counted; it also names the cases.
    counted = run(ours_program, args)
    cases = [row[0].replace("[", ":").rstrip("]") for row in counted]
    # Each program runs the whole list in one process, as a long-lived process would (a process started for one
    # small case grows and trims its heap on every repetition, which costs it up to a quarter of its time); both
    # in turn, the order swapped every round. The ratio is taken within each round, then its median over rounds.
    ours, floor = [[] for _ in cases], [[] for _ in cases]
    programs = ((ours_program, ours, {"RELAXATION_BENCH_NO_PEAK": "1"}), (FLOOR, floor, {}))
    for r in range(rounds):
        for program, runs, env in programs if r % 2 == 0 else programs[::-1]:
            for k, row in enumerate(run(program, cases, **env)):
                runs[k].append(row)
    print(f"medians of {rounds} rounds")
    print("| case | dim | #moments | entries | velmora ms | ns/entry | floor ms | ratio | peak MiB "
          "| peak / (16 B x positions) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for k, mine in enumerate(counted):
        name, dim, moments, entries, _, _, _, peak, per_position = mine
        theirs = floor[k][0]
        if (dim, moments) != (theirs[2], theirs[3]):
            raise SystemExit(f"{name}: dim/#moments {dim}/{moments} but the floor counts {theirs[2]}/{theirs[3]}")
        mine_ms = [float(row[4]) for row in ours[k]]
        floor_times = [floor_ms(row) for row in floor[k]]
        ms, reference = statistics.median(mine_ms), statistics.median(floor_times)
        # The ratio within each round, then its median: a slow spell that spans both runs of a round cancels.
        ratio = statistics.median(a / b for a, b in zip(mine_ms, floor_times))
        print(f"| {name} | {dim} | {moments} | {entries} | {ms:.4g} | {ms * 1e6 / int(entries):.1f} | "
              f"{reference:.4g} | {ratio:.2f}x | {peak} | {per_position} |", flush=True)


if __name__ == "__main__":
    main()
