"""The module functions beside parse_tools, against what a user does without them.

Run: python bench/api_bench.py [--rounds N] [--budget S]
(with quorvex_native and orjson installed; bench/run.sh runs it)

On the one-shot cases of bench/corpus.py:
1. find_call_lists(source) against parse_tools(source, "nom"): the spans cost
   the parse plus the index conversion.
2. calls_as_json(source) against parse_tools(source, "nom") followed by a
   conversion in Python to the same JSON text (target <= 0.5).
A function the module does not have yet is named and skipped; the Python
conversion is timed all the same, as the figure to beat.

Each result is checked before it is timed. Rounds interleave the approaches;
each line shows the median time per call and the median (min..max) of the
per-round ratios. Not a test: nothing is asserted about speed.
"""

from __future__ import annotations

import argparse
import json
import math
import pathlib
import statistics
import sys
from typing import Any

import quorvex_native
from quorvex_native import parse_tools

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import corpus  # noqa: E402
from bench import fmt_time, interleaved, ratio_text, verdict, verdicts  # noqa: E402

# --- parse_tools + Python, to JSON arguments --------------------------------------
# The fairest conversion the tagged Python form allows. What it cannot
# reproduce of the JSON form, because parse_tools has already dropped it:
# - a brace literal is a flat List of alternating keys and values, so it becomes
#   a JSON array, never an object (nor "a repeated key: last value");
# - every number is a float, so an integer cannot be told from a float: a
#   whole float below 2**53 is written as an integer (right for `3`, wrong for
#   `3.0`), and an integer literal beyond 2**53 has already lost its digits;
# - the order of "kwargs" is unspecified, so the keys come in the dict's order,
#   not surely in first-appearance order.
# What it does as the JSON form does: strings, True/False/None, lists, an
# infinite number as null, the identifiers true/false/null as JSON literals,
# other identifiers as strings. The "nom" engine never gives a FunctionCall
# value (a call is no argument value there), so it has no JSON form here.

IDENTIFIERS = {"true": True, "false": False, "null": None}
EXACT = 2.0 ** 53


def plain(value: Any) -> Any:
    if value.__class__ is str:  # "Empty": None in the text
        return None
    for kind, inner in value.items():
        if kind == "String" or kind == "Bool":
            return inner
        if kind == "Number":
            if not math.isfinite(inner):
                return None
            return int(inner) if inner.is_integer() and abs(inner) < EXACT else inner
        if kind == "List":
            return [plain(v) for v in inner]
        if kind == "Identifier":
            return IDENTIFIERS.get(inner, inner)
    raise ValueError(f"no JSON form for {value!r}")


def python_calls_as_json(source: str) -> list[tuple[str, str]]:
    try:
        calls = parse_tools(source, "nom")
    except ValueError:
        return []
    return [(call["name"], json.dumps({k: plain(v) for k, v in call["kwargs"].items()},
                                      ensure_ascii=False, separators=(",", ":")))
            for call in calls]


def as_tagged_shape(value: Any) -> Any:
    """A JSON value with each object written as the flat list of its keys and
    values, which is all the Python conversion can give."""
    if isinstance(value, dict):
        return [x for k, v in value.items() for x in (k, as_tagged_shape(v))]
    if isinstance(value, list):
        return [as_tagged_shape(v) for v in value]
    return value


# --- Checks ---------------------------------------------------------------------------

def check_spans(name: str, source: str, expected: list) -> None:
    spans = quorvex_native.find_call_lists(source)
    position = 0
    for start, end, calls in spans:
        if not position <= start < end <= len(source) or parse_tools(source[start:end], "nom") != calls:
            raise SystemExit(f"{name}: find_call_lists gives a span ({start}, {end}) that is not a list of its calls")
        position = end
    if [c for _, _, calls in spans for c in calls] != expected:
        raise SystemExit(f"{name}: the calls of find_call_lists are not those of parse_tools")


def check_json(name: str, source: str) -> None:
    native, python = quorvex_native.calls_as_json(source), python_calls_as_json(source)
    if [n for n, _ in native] != [n for n, _ in python]:
        raise SystemExit(f"{name}: calls_as_json names other calls than parse_tools")
    for (call, ours), (_, theirs) in zip(native, python):
        # Numbers compare as numbers (3 == 3.0); objects inside values as their flat lists.
        if {k: as_tagged_shape(v) for k, v in json.loads(ours).items()} != json.loads(theirs):
            raise SystemExit(f"{name}: calls_as_json gives other arguments for {call}: {ours[:200]}")


# --- The benchmark ------------------------------------------------------------------

def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--budget", type=float, default=0.05, help="seconds per measurement")
    args = parser.parse_args()
    has_spans = hasattr(quorvex_native, "find_call_lists")
    has_json = hasattr(quorvex_native, "calls_as_json")

    print(f"quorvex_native from {quorvex_native.__file__}")
    print(f"Python {sys.version.split()[0]}; median time per call; ratios per round: median (min..max)\n")
    for present, what in ((has_spans, "find_call_lists"), (has_json, "calls_as_json")):
        if not present:
            print(f"{what}: not in this module, skipped")
    header = (f"{'case':28} {'parse_tools':>12} {'spans':>12} {'spans / parse':>24}   "
              f"{'parse + Python':>14} {'to JSON':>12} {'to JSON / parse + Python':>26}")
    print(header)
    print("-" * len(header))
    for name, source in corpus.one_shot_cases().items():
        expected = parse_tools(source, "nom")
        approaches = {
            "parse": lambda: parse_tools(source, "nom"),
            "python json": lambda: python_calls_as_json(source),
        }
        if has_spans:
            check_spans(name, source, expected)
            approaches["spans"] = lambda: quorvex_native.find_call_lists(source)
        if has_json:
            check_json(name, source)
            approaches["json"] = lambda: quorvex_native.calls_as_json(source)
        times = interleaved(approaches, args.rounds, args.budget)
        med = {k: statistics.median(v) for k, v in times.items()}
        spans_cells = f"{'missing':>12} {'':>24}"
        json_cells = f"{'missing':>12} {'':>26}"
        if has_spans:
            spans_cells = f"{fmt_time(med['spans']):>12} {ratio_text(times, 'spans', 'parse')[1]:>24}"
        if has_json:
            value, text = ratio_text(times, "json", "python json")
            json_cells = f"{fmt_time(med['json']):>12} {text:>26}"
            verdict(f"{name}: calls_as_json / (parse_tools + Python)", value, 0.5)
        print(f"{name:28} {fmt_time(med['parse']):>12} {spans_cells}   {fmt_time(med['python json']):>14} {json_cells}")
    print()
    print("Targets:")
    for line in verdicts or ["(none measured: calls_as_json is missing)"]:
        print("  " + line)


if __name__ == "__main__":
    main()
