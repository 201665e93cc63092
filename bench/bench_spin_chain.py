"""Heisenberg and critical Ising rings by their unit cell (``quantum.spin_chain``): the bound of a contiguous
generating set reduced by the ring's symmetry group, against the exact ground energy (sparse Lanczos).

Each case runs in a fresh interpreter: construction (chain, basis, group, relaxation) and the solve are timed, and
the certified bound is compared with the exact energy per spin.

    python bench/bench_spin_chain.py [--cases heisenberg:8:3,heisenberg:12:3,ising:12:3]
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import time

MODELS = {
    "heisenberg": ({"XX": 1, "YY": 1, "ZZ": 1}, {}),
    "ising": ({"ZZ": -1}, {"X": -1}),
}
DEFAULT = "heisenberg:8:3,heisenberg:12:3,ising:8:3,ising:12:2"


def exact_energy(model: str, n: int) -> float:
    import numpy as np
    import scipy.sparse as sp
    import scipy.sparse.linalg as sla

    paulis = {"X": sp.csr_matrix([[0, 1], [1, 0]], dtype=complex), "Y": sp.csr_matrix([[0, -1j], [1j, 0]]),
              "Z": sp.csr_matrix([[1, 0], [0, -1]], dtype=complex)}

    def site_operator(letter: str, site: int) -> sp.csr_matrix:
        return sp.kron(sp.kron(sp.identity(2 ** site), paulis[letter]), sp.identity(2 ** (n - site - 1)), "csr")

    couplings, fields = MODELS[model]
    h = sp.csr_matrix((2 ** n, 2 ** n), dtype=complex)
    for text, value in couplings.items():
        for i in range(n):
            h = h + value * (site_operator(text[0], i) @ site_operator(text[1], (i + 1) % n))
    for letter, value in fields.items():
        for i in range(n):
            h = h + value * site_operator(letter, i)
    return float(np.real(sla.eigsh(h, k=1, which="SA", return_eigenvectors=False)[0]))


def run(case: str) -> None:
    import velmora
    from velmora import quantum

    model, n, window = case.split(":")
    n, window = int(n), int(window)
    couplings, fields = MODELS[model]
    start = time.perf_counter()
    chain = quantum.spin_chain(n, couplings, fields)
    words = chain.basis(window)
    group = chain.symmetry()
    relaxation = chain.problem().relax(1, extra_monomials=words, symmetry=group)
    built = time.perf_counter()
    result = velmora.solve(relaxation)
    solved = time.perf_counter()
    print(json.dumps({"construct": built - start, "solve": solved - built, "value": result.value,
                      "bound": result.certified_bound, "status": result.status, "solver": result.solver,
                      "words": len(words), "group": group.order, "moments": relaxation.moment_count,
                      "largest": max(b.size for b in relaxation.blocks), "exact": exact_energy(model, n)}))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", default=DEFAULT)
    parser.add_argument("--run", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run:
        run(args.run)
        return
    print(f"{'case':18} {'words':>6} {'group':>6} {'moments':>8} {'largest':>8} {'construct':>10} {'solve':>9} "
          f"{'bound/site':>11} {'exact/site':>11} {'rel. gap':>9}  status")
    for case in args.cases.split(","):
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--run", case], capture_output=True,
                              text=True)
        if done.returncode:
            print(f"{case:18} failed: {done.stderr.strip().splitlines()[-1] if done.stderr.strip() else done.returncode}")
            continue
        r = json.loads(done.stdout.strip().splitlines()[-1])
        n = int(case.split(":")[1])
        bound = r["bound"] if r["bound"] is not None else float("nan")
        gap = (r["exact"] - bound) / abs(r["exact"])
        print(f"{case:18} {r['words']:6d} {r['group']:6d} {r['moments']:8d} {r['largest']:8d} {r['construct']:9.2f}s "
              f"{r['solve']:8.2f}s {bound / n:11.7f} {r['exact'] / n:11.7f} {gap:9.1e}  {r['status']} ({r['solver']})")


if __name__ == "__main__":
    main()
