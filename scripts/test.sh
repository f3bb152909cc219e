#!/usr/bin/env bash
# The whole test suite, on a fresh machine too: installs what it needs, builds
# and runs the C++ tests, builds the abi3 wheel once (with zig's toolchain, for
# glibc 2.17 and later), audits and tags it, checks its type stubs, and runs the
# Python tests with that one wheel under every CPython >= 3.11 found and Debian's
# CPython 3.14; checks the system compiler's build (pip install .); then the
# sanitizer part (scripts/sanitize.sh) and the armhf part (scripts/armhf.sh).
#
#   bash scripts/test.sh           everything
#   bash scripts/test.sh --quick   the C++ tests, and the Python tests on the oldest interpreter
#
# QV_SKIP_PY314=1, QV_SKIP_SANITIZE=1 and QV_SKIP_ARMHF=1 leave out a part
# (exactly 1 skips; anything else runs it). The README says what each part
# installs and needs.
qv_name=test
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  -h | --help) sed -n '2,/^$/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
  *) die "unknown option '$1' (--quick, --help)" ;;
esac
[ $# -le 1 ] || die "one option at most (--quick, --help)"
work="$root/build/test"
mkdir -p "$work"

py314=1
if [ $quick = 1 ] || qv_skipping QV_SKIP_PY314; then py314=0; fi

# --- System packages and interpreters ----------------------------------------------
apt_packages=(libgtest-dev clang-format-14)
[ $py314 = 0 ] || apt_packages+=(mmdebstrap)
qv_apt_install "${apt_packages[@]}"
qv_find_pythons
step "Interpreters: ${qv_pythons[*]}"

# Debian's CPython 3.14, from the unstable suite, unpacked while the rest builds.
# Its Release file may be past its Valid-Until date on a mirror that keeps a
# snapshot; the packages are still checked against the archive keys.
rootfs314="$work/rootfs-3.14"
if [ $py314 = 1 ]; then
  qv_start_unpacking "$rootfs314" "$(dpkg --print-architecture)" unstable python3.14,python3.14-venv,libstdc++6 \
    --aptopt='Acquire::Check-Valid-Until "false"'
fi

qv_tools_env
mapfile -t test_requirements < <(qv_requirements test)

# --- C++ tests ---------------------------------------------------------------------
# Built with the wheel's toolchain (zig's clang and libc++, see "The wheel" below),
# and with the portable byte scanner (QV_PORTABLE_SCAN): the wheel and the
# sanitizer build scan with the machine's SIMD path, so both paths are tested.
# Line tables only for debug information: a failure's stack still names files
# and lines, and the build takes a fraction of the time full -g takes.
toolchain="$root/cmake/toolchains/zig-x86_64-linux-gnu.cmake"
qv_gtest "$work/gtest" "$toolchain"
step "C++ tests, with the portable byte scanner"
qv_toolchain_build_dir "$work/cpp" "$toolchain"
run cmake -S . -B "$work/cpp" -G Ninja --toolchain "$toolchain" -DQV_ZIG="$qv_zig" -DGTest_DIR="$work/gtest/lib/cmake/GTest" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DQV_BUILD_TESTS=ON -DQV_BUILD_TOOLS=ON -DQV_WERROR=ON -DQV_PORTABLE_SCAN=ON \
  -DPython3_EXECUTABLE="${qv_pythons[0]}"
run cmake --build "$work/cpp" -j "$jobs"
run ctest --test-dir "$work/cpp" --output-on-failure -j "$jobs"

# --- The layout of the C++ sources -------------------------------------------------
step "C++ sources follow .clang-format"
mapfile -t cpp_sources < <(cd "$root" && find backend python-bindings/src tools fuzz bench \( -name '*.h' -o -name '*.cpp' \) \
  ! -path backend/src/unicode_tables.cpp | sort)
echo "+ clang-format-14 --dry-run --Werror (${#cpp_sources[@]} files)"
(cd "$root" && clang-format-14 --dry-run --Werror "${cpp_sources[@]}")

# --- The wheel ---------------------------------------------------------------------
# The wheel that ships: built with zig's clang against glibc 2.17 with libc++
# linked in (the toolchain file above; README "Wheels"), for the stable ABI of the
# oldest interpreter's headers. The whole run builds it in an isolated build
# environment, as `pip install .` does; the quick loop reuses the tool
# environment and its build tree.
step "Wheel"
rm -rf "$work/wheelhouse" "$work/wheel-raw"
python_include=$("${qv_pythons[0]}" -c 'import sysconfig; print(sysconfig.get_path("include"))')
# The second dir holds the real pyconfig.h where a Debian python3.11-dev's includes it.
wheel_settings=(--config-settings=cmake.define.QV_WERROR=ON
  --config-settings=cmake.define.CMAKE_TOOLCHAIN_FILE="$toolchain" --config-settings=cmake.define.QV_ZIG="$qv_zig"
  --config-settings=cmake.define.QV_PYTHON_INCLUDE_DIRS="$python_include;$(dirname "$python_include")")
if [ $quick = 1 ]; then
  qv_toolchain_build_dir "$work/wheel-quick-build" "$toolchain"
  run "$qv_tools/bin/python" -m pip wheel -q --disable-pip-version-check --no-deps --no-build-isolation . \
    -w "$work/wheel-raw" "${wheel_settings[@]}" --config-settings=build-dir="$work/wheel-quick-build"
else
  qv_toolchain_build_dir "$work/wheel-build" "$toolchain"
  run "$qv_tools/bin/python" -m pip wheel -q --disable-pip-version-check --no-deps . -w "$work/wheel-raw" \
    "${wheel_settings[@]}" --config-settings=build-dir="$work/wheel-build"
fi
raw_wheel=$(ls "$work"/wheel-raw/quorvex_native-*-cp311-abi3-linux_x86_64.whl)
run abi3audit --strict --report "$raw_wheel"
# The manylinux tag: the module stays within manylinux_2_17's symbol versions and
# needs no library outside the policy, so repair only retags it; a module that
# needed more would make it fail.
run auditwheel repair --plat manylinux_2_17_x86_64 --wheel-dir "$work/wheelhouse" "$raw_wheel"
wheel=$(ls "$work"/wheelhouse/quorvex_native-*-cp311-abi3-*manylinux_2_17_x86_64*.whl)
run auditwheel show "$wheel"
if "$qv_tools/bin/python" -m zipfile -l "$wheel" | grep -F .libs/; then die "auditwheel grafted libraries into $wheel"; fi
echo "built $wheel"

# --- Python tests, one wheel on every interpreter --------------------------------------
# Each interpreter gets a venv with the test requirements and the wheel. The whole
# run then runs the suites side by side, each in one process of its own, and shows
# each one's output once all have ended: they share nothing, and each is mostly one
# busy thread, so on 2 cores four of them take the time of two.
tested=()   # "version (where)" of every interpreter the suite passed on
testing=()  # "pid|version (where)|log" of every run under way
python_tests() {  # interpreter, where it comes from, its venv's name (default: venv-X.Y)
  local python=$1 origin=$2 venv version log
  version=$("$python" -c 'import platform; print(platform.python_version())')
  venv="$work/${3:-venv-${version%.*}}"
  step "Python tests on CPython $version, $origin ($python)"
  [ -x "$venv/bin/python" ] || run "$python" -m venv "$venv"
  run "$venv/bin/python" -m pip install -q --disable-pip-version-check "${test_requirements[@]}"
  run "$venv/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$wheel"
  local pytest=("$venv/bin/python" -m pytest -q -p no:cacheprovider python-bindings/tests)
  if [ $quick = 1 ]; then
    run "${pytest[@]}"
    tested+=("$version ($origin)")
    return
  fi
  log="$venv.pytest.log"
  echo "+ ${pytest[*]} >$log (in the background)"
  "${pytest[@]}" </dev/null >"$log" 2>&1 &
  testing+=("$!|$version ($origin)|$log")
}

finish_python_tests() {
  local entry pid label log status failed=()
  for entry in "${testing[@]}"; do
    IFS='|' read -r pid label log <<<"$entry"
    status=0
    wait "$pid" || status=$?
    step "Python tests on CPython $label: exit $status"
    cat "$log"
    if [ "$status" -eq 0 ]; then tested+=("$label"); else failed+=("$label (exit $status)"); fi
  done
  testing=()
  [ ${#failed[@]} -eq 0 ] || die "Python tests failed on CPython ${failed[*]}"
}

if [ $quick = 1 ]; then
  python_tests "${qv_pythons[0]}" "this machine"
  step "Quick loop passed: the C++ tests, and the Python tests on CPython ${tested[0]}"
  exit 0
fi

# --- Type stubs ----------------------------------------------------------------------
# mypy finds the stubs of the installed wheel (quorvex_native-stubs); the usage
# file must pass in strict mode and run, and stubtest compares the stubs with
# the module itself.
step "Type stubs: mypy --strict and stubtest"
run "$qv_tools/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$wheel"
typing="$root/python-bindings/tests/typing"
export MYPY_CACHE_DIR="$work/mypy-cache"
run mypy --strict "$typing/usage.py"
run "$qv_tools/bin/python" "$typing/usage.py"
run "$qv_tools/bin/python" -m mypy.stubtest --mypy-config-file /dev/null --allowlist "$typing/stubtest-allowlist.txt" \
  quorvex_native

for python in "${qv_pythons[@]}"; do
  python_tests "$python" "this machine"
done

# --- Debian's CPython 3.14 ---------------------------------------------------------------
# Made runnable where it was unpacked: its own loader and libraries, found through
# the interpreter's program header and RPATH (which, unlike RUNPATH, also serves
# the libraries of the extension modules it loads), so nothing of the build
# machine's environment changes.
if [ $py314 = 0 ]; then
  step "Python tests on Debian's CPython 3.14 skipped (QV_SKIP_PY314=1)"
elif ! qv_finish_unpacking "$rootfs314"; then
  step "Python tests on Debian's CPython 3.14 SKIPPED: it could not be fetched from your Debian mirror (log above, and in $rootfs314.log)"
else
  shopt -s nullglob
  loaders=("$rootfs314"/usr/lib/*-linux-gnu*/ld-linux*.so.[0-9])
  shopt -u nullglob
  [ ${#loaders[@]} -eq 1 ] || die "expected one dynamic loader in $rootfs314/usr/lib/*/, found: ${loaders[*]:-none}"
  run patchelf --set-interpreter "${loaders[0]}" --force-rpath --set-rpath "$(dirname "${loaders[0]}")" \
    "$rootfs314/usr/bin/python3.14"
  # Debian's ensurepip installs the pip wheel of /usr/share/python-wheels, which is the
  # build machine's here: pip is bootstrapped from the tree's own wheel instead.
  venv314="$work/venv-debian-3.14"
  if [ ! -x "$venv314/bin/pip" ]; then
    rm -rf "$venv314"
    pip_wheels=("$rootfs314"/usr/share/python-wheels/pip-*.whl)
    [ -f "${pip_wheels[0]}" ] || die "no pip wheel in $rootfs314/usr/share/python-wheels (python3-pip-whl)"
    run "$rootfs314/usr/bin/python3.14" -m venv --without-pip "$venv314"
    run "$venv314/bin/python" "${pip_wheels[0]}/pip" install -q --disable-pip-version-check --no-index "${pip_wheels[0]}"
  fi
  python_tests "$venv314/bin/python" "Debian unstable" venv-debian-3.14
fi

# --- The system compiler's build --------------------------------------------------------
# What `pip install .` makes of the sources (README "Quick start"): the system
# compiler and its libstdc++, in an isolated build environment, here with -Werror.
# The wheels are zig's, so this build is checked on its own, while the suites
# above run: abi3audit, and the case corpus and the README's examples against it.
step "The system compiler's build, as pip install . makes it"
rm -rf "$work/system-raw" "$work/system-site"
run "$qv_tools/bin/python" -m pip wheel -q --disable-pip-version-check --no-deps . -w "$work/system-raw" \
  --config-settings=cmake.define.QV_WERROR=ON --config-settings=build-dir="$work/system-build"
system_wheel=$(ls "$work"/system-raw/quorvex_native-*-cp311-abi3-linux_x86_64.whl)
run abi3audit --strict --report "$system_wheel"
run "$qv_tools/bin/python" -m zipfile -e "$system_wheel" "$work/system-site"
run env PYTHONPATH="$work/system-site" "$qv_tools/bin/python" -m pytest -q -p no:cacheprovider \
  python-bindings/tests/test_corpus.py python-bindings/tests/test_readme.py

finish_python_tests
summary=$(printf ', %s' "${tested[@]}")
step "Python suite passed on CPython ${summary:2}"

if qv_skipping QV_SKIP_SANITIZE; then step "Sanitizer tests skipped (QV_SKIP_SANITIZE=1)"; else run bash scripts/sanitize.sh; fi
if qv_skipping QV_SKIP_ARMHF; then step "armhf tests skipped (QV_SKIP_ARMHF=1)"; else run bash scripts/armhf.sh; fi
if qv_skipping QV_SKIP_VLLM; then step "vLLM tests SKIPPED (QV_SKIP_VLLM=1)"; else run bash scripts/vllm.sh "$wheel"; fi

step "All tests passed"
