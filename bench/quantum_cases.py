"""The cases of bench_quantum.py as plain data, shared by velmora's side and the peer's (no imports of either).

A Bell expression is a list of (coefficient, [(party, outcome, setting), ...]) terms: a product of one-party
probabilities, the last outcome of a measurement being 1 minus the others on both sides.
"""

I3322_OUTCOMES = [[2, 2, 2], [2, 2, 2]]


def i3322_terms():
    """I3322 in Collins-Gisin form (at most 0 classically; NPA bounds 0.2514709 at "1+AB", 0.2509397 at 2)."""
    terms = [(-1, [(0, 0, 0)]), (-2, [(1, 0, 0)]), (-1, [(1, 0, 1)])]
    for (x, y), sign in {(0, 0): 1, (1, 0): 1, (2, 0): 1, (0, 1): 1, (1, 1): 1, (2, 1): -1, (0, 2): 1,
                         (1, 2): -1}.items():
        terms.append((sign, [(0, 0, x), (1, 0, y)]))
    return terms


def cglmp_terms(d):
    """CGLMP for d outcomes, two settings each (classical bound 2): sum over k < d/2 of (1 - 2k/(d-1)) times
    [P(A0 = B0 + k) + P(B0 = A1 + k + 1) + P(A1 = B1 + k) + P(B1 = A0 + k)
     - P(A0 = B0 - k - 1) - P(B0 = A1 - k) - P(A1 = B1 - k - 1) - P(B1 = A0 - k - 1)], outcomes mod d."""
    terms = []

    def equal(x, y, shift, weight, a_of_b):
        # P(A_x = B_y + shift) when a_of_b, else P(B_y = A_x + shift)
        for a in range(d):
            b = (a - shift) % d if a_of_b else (a + shift) % d
            terms.append((weight, [(0, a, x), (1, b, y)]))

    for k in range(d // 2):
        w = 1 - 2 * k / (d - 1)
        equal(0, 0, k, w, True)
        equal(1, 0, k + 1, w, False)
        equal(1, 1, k, w, True)
        equal(0, 1, k, w, False)
        equal(0, 0, -k - 1, -w, True)
        equal(1, 0, -k, -w, False)
        equal(1, 1, -k - 1, -w, True)
        equal(0, 1, -k - 1, -w, False)
    return terms


# name -> (family, parameters); levels are ints or NPA names
CASES = {
    "I3322 level 1": ("bell", {"scenario": "i3322", "level": 1, "solver": "clarabel"}),
    "I3322 1+AB": ("bell", {"scenario": "i3322", "level": "1+AB", "solver": "clarabel"}),
    "I3322 level 2": ("bell", {"scenario": "i3322", "level": 2, "solver": "clarabel"}),
    "I3322 level 3": ("bell", {"scenario": "i3322", "level": 3, "solver": "scs"}),
    "CGLMP3 1+AB": ("bell", {"scenario": "cglmp3", "level": "1+AB", "solver": "clarabel"}),
    "Heisenberg ring 6, level 2": ("heisenberg", {"sites": 6, "level": 2, "solver": "scs"}),
    "Heisenberg ring 8, level 2": ("heisenberg", {"sites": 8, "level": 2, "solver": "scs"}),
    "Heisenberg ring 10, level 2": ("heisenberg", {"sites": 10, "level": 2, "solver": "scs"}),
}


def bell_case(params):
    """(outcomes, terms) of a Bell case."""
    if params["scenario"] == "i3322":
        return I3322_OUTCOMES, i3322_terms()
    if params["scenario"] == "chsh":  # Collins-Gisin form: local bound 0, quantum (sqrt 2 - 1) / 2
        return [[2, 2], [2, 2]], [(-1, [(0, 0, 0)]), (-1, [(1, 0, 0)])] + [
            (1 if (x, y) != (1, 1) else -1, [(0, 0, x), (1, 0, y)]) for x in (0, 1) for y in (0, 1)]
    if params["scenario"] == "cglmp3":
        return [[3, 3], [3, 3]], cglmp_terms(3)
    raise ValueError(params["scenario"])


def bell_objective(terms, probability):
    """The polynomial of a Bell case's terms, with probability(party, outcome, setting) for each factor; shared by
    velmora's side (the scenario's marginals) and the peer's (its projectors)."""
    objective = 0
    for coefficient, factors in terms:
        term = coefficient
        for factor in factors:
            term = term * probability(*factor)
        objective = objective + term
    return objective


def ring_edges(n):
    return [(i, (i + 1) % n) for i in range(n)]


# Both sides use the case's solver with these settings: Clarabel's interior point method where its dense PSD
# scaling fits (moment matrices up to ~50 rows), SCS beyond, as velmora's "auto" chooses.
SCS_SETTINGS = {"eps_abs": 1e-6, "eps_rel": 1e-6}
