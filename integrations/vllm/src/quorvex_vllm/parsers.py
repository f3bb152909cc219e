"""The tool parsers: vLLM's ToolParser over quorvex_native.

One class per marker family, each in two streaming forms: by pieces (a
call's name as soon as its "(" is read, then its arguments as they come) and
by whole lists (a call once the list holding it has been read).

vLLM drives them as engine-based parsers: every streaming step brings only
the new text, and finish_streaming() ends the reply. A caller that passes the
whole text each time gets the same result, since only delta_text is read.
Nothing here raises into the serving loop: a failure of the native parser
is logged and the reply goes on as text, with the calls read before it.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import ClassVar

from vllm.entrypoints.generate.base.protocol import (
    DeltaFunctionCall,
    DeltaMessage,
    DeltaToolCall,
    ExtractedToolCallInformation,
    FunctionCall,
    ToolCall,
)
from vllm.entrypoints.openai.chat_completion.protocol import ChatCompletionRequest
from vllm.entrypoints.openai.responses.protocol import ResponsesRequest
from vllm.logger import init_logger
from vllm.renderers.chat_utils import make_tool_call_id
from vllm.tokenizers import TokenizerLike
from vllm.tool_parsers.abstract_tool_parser import Tool, ToolParser

from quorvex_vllm import _native

logger = init_logger(__name__)


class QuorvexToolParser(ToolParser):
    """A call list between a pair of markers, or bare, anywhere in the reply."""

    markers: ClassVar[tuple[str, str]] = _native.PYTHON_MARKERS
    # Whether the family needs the relaxed dialect (calls without brackets).
    needs_relaxed: ClassVar[bool] = False
    # True: a call is streamed once its whole list has been read.
    whole_lists: ClassVar[bool] = False
    engine_based_streaming = True

    def __init__(self, tokenizer: TokenizerLike, tools: list[Tool] | None = None):
        super().__init__(tokenizer, tools)
        missing = self.missing_features()
        if missing:
            raise RuntimeError(
                f"{type(self).__name__} needs a quorvex_native with {missing}; "
                f"the installed one has {_native.capabilities()}"
            )
        self._dialect = _native.best_dialect()
        self._by_pieces = not self.whole_lists
        self._start_reply()

    @classmethod
    def missing_features(cls) -> str:
        """What the installed quorvex_native lacks for this parser ("" when nothing)."""
        return " and ".join(_native.missing(cls.markers, cls.needs_relaxed))

    # --- One shot ------------------------------------------------------------------

    def extract_tool_calls(
        self, model_output: str, request: ChatCompletionRequest
    ) -> ExtractedToolCallInformation:
        try:
            text, calls = _native.read_reply(model_output, self._dialect, self.markers)
            if calls:
                return ExtractedToolCallInformation(
                    tools_called=True,
                    tool_calls=[
                        ToolCall(type="function", function=FunctionCall(name=name, arguments=arguments))
                        for name, arguments in calls
                    ],
                    content=text if text.strip() else None,
                )
        except _native.FAILURES:
            logger.exception("quorvex: reading the tool calls failed; the reply is returned as text")
        return ExtractedToolCallInformation(tools_called=False, tool_calls=[], content=model_output)

    # --- Streaming -------------------------------------------------------------------

    def extract_tool_calls_streaming(
        self,
        previous_text: str,
        current_text: str,
        delta_text: str,
        previous_token_ids: Sequence[int],
        current_token_ids: Sequence[int],
        delta_token_ids: Sequence[int],
        request: ChatCompletionRequest,
    ) -> DeltaMessage | None:
        return self._step(delta_text, final=False)

    def finish_streaming(self) -> DeltaMessage | None:
        """The end of the reply: what was held back, then the state is dropped."""
        if self._stream is None and not self._failed:
            return None
        message = self._step("", final=True)
        self._start_reply()
        return message

    def _start_reply(self) -> None:
        self._stream = None
        self._failed = False
        # The reply's text so far, for recovering after a failure of the stream.
        self._chunks: list[str] = []
        self._text_sent = 0
        self._calls_sent = 0
        # feed_deltas' call numbers -> the indices the client was given, and
        # the calls begun but not sent yet: number -> [name, arguments so far].
        self._indices: dict[int, int] = {}
        self._waiting: dict[int, list[str]] = {}

    def _step(self, chunk: str, final: bool) -> DeltaMessage | None:
        if self._failed:
            return _message(chunk, [])
        try:
            stream = self._stream
            if stream is None:
                stream = self._stream = _native.new_stream(self._dialect, self.markers)
            if chunk:
                self._chunks.append(chunk)
            tool_calls = self._pieces(chunk, final) if self._by_pieces else self._whole_lists(chunk, final)
            text = stream.take_text(final)
        except _native.FAILURES:
            logger.exception("quorvex: the streamed reply could not be read on; the rest is sent as text")
            return self._recover(chunk)
        if tool_calls:
            self._calls_sent += sum(delta.id is not None for delta in tool_calls)
        elif not text:
            return None
        self._text_sent += len(text)
        return DeltaMessage(content=text or None, tool_calls=tool_calls)

    def _whole_lists(self, chunk: str, final: bool) -> list[DeltaToolCall]:
        assert self._stream is not None
        calls = _native.feed_calls(self._stream, chunk, final)
        if not calls:
            return []
        return [_first_delta(index, name, arguments) for index, (name, arguments) in enumerate(calls, self._calls_sent)]

    def _pieces(self, chunk: str, final: bool) -> list[DeltaToolCall]:
        assert self._stream is not None
        deltas: dict[int, DeltaToolCall] = {}  # one entry per call and step
        announced = self._calls_sent
        for number, name, arguments in _native.feed_deltas(self._stream, chunk, final):
            if name is None and arguments is None:
                # A list failed after some of its calls began. Those not sent
                # yet are dropped; the client cannot be told of the others: what
                # it has stays, they get no more pieces, and the list's text
                # comes as message text.
                for waiting in [waiting for waiting in self._waiting if waiting >= number]:
                    del self._waiting[waiting]
                withdrawn = [taken for taken in self._indices if taken >= number]
                for taken in withdrawn:
                    del self._indices[taken]
                if withdrawn:
                    logger.warning(
                        "quorvex: a call list failed after %d of its calls were streamed; they stay incomplete",
                        len(withdrawn),
                    )
                continue
            if name is not None:
                self._waiting[number] = [name, arguments or ""]
            elif number in self._waiting:
                self._waiting[number][1] += arguments or ""
            else:
                index = self._indices.get(number, -1)
                if index >= 0 and arguments:
                    delta = deltas.get(index)
                    if delta is None:
                        deltas[index] = DeltaToolCall(index=index, function=DeltaFunctionCall(arguments=arguments))
                    else:
                        assert delta.function is not None
                        delta.function.arguments = (delta.function.arguments or "") + arguments
                continue
            # A call is sent once its arguments hold more than their "{": a
            # name followed by "(" alone is often code (x[len(x) - 1]) whose
            # list fails at once, and so never reaches the client.
            name, text = self._waiting[number]
            if len(text.strip()) > 1:
                del self._waiting[number]
                self._indices[number] = announced
                deltas[announced] = _first_delta(announced, name, text)
                announced += 1
        if final:
            self._waiting.clear()
        return list(deltas.values())

    def _recover(self, chunk: str) -> DeltaMessage | None:
        """After a failure: the reply read again in one shot, and what of it was
        not sent yet; from then on the text passes through."""
        self._failed = True
        self._stream = None
        reply = "".join(self._chunks)
        self._chunks = []
        try:
            text, calls = _native.read_reply(reply, self._dialect, self.markers)
        except _native.FAILURES:
            logger.exception("quorvex: the reply could not be read again either")
            # Before any call, the text sent is where the reply stands; after
            # one, where it stands is lost with the stream.
            return _message(chunk if self._calls_sent else reply[self._text_sent :], [])
        tool_calls = [
            _first_delta(index, name, arguments)
            for index, (name, arguments) in enumerate(calls[self._calls_sent :], start=self._calls_sent)
        ]
        return _message(text[self._text_sent :], tool_calls)


def _first_delta(index: int, name: str, arguments: str) -> DeltaToolCall:
    return DeltaToolCall(
        index=index,
        id=make_tool_call_id(),
        type="function",
        function=DeltaFunctionCall(name=name, arguments=arguments),
    )


def _message(text: str, tool_calls: list[DeltaToolCall]) -> DeltaMessage | None:
    if not text and not tool_calls:
        return None
    return DeltaMessage(content=text or None, tool_calls=tool_calls)


class QuorvexPythonicToolParser(QuorvexToolParser):
    """Llama 3.2 and Llama 4: [calls], bare or between <|python_start|> and <|python_end|>."""


class QuorvexPythonicListsToolParser(QuorvexPythonicToolParser):
    whole_lists = True


class QuorvexLfm2ToolParser(QuorvexToolParser):
    """LFM2: [calls] between <|tool_call_start|> and <|tool_call_end|>."""

    markers = ("<|tool_call_start|>", "<|tool_call_end|>")

    def adjust_request(
        self, request: ChatCompletionRequest | ResponsesRequest
    ) -> ChatCompletionRequest | ResponsesRequest:
        request = super().adjust_request(request)
        if request.tools and request.tool_choice != "none":
            # The markers are special tokens of these models, which the
            # detokenizer drops by default.
            request.skip_special_tokens = False
        return request


class QuorvexLfm2ListsToolParser(QuorvexLfm2ToolParser):
    whole_lists = True


class QuorvexOlmo3ToolParser(QuorvexToolParser):
    """Olmo 3: calls one per line, without brackets, between <function_calls> and </function_calls>."""

    markers = ("<function_calls>", "</function_calls>")
    needs_relaxed = True


class QuorvexOlmo3ListsToolParser(QuorvexOlmo3ToolParser):
    whole_lists = True
