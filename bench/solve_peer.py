"""One repetition of the peer ncpol2sdpa (solving through CVXPY with Clarabel) on one case; prints JSON.

Run by bench_solve.py in the peer's own virtual environment, a fresh interpreter per repetition (SymPy caches
results within a process): python solve_peer.py FAMILY '{"level": 2, ...}'. The polynomial families rosenbrock and
chained_singular take "sparsity": "correlative" for the peer's chordal extension of the correlative sparsity
pattern (a moment matrix per clique), or "none".
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cvxpy  # noqa: E402  (imported and warmed up before timing, as velmora's solver is)
from ncpol2sdpa import SdpRelaxation, generate_operators, generate_variables  # noqa: E402
from solve_cases import (  # noqa: E402
    I3322_CORRELATORS, I3322_MARGINALS_A, I3322_MARGINALS_B, MAXIMIZE, POP_OBJECTIVES, chsh_terms, lasserre_objective,
    npa_coefficients)


def setup(family, params):
    """(variables, objective to minimise, keyword arguments of get_relaxation); not timed."""
    if family == "chsh":
        a = generate_operators("A", 2, hermitian=True)
        b = generate_operators("B", 2, hermitian=True)
        rules = {x**2: 1 for x in a + b}
        rules.update({y * x: x * y for x in a for y in b})
        objective = sum(sign * a[x] * b[y] for (x, y), sign in chsh_terms())
        return a + b, objective, {"substitutions": rules}
    if family == "npa_proj":
        m = params["m"]
        a = generate_operators("A", m, hermitian=True)
        b = generate_operators("B", m, hermitian=True)
        rules = {p**2: p for p in a + b}
        rules.update({y * x: x * y for x in a for y in b})
        objective = sum(c * a[x] * b[y] for (x, y), c in npa_coefficients(m).items()) - sum(a) - sum(b)
        return a + b, objective, {"substitutions": rules}
    if family == "i3322":
        a = generate_operators("A", 3, hermitian=True)
        b = generate_operators("B", 3, hermitian=True)
        rules = {p**2: p for p in a + b}
        rules.update({y * x: x * y for x in a for y in b})
        objective = sum(c * a[x] * b[y] for (x, y), c in I3322_CORRELATORS.items())
        objective += sum(c * a[x] for x, c in I3322_MARGINALS_A.items()) + sum(c * b[y] for y, c in I3322_MARGINALS_B.items())
        return a + b, objective, {"substitutions": rules}
    if family == "nc_free":
        x = generate_operators("X", params["n"], hermitian=True)
        return x, sum(x) + sum(xi * xj for xi in x for xj in x), {}
    if family == "lasserre":
        x = generate_variables("x", params["n"])
        objective = lasserre_objective(x)
        return x, objective, {"inequalities": [1 - sum(v**2 for v in x)]}
    if family in POP_OBJECTIVES:
        x = generate_variables("x", params["n"])
        return x, POP_OBJECTIVES[family](x).expand(), {"chordal_extension": sparsity(params)}
    raise ValueError(family)


def sparsity(params):
    """The peer's chordal_extension flag for the "sparsity" parameter."""
    value = params.get("sparsity", "none")
    if value not in ("correlative", "none"):
        raise ValueError(f"sparsity must be 'correlative' or 'none', not {value!r}")
    return value == "correlative"


def warm_up():
    """One tiny SDP through CVXPY and Clarabel: their first solve in a process carries a one-off start-up cost
    (tens of ms) that velmora's in-process repetitions do not pay either."""
    x = cvxpy.Variable((2, 2), symmetric=True)
    cvxpy.Problem(cvxpy.Minimize(cvxpy.trace(x)), [x >> 0, x[0, 1] == 1]).solve(solver="CLARABEL")


def main():
    family, params = sys.argv[1], json.loads(sys.argv[2])
    warm_up()
    variables, objective, kwargs = setup(family, params)
    sign = -1 if MAXIMIZE[family] else 1  # the peer minimises
    start = time.perf_counter()
    relaxation = SdpRelaxation(variables)
    relaxation.get_relaxation(params["level"], objective=sign * objective, **kwargs)
    built = time.perf_counter()
    relaxation.solve(solver="cvxpy", solverparameters={"solver": "CLARABEL"})
    solved = time.perf_counter()
    print(json.dumps({
        "construct": built - start,
        "solve": solved - built,
        "value": sign * relaxation.primal,
        "status": str(relaxation.status),
        "dim": int(relaxation.block_struct[0]),
        "variables": int(relaxation.n_vars),
    }))


if __name__ == "__main__":
    main()
