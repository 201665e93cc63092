"""Sweeps: many problems relaxed and solved on an executor the user already runs.

``solve_many`` sends each problem's description (a ``Problem`` pickles as its algebra objects) to wherever the
executor runs its tasks; the relaxation is built and solved there and only the result comes back. velmora keeps
no scheduler of its own: it submits at most ``window`` tasks at a time to a ``concurrent.futures.Executor`` (a
process pool) or to a Dask ``distributed.Client`` (through the client's own ``Executor`` interface), and puts
the results in the order of the problems.
"""

from __future__ import annotations

import _thread
import concurrent.futures as cf
import importlib
import math
import os
import pickle
import shutil
import signal
import tempfile
import threading
import traceback
from collections import deque
from collections.abc import Iterable, Mapping, Sized
from dataclasses import dataclass, field
from typing import Any

__all__ = ["FailedSolve", "SweepInterrupted", "solve_many"]

#: Outstanding tasks per worker: enough that a worker finds its next task queued when it finishes one.
_TASKS_PER_WORKER = 4
#: Outstanding tasks when the executor does not say how many workers it has.
_DEFAULT_WINDOW = 16
#: Seconds a sweep runs before its progress bar appears.
_PROGRESS_DELAY = 3.0


@dataclass(frozen=True)
class FailedSolve:
    """The result of a problem whose relaxation or solve raised: ``status`` is "error", ``value`` NaN.

    ``error`` is the exception (or, when it does not pickle, a RuntimeError with its text) and ``traceback`` its
    formatted traceback from where it was raised, worker included.
    """

    error: BaseException
    traceback: str = field(default="", repr=False)
    value: float = math.nan
    status: str = "error"
    moments: None = None

    @property
    def solver_status(self) -> str:
        return f"{type(self.error).__name__}: {self.error}"

    def __getitem__(self, key: Any) -> Any:
        raise KeyError(f"no moments: this problem failed with {self.solver_status}")

    @classmethod
    def of(cls, error: Exception) -> FailedSolve:
        text = "".join(traceback.format_exception(error))
        try:
            pickle.loads(pickle.dumps(error))
        except Exception:
            error = RuntimeError(f"{type(error).__name__}: {error}")
        return cls(error, text)


class SweepInterrupted(KeyboardInterrupt):
    """Ctrl-C during ``solve_many``: the tasks not yet started were cancelled.

    ``results`` has one entry per problem taken from the input before the interruption, in order: the result
    of each problem that finished, None for the others.
    """

    def __init__(self, results: list[Any]):
        super().__init__(f"sweep interrupted: {sum(r is not None for r in results)} of {len(results)} problems "
                         "finished (their results are in .results)")
        self.results = results


def _solve_one(problem: Any, relax_arguments: dict[str, Any], maximize: bool, solve_options: dict[str, Any],
               pickled: bool = False, stop_path: str | None = None) -> Any:
    """One task, run where the executor runs it: relax, solve, and hand back the result or the error.

    ``pickled``: the result is returned pickled, so a result that cannot travel is this task's failure here,
    rather than an error inside the executor's transport (where a Dask worker can leave the task hanging).
    ``stop_path``: on a process pool, the file whose appearance means the sweep was interrupted (see ``_Watch``).
    """
    try:
        if stop_path is not None and os.path.exists(stop_path):
            raise _Stopped("the sweep was interrupted before this problem started")
        watch = _Watch(stop_path) if stop_path is not None else None
        try:
            from velmora.sdp import solve

            result = solve(problem.relax(**relax_arguments), maximize=maximize, **solve_options)
        finally:
            if watch is not None:
                watch.finish()
        return pickle.dumps(result, protocol=pickle.HIGHEST_PROTOCOL) if pickled else result
    except MemoryError:
        raise  # in this process it reaches the caller; from a worker it comes back as the task's failure
    except Exception as error:  # KeyboardInterrupt and SystemExit stop the task, too
        error_result = FailedSolve.of(error)
        return pickle.dumps(error_result, protocol=pickle.HIGHEST_PROTOCOL) if pickled else error_result


class _Stopped(RuntimeError):
    """A task of an interrupted sweep that had not started when the interruption reached its worker."""


class _Watch:
    """In a process pool's worker: stops this task, as Ctrl-C would, once its sweep's stop file appears.

    A pool's tasks that have started cannot be cancelled from the calling process, and waiting for them would keep
    the pool's shutdown waiting for whole solves after Ctrl-C. So an interrupted sweep creates a file, and a thread
    beside each task polls for it and interrupts the worker's main thread (``_thread.interrupt_main``), which the
    relaxation builder and the solve's wait notice within a fraction of a second. The interruption is sent only
    while the task runs (under a lock the task takes when it ends), and one sent just before the end is delivered
    inside the task, so it never reaches the pool's own loop. The thread needs the interpreter to look: while the
    task's own thread holds it in one long native call (building a large relaxation), the stop waits for that call.
    """

    #: Seconds between two looks for the stop file.
    POLL = 0.1

    def __init__(self, path: str):
        self.path = path
        self.lock = threading.Lock()
        self.running = True
        self.ended = threading.Event()
        threading.Thread(target=self._run, name="velmora-sweep-watch", daemon=True).start()

    def _run(self) -> None:
        while not self.ended.wait(self.POLL):
            if os.path.exists(self.path):
                with self.lock:
                    if self.running:
                        _thread.interrupt_main()
                return

    def finish(self) -> None:
        with self.lock:
            self.running = False
        self.ended.set()
        _deliver_pending_interrupt()


def _deliver_pending_interrupt() -> None:
    """Nothing: a Python function call is where the interpreter runs a signal handler that is pending."""


def _task_arguments(item: Any, level: int | str | None) -> tuple[Any, dict[str, Any]]:
    from velmora._problem import Problem

    if isinstance(item, Problem):
        problem, arguments = item, {}
    elif isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], Problem) and isinstance(item[1], Mapping):
        problem, arguments = item[0], dict(item[1])
    else:
        raise TypeError("each problem must be a velmora.Problem or a (Problem, dict of relax() arguments) pair, "
                        f"not {type(item).__name__}")
    if "level" not in arguments:
        if level is None:
            raise TypeError("no level: pass level= to solve_many or 'level' in this problem's relax() arguments")
        arguments["level"] = level
    return problem, arguments


def _as_executor(executor: Any) -> tuple[cf.Executor | None, int | None]:
    """(executor, number of workers if known); a Dask client gives its concurrent.futures executor."""
    if executor is None:
        return None, None
    if isinstance(executor, cf.Executor):
        workers = getattr(executor, "_max_workers", None)
        return executor, workers if isinstance(workers, int) else None
    if type(executor).__module__.split(".")[0] == "distributed" and hasattr(executor, "get_executor"):
        # pure=False: each task runs, even for equal problems, and the arguments are not hashed to name it.
        return executor.get_executor(pure=False), sum(executor.nthreads().values()) or None
    raise TypeError("executor must be None, a concurrent.futures.Executor or a dask distributed.Client, not "
                    f"{type(executor).__name__}")


def _progress_bar(progress: bool | None, total: int | None) -> Any:
    if progress is False:
        return None
    try:
        tqdm = importlib.import_module("tqdm").tqdm  # untyped
    except ImportError:
        if progress:
            raise ModuleNotFoundError("progress=True needs tqdm (pip install tqdm)") from None
        return None
    # disable=None: no bar when stderr is not a terminal, unless asked for.
    return tqdm(total=total, unit="problem", delay=0 if progress else _PROGRESS_DELAY,
                disable=False if progress else None)


def _outcome(future: cf.Future[Any]) -> Any:
    try:
        return pickle.loads(future.result())
    except Exception as error:  # a worker's MemoryError, a task that never ran, a lost process
        return FailedSolve.of(error)


def solve_many(problems: Iterable[Any], level: int | str | None = None, *, maximize: bool = False, executor: Any = None,
               window: int | None = None, progress: bool | None = None, **solve_options: Any) -> list[Any]:
    """Relax and solve every problem, where ``executor`` runs tasks; the results in the order of the problems.

    ``problems`` yields ``velmora.Problem`` objects or ``(problem, {"level": ..., "extra_monomials": ...})``
    pairs, whose arguments go to ``problem.relax`` (``level`` is the default level); it is read as tasks are
    submitted, so a generator is never held in memory whole. ``executor`` is None (this process, one problem
    after another), any ``concurrent.futures.Executor`` (``ProcessPoolExecutor`` for the cores of one machine),
    or a Dask ``distributed.Client`` connected to a cluster. ``solve_options`` go to ``velmora.solve``.

    Each result is a ``SolveResult``, or a ``FailedSolve`` (status "error", value NaN, the exception in
    ``error``) for a problem whose relaxation or solve raised, or whose task was lost; the sweep goes on (a
    MemoryError of this process and SystemExit stop it).
    At most ``window`` tasks are outstanding at a time (default: 4 per worker). A ``tqdm`` progress bar appears
    on a terminal once a sweep has run for a few seconds (``progress=True`` always, ``False`` never). Ctrl-C
    cancels the tasks not yet started and raises ``SweepInterrupted`` (a KeyboardInterrupt) whose ``results``
    hold what finished.
    """
    if not isinstance(maximize, bool):
        raise TypeError(f"maximize must be True or False, not {maximize!r}")
    if level is not None and (isinstance(level, bool) or not isinstance(level, (int, str))):
        raise TypeError(f"level must be an int or a level name, not {type(level).__name__}")
    if window is not None and (isinstance(window, bool) or not isinstance(window, int) or window < 1):
        raise ValueError(f"window must be a positive int, not {window!r}")
    if progress is not None and not isinstance(progress, bool):
        raise TypeError(f"progress must be None, True or False, not {progress!r}")
    pool, workers = _as_executor(executor)
    if window is None:
        window = _TASKS_PER_WORKER * workers if workers else _DEFAULT_WINDOW
    total = len(problems) if isinstance(problems, Sized) else None
    bar = _progress_bar(progress, total)
    results: list[Any] = []
    try:
        if pool is None:
            _run_here(problems, level, maximize, solve_options, results, bar)
        else:
            _run_on(pool, window, problems, level, maximize, solve_options, results, bar)
    except KeyboardInterrupt as interrupt:
        if isinstance(interrupt, SweepInterrupted):
            raise
        raise SweepInterrupted(results) from interrupt
    finally:
        if bar is not None:
            bar.close()
    return results


def _run_here(problems: Iterable[Any], level: int | str | None, maximize: bool, solve_options: dict[str, Any],
              results: list[Any], bar: Any) -> None:
    for item in problems:
        results.append(None)
        try:
            problem, arguments = _task_arguments(item, level)
        except MemoryError:
            raise
        except Exception as error:
            results[-1] = FailedSolve.of(error)
        else:
            results[-1] = _solve_one(problem, arguments, maximize, solve_options)
        if bar is not None:
            bar.update()


#: A problem submitted: (its index among the results, the problem, the arguments of relax()).
_Task = tuple[int, Any, dict[str, Any]]


#: Seconds a broken process pool's own cleanup may take before its remaining workers are killed.
_BROKEN_POOL_CLEANUP = 10.0


class _Pool:
    """The executor a sweep submits to, and what it does when a ``ProcessPoolExecutor`` breaks.

    A worker process that dies (killed, ``os._exit``, the out-of-memory killer) breaks the whole pool: every task
    outstanding on it fails, and it takes no more. Which task killed the worker is not known, so the tasks that were
    outstanding are run again one at a time on a fresh pool of the same size and context, made and shut down by the
    sweep: a task that breaks the pool while running alone is the one that kills its worker. The user's executor is
    never replaced or changed (a broken one is only waited for, to read its workers' exit codes); another kind of
    executor that breaks fails its outstanding tasks.
    """

    def __init__(self, executor: cf.Executor):
        self.executor = executor
        self.owned: cf.ProcessPoolExecutor | None = None
        self.dead: str = ""  # the exit codes of the worker processes that died with the last broken pool
        self.pending: dict[cf.Future[Any], _Task] = {}
        # A process pool's workers run on this machine: an interrupted sweep tells its running tasks to stop
        # through a file there (see _Watch).
        self.stop_dir = (tempfile.mkdtemp(prefix="velmora-sweep-") if isinstance(executor, cf.ProcessPoolExecutor)
                         else None)
        self.stop_path = os.path.join(self.stop_dir, "stop") if self.stop_dir is not None else None

    def submit(self, problem: Any, arguments: dict[str, Any], maximize: bool,
               options: dict[str, Any]) -> cf.Future[Any]:
        return self.executor.submit(_solve_one, problem, arguments, maximize, options, True, self.stop_path)

    def replace(self) -> bool:
        """A fresh pool in place of a broken ``ProcessPoolExecutor``; False for any other executor."""
        broken = self.executor
        if not isinstance(broken, cf.ProcessPoolExecutor):
            return False
        processes = list((getattr(broken, "_processes", None) or {}).values())
        # A broken pool has shut itself down; waiting for its cleanup (its own thread joins the workers) is what
        # makes their exit codes readable without racing that thread for them. That thread can wait forever on a
        # worker it never stopped (seen on CPython 3.11: an idle worker left running), so the wait is bounded and
        # such workers are killed; their own exit codes say nothing about the task that broke the pool.
        manager = getattr(broken, "_executor_manager_thread", None)  # shutdown() forgets it
        broken.shutdown(wait=False)
        killed = set()
        if manager is not None:
            manager.join(_BROKEN_POOL_CLEANUP)
            if manager.is_alive():
                for process in list((getattr(broken, "_processes", None) or {}).values()) + processes:
                    if process.exitcode is None:
                        process.kill()
                        killed.add(process.pid)
                manager.join(_BROKEN_POOL_CLEANUP)
        codes = sorted({p.exitcode for p in processes
                        if p.pid not in killed and p.exitcode not in (None, 0, -signal.SIGTERM)})
        self.dead = ", ".join(_exit_text(code) for code in codes)
        options: dict[str, Any] = {"mp_context": getattr(broken, "_mp_context", None),
                                   "initializer": getattr(broken, "_initializer", None),
                                   "initargs": getattr(broken, "_initargs", ())}
        options["max_tasks_per_child"] = getattr(broken, "_max_tasks_per_child", None)
        if self.owned is not None:
            self.owned.shutdown(wait=False, cancel_futures=True)
        self.owned = cf.ProcessPoolExecutor(getattr(broken, "_max_workers", None), **options)
        self.executor = self.owned
        return True

    def close(self, interrupted: bool) -> None:
        if interrupted and self.stop_path is not None:
            with open(self.stop_path, "w"):
                pass
        self._remove_stop_dir([future for future in self.pending if not future.done()] if interrupted else [])
        owned, self.owned = self.owned, None
        if owned is None:
            return
        if interrupted:
            # Ctrl-C: this pool's tasks are abandoned, so its workers are stopped rather than waited for.
            for process in list((getattr(owned, "_processes", None) or {}).values()):
                process.terminate()
        owned.shutdown(wait=not interrupted, cancel_futures=True)

    def _remove_stop_dir(self, running: list[cf.Future[Any]]) -> None:
        """Removes the stop file's folder now, or once the last of the ``running`` tasks has ended."""
        folder = self.stop_dir
        if folder is None:
            return
        if not running:
            shutil.rmtree(folder, ignore_errors=True)
            return
        left = [len(running)]
        lock = threading.Lock()

        def ended(_: cf.Future[Any]) -> None:
            with lock:
                left[0] -= 1
                last = left[0] == 0
            if last:
                shutil.rmtree(folder, ignore_errors=True)

        for future in running:
            future.add_done_callback(ended)


def _exit_text(code: int) -> str:
    if code < 0:
        try:
            return f"killed by {signal.Signals(-code).name}"
        except ValueError:
            return f"killed by signal {-code}"
    return f"exit code {code}"


def _run_on(executor: cf.Executor, window: int, problems: Iterable[Any], level: int | str | None, maximize: bool,
            solve_options: dict[str, Any], results: list[Any], bar: Any) -> None:
    pool = _Pool(executor)
    interrupted = True
    try:
        _submit_all(pool, window, problems, level, maximize, solve_options, results, bar)
        interrupted = False
    finally:
        pool.close(interrupted)


def _submit_all(pool: _Pool, window: int, problems: Iterable[Any], level: int | str | None, maximize: bool,
                solve_options: dict[str, Any], results: list[Any], bar: Any) -> None:
    pending = pool.pending
    alone: deque[_Task] = deque()  # outstanding when a pool broke: run again one at a time
    items = iter(problems)
    exhausted = False

    def finish(index: int, result: Any) -> None:
        results[index] = result
        if bar is not None:
            bar.update()

    def broken(suspects: list[_Task], error: BaseException, waiting: tuple[_Task, ...] = ()) -> None:
        """The pool broke with ``suspects`` outstanding on it (``waiting``: submitted after it broke)."""
        if not pool.replace():
            for index, _, _ in [*suspects, *waiting]:
                finish(index, FailedSolve.of(error if isinstance(error, Exception) else RuntimeError(str(error))))
            return
        if len(suspects) == 1:  # the only task on the pool
            cause = f" ({pool.dead})" if pool.dead else ""
            finish(suspects[0][0], FailedSolve.of(_WorkerDied(
                f"the worker process died while relaxing or solving this problem{cause}: the process pool was "
                "replaced and the other problems went on")))
            suspects = []
        alone.extend(sorted([*suspects, *waiting], key=lambda task: task[0]))

    try:
        while True:
            if alone and not pending:
                task = alone.popleft()
                try:
                    pending[pool.submit(task[1], task[2], maximize, solve_options)] = task
                except cf.BrokenExecutor as refused:
                    broken([], refused, (task,))
                    continue
            while not alone and not exhausted and len(pending) < window:
                try:
                    item = next(items)
                except StopIteration:
                    exhausted = True
                    break
                results.append(None)
                index = len(results) - 1
                try:
                    problem, arguments = _task_arguments(item, level)
                    future = pool.submit(problem, arguments, maximize, solve_options)
                except MemoryError:
                    raise
                except cf.BrokenExecutor as refused:  # broken by a task that finished meanwhile
                    suspects = list(pending.values())
                    pending.clear()
                    broken(suspects, refused, ((index, problem, arguments),))
                    break
                except Exception as error:  # a bad item, or one the executor cannot send
                    finish(index, FailedSolve.of(error))
                else:
                    pending[future] = (index, problem, arguments)
            if not pending:
                if alone:
                    continue
                return
            done, _ = cf.wait(pending, return_when=cf.FIRST_COMPLETED)
            lost = [future for future in done if isinstance(future.exception(), cf.BrokenExecutor)]
            for future in done:
                if future not in lost:
                    finish(pending.pop(future)[0], _outcome(future))
            if lost:
                # Every task still outstanding on the broken pool is lost with it.
                cause = lost[0].exception()
                suspects = list(pending.values())
                pending.clear()
                broken(suspects, cause if cause is not None else RuntimeError("the executor broke"))
    except BaseException:
        # Ctrl-C (or an error of our own): nothing more starts; what finished meanwhile is kept.
        for future in pending:
            future.cancel()
        for future, (index, _, _) in pending.items():
            if future.done() and not future.cancelled():
                raised = future.exception(timeout=0)
                if raised is None or isinstance(raised, Exception):
                    results[index] = _outcome(future)
        raise


class _WorkerDied(RuntimeError):
    """The process running a problem's task ended abruptly (killed by a signal, os._exit, out of memory)."""
