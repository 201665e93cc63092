"""SDPA export: the file, read back by a small reader of its own and solved, gives the same bound."""

from __future__ import annotations

import re

import numpy as np
import pytest

from solve_cases import KNOWN
from velmora import sdp

cp = pytest.importorskip("cvxpy")


def tokens(line):
    """The numbers of a line; SDPA allows braces, parentheses and commas between them."""
    return re.sub(r"[,{}()]", " ", line).split()


def read_sdpa(path):
    """(c, blocks) of a sparse SDPA file; blocks[b] is (size, [F_0, F_1, ..., F_m]) with dense symmetric F_i.

    The problem is: minimise c.x subject to sum_i F_i x_i - F_0 PSD in every block (a negative size is a
    diagonal block, i.e. nonnegative entries).
    """
    with open(path, encoding="utf-8") as stream:
        lines = [line for line in stream if line.strip() and line[0] not in '"*']
    m = int(tokens(lines[0])[0])
    n_blocks = int(tokens(lines[1])[0])
    sizes = [int(t) for t in tokens(lines[2])[:n_blocks]]
    c = np.array([float(t) for t in tokens(lines[3])[:m]])
    blocks = [(size, [np.zeros((abs(size), abs(size))) for _ in range(m + 1)]) for size in sizes]
    for line in lines[4:]:
        matno, block, i, j, value = tokens(line)[:5]
        matrices = blocks[int(block) - 1][1]
        i, j = int(i) - 1, int(j) - 1
        matrices[int(matno)][i, j] = matrices[int(matno)][j, i] = float(value)
    return c, blocks


def solve_sdpa(path):
    c, blocks = read_sdpa(path)
    x = cp.Variable(c.size)
    constraints = []
    for size, (f0, *fs) in blocks:
        matrix = sum(f * x[i] for i, f in enumerate(fs) if f.any()) - f0
        constraints.append(cp.diag(matrix) >= 0 if size < 0 else (matrix + matrix.T) / 2 >> 0)
    problem = cp.Problem(cp.Minimize(c @ x), constraints)
    problem.solve(solver="CLARABEL")
    return problem.value, x.value


@pytest.mark.parametrize(("build", "maximize", "optimum"), [case[1:] for case in KNOWN], ids=[c[0] for c in KNOWN])
def test_sdpa_round_trip(build, maximize, optimum, tmp_path):
    relaxation, _ = build()
    path = tmp_path / "relaxation.dat-s"
    mapping = sdp.write_sdpa(relaxation, path, maximize=maximize)
    value, x = solve_sdpa(path)
    assert mapping.objective_sign * value == pytest.approx(optimum, abs=1e-6)
    assert len(mapping.variables) == x.size
    # The map names the moment behind every SDPA variable: the identity's moment is 1 where the default
    # normalisation holds.
    identity = next(i for i, (monomial, part) in enumerate(mapping.variables) if len(monomial) == 0)
    assert mapping.variables[identity][1] == "real" and x[identity] == pytest.approx(1.0, abs=1e-6)
    assert mapping.moments(x).evaluate(relaxation.objective) == pytest.approx(optimum, abs=1e-6)


def test_sdpa_header(tmp_path):
    relaxation, _ = KNOWN[0][1]()
    mapping = sdp.write_sdpa(relaxation, tmp_path / "chsh.dat-s", maximize=True)
    text = (tmp_path / "chsh.dat-s").read_text(encoding="utf-8")
    assert text.startswith('"SDP relaxation written by velmora')
    assert "* block 1: moment matrix 0\n" in text
    assert f"* x1 = real part of <{mapping.variables[0][0]}>" in text
    assert mapping.blocks[0] == "moment matrix 0" and mapping.objective_sign == -1.0


def test_sdpa_map_without_table_refuses_lookups():
    """A map not made by write_sdpa has no moment table: moments() says so instead of failing on every lookup."""
    mapping = sdp.SdpaMap(path="elsewhere.dat-s", variables=[], objective_sign=1.0, blocks=[])
    with pytest.raises(ValueError, match="no moment table"):
        mapping.moments(np.zeros(0))


# sdpa-python's file path re-checks feasibility with ARPACK and warns when that cannot converge on tiny blocks.
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize(("build", "maximize", "optimum"), [case[1:] for case in KNOWN], ids=[c[0] for c in KNOWN])
def test_sdpa_file_and_sdpa_backend_agree(build, maximize, optimum, tmp_path):
    """SDPA's own reader on the written file and solver="sdpa" on the arrays find the same bound."""
    sdpap = pytest.importorskip("sdpap")
    relaxation, _ = build()
    path = tmp_path / "relaxation.dat-s"
    mapping = sdp.write_sdpa(relaxation, path, maximize=maximize)
    a, b, c, cone, range_cone = sdpap.importsdpa(str(path))
    _, _, info, _, _ = sdpap.solve(a, b, c, cone, range_cone, {"print": "no"})
    # importsdpa states the file as the conic problem of its other side, whose optimum is minus the file's.
    from_file = -mapping.objective_sign * info["primalObj"]
    result = sdp.solve(relaxation, maximize=maximize, solver="sdpa")
    assert result.value == pytest.approx(from_file, abs=1e-6)
    assert result.value == pytest.approx(optimum, abs=1e-6)
