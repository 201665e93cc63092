"""One run of the peer (ncpol2sdpa, solving through CVXPY) on one case of quantum_cases.py; prints JSON.

Run by bench_quantum.py in the peer's virtual environment, a fresh interpreter per run:
    python quantum_peer.py CASE-NAME [--no-solve]
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cvxpy  # noqa: E402  (imported and warmed up before timing)
from ncpol2sdpa import (SdpRelaxation, generate_measurements, generate_operators,  # noqa: E402
                        pauli_constraints, projective_measurement_constraints)
from quantum_cases import CASES, SCS_SETTINGS, bell_case, bell_objective, ring_edges  # noqa: E402


def bell(params):
    outcomes, terms = bell_case(params)
    parties = [generate_measurements(counts, label) for counts, label in zip(outcomes, "AB")]
    substitutions = projective_measurement_constraints(*parties)

    def probability(party, outcome, setting):
        projectors = parties[party][setting]
        return projectors[outcome] if outcome < len(projectors) else 1 - sum(projectors)

    objective = bell_objective(terms, probability)
    variables = [p for party in parties for measurement in party for p in measurement]
    level, extra = params["level"], []
    if isinstance(level, str):  # "1+AB": level 1 and every product of a projector of A and one of B
        level = int(level.split("+")[0])
        flat = [[p for measurement in party for p in measurement] for party in parties]
        extra = [a * b for a in flat[0] for b in flat[1]]
    relaxation = SdpRelaxation(variables)
    relaxation.get_relaxation(level, objective=-objective, substitutions=substitutions, extramonomials=extra)
    return relaxation, -1


def heisenberg(params):
    n = params["sites"]
    x = generate_operators("X", n, hermitian=True)
    y = generate_operators("Y", n, hermitian=True)
    z = generate_operators("Z", n, hermitian=True)
    substitutions = pauli_constraints(x, y, z)
    objective = sum(p[i] * p[j] for p in (x, y, z) for i, j in ring_edges(n))
    relaxation = SdpRelaxation(x + y + z)
    relaxation.get_relaxation(params["level"], objective=objective, substitutions=substitutions)
    return relaxation, 1


def warm_up():
    v = cvxpy.Variable((2, 2), symmetric=True)
    for solver in ("CLARABEL", "SCS"):
        cvxpy.Problem(cvxpy.Minimize(cvxpy.trace(v)), [v >> 0, v[0, 1] == 1]).solve(solver=solver)


def main():
    name, construct_only = sys.argv[1], "--no-solve" in sys.argv[2:]
    family, params = CASES[name]
    warm_up()
    start = time.perf_counter()
    relaxation, sign = (bell if family == "bell" else heisenberg)(params)
    built = time.perf_counter()
    out = {"construct": built - start, "dim": int(relaxation.block_struct[0]), "variables": int(relaxation.n_vars)}
    if not construct_only:
        settings = {"solver": params["solver"].upper()}
        if params["solver"] == "scs":
            settings.update(SCS_SETTINGS)
        relaxation.solve(solver="cvxpy", solverparameters=settings)
        out.update(solve=time.perf_counter() - built, value=sign * relaxation.primal, status=str(relaxation.status))
    print(json.dumps(out))


if __name__ == "__main__":
    main()
