"""Results to trust: the same answer on every call, "optimal" only for values that are bounds to the tolerance,
a second solver where the first ends inaccurate, and no solver chatter on standard output."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velmora
from solve_cases import TSIRELSON, chsh
from velmora import quantum, sdp
from velmora.polynomials.commutative_polynomials import generate_commutative_variables


def random_pauli(seed, n=5, terms=12):
    """A random Hamiltonian of one- and two-site Pauli terms on n sites."""
    rng = np.random.default_rng(seed)
    x, y, z, rules = quantum.pauli(n)
    paulis = (x, y, z)
    h = 0
    for _ in range(terms):
        sites = rng.choice(n, size=int(rng.integers(1, 3)), replace=False)
        term = float(rng.normal())
        for site in sites:
            term = term * paulis[rng.integers(3)][site]
        h = h + term
    return velmora.Problem(h, substitutions=rules)


def rosenbrock(n):
    x = generate_commutative_variables("x", n, real=True)
    return 1 + sum(100 * (x[i] - x[i - 1] ** 2) ** 2 + (1 - x[i]) ** 2 for i in range(1, n)), 1.0


def chained_singular(n):
    x = generate_commutative_variables("x", n, real=True)
    return sum((x[i] + 10 * x[i + 1]) ** 2 + 5 * (x[i + 2] - x[i + 3]) ** 2 + (x[i + 1] - 2 * x[i + 2]) ** 4
               + 10 * (x[i] - 10 * x[i + 3]) ** 4 for i in range(0, n - 3, 2)), 0.0


REPEATED = [
    pytest.param(lambda: (chsh(2)[0], True), "sdpa", id="chsh-sdpa"),
    pytest.param(lambda: (chsh(2)[0], True), "clarabel", id="chsh-clarabel"),
    pytest.param(lambda: (chsh(2)[0], True), "scs", id="chsh-scs"),
    pytest.param(lambda: (velmora.Problem(rosenbrock(6)[0]).relax(2, sparsity="correlative"), False), "auto",
                 id="rosenbrock-auto"),
]


@pytest.mark.parametrize(("build", "solver"), REPEATED)
def test_the_same_input_gives_the_same_output(build, solver):
    pytest.importorskip({"sdpa": "sdpap"}.get(solver, "clarabel" if solver == "auto" else solver))
    relaxation, maximize = build()
    results = [sdp.solve(relaxation, maximize=maximize, solver=solver) for _ in range(5)]
    first = results[0]
    assert first.status in ("optimal", "inaccurate")
    for result in results[1:]:
        assert (result.value, result.status, result.solver_status) == (first.value, first.status, first.solver_status)
        np.testing.assert_array_equal(result.x, first.x)


def test_sdpa_gives_the_same_output_after_other_solves():
    """SDPA with its default two threads carried something from one solve to the next: after solves of other
    relaxations, the same one ended anywhere from "pdOPT" to a "pFEAS" point 25 % off (seeds 21, 24 and 27 here)."""
    pytest.importorskip("sdpap")
    relaxations = [random_pauli(seed).relax(2, sparsity="correlative") for seed in range(18, 28)]
    first, second = ([sdp.solve(r, solver="sdpa") for r in relaxations] for _ in range(2))
    assert [(r.value, r.status) for r in first] == [(r.value, r.status) for r in second]


@pytest.mark.parametrize("family", [rosenbrock, chained_singular])
@pytest.mark.parametrize("solver", ["clarabel", "sdpa", "scs"])
def test_polynomial_families_bound_their_minimum(family, solver):
    """At 10 variables with correlative sparsity the relaxations are exact: every value is a lower bound up to the
    tolerance, and an "optimal" one is the minimum to it (scaled by the problem's size)."""
    pytest.importorskip({"sdpa": "sdpap"}.get(solver, solver))
    objective, minimum = family(10)
    # SCS's iterations are capped: its result here only has to be honest, not accurate.
    options = {"max_iters": 20_000} if solver == "scs" else {}
    result = sdp.solve(velmora.Problem(objective).relax(2, sparsity="correlative"), solver=solver, **options)
    if result.status == "inaccurate" and not np.isfinite(result.value):
        return
    assert result.value <= minimum + 1e-6 * max(1.0, abs(minimum)) or result.status != "optimal", result
    if result.status == "optimal":
        assert abs(result.value - minimum) <= 1e-5 * max(1.0, abs(minimum)), (result.value, result.accuracy)
    if family is rosenbrock and solver == "clarabel":
        assert result.status == "optimal"  # the peers reach 1.000002 with Clarabel; so must velmora


def test_auto_tries_a_second_solver_after_an_inaccurate_solve(monkeypatch):
    pytest.importorskip("sdpap")
    from velmora.sdp import _backends
    from velmora.sdp._backends import sdpa

    relaxation, _ = chsh(2)
    monkeypatch.setattr(_backends, "ranked", lambda problem: ["sdpa", "clarabel", "scs"])
    monkeypatch.setattr(sdpa, "_DEFAULTS", {**sdpa._DEFAULTS, "maxIteration": 2})
    result = sdp.solve(relaxation, maximize=True)
    assert (result.solver, result.status) == ("clarabel", "optimal")
    assert result.value == pytest.approx(TSIRELSON, abs=1e-6)
    assert [(a.solver, a.status) for a in result.attempts] == [("sdpa", "inaccurate"), ("clarabel", "optimal")]
    assert result.attempts[0].solver_status != "pdOPT"
    # Options are one solver's settings: with them, "auto" makes one attempt.
    one = sdp.solve(relaxation, maximize=True, epsilonStar=1e-7)
    assert [a.solver for a in one.attempts] == ["sdpa"]


def test_sdpa_messages_become_log_records_not_output():
    pytest.importorskip("sdpap")
    tests = os.path.dirname(__file__)
    script = textwrap.dedent(f"""
        import logging, sys
        sys.path.insert(0, {tests!r})
        from test_solve_trust import random_pauli
        from velmora import sdp
        records = []
        handler = logging.Handler()
        handler.emit = lambda record: records.append(record.getMessage())
        logging.getLogger("velmora.sdp").addHandler(handler)
        logging.getLogger("velmora.sdp").setLevel(logging.INFO)
        print("before", flush=True)
        for seed in range(18, 28):
            sdp.solve(random_pauli(seed).relax(2, sparsity="correlative"), solver="sdpa")
        print("after")
        print("records", sum(r.startswith("SDPA: ") for r in records), file=sys.stderr)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "before\nafter\n"
    assert int(done.stderr.split("records")[-1]) > 0, done.stderr
