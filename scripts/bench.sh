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

# ncpol2sdpa, the peer of bench_relaxations.py and bench_solve.py (which solves through CVXPY with Clarabel),
# lives in a venv of its own: each of its repetitions runs in a fresh interpreter there, and its
# NumPy/SciPy/SymPy stay out of velmora's venv.
peer_venv="build/venv-bench-peer"
echo "== setting up $peer_venv (ncpol2sdpa)"
[ -x "$peer_venv/bin/python" ] || "$python" -m venv "$peer_venv"
"$peer_venv/bin/python" -m pip install -q "ncpol2sdpa==1.14.0" cvxpy clarabel \
    || echo "ncpol2sdpa could not be installed; the peer columns stay empty" >&2

# ncpolopt, the second peer of bench_solve.py --accurate (its direct sparse Clarabel back end), needs CPython 3.13.
ncpolopt_venv="build/venv-bench-ncpolopt"
echo "== setting up $ncpolopt_venv (ncpolopt)"
if python313="$(find_python 3.13)"; then
    [ -x "$ncpolopt_venv/bin/python" ] || "$python313" -m venv "$ncpolopt_venv"
    "$ncpolopt_venv/bin/python" -m pip install -q ncpolopt clarabel || echo "ncpolopt could not be installed" >&2
else
    echo "CPython 3.13 not found: the ncpolopt column stays empty" >&2
fi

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
echo
echo "== bench_solve.py --accurate"
"$venv/bin/python" bench/bench_solve.py --accurate

for source in bench/*.cpp; do
    name="$(basename "$source" .cpp)"
    # bench_relaxation_native.py has run it beside the floor program.
    [ "$name" = relaxation_bench ] && continue
    echo
    echo "== $name (native)"
    "./build/bench/$name"
done
