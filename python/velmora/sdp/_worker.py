"""Running a solver in a worker thread so that Ctrl-C returns control to the caller at once.

Solvers release the GIL while they work, but most cannot be told to stop: a KeyboardInterrupt raised in the
calling thread would only arrive after the solve. The call therefore runs in a daemon thread while the caller
waits in short slices, and on KeyboardInterrupt (or any exception in the caller) the caller sets the worker's
cancel event and leaves: a solver with a hook (Clarabel's termination callback) stops at its next iteration;
any other finishes its solve in the background, and its result is dropped.
"""

from __future__ import annotations

import atexit
import threading
import time
from collections.abc import Callable
from typing import TypeVar

T = TypeVar("T")

_local = threading.local()

# How long the caller waits between two chances for a pending signal handler to run.
_SLICE = 0.05

# At exit, how long to wait for abandoned solves to reach their cancellation hook. A thread still inside a
# solver when the interpreter shuts down is stopped abruptly when it next asks for the GIL.
_EXIT_WAIT = 2.0
_abandoned: list[threading.Thread] = []


@atexit.register
def _drain() -> None:
    deadline = time.monotonic() + _EXIT_WAIT
    for worker in _abandoned:
        worker.join(max(0.0, deadline - time.monotonic()))


def cancel_event() -> threading.Event | None:
    """The event the caller sets when it abandons the solve running in this thread (None outside a worker)."""
    return getattr(_local, "cancel", None)


def run(call: Callable[[], T], name: str) -> T:
    """``call()`` in a worker thread; its result, or its exception re-raised in the caller."""
    cancel = threading.Event()
    done = threading.Event()
    results: list[T] = []
    errors: list[BaseException] = []

    def work() -> None:
        _local.cancel = cancel
        try:
            results.append(call())
        except BaseException as error:  # handed to the caller, which re-raises it
            errors.append(error)
        finally:
            done.set()

    worker = threading.Thread(target=work, name=f"velmora-{name}", daemon=True)
    worker.start()
    try:
        while not done.wait(_SLICE):
            pass
    except BaseException:
        cancel.set()
        _abandoned[:] = [t for t in _abandoned if t.is_alive()] + [worker]
        raise
    if not errors:
        return results[0]
    error = errors[0]
    try:
        raise error
    finally:
        del error, errors
