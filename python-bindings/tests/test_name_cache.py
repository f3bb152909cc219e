"""The module keeps the str objects of function and argument names in a small
cache and shares them between results. Far more distinct names than it has
room for, read again and again through every entry point, make them collide
and evict one another: an evicted name must be given back, and nothing may
pile up."""

import gc
import sys

import pytest

from quorvex_native import IncrementalParser, find_call_lists, parse_tools

# Short names, which the cache keeps, and a few at its longest (31 bytes) and
# just past it. Many times more than it holds, so that they keep evicting one
# another whatever their slots.
NAMES = ([f"n{i}" for i in range(20_000)] + [f"l{i:02d}" + "x" * 28 for i in range(20)] +
         [f"m{i:02d}" + "y" * 29 for i in range(20)])
REPLIES = ["[" + f"call_{start}(" + ", ".join(f"{name}=1" for name in NAMES[start:start + 500]) + ")]"
           for start in range(0, len(NAMES), 500)]


def streamed(reply):
    return IncrementalParser().parse_chunk(reply)


def listed(reply):
    return [call for _, _, calls in find_call_lists(reply) for call in calls]


PATHS = [
    ("parse_tools_nom", lambda reply: parse_tools(reply, "nom")),
    ("parse_tools_logos", lambda reply: parse_tools(reply, "logos")),
    ("parse_chunk", streamed),
    ("find_call_lists", listed),
]
each_path = pytest.mark.parametrize("parse", [row[1] for row in PATHS], ids=[row[0] for row in PATHS])


def mortal(obj):
    is_immortal = getattr(sys, "_is_immortal", None)
    return is_immortal is None or not is_immortal(obj)


@each_path
def test_evicted_names_are_given_back(parse):
    # The name objects of a first reading, its results dropped at once.
    held = [obj for reply in REPLIES for call in parse(reply) for obj in (call["name"], *call["kwargs"])]
    assert len(held) == len(NAMES) + len(REPLIES)
    for _ in range(3):
        for reply in REPLIES:
            parse(reply)
    held = [obj for obj in held if mortal(obj)]
    copies = ["".join(list(obj)) for obj in held]  # held the same way, by nobody else
    still_held = sum(map(sys.getrefcount, held)) - sum(map(sys.getrefcount, copies))
    # Only a name still in the cache may have a reference beyond ours, and
    # the cache holds far fewer names than these.
    assert still_held < len(held) // 10, f"the module still holds {still_held} of {len(held)} name objects"


@each_path
def test_evictions_leave_memory_where_it_was(parse):
    if sys.getallocatedblocks() == 0:
        pytest.skip("the allocator counts no blocks (PYTHONMALLOC=malloc): the sanitizer build checks leaks itself")
    for reply in REPLIES:  # the cache filled as it stays
        parse(reply)
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(4):
        for reply in REPLIES:
            parse(reply)
    gc.collect()
    grown = sys.getallocatedblocks() - before
    # An evicted name kept alive is one block: 80,000 evictions would leave
    # tens of thousands.
    assert grown < 1000, f"{grown} blocks more after {4 * len(NAMES)} names read"
