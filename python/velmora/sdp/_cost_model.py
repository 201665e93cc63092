"""What solver="auto" expects each back end to cost on an SDP, from its block sizes and number of moments.

The two interior-point back ends spend their time on different dense factorisations:
- Clarabel factors the KKT system, in which a PSD block of d rows is a dense block of p = d(d+1)/2 squared:
  about p^3/3 flops and 8 p^2 bytes (times the fill of the factor) per block and iteration;
- SDPA forms and factors the Schur complement over the m moments: m^3/3 flops for the factor and about
  m * d^3 per block to form it, and 8 m^2 bytes.
The rates below turn these counts into seconds. They were fitted to `python bench/bench_solve.py --auto` (run it
again to re-measure on another machine; each solve there runs in a fresh interpreter) on a 2-core machine:

    case                        moments  blocks     Clarabel            SDPA
    chsh level 2..4               <=100  <=41       0.05-0.3 s          <0.1 s
    lasserre n=4 level 3            210  35, 15     0.2 s               0.1 s
    lasserre n=6 level 3            924  84, 28     12-15 s             8 s
    I3322 level 3                   868  88         28 s                2.1 s
    npa_proj m=3 level 3            868  88         27 s                7 s
    nc_free n=4 level 3            2815  85         12 s                43 s
    lasserre n=8 level 3           3003  165, 45    > 8 GB              166 s
    chsh level 5 (120 rows)          -   120        74 s, 3 GB          -

SCS (first order) is chosen only when neither interior-point method is expected to finish within
``TIME_BUDGET`` seconds or ``MEMORY_BUDGET`` bytes: it answers to a loose tolerance (see result.accuracy).
"""

from __future__ import annotations

from collections.abc import Sequence

#: Flops per second of each method's dense work, and its typical number of iterations on moment relaxations.
CLARABEL_RATE, CLARABEL_ITERATIONS = 9e9, 12
SDPA_RATE, SDPA_ITERATIONS = 4e9, 22
#: Clarabel's peak memory per byte of its dense KKT blocks (the factor's fill and the solver's copies).
CLARABEL_FILL = 7.0

TIME_BUDGET = 600.0
MEMORY_BUDGET = 8 << 30


def clarabel_cost(dims: Sequence[int], n_moments: int) -> tuple[float, float]:
    """(seconds, bytes) expected of Clarabel."""
    packed = [d * (d + 1) / 2 for d in dims]
    seconds = CLARABEL_ITERATIONS * sum(p**3 / 3 for p in packed) / CLARABEL_RATE
    return seconds, CLARABEL_FILL * 8 * sum(p * p for p in packed)


def sdpa_cost(dims: Sequence[int], n_moments: int) -> tuple[float, float]:
    """(seconds, bytes) expected of SDPA."""
    m = float(n_moments)
    seconds = SDPA_ITERATIONS * (m**3 / 3 + m * sum(float(d) ** 3 for d in dims)) / SDPA_RATE
    return seconds, 3 * 8 * m * m + 8 * 8 * sum(float(d) ** 2 for d in dims)


COSTS = {"clarabel": clarabel_cost, "sdpa": sdpa_cost}


def choose(dims: Sequence[int], n_moments: int, installed: Sequence[str]) -> tuple[str, dict[str, float]]:
    """(back end, expected seconds per interior-point back end) among ``installed`` back ends.

    The fastest interior-point back end within the memory budget, unless none is expected to finish within
    the time budget and SCS is installed.
    """
    expected = {}
    for name, cost in COSTS.items():
        if name in installed:
            seconds, memory = cost(dims, n_moments)
            expected[name] = seconds if memory <= MEMORY_BUDGET else float("inf")
    best = min(expected, key=expected.__getitem__, default="clarabel")
    if (not expected or expected[best] > TIME_BUDGET) and "scs" in installed:
        return "scs", expected
    return best, expected
