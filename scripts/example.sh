#!/usr/bin/env bash
# Builds velmora into a venv, runs the worked example, then the main job: the CHSH relaxation solved to
# Tsirelson's bound.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
python="$(find_python 3.11 || find_python 3.13 || command -v python3)"
SKBUILD_BUILD_DIR="build/example" make_venv "$python" "build/venv-example" test
"build/venv-example/bin/python" examples/worked_example.py
echo
"build/venv-example/bin/python" examples/chsh.py
echo
"build/venv-example/bin/python" examples/i3322.py
