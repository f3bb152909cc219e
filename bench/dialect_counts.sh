#!/usr/bin/env bash
# The instructions the relaxed dialect spends against the grammar's on the
# benchmark corpus, counted by valgrind's callgrind in one build of the tree
# as it stands: relaxed / nom for each text and way. Every text of the corpus
# is in the grammar, so both dialects read the same calls from it; what the
# ratio shows is what the dialect's tests cost where they are never taken.
#
#   bash bench/dialect_counts.sh
#
# Each text that bench/write_corpus.py writes is read in three ways
# (bench/repeat_parse.cpp: search, json, stream, each beside its relaxed-
# twin), about 2 MB of text each, one callgrind run per text and way. Built
# as the wheel is (Release).
qv_name=dcount
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
work="$root/build/dcount"
qv_apt_install valgrind libbenchmark-dev
qv_tools_env

step "Building the tree as it stands"
run cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON >/dev/null
run cmake --build "$work/build" -j "$jobs" --target repeat_parse
rm -rf "$work/corpus" "$work/counts"
mkdir -p "$work/counts"
run "${qv_pythons[0]}" bench/write_corpus.py "$work/corpus"

step "Counting under callgrind, $jobs runs at a time"
count() {  # mode, text file, repetitions; writes counts/<text>.<mode>
  local out="$work/counts/$(basename "$2" .txt).$1"
  valgrind --tool=callgrind --callgrind-out-file="$out.callgrind" --collect-atstart=no \
    --toggle-collect='*measured_work*' "$work/build/bench/repeat_parse" "$1" "$2" "$3" >/dev/null 2>"$out.log" ||
    die "callgrind failed on $2 ($1): see $out.log"
  awk -v n="$3" '/^(summary|totals):/ { print $2 / n; exit }' "$out.callgrind" >"$out.count"
  rm -f "$out.callgrind"
}
for text in "$work"/corpus/*.txt; do
  size=$(stat -c %s "$text")
  repetitions=$((2000000 / (size + 1) + 1))
  for mode in search json stream relaxed-search relaxed-json relaxed-stream; do
    while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n; done
    count "$mode" "$text" "$repetitions" &
  done
done
wait

step "Instructions per reading, nom and relaxed"
"${qv_pythons[0]}" - "$work/counts" <<'PY'
import pathlib
import sys

counts = pathlib.Path(sys.argv[1])
rows = {}
for path in counts.glob("*.count"):
    text, mode = path.stem.rsplit(".", 1)
    way = mode.removeprefix("relaxed-")
    rows.setdefault((text, way), {})["relaxed" if mode.startswith("relaxed-") else "nom"] = float(path.read_text() or "nan")
missing = [f"{text} ({way})" for (text, way), pair in sorted(rows.items()) if len(pair) != 2]
if missing or not rows:
    sys.exit(f"no count for: {', '.join(missing) or 'any text'} (the logs are in {counts})")
print(f"{'text':<36} {'way':<7} {'nom':>14} {'relaxed':>14} {'relaxed/nom':>12}")
ratios = {}
for (text, way), pair in sorted(rows.items()):
    ratio = pair["relaxed"] / pair["nom"]
    ratios.setdefault(way, []).append(ratio)
    print(f"{text:<36} {way:<7} {pair['nom']:>14,.0f} {pair['relaxed']:>14,.0f} {ratio:>12.4f}")
for way, values in sorted(ratios.items()):
    print(f"relaxed/nom, {way}: lowest {min(values):.4f}, highest {max(values):.4f}")
PY
