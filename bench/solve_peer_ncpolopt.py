"""One repetition of the peer ncpolopt (its direct sparse Clarabel back end) on one case; prints JSON.

Run by bench_solve.py --accurate in ncpolopt's own virtual environment (CPython 3.13, scripts/bench.sh makes it),
a fresh interpreter per repetition: python solve_peer_ncpolopt.py FAMILY '{"level": 2, ...}'. The polynomial
families rosenbrock and chained_singular take "sparsity": "correlative" for ncpolopt's chordal extension of the
correlative sparsity pattern (``relaxation(level, chordal_extension=True)``: a moment matrix per clique), or "none".
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import clarabel  # noqa: E402, F401  (imported before timing, as velmora's solver is)
import ncpolopt as nc  # noqa: E402
from solve_cases import (  # noqa: E402
    I3322_CORRELATORS, I3322_MARGINALS_A, I3322_MARGINALS_B, MAXIMIZE, POP_OBJECTIVES, chsh_terms, lasserre_objective,
    npa_coefficients)


def setup(family, params):
    """ncpolopt Problem keyword arguments (variables, objective to minimise, constraints); not timed."""
    if family in ("chsh", "npa_proj", "i3322"):
        m = 3 if family == "i3322" else params.get("m", 2)
        a = nc.generate_operators("A", m, hermitian=True)
        b = nc.generate_operators("B", m, hermitian=True)
        rules = {y * x: x * y for x in a for y in b}
        if family == "chsh":
            rules.update({x**2: 1 for x in a + b})
            objective = sum(sign * a[x] * b[y] for (x, y), sign in chsh_terms())
        else:
            rules.update({p**2: p for p in a + b})
            if family == "i3322":
                objective = sum(c * a[x] * b[y] for (x, y), c in I3322_CORRELATORS.items())
                objective += sum(c * a[x] for x, c in I3322_MARGINALS_A.items())
                objective += sum(c * b[y] for y, c in I3322_MARGINALS_B.items())
            else:
                objective = sum(c * a[x] * b[y] for (x, y), c in npa_coefficients(m).items()) - sum(a) - sum(b)
        return {"variables": a + b, "objective": objective, "substitutions": rules}
    if family == "nc_free":
        x = nc.generate_operators("X", params["n"], hermitian=True)
        return {"variables": x, "objective": sum(x) + sum(xi * xj for xi in x for xj in x)}
    if family == "lasserre":
        x = nc.generate_variables("x", params["n"])
        objective = lasserre_objective(x)
        return {"variables": x, "objective": objective, "inequalities": [1 - sum(v**2 for v in x)]}
    if family in POP_OBJECTIVES:
        x = nc.generate_variables("x", params["n"])
        return {"variables": x, "objective": POP_OBJECTIVES[family](x).expand()}
    raise ValueError(family)


def relaxation_options(params):
    """Keyword arguments of Problem.relaxation for the "sparsity" parameter."""
    value = params.get("sparsity", "none")
    if value not in ("correlative", "none"):
        raise ValueError(f"sparsity must be 'correlative' or 'none', not {value!r}")
    return {"chordal_extension": True} if value == "correlative" else {}


def main():
    family, params = sys.argv[1], json.loads(sys.argv[2])
    kwargs = setup(family, params)
    sign = -1 if MAXIMIZE[family] else 1  # the peer minimises
    kwargs["objective"] = sign * kwargs["objective"]
    start = time.perf_counter()
    relaxation = nc.Problem(**kwargs).relaxation(params["level"], **relaxation_options(params))
    built = time.perf_counter()
    solution = relaxation.solve("clarabel")
    solved = time.perf_counter()
    print(json.dumps({
        "construct": built - start,
        "solve": solved - built,
        "value": sign * float(solution.primal),
        "status": str(solution.status),
    }))


if __name__ == "__main__":
    main()
