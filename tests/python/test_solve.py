"""End-to-end solves of small relaxations whose optimum is known in closed form, and the solve API's errors."""

from __future__ import annotations

import math
import subprocess
import sys

import numpy as np
import pytest

from solve_cases import KNOWN, TSIRELSON, chsh, complex_disc, disc, unconstrained
from velmora import sdp
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables

# Per solver: the options the tests pass and the tolerance the bound is compared with. SCS is a first-order
# method, so it is asked for 1e-7 and compared at 1e-4.
SOLVERS = {
    "clarabel": ({}, 1e-6),
    "sdpa": ({}, 1e-6),
    "scs": ({"eps_abs": 1e-7, "eps_rel": 1e-7, "max_iters": 200_000}, 1e-4),
    "cvxpy:CLARABEL": ({}, 1e-6),
}


@pytest.fixture(scope="module", params=KNOWN, ids=[case[0] for case in KNOWN])
def known(request):
    _, build, maximize, optimum = request.param
    relaxation, variables = build()
    return relaxation, variables, maximize, optimum


@pytest.fixture(params=list(SOLVERS))
def solver(request):
    name = request.param
    pytest.importorskip({"sdpa": "sdpap"}.get(name, name.split(":")[0]))
    return name, *SOLVERS[name]


# ---- bounds ------------------------------------------------------------------------------------------------


def test_known_optimum(known, solver):
    relaxation, _, maximize, optimum = known
    name, options, tolerance = solver
    result = sdp.solve(relaxation, maximize=maximize, solver=name, **options)
    # The status is velmora's own measure: "optimal" exactly when the gap and residuals meet the tolerance, 1e-6,
    # whatever the solver said (SDPA's "pdFEAS" a digit short of its own epsilon included).
    assert (result.status == "optimal") == (result.accuracy.worst <= 1e-6), (result.solver_status, result.accuracy)
    assert result.status == "optimal" or name == "scs", (result.solver_status, result.accuracy)
    assert result.accuracy.worst < (1e-6 if name != "scs" else 1e-4), result.accuracy
    assert isinstance(result.value, float)
    assert result.value == pytest.approx(optimum, abs=tolerance)
    assert result.solver.startswith(name.split(":")[0])
    assert result.total_time >= result.assembly_time > 0


def test_auto_solves_small_problems_with_clarabel():
    relaxation, _ = chsh(1)
    result = sdp.solve(relaxation, maximize=True)
    assert (result.solver, result.status) == ("clarabel", "optimal")
    assert result.value == pytest.approx(TSIRELSON, abs=1e-6)


# (PSD block sizes, moments, installed back ends, expected choice): sizes of cases measured for the cost model.
AUTO_CHOICES = [
    ([13], 30, ("clarabel", "sdpa", "scs"), "clarabel"),  # chsh level 2: both instant, Clarabel the cheaper
    ([88], 868, ("clarabel", "sdpa", "scs"), "sdpa"),  # I3322 level 3: SDPA's Schur complement is small
    ([88], 868, ("clarabel", "scs"), "clarabel"),  # ... and without SDPA, Clarabel, not the first-order method
    ([85], 2815, ("clarabel", "sdpa", "scs"), "sdpa"),  # nc_free n=4 level 3: 32 s against Clarabel's 70 s
    ([25], 61, ("clarabel", "sdpa", "scs"), "clarabel"),  # chsh level 3: 0.03 s against SDPA's fixed 0.06 s
    ([165, 45], 3003, ("clarabel", "sdpa", "scs"), "sdpa"),  # lasserre n=8 level 3: Clarabel needs > 8 GB
    ([1555], 1_000_000, ("clarabel", "sdpa", "scs"), "scs"),  # nc_free n=6 level 4: no interior point fits
    ([1555], 1_000_000, ("clarabel", "sdpa"), "clarabel"),  # ... and without SCS, still an answer
]


@pytest.mark.parametrize(("dims", "moments", "installed", "expected"), AUTO_CHOICES)
def test_auto_cost_model(dims, moments, installed, expected):
    from velmora.sdp import _cost_model

    assert _cost_model.choose(dims, moments, installed)[0] == expected


@pytest.mark.parametrize("scs_installed", [True, False], ids=["scs", "no-scs"])
def test_auto_without_scs_warns_on_a_problem_too_large_for_interior_points(scs_installed, monkeypatch, caplog):
    from velmora.sdp import _backends, _cost_model

    relaxation, _ = chsh(3)
    problem = sdp.assemble(relaxation, maximize=True)
    monkeypatch.setattr(_cost_model, "TIME_BUDGET", 0.0)
    if not scs_installed:
        monkeypatch.setitem(sys.modules, "scs", None)  # makes the import fail
    elif not _backends.backend("scs").available():
        pytest.skip("SCS is not installed")
    assert _backends.choose(problem) == ("scs" if scs_installed else "clarabel")
    assert ("velmora[scs]" in caplog.text) != scs_installed


def test_velmora_exports_the_solve_functions():
    import velmora

    relaxation, _ = chsh(1)
    assert velmora.solve(relaxation, maximize=True).value == pytest.approx(TSIRELSON, abs=1e-6)
    assert velmora.to_cvxpy is sdp.to_cvxpy and velmora.write_sdpa is sdp.write_sdpa


def test_import_velmora_stays_light():
    code = "import sys, velmora; print(sorted({'numpy', 'scipy', 'clarabel', 'cvxpy', 'scs'} & set(sys.modules)))"
    assert subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout == "[]\n"


# ---- statuses ----------------------------------------------------------------------------------------------

# (id, builder, maximize, status, value)
VERDICTS = [
    ("infeasible", lambda: disc(lambda x, y: x, lambda x, y: [x >= 2]), False, "infeasible", math.inf),
    ("infeasible-maximised", lambda: disc(lambda x, y: x, lambda x, y: [x >= 2]), True, "infeasible", -math.inf),
    ("unbounded", lambda: unconstrained(lambda x: -1 * x * x), False, "unbounded", -math.inf),
    ("unbounded-maximised", lambda: unconstrained(lambda x: x * x), True, "unbounded", math.inf),
]


@pytest.mark.parametrize(("build", "maximize", "status", "value"), [case[1:] for case in VERDICTS],
                         ids=[case[0] for case in VERDICTS])
def test_infeasible_and_unbounded_are_reported(build, maximize, status, value, solver):
    name, options, _ = solver
    relaxation, _ = build()
    result = sdp.solve(relaxation, maximize=maximize, solver=name, **options)
    assert (result.status, result.value) == (status, value), result.solver_status
    assert result.moments is None and result.moment_matrices == {}


def test_a_stopped_solve_is_inaccurate_not_optimal():
    relaxation, _ = chsh(2)
    result = sdp.solve(relaxation, maximize=True, solver="clarabel", max_iter=2)
    assert (result.status, result.solver_status) == ("inaccurate", "MaxIterations")
    assert result.iterations == 2


def test_scs_stopped_early_is_inaccurate():
    pytest.importorskip("scs")
    relaxation, _ = chsh(2)
    result = sdp.solve(relaxation, maximize=True, solver="scs", max_iters=5, eps_abs=1e-12, eps_rel=1e-12)
    assert result.status == "inaccurate"
    assert result.solver_status != "solved"


# ---- moments and moment matrices ---------------------------------------------------------------------------


def test_moments_of_chsh():
    relaxation, (a, b) = chsh(2)
    result = sdp.solve(relaxation, maximize=True, solver="clarabel")
    # The optimal correlators are unique: +-1/sqrt 2.
    for x, y, sign in [(0, 0, 1), (0, 1, 1), (1, 0, 1), (1, 1, -1)]:
        assert result[a[x] * b[y]] == pytest.approx(sign / math.sqrt(2), abs=1e-6)
        assert result.moments[b[y] * a[x]] == pytest.approx(sign / math.sqrt(2), abs=1e-6)  # through the rules
    assert isinstance(result[a[0]], float)
    assert result.moments.evaluate(relaxation.objective) == pytest.approx(result.value, abs=1e-9)
    (matrix,) = result.moment_matrices.values()
    size = relaxation.moment_matrices[0].size
    assert matrix.shape == (size, size) and matrix.dtype == np.float64
    np.testing.assert_allclose(matrix, matrix.T)
    assert matrix[0, 0] == pytest.approx(1.0)
    assert np.linalg.eigvalsh(matrix).min() > -1e-6
    assert len(result.moments) == len(relaxation.moment_matrices[0].as_row_col_data_format())


def test_complex_moments_come_back_complex():
    relaxation, (z,) = complex_disc(lambda z: [z - z.adjoint() == 1.2j])
    result = sdp.solve(relaxation, solver="clarabel")
    assert result[z] == pytest.approx(complex(-0.8, 0.6), abs=1e-6)
    assert result[z.adjoint()] == pytest.approx(complex(-0.8, -0.6), abs=1e-6)  # through its adjoint
    moment = result[z.adjoint() * z]
    assert isinstance(moment, float) and moment == pytest.approx(1.0, abs=1e-6)
    (matrix,) = result.moment_matrices.values()
    assert matrix.dtype == np.complex128
    np.testing.assert_allclose(matrix, matrix.conj().T, atol=1e-12)
    assert np.linalg.eigvalsh(matrix).min() > -1e-6


def test_unknown_moment_is_a_key_error():
    relaxation, _ = chsh(1)
    result = sdp.solve(relaxation, maximize=True)
    (far,) = generate_noncommutative_variables("C", 1, hermitian=True)
    assert far not in result.moments
    with pytest.raises(KeyError, match="not a moment of this relaxation"):
        result[far]


# ---- to_cvxpy ----------------------------------------------------------------------------------------------


def test_to_cvxpy_takes_user_constraints():
    cp = pytest.importorskip("cvxpy")
    relaxation, (x, _) = disc(lambda x, y: x + y)
    problem, moments = sdp.to_cvxpy(relaxation)
    assert problem.solve(solver="CLARABEL") == pytest.approx(-math.sqrt(2), abs=1e-6)
    constrained = cp.Problem(problem.objective, problem.constraints + [moments[x] >= 0])
    assert constrained.solve(solver="CLARABEL") == pytest.approx(-1.0, abs=1e-6)
    assert moments[x].value == pytest.approx(0.0, abs=1e-6)


def test_to_cvxpy_complex_moments():
    pytest.importorskip("cvxpy")
    relaxation, (z,) = complex_disc()
    problem, moments = sdp.to_cvxpy(relaxation, maximize=True)
    assert problem.solve(solver="CLARABEL") == pytest.approx(1.0, abs=1e-6)
    assert moments[z].is_complex() and not moments[z.adjoint() * z].is_complex()
    assert complex(moments[z.adjoint()].value) == pytest.approx(1.0, abs=1e-6)


# ---- bad input ---------------------------------------------------------------------------------------------


@pytest.mark.parametrize("function", ["solve", "to_cvxpy", "write_sdpa"])
def test_not_a_relaxation(function, tmp_path):
    arguments = ([1, 2],) if function != "write_sdpa" else ([1, 2], tmp_path / "x.dat-s")
    with pytest.raises(TypeError, match=rf"{function}\(\) expects a relaxation built by .*get_relaxation.*list"):
        getattr(sdp, function)(*arguments)


@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        ({"solver": "mosek"}, ValueError, r"unknown solver 'mosek'; choose 'auto', 'clarabel', 'sdpa', 'scs', 'cvxpy'"),
        ({"solver": 3}, TypeError, "solver must be a string"),
        ({"maximize": "yes"}, TypeError, "maximize must be True or False"),
        ({"solver": "clarabel", "tol": 1e-3}, sdp.SolverOptionError, "Clarabel has no setting 'tol'"),
        ({"tolerance": 0.0}, sdp.SolverOptionError, r"tolerance must be a finite number > 0, not 0.0"),
        ({"tolerance": float("nan")}, sdp.SolverOptionError, r"tolerance must be a finite number > 0, not nan"),
        ({"tolerance": "1e-6"}, sdp.SolverOptionError, r"tolerance must be a number such as 1e-6, not '1e-6'"),
        ({"solver": "clarabel", "max_iter": "many"}, sdp.SolverOptionError, "Clarabel refused the setting max_iter"),
    ],
)
def test_bad_arguments(arguments, error, message):
    relaxation, _ = chsh(1)
    with pytest.raises(error, match=message):
        sdp.solve(relaxation, **arguments)


@pytest.mark.parametrize(("solver", "option"), [("scs", "tol"), ("cvxpy:CLARABEL", "tol")])
def test_options_refused_by_other_solvers(solver, option):
    pytest.importorskip(solver.split(":")[0])
    relaxation, _ = chsh(1)
    with pytest.raises(sdp.SolverOptionError, match=option):
        sdp.solve(relaxation, solver=solver, **{option: 1e-3})


@pytest.mark.parametrize(("solver", "module", "hint"), [("scs", "scs", r"velmora\[scs\]"),
                                                         ("cvxpy", "cvxpy", r"velmora\[cvxpy\]")])
def test_missing_solver(solver, module, hint, monkeypatch):
    monkeypatch.setitem(sys.modules, module, None)  # makes the import fail
    relaxation, _ = chsh(1)
    with pytest.raises(sdp.SolverNotInstalledError, match=rf"the solver '{solver}' is not installed.*{hint}"):
        sdp.solve(relaxation, solver=solver)


def test_cvxpy_solver_not_installed():
    pytest.importorskip("cvxpy")
    relaxation, _ = chsh(1)
    with pytest.raises(sdp.SolverNotInstalledError, match="CVXPY has no solver 'NO_SUCH_SOLVER' installed"):
        sdp.solve(relaxation, solver="cvxpy:no_such_solver")
