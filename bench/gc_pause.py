"""Large results beside a large heap: the cyclic garbage collector's share.

Run: python bench/gc_pause.py [--rounds N] [--repeat N]
(with quorvex_native and orjson installed; bench/run.sh runs it)

Beside 600,000 live objects that the collector tracks (small lists, as a
serving process holds its own), each call is timed alone from a fully
collected heap, and each figure of a round is the least of --repeat such
calls (on a shared machine single calls of a second vary by a third):

1. parse_tools with each engine, find_call_lists and calls_as_json of a reply
   of 400,000 calls (~8 MB), with the collector on against off (the caller
   disabling it around the call): target <= 1.3;
2. the same reply with a last call the "nom" grammar refuses, so that its one
   list fails when all of it has been read, against its 1 MB form (50,000
   calls), with the collector on: target <= 10.

What a call leaves to the collector is its result, new and alive: the next
collection walks it once, whether the collector was on or off during the
call. So beside each call the first table shows the young collection that
follows it (gc.collect(0) with the result alive; off: once the caller enables
the collector again), and the ratio of the two sums, call and collection,
on / off. That one is no target: it shows what the pause saves in all, where
on / off of the call alone may only show a collection moved out of the call
(from CPython 3.12 on, a collection that the call starts runs when it
returns, inside the call's time).

Rounds interleave the cases of a table; each figure is the median over
rounds, and each ratio the median (min..max) of the per-round ratios. Not a
test: nothing is asserted about speed.
"""

from __future__ import annotations

import argparse
import gc
import pathlib
import statistics
import sys
import time
from typing import Any, Callable

import quorvex_native
from quorvex_native import calls_as_json, find_call_lists, parse_tools

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from bench import fmt_time, verdict, verdicts  # noqa: E402

LIVE_OBJECTS = 600_000
CALLS = 400_000
SMALL_CALLS = CALLS // 8


def reply(calls: int, last: str = "") -> str:
    """A list of `calls` short calls (about 20 bytes each), then `last`."""
    return "[" + ", ".join(f'fn{i % 10}(a={i % 1000}, b="xy")' for i in range(calls)) + last + "]"


LATE_FAILURE = ", bad(n=0x10)"  # a hexadecimal number: the whole list is skipped


def timed(fn: Callable[[], Any], collector_on: bool, repeat: int) -> tuple[float, float]:
    """Seconds of one call from a fully collected heap, with the collector on
    or off, and of the young collection after it with its result alive (the
    collector on again): the least of `repeat` calls."""
    calls, collections = [], []
    for _ in range(repeat):
        gc.collect()
        if not collector_on:
            gc.disable()
        try:
            t0 = time.perf_counter()
            try:
                result = fn()
            except ValueError:
                result = None
            t1 = time.perf_counter()
        finally:
            gc.enable()
        t2 = time.perf_counter()
        gc.collect(0)
        t3 = time.perf_counter()
        del result
        calls.append(t1 - t0)
        collections.append(t3 - t2)
    return min(calls), min(collections)


def ratio_text(ratios: list[float]) -> tuple[float, str]:
    median = statistics.median(ratios)
    return median, f"{median:6.2f} ({min(ratios):.2f}..{max(ratios):.2f})"


def check(name: str, got: Any, expected: Any) -> None:
    if got != expected:
        raise SystemExit(f"{name}: unexpected result {str(got)[:200]}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=3, help="calls per figure of a round, the least counting")
    args = parser.parse_args()

    live = [[i] for i in range(LIVE_OBJECTS)]
    gc.collect()
    tracked = sum(map(gc.is_tracked, live))
    source = reply(CALLS)
    late, late_small = reply(CALLS, LATE_FAILURE), reply(SMALL_CALLS, LATE_FAILURE)

    # Checked once, before anything is timed.
    first = {"name": "fn0", "kwargs": {"a": {"Number": 0.0}, "b": {"String": "xy"}}}
    for engine in ("nom", "logos"):
        calls = parse_tools(source, engine)
        check(f"parse_tools {engine}", (len(calls), calls[0]), (CALLS, first))
    spans = find_call_lists(source)
    check("find_call_lists", (len(spans), spans[0][:2], len(spans[0][2])), (1, (0, len(source)), CALLS))
    check("calls_as_json", calls_as_json(source)[:1], [("fn0", '{"a":0,"b":"xy"}')])
    del calls, spans
    for text in (late, late_small):
        try:
            parse_tools(text, "nom")
            raise SystemExit("the late-failing reply parsed")
        except ValueError:
            pass
        check("find_call_lists of the late-failing reply", find_call_lists(text), [])
        check("calls_as_json of the late-failing reply", calls_as_json(text), [])

    whole: dict[str, Callable[[], Any]] = {
        "parse_tools nom": lambda: parse_tools(source, "nom"),
        "parse_tools logos": lambda: parse_tools(source, "logos"),
        "find_call_lists": lambda: find_call_lists(source),
        "calls_as_json": lambda: calls_as_json(source),
    }
    failing: dict[str, tuple[Callable[[], Any], Callable[[], Any]]] = {
        "parse_tools nom": (lambda: parse_tools(late, "nom"), lambda: parse_tools(late_small, "nom")),
        "find_call_lists": (lambda: find_call_lists(late), lambda: find_call_lists(late_small)),
        "calls_as_json": (lambda: calls_as_json(late), lambda: calls_as_json(late_small)),
    }
    on: dict[str, list[float]] = {name: [] for name in whole}
    off: dict[str, list[float]] = {name: [] for name in whole}
    on_collection: dict[str, list[float]] = {name: [] for name in whole}
    off_collection: dict[str, list[float]] = {name: [] for name in whole}
    large: dict[str, list[float]] = {name: [] for name in failing}
    small: dict[str, list[float]] = {name: [] for name in failing}
    # The late failures first: the large results of the other rounds leave
    # the allocator holding hundreds of MB freed, which the 1 MB form then
    # reuses whole and the 8 MB form only in part, so that their ratio would
    # measure the allocator's state more than the call.
    for _ in range(args.rounds):
        for name, (fn_large, fn_small) in failing.items():
            large[name].append(timed(fn_large, True, args.repeat)[0])
            small[name].append(timed(fn_small, True, args.repeat)[0])
    for _ in range(args.rounds):
        for name, fn in whole.items():
            for calls, collections, collector_on in ((on, on_collection, True), (off, off_collection, False)):
                call, collection = timed(fn, collector_on, args.repeat)
                calls[name].append(call)
                collections[name].append(collection)

    print(f"quorvex_native from {quorvex_native.__file__}")
    print(f"Python {sys.version.split()[0]}; {tracked:,} live objects tracked by the collector; "
          f"{args.rounds} rounds of the least of {args.repeat} calls, medians\n")
    print(f"A reply of {CALLS:,} calls ({len(source) / 1e6:.1f} MB), collector on and off\n")
    header = (f"{'entry':20} {'on':>12} {'off':>12} {'on / off':>20}   {'collection on':>13} {'collection off':>14} "
              f"{'with collection, on / off':>26}")
    print(header)
    print("-" * len(header))
    for name in whole:
        value, text = ratio_text([a / b for a, b in zip(on[name], off[name])])
        verdict(f"{name}, collector on / off", value, 1.3)
        _, in_all = ratio_text([(a + b) / (c + d) for a, b, c, d in
                                zip(on[name], on_collection[name], off[name], off_collection[name])])
        print(f"{name:20} {fmt_time(statistics.median(on[name]))} {fmt_time(statistics.median(off[name]))} "
              f"{text:>20}   {fmt_time(statistics.median(on_collection[name])):>13} "
              f"{fmt_time(statistics.median(off_collection[name])):>14} {in_all:>26}")
    print(f"\nThe reply failing at its last call: {len(late) / 1e6:.1f} MB against {len(late_small) / 1e6:.1f} MB "
          "(collector on)\n")
    header = f"{'entry':20} {'1 MB':>12} {'8 MB':>12} {'8 MB / 1 MB':>20}"
    print(header)
    print("-" * len(header))
    for name in failing:
        value, text = ratio_text([a / b for a, b in zip(large[name], small[name])])
        verdict(f"{name}, late failure: time(8 MB) / time(1 MB)", value, 10.0)
        print(f"{name:20} {fmt_time(statistics.median(small[name]))} {fmt_time(statistics.median(large[name]))} "
              f"{text:>20}")
    print("\nTargets:")
    for line in verdicts:
        print("  " + line)
    del live


if __name__ == "__main__":
    main()
