#!/usr/bin/env bash
# The benchmarks, with one command: builds and installs the module into a
# venv of their own (with orjson), runs the one-process Python benchmarks, then
# the C++ engine benchmark. Extra arguments go to bench.py.
#
#   bash bench/run.sh [--wheel WHEEL] [bench.py's options]
#
# --wheel installs that wheel (a shipped one, say) in place of the module built
# from the tree; the C++ engine benchmark is built with the system compiler
# either way.
qv_name=bench
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
work="$root/build/bench"
python=${PYTHON:-python3}
wheel=.
if [ "${1:-}" = --wheel ]; then
  [ $# -ge 2 ] && [ -f "$2" ] || die "--wheel needs the path of a wheel"
  wheel=$(realpath "$2")
  shift 2
fi
qv_apt_install libbenchmark-dev
[ -x "$work/venv/bin/python" ] || "$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install -q --disable-pip-version-check orjson "cmake>=3.26" ninja
"$work/venv/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$wheel"
"$work/venv/bin/python" bench/bench.py "$@"
"$work/venv/bin/python" bench/streaming_scaling.py
"$work/venv/bin/python" bench/api_bench.py
"$work/venv/bin/python" bench/hash_flooding.py
"$work/venv/bin/python" bench/gc_pause.py
"$work/venv/bin/python" bench/stream_steps.py

export PATH="$work/venv/bin:$PATH"
cmake -S . -B "$work/cpp" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON >/dev/null
cmake --build "$work/cpp" --target engine_bench engine_bench_portable
"$work/venv/bin/python" bench/write_corpus.py "$work/corpus"
QV_BENCH_CORPUS="$work/corpus" "$work/cpp/bench/engine_bench" --benchmark_min_time=0.2
# The scans once more over the portable byte scanner, for the SIMD path's gain.
"$work/cpp/bench/engine_bench_portable" --benchmark_filter=scan- --benchmark_min_time=0.2
