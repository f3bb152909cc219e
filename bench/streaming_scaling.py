"""How the cost of a whole stream grows with the reply, per reply shape.

Run: python bench/streaming_scaling.py [--quick] [--rounds N] [--max-seconds S] [--dialect nom|relaxed]
(with quorvex_native and orjson installed; bench/run.sh runs it)

Each shape is streamed at two sizes 10x apart, in 4-character chunks unless
its name says otherwise, through every streaming method the module has:
`feed` (only the new calls), `parse_chunk` (every call so far), and, once they
exist, `feed_json` and the loop that forwards `take_text()` beside `feed`. A
missing method is named and skipped. Three tables:

1. time(10x) / time(1x) of the whole stream, per shape and method (linear is
   about 10; target <= 12). A stream that runs past --max-seconds is stopped
   and shown as "> cap", with the lower bound of its ratio.
2. The mean step of each stream over the floor: a step that feeds an empty
   chunk to an empty parser, measured in the same run (target <= 4 with feed).
3. `s100k_calls` (100 KB, 200 calls in 60 lists) against a pure-Python parser
   that keeps only the open list and reads it with ast (bench.py's approach)
   whenever a chunk brings a ']'.

Every stream that ends is checked before its time counts: feed and feed_json,
with a last step that ends the reply, must give the calls of one
parse_tools(reply, "nom") (calls_as_json), and parse_chunk's list those calls
less the repeats it does not report again (a call equal to one reported in an
earlier step). Rounds interleave the runs; each figure is the median
over rounds with the spread (min..max) beside it. Not a test: nothing is
asserted about speed.
"""

from __future__ import annotations

import argparse
import pathlib
import random
import re
import statistics
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable

import quorvex_native
from quorvex_native import IncrementalParser, parse_tools

# The options of every parser the streams create (--dialect).
PARSER_OPTIONS: dict[str, Any] = {}


def new_parser() -> IncrementalParser:
    return IncrementalParser(**PARSER_OPTIONS)

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import corpus  # noqa: E402
from bench import CALL_LIST_START, MARKERS, _calls_of, verdict, verdicts  # noqa: E402
from streaming_bench import median_spread  # noqa: E402

CHECK_EVERY = 1024  # steps between two looks at the clock


# --- Reply shapes ---------------------------------------------------------------

def string_reply(rng: random.Random, size: int) -> str:
    """A file written through a tool call: one string argument of about `size`
    characters of code with escapes."""
    return f'[write_file(path="src/app.py", content={corpus.code_argument(rng, size)})]'


def numbers_reply(rng: random.Random, count: int) -> str:
    values = ", ".join(str(rng.randint(-10**6, 10**6)) if i % 2 else f"{rng.uniform(-1e3, 1e3):.4f}"
                       for i in range(count))
    return f"[plot(values=[{values}])]"


def arguments_reply(rng: random.Random, count: int) -> str:
    return "[configure(" + ", ".join(f"option_{i}={corpus.scalar(rng)}" for i in range(count)) + ")]"


def dicts_reply(rng: random.Random, count: int) -> str:
    rows = ", ".join(f'{{"id": {i}, "ok": {rng.choice(["True", "False"])}}}' for i in range(count))
    return f"[insert_rows(table=\"events\", rows=[{rows}])]"


def prose_calls_reply(rng: random.Random, count: int) -> str:
    return "".join(corpus.prose(rng, 200) + " [" + corpus.call(rng, i) + "] " for i in range(count))


@dataclass
class Shape:
    name: str
    build: Callable[[random.Random, int], str]
    small: int
    unit: str
    chunk: int = 4


SHAPES = [
    Shape("one string argument", string_reply, 20_000, "chars"),
    Shape("one list of numbers", numbers_reply, 2_000, "numbers"),
    Shape("one call, many arguments", arguments_reply, 1_000, "arguments"),
    Shape("one list of small dicts", dicts_reply, 500, "dicts"),
    Shape("calls in prose, a list each", prose_calls_reply, 200, "calls"),
    Shape("one string argument, 1-char chunks", string_reply, 100_000, "chars", chunk=1),
]


def chunks_of(text: str, size: int) -> list[str]:
    return [text[i:i + size] for i in range(0, len(text), size)]


# --- Streaming methods ------------------------------------------------------------
# Each runner streams `chunks` through a new parser and returns what the stream
# ends with, or None when the clock passed `deadline`. The floor is the same
# runner over empty chunks.

def run_parse_chunk(chunks: list[str], deadline: float) -> Any:
    step = new_parser().parse_chunk
    result: list = []
    for i, chunk in enumerate(chunks):
        result = step(chunk)
        if not i % CHECK_EVERY and time.perf_counter() > deadline:
            return None
    return result


def collect_new_calls(step: Callable[..., list], chunks: list[str], deadline: float) -> Any:
    """Every call of the stream, from a step that returns only the new ones,
    with the last step that ends the reply."""
    calls: list = []
    for i, chunk in enumerate(chunks):
        calls += step(chunk)
        if not i % CHECK_EVERY and time.perf_counter() > deadline:
            return None
    calls += step("", final=True)
    return calls


def new_calls_runner(method: str) -> Callable[[list[str], float], Any]:
    return lambda chunks, deadline: collect_new_calls(getattr(new_parser(), method), chunks, deadline)


def run_feed_deltas(chunks: list[str], deadline: float) -> Any:
    """The deltas of each step, kept as they come (as the other runners keep
    the calls); assemble_deltas joins them after the clock stops."""
    step = new_parser().feed_deltas
    steps: list = []
    for i, chunk in enumerate(chunks):
        steps += step(chunk)
        if not i % CHECK_EVERY and time.perf_counter() > deadline:
            return None
    steps += step("", final=True)
    return steps


def assemble_deltas(deltas: Any) -> Any:
    """The calls as a client of a serving stack assembles them from the
    deltas: each call's pieces joined, withdrawals taken back."""
    if deltas is None:
        return None
    names: list[str] = []
    pieces: list[list[str]] = []
    for index, name, arguments in deltas:
        if arguments is None:
            del names[index:], pieces[index:]
        elif name is not None:
            names.append(name)
            pieces.append([arguments])
        else:
            pieces[index].append(arguments)
    return [(name, "".join(parts)) for name, parts in zip(names, pieces)]


def run_take_text_and_feed(chunks: list[str], deadline: float) -> Any:
    """The serving loop of the README: the settled message text, then the new calls."""
    parser = new_parser()
    step, take = parser.feed, parser.take_text
    calls: list = []
    text: list[str] = []
    for i, chunk in enumerate(chunks):
        calls += step(chunk)
        text.append(take())
        if not i % CHECK_EVERY and time.perf_counter() > deadline:
            return None
    calls += step("", final=True)
    text.append(take())
    return calls, "".join(text)


def frozen(value: Any) -> Any:
    """A hashable form, equal where the values are equal (argument order aside)."""
    if isinstance(value, dict):
        return frozenset((k, frozen(v)) for k, v in value.items())
    if isinstance(value, list):
        return tuple(map(frozen, value))
    return value


def first_of_each(reply: str) -> list[int]:
    """The indices of the calls of one parse of the reply that a stream reports:
    a call equal to one reported before is not reported again."""
    try:
        calls = parse_tools(reply, "nom")
    except ValueError:
        return []
    seen, kept = set(), []
    for i, call in enumerate(calls):
        key = frozen(call)
        if key not in seen:
            seen.add(key)
            kept.append(i)
    return kept


def expected_calls(reply: str) -> list:
    """What parse_chunk's list ends with."""
    indices = first_of_each(reply)
    calls = parse_tools(reply, "nom") if indices else []
    return [calls[i] for i in indices]


def every_call(reply: str) -> list:
    """What feed gives in all: each list once, by its place."""
    try:
        return parse_tools(reply, "nom")
    except ValueError:
        return []


def expected_json(reply: str) -> list:
    return quorvex_native.calls_as_json(reply)


def expected_calls_and_text(reply: str) -> tuple[list, str]:
    """The calls, and the reply with the text of every list that gave calls cut out."""
    text, position = [], 0
    for start, end, _ in quorvex_native.find_call_lists(reply):
        text.append(reply[position:start])
        position = end
    text.append(reply[position:])
    return every_call(reply), "".join(text)


@dataclass
class Method:
    name: str
    needs: tuple[str, ...]  # attributes of IncrementalParser, then of the module
    run: Callable[[list[str], float], Any]
    expected: Callable[[str], Any]
    finish: Callable[[Any], Any] = lambda out: out  # what is checked, made once the clock stops

    def missing(self) -> list[str]:
        return [n for n in self.needs if not hasattr(IncrementalParser, n) and not hasattr(quorvex_native, n)]


METHODS = [
    Method("feed", ("feed",), new_calls_runner("feed"), every_call),
    Method("parse_chunk", ("parse_chunk",), run_parse_chunk, expected_calls),
    Method("feed_json", ("feed_json", "calls_as_json"), new_calls_runner("feed_json"),
           expected_json),
    Method("take_text+feed", ("feed", "take_text", "find_call_lists"), run_take_text_and_feed,
           expected_calls_and_text),
    # The pieces of a call joined are calls_as_json's text where no name or
    # key repeats, which none of these replies does.
    Method("feed_deltas", ("feed_deltas", "calls_as_json"), run_feed_deltas, expected_json, assemble_deltas),
]


# --- The pure-Python comparison ---------------------------------------------------

PARTIAL_START = re.compile(r"\[\s*(?:[A-Za-z_]\w*)?\Z")


class AstOpenList:
    """A streaming parser in pure Python, as a careful serving stack would
    write one: it keeps only the text from the open list on (prose before it
    is dropped) and, after a chunk that brings a ']', reads the open list with
    ast at each new ']' (bench.py's approach: a ']' that did not close the list
    never will)."""

    def __init__(self) -> None:
        self.pending = ""  # from the open list's '[' on, or a tail that may start one
        self.tried = 0     # every ']' of pending before this offset failed

    def feed(self, chunk: str, final: bool = False) -> list[dict]:
        # The reply ending changes nothing here: a list still open never
        # closes, and each ']' was tried as it came.
        del final
        self.pending += chunk
        calls: list[dict] = []
        while True:
            match = CALL_LIST_START.search(self.pending)
            if match is None:
                cut = self.pending.rfind("[")
                tail = self.pending[cut:] if cut != -1 else ""
                self.pending = tail if PARTIAL_START.match(tail) else ""
                self.tried = 0
                return calls
            if match.start():
                self.pending = self.pending[match.start():]
                self.tried = 0
            end = self.pending.find("]", self.tried)
            while end != -1:
                candidate = self.pending[:end + 1]
                if "<|" in candidate:
                    candidate = MARKERS.sub("", candidate)
                try:
                    calls.extend(_calls_of(candidate))
                    break
                except (SyntaxError, ValueError):
                    end = self.pending.find("]", end + 1)
            if end == -1:
                self.tried = len(self.pending)
                return calls
            self.pending = self.pending[end + 1:]
            self.tried = 0


def run_ast_open_list(chunks: list[str], deadline: float) -> Any:
    return collect_new_calls(AstOpenList().feed, chunks, deadline)


# --- Timing -----------------------------------------------------------------------

def timed(run: Callable[[list[str], float], Any], chunks: list[str], cap: float) -> tuple[float | None, Any]:
    """Seconds for one stream and what it ends with; None seconds past the cap."""
    start = time.perf_counter()
    out = run(chunks, start + cap)
    elapsed = time.perf_counter() - start
    return (None, None) if out is None else (elapsed, out)


@dataclass
class Runs:
    """The times of one (reply, method) over rounds; capped once, never run again."""
    times: list[float]
    capped: bool = False


def spread(values: list[float], digits: int = 2) -> str:
    return median_spread(values, 1, digits)


def time_text(runs: Runs, cap: float) -> str:
    """Median (min..max), in the median's unit."""
    if runs.capped:
        return f"> {cap:g} s cap"
    median = statistics.median(runs.times)
    scale, unit = (1, "s") if median >= 1 else (1e3, "ms")
    return f"{median_spread(runs.times, scale, 2)} {unit}"


def bounded_verdict(label: str, bound: float, target: float) -> None:
    """The verdict on a figure known only to exceed `bound` (a stream stopped at
    the cap): missed when the bound is past the target, else unknown."""
    if bound > target:
        verdict(f"{label} (capped: a lower bound)", bound, target)
    else:
        verdicts.append(f"UNKNOWN {label}: > {bound:.1f} (target <= {target:g}), the stream ran past the cap")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dialect", choices=("nom", "relaxed"), default="nom",
                        help="the dialect of the streams' parsers (every reply here is in the grammar: both give the same calls)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--max-seconds", type=float, default=20.0, help="cap on one stream (default 20)")
    parser.add_argument("--quick", action="store_true",
                        help="a fast sanity run: sizes / 10, one round, a 2 s cap")
    args = parser.parse_args()
    if args.dialect != "nom":
        PARSER_OPTIONS["dialect"] = args.dialect
    rounds, cap, scale = args.rounds, args.max_seconds, 1
    if args.quick:
        rounds, cap, scale = 1, min(cap, 2.0), 10
    floor_steps = 200_000 // scale

    print(f"quorvex_native from {quorvex_native.__file__}")
    print(f"Python {sys.version.split()[0]}; median (min..max) over {rounds} rounds; a stream stops after {cap:g} s\n")
    methods = []
    for method in METHODS:
        missing = method.missing()
        if missing:
            print(f"{method.name}: not in this module ({', '.join(missing)} missing), skipped")
        else:
            methods.append(method)
    print()

    rng = random.Random(20261223)
    replies: dict[Any, str] = {}
    chunked: dict[Any, list[str]] = {}
    for shape in SHAPES:
        for factor in (1, 10):
            replies[shape.name, factor] = shape.build(rng, shape.small * factor // scale)
            chunked[shape.name, factor] = chunks_of(replies[shape.name, factor], shape.chunk)
    replies["s100k_calls"] = corpus.named_cases()["s100k_calls"]
    chunked["s100k_calls"] = chunks_of(replies["s100k_calls"], 4)
    expected = {(key, m.name): m.expected(text) for key, text in replies.items() for m in methods}
    empty = [""] * floor_steps

    runs: dict[Any, Runs] = {}
    floors: dict[str, list[float]] = {m.name: [] for m in methods}

    def measure(key: Any, run: Callable, chunks: list[str], want: Any,
                finish: Callable[[Any], Any] = lambda out: out) -> None:
        entry = runs.setdefault(key, Runs([]))
        if entry.capped:
            return
        seconds, out = timed(run, chunks, cap)
        if seconds is None:
            entry.capped = True
            return
        if finish(out) != want:
            raise SystemExit(f"{key}: the stream does not end with the calls of one parse of the reply")
        entry.times.append(seconds)

    for _ in range(rounds):
        for method in methods:
            seconds, _ = timed(method.run, empty, float("inf"))
            floors[method.name].append(seconds / floor_steps)
        for key in replies:
            for method in methods:
                if isinstance(key, tuple) and key[1] == 10 and runs[(key[0], 1), method.name].capped:
                    runs[key, method.name] = Runs([], capped=True)  # past the cap at 1x: so at 10x
                measure((key, method.name), method.run, chunked[key], expected[key, method.name], method.finish)
        measure("ast", run_ast_open_list, chunked["s100k_calls"], parse_tools(replies["s100k_calls"], "nom"))

    print("1. Whole stream: time(10x) / time(1x); linear is about 10, target <= 12\n")
    header = (f"{'shape':36} {'method':15} {'1x':>17} {'time 1x':>26} {'10x':>17} {'time 10x':>26}  "
              f"{'10x / 1x':>20}")
    print(header)
    print("-" * len(header))
    for shape in SHAPES:
        for method in methods:
            small, large = runs[(shape.name, 1), method.name], runs[(shape.name, 10), method.name]
            size = shape.small // scale
            targeted = method.name in ("feed", "parse_chunk", "feed_deltas")
            label = f"{shape.name}, {method.name}: time(10x) / time(1x)"
            if small.capped:
                ratio = "n/a (1x capped)"
                if targeted:
                    verdicts.append(f"UNKNOWN {label}: the 1x stream ran past the cap")
            elif large.capped:
                bound = cap / statistics.median(small.times)
                ratio = f"> {bound:.0f}"
                if targeted:
                    bounded_verdict(label, bound, 12.0)
            else:
                ratios = [b / a for a, b in zip(small.times, large.times)]
                ratio = spread(ratios, 1)
                if targeted:
                    verdict(label, statistics.median(ratios), 12.0)
            print(f"{shape.name:36} {method.name:15} {f'{size:,} {shape.unit}':>17} {time_text(small, cap):>26} "
                  f"{f'{size * 10:,} {shape.unit}':>17} {time_text(large, cap):>26}  {ratio:>20}")
    print()

    print("2. Mean step over the floor (an empty chunk fed to an empty parser, same run); target <= 4 with feed\n")
    print("   floor per step: " + ", ".join(f"{m.name} {median_spread(floors[m.name], 1e6, 3)} us" for m in methods))
    print(f"\n{'shape':36} {'size':>6} {'chunk':>5}   " + " ".join(f"{m.name:>22}" for m in methods))
    for shape in SHAPES:
        for factor in (1, 10):
            key = (shape.name, factor)
            cells = []
            for method in methods:
                entry = runs[key, method.name]
                label = f"{shape.name} {factor}x, feed: mean step / floor"
                if entry.capped:
                    bound = cap / len(chunked[key]) / statistics.median(floors[method.name])
                    cells.append(f"{f'> {bound:.0f}':>22}")
                    if method.name == "feed" and shape.chunk == 4:
                        bounded_verdict(label, bound, 4.0)
                    continue
                ratios = [t / len(chunked[key]) / f for t, f in zip(entry.times, floors[method.name])]
                cells.append(f"{spread(ratios, 1):>22}")
                if method.name == "feed" and shape.chunk == 4:
                    verdict(label, statistics.median(ratios), 4.0)
            print(f"{shape.name:36} {f'{factor}x':>6} {shape.chunk:>5}   " + " ".join(cells))
    print()

    print("3. s100k_calls (100 KB, 200 calls in 60 lists), 4-character chunks: whole stream against a "
          "pure-Python parser that reads only the open list with ast\n")
    python_runs = runs["ast"]
    print(f"   {'pure Python (ast, open list)':32} {time_text(python_runs, cap):>26}")
    for method in methods:
        entry = runs["s100k_calls", method.name]
        if entry.capped or python_runs.capped:
            print(f"   {method.name:32} {time_text(entry, cap):>26}")
            continue
        ratios = [a / b for a, b in zip(entry.times, python_runs.times)]
        print(f"   {method.name:32} {time_text(entry, cap):>26}   / pure Python {spread(ratios, 2)}")
    print("   (below 1: faster than the pure-Python parser)\n")

    by_name = {m.name for m in methods}
    if {"feed_deltas", "feed_json"} <= by_name:
        print("4. feed_deltas against feed_json, whole stream (the deltas of each step kept, as the calls are); "
              "target <= 1.5\n")
        for shape in SHAPES:
            for factor in (1, 10):
                key = (shape.name, factor)
                deltas, json_runs = runs[key, "feed_deltas"], runs[key, "feed_json"]
                if deltas.capped or json_runs.capped:
                    print(f"   {shape.name:36} {factor:>3}x   capped")
                    continue
                ratios = [a / b for a, b in zip(deltas.times, json_runs.times)]
                verdict(f"{shape.name} {factor}x: feed_deltas / feed_json", statistics.median(ratios), 1.5)
                print(f"   {shape.name:36} {factor:>3}x   {spread(ratios, 2)}")
        print()

    print("Targets:")
    for line in verdicts:
        print("  " + line)


if __name__ == "__main__":
    main()
