"""Streamed replies, driven as vLLM's serving loop drives a tool parser:
what a client puts together must be what the whole reply gives."""

from __future__ import annotations

import os

import pytest
import quorvex_native
from features import has, needs
from harness import (
    SPLITS,
    Received,
    calls_of,
    chat_request,
    content_of,
    one_shot,
    serving_parser,
    serving_parser_class,
    stream,
    stream_legacy,
    tool_parser,
)
from replies import (
    DIVERGENT,
    FAILING_LATE,
    MARKED_LISTS,
    NO_CALLS,
    PROSE,
    RELAXED_DIVERGENT,
    RELAXED_LISTS,
    REPEATED,
    STRICT_LISTS,
)

OURS = ["quorvex_pythonic", "quorvex_pythonic_lists"]

REPLIES = (
    [pytest.param(text, id=f"bare: {name}") for name, text in STRICT_LISTS.items()]
    + [pytest.param(text, id=f"marked: {name}") for name, text in MARKED_LISTS.items()]
    + [pytest.param(reply.text, id=f"prose: {name}") for name, reply in PROSE.items()]
    + [pytest.param(text, id=f"no calls: {name}") for name, text in NO_CALLS.items()]
    + [pytest.param(text, id=f"divergent: {name}") for name, (text, _, _) in DIVERGENT.items()]
    + [pytest.param(text, id=f"relaxed: {name}", marks=needs("relaxed")) for name, text in RELAXED_LISTS.items()]
    + [pytest.param(text, id=f"relaxed: {name}", marks=needs("relaxed")) for name, (text, _, _) in RELAXED_DIVERGENT.items()]
    + [pytest.param(text, id=f"repeated: {name}") for name, text in REPEATED.items()]
)


@pytest.mark.parametrize("split", SPLITS)
@pytest.mark.parametrize("ours", OURS)
@pytest.mark.parametrize("reply", REPLIES)
def test_a_streamed_reply_gives_what_the_whole_reply_gives(tokenizer, ours, split, reply):
    pieces = SPLITS[split](tokenizer, reply)
    assert "".join(pieces) == reply
    received = stream(serving_parser(ours, tokenizer), pieces, tokenizer)
    assert (content_of(received), received.pairs()) == one_shot(ours, tokenizer, reply)


@pytest.mark.parametrize(
    "reply",
    [*STRICT_LISTS.values(), *MARKED_LISTS.values(), *(reply.text for reply in PROSE.values())],
    ids=[*STRICT_LISTS, *(f"marked: {name}" for name in MARKED_LISTS), *(f"prose: {name}" for name in PROSE)],
)
@pytest.mark.parametrize("split", ["chars", "4-chars", "tokens"])
def test_small_pieces_carry_one_call_an_update(tokenizer, reply, split):
    pieces = SPLITS[split](tokenizer, reply)
    received = stream(serving_parser("quorvex_pythonic", tokenizer), pieces, tokenizer, Received(one_call_per_update=True))
    assert received.pairs() == one_shot("quorvex_pythonic", tokenizer, reply)[1]


def arrivals(parser, reply):
    """For each piece of REPLY fed one character at a time: the tool-call deltas its update carried."""
    request = chat_request()
    return [
        (message.tool_calls if message else [])
        for message in (parser.extract_tool_calls_streaming("", piece, piece, [], [], [], request) for piece in reply)
    ]


def test_a_long_argument_streams_as_it_is_read(tokenizer):
    reply = "[write_file(path='a.txt', text='" + "lorem ipsum " * 10 + "'), get_time()]"
    steps = arrivals(tool_parser("quorvex_pythonic", tokenizer), reply)
    carrying = [step for step, deltas in enumerate(steps) if any(delta.index == 0 for delta in deltas)]
    # The name comes by the time the first argument is read, the text piece by piece.
    assert reply.index("(") <= carrying[0] <= reply.index("text=")
    assert len(carrying) > 10 and carrying[-1] == reply.index(")")
    assert "".join(d.function.arguments for deltas in steps for d in deltas if d.index == 0) == (
        '{"path": "a.txt", "text": "' + "lorem ipsum " * 10 + '"}')


@pytest.mark.parametrize("split", ["chars", "thirds"])
@pytest.mark.parametrize("reply", FAILING_LATE.values(), ids=FAILING_LATE.keys())
@pytest.mark.parametrize(
    "ours", OURS)
def test_a_list_failing_late_comes_as_text(tokenizer, ours, reply, split):
    received = stream(serving_parser(ours, tokenizer), SPLITS[split](tokenizer, reply), tokenizer)
    assert received.content == reply
    if ours.endswith("_lists"):
        assert received.calls == []
    else:
        # What was sent of the call stays: its name and the start of its arguments.
        assert [name for name, _ in received.pairs()] in ([], [reply[reply.index("[") + 1 : reply.index("(")]])


def test_the_lists_variant_sends_a_call_once_its_list_is_read(tokenizer):
    reply = "Checking. [get_weather(city='Paris'), get_time()] Done."
    steps = arrivals(tool_parser("quorvex_pythonic_lists", tokenizer), reply)
    carrying = [step for step, deltas in enumerate(steps) if deltas]
    assert carrying == [reply.index("]")]
    assert calls_of(steps[carrying[0]]) == [("get_weather", '{"city": "Paris"}'), ("get_time", "{}")]


@pytest.mark.parametrize("ours", OURS)
@pytest.mark.parametrize(
    "reply",
    [*STRICT_LISTS.values(), *(reply.text for reply in PROSE.values()), NO_CALLS["prose"], NO_CALLS["empty list"]],
    ids=[*STRICT_LISTS, *(f"prose: {name}" for name in PROSE), "no calls: prose", "no calls: empty list"],
)
def test_callers_that_pass_the_whole_text_and_never_finish(tokenizer, ours, reply):
    # Such a caller never ends the reply: these replies leave nothing unsettled at their end.
    received = stream_legacy(tool_parser(ours, tokenizer), SPLITS["4-chars"](tokenizer, reply))
    assert (content_of(received), received.pairs()) == one_shot(ours, tokenizer, reply)


@pytest.mark.parametrize("ours", OURS)
def test_a_parser_used_for_a_second_reply_starts_afresh(tokenizer, ours):
    parser = tool_parser(ours, tokenizer)
    request = chat_request()
    # The first reply ends inside a list, whose call the pieces variant had sent whole.
    first = "[lookup(x=1)] and [lookup(y=2)"
    sent = [("lookup", '{"x": 1}')] + ([] if ours.endswith("_lists") else [("lookup", '{"y": 2}')])
    second = "Then [get_time()] ok"
    for reply, expected in [(first, (" and [lookup(y=2)", sent)), (second, one_shot(ours, tokenizer, second))]:
        received = Received()
        for piece in SPLITS["4-chars"](tokenizer, reply):
            received.add(parser.extract_tool_calls_streaming("", piece, piece, [], [], [], request))
        received.add(parser.finish_streaming())
        assert (content_of(received), received.pairs()) == expected


class FailingStream:
    """An IncrementalParser that breaks at a given step, as a broken invariant would."""

    def __init__(self, inner, fail_at):
        self.inner, self.fail_at, self.steps = inner, fail_at, 0

    def _step(self, method, *args, **kwargs):
        self.steps += 1
        if self.steps == self.fail_at:
            raise quorvex_native.InternalError("broken invariant")
        return getattr(self.inner, method)(*args, **kwargs)

    def feed_json(self, *args, **kwargs):
        return self._step("feed_json", *args, **kwargs)

    def feed_deltas(self, *args, **kwargs):
        return self._step("feed_deltas", *args, **kwargs)

    def take_text(self, *args, **kwargs):
        return self.inner.take_text(*args, **kwargs)


REPLY = "First [lookup(x=1)] then [lookup(y=2)] and that's all."


@pytest.mark.parametrize("ours", OURS)
@pytest.mark.parametrize(
    ("fail_at", "calls", "content"),
    [
        pytest.param(1, [], REPLY, id="at the first step"),
        pytest.param(REPLY.index("y"), [("lookup", '{"x": 1}')], "First  then [lookup(y=2)] and that's all.",
                     id="inside the second list"),
        pytest.param(len(REPLY) + 1, [("lookup", '{"x": 1}'), ("lookup", '{"y": 2}')], "First  then  and that's all.",
                     id="at the end"),
    ],
)
def test_a_failure_midway_keeps_the_calls_read_and_sends_the_rest_as_text(
    tokenizer, monkeypatch, ours, fail_at, calls, content
):
    import quorvex_vllm._native as native

    new_stream = native.new_stream
    monkeypatch.setattr(native, "new_stream", lambda *args: FailingStream(new_stream(*args), fail_at))
    received = stream(serving_parser(ours, tokenizer), SPLITS["chars"](tokenizer, REPLY), tokenizer)
    assert (received.pairs(), received.content) == (calls, content)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_many_streamed_requests_leave_memory_where_it_was(tokenizer):
    parser_class = serving_parser_class("quorvex_pythonic", tokenizer)
    reply = (
        "Let me think about that for a while. " * 50
        + "[write_file(path='notes.txt', text='" + "x" * 2000 + "'), get_time()] "
        + "That is done; now the rest of the answer. " * 50
    )
    request = chat_request()

    def requests(count):
        for number in range(count):
            parser = serving_parser("quorvex_pythonic", tokenizer, parser_class)
            # New pieces for each request, as the detokenizer makes them; every
            # other request is dropped halfway, as when a client goes away.
            pieces = [reply[i : i + 256] for i in range(0, len(reply), 256)]
            steps = pieces if number % 2 else pieces[: len(pieces) // 2]
            for step, piece in enumerate(steps):
                parser.parse_delta(piece, [], request, [1], finished=step == len(pieces) - 1)

    requests(300)
    before = resident_bytes()
    requests(3000)
    grown = resident_bytes() - before
    # A request that left its state behind would leave its whole reply (8 KB)
    # at least: 24 MB over these requests. Without a leak the growth is noise.
    assert grown < 8 * 1024 * 1024, f"resident memory grew by {grown / 2**20:.1f} MB over 3000 requests"


def test_the_plugin_uses_what_the_module_offers():
    from quorvex_vllm import _native

    assert all(_native.CORE.values()), _native.capabilities()
    assert (_native.RELAXED, _native.OTHER_MARKERS) == (has("relaxed"), has("markers"))
    assert _native.best_dialect() == ("relaxed" if has("relaxed") else "nom")


@pytest.mark.parametrize("ours", OURS)
def test_streamed_text_the_module_refuses_is_content(tokenizer, ours):
    # A lone surrogate cannot be encoded as UTF-8: the stream and the one-shot
    # reading both refuse it, and the text goes through as it came.
    reply = "Hello [get_weather(city='\udc80')] there"
    pieces = SPLITS["4-chars"](tokenizer, reply)
    received = stream(serving_parser(ours, tokenizer), pieces, tokenizer, Received(serialized=False))
    assert (received.content, received.calls) == (reply, [])


def test_a_long_streamed_reply_is_kept_in_about_its_own_size(tokenizer):
    import tracemalloc

    parser = tool_parser("quorvex_pythonic", tokenizer)
    request = chat_request()
    unit = "The answer goes on at length, as answers do. " * 20 + "[lookup(x=1)] "
    reply = unit * (256 * 1024 // len(unit))
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for i in range(0, len(reply), 4):
            parser.extract_tool_calls_streaming("", "", reply[i : i + 4], [], [], [], request)
        held = tracemalloc.get_traced_memory()[0] - before
        parser.finish_streaming()
        left = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    # The reply is kept once, for reading it again should the stream fail; an
    # object kept per piece would be ten times its size.
    assert held < 2 * len(reply), f"{held} bytes held for a reply of {len(reply)} characters"
    assert left < 64 * 1024, f"{left} bytes left after the reply ended"
