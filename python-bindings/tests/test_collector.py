"""The cyclic garbage collector around the module's calls: a call that builds
a result pauses it and leaves it as the caller had it, raising or not, no
collection runs inside a call, and the collector goes on collecting after it."""

import contextlib
import gc
import sys
import weakref

import pytest

from quorvex_native import IncrementalParser, calls_as_json, find_call_lists, parse_tools

REPLY = "Text. [" + ", ".join(f"call_{i}(index={i}, tags=['a', 'b'], extra={{'k': None}})" for i in range(3000)) + "]"


@contextlib.contextmanager
def collector(enabled, threshold=None):
    """The collector on or off (and at another threshold) inside, as it was
    outside."""
    was_enabled, was_threshold = gc.isenabled(), gc.get_threshold()
    if threshold is not None:
        gc.collect()
        gc.set_threshold(threshold)
    if enabled:
        gc.enable()
    else:
        gc.disable()
    try:
        yield
    finally:
        gc.set_threshold(*was_threshold)
        if was_enabled:
            gc.enable()
        else:
            gc.disable()


# Every entry, with the text the parser is given before (a parser is made for
# each case) and what the call raises, if anything.
CALLS = {
    "parse_tools nom": ("", lambda parser: parse_tools(REPLY, "nom"), None),
    "parse_tools logos": ("", lambda parser: parse_tools(REPLY, "logos"), None),
    "find_call_lists": ("", lambda parser: find_call_lists(REPLY), None),
    "calls_as_json": ("", lambda parser: calls_as_json(REPLY), None),
    "parse_chunk": ("", lambda parser: parser.parse_chunk(REPLY), None),
    "feed": ("", lambda parser: parser.feed(REPLY), None),
    "feed_json": ("", lambda parser: parser.feed_json(REPLY), None),
    "get_parsed_functions": (REPLY, lambda parser: parser.get_parsed_functions(), None),
    "take_text": (REPLY, lambda parser: parser.take_text(), None),
    "take_text final": ("Text. [f(a=1", lambda parser: parser.take_text(final=True), None),
    "nom without a call": ("", lambda parser: parse_tools("x", "nom"), ValueError),
    "unsupported engine": ("", lambda parser: parse_tools(REPLY, "nomm"), ValueError),
    "source not a str": ("", lambda parser: parse_tools(b"[f()]", "nom"), TypeError),
    "chunk with a lone surrogate": ("", lambda parser: parser.feed("[f(a='\ud800')]"), UnicodeEncodeError),
    "final not a bool": ("", lambda parser: parser.take_text(final=1), TypeError),
}


@pytest.mark.parametrize("enabled", [True, False], ids=["enabled", "disabled"])
@pytest.mark.parametrize("prepared, call, raised", CALLS.values(), ids=CALLS.keys())
def test_the_collector_is_left_as_the_caller_had_it(enabled, prepared, call, raised):
    parser = IncrementalParser()
    parser.parse_chunk(prepared)
    with collector(enabled):
        if raised is None:
            call(parser)
        else:
            with pytest.raises(raised):
                call(parser)
        assert gc.isenabled() is enabled


class Cycle:
    pass


def garbage_cycle(freed):
    """A cycle that only the collector can free, and a weak reference to it
    that appends itself to freed when it is freed (calling the reference to
    ask would hold the cycle while a collection may run)."""
    cycle = Cycle()
    cycle.me = cycle
    return weakref.ref(cycle, freed.append)


def test_cycles_are_collected_after_a_call():
    freed_before, freed_after = [], []
    with collector(True):
        before = garbage_cycle(freed_before)
        assert len(parse_tools(REPLY, "nom")) == 3000
        after = garbage_cycle(freed_after)
        # Allocations alone, no gc.collect(), start the collector.
        kept = []
        while not (freed_before and freed_after) and len(kept) < 1_000_000:
            kept.append([])
        assert (freed_before, freed_after) == ([before], [after])


RETURNING = {name: (prepared, call) for name, (prepared, call, raised) in CALLS.items() if raised is None}


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="the collector runs only between bytecodes")
@pytest.mark.parametrize("prepared, call", RETURNING.values(), ids=RETURNING.keys())
def test_no_collection_runs_inside_a_call(prepared, call):
    # Before 3.12 the collector runs on allocation: at a threshold of one,
    # on the first object a call creates, unless the call pauses it.
    parser = IncrementalParser()
    parser.parse_chunk(prepared)
    started = []
    armed = [False]

    def callback(phase, info):
        if phase == "start" and armed[0]:
            started.append(info["generation"])

    gc.callbacks.append(callback)
    try:
        with collector(True, threshold=1):
            # Nothing between arming and the call allocates (no bound method,
            # no argument tuple), nor between its return and disarming.
            armed[0] = True
            call(parser)
            armed[0] = False
    finally:
        gc.callbacks.remove(callback)
    assert started == []
