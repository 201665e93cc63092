"""Polynomial workloads through velmora, SymPy and SymEngine, side by side in one run.

Every library gets the same problem built from the same data; only the operation itself is timed
(operands are built beforehand). The number of terms of each result is compared once per workload as a
sanity check that the libraries computed the same thing.
"""

import functools
import operator
import random
import statistics
import sys
import time

from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables

try:
    import sympy
except ImportError:
    sympy = None
try:
    import symengine
except ImportError:
    symengine = None

NVARS = 10
SEED = 20240611
# Fast cases get MAX_REPEATS repeats; slow ones as many as fit in the budget, but at least MIN_REPEATS;
# a case whose first run takes longer than SLOW_SECONDS runs once, to keep the whole run short.
MAX_REPEATS = 15
MIN_REPEATS = 3
BUDGET_SECONDS = 8.0
SLOW_SECONDS = 10.0


def timed(thunk):
    start = time.perf_counter()
    result = thunk()
    return time.perf_counter() - start, result


def measure(thunk, reset):
    """Median seconds of thunk() over a number of repeats scaled to its cost, and its last result.

    reset() runs before each timing, outside the timed region.
    """
    reset()
    first, result = timed(thunk)
    if first > SLOW_SECONDS:
        repeats = 1
    else:
        repeats = max(MIN_REPEATS, min(MAX_REPEATS, int(BUDGET_SECONDS / max(first, 1e-9))))
    times = [first]
    for _ in range(repeats - 1):
        reset()
        elapsed, result = timed(thunk)
        times.append(elapsed)
    return statistics.median(times), len(times), result


# ---- term counts ---------------------------------------------------------------------------------------


def velmora_terms(p):
    return len(p.as_dict())


def sympy_terms(e):
    return len(sympy.Add.make_args(e))


def symengine_terms(e):
    return len(symengine.Add.make_args(e))


# ---- shared data ---------------------------------------------------------------------------------------


def random_exponents(rng, count, max_degree=4):
    """`count` distinct exponent vectors of total degree <= max_degree in NVARS variables."""
    seen = set()
    out = []
    while len(out) < count:
        degree = rng.randint(0, max_degree)
        exponents = [0] * NVARS
        for _ in range(degree):
            exponents[rng.randrange(NVARS)] += 1
        key = tuple(exponents)
        if key not in seen:
            seen.add(key)
            out.append(key)
    return out


def random_coefficient(rng):
    return rng.choice([c for c in range(-9, 10) if c != 0])


def random_polynomial(rng, terms):
    return [(random_coefficient(rng), e) for e in random_exponents(rng, terms)]


class Library:
    """How one library builds a polynomial from (coefficient, exponents) pairs."""

    def __init__(self, name, variables, terms, one):
        self.name = name
        self.variables = variables
        self.terms = terms
        self.one = one

    def monomial(self, exponents):
        factors = [v**e if e > 1 else v for v, e in zip(self.variables, exponents) if e]
        return functools.reduce(operator.mul, factors) if factors else self.one

    def polynomial(self, data):
        return functools.reduce(operator.add, (c * self.monomial(e) for c, e in data))


def commutative_libraries():
    libraries = [Library("velmora", generate_commutative_variables("x", NVARS), velmora_terms, 1)]
    if sympy is not None:
        libraries.append(Library("SymPy", sympy.symbols(f"x0:{NVARS}"), sympy_terms, sympy.Integer(1)))
    if symengine is not None:
        libraries.append(Library("SymEngine", symengine.symbols(f"x0:{NVARS}"), symengine_terms, symengine.Integer(1)))
    return libraries


def resetter(name):
    # SymPy memoises expand() and the construction of expressions: without clearing its cache, every
    # repeat after the first would time a cache hit.
    if name == "SymPy":
        return sympy.core.cache.clear_cache
    return lambda: None


def expander(name):
    if name == "SymPy":
        return sympy.expand
    if name == "SymEngine":
        return symengine.expand
    return lambda p: p


# ---- workloads -----------------------------------------------------------------------------------------


def workload_power(library):
    expand = expander(library.name)
    base = functools.reduce(operator.add, library.variables) + 1
    return lambda: expand(base**6)


def workload_product(library):
    rng = random.Random(SEED)
    left = library.polynomial(random_polynomial(rng, 500))
    right = library.polynomial(random_polynomial(rng, 500))
    expand = expander(library.name)
    return lambda: expand(left * right)


def workload_sum(library):
    rng = random.Random(SEED + 1)
    # Small polynomials: a constant, a linear term and a quadratic term each.
    data = []
    for _ in range(10_000):
        i, j, k = (rng.randrange(NVARS) for _ in range(3))
        quadratic = [0] * NVARS
        quadratic[j] += 1
        quadratic[k] += 1
        linear = [0] * NVARS
        linear[i] = 1
        data.append([(random_coefficient(rng), (0,) * NVARS), (random_coefficient(rng), tuple(linear)),
                     (random_coefficient(rng), tuple(quadratic))])
    polys = [library.polynomial(d) for d in data]
    expand = expander(library.name)

    def run():
        total = polys[0]
        for p in polys[1:]:
            total = total + p
        return expand(total)

    return run


def noncommutative_libraries():
    libraries = [Library("velmora", generate_noncommutative_variables("A", 3), velmora_terms, 1)]
    if sympy is not None:
        libraries.append(Library("SymPy", sympy.symbols("A B C", commutative=False), sympy_terms, sympy.Integer(1)))
    return libraries


WORKLOADS = [
    ("(x1 + ... + x10 + 1)**6", commutative_libraries, workload_power),
    ("500 terms * 500 terms (deg <= 4, 10 vars)", commutative_libraries, workload_product),
    ("sum of 10,000 small polynomials", commutative_libraries, workload_sum),
    ("(A + B + C + 1)**6, non-commutative", noncommutative_libraries, workload_power),
]


def main():
    print(f"Python {sys.version.split()[0]}; velmora", end="")
    print(f", SymPy {sympy.__version__}" if sympy is not None else ", SymPy unavailable (not installed)", end="")
    print(f", SymEngine {symengine.__version__}" if symengine is not None else
          ", SymEngine unavailable (not installed)")
    print(f"medians over the repeats shown (up to {MAX_REPEATS}, at least {MIN_REPEATS}, "
          f"one for a run longer than {SLOW_SECONDS:g} s); "
          "ratio = peer time / velmora time (above 1: velmora is faster)")
    for name, module in (("SymPy", sympy), ("SymEngine", symengine)):
        if module is None:
            print(f"{name} is unavailable: its rows are left out")
    print()

    header = f"{'workload':<44} {'library':<10} {'median':>12} {'repeats':>8} {'terms':>7} {'peer/velmora':>13}"
    print(header)
    print("-" * len(header))
    mismatches = []
    for title, libraries, workload in WORKLOADS:
        velmora_seconds = None
        counts = {}
        for library in libraries():
            seconds, repeats, result = measure(workload(library), resetter(library.name))
            counts[library.name] = library.terms(result)
            if library.name == "velmora":
                velmora_seconds = seconds
                ratio = ""
            else:
                ratio = f"{seconds / velmora_seconds:.1f}x"
            print(f"{title:<44} {library.name:<10} {format_seconds(seconds):>12} {repeats:>8} "
                  f"{counts[library.name]:>7} {ratio:>13}", flush=True)
            title = ""
        agree = len(set(counts.values())) == 1
        if len(counts) == 1:
            print(f"{'':<44} no peer to compare term counts with")
        else:
            print(f"{'':<44} term counts {'agree' if agree else 'DISAGREE: ' + str(counts)}")
        if not agree:
            mismatches.append(counts)
    if mismatches:
        print("\nsanity check failed: the libraries computed different numbers of terms")


def format_seconds(seconds):
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.1f} us"


if __name__ == "__main__":
    main()
