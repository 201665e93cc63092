"""The solve path under bad input and faults: refused data, honest statuses, scaling, solver crashes, atomic
writes and Ctrl-C.
"""

from __future__ import annotations

import importlib.util
import math
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from solve_cases import disc
from velmora import sdp
from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.relaxations import get_relaxation

NAN, INF = float("nan"), float("inf")


def _x():
    return generate_commutative_variables("x", 2, real=True)


def _ball(objective, level=1, **arguments):
    """x0, x1 with x0**2 <= 1 (min x0 = -1 at every level)."""
    x = _x()
    arguments.setdefault("operator_constraints", [1 - x[0] * x[0] >= 0])
    return get_relaxation(x, level, objective(x), **{k: v(x) if callable(v) else v for k, v in arguments.items()})


# (build the relaxation, solve options, expected exception or None, text the message or reason must contain
#  (None: not checked), expected status when no exception)
BAD_INPUTS = {
    "moment inequality against NaN": (
        lambda: _ball(lambda x: x[0], moment_constraints=lambda x: [x[0] >= NAN]), {},
        ValueError, "moment_inequalities[0]", None),
    "moment equality against NaN": (
        lambda: _ball(lambda x: x[0], moment_constraints=lambda x: [x[1] >= 0.5, x[0] == NAN]), {},
        ValueError, "moment_equalities[0]", None),
    "normalization against inf": (
        lambda: _ball(lambda x: x[0], normalization_constraints=lambda x: [x[0] * 0 + 1 == INF]), {},
        ValueError, "moment_equalities[0]", None),
    "normalization against NaN": (
        lambda: _ball(lambda x: x[0], normalization_constraints=lambda x: [x[0] * 0 + 1 == NAN]), {},
        ValueError, "moment_equalities[0]", None),
    "moment constraint with an infinite coefficient": (
        lambda: _ball(lambda x: x[0], moment_constraints=lambda x: [INF * x[1] >= 0]), {},
        ValueError, "moment_inequalities[0]", None),
    "operator constraint with an infinite coefficient": (
        lambda: _ball(lambda x: x[0], operator_constraints=lambda x: [1 - INF * x[0] * x[0] >= 0]), {},
        ValueError, "inequalities[0][0]", None),
    "objective beyond level 0": (
        lambda: get_relaxation(_x(), 0, (lambda x: x[0] * x[1])(_x())), {},
        ValueError, "degree 2 but level 0 covers degree 0: use level >= 1", None),
    "moment constraint beyond the level": (
        lambda: _ball(lambda x: x[0], moment_constraints=lambda x: [x[0] ** 3 >= 0]), {},
        ValueError, "moment_inequalities[0] has degree 3 but level 1 covers degree 2: use level >= 2", None),
    "variable missing from the variables": (
        lambda: (lambda x: get_relaxation([x[0]], 1, x[0] * x[1]))(_x()), {},
        ValueError, "x_(1) is not among the variables", None),
    "NaN tolerance": (lambda: _ball(lambda x: x[0]), {"tol_gap_rel": NAN}, sdp.SolverOptionError, "tol_gap_rel", None),
    "negative tolerance": (lambda: _ball(lambda x: x[0]), {"tol_feas": -1e-8}, sdp.SolverOptionError, "tol_feas", None),
    "negative iteration limit": (lambda: _ball(lambda x: x[0]), {"max_iter": -1}, sdp.SolverOptionError, "max_iter",
                                 None),
    "unbounded at level 1": (lambda: get_relaxation(_x(), 1, _x()[0]), {}, None, "unbounded", "inaccurate"),
    # Here Clarabel itself stops short of its tolerances ("AlmostSolved").
    "unbounded at level 2": (lambda: get_relaxation(_x(), 2, _x()[0]), {}, None, None, "inaccurate"),
    "bounded, for contrast": (lambda: _ball(lambda x: x[0]), {}, None, "", "optimal"),
}


@pytest.mark.parametrize("case", list(BAD_INPUTS))
def test_bad_input_is_refused_or_not_certified(case):
    build, options, error, text, status = BAD_INPUTS[case]
    relaxation = build()
    if error is not None:
        with pytest.raises(error) as raised:
            sdp.solve(relaxation, solver="clarabel", **options)
        assert text in str(raised.value)
        return
    result = sdp.solve(relaxation, solver="clarabel", **options)
    assert result.status == status
    if text is not None:
        assert text in result.reason
    if status == "optimal":
        assert result.value == pytest.approx(-1, abs=1e-6)


@pytest.mark.parametrize("export", ["write_sdpa", "to_cvxpy", "assemble"])
def test_exports_refuse_what_solve_refuses(export, tmp_path):
    if export == "to_cvxpy":
        pytest.importorskip("cvxpy")
    arguments = (tmp_path / "p.dat-s",) if export == "write_sdpa" else ()
    nan = _ball(lambda x: x[0], moment_constraints=lambda x: [x[0] >= NAN])
    with pytest.raises(ValueError, match=r"moment_inequalities\[0\]"):
        getattr(sdp, export)(nan, *arguments)
    missing = get_relaxation(_x(), 0, (lambda x: x[0] * x[1])(_x()))
    with pytest.raises(ValueError, match="use level >= 1"):
        getattr(sdp, export)(missing, *arguments)
    assert not list(tmp_path.iterdir())


@pytest.mark.parametrize("solver, option", [("scs", "eps_abs"), ("scs", "max_iters"), ("cvxpy", "abstol")])
def test_options_checked_for_every_solver(solver, option):
    pytest.importorskip(solver)
    with pytest.raises(sdp.SolverOptionError, match=option):
        sdp.solve(_ball(lambda x: x[0]), solver=solver, **{option: -1})


# ---- units -----------------------------------------------------------------------------------------------------

SCALES = [1e-8, 1e-4, 1.0, 1e4, 1e8, 1e12]


@pytest.mark.parametrize("scale", SCALES)
@pytest.mark.parametrize("solver", ["clarabel", "scs"])
def test_value_and_status_do_not_depend_on_units(scale, solver):
    pytest.importorskip(solver)
    options = {"eps_abs": 1e-7, "eps_rel": 1e-7} if solver == "scs" else {}
    tolerance = 1e-4 if solver == "scs" else 1e-6
    # min x on the unit disc is -1: the objective in other units, then the constraint in other units.
    relaxation, _ = disc(lambda x, y: scale * x)
    result = sdp.solve(relaxation, solver=solver, **options)
    assert (result.status, result.reason) == ("optimal", "")
    assert result.value == pytest.approx(-scale, rel=tolerance)
    if math.isfinite(result.dual_value):
        assert result.dual_value == pytest.approx(-scale, rel=10 * tolerance)
    x, y = _x()
    relaxation = get_relaxation([x, y], 1, x, operator_constraints=[scale * (1 - x * x - y * y) >= 0])
    result = sdp.solve(relaxation, solver=solver, **options)
    assert result.status == "optimal"
    assert result.value == pytest.approx(-1, abs=tolerance)


def test_a_bounded_problem_of_large_radius_is_not_called_unbounded():
    # Moments up to R**4 = 1e8, beyond the check's 1e6, are legitimate when the data say |x| <= R = 100. Clarabel
    # reaches the optimum -1e8 only to about 5e-6 here (moments of 1 to 1e8), and the measured figures say so.
    (x,) = generate_commutative_variables("x", 1, real=True)
    relaxation = get_relaxation([x], 2, -(x**4), operator_constraints=[1e4 - x * x >= 0])
    result = sdp.solve(relaxation, solver="clarabel", tolerance=1e-5)
    assert (result.status, result.reason) == ("optimal", "")
    assert result.value == pytest.approx(-1e8, rel=1e-5)
    strict = sdp.solve(relaxation, solver="clarabel")
    assert strict.status == "inaccurate" and "unbounded" not in strict.reason and strict.accuracy.worst > 1e-6


# ---- solver crashes --------------------------------------------------------------------------------------------


class PanicException(BaseException):
    """Stands for the exception a Rust solver raises on a panic: not an Exception subclass."""


def test_a_solver_crash_is_a_solver_error(monkeypatch):
    import clarabel

    def crash(*args, **kwargs):
        raise PanicException("attempt to divide by zero")

    monkeypatch.setattr(clarabel, "DefaultSolver", crash)
    try:
        sdp.solve(_ball(lambda x: x[0]), solver="clarabel")
    except Exception as error:  # what a user writes: it must catch the crash
        assert isinstance(error, sdp.SolverError)
        assert "Clarabel" in str(error) and "PanicException: attempt to divide by zero" in str(error)
        assert isinstance(error.__cause__, PanicException)
    else:
        pytest.fail("the crash was not reported")


@pytest.mark.parametrize("fatal", [KeyboardInterrupt, SystemExit, MemoryError])
def test_fatal_exceptions_from_a_solver_pass_unchanged(fatal, monkeypatch):
    import clarabel

    def stop(*args, **kwargs):
        raise fatal

    monkeypatch.setattr(clarabel, "DefaultSolver", stop)
    with pytest.raises(fatal):
        sdp.solve(_ball(lambda x: x[0]), solver="clarabel")


def test_no_solver_is_started_beyond_the_memory_available(monkeypatch):
    # Clarabel and SDPA abort the process when an allocation fails: the solve layer must refuse before calling them.
    import clarabel

    from velmora.sdp import _cost_model

    def never(*args, **kwargs):
        raise AssertionError("Clarabel was started")

    monkeypatch.setattr(clarabel, "DefaultSolver", never)
    monkeypatch.setattr(_cost_model, "available_memory", lambda: 100)
    with pytest.raises(MemoryError, match=r"Clarabel would need about .* GiB .*PSD blocks of up to 3 rows"):
        sdp.solve(_ball(lambda x: x[0]), solver="clarabel")
    if importlib.util.find_spec("sdpap") is not None:
        with pytest.raises(MemoryError, match=r"SDPA would need about .* more than the .* GiB of memory available"):
            sdp.solve(_ball(lambda x: x[0]), solver="sdpa")
    if importlib.util.find_spec("scs") is not None:
        # solver="auto" takes the memory into account and picks the solver that needs little.
        result = sdp.solve(_ball(lambda x: x[0]))
        assert result.solver == "scs" and result.value == pytest.approx(-1, abs=1e-3)
    # Without one, it refuses before any solver starts, naming the size and what to change.
    monkeypatch.setitem(sys.modules, "scs", None)
    with pytest.raises(MemoryError, match=r"no installed solver fits this SDP \(PSD blocks of up to 3 rows, .* "
                                          r"moments\).* sparsity strategy or symmetry, or at a lower level; or install SCS"):
        sdp.solve(_ball(lambda x: x[0]))


def test_available_memory_honours_the_address_space_limit():
    # The limit is set in a child: a process under RLIMIT_AS sees at most the room left below it.
    script = textwrap.dedent("""
        import resource
        from velmora.sdp import _cost_model
        before = _cost_model.available_memory()
        size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.RLIM_INFINITY))
        after = _cost_model.available_memory()
        print(before > (256 << 20), 0 < after <= (256 << 20))
    """)
    if not os.path.exists("/proc/self/status"):
        pytest.skip("needs /proc")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.stdout.split() == ["True", "True"], done.stderr


# ---- atomic SDPA files -----------------------------------------------------------------------------------------


def test_a_failed_sdpa_write_keeps_the_previous_file(tmp_path):
    resource = pytest.importorskip("resource")
    target = tmp_path / "problem.dat-s"
    small, _ = disc(lambda x, y: x)
    sdp.write_sdpa(small, target)
    before = target.read_bytes()
    script = textwrap.dedent(
        f"""
        import resource, sys
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        from solve_cases import chsh
        from velmora import sdp
        relaxation, _ = chsh(3)
        resource.setrlimit(resource.RLIMIT_FSIZE, ({len(before)}, {len(before)}))
        try:
            sdp.write_sdpa(relaxation, {str(target)!r})
        except OSError as error:
            print("OSError", error.errno)
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    import errno

    assert done.stdout.split() == ["OSError", str(errno.EFBIG)]
    assert target.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == [target.name]
    # Without a limit the rewrite replaces the file.
    sdp.write_sdpa(small, target, maximize=True)
    assert target.read_bytes() != before and [p.name for p in tmp_path.iterdir()] == [target.name]


# ---- Ctrl-C ------------------------------------------------------------------------------------------------------

# A bound far below the runs being interrupted (many seconds each) but generous for a loaded machine.
LATENCY_BOUND = 1.0

_CHILD = textwrap.dedent(
    """
    import sys, time
    sys.path.insert(0, {tests!r})
    {setup}
    print("ready", flush=True)
    start = time.monotonic()
    try:
        {work}
        print("finished", time.monotonic() - start, flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    """
)


def _latency(setup: str, work: str, delay: float) -> float | None:
    """Seconds from a SIGINT sent `delay` s into `work` to the child's KeyboardInterrupt handler (None when the
    work ended first)."""
    script = _CHILD.format(tests=os.path.dirname(__file__), setup=setup, work=work)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline().split() == ["ready"], child.stderr.read()
        time.sleep(delay)
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
        words = child.stdout.readline().split()
        child.wait(timeout=60)
    finally:
        child.kill()
        child.wait()
    assert words and words[0] in ("interrupted", "finished"), words
    return float(words[1]) - sent if words[0] == "interrupted" else None


def _duration(setup: str, work: str) -> float:
    script = _CHILD.format(tests=os.path.dirname(__file__), setup=setup, work=work)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    words = done.stdout.split()
    assert words[-2] == "finished", done.stderr
    return float(words[-1])


_RING = (
    "import velmora\nfrom velmora import quantum, sdp\n"
    "X, Y, Z, rules = quantum.pauli(5)\n"
    "r = velmora.Problem(sum(P[i] * P[(i + 1) % 5] for P in (X, Y, Z) for i in range(5)), substitutions=rules).relax(2)\n"
    "sdp.solve(velmora.Problem(X[0] * X[1], substitutions=rules).relax(1), solver='sdpa')  # its process started\n"
)

_NC = (
    "from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables\n"
    "from velmora.relaxations import get_relaxation\n"
    "a = generate_noncommutative_variables('A', 4, hermitian=True)\n"
)


@pytest.mark.parametrize(
    "setup, work, fractions",
    [
        # A construction of many seconds, signalled in the generating set, the moment matrix and the final
        # layout of its positions (the last quarter of the run).
        (_NC, "get_relaxation(a, 7, a[0] * a[1] + a[1] * a[0], substitutions={x * x: 1 for x in a})",
         [0.0, 0.4, 0.9]),
        # A Clarabel solve of many seconds, in its worker thread.
        ("from solve_cases import chsh\nfrom velmora import sdp\nr, _ = chsh(5)\n",
         "sdp.solve(r, maximize=True, solver='clarabel')", [0.2]),
        # An SDPA solve of many seconds: sdpa-python holds the interpreter lock while it solves, so it runs in a
        # process of its own.
        (_RING, "sdp.solve(r, solver='sdpa')", [0.2]),
    ],
    ids=["construction", "clarabel solve", "sdpa solve"],
)
def test_ctrl_c_returns_promptly(setup, work, fractions):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("timing under the sanitizers says nothing about the build users get")
    if "'sdpa'" in work:
        pytest.importorskip("sdpap")
    duration = _duration(setup, work)
    for fraction in fractions:
        # A loaded machine can run the work faster the second time: signal earlier until it lands.
        for attempt in range(8):
            latency = _latency(setup, work, duration * fraction * 0.8**attempt + 0.05)
            if latency is not None:
                break
        assert latency is not None, "the work always ended before the signal"
        assert latency < LATENCY_BOUND, (fraction, latency)


def test_a_relaxation_too_large_for_the_installed_solvers_raises_instead_of_aborting():
    """The README's 6-site ring at level 2 where only Clarabel is installed (SDPA has no wheel on some platforms):
    Clarabel's dense KKT blocks need about 120 GiB, and under an address-space limit of 4 GiB it would abort the
    interpreter; velmora refuses first, naming the size and what to change."""
    pytest.importorskip("resource")
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer's shadow memory needs more address space than the limit leaves")
    script = textwrap.dedent("""
        import resource, sys
        for hidden in ("sdpap", "scs", "cvxpy"):
            sys.modules[hidden] = None
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, resource.RLIM_INFINITY))
        import velmora
        from velmora import quantum
        X, Y, Z, rules = quantum.pauli(6)
        h = sum(P[i] * P[(i + 1) % 6] for P in (X, Y, Z) for i in range(6))
        relaxation = velmora.Problem(h, substitutions=rules).relax(2)
        for solver in ("auto", "clarabel"):
            try:
                velmora.solve(relaxation, solver=solver)
            except MemoryError as error:
                print(solver, "MemoryError:", error)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    auto, clarabel = done.stdout.splitlines()
    assert auto.startswith("auto MemoryError: no installed solver fits this SDP (PSD blocks of up to ")
    assert "GiB of memory available" in auto and "sparsity strategy or symmetry" in auto and "install SCS" in auto
    assert clarabel.startswith("clarabel MemoryError: Clarabel would need about ")


def test_an_sdpa_process_that_dies_is_a_solver_error(monkeypatch, tmp_path):
    """SDPA ends its process when an allocation fails; in its own process that is a SolverError, not the end of the
    caller's interpreter."""
    pytest.importorskip("sdpap")
    from velmora.sdp._backends import _sdpa_process

    dying = tmp_path / "dying.py"
    dying.write_text("import sys\nsys.stdin.buffer.read(8)\nsys.exit(3)\n")
    monkeypatch.setattr(_sdpa_process, "_CHILD", str(dying))
    monkeypatch.setattr(_sdpa_process, "_idle", [])
    with pytest.raises(sdp.SolverError, match=r"SDPA .*the SDPA process ended during the solve \(exit code 3\)"):
        sdp.solve(_ball(lambda x: x[0]), solver="sdpa")


def test_a_forked_process_does_not_share_the_parents_sdpa_process():
    """A process forked after an SDPA solve (a fork-based process pool) gets SDPA processes of its own: sharing the
    parent's would mix the two processes' requests on one pipe. Forked in a fresh interpreter whose solve threads
    have ended, not in pytest's."""
    pytest.importorskip("sdpap")
    if not hasattr(os, "fork"):
        pytest.skip("needs fork")
    script = textwrap.dedent(f"""
        import os, sys
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        from test_solve_faults import _ball
        from velmora import sdp
        from velmora.sdp._backends import _sdpa_process

        relaxation = _ball(lambda x: x[0])
        sdp.solve(relaxation, solver="sdpa")
        parent_children = [child.pid for child in _sdpa_process._idle]
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child says whether it inherited idle processes, then solves on its own
            try:
                inherited = len(_sdpa_process._idle)
                value = sdp.solve(relaxation, solver="sdpa").value
                os.write(write, f"{{inherited}} {{value:.6f}}".encode())
            finally:
                os._exit(0)
        os.close(write)
        child = os.read(read, 100).decode()
        os.waitpid(pid, 0)
        again = sdp.solve(relaxation, solver="sdpa").value  # the parent's process still answers
        same = [child.pid for child in _sdpa_process._idle] == parent_children != []
        print(child, f"{{again:.6f}}", same)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.stdout.split() == ["0", "-1.000000", "-1.000000", "True"], done.stderr
