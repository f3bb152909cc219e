"""Many threads at once, each calling parse_tools and streaming replies into
IncrementalParsers of its own, get exactly what one thread gets. The
interpreter is made to switch threads as often as it can, so that calls from
different threads interleave at every point where the interpreter may switch,
conversions of results included."""

import sys
import threading

import pytest

from quorvex_native import IncrementalParser, parse_tools

START = "<|python_start|>"
END = "<|python_end|>"
THREADS = 8
ROUNDS = 6

REPLIES = [
    START + '[get_weather(city="Paris", days=3), get_time()]' + END,
    "Sure, let me look that up. [search(query='tool calls', limit=5, safe=True)] One moment.",
    '[plot(points=[[0, 1], [2, 3.5]], style={"color": "red"}, title=None)]',
    "There is no call in this reply.",
    "[f(a=1), g(" + ", ".join(f"k{i}={i}" for i in range(200)) + ")] and [h(x='é😀')]",
    '[f(a="[g()]")] then [f(a="x\\ny")]',
    "[" * 300 + "]" * 300,
    "[f(a=" + "[" * 200 + "]" * 200 + ")] [ok()]",
    '[f(s="unterminated)] [g(b=False)]',
]


def outcome(source, engine):
    try:
        return parse_tools(source, engine)
    except ValueError as error:
        return "ValueError: " + str(error)


def streamed(reply, size):
    """Every list returned while reply is fed in chunks of `size` characters,
    then the list read back after the stream."""
    parser = IncrementalParser()
    steps = [parser.parse_chunk(reply[i : i + size]) for i in range(0, len(reply), size)]
    return steps, parser.get_parsed_functions()


def work(index):
    """Everything one thread does, in an order of its own."""
    results = {}
    for round_ in range(ROUNDS):
        for k in range(len(REPLIES)):
            r = (k + index + round_) % len(REPLIES)
            reply = REPLIES[r]
            for engine in ("nom", "logos"):
                results.setdefault((r, engine), []).append(outcome(reply, engine))
            size = 1 + (index + round_) % 7
            results.setdefault((r, "stream", size), []).append(streamed(reply, size))
    return results


@pytest.fixture
def switch_often():
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(previous)


def expected_for(key):
    r, kind = key[0], key[1]
    if kind == "stream":
        return streamed(REPLIES[r], key[2])
    return outcome(REPLIES[r], kind)


def test_threads_get_what_one_thread_gets(switch_often):
    per_thread = [None] * THREADS
    failures = []
    barrier = threading.Barrier(THREADS)

    def run(index):
        try:
            barrier.wait()
            per_thread[index] = work(index)
        except BaseException as error:  # reported by the test thread
            failures.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []

    expected = {}
    for results in per_thread:
        for key, seen in results.items():
            if key not in expected:
                expected[key] = expected_for(key)
            assert all(item == expected[key] for item in seen), key


def test_one_parser_per_thread_keeps_its_own_stream(switch_often):
    # Threads feed the same replies to their own parsers in lockstep, one
    # chunk each per turn, so every parser's state is live while the others
    # are fed.
    replies = [REPLIES[i % len(REPLIES)] for i in range(THREADS)]
    finals = [None] * THREADS
    failures = []
    barrier = threading.Barrier(THREADS)

    def run(index):
        try:
            parser = IncrementalParser()
            reply = replies[index]
            for start in range(0, max(map(len, replies)), 8):
                barrier.wait()
                parser.parse_chunk(reply[start : start + 8])
            finals[index] = parser.get_parsed_functions()
        except BaseException as error:
            failures.append(error)
            barrier.abort()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for index, final in enumerate(finals):
        assert final == streamed(replies[index], 8)[1], index
