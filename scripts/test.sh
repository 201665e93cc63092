#!/usr/bin/env bash
# Runs every test from a fresh machine: formatting, pytest on CPython 3.11, 3.13 and 3.14, the type stubs
# on 3.14, the native suite, and pytest again on a build with AddressSanitizer and UndefinedBehaviorSanitizer.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_debian_packages libgtest-dev clang-format g++

# Every interpreter is located before anything is built, so a missing one fails the run at once; 3.14 may
# be built from source here, the first time on a machine.
versions=(3.11 3.13 3.14)
declare -A pythons
for version in "${versions[@]}"; do
    pythons[$version]="$(find_python "$version")" || { echo "CPython $version not found" >&2; exit 1; }
done

echo "== formatting"
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/cpp/*.cpp')
clang-format --dry-run --Werror "${sources[@]}"

for version in "${versions[@]}"; do
    echo "== pytest on CPython $version"
    extras=test
    [ "$version" = 3.14 ] && extras=test,typing
    CMAKE_ARGS="-DVELMORA_WERROR=ON" SKBUILD_BUILD_DIR="build/py$version" \
        make_venv "${pythons[$version]}" "build/venv-$version" "$extras"
    "build/venv-$version/bin/python" -m pytest -q -p no:cacheprovider tests/python
done

echo "== type stubs against the built extension, and the examples type-checked (CPython 3.14)"
"build/venv-3.14/bin/python" -m mypy.stubtest velmora._accelerate velmora._engine velmora.polynomials velmora.relaxations \
    --allowlist tests/stubtest_allowlist.txt --mypy-config-file pyproject.toml
"build/venv-3.14/bin/python" -m mypy examples tests/python/test_type_stubs.py
# The whole package is typed strictly.
"build/venv-3.14/bin/python" -m mypy --strict --follow-imports=silent python/velmora

echo "== native tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
export PATH="$ROOT/build/venv-3.11/bin:$PATH"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_BUILD_PYTHON=OFF -DVELMORA_BUILD_TESTS=ON \
    -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON >/dev/null
cmake --build build/native
./build/native/velmora_core_tests --gtest_brief=1

echo "== pytest under AddressSanitizer and UndefinedBehaviorSanitizer (CPython 3.11)"
CMAKE_ARGS="-DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON" SKBUILD_BUILD_DIR="build/py3.11-asan" \
    SKBUILD_CMAKE_BUILD_TYPE=Debug make_venv "${pythons[3.11]}" "build/venv-asan" test
# libstdc++ is preloaded too: python itself does not link it, and the sanitizer must see its throw routine.
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
LD_PRELOAD="$preload" PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build/venv-asan/bin/python" -m pytest -q -p no:cacheprovider tests/python
