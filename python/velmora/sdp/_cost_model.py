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
``TIME_BUDGET`` seconds (on the scale above) or ``MEMORY_BUDGET`` bytes (or the memory available, if less): it
rarely meets the tolerance of an "optimal" status. Peak memory was measured with ru_maxrss on Heisenberg rings at
level 2: Clarabel took 6.5 and 7.2 times its dense KKT blocks (134 and 74 rows), hence ``CLARABEL_FILL``.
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


def _meminfo(field: str, path: str = "/proc/meminfo") -> int | None:
    """A field of a ``key: value kB`` file such as /proc/meminfo or /proc/self/status, in bytes."""
    try:
        with open(path) as lines:
            for line in lines:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        return None
    return None


def _read_int(path: str) -> int | None:
    try:
        with open(path) as file:
            text = file.read().strip()
    except OSError:
        return None
    return int(text) if text.isdigit() else None


def _cgroup_room() -> int | None:
    """Bytes the process's cgroup (v2, else v1) may still take, or None without a limit."""
    try:
        with open("/proc/self/cgroup") as file:
            entries = [line.strip().split(":", 2) for line in file if line.strip()]
    except OSError:
        return None
    for _, controllers, path in entries:
        if controllers == "":  # cgroup v2
            limit = _read_int(f"/sys/fs/cgroup{path}/memory.max")
            used = _read_int(f"/sys/fs/cgroup{path}/memory.current")
        elif "memory" in controllers.split(","):
            limit = _read_int(f"/sys/fs/cgroup/memory{path}/memory.limit_in_bytes")
            used = _read_int(f"/sys/fs/cgroup/memory{path}/memory.usage_in_bytes")
        else:
            continue
        if limit is not None and limit < 1 << 60:  # v1 writes "no limit" as a huge number
            return max(limit - (used or 0), 0)
    return None


def available_memory() -> int | None:
    """Bytes this process can still allocate: the least of the memory the system has available, the room left
    under the address-space limit (RLIMIT_AS) and the room left in the process's cgroup; None where none is known."""
    candidates = [_meminfo("MemAvailable"), _cgroup_room()]
    try:
        import resource

        soft, _ = resource.getrlimit(resource.RLIMIT_AS)
        if soft != resource.RLIM_INFINITY:
            candidates.append(max(soft - (_meminfo("VmSize", "/proc/self/status") or 0), 0))
    except (ImportError, OSError, ValueError):
        pass
    known = [c for c in candidates if c is not None]
    if not known:
        return machine_memory()
    return min(known)


def sdpa_cost(dims: Sequence[int], n_moments: int) -> tuple[float, float]:
    """(seconds, bytes) expected of SDPA."""
    m = float(n_moments)
    seconds = SDPA_FIXED + SDPA_FACTOR * m**3 + SDPA_FORM * m * sum(float(d) ** 3 for d in dims)
    return seconds, 3 * 8 * m * m + 8 * 8 * sum(float(d) ** 2 for d in dims)


COSTS = {"clarabel": clarabel_cost, "sdpa": sdpa_cost}


def peak_bytes(name: str, dims: Sequence[int], n_moments: int) -> float:
    """Expected peak memory of an interior-point back end, fill and copies included (0 for others)."""
    cost = COSTS.get(name)
    return cost(dims, n_moments)[1] if cost is not None else 0.0


def rank(dims: Sequence[int], n_moments: int, installed: Sequence[str],
         available: int | None = None) -> tuple[list[str], dict[str, float]]:
    """(back ends in the order "auto" tries them, expected seconds per interior-point back end).

    The interior-point back ends that fit in memory (``available`` bytes; the budget for choosing is the least of
    that and ``MEMORY_BUDGET``) come first: Clarabel while it is expected to finish within ``CLARABEL_PREFERRED``
    seconds, then by expected time. SCS leads when none is expected to finish within ``TIME_BUDGET`` and is last
    otherwise. An interior-point back end that cannot fit in ``available`` bytes is not listed at all: an empty
    list means no installed back end can take the SDP.
    """
    budget = min(MEMORY_BUDGET, available or MEMORY_BUDGET)
    expected, fits = {}, []
    for name, cost in COSTS.items():
        if name in installed:
            seconds, memory = cost(dims, n_moments)
            expected[name] = seconds if memory <= budget else float("inf")
            if available is None or memory <= available:
                fits.append(name)
    order = sorted(fits, key=lambda name: (expected[name], name))
    if "clarabel" in order and expected["clarabel"] <= CLARABEL_PREFERRED:
        order.remove("clarabel")
        order.insert(0, "clarabel")
    if "scs" in installed:
        if not order or expected[order[0]] > TIME_BUDGET:
            order.insert(0, "scs")
        else:
            order.append("scs")
    return order, expected


def choose(dims: Sequence[int], n_moments: int, installed: Sequence[str],
           available: int | None = None) -> tuple[str, dict[str, float]]:
    """(the back end "auto" tries first, expected seconds per interior-point back end); see ``rank``.

    Without any back end that fits, the cheapest interior-point one is named (the caller refuses it)."""
    order, expected = rank(dims, n_moments, installed, available)
    if order:
        return order[0], expected
    return min(expected, key=expected.__getitem__, default="clarabel"), expected
