"""Cost of streaming a reply through IncrementalParser, against one parse of
the finished reply.

Run: python bench/streaming_bench.py   (with quorvex_native installed)

Each reply is fed in 4-character chunks to a new parser; the streaming time is
the sum over all parse_chunk calls, results included, and is shown over the
time of one parse_tools(reply, "nom"). A second table compares the steps that
feed an unfinished call list after 100 KB of prose with the same steps on the
list alone: the cost of a step must not depend on settled text before it.

Rounds interleave the cases; every figure is the median over rounds with the
spread (min..max) of the rounds beside it. Not a test: nothing is asserted
about speed.
"""

from __future__ import annotations

import argparse
import random
import statistics
import sys
import time

import quorvex_native
from quorvex_native import IncrementalParser, parse_tools

CHUNK = 4
REPLY_SIZE = 100_000
START, END = "<|python_start|>", "<|python_end|>"

WORDS = ("the model reads the request and picks the tool that fits before it answers with a short "
         "summary of what it found plus notes on sources caveats and the next steps größe café").split()


def prose(rng: random.Random, size: int) -> str:
    """Sentences with now and then a bracketed note, exactly `size` characters."""
    out, length = [], 0
    while length < size:
        sentence = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 16))).capitalize()
        if rng.random() < 0.05:
            sentence += f" [{rng.randint(1, 40)}]"
        sentence += ".\n" if rng.random() < 0.2 else ". "
        out.append(sentence)
        length += len(sentence)
    return "".join(out)[:size]


def short_call(rng: random.Random, index: int) -> str:
    return f'get_weather(city="City {index}", days={rng.randint(1, 14)}, metric={rng.choice(["True", "False"])})'


def code_text(rng: random.Random, size: int) -> str:
    """The body of a string literal: source code with escaped line breaks and
    quotes and the brackets of indexing and calls, about `size` characters."""
    lines, length = [], 0
    while length < size:
        i = rng.randint(0, 99)
        line = rng.choice([f"    values[{i}] = compute(x, y[{i}])",
                           f"    print(\\\"step {i}\\\", total)",
                           f"    if items[{i}]: return {{\\\"k\\\": [{i}]}}",
                           f"def helper_{i}(a, b):"])
        lines.append(line)
        length += len(line) + 2
    return "\\n".join(lines)[:size]


def pad(rng: random.Random, tail: str) -> str:
    """Prose before tail, to a whole reply of REPLY_SIZE characters."""
    return prose(rng, REPLY_SIZE - len(tail)) + tail


def replies() -> dict[str, str]:
    rng = random.Random(2024)
    few = [f"[lookup(topic=\"item {k}\", limit={k})]" for k in range(5)]
    piece = (REPLY_SIZE - sum(map(len, few))) // 6
    mostly_prose = "".join(prose(rng, piece) + call for call in few) + prose(rng, piece)
    one_list = START + "[" + ", ".join(short_call(rng, i) for i in range(200)) + "]" + END
    spread = "".join(prose(rng, REPLY_SIZE // 200 - 60) + "[" + short_call(rng, i) + "]" for i in range(200))
    big_string = '[write_file(path="main.py", content="' + code_text(rng, 20_000) + '")]'
    return {
        "prose, 5 calls": mostly_prose,
        "200 short calls, one list": pad(rng, one_list),
        "200 short calls, one list each": spread,
        "one 20 KB string argument": pad(rng, big_string),
    }


def unfinished_list(rng: random.Random) -> str:
    """A call list that never closes: every step reads it again from its '['."""
    return START + "[" + ", ".join(short_call(rng, i) for i in range(60))


def chunks_of(text: str) -> list[str]:
    return [text[i:i + CHUNK] for i in range(0, len(text), CHUNK)]


def stream(chunks: list[str], split: int = 0) -> tuple[float, float, list]:
    """Seconds for all chunks, seconds for the chunks from index `split` on,
    and the last result."""
    feed = IncrementalParser().parse_chunk
    result = []
    start = time.perf_counter()
    for chunk in chunks[:split]:
        result = feed(chunk)
    middle = time.perf_counter()
    for chunk in chunks[split:]:
        result = feed(chunk)
    end = time.perf_counter()
    return end - start, end - middle, result


def one_shot(text: str, budget: float = 0.02) -> float:
    """Seconds for one parse_tools(text, "nom"), averaged over at least `budget`
    seconds. A reply without a readable call raises; that is timed too."""
    count, start = 0, time.perf_counter()
    while True:
        try:
            parse_tools(text, "nom")
        except ValueError:
            pass
        count += 1
        elapsed = time.perf_counter() - start
        if elapsed >= budget:
            return elapsed / count


def median_spread(values: list[float], scale: float, digits: int) -> str:
    return (f"{statistics.median(values) * scale:.{digits}f} "
            f"({min(values) * scale:.{digits}f}..{max(values) * scale:.{digits}f})")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    cases = replies()
    rng = random.Random(7)
    tail = unfinished_list(rng)
    lead = prose(rng, REPLY_SIZE)
    lead = lead[:len(lead) - len(lead) % CHUNK]  # the list's chunks are the same in both
    cases["100 KB prose + unfinished list"] = lead + tail
    cases["unfinished list alone"] = tail
    splits = {"100 KB prose + unfinished list": len(lead) // CHUNK}
    chunked = {name: chunks_of(text) for name, text in cases.items()}

    # Streaming must end where one parse of the finished reply does.
    raises = set()
    for name, text in cases.items():
        _, _, streamed = stream(chunked[name])
        try:
            whole = parse_tools(text, "nom")
        except ValueError:
            whole = []
            raises.add(name)
        assert streamed == whole, name

    streaming = {name: [] for name in cases}
    list_part = {name: [] for name in cases}
    single = {name: [] for name in cases}
    ratios = {name: [] for name in cases}
    for _ in range(args.rounds):
        for name, text in cases.items():
            total, tail_time, _ = stream(chunked[name], splits.get(name, 0))
            once = one_shot(text)
            streaming[name].append(total)
            list_part[name].append(tail_time)
            single[name].append(once)
            ratios[name].append(total / once)

    print(f"quorvex_native {quorvex_native.__file__}")
    print(f"Python {sys.version.split()[0]}; {CHUNK}-character chunks; median (min..max) over {args.rounds} rounds\n")
    header = (f"{'reply':<32} {'chars':>7} {'steps':>6} {'streaming ms':>22} {'one-shot us':>24}  "
              f"{'streaming / one-shot':>24}")
    print(header)
    print("-" * len(header))
    for name, text in cases.items():
        once = median_spread(single[name], 1e6, 1) + (" *" if name in raises else "  ")
        print(f"{name:<32} {len(text):>7} {len(chunked[name]):>6} {median_spread(streaming[name], 1e3, 1):>22} "
              f"{once:>26} {median_spread(ratios[name], 1, 0):>24}")
    if raises:
        print("* no call can be read: parse_tools raises ValueError, whose message quotes the whole reply")

    steps = len(chunks_of(tail))
    per_step = {name: [t / steps for t in list_part[name]] for name in splits | {"unfinished list alone": 0}}
    with_prose, alone = per_step["100 KB prose + unfinished list"], per_step["unfinished list alone"]
    step_ratios = [a / b for a, b in zip(with_prose, alone)]
    print(f"\nSteps over the unfinished list ({steps} steps, {len(tail)} chars), us per step:")
    print(f"  after 100 KB prose   {median_spread(with_prose, 1e6, 2)}")
    print(f"  alone                {median_spread(alone, 1e6, 2)}")
    print(f"  after prose / alone  {median_spread(step_ratios, 1, 2)}")


if __name__ == "__main__":
    main()
