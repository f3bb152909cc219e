"""How the parsers turn call pieces into vLLM's DeltaToolCalls, a call
withdrawn among them: over a scripted stream, since the pieces themselves
are the module's to test."""

from __future__ import annotations

import logging

import pytest
from harness import Received, chat_request, tool_parser


class ScriptedStream:
    """Gives, step by step, the pieces and text of a script."""

    def __init__(self, script):
        self.script = list(script)
        self.text = ""

    def feed_deltas(self, chunk, final=False, *, spacing="compact"):
        expected_chunk, pieces, text = self.script.pop(0)
        assert chunk == expected_chunk
        self.text = text
        return pieces

    def take_text(self, final=False):
        text, self.text = self.text, ""
        return text


def run(tokenizer, monkeypatch, script):
    import quorvex_vllm._native as native

    parser = tool_parser("quorvex_pythonic", tokenizer)
    monkeypatch.setattr(native, "new_stream", lambda *args: ScriptedStream(script))
    request = chat_request()
    updates = [parser.extract_tool_calls_streaming("", chunk, chunk, [], [], [], request) for chunk, _, _ in script[:-1]]
    updates.append(parser.finish_streaming())
    return updates


def test_pieces_of_one_call_in_one_step_are_one_delta(tokenizer, monkeypatch):
    updates = run(tokenizer, monkeypatch, [
        ("[get_time(), lookup(q=", [(0, "get_time", "{"), (0, None, "}"), (1, "lookup", "{"), (1, None, '"q": ')], ""),
        ("1)]", [(1, None, "1"), (1, None, "}")], ""),
        ("", [], ""),
    ])
    assert [[(delta.index, delta.id is not None, delta.function.name, delta.function.arguments)
             for delta in update.tool_calls] if update else None for update in updates] == [
        [(0, True, "get_time", "{}"), (1, True, "lookup", '{"q": ')],
        [(1, False, None, "1}")],
        None,
    ]


def test_a_call_waits_for_more_than_its_opening_brace(tokenizer, monkeypatch):
    # "x[len(x)]": the list fails at its first argument; nothing of it was sent.
    updates = run(tokenizer, monkeypatch, [
        ("See x[len(", [(0, "len", "{")], "See x"),
        ("x)]", [(0, None, None)], "[len(x)]"),
        ("", [], ""),
    ])
    received = Received()
    for update in updates:
        received.add(update)
    assert (received.content, received.calls) == ("See x[len(x)]", [])


def test_a_withdrawn_call_stays_as_sent_and_later_calls_take_new_indices(tokenizer, monkeypatch, caplog):
    with caplog.at_level(logging.WARNING):
        updates = run(tokenizer, monkeypatch, [
            ("[get_weather(city='Par", [(0, "get_weather", '{"city": "Par')], ""),
            ("is'), f(x=\\q)] ", [(0, None, 'is"}'), (1, "f", '{"x": '), (0, None, None)],
             "[get_weather(city='Paris'), f(x=\\q)] "),
            ("[lookup(y=2)]", [(0, "lookup", '{"y": 2}')], ""),
            ("", [], ""),
        ])
    received = Received()
    for update in updates:
        received.add(update)
    assert received.content == "[get_weather(city='Paris'), f(x=\\q)] "
    assert received.pairs() == [("get_weather", '{"city": "Paris"}'), ("f", '{"x": '), ("lookup", '{"y": 2}')]
    assert "2 of its calls were streamed" in caplog.text


@pytest.mark.parametrize("final_pieces", [[], [(0, None, None)]], ids=["ended", "withdrawn at the end"])
def test_a_call_still_waiting_when_the_reply_ends_is_not_sent(tokenizer, monkeypatch, final_pieces):
    updates = run(tokenizer, monkeypatch, [
        ("[get_time(", [(0, "get_time", "{")], ""),
        ("", final_pieces, "[get_time("),
    ])
    assert [(update.content, update.tool_calls) if update else None for update in updates] == [
        None, ("[get_time(", [])]


def test_updates_are_sent_as_validated_ones_would_be():
    # The updates are made without pydantic's validation (a tenth of the cost);
    # with the pinned vLLM that path must be the one in use, and its objects
    # must reach the client as validated ones do.
    from vllm.entrypoints.generate.base.protocol import DeltaFunctionCall, DeltaMessage, DeltaToolCall
    from vllm.entrypoints.openai.chat_completion.protocol import (
        ChatCompletionResponseStreamChoice,
        ChatCompletionStreamResponse,
    )

    from quorvex_vllm import _messages

    assert _messages.UNVALIDATED

    def chunk(message):
        choice = ChatCompletionResponseStreamChoice(index=0, delta=message)
        return ChatCompletionStreamResponse(id="x", created=0, model="m", choices=[choice]).model_dump_json(
            exclude_unset=True)

    cases = [
        (_messages.message("text", []), DeltaMessage(content="text", tool_calls=[])),
        (
            _messages.message(None, [_messages.first_delta(0, "chatcmpl-tool-1", "f", '{"a": ')]),
            DeltaMessage(content=None, tool_calls=[DeltaToolCall(
                index=0, id="chatcmpl-tool-1", type="function", function=DeltaFunctionCall(name="f", arguments='{"a": '))]),
        ),
        (
            _messages.message("é", [_messages.piece_delta(3, '1}')]),
            DeltaMessage(content="é", tool_calls=[DeltaToolCall(index=3, function=DeltaFunctionCall(arguments="1}"))]),
        ),
    ]
    for made, validated in cases:
        assert made == validated
        assert chunk(made) == chunk(validated)
        # vLLM adds to an update's text and calls in place when it joins two.
        made.content = (made.content or "") + "!"
        validated.content = (validated.content or "") + "!"
        assert chunk(made) == chunk(validated)
