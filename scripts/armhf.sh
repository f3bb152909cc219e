#!/usr/bin/env bash
# The armhf half of the test suite, on a fresh Debian machine too: installs the
# cross toolchain and qemu with apt-get, unpacks Debian's armhf CPython 3.11
# (bookworm) and 3.13 (trixie) with pytest and hypothesis, cross-builds the
# armhf wheel and the C++ tests in one CMake build, runs the C++ tests through
# qemu-arm (ctest), and runs the Python tests in both emulated interpreters
# against the files of that wheel. See docs/armhf.md.
#
#   bash scripts/armhf.sh     work dir build/armhf; QV_ARMHF_WORK moves it
set -Eeuo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
work=${QV_ARMHF_WORK:-$root/build/armhf}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
# A whole pytest run in one emulated interpreter, in seconds: a hang fails instead of stalling CI.
pytest_timeout=${QV_ARMHF_PYTEST_TIMEOUT:-3600}
toolchain="$root/cmake/toolchains/arm-linux-gnueabihf.cmake"
started=$SECONDS

step() { printf '\n==> armhf [%ds]: %s\n' $((SECONDS - started)) "$*"; }
run() { printf '+ %s\n' "$*"; "$@" || die "exit $?: $*"; }
die() { printf 'armhf: FAILED: %s\n' "$*" >&2; exit 1; }
trap 'printf "armhf: FAILED (exit %d) at scripts/armhf.sh:%d: %s\n" $? $LINENO "$BASH_COMMAND" >&2' ERR
# What runs in the background (unpacking, the pytest runs) must not outlive a failed run.
trap 'pids=$(jobs -pr); [ -z "$pids" ] || kill $pids 2>/dev/null || true' EXIT

mkdir -p "$work"

# --- System packages -----------------------------------------------------------
# The cross compiler and runtime, qemu-arm (user mode, no binfmt), mmdebstrap to
# unpack the armhf interpreters, and GoogleTest's sources (built below for armhf).
apt_packages=(g++-arm-linux-gnueabihf qemu-user mmdebstrap libgtest-dev)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  step "Installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  run $sudo apt-get update -qq -o DPkg::Lock::Timeout=600
  run env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    --no-install-recommends "${missing[@]}"
fi
for tool in arm-linux-gnueabihf-g++ qemu-arm mmdebstrap; do
  command -v "$tool" >/dev/null || die "$tool not found after installing ${apt_packages[*]}"
done
[ -f /usr/src/googletest/CMakeLists.txt ] || die "no GoogleTest sources in /usr/src/googletest (libgtest-dev)"

# --- armhf interpreters, unpacked in the background ---------------------------------
# Debian's own armhf packages, only unpacked (no maintainer scripts), for qemu-arm
# to run with -L pointing at the tree. A tree is reused while its package list holds.
mirror_uri() {  # $1: "debian" or "debian-security"; the build machine's mirror for it
  local pattern uri
  [ "$1" = debian-security ] && pattern='-security/?$' || pattern='/debian/?$'
  uri=$( { grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{for (i = 2; i <= NF; i++) print $i}'
           grep -hsE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | sed -E 's/\[[^]]*\]//' | awk '{print $2}'
         } | grep -E "$pattern" | head -n 1) || true
  echo "${uri:-http://deb.debian.org/$1}"
}
debian_mirror=$(mirror_uri debian)
security_mirror=$(mirror_uri debian-security)

unpack_interpreter() {  # $1: tree, $2: Debian suite, $3: comma-separated packages
  local tree=$1 suite=$2 packages=$3
  rm -rf "$tree" "$tree.partial"
  run mmdebstrap --quiet --variant=extract --architectures=armhf --include="$packages" "$suite" "$tree.partial" \
    "deb $debian_mirror $suite main" "deb $debian_mirror $suite-updates main" \
    "deb $security_mirror $suite-security main" </dev/null
  # Merged-/usr suites ship /usr/lib/ld-linux-armhf.so.3 only, and the extract variant
  # makes no /lib link: without one, qemu would load the build machine's /lib loader.
  for dir in bin sbin lib; do
    [ -e "$tree.partial/$dir" ] || ln -s "usr/$dir" "$tree.partial/$dir"
  done
  # -L maps every absolute path that exists in the tree: an empty tree/tmp would hide /tmp.
  rmdir "$tree.partial/tmp" 2>/dev/null || true
  echo "$suite $packages" >"$tree.partial/.qv-packages"
  mv "$tree.partial" "$tree"
}

unpacking=()  # "pid tree" of each unpacking under way
start_unpacking() {  # $1: tree, $2: Debian suite, $3: comma-separated packages
  if [ -x "$1/usr/bin/python3" ] && [ "$(cat "$1/.qv-packages" 2>/dev/null)" = "$2 $3" ]; then
    echo "reusing $1 ($2: $3)"
    return
  fi
  echo "unpacking $2 ($3) into $1, log in $1.log"
  unpack_interpreter "$@" >"$1.log" 2>&1 &
  unpacking+=("$! $1")
}

finish_unpacking() {
  local entry pid tree
  for entry in "${unpacking[@]}"; do
    read -r pid tree <<<"$entry"
    if wait "$pid"; then
      cat "$tree.log"
    else
      cat "$tree.log" >&2
      die "unpacking $tree failed"
    fi
  done
  unpacking=()
}

step "armhf CPython 3.11 (bookworm) and 3.13 (trixie)"
rootfs311="$work/rootfs-3.11"
rootfs313="$work/rootfs-3.13"
# libpython3.11-dev: the 3.11 headers the module builds against (the stable ABI of 3.11).
start_unpacking "$rootfs311" bookworm python3,python3-pytest,python3-pytest-xdist,python3-hypothesis,libpython3.11-dev,libstdc++6
start_unpacking "$rootfs313" trixie python3,python3-pytest,python3-pytest-xdist,python3-hypothesis,libstdc++6

# --- Build tools on the build machine ---------------------------------------------
step "Build tools"
host_python=""
for candidate in python3.11 python3.12 python3.13 python3.14 python3; do
  if command -v "$candidate" >/dev/null 2>&1 &&
     "$candidate" -c 'import sys; sys.exit(sys.version_info < (3, 11))' 2>/dev/null; then
    host_python=$(command -v "$candidate")
    break
  fi
done
[ -n "$host_python" ] || die "no CPython >= 3.11 on the build machine (the wheel is built in it)"
tools="$work/venv-tools"
[ -x "$tools/bin/python" ] || run "$host_python" -m venv "$tools"
# The wheel is built without build isolation, with pyproject.toml's build requirements
# installed here: an isolated build environment would be resolved for the armhf
# platform tag given below, and pip would then build cmake from its sources.
mapfile -t build_requires < <("$tools/bin/python" -c 'import tomllib
with open("pyproject.toml", "rb") as f:
    project = tomllib.load(f)
print(*project["build-system"]["requires"], sep="\n")
print("cmake" + project["tool"]["scikit-build"]["cmake"]["version"])')
run "$tools/bin/python" -m pip install -q --disable-pip-version-check "${build_requires[@]}" ninja abi3audit
export PATH="$tools/bin:$PATH"

# --- GoogleTest for armhf -----------------------------------------------------------
# Built from the sources that libgtest-dev ships, with the same toolchain file (at -O1:
# one large file, and the framework's own speed hardly shows in the tests): no
# armhf dpkg architecture on the build machine, and no /usr/include of the build
# machine on the cross compiler's include path (where an imported libgtest-dev:armhf
# would put it).
gtest="$work/gtest"
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  step "GoogleTest for armhf"
  rm -rf "$work/gtest-build" "$gtest"
  run cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja --toolchain "$toolchain" -Wno-deprecated \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -DCMAKE_INSTALL_PREFIX="$gtest"
  run cmake --build "$work/gtest-build" -j "$jobs"
  run cmake --install "$work/gtest-build" >/dev/null
fi

step "Waiting for the armhf interpreters"
finish_unpacking

# --- The armhf wheel and the C++ tests: one CMake build -------------------------------
# scikit-build-core configures the tree with the toolchain file and the 3.11 headers;
# the same build makes the C++ tests, which are not installed into the wheel.
# _PYTHON_HOST_PLATFORM gives the wheel its platform tag.
step "Wheel and C++ tests for armhf"
build="$work/build"
# Flags from a toolchain file only reach a new cache: start over when it changed.
cmp -s "$toolchain" "$build/toolchain.cmake" || rm -rf "$build"
mkdir -p "$build" && cp "$toolchain" "$build/toolchain.cmake"
rm -rf "$work/wheelhouse"
run env _PYTHON_HOST_PLATFORM=linux-armv7l CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
  "$tools/bin/python" -m pip wheel -q --disable-pip-version-check --no-deps --no-build-isolation . \
  -w "$work/wheelhouse" \
  --config-settings=build-dir="$build" \
  --config-settings=cmake.define.CMAKE_TOOLCHAIN_FILE="$toolchain" \
  --config-settings=cmake.define.QV_PYTHON_INCLUDE_DIRS="$rootfs311/usr/include/python3.11;$rootfs311/usr/include" \
  --config-settings=cmake.define.QV_BUILD_TESTS=ON \
  --config-settings=cmake.define.GTest_DIR="$gtest/lib/cmake/GTest" \
  --config-settings=cmake.define.QV_WERROR=ON
shopt -s nullglob
wheels=("$work"/wheelhouse/quorvex_native-*-cp311-abi3-linux_armv7l.whl)
shopt -u nullglob
[ ${#wheels[@]} -eq 1 ] || die "expected one cp311-abi3-linux_armv7l wheel in $work/wheelhouse: $(ls "$work/wheelhouse")"
wheel=${wheels[0]}
echo "built $wheel"
run abi3audit --strict --report "$wheel"
# What is tested is what ships: the interpreters import the wheel's own files.
rm -rf "$work/site"
run "$tools/bin/python" -m zipfile -e "$wheel" "$work/site"

# --- Python tests in the emulated interpreters, and the C++ tests meanwhile ---------------
# Both interpreters at once, each in one process (emulated, the suite takes minutes),
# while ctest runs the C++ tests through qemu-arm.
# Deselected: a test that caps RLIMIT_AS to provoke a MemoryError; qemu-user accepts
# the guest's RLIMIT_AS and RLIMIT_DATA but does not apply them (they would cap qemu).
emulation_deselect=(
  python-bindings/tests/test_hostile_inputs.py::test_exhausted_memory_raises_and_leaves_the_interpreter_working
)
# With cores to spare, each interpreter spreads the tests over worker processes
# (pytest-xdist; the workers are started through the wrapper below).
workers=$((jobs / 2))
xdist=()
[ "$workers" -ge 2 ] && xdist=(-n "$workers")
export PYTHONPATH="$work/site"
testing=()  # "pid tree" of each pytest run under way
for tree in "$rootfs311" "$rootfs313"; do
  # The interpreter's sys.executable is this wrapper (qemu's -0 sets argv[0]), so the
  # tests' own subprocesses run emulated too: qemu-user does not follow execve into
  # an ARM program, and registering it with binfmt_misc would change the whole machine.
  # Nothing in the tree is byte-compiled (no postinst ran): the interpreter writes its
  # .pyc files under the work dir, even where the environment forbids .pyc writes.
  python="$tree/usr/bin/python3-qemu"
  cat >"$python" <<WRAPPER
#!/bin/sh
exec env -u PYTHONDONTWRITEBYTECODE PYTHONPYCACHEPREFIX="$work/pycache" \\
  qemu-arm -L "$tree" -0 "$python" "$tree/usr/bin/python3" "\$@"
WRAPPER
  chmod +x "$python"
  step "Python tests on armhf CPython ${tree##*-} (qemu-arm), log in $tree-pytest.log"
  run "$python" -c 'import platform, sys, quorvex_native
print(sys.version.split()[0], platform.machine(), "32-bit" if sys.maxsize == 2**31 - 1 else "64-bit", quorvex_native.__file__)'
  pytest=(timeout --foreground --kill-after=30 "$pytest_timeout" "$python" -m pytest -q -p no:cacheprovider
          "${xdist[@]}" --durations=10 "${emulation_deselect[@]/#/--deselect=}" python-bindings/tests)
  echo "+ ${pytest[*]}"
  "${pytest[@]}" </dev/null >"$tree-pytest.log" 2>&1 &
  testing+=("$! $tree")
done

step "C++ tests under qemu-arm"
run ctest --test-dir "$build" --output-on-failure -j "$jobs"

failed=()
for entry in "${testing[@]}"; do
  read -r pid tree <<<"$entry"
  status=0
  wait "$pid" || status=$?
  step "Python tests on armhf CPython ${tree##*-}: exit $status"
  cat "$tree-pytest.log"
  [ "$status" -eq 0 ] || failed+=("CPython ${tree##*-} (exit $status)")
done
[ ${#failed[@]} -eq 0 ] || die "Python tests under qemu-arm failed on ${failed[*]}"

step "armhf tests passed"
