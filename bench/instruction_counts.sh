#!/usr/bin/env bash
# The instructions the combinator engine spends on the benchmark corpus,
# counted by valgrind's callgrind, for a git revision and for the tree as it
# stands (uncommitted changes included), with their ratio. Wall clock on a
# shared machine wanders by 10-20%; a count does not, so a change meant to
# cost nothing shows here what it costs.
#
#   bash bench/instruction_counts.sh [REVISION]     REVISION defaults to HEAD
#
# Each text that bench/write_corpus.py writes is parsed in three ways
# (bench/repeat_parse.cpp: nom, json, stream), about 2 MB of text each, one
# callgrind run per text, way and tree. Printed per text and way: the
# instructions of one parse before and after, and after / before. Both trees
# are built as the wheel is (Release), with the driver of this tree.
qv_name=icount
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
revision=${1:-HEAD}
work="$root/build/icount"
qv_apt_install valgrind libbenchmark-dev
qv_tools_env
git -C "$root" rev-parse --verify -q "$revision^{commit}" >/dev/null || die "not a revision: $revision"

step "Building $revision and the tree as it stands"
# A new build of the revision each time: git archive dates its files by the
# commit, so a build tree of another revision would take them for up to date.
rm -rf "$work/before-src" "$work/before"
mkdir -p "$work/before-src"
git -C "$root" archive "$revision" | tar -x -C "$work/before-src"
# The revision may predate the driver: it is only a client of the engine's entries.
cp "$root/bench/repeat_parse.cpp" "$root/bench/CMakeLists.txt" "$work/before-src/bench/"
build() {  # source tree, build dir
  run cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON >/dev/null
  run cmake --build "$2" -j "$jobs" --target repeat_parse
}
build "$work/before-src" "$work/before"
build "$root" "$work/after"
rm -rf "$work/corpus" "$work/counts"
mkdir -p "$work/counts"
run "${qv_pythons[0]}" bench/write_corpus.py "$work/corpus"

step "Counting under callgrind, $jobs runs at a time"
count() {  # tree (before, after), mode, text file, repetitions; writes counts/<text>.<mode>.<tree>
  local out="$work/counts/$(basename "$3" .txt).$2.$1"
  valgrind --tool=callgrind --callgrind-out-file="$out.callgrind" --collect-atstart=no \
    --toggle-collect='*measured_work*' "$work/$1/bench/repeat_parse" "$2" "$3" "$4" >/dev/null 2>"$out.log" ||
    die "callgrind failed on $3 ($2, $1): see $out.log"
  awk -v n="$4" '/^(summary|totals):/ { print $2 / n; exit }' "$out.callgrind" >"$out"
  rm -f "$out.callgrind"
}
for text in "$work"/corpus/*.txt; do
  size=$(stat -c %s "$text")
  repetitions=$((2000000 / (size + 1) + 1))
  for mode in nom json stream; do
    for tree in before after; do
      while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n; done
      count "$tree" "$mode" "$text" "$repetitions" &
    done
  done
done
wait

step "Instructions per parse ($revision, the tree as it stands)"
"${qv_pythons[0]}" - "$work/counts" <<'PY'
import pathlib
import sys

counts = pathlib.Path(sys.argv[1])
rows = {}
for path in counts.iterdir():
    if path.suffix in (".before", ".after"):
        text, mode = path.stem.rsplit(".", 1)
        rows.setdefault((text, mode), {})[path.suffix[1:]] = float(path.read_text() or "nan")
missing = [f"{text} ({mode})" for (text, mode), pair in sorted(rows.items()) if len(pair) != 2 or "nan" in map(str, pair.values())]
if missing or not rows:
    sys.exit(f"no count for: {', '.join(missing) or 'any text'} (the logs are in {counts})")
print(f"{'text':<36} {'way':<7} {'before':>14} {'after':>14} {'after/before':>13}")
ratios = []
for (text, mode), pair in sorted(rows.items()):
    ratio = pair["after"] / pair["before"]
    ratios.append(ratio)
    print(f"{text:<36} {mode:<7} {pair['before']:>14,.0f} {pair['after']:>14,.0f} {ratio:>13.4f}")
print(f"after/before: lowest {min(ratios):.4f}, highest {max(ratios):.4f}")
PY
