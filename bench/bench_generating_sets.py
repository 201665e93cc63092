"""Generating sets of commuting variables: time against the number of rows, level by level.

Commuting variables give the same monomial in every order of its factors, so the construction walks the
multisets of variables (C(n + L, L) of them up to level L), not the n**L tuples: the time per row should stay
flat as the level grows. Each line gives n, the level L, the rows of the moment matrix, the median time of the
generating set's levels 1 to L - 1 (between the log records that start level 1 and level L: the last level
has no record at its end, and the moment matrix follows at once), their rows, the time per row, and the median
of the whole construction (moment matrix included, timed in a run without log records). A last line shows a size that cannot be built failing at
once with MemoryError.
Usage: python bench/bench_generating_sets.py [--repeat N]
"""

from __future__ import annotations

import logging
import math
import statistics
import sys
import time

from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.relaxations import get_relaxation

CASES = [(2, level) for level in (10, 20, 25, 40, 60, 80)] + [(3, level) for level in (8, 12, 16, 20)]


class _Mark(logging.Handler):
    """Records when each level of the generating set starts."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.starts = []

    def emit(self, record):
        if record.getMessage().startswith("Generating monomials of length"):
            self.starts.append(time.perf_counter())


def measure(n: int, level: int) -> tuple[int, float, float]:
    x = generate_commutative_variables("x", n, real=True)
    logger = logging.getLogger("velmora.relaxations")
    mark = _Mark()
    logger.addHandler(mark)
    logger.setLevel(logging.DEBUG)
    try:
        get_relaxation(x, level, x[0])
    finally:
        logger.removeHandler(mark)
        logger.setLevel(logging.NOTSET)
    # The whole construction is timed again without records: forwarding them costs time of its own.
    start = time.perf_counter()
    relaxation = get_relaxation(x, level, x[0])
    end = time.perf_counter()
    return relaxation.moment_matrices[0].size, mark.starts[-1] - mark.starts[0], end - start


def main():
    repeat = int(sys.argv[2]) if sys.argv[1:2] == ["--repeat"] else 5
    print(f"{'n':>2} {'L':>4} {'rows':>6} {'levels 1..L-1 ms':>17} {'their rows':>10} {'us per row':>10} "
          f"{'whole ms':>10}")
    for n, level in CASES:
        runs = [measure(n, level) for _ in range(repeat)]
        rows = runs[0][0]
        early = math.comb(n + level - 1, level - 1) - 1  # rows of levels 1 .. L-1
        generating = statistics.median(r[1] for r in runs)
        whole = statistics.median(r[2] for r in runs)
        print(f"{n:>2} {level:>4} {rows:>6} {generating * 1e3:>17.3f} {early:>10} {generating / early * 1e6:>10.3f} "
              f"{whole * 1e3:>10.2f}")
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    start = time.perf_counter()
    try:
        get_relaxation(a, 40, a[0])
    except MemoryError as error:
        print(f"2 non-commuting variables at level 40: MemoryError after {(time.perf_counter() - start) * 1e3:.2f} "
              f"ms: {error}")


if __name__ == "__main__":
    main()
