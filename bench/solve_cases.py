"""Problem data shared by both sides of bench_solve.py (imports neither velmora nor the peer).

Families as in the relaxation-construction benchmark: chsh (+-1 observables), npa_proj (projectors, m settings),
lasserre (dense random quartic on the unit ball, seeded by n) and nc_free (sum X_i + sum X_i X_j, Hermitian X_i,
whose minimum is -1/4 at every level); and i3322 (the I3322 Bell expression in projector form, whose level-3
value is 0.2508758). bench_solve.py --pops adds two commutative families with a chain of small cliques, solved with
correlative sparsity at level 2: rosenbrock (the generalised Rosenbrock function, minimum 1) and chained_singular
(the chained singular function, minimum 0).
"""

import itertools
import random

CASES = (
    [("chsh", {"level": level}) for level in (1, 2, 3, 4)]
    + [("npa_proj", {"m": m, "level": level}) for m in (2, 3) for level in (2, 3)]
    + [("lasserre", {"n": n, "level": 2}) for n in (4, 6, 8)]
    + [("lasserre", {"n": n, "level": 3}) for n in (4, 6)]
)

# Solved to a relative gap of about 1e-7 by the interior-point back ends (bench_solve.py --accurate).
ACCURATE_CASES = [
    ("i3322", {"level": 3}),
    ("npa_proj", {"m": 3, "level": 3}),
    ("nc_free", {"n": 4, "level": 3}),
    ("lasserre", {"n": 8, "level": 3}),
]

# Correlative sparsity at level 2 on n = 20, 40, 100 variables (bench_solve.py --pops).
POP_CASES = [(family, {"n": n, "level": 2, "sparsity": "correlative"})
             for family in ("rosenbrock", "chained_singular") for n in (20, 40, 100)]

# Bell expressions are maximised (CHSH reaches Tsirelson's bound); the other families are minimised.
MAXIMIZE = {"chsh": True, "npa_proj": True, "i3322": True, "lasserre": False, "nc_free": False,
            "rosenbrock": False, "chained_singular": False}

# The global minima of the polynomial families of --pops (at x = 1 and at x = 0), which their relaxations reach.
POP_MINIMUM = {"rosenbrock": 1.0, "chained_singular": 0.0}

# I3322 = -A0 - 2 B0 - B1 + sum c_xy A_x B_y with these c_xy (projectors on outcome 0).
I3322_MARGINALS_A = {0: -1}
I3322_MARGINALS_B = {0: -2, 1: -1}
I3322_CORRELATORS = {(0, 0): 1, (0, 1): 1, (0, 2): 1, (1, 0): 1, (1, 1): 1, (1, 2): -1, (2, 0): 1, (2, 1): -1}


def case_name(family, params):
    return f"{family}[{','.join(f'{key}={value}' for key, value in sorted(params.items()))}]"


def chsh_terms():
    """((x, y), sign) of A_x B_y in A0B0 + A0B1 + A1B0 - A1B1."""
    return [((0, 0), 1), ((0, 1), 1), ((1, 0), 1), ((1, 1), -1)]


def npa_coefficients(m):
    """c_xy of sum c_xy A_x B_y - sum A_x - sum B_y: +1 if x + y < m, else -1."""
    return {(x, y): 1 if x + y < m else -1 for x in range(m) for y in range(m)}


def lasserre_terms(n):
    """(variable indices with repetition, coefficient) for every monomial of degree <= 4 in n variables."""
    rng = random.Random(n)
    terms = []
    for degree in range(5):
        for combination in itertools.combinations_with_replacement(range(n), degree):
            terms.append((combination, round(rng.uniform(-1, 1), 3)))
    return terms


def lasserre_objective(x):
    """The Lasserre case's objective over the n variables x of any algebra package (they need + and *)."""
    objective = 0
    for combination, coefficient in lasserre_terms(len(x)):
        term = coefficient
        for i in combination:
            term = term * x[i]
        objective = objective + term
    return objective


def rosenbrock_objective(x):
    """1 + sum_{i>=1} 100 (x_i - x_{i-1}^2)^2 + (1 - x_i)^2 over the variables x of any algebra package."""
    return 1 + sum(100 * (x[i] - x[i - 1] * x[i - 1]) ** 2 + (1 - x[i]) ** 2 for i in range(1, len(x)))


def chained_singular_objective(x):
    """sum over i = 0, 2, ..., n-4 of (x_i + 10 x_i+1)^2 + 5 (x_i+2 - x_i+3)^2 + (x_i+1 - 2 x_i+2)^4
    + 10 (x_i - 10 x_i+3)^4."""
    return sum((x[i] + 10 * x[i + 1]) ** 2 + 5 * (x[i + 2] - x[i + 3]) ** 2 + (x[i + 1] - 2 * x[i + 2]) ** 4
               + 10 * (x[i] - 10 * x[i + 3]) ** 4 for i in range(0, len(x) - 3, 2))


POP_OBJECTIVES = {"rosenbrock": rosenbrock_objective, "chained_singular": chained_singular_objective}
