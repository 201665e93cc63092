"""A relaxation too large for memory fails with MemoryError and leaves the interpreter usable."""

import os
import subprocess
import sys
import textwrap

import pytest

resource = pytest.importorskip("resource")

# The sanitizer run reserves terabytes of address space for its shadow memory: a limit on it cannot apply.
pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="address space limit under ASan")


def test_too_large_a_relaxation_raises_memory_error_and_the_process_goes_on():
    script = textwrap.dedent(
        """
        import resource
        from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables
        from velmora.relaxations import get_relaxation

        x = generate_noncommutative_variables("X", 6, hermitian=True)
        objective = sum(x, 0)
        small = get_relaxation(x, 1, objective)  # before the limit: the interpreter's own needs are met
        limit = 1 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            get_relaxation(x, 5, objective)  # 9331 rows: some 44 million entries
        except MemoryError:
            print("MemoryError")
        again = get_relaxation(x, 2, objective)
        print(again.moment_matrices[0].size, small.moment_matrices[0].size)
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["MemoryError", "43", "7"]
