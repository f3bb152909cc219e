"""Driving tool parsers the way vLLM's serving layer does, and checking what
a client would receive.

The serving layer holds one Parser per request (ParserManager composes it
around the tool parser chosen with --tool-call-parser), calls parse() on a
whole reply, and parse_delta() on each piece of a streamed one, the last with
finished=True. Streamed pieces come from vLLM's own incremental detokenizer
here when the split is "tokens".
"""

from __future__ import annotations

import json
import re
from collections.abc import Callable, Iterable
from dataclasses import dataclass, field
from types import SimpleNamespace

from vllm.entrypoints.generate.base.protocol import DeltaMessage
from vllm.entrypoints.openai.chat_completion.protocol import ChatCompletionRequest
from vllm.parser.parser_manager import ParserManager
from vllm.tool_parsers import ToolParserManager
from vllm.v1.engine.detokenizer import FastIncrementalDetokenizer

ID = re.compile(r"chatcmpl-tool-[0-9a-f]+")

WEATHER_TOOL = {
    "type": "function",
    "function": {
        "name": "get_weather",
        "description": "The weather in a city",
        "parameters": {"type": "object", "properties": {"city": {"type": "string"}}},
    },
}


def chat_request(**fields) -> ChatCompletionRequest:
    """A request with a tool, so that tool_choice is "auto"."""
    return ChatCompletionRequest(
        model="test-model", messages=[{"role": "user", "content": "What now?"}], tools=[WEATHER_TOOL], **fields
    )


def tool_parser(name: str, tokenizer):
    return ToolParserManager.get_tool_parser(name)(tokenizer, chat_request().tools)


def serving_parser_class(name: str, tokenizer):
    """The Parser class the serving layer makes at startup for --tool-call-parser NAME."""
    return ParserManager.get_parser(
        tool_parser_name=name, enable_auto_tools=True, model_name="test-model", tokenizer=tokenizer
    )


def serving_parser(name: str, tokenizer, parser_class=None):
    """The Parser the serving layer makes for each request."""
    parser_class = parser_class or serving_parser_class(name, tokenizer)
    return parser_class(tokenizer, chat_request().tools, chat_template_kwargs={}, model_config=None)


def calls_of(tool_calls) -> list[tuple[str, str]]:
    """(name, arguments) of ToolCalls or FunctionCalls."""
    return [
        (call.function.name, call.function.arguments) if hasattr(call, "function") else (call.name, call.arguments)
        for call in tool_calls
    ]


def one_shot(name: str, tokenizer, reply: str):
    """(content, calls) of REPLY as the serving layer's parse() gives them."""
    _, content, calls = serving_parser(name, tokenizer).parse(reply, chat_request(), enable_auto_tools=True)
    return content, calls_of(calls or [])


def content_of(received: Received):
    """The streamed content as parse() gives it: None for none, or for blanks beside calls."""
    if received.calls and not received.content.strip():
        return None
    return received.content or None


# --- Splitting a reply into streamed pieces ------------------------------------------


def detokenized(tokenizer, text: str) -> list[str]:
    """The pieces vLLM's engine streams for TEXT: its token ids through vLLM's
    fast incremental detokenizer, special tokens kept."""
    sampling = SimpleNamespace(
        stop=None, min_tokens=0, include_stop_str_in_output=False, skip_special_tokens=False,
        spaces_between_special_tokens=True,
    )
    detokenizer = FastIncrementalDetokenizer(
        tokenizer, SimpleNamespace(sampling_params=sampling, request_id="test", prompt_token_ids=[])
    )
    pieces = []
    for token_id in tokenizer.encode(text, add_special_tokens=False):
        detokenizer.update([token_id], False)
        pieces.append(detokenizer.get_next_output_text(False, True))
    pieces.append(detokenizer.get_next_output_text(True, True))
    return pieces


def fixed(size: int) -> Callable[[object, str], list[str]]:
    return lambda tokenizer, text: [text[i : i + size] for i in range(0, len(text), size)] or [""]


def thirds(tokenizer, text: str) -> list[str]:
    cut = len(text) // 3
    return [text[:cut], text[cut : 2 * cut], text[2 * cut :]]


SPLITS: dict[str, Callable[[object, str], list[str]]] = {
    "chars": fixed(1),
    "4-chars": fixed(4),
    "thirds": thirds,
    "whole": lambda tokenizer, text: [text],
    "tokens": detokenized,
}


# --- What a client receives ----------------------------------------------------------


@dataclass
class Received:
    """A streamed reply put together as a client does, from the JSON of each
    update, checking on the way what vLLM's own streaming tests check of
    every update."""

    one_call_per_update: bool = False
    # False: the update as Python objects, for text that JSON cannot carry (a lone surrogate).
    serialized: bool = True
    content: str = ""
    calls: list[list[str]] = field(default_factory=list)  # [id, name, arguments]
    updates: int = 0

    def add(self, message: DeltaMessage | None) -> None:
        """MESSAGE as the client gets it: serialized as vLLM's serving layer sends an update."""
        if message is None:
            return
        self.updates += 1
        if self.serialized:
            wire = json.loads(message.model_dump_json(exclude_unset=True))
        else:
            wire = message.model_dump(exclude_unset=True)
        tool_calls = wire.get("tool_calls", [])
        assert wire.get("content") is not None or tool_calls, f"an update with neither content nor calls: {wire}"
        if wire.get("content") is not None:
            self.content += wire["content"]
        if self.one_call_per_update:
            assert len(tool_calls) < 2, f"more than one call in an update: {tool_calls}"
        indices = [delta["index"] for delta in tool_calls]
        assert len(set(indices)) == len(indices), f"a call twice in one update: {tool_calls}"
        for delta in tool_calls:
            assert delta.get("type") in (None, "function")
            function = delta.get("function") or {}
            if delta["index"] < len(self.calls):
                assert delta["index"] == len(self.calls) - 1, f"a piece of call {delta['index']} after a later call began"
                assert delta.get("id") is None and delta.get("type") is None, f"id or type of call {delta['index']} sent again"
                assert function.get("name") is None, f"name of call {delta['index']} sent again"
                assert function.get("arguments"), f"an empty piece of call {delta['index']}"
                self.calls[-1][2] += function["arguments"]
            else:
                assert delta["index"] == len(self.calls), f"call {delta['index']} before call {len(self.calls)}"
                assert delta.get("id") is not None and ID.fullmatch(delta["id"]), f"first delta of a call without an id: {delta}"
                assert delta.get("type") == "function" and function.get("name"), delta
                self.calls.append([delta["id"], function["name"], function.get("arguments") or ""])

    def pairs(self) -> list[tuple[str, str]]:
        return [(name, arguments) for _, name, arguments in self.calls]


def token_ids(tokenizer, piece: str) -> list[int]:
    """The ids of PIECE, which the tool parsers do not read: none for text the tokenizer refuses."""
    try:
        return tokenizer.encode(piece, add_special_tokens=False)
    except TypeError:
        return []


def stream(parser, pieces: Iterable[str], tokenizer, received: Received | None = None, request=None) -> Received:
    """PIECES through PARSER.parse_delta as the serving loop calls it."""
    request = request or chat_request()
    received = received or Received()
    pieces = list(pieces)
    for number, piece in enumerate(pieces):
        received.add(
            parser.parse_delta(
                delta_text=piece,
                delta_token_ids=token_ids(tokenizer, piece),
                request=request,
                prompt_token_ids=[1, 2, 3],
                finished=number == len(pieces) - 1,
            )
        )
    return received


def stream_legacy(parser, pieces: Iterable[str], received: Received | None = None) -> Received:
    """PIECES through the tool parser as callers before engine-based streaming
    did: the whole text so far on each call, and no finish_streaming()."""
    request = chat_request()
    received = received or Received()
    previous = ""
    for piece in pieces:
        current = previous + piece
        received.add(parser.extract_tool_calls_streaming(previous, current, piece, [], [], [], request))
        previous = current
    return received
