"""Whether a long stream ever stalls on one step.

Run: python bench/stream_steps.py [--calls N] [--rounds R]
(with quorvex_native installed; bench/run.sh runs it)

A reply of N call lists (140,000 by default), fed one list per step through
IncrementalParser.feed, each step timed on its own. A step that moved every
call reported so far (a store that grows by copying), or rehashed an index of
all of them at once, shows as a step thousands of times the median. Printed
per round: the median step, the slowest step and where it fell, the 99.9th
percentile, and slowest / median (target <= 2000). The cyclic collector is
off while the steps are timed: its passes over the benchmark's own objects
would be its stalls, not the module's. Each round is a new parser; the figure
to read is the median over rounds of slowest / median, since a single slow
step can also be the machine preempting the process. Not a test: nothing is
asserted about speed.
"""

from __future__ import annotations

import argparse
import gc
import statistics
import time

from quorvex_native import IncrementalParser


def chunks(count: int) -> list[str]:
    return [f"[set_value(key=\"k{i}\", value={i}, note='step {i}')] " for i in range(count)]


def one_round(pieces: list[str]) -> list[int]:
    parser = IncrementalParser()
    feed = parser.feed
    clock = time.perf_counter_ns
    steps = []
    for piece in pieces:
        start = clock()
        feed(piece)
        steps.append(clock() - start)
    return steps


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--calls", type=int, default=140_000)
    options.add_argument("--rounds", type=int, default=5)
    arguments = options.parse_args()
    pieces = chunks(arguments.calls)
    one_round(pieces[:1000])  # warm up
    ratios = []
    print(f"{arguments.calls} calls, one list per feed step; times in microseconds\n")
    print(f"{'round':>5} {'median':>8} {'p99.9':>8} {'slowest':>9} {'at step':>8} {'slowest/median':>15}")
    for n in range(arguments.rounds):
        gc.disable()
        try:
            steps = one_round(pieces)
        finally:
            gc.enable()
        median = statistics.median(steps)
        slowest = max(steps)
        p999 = sorted(steps)[int(len(steps) * 0.999)]
        ratios.append(slowest / median)
        print(f"{n:>5} {median / 1e3:>8.2f} {p999 / 1e3:>8.2f} {slowest / 1e3:>9.1f} {steps.index(slowest):>8}"
              f" {slowest / median:>15.0f}")
    print(f"\nslowest / median over rounds: median {statistics.median(ratios):.0f}"
          f" (min {min(ratios):.0f}, max {max(ratios):.0f}); target <= 2000")


if __name__ == "__main__":
    main()
