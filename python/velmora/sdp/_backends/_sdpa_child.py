"""The process SDPA runs in, started by ``_sdpa_process``: run as a script, it imports nothing of velmora.

sdpa-python's native solve holds the interpreter lock from start to end, so in the caller's process Ctrl-C and
every other thread would wait for it. Here it holds the lock of a process of its own, which the caller can stop.

Protocol on the pipes it was started with: the caller writes pickled requests to its standard input, each a
8-byte little-endian length and the pickle; the child answers each the same way on the descriptor its standard
output had at start. The first request is the caller's ``sys.path``; each later one is
``(a_t, b, c, cone, settings)`` for ``sedumiwrap``, answered with ``(x, y, info, messages)`` or
``("error", text)``. SDPA prints its diagnostics on standard output, which points at a temporary file here:
what it printed during a solve comes back as ``messages``.
"""

from __future__ import annotations

import os
import pickle
import signal
import struct
import sys
import tempfile
import traceback
from typing import IO, Any


def _read(stream: IO[bytes]) -> Any:
    header = stream.read(8)
    if len(header) < 8:
        return None
    (size,) = struct.unpack("<Q", header)
    return pickle.loads(stream.read(size))


def _write(stream: IO[bytes], value: object) -> None:
    data = pickle.dumps(value, protocol=pickle.HIGHEST_PROTOCOL)
    stream.write(struct.pack("<Q", len(data)) + data)
    stream.flush()


def _flush_c_streams() -> None:
    """fflush(NULL): SDPA's C++ stream may hold lines not yet written to the descriptor."""
    try:
        import ctypes

        ctypes.CDLL(None).fflush(None)
    except (OSError, AttributeError, TypeError):
        pass


def main() -> None:
    # Ctrl-C at a terminal reaches the whole process group: the caller decides, and kills this process if it must.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    requests = sys.stdin.buffer
    answers = os.fdopen(os.dup(1), "wb")
    printed = tempfile.TemporaryFile()
    os.dup2(printed.fileno(), 1)
    sys.stdout = open(os.devnull, "w")
    paths = _read(requests)
    if paths is None:
        return
    sys.path[:] = paths
    from sdpap.matdata import MatData  # type: ignore[import-untyped]
    from sdpap.sdpacall import sdpa as native  # type: ignore[import-untyped]

    while True:
        request = _read(requests)
        if request is None:
            return
        a_t, b, c, cone, settings = request
        try:
            x, y, _, info = native.sedumiwrap(MatData(a_t), MatData(b), MatData(c), cone, settings)
            answer: tuple[Any, ...] = (x, y, dict(info))
        except Exception:
            answer = ("error", traceback.format_exc())
        _flush_c_streams()
        printed.seek(0)
        messages = printed.read().decode(errors="replace")
        printed.seek(0)  # the descriptor shares this offset: the next solve writes from the start again
        printed.truncate()
        _write(answers, (*answer, messages) if answer[0] != "error" else answer)


if __name__ == "__main__":
    main()
