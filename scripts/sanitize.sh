#!/usr/bin/env bash
# The sanitizer half of the test suite, on a fresh machine too: installs clang
# with libFuzzer and the sanitizer runtimes, then
#
#   1. builds the C++ tests and the fuzz targets with AddressSanitizer and
#      UndefinedBehaviorSanitizer and runs the tests once;
#   2. runs every fuzz target for a bounded time from a fixed seed, the
#      checked-in corpus first, each over both byte-scanner paths (the
#      machine's SIMD one and the portable one);
#   3. builds the logging facility's concurrency test with ThreadSanitizer
#      and runs it;
#   4. builds the extension module with AddressSanitizer and
#      UndefinedBehaviorSanitizer and runs the Python tests against it, leak
#      detection on.
#
# Any finding fails the run. What a fuzzer finds is kept as a file under
# build/sanitize-fuzz/findings/; once fixed, it goes into fuzz/corpus/<target>/
# as a regression case (the replayers run it with every test run).
#
#   bash scripts/sanitize.sh
#   QV_FUZZ_SECONDS=300 bash scripts/sanitize.sh     longer fuzzing
#   QV_SKIP_SANITIZE=1 bash scripts/test.sh           the test suite without this part
qv_name=sanitize
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="$root/build"
fuzz_seconds=${QV_FUZZ_SECONDS:-30}
fuzz_targets=(lexer logos nom incremental debug_text)
# Each target runs twice: over the machine's SIMD byte scanner and over the
# portable one (<target>_portable_fuzzer), so that both scan paths are fuzzed.
fuzz_runs=()
for target in "${fuzz_targets[@]}"; do fuzz_runs+=("$target" "${target}_portable"); done

# --- System packages -----------------------------------------------------------
qv_apt_install clang-14 libclang-rt-14-dev llvm-14 libgtest-dev
cxx=clang++-14
command -v "$cxx" >/dev/null || die "$cxx not found (clang-14)"
asan_runtime=$(clang-14 -print-file-name=libclang_rt.asan-x86_64.so)
[ -f "$asan_runtime" ] || die "no AddressSanitizer runtime at $asan_runtime (libclang-rt-14-dev)"
symbolizer_binary=$(command -v llvm-symbolizer-14) || die "llvm-symbolizer-14 not found (llvm-14)"

# --- Interpreter and tools -------------------------------------------------------
# The oldest CPython >= 3.11, by its real path (a pyenv shim is a script, and
# the sanitizer runtime is preloaded into the interpreter's own process), and
# the tool environment made of it, whose interpreter runs the Python tests.
qv_find_pythons
python=${qv_pythons[0]}
python_include=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
qv_tools_env

# The runtime's symbolizer, run without the preloaded runtime: a symbolizer
# that inherits it never exits, and holds the output pipe open after a report.
mkdir -p "$build/sanitize-fuzz/bin"
symbolizer="$build/sanitize-fuzz/bin/llvm-symbolizer"
printf '#!/bin/sh\nunset LD_PRELOAD\nexec %s "$@"\n' "$symbolizer_binary" >"$symbolizer"
chmod +x "$symbolizer"

export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:external_symbolizer_path=$symbolizer"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:external_symbolizer_path=$symbolizer"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:external_symbolizer_path=$symbolizer"

# -O1 keeps the builds and the sanitized runs quick and the reports readable;
# line tables are all the reports' stacks need (files and lines), and cost far
# less to build than full debug information.
configure() {  # build dir, then extra CMake arguments
  local dir=$1
  shift
  run cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DCMAKE_CXX_COMPILER="$cxx" -DQV_WERROR=ON "$@"
}

# --- 1. C++ tests under ASan and UBSan -----------------------------------------------
# Each test program runs once as a whole (ctest would start one process per
# test case, each paying the sanitizer's start-up). The corpus replayers are
# not needed here: every fuzzer below runs the whole corpus first.
step "C++ tests, AddressSanitizer + UndefinedBehaviorSanitizer"
asan="$build/sanitize-asan"
configure "$asan" -DQV_SANITIZE=address,undefined -DQV_BUILD_TESTS=ON -DQV_BUILD_FUZZERS=ON -DQV_BUILD_PYTHON=ON \
  -DPython3_EXECUTABLE="$python" -DPython_EXECUTABLE="$python" -DPython_INCLUDE_DIR="$python_include"
test_programs=()
for source in "$root"/backend/tests/*_test.cpp; do
  test_programs+=("$(basename "$source" .cpp)")
done
# The byte scanner's test is built once more, for the portable path.
test_programs+=(byte_scan_portable_test)
run cmake --build "$asan" -j "$jobs" --target "${test_programs[@]}" "${fuzz_runs[@]/%/_fuzzer}"
for program in "${test_programs[@]}"; do
  run "$asan/backend/tests/$program" --gtest_brief=1
done

# --- 2. Fuzzing --------------------------------------------------------------------
# All targets at once, each for the same wall time. Each starts from the
# checked-in corpus and a fresh scratch corpus, so that a run depends only on
# the tree and the seed.
step "Fuzzing every target for ${fuzz_seconds}s (seed 1)"
fuzz_work="$build/sanitize-fuzz"
findings="$fuzz_work/findings"
rm -rf "$fuzz_work/corpus" "$fuzz_work/logs" "$findings"
mkdir -p "$fuzz_work/logs" "$findings"
fuzz() {  # run (a target, or <target>_portable); leaves the fuzzer's exit status in logs/<run>.status
  local run=$1 target=${1%_portable} status=0
  mkdir -p "$fuzz_work/corpus/$run"
  "$asan/fuzz/${run}_fuzzer" -seed=1 -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -dict="$root/fuzz/grammar.dict" -print_final_stats=1 \
    -artifact_prefix="$findings/$run-" "$fuzz_work/corpus/$run" "$root/fuzz/corpus/$target" \
    >"$fuzz_work/logs/$run.log" 2>&1 || status=$?
  echo "$status" >"$fuzz_work/logs/$run.status"
}
for target in "${fuzz_runs[@]}"; do
  printf '+ %s_fuzzer -seed=1 -max_total_time=%s ... (log: %s)\n' "$target" "$fuzz_seconds" \
    "$fuzz_work/logs/$target.log"
  fuzz "$target" &
done
wait
failed=()
for target in "${fuzz_runs[@]}"; do
  status=$(cat "$fuzz_work/logs/$target.status" 2>/dev/null || echo missing)
  if [ "$status" = 0 ]; then
    printf '  %-20s %s\n' "$target" "$(grep -E '^Done [0-9]+ runs' "$fuzz_work/logs/$target.log" || echo done)"
  else
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  for target in "${failed[@]}"; do
    printf '\n--- %s_fuzzer found something; the end of its log:\n' "$target" >&2
    tail -n 60 "$fuzz_work/logs/$target.log" >&2
  done
  printf '\nInputs kept in %s:\n' "$findings" >&2
  ls -l "$findings" >&2
  printf 'Replay one with %s/fuzz/<target>_replay FILE; once fixed, add it to fuzz/corpus/<target>/.\n' "$asan" >&2
  die "fuzzing found faults in: ${failed[*]}"
fi

# --- 3. The logging facility's concurrency test under TSan ---------------------------
step "Logging concurrency test, ThreadSanitizer"
tsan="$build/sanitize-tsan"
configure "$tsan" -DQV_SANITIZE=thread -DQV_BUILD_TESTS=ON -DPython3_EXECUTABLE="$python"
run cmake --build "$tsan" -j "$jobs" --target log_test
run "$tsan/backend/tests/log_test" --gtest_filter='LogConcurrency.*' --gtest_repeat=3 --gtest_brief=1

# --- 4. The Python tests against a module built with ASan and UBSan ----------------------
step "Python tests on $python, module built with AddressSanitizer + UndefinedBehaviorSanitizer"
# The module from the same build as the C++ tests.
run cmake --build "$asan" -j "$jobs" --target quorvex_native
site="$asan/python-site"
rm -rf "$site"
mkdir -p "$site"
cp "$asan"/python-bindings/quorvex_native*.so "$site/"

# The interpreter was not built with the sanitizer: its runtime is preloaded,
# and pymalloc is off so that every object is a heap block of its own. The
# interpreter leaves much of its own memory allocated at exit; every block it
# takes goes through one of its allocator entries, so leaks whose stack holds
# one are its own (a leaked Python object shows in test_refcounts.py
# instead). What remains reported is memory the module took from the C++ heap
# and never gave back.
suppressions="$asan/lsan-python.supp"
printf 'leak:%s\n' PyObject_Malloc PyObject_Calloc PyObject_Realloc PyMem_Malloc PyMem_Calloc PyMem_Realloc \
  PyMem_RawMalloc PyMem_RawCalloc PyMem_RawRealloc >"$suppressions"
sanitized_python=(env LD_PRELOAD="$asan_runtime" PYTHONMALLOC=malloc PYTHONPATH="$site"
  ASAN_OPTIONS="$ASAN_OPTIONS:detect_stack_use_after_return=0" LSAN_OPTIONS="suppressions=$suppressions"
  "$qv_tools/bin/python")
# The tool environment may hold the wheel too: the module must come from the site above.
run "${sanitized_python[@]}" -c 'import quorvex_native, sys
if not quorvex_native.__file__.startswith(sys.argv[1] + "/"):
    sys.exit(f"imported {quorvex_native.__file__}, not the module in {sys.argv[1]}")' "$site"
run "${sanitized_python[@]}" -m pytest -q -p no:cacheprovider python-bindings/tests

step "Sanitizers found nothing"
