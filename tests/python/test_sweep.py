"""velmora.solve_many: the same sweep in this process, on a process pool and on a two-worker Dask cluster."""

from __future__ import annotations

import concurrent.futures as cf
import contextlib
import math
import multiprocessing
import os
import pickle
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from solve_cases import i3322_problem
import velmora
from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from velmora.relaxations import get_relaxation
from velmora.sweep import FailedSolve, SweepInterrupted

TSIRELSON = 2 * math.sqrt(2)
VISIBILITIES = (0.5, 1 / math.sqrt(2), 0.9, 1.0)


def _chsh(visibility):
    # CHSH with white noise of weight 1 - visibility: every correlator shrinks by the visibility, so the
    # quantum maximum is visibility * 2 sqrt(2), reached at correlators +-1/sqrt(2) (unique for CHSH).
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, hermitian=True)
    rules = {x * x: 1 for x in a + b} | {y * x: x * y for x in a for y in b}
    objective = visibility * (a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1])
    return velmora.Problem(objective, substitutions=rules), a, b


@pytest.fixture(scope="module")
def process_pool():
    # forkserver: no fork of a process that already runs threads (the Dask client's, pytest's).
    with cf.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("forkserver")) as pool:
        yield pool


@contextlib.contextmanager
def _dask_cluster(directory):
    """A scheduler and two one-thread workers, each in a fresh interpreter of its own; yields the scheduler file.
    A worker whose scheduler is gone (the test process killed before its teardown) ends a minute later.

    Not a LocalCluster: that runs the scheduler and starts its workers from the test process, beside pytest's
    threads and the process pool's fork server, and once in a while it never came up there."""
    scheduler_file = str(directory / "scheduler.json")
    common = ["--host", "127.0.0.1", "--no-dashboard"]
    processes = []
    try:
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--port", "0", "--scheduler-file",
             scheduler_file, *common], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(2):
            processes.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", scheduler_file,
                 "--nthreads", "1", "--no-nanny", "--death-timeout", "60", "--local-directory", str(directory),
                 *common],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        yield scheduler_file
    finally:
        for process in processes:
            process.terminate()
        for process in processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@pytest.fixture(scope="module")
def dask_client(tmp_path_factory):
    distributed = pytest.importorskip("distributed")
    with _dask_cluster(tmp_path_factory.mktemp("dask")) as scheduler_file:
        deadline = time.monotonic() + 120
        while not os.path.exists(scheduler_file):
            assert time.monotonic() < deadline, "the Dask scheduler did not start within 120 s"
            time.sleep(0.05)
        with distributed.Client(scheduler_file=scheduler_file, timeout=60) as client:
            client.wait_for_workers(2, timeout=120)
            yield client


@pytest.fixture(params=["here", "process pool", "dask"])
def executor(request):
    if request.param == "here":
        return None
    return request.getfixturevalue("process_pool" if request.param == "process pool" else "dask_client")


def _sweep():
    """CHSH along the visibility at level 1, and I3322 at "1+AB" through a (problem, relax arguments) pair."""
    i3322, a, b = i3322_problem()
    return [_chsh(v)[0] for v in VISIBILITIES] + [(i3322, {"extra_monomials": [x * y for x in a for y in b]})]


def test_sweep_gives_known_values_in_order_and_matches_the_sweep_in_this_process(executor):
    results = velmora.solve_many(_sweep(), level=1, maximize=True, executor=executor)
    here = velmora.solve_many(_sweep(), level=1, maximize=True)
    assert [r.status for r in results] == ["optimal"] * 5
    assert [r.value for r in results] == pytest.approx([v * TSIRELSON for v in VISIBILITIES] + [0.2514709], abs=2e-6)
    assert [r.value for r in results] == pytest.approx([r.value for r in here], rel=1e-9)
    # Moments of results that crossed a process boundary: looked up by monomial, through the rules (B A -> A B).
    _, a, b = _chsh(1.0)
    for result in results[:4]:
        assert result[a[0] * b[0]] == pytest.approx(1 / math.sqrt(2), abs=1e-6)
        assert result[b[1] * a[1]] == pytest.approx(-1 / math.sqrt(2), abs=1e-6)
        assert result.moments.evaluate(a[0] * b[1] - a[1] * b[1]) == pytest.approx(math.sqrt(2), abs=1e-6)
    np.testing.assert_allclose(results[-1].moment_matrices[0], here[-1].moment_matrices[0], atol=1e-9)
    # Certificates travel with the result, and the SOS decomposition is available after the trip.
    assert [r.certified_bound for r in results] == [r.certified_bound for r in here]
    for result, visibility in zip(results[:4], VISIBILITIES):
        assert result.value <= result.certified_bound <= visibility * TSIRELSON + 1e-6
        sos = result.sos()
        assert sos.bound == pytest.approx(visibility * TSIRELSON, abs=1e-6) and sos.residual < 1e-6


def test_a_failing_problem_gives_a_result_with_its_error_and_the_sweep_goes_on(executor):
    chsh, _, _ = _chsh(1.0)
    items = [chsh, (chsh, {"level": 0}), "not a problem", chsh, (chsh, {"level": 1, "shape": "round"})]
    results = velmora.solve_many(items, level=1, maximize=True, executor=executor)
    assert [r.status for r in results] == ["optimal", "error", "error", "optimal", "error"]
    assert [type(results[i].error) for i in (1, 2, 4)] == [ValueError, TypeError, TypeError]
    assert "level 0 covers degree 0" in str(results[1].error) and "_problem.py" in results[1].traceback
    assert "must be a velmora.Problem" in results[2].solver_status
    assert "shape" in str(results[4].error) and math.isnan(results[4].value)
    with pytest.raises(KeyError, match="failed with ValueError"):
        results[1][chsh.objective]


def test_memory_error_in_this_process_reaches_the_caller(monkeypatch):
    def exhausted(self, level):
        raise MemoryError

    monkeypatch.setattr(velmora.Problem, "relax", exhausted)
    with pytest.raises(MemoryError):
        velmora.solve_many([_chsh(1.0)[0]], level=1)


class _Watched(cf.Executor):
    """Runs tasks on another executor and counts outstanding tasks.

    With ``interrupt_after=n`` it presses Ctrl-C at the first result, but never before the n-th submission
    (a warm pool can finish a task while the sweep is still submitting; the press then waits for the n-th).
    """

    def __init__(self, inner, interrupt_after=None):
        self.inner, self.interrupt_after = inner, interrupt_after
        self.outstanding = self.most = self.submitted = 0
        self.finished = False
        self.lock = threading.Lock()

    def submit(self, fn, /, *args, **kwargs):
        with self.lock:
            self.outstanding += 1
            self.most = max(self.most, self.outstanding)
        future = self.inner.submit(fn, *args, **kwargs)
        with self.lock:
            self.submitted += 1
            owed = self.finished and self._take_press()
        future.add_done_callback(self._done)
        if owed:
            # The interrupt lands once this submission is complete; the sweep never sees this future.
            os.kill(os.getpid(), signal.SIGINT)
        return future

    def _take_press(self):
        armed = self.interrupt_after is not None and self.submitted >= self.interrupt_after
        if armed:
            self.interrupt_after = None
        return armed

    def _done(self, future):
        with self.lock:
            self.outstanding -= 1
            self.finished = True
            press = self._take_press()
        if press:
            os.kill(os.getpid(), signal.SIGINT)  # delivered to the main thread, which is waiting in the sweep


def _inner(executor):
    return executor.get_executor(pure=False) if hasattr(executor, "get_executor") else executor


def test_outstanding_tasks_stay_within_the_window_and_the_input_is_read_lazily(process_pool):
    watched = _Watched(process_pool)
    read = []

    def problems():
        for v in VISIBILITIES * 2:
            read.append(watched.outstanding)  # tasks outstanding when the next problem is asked for
            yield _chsh(v)[0]

    results = velmora.solve_many(problems(), level=1, maximize=True, executor=watched, window=2)
    assert [r.value for r in results] == pytest.approx([v * TSIRELSON for v in VISIBILITIES * 2], abs=2e-6)
    assert watched.most == 2 and max(read) <= 2


@pytest.mark.parametrize("where", ["here", "process pool", "dask"])
def test_ctrl_c_cancels_what_has_not_started_and_keeps_what_finished(where, request):
    problems = [_chsh(v)[0] for v in VISIBILITIES * 6]
    if where == "here":
        def interrupted():
            yield from problems[:3]
            raise KeyboardInterrupt  # Ctrl-C while the fourth problem is being read

        with pytest.raises(SweepInterrupted) as caught:
            velmora.solve_many(interrupted(), level=1, maximize=True)
        results = caught.value.results
        assert len(results) == 3 and None not in results
    else:
        inner = _inner(request.getfixturevalue("process_pool" if where == "process pool" else "dask_client"))
        with pytest.raises(KeyboardInterrupt) as caught:
            watched = _Watched(inner, interrupt_after=len(problems))
            velmora.solve_many(problems, level=1, maximize=True, executor=watched, window=len(problems))
        assert isinstance(caught.value, SweepInterrupted)
        results = caught.value.results
        assert len(results) == len(problems) and None in results  # all submitted, a few started, the rest cancelled
        finished = [i for i, r in enumerate(results) if r is not None]
        assert finished
        assert [results[i].value for i in finished] == pytest.approx(
            [VISIBILITIES[i % 4] * TSIRELSON for i in finished], abs=2e-6)
        # The executor is still usable after the interruption.
        again = velmora.solve_many(problems[:2], level=1, maximize=True, executor=inner)
        assert [r.status for r in again] == ["optimal", "optimal"]


class _Fatal:
    """A relax() argument whose unpickling ends the worker process that receives it."""

    def __init__(self, how):
        self.how = how

    def __reduce__(self):
        return self.how


@pytest.mark.parametrize("how, cause", [((os._exit, (3,)), "exit code 3"),
                                        ((signal.raise_signal, (signal.SIGKILL,)), "killed by SIGKILL")])
def test_a_lost_worker_fails_only_its_problem_and_the_sweep_goes_on_on_a_fresh_pool(how, cause):
    problems = [_chsh(v)[0] for v in VISIBILITIES * 4]
    fatal = {5, 11}
    items = [(p, {"no_such_argument": _Fatal(how)}) if i in fatal else p for i, p in enumerate(problems)]
    # spawn: a pool of its own, whatever became of the forkserver that the other tests share (a Ctrl-C test can
    # interrupt this process while it is asking the forkserver for a worker).
    with cf.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        results = velmora.solve_many(items, level=1, maximize=True, executor=pool)
    for i, result in enumerate(results):
        if i in fatal:
            assert isinstance(result, FailedSolve)
            assert f"the worker process died while relaxing or solving this problem ({cause})" in str(result.error)
        else:
            assert result.status == "optimal"
            assert result.value == pytest.approx(VISIBILITIES[i % 4] * TSIRELSON, abs=2e-6)


def test_results_pickle_and_their_moments_are_read_through_the_rebuilt_relaxation():
    problem, a, b = _chsh(0.9)
    result = velmora.solve(problem.relax(1), maximize=True)
    again = pickle.loads(pickle.dumps(result))
    twice = pickle.loads(pickle.dumps(again))  # not read yet, so pickled again from its recipe
    for copy in (again, twice):
        assert (copy.value, copy.status, copy.solver_status) == (result.value, result.status, result.solver_status)
        assert copy[b[0] * a[1]] == result[a[1] * b[0]]
        assert [str(m) for m in copy.moments] == [str(m) for m in result.moments]
        np.testing.assert_array_equal(copy.moment_matrices[0], result.moment_matrices[0])
        if result.dual is not None:  # it travels without the assembled SDP it was checked against
            assert copy.dual.value == result.dual.value
            np.testing.assert_array_equal(copy.dual.blocks[0], result.dual.blocks[0])
    failed = pickle.loads(pickle.dumps(velmora.solve_many([(problem, {"level": 0})], maximize=True)[0]))
    assert isinstance(failed, FailedSolve) and type(failed.error) is ValueError


def _seed_chsh():
    problem, a, b = _chsh(1.0)
    return get_relaxation(a + b, 1, problem.objective, substitutions=dict(problem.substitutions)), True, a[0] * a[0]


def _seed_complex_disc():
    (z,) = generate_commutative_variables("z", 1)
    objective = (z + z.adjoint()) * (0.5 + 0j) + z.adjoint() * z
    relaxation = get_relaxation([z], 2, objective, operator_constraints=[1 - z.adjoint() * z >= 0],
                                moment_constraints=[z - z.adjoint() == 1.2j])
    return relaxation, False, None


def _seed_contraction():
    (a,) = generate_noncommutative_variables("A", 1)
    return get_relaxation([a], 2, (a + a.adjoint()) * (0.5 + 0j),
                          operator_constraints=[1 - a.adjoint() * a >= 0]), False, None


@pytest.mark.parametrize("seed", [_seed_chsh, _seed_complex_disc, _seed_contraction])
def test_a_result_of_get_relaxation_pickles_its_canonical_moments(seed):
    # Its relaxation cannot be rebuilt: lookups by canonical monomial and adjoint must agree with the original.
    relaxation, maximize, ruled = seed()
    result = velmora.solve(relaxation, maximize=maximize)
    copy = pickle.loads(pickle.dumps(pickle.loads(pickle.dumps(result))))
    assert copy.value == result.value and len(copy.moments) == len(result.moments)
    keys = list(result.moments)
    for key in keys:
        assert copy[key] == pytest.approx(result[key], abs=1e-12)
        assert copy[key.adjoint()] == pytest.approx(result[key.adjoint()], abs=1e-12)
    coef = 1.5 if relaxation.is_real else 1 + 2j
    polynomial = sum((k + 1) * coef * key for k, key in enumerate(keys[1:4]))
    assert copy.moments.evaluate(polynomial) == pytest.approx(result.moments.evaluate(polynomial), abs=1e-12)
    if ruled is not None:  # found through a substitution rule only, which stayed behind
        with pytest.raises(KeyError, match="found only by their canonical monomials"):
            copy[ruled]
    # The certificate was computed before the trip; the SOS decomposition needs the relaxation, which stayed behind.
    assert copy.certified_bound == result.certified_bound
    if result.dual is not None:
        with pytest.raises(ValueError, match="get_relaxation is not rebuilt after pickling"):
            copy.sos()


@pytest.mark.parametrize("progress, drawn", [(True, True), (None, False), (False, False)])
def test_progress_bar_only_when_asked_or_on_a_terminal(progress, drawn, capsys):
    pytest.importorskip("tqdm")
    results = velmora.solve_many([_chsh(v)[0] for v in VISIBILITIES[:2]], level=1, maximize=True, progress=progress)
    assert len(results) == 2
    assert ("2/2" in capsys.readouterr().err) is drawn  # pytest's captured stderr is not a terminal


@pytest.mark.parametrize("arguments, error, message", [
    (dict(maximize=1), TypeError, "maximize must be True or False"),
    (dict(level=1.5), TypeError, "level must be an int"),
    (dict(window=0), ValueError, "window must be a positive int"),
    (dict(executor=object()), TypeError, "executor must be None"),
])
def test_refused_arguments(arguments, error, message):
    with pytest.raises(error, match=message):
        velmora.solve_many([_chsh(1.0)[0]], **{"level": 1, **arguments})
