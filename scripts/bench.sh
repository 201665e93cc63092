#!/usr/bin/env bash
# Builds velmora and its benchmark peers into a venv, builds the native benchmarks, and runs every
# benchmark in bench/, printing medians and ratios.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_debian_packages g++

python="$(find_python 3.11 || find_python 3.13 || command -v python3)"
venv="build/venv-bench"

echo "== setting up $venv"
# The peers are optional for the run: if one of them cannot be installed (SymEngine has no wheel for
# every interpreter), the Python benchmark says so and carries on with the others.
if ! SKBUILD_BUILD_DIR="build/bench-python" make_venv "$python" "$venv" bench; then
    echo "installing with the bench extras failed; installing velmora and each peer on its own" >&2
    SKBUILD_BUILD_DIR="build/bench-python" "$venv/bin/python" -m pip install -q --no-build-isolation .
    "$venv/bin/python" -m pip install -q sympy || echo "SymPy could not be installed" >&2
    "$venv/bin/python" -m pip install -q symengine || echo "SymEngine could not be installed" >&2
fi

# The solve benchmark's peer (ncpol2sdpa, solving through CVXPY) lives in a venv of its own, so that its
# dependencies never mix with velmora's; bench_solve.py runs it in fresh interpreters.
echo "== setting up build/venv-solve-bench (ncpol2sdpa)"
[ -x build/venv-solve-bench/bin/python ] || "$python" -m venv build/venv-solve-bench
build/venv-solve-bench/bin/python -m pip install -q "ncpol2sdpa==1.14.0" cvxpy clarabel \
    || echo "ncpol2sdpa could not be installed; bench_solve.py leaves its columns empty" >&2

# ncpol2sdpa, the peer of bench_relaxations.py, lives in a venv of its own: each of its repetitions runs in a
# fresh interpreter there, and its NumPy/SciPy/SymPy stay out of velmora's venv.
peer_venv="build/venv-bench-peer"
echo "== setting up $peer_venv"
[ -x "$peer_venv/bin/python" ] || "$python" -m venv "$peer_venv"
"$peer_venv/bin/python" -m pip install -q ncpol2sdpa==1.14.0 || echo "ncpol2sdpa could not be installed" >&2

echo "== building the native benchmarks"
export PATH="$ROOT/$venv/bin:$PATH"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_PYTHON=OFF \
    -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build build/bench

for script in bench/bench_*.py; do
    echo
    echo "== $(basename "$script")"
    "$venv/bin/python" "$script"
done

for source in bench/*.cpp; do
    name="$(basename "$source" .cpp)"
    echo
    echo "== $name (native)"
    "./build/bench/$name"
done
