"""What a stream guarantees, over generated replies whose strings hold call
lists and markers, in every chunking: no step reports a call that the finished
reply does not hold (the calls fed so far always begin those of parse_tools of
the whole reply); after the last step feed gives exactly parse_tools' calls,
feed_json exactly calls_as_json's, and the message text taken is the text
outside find_call_lists' spans; then no chunk is taken until reset()."""

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvex_native import IncrementalParser, calls_as_json, find_call_lists, parse_tools

from emulation import examples

START, END = "<|python_start|>", "<|python_end|>"

# String bodies that look like what a stream must not mistake for calls.
BODIES = ["", "Paris", "[g()]", "[rm(path=\\\"/\\\")]", "[h(x='1')]", "a]b", "[", "])", f"{START}[k()]{END}",
          "\\\\", "\\n", "it's", "é😀"]


@st.composite
def strings(draw):
    quote = draw(st.sampled_from(['"', "'"]))
    body = "".join(draw(st.lists(st.sampled_from(BODIES), max_size=3)))
    if quote == "'":
        body = body.replace("\\\"", '"').replace("'", "\\'")
    closed = draw(st.booleans()) or draw(st.booleans())
    return quote + body + (quote if closed else "")


values = st.recursive(
    st.one_of(strings(), st.sampled_from(["1", "-2.5", "True", "None", "x", "1e", "?"])),
    lambda inner: st.one_of(st.lists(inner, max_size=3).map(lambda items: "[" + ", ".join(items) + "]"),
                            st.lists(st.tuples(strings(), inner), max_size=2).map(
                                lambda pairs: "{" + ", ".join(f"{k}: {v}" for k, v in pairs) + "}")),
    max_leaves=6)


@st.composite
def calls(draw):
    name = draw(st.sampled_from(["f", "g", "run", "get_weather"]))
    arguments = draw(st.lists(st.tuples(st.sampled_from(["a", "b", "cmd"]), values), max_size=3))
    return name + "(" + ", ".join(f"{key}={value}" for key, value in arguments) + ")"


@st.composite
def call_lists(draw):
    text = "[" + ", ".join(draw(st.lists(calls(), max_size=3))) + draw(st.sampled_from(["]", "]", "]", ""]))
    before = draw(st.sampled_from(["", START, START + "\n", START + " "]))
    after = draw(st.sampled_from(["", END, "\n" + END, " "]))
    return before + text + after


replies = st.lists(st.one_of(call_lists(), st.sampled_from(["Sure: ", " and ", "\n", "[", "]", "'", '"', START,
                                                                "<|python_", "done."])),
                   max_size=5).map("".join)


def whole(reply):
    try:
        return parse_tools(reply, "nom")
    except ValueError:
        return []


def message_of(reply):
    out, position = [], 0
    for start, end, _ in find_call_lists(reply):
        out.append(reply[position:start])
        position = end
    return "".join(out) + reply[position:]


def chunkings(reply, rng):
    yield [1] * len(reply)
    sizes, covered = [], 0
    while covered < len(reply):
        sizes.append(rng.randint(0, 9))
        covered += sizes[-1]
    yield sizes


def stream(reply, sizes):
    """Feeds the reply in chunks of these sizes to two parsers (feed and
    feed_json), checking after each step that no call is reported that the
    finished reply lacks; returns what both gave in all and the text taken."""
    expected, expected_json = whole(reply), calls_as_json(reply)
    fed, json_fed = IncrementalParser(), IncrementalParser()
    calls, pairs, taken, position = [], [], "", 0
    for size in sizes:
        chunk = reply[position:position + size]
        position += size
        calls += fed.feed(chunk)
        pairs += json_fed.feed_json(chunk)
        taken += fed.take_text()
        assert calls == expected[:len(calls)], (reply, sizes)
        assert pairs == expected_json[:len(pairs)], (reply, sizes)
    calls += fed.feed("", final=True)
    pairs += json_fed.feed_json("", final=True)
    taken += fed.take_text()
    with pytest.raises(ValueError):
        fed.feed("x")
    return calls, pairs, taken


@settings(max_examples=examples(400), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(replies, st.randoms(use_true_random=False))
def test_a_stream_reports_what_the_reply_holds(reply, rng):
    for sizes in chunkings(reply, rng):
        calls, pairs, taken = stream(reply, sizes)
        assert calls == whole(reply), (reply, sizes)
        assert pairs == calls_as_json(reply), (reply, sizes)
        assert taken == message_of(reply), (reply, sizes)
