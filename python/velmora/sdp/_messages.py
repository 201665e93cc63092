"""What a native solver prints on its own, turned into log records under ``velmora.sdp``.

SDPA writes diagnostics such as "Step length is too small" straight to the process's standard output, whatever
its print setting. While a solve runs, file descriptor 1 is pointed at a temporary file (a file, not a pipe: a
solver that holds the GIL while it writes could otherwise fill the pipe and wait forever); afterwards the solver's
lines become log records and anything else written meanwhile (another thread's output) is passed on to the real
standard output, late but not lost. Overlapping solves share one redirection.
"""

from __future__ import annotations

import ctypes
import logging
import os
import re
import sys
import tempfile
import threading
from collections.abc import Iterator
from contextlib import contextmanager
from typing import IO

_log = logging.getLogger("velmora.sdp")

# SDPA's messages end with the place they come from: "... :: line 198 in sdpa_dataset.cpp".
_SOLVER_LINE = re.compile(r"::\s*line \d+ in \w+\.(?:cpp|h)\s*$")

_lock = threading.Lock()
_users = 0
_saved: int | None = None
_capture: IO[bytes] | None = None


def _flush_c_streams() -> None:
    """fflush(NULL): the solver's C and C++ streams may hold lines not yet written to the descriptor."""
    try:
        ctypes.CDLL(None).fflush(None)
    except (OSError, AttributeError, TypeError):  # no C library to load (not on the platforms built for)
        pass


def _flush_python() -> None:
    stream = sys.__stdout__
    if stream is not None:
        try:
            stream.flush()
        except (OSError, ValueError):
            pass


def _start() -> None:
    global _saved, _capture
    _flush_python()
    _flush_c_streams()
    _saved = os.dup(1)
    _capture = tempfile.TemporaryFile()
    os.dup2(_capture.fileno(), 1)


def _stop() -> None:
    global _saved, _capture
    assert _saved is not None and _capture is not None
    _flush_python()
    _flush_c_streams()
    os.dup2(_saved, 1)
    os.close(_saved)
    capture, _saved, _capture = _capture, None, None
    capture.seek(0)
    text = capture.read().decode(errors="replace")
    capture.close()
    passed_on = []
    for line in text.splitlines(keepends=True):
        if _SOLVER_LINE.search(line):
            _log.info("SDPA: %s", line.strip())
        else:
            passed_on.append(line)
    if passed_on:
        os.write(1, "".join(passed_on).encode())


@contextmanager
def captured() -> Iterator[None]:
    """Runs the block with the process's standard output captured as described in the module text."""
    global _users
    try:
        fileno = sys.__stdout__.fileno() if sys.__stdout__ is not None else 1
    except (OSError, ValueError):
        fileno = 1
    if fileno != 1 or not _redirectable():
        yield
        return
    with _lock:
        if _users == 0:
            _start()
        _users += 1
    try:
        yield
    finally:
        with _lock:
            _users -= 1
            if _users == 0:
                _stop()


def _redirectable() -> bool:
    try:
        os.fstat(1)
    except OSError:
        return False
    return True
