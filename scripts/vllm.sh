#!/usr/bin/env bash
# The vLLM part of the test suite: the tool-call parsers of integrations/vllm
# tested inside the real vLLM. Sets up build/vllm, a CPython 3.11 venv with a
# pinned vLLM over a CPU build of torch (see qv_vllm_env in scripts/lib.sh;
# reused when present), installs the module's wheel and the plugin into it,
# and runs integrations/vllm/tests. No model is needed: the tests train the
# small tokenizer they use.
#
#   bash scripts/vllm.sh [WHEEL]        the tests (default wheel: build/test/wheelhouse)
#   bash scripts/vllm.sh --bench [WHEEL]  bench/vllm_bench.py instead of the tests
#   QV_SKIP_VLLM=1 bash scripts/test.sh   the test suite without this part
#
# When pip finds no CPU build of torch, the part says so in a line that starts
# "vLLM tests SKIPPED" and ends without failing.
qv_name=vllm
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bench=0
if [ "${1:-}" = --bench ]; then bench=1; shift; fi
wheel=${1:-}
if [ -z "$wheel" ]; then
  shopt -s nullglob
  wheels=("$root"/build/test/wheelhouse/quorvex_native-*.whl)
  shopt -u nullglob
  [ ${#wheels[@]} -eq 1 ] || die "no wheel given, and not one in build/test/wheelhouse (bash scripts/test.sh --quick builds it)"
  wheel=${wheels[0]}
fi
[ -f "$wheel" ] || die "no wheel at $wheel"

venv="$root/build/vllm"
step "vLLM environment in $venv"
status=0
qv_vllm_env "$venv" || status=$?
if [ $status -eq 3 ]; then
  step "vLLM tests SKIPPED: no environment could be made (reason above)"
  exit 0
fi
[ $status -eq 0 ] || die "the vLLM environment (exit $status)"

step "The module's wheel and the plugin"
pip=("$venv/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps)
run "${pip[@]}" "$wheel"
# Built from a copy: setuptools builds in the source tree.
rm -rf "$venv-plugin" && cp -r "$root/integrations/vllm" "$venv-plugin"
run "${pip[@]}" --no-build-isolation "$venv-plugin"

# Nothing leaves the machine: no model hub, no usage report.
export HF_HUB_OFFLINE=1 TRANSFORMERS_OFFLINE=1 VLLM_NO_USAGE_STATS=1 DO_NOT_TRACK=1
if [ $bench = 1 ]; then
  step "bench/vllm_bench.py"
  run "$venv/bin/python" "$root/bench/vllm_bench.py"
  exit 0
fi
step "Tests of the plugin against vLLM"
run "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/integrations/vllm/tests"
step "vLLM tests passed"
