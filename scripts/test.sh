#!/usr/bin/env bash
# The whole test suite, on a fresh machine too: installs what it needs, builds
# and runs the C++ tests, builds the abi3 wheel once, audits it, and runs the
# Python tests with that one wheel under every CPython >= 3.11 found.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
work="$root/build/test"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

step() { printf '\n==> %s\n' "$*"; }
run() { printf '+ %s\n' "$*"; "$@"; }

# --- System packages ---------------------------------------------------------
apt_packages=(libgtest-dev)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  step "Installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  run $sudo apt-get update -qq
  run env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# --- Interpreters ------------------------------------------------------------
# Every distinct CPython >= 3.11 on this machine: on PATH and under pyenv.
declare -A seen=()
pythons=()
candidates=(python3 python3.11 python3.12 python3.13 python3.14 python3.15)
for dir in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin; do
  [ -x "$dir/python3" ] && candidates+=("$dir/python3")
done
for candidate in "${candidates[@]}"; do
  command -v "$candidate" >/dev/null 2>&1 || continue
  real=$("$candidate" -c 'import os, platform, sys
if platform.python_implementation() == "CPython" and sys.version_info >= (3, 11):
    print(os.path.realpath(sys.executable))' 2>/dev/null) || continue
  [ -n "$real" ] || continue
  [ -n "${seen[$real]:-}" ] && continue
  seen[$real]=1
  pythons+=("$real")
done
if [ ${#pythons[@]} -eq 0 ]; then
  echo "no CPython >= 3.11 found" >&2
  exit 1
fi
# Build with the oldest: the stable ABI is that of 3.11.
IFS=$'\n' pythons=($(for p in "${pythons[@]}"; do "$p" -c 'import sys; print("%d.%03d %s" % (sys.version_info[0], sys.version_info[1], sys.executable))'; done | sort | cut -d' ' -f2-))
unset IFS
step "Interpreters: ${pythons[*]}"

# --- Build tools ---------------------------------------------------------------
tools="$work/venv-tools"
if [ ! -x "$tools/bin/python" ]; then
  run "${pythons[0]}" -m venv "$tools"
fi
run "$tools/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
run "$tools/bin/python" -m pip install -q --disable-pip-version-check "cmake>=3.26" ninja abi3audit
export PATH="$tools/bin:$PATH"

# --- C++ tests ---------------------------------------------------------------
step "C++ tests"
run cmake -S . -B "$work/cpp" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_BUILD_TESTS=ON -DQV_BUILD_TOOLS=ON -DQV_WERROR=ON -DPython3_EXECUTABLE="${pythons[0]}"
run cmake --build "$work/cpp" -j "$jobs"
(cd "$work/cpp" && run ctest --output-on-failure -j "$jobs")

# --- The wheel ---------------------------------------------------------------
step "Wheel"
rm -rf "$work/wheelhouse"
run "$tools/bin/python" -m pip wheel -q --disable-pip-version-check --no-deps . -w "$work/wheelhouse" \
  --config-settings=cmake.define.QV_WERROR=ON --config-settings=build-dir="$work/wheel-build"
wheel=$(ls "$work"/wheelhouse/quorvex_native-*-cp311-abi3-*.whl)
echo "built $wheel"
run "$tools/bin/abi3audit" --strict --report "$wheel"

# --- Python tests, one wheel on every interpreter ------------------------------
for python in "${pythons[@]}"; do
  version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  step "Python tests on CPython $version ($python)"
  venv="$work/venv-$version"
  [ -x "$venv/bin/python" ] || run "$python" -m venv "$venv"
  run "$venv/bin/python" -m pip install -q --disable-pip-version-check pytest hypothesis
  run "$venv/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$wheel"
  (cd "$root" && run "$venv/bin/python" -m pytest -q -p no:cacheprovider python-bindings/tests)
done

run bash scripts/sanitize.sh

[ "${QV_SKIP_ARMHF:-0}" = 1 ] && step "armhf tests skipped (QV_SKIP_ARMHF=1)" || run bash scripts/armhf.sh

step "All tests passed"
