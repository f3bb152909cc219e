#!/usr/bin/env bash
# The armhf half of the test suite, on a fresh Debian machine too: installs qemu
# with apt-get, unpacks Debian's armhf CPython 3.11 (bookworm) and 3.13 (trixie)
# with pytest and hypothesis from the machine's Debian mirror, cross-builds the
# armhf wheel and the C++ tests in one CMake build with zig's toolchain (glibc
# 2.17 and later, libc++ linked in), tags the wheel manylinux_2_17 with
# auditwheel, runs the C++ tests through qemu-arm (ctest), and runs the Python
# tests in both emulated interpreters against the files of that wheel. See
# docs/armhf.md.
#
#   bash scripts/armhf.sh     work dir build/armhf; QV_ARMHF_WORK moves it
qv_name=armhf
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
work=${QV_ARMHF_WORK:-$root/build/armhf}
# A whole pytest run in one emulated interpreter, in seconds: a hang fails instead of stalling CI.
pytest_timeout=${QV_ARMHF_PYTEST_TIMEOUT:-3600}
toolchain="$root/cmake/toolchains/zig-arm-linux-gnueabihf.cmake"
mkdir -p "$work"

# --- System packages -----------------------------------------------------------
# qemu-arm (user mode, no binfmt), mmdebstrap to unpack the armhf interpreters,
# GoogleTest's sources (built below for armhf), and the armhf binutils for strip
# (the compiler is zig's, from the tool environment).
qv_apt_install qemu-user mmdebstrap libgtest-dev binutils-arm-linux-gnueabihf
for tool in arm-linux-gnueabihf-strip qemu-arm mmdebstrap; do
  command -v "$tool" >/dev/null || die "$tool not found (binutils-arm-linux-gnueabihf, qemu-user, mmdebstrap)"
done
[ -n "$(qv_debian_mirror debian)" ] || die "$qv_no_mirror"

# --- armhf interpreters, unpacked in the background ---------------------------------
# Debian's own armhf packages, for qemu-arm to run with -L pointing at the tree.
step "armhf CPython 3.11 (bookworm) and 3.13 (trixie)"
rootfs311="$work/rootfs-3.11"
rootfs313="$work/rootfs-3.13"
# libpython3.11-dev: the 3.11 headers the module builds against (the stable ABI of 3.11).
# The 3.11 tree's libc6 is also the glibc that qemu runs the C++ tests with.
qv_start_unpacking "$rootfs311" armhf bookworm python3,python3-pytest,python3-pytest-xdist,python3-hypothesis,libpython3.11-dev,libstdc++6
qv_start_unpacking "$rootfs313" armhf trixie python3,python3-pytest,python3-pytest-xdist,python3-hypothesis,libstdc++6

# --- Build tools on the build machine ---------------------------------------------
# The wheel is built without build isolation, with pyproject.toml's build requirements
# from the tool environment: an isolated build environment would be resolved for the
# armhf platform tag given below, and pip would then build cmake from its sources.
step "Build tools"
qv_tools_env

# --- GoogleTest for armhf -----------------------------------------------------------
# With the same toolchain file (no armhf dpkg architecture on the build machine).
gtest="$work/gtest"
qv_gtest "$gtest" "$toolchain"

step "Waiting for the armhf interpreters"
for tree in "$rootfs311" "$rootfs313"; do
  qv_finish_unpacking "$tree" || die "unpacking $tree failed (log above)"
done

# --- The armhf wheel and the C++ tests: one CMake build -------------------------------
# scikit-build-core configures the tree with the toolchain file and the 3.11 headers;
# the same build makes the C++ tests, which are not installed into the wheel.
# _PYTHON_HOST_PLATFORM gives the wheel its platform tag.
step "Wheel and C++ tests for armhf"
build="$work/build"
qv_toolchain_build_dir "$build" "$toolchain"
rm -rf "$work/wheel-raw" "$work/wheelhouse"
run env _PYTHON_HOST_PLATFORM=linux-armv7l CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
  "$qv_tools/bin/python" -m pip wheel -q --disable-pip-version-check --no-deps --no-build-isolation . \
  -w "$work/wheel-raw" \
  --config-settings=build-dir="$build" \
  --config-settings=cmake.define.CMAKE_TOOLCHAIN_FILE="$toolchain" \
  --config-settings=cmake.define.QV_ZIG="$qv_zig" \
  --config-settings=cmake.define.QV_ARMHF_RUNTIME_ROOT="$rootfs311" \
  --config-settings=cmake.define.QV_PYTHON_INCLUDE_DIRS="$rootfs311/usr/include/python3.11;$rootfs311/usr/include" \
  --config-settings=cmake.define.QV_BUILD_TESTS=ON \
  --config-settings=cmake.define.GTest_DIR="$gtest/lib/cmake/GTest" \
  --config-settings=cmake.define.QV_WERROR=ON
shopt -s nullglob
wheels=("$work"/wheel-raw/quorvex_native-*-cp311-abi3-linux_armv7l.whl)
shopt -u nullglob
[ ${#wheels[@]} -eq 1 ] || die "expected one cp311-abi3-linux_armv7l wheel in $work/wheel-raw: $(ls "$work/wheel-raw")"
run abi3audit --strict --report "${wheels[0]}"
# The manylinux tag, as for the x86_64 wheel (auditwheel reads the ELF files of
# any architecture): repair only retags the module. Its --plat choices are those
# of the build machine's architecture, so the tag it picks is checked instead.
run auditwheel repair --wheel-dir "$work/wheelhouse" "${wheels[0]}"
wheel=$(ls "$work"/wheelhouse/quorvex_native-*-cp311-abi3-*.whl)
case $wheel in
  *manylinux_2_17_armv7l*) ;;
  *) die "auditwheel tagged the armhf wheel $(basename "$wheel"), not manylinux_2_17_armv7l" ;;
esac
run auditwheel show "$wheel"
if "$qv_tools/bin/python" -m zipfile -l "$wheel" | grep -F .libs/; then die "auditwheel grafted libraries into $wheel"; fi
echo "built $wheel"
# What is tested is what ships: the interpreters import the wheel's own files.
rm -rf "$work/site"
run "$qv_tools/bin/python" -m zipfile -e "$wheel" "$work/site"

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
# Under emulation the property tests try a fifth of their examples and the C++
# comparison with the plain algorithm a quarter of its replies: the native runs
# try them all, and here the generators cost far more than the module.
export QV_EMULATED=1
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
