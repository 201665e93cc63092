# Shared set-up for the project's scripts: locate interpreters, make venvs, install system packages.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# Prints the path of a CPython X.Y interpreter (pyenv first, then PATH). 3.14 comes first from the script
# in ../shared/cpython, which builds it from source the first time on a machine (about 5 minutes).
find_python() {
    local version="$1" candidate
    local shared_script="$ROOT/../shared/cpython/python$version"
    if [ "$version" = 3.14 ] && [ -x "$shared_script" ]; then
        if candidate="$("$shared_script")" && [ -x "$candidate" ]; then
            echo "$candidate"
            return 0
        fi
        echo "$shared_script gave no interpreter; looking on pyenv and PATH" >&2
    fi
    if command -v pyenv >/dev/null 2>&1; then
        for candidate in "$(pyenv root)"/versions/"$version".*/bin/python"$version"; do
            [ -x "$candidate" ] && { echo "$candidate"; return 0; }
        done
    fi
    for candidate in "$HOME"/.pyenv/versions/"$version".*/bin/python"$version"; do
        [ -x "$candidate" ] && { echo "$candidate"; return 0; }
    done
    command -v "python$version" 2>/dev/null && return 0
    return 1
}

# Installs Debian packages that are missing (as root, through apt-get).
ensure_debian_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
        echo "missing Debian packages: ${missing[*]} (install them, then run again)" >&2
        return 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Creates (or reuses) a venv at $2 for interpreter $1 and installs the package with extras $3 into it.
# Extra environment (CMAKE_ARGS, SKBUILD_BUILD_DIR, SKBUILD_CMAKE_BUILD_TYPE) reaches the build.
make_venv() {
    local python="$1" venv="$2" extras="$3"
    [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --upgrade pip
    "$venv/bin/python" -m pip install -q "scikit-build-core>=0.10" cmake ninja
    "$venv/bin/python" -m pip install -q --no-build-isolation ".[${extras}]"
}
