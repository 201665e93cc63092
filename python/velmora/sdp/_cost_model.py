"""What solver="auto" expects each back end to cost on an SDP, from its block sizes and number of moments.

The two interior-point back ends spend their time on different dense factorisations:
- Clarabel factors the KKT system, in which a PSD block of d rows is a dense block of p = d(d+1)/2 squared:
  about p^3/3 flops and 8 p^2 bytes (times the fill of the factor) per block and iteration;
- SDPA forms and factors the Schur complement over the m moments: m^3/3 flops for the factor and about
  m * d^3 per block to form it, and 8 m^2 bytes.
The constants below turn these counts into seconds. They were fitted to `python bench/bench_solve.py --accurate`
and `--auto` (run them again to re-measure on another machine; each solve there runs in a fresh interpreter), on
a shared 2-core machine under load (load average about 10: the same solves take about 4 times less on an idle
one, e.g. I3322 level 3 with Clarabel 28 s idle against 121 s here). Whole solves, in seconds:

    case                      moments  PSD blocks   Clarabel      SDPA
    chsh level 1 / 2 / 3       11/31/61   5/13/25   0.001/0.03/0.03  0.06 (a fixed cost of tens of ms)
    I3322 level 3                 868       88       121           7.5
    npa_proj m=3 level 3          868       88        83          10.2
    nc_free n=4 level 3          2815       85        70          32
    lasserre n=8 level 3         3003   165, 45     > 8 GB       146

Fitted: Clarabel about 12 iterations at 2.5e9 flops per second; SDPA 4.95e-10 m^3 + 1.21e-8 m sum(d^3) seconds
in all (its Schur complement is formed more slowly than it is factored).
SCS (first order) is chosen only when neither interior-point method is expected to finish within
``TIME_BUDGET`` seconds (on the scale above) or ``MEMORY_BUDGET`` bytes (or the machine's memory, if less): it answers to a loose tolerance
(see result.accuracy).
"""

from __future__ import annotations

import os
from collections.abc import Sequence

#: Clarabel: flops per second of its dense factorisations, iterations, and fixed cost per solve.
CLARABEL_RATE, CLARABEL_ITERATIONS, CLARABEL_FIXED = 2.5e9, 12, 0.001
#: Clarabel's peak memory per byte of its dense KKT blocks (the factor's fill and the solver's copies).
CLARABEL_FILL = 7.0
#: SDPA: seconds per m^3 (factoring the Schur complement) and per m d^3 (forming it), and fixed cost per solve.
SDPA_FACTOR, SDPA_FORM, SDPA_FIXED = 4.95e-10, 1.21e-8, 0.05

TIME_BUDGET = 1800.0
MEMORY_BUDGET = 8 << 30
#: Clarabel is kept while it is expected to take at most this long, even where SDPA would be faster: sdpa-python
#: often stops in its phase pdFEAS (reported "inaccurate") at gaps near 1e-6, where Clarabel certifies "optimal".
CLARABEL_PREFERRED = 5.0


def clarabel_cost(dims: Sequence[int], n_moments: int) -> tuple[float, float]:
    """(seconds, bytes) expected of Clarabel."""
    packed = [d * (d + 1) / 2 for d in dims]
    seconds = CLARABEL_FIXED + CLARABEL_ITERATIONS * sum(p**3 / 3 for p in packed) / CLARABEL_RATE
    return seconds, CLARABEL_FILL * 8 * sum(p * p for p in packed)


def clarabel_kkt_bytes(dims: Sequence[int]) -> float:
    """Bytes of the dense KKT blocks alone (the upper triangle of each p x p block, a value and a row index per
    entry): a lower bound on what Clarabel allocates, before any fill or copy."""
    packed = [d * (d + 1) / 2 for d in dims]
    return 8.0 * sum(p * p + p for p in packed)


def machine_memory() -> int | None:
    """Bytes of physical memory of this machine, or None where the system does not say."""
    try:
        pages, page_size = os.sysconf("SC_PHYS_PAGES"), os.sysconf("SC_PAGE_SIZE")
    except (AttributeError, ValueError, OSError):
        return None
    return pages * page_size if pages > 0 and page_size > 0 else None


def sdpa_cost(dims: Sequence[int], n_moments: int) -> tuple[float, float]:
    """(seconds, bytes) expected of SDPA."""
    m = float(n_moments)
    seconds = SDPA_FIXED + SDPA_FACTOR * m**3 + SDPA_FORM * m * sum(float(d) ** 3 for d in dims)
    return seconds, 3 * 8 * m * m + 8 * 8 * sum(float(d) ** 2 for d in dims)


COSTS = {"clarabel": clarabel_cost, "sdpa": sdpa_cost}


def choose(dims: Sequence[int], n_moments: int, installed: Sequence[str]) -> tuple[str, dict[str, float]]:
    """(back end, expected seconds per interior-point back end) among ``installed`` back ends.

    Clarabel while it is expected to finish within ``CLARABEL_PREFERRED`` seconds; otherwise the fastest
    interior-point back end within the memory budget, unless none is expected to finish within the time budget and
    SCS is installed.
    """
    budget = min(MEMORY_BUDGET, machine_memory() or MEMORY_BUDGET)
    expected = {}
    for name, cost in COSTS.items():
        if name in installed:
            seconds, memory = cost(dims, n_moments)
            expected[name] = seconds if memory <= budget else float("inf")
    best = min(expected, key=expected.__getitem__, default="clarabel")
    if expected.get("clarabel", float("inf")) <= CLARABEL_PREFERRED:
        best = "clarabel"
    if (not expected or expected[best] > TIME_BUDGET) and "scs" in installed:
        return "scs", expected
    return best, expected
