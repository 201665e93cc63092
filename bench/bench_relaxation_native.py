"""Native construction against the floor program, side by side in one run.

Runs build/bench/relaxation_bench (the complete set_relaxation of every case of the benchmark families) and
the floor program of ../shared/bench/floor.cpp (the least work for the same moment matrices: generating set,
moment matrix and, where there are operator constraints, localising matrices) on the same cases, and prints
per case: dim, #moments, entries, our median ms and ns per entry, the floor's median ms (generating set +
moment matrix + localising), the ratio, and our peak of live heap bytes against 16 bytes per stored position.
Each program runs several rounds (3 unless --rounds says otherwise); the times are the medians over rounds of
each program's own median.
Usage: python bench/bench_relaxation_native.py [--rounds N] [case ...]   (cases like npa_proj:m=4,level=4)
"""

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
    rounds = 3
    if args[:1] == ["--rounds"]:
        rounds, args = int(args[1]), args[2:]
    cases = args
    if not FLOOR.exists() or FLOOR.stat().st_mtime < FLOOR_SOURCE.stat().st_mtime:
        subprocess.run(["g++", "-O2", "-std=c++20", "-o", str(FLOOR), str(FLOOR_SOURCE)], check=True)

    def run(program):
        return rows(subprocess.run([str(program), *cases], check=True, capture_output=True, text=True).stdout)

    # Both programs in turn, several rounds, the order swapped every round: a slow spell of the machine then
    # lands on one round of one side, and the per-case medians leave it out.
    ours_runs, floor_runs = [], []
    for r in range(rounds):
        for program in (OURS, FLOOR) if r % 2 == 0 else (FLOOR, OURS):
            (ours_runs if program == OURS else floor_runs).append(run(program))
    print(f"medians of {rounds} rounds")
    print("| case | dim | #moments | entries | velmora ms | ns/entry | floor ms | ratio | peak MiB "
          "| peak / (16 B x positions) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for k, (mine, theirs) in enumerate(zip(ours_runs[0], floor_runs[0])):
        name, dim, moments, entries, _, _, _, peak, per_position = mine
        if (dim, moments) != (theirs[2], theirs[3]):
            raise SystemExit(f"{name}: dim/#moments {dim}/{moments} but the floor counts {theirs[2]}/{theirs[3]}")
        ms = statistics.median(float(run[k][4]) for run in ours_runs)
        reference = statistics.median(floor_ms(run[k]) for run in floor_runs)
        print(f"| {name} | {dim} | {moments} | {entries} | {ms:.4g} | {ms * 1e6 / int(entries):.1f} | "
              f"{reference:.4g} | {ms / reference:.2f}x | {peak} | {per_position} |")


if __name__ == "__main__":
    main()
