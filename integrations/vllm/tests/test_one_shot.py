"""Whole replies: extract_tool_calls, and the serving layer's parse() over it,
against vLLM's built-in pythonic parsers."""

from __future__ import annotations

import logging

import pytest
import quorvex_native
from features import needs
from harness import ID, calls_of, chat_request, serving_parser, tool_parser
from replies import (
    DIVERGENT,
    END,
    FAILING_LATE,
    MARKED_LISTS,
    NO_CALLS,
    PROSE,
    RELAXED_DIVERGENT,
    RELAXED_LISTS,
    START,
    STRICT_LISTS,
)

OURS = ["quorvex_pythonic", "quorvex_pythonic_lists"]

# (vLLM's parser that reads the reply, the reply, what the reply needs of the module)
AGAINST_BUILTIN = (
    [pytest.param("pythonic", text, id=f"bare: {name}") for name, text in STRICT_LISTS.items()]
    + [pytest.param("llama4_pythonic", text, id=f"marked: {name}") for name, text in MARKED_LISTS.items()]
    + [pytest.param("pythonic", text, id=f"relaxed: {name}", marks=needs("relaxed")) for name, text in RELAXED_LISTS.items()]
)


@pytest.mark.parametrize("ours", OURS)
@pytest.mark.parametrize(("builtin", "reply"), AGAINST_BUILTIN)
def test_what_the_builtin_reads_is_read_alike(tokenizer, ours, builtin, reply):
    expected = tool_parser(builtin, tokenizer).extract_tool_calls(reply, chat_request())
    assert expected.tools_called, "the case is one the built-in parser reads"
    got = tool_parser(ours, tokenizer).extract_tool_calls(reply, chat_request())
    assert got.tools_called
    assert got.content == expected.content
    assert [(call.type, *pair) for call, pair in zip(got.tool_calls, calls_of(got.tool_calls))] == [
        (call.type, *pair) for call, pair in zip(expected.tool_calls, calls_of(expected.tool_calls))
    ]
    ids = [call.id for call in got.tool_calls]
    assert all(ID.fullmatch(call_id) for call_id in ids) and len(set(ids)) == len(ids), ids


@pytest.mark.parametrize("ours", OURS)
@pytest.mark.parametrize("reply", PROSE.values(), ids=PROSE.keys())
def test_message_text_around_the_lists_is_the_content(tokenizer, ours, reply):
    # The built-in parser reads each list alone; around message text it reads nothing.
    llama4 = tool_parser("llama4_pythonic", tokenizer)
    expected = [
        pair for text in reply.lists for pair in calls_of(llama4.extract_tool_calls(text, chat_request()).tool_calls)
    ]
    assert expected and not tool_parser("pythonic", tokenizer).extract_tool_calls(reply.text, chat_request()).tools_called
    got = tool_parser(ours, tokenizer).extract_tool_calls(reply.text, chat_request())
    assert (got.tools_called, calls_of(got.tool_calls), got.content) == (True, expected, reply.message)
    # As the serving layer puts it: no reasoning, the content, the calls.
    reasoning, content, calls = serving_parser(ours, tokenizer).parse(reply.text, chat_request(), enable_auto_tools=True)
    assert (reasoning, content, calls_of(calls)) == (None, reply.message, expected)


@pytest.mark.parametrize("ours", OURS)
@pytest.mark.parametrize("reply", [*NO_CALLS.values(), *FAILING_LATE.values()], ids=[*NO_CALLS, *FAILING_LATE])
def test_a_reply_without_calls_is_all_content(tokenizer, ours, reply):
    got = tool_parser(ours, tokenizer).extract_tool_calls(reply, chat_request())
    assert (got.tools_called, got.tool_calls, got.content) == (False, [], reply)


@pytest.mark.parametrize(
    ("reply", "calls", "content"),
    [*DIVERGENT.values(), *(pytest.param(*case, marks=needs("relaxed")) for case in RELAXED_DIVERGENT.values())],
    ids=[*DIVERGENT, *RELAXED_DIVERGENT],
)
def test_where_the_builtin_reads_otherwise(tokenizer, reply, calls, content):
    got = tool_parser("quorvex_pythonic", tokenizer).extract_tool_calls(reply, chat_request())
    assert (got.tools_called, calls_of(got.tool_calls), got.content) == (bool(calls), calls, content)


@pytest.mark.parametrize(
    "reply",
    [
        pytest.param(START + " [get_time()] " + END, id="spaces inside the markers"),
        pytest.param(START + "\n[get_time()]\n" + END, id="line breaks inside the markers"),
    ],
)
def test_markers_around_a_list_with_whitespace_leave_no_content(tokenizer, reply):
    got = tool_parser("quorvex_pythonic", tokenizer).extract_tool_calls(reply, chat_request())
    assert (calls_of(got.tool_calls), got.content) == ([("get_time", "{}")], None)


def test_a_failure_of_the_module_leaves_the_reply_as_content(tokenizer, monkeypatch, caplog):
    def broken(*args, **kwargs):
        raise quorvex_native.InternalError("broken invariant")

    parser = tool_parser("quorvex_pythonic", tokenizer)
    monkeypatch.setattr("quorvex_vllm._native.find_call_lists", broken)
    reply = "Let me look. [get_weather(city='Paris')]"
    with caplog.at_level(logging.ERROR):
        got = parser.extract_tool_calls(reply, chat_request())
    assert (got.tools_called, got.tool_calls, got.content) == (False, [], reply)
    assert "broken invariant" in caplog.text


def test_text_the_module_refuses_is_content(tokenizer):
    # A lone surrogate cannot be encoded as UTF-8; no detokenizer writes one,
    # but nothing that reaches the parser may raise.
    reply = "[get_weather(city='\udc80')]"
    got = tool_parser("quorvex_pythonic", tokenizer).extract_tool_calls(reply, chat_request())
    assert (got.tools_called, got.content) == (False, reply)
