"""No leak: 200,000 calls over a mix of replies leave the process's resident
memory where it was. The C++ heap is invisible to tracemalloc, so the
measure is the resident set from /proc."""

import os
import sys

import pytest

from quorvex_native import IncrementalParser, parse_tools

MEGABYTE = 1024 * 1024
CALLS = 200_000
START = "<|python_start|>"
END = "<|python_end|>"

VALID = START + '[get_weather(city="Paris", days=3), plot(points=[[0, 1.5], [2, -3e4]], style={"color": "red"}, title=None, ok=True)]' + END
MANY_ARGUMENTS = "[f(" + ", ".join(f"arg_{i}='value {i}'" for i in range(40)) + ")]"
PROSE = "The model answers at length before it calls a tool. " * 20 + "[search(query='leaks', limit=5)] Done."


def raises(error, function, *args):
    def call():
        try:
            function(*args)
        except error:
            pass
        else:
            raise AssertionError(f"{function.__name__}{args!r} did not raise {error.__name__}")

    return call


def streamed(reply, pieces):
    """One call per step: a new parser, its chunks, a failing chunk, a read and a reset."""
    size = len(reply) // pieces + 1
    chunks = [reply[i : i + size] for i in range(0, len(reply), size)]
    steps = []
    holder = {}

    def create():
        holder["parser"] = IncrementalParser()

    steps.append(create)
    for chunk in chunks:
        steps.append(lambda chunk=chunk: holder["parser"].parse_chunk(chunk))
    steps.append(lambda: raises(UnicodeEncodeError, holder["parser"].parse_chunk, "\udcff")())
    steps.append(lambda: raises(TypeError, holder["parser"].parse_chunk, b"[f()]")())
    steps.append(lambda: holder["parser"].get_parsed_functions())
    steps.append(lambda: holder["parser"].reset())
    steps.append(lambda: holder.pop("parser"))
    return steps


# One round of small calls: results, every kind of error, and a stream.
SMALL_ROUND = [
    lambda: parse_tools(VALID, "nom"),
    lambda: parse_tools(VALID, "logos"),
    lambda: parse_tools(MANY_ARGUMENTS, "nom"),
    lambda: parse_tools(PROSE, "nom"),
    lambda: parse_tools(PROSE, "logos"),
    raises(ValueError, parse_tools, "no call list in this reply", "nom"),
    raises(ValueError, parse_tools, "[f(a=" + "[" * 200 + "]" * 200 + ")]", "nom"),
    raises(ValueError, parse_tools, VALID, "NOM"),
    raises(UnicodeEncodeError, parse_tools, '[f(a="\ud800")]', "nom"),
    raises(UnicodeEncodeError, parse_tools, VALID, "logos\udc00"),
    raises(TypeError, parse_tools, 42, "nom"),
    raises(TypeError, parse_tools, VALID),
    raises(TypeError, IncrementalParser, "unexpected"),
    *streamed(VALID, 5),
]

# Once in a while, replies of a megabyte: a huge argument, a huge error
# message, a long stream.
HUGE_STRING = '[f(a="' + "x" * MEGABYTE + '")]'
HUGE_ROUND = [
    lambda: parse_tools(HUGE_STRING, "nom"),
    lambda: parse_tools(HUGE_STRING, "logos"),
    raises(ValueError, parse_tools, "[" * MEGABYTE, "nom"),
    lambda: parse_tools(PROSE * 500, "nom"),
    *streamed(PROSE * 500, 50),
]
HUGE_EVERY = 200  # rounds


def run(calls):
    """Makes about `calls` calls from the mix."""
    made = 0
    rounds = 0
    while made < calls:
        for step in SMALL_ROUND:
            step()
        made += len(SMALL_ROUND)
        if rounds % HUGE_EVERY == 0:
            for step in HUGE_ROUND:
                step()
            made += len(HUGE_ROUND)
        rounds += 1


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def under_address_sanitizer():
    with open("/proc/self/maps") as maps:
        mapped = maps.read()
    return "libclang_rt.asan" in mapped or "libasan.so" in mapped


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_two_hundred_thousand_calls_leave_memory_where_it_was():
    if under_address_sanitizer():
        pytest.skip("the address sanitizer keeps freed memory in quarantine on purpose; it checks leaks itself")
    # Warm-up: the allocators' pools and the interpreter's caches reach their
    # working size, the huge round included.
    run(20_000)
    before = resident_bytes()
    run(CALLS)
    grown = resident_bytes() - before
    # The smallest leak there is, one small object per call (a float, a str
    # or a C++ buffer never released), is 32 bytes or more: 200,000 calls
    # would grow the process by 6 MB or more, and a leak of any huge reply by
    # a megabyte at a time. (A reference leaked on an object that exists
    # anyway costs no memory: test_refcounts.py finds those.) Without a leak
    # the growth measured is well under 1 MB; 4 MB leaves room for allocator
    # noise and still catches any leak per call.
    assert grown < 4 * MEGABYTE, f"resident memory grew by {grown / MEGABYTE:.1f} MB over {CALLS} calls"
