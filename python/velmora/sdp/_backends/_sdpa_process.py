"""SDPA in a process of its own, so that the caller keeps control while it solves.

sdpa-python's native solve holds the interpreter lock for the whole solve (measured: a thread that ticks every
10 ms ticked 10 times in a 7.5 s solve), so run in the caller's process it would delay Ctrl-C, every other thread
and a sweep's shutdown until its end. Here each solve goes to a child process (``_sdpa_child``) over pipes; the
caller's thread waits on the pipe without the lock, and a cancelled solve (Ctrl-C in ``velmora.solve``) kills its
child at once. Children are kept for the next solve (SDPA then starts in milliseconds, not the half second an
interpreter with NumPy and SciPy takes), one per solve running at the same time. A child that dies (SDPA ends its
process when an allocation fails) is reported as the solver's failure, and the caller lives on. SDPA's diagnostics,
printed on the child's standard output, come back as log records under ``velmora.sdp``.
"""

from __future__ import annotations

import atexit
import logging
import os
import pickle
import struct
import subprocess
import sys
import threading
from typing import IO, Any, cast

from .._worker import cancel_event

_log = logging.getLogger("velmora.sdp")

_CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_sdpa_child.py")

#: Idle children kept for later solves.
_KEEP = 2

_lock = threading.Lock()
_idle: list[subprocess.Popen[bytes]] = []


class ChildDied(RuntimeError):
    """The child process ended during a solve (killed, or SDPA ended it)."""


def _send(stream: IO[bytes], value: object) -> None:
    data = pickle.dumps(value, protocol=pickle.HIGHEST_PROTOCOL)
    stream.write(struct.pack("<Q", len(data)) + data)
    stream.flush()


def _receive(stream: IO[bytes]) -> Any:
    header = stream.read(8)
    if len(header) < 8:
        raise EOFError
    (size,) = struct.unpack("<Q", header)
    data = stream.read(size)
    if len(data) < size:
        raise EOFError
    return pickle.loads(data)


def _start() -> subprocess.Popen[bytes]:
    child = subprocess.Popen([sys.executable, _CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    _send(cast(IO[bytes], child.stdin), list(sys.path))
    return child


def _take() -> subprocess.Popen[bytes]:
    with _lock:
        while _idle:
            child = _idle.pop()
            if child.poll() is None:
                return child
    return _start()


def _give_back(child: subprocess.Popen[bytes]) -> None:
    with _lock:
        if child.poll() is None and len(_idle) < _KEEP:
            _idle.append(child)
            return
    _stop(child)


def _stop(child: subprocess.Popen[bytes]) -> None:
    if child.poll() is None:
        child.kill()
    child.wait()
    for stream in (child.stdin, child.stdout):
        if stream is not None:
            stream.close()


def _forget_inherited() -> None:
    """In a forked child: the parent's idle SDPA processes are the parent's to use; two processes writing to one
    of them would mix their requests. Their pipes are closed here, the processes left alone."""
    global _lock
    _lock = threading.Lock()
    for child in _idle:
        for stream in (child.stdin, child.stdout):
            if stream is not None:
                try:
                    stream.close()
                except OSError:
                    pass
    _idle.clear()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_inherited)


@atexit.register
def _stop_idle() -> None:
    with _lock:
        children, _idle[:] = list(_idle), []
    for child in children:
        _stop(child)


def sedumiwrap(a_t: Any, b: Any, c: Any, cone: dict[str, Any],
               settings: dict[str, Any]) -> tuple[Any, Any, dict[str, Any]]:
    """(x, y, info) of sdpa-python's ``sedumiwrap`` on these SciPy matrices, solved in a child process.

    KeyboardInterrupt when the solve is cancelled by its caller (the child is killed); ChildDied when the child
    ended otherwise; RuntimeError with SDPA's traceback when sdpa-python raised.
    """
    child = _take()
    cancel = cancel_event()
    finished = threading.Event()

    def watch(cancel: threading.Event) -> None:
        # The waiting thread blocks in a read; an abandoned solve must not run on, so its child is killed.
        while not finished.is_set():
            if cancel.wait(0.05):
                if not finished.is_set() and child.poll() is None:
                    child.kill()
                return

    # Outside velmora.solve's worker thread nobody abandons the solve, and nothing needs watching.
    watcher = threading.Thread(target=watch, args=(cancel,), name="velmora-sdpa-watch", daemon=True) if (
        cancel is not None) else None
    if watcher is not None:
        watcher.start()
    try:
        _send(cast(IO[bytes], child.stdin), (a_t, b, c, cone, settings))
        answer = _receive(cast(IO[bytes], child.stdout))
    except (EOFError, OSError, pickle.UnpicklingError) as error:
        finished.set()
        _stop(child)
        if cancel is not None and cancel.is_set():
            raise KeyboardInterrupt from error
        raise ChildDied(f"the SDPA process ended during the solve (exit code {child.returncode})") from error
    except BaseException:
        finished.set()
        _stop(child)
        raise
    finished.set()
    if watcher is not None:
        watcher.join()
    if answer[0] == "error":
        _give_back(child)
        raise RuntimeError(f"sdpa-python raised in its process:\n{answer[1]}")
    x, y, info, messages = answer
    _give_back(child)
    for line in messages.splitlines():
        if line.strip():
            _log.info("SDPA: %s", line.strip())
    return x, y, info
