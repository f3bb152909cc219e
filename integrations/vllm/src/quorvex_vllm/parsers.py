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

from quorvex_vllm import _messages, _native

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
        # The reply's text so far, for recovering after a failure of the
        # stream: the pieces of the last steps, and blocks of earlier ones
        # joined, so that a reply streamed a token at a time is kept in about
        # its own size rather than in one object per piece.
        self._recent: list[str] = []
        self._blocks: list[str] = []
        self._text_sent = 0
        self._calls_sent = 0
        # feed_deltas' call numbers -> the indices the client was given, and
        # the calls begun but not sent yet: number -> [name, arguments so far].
        self._indices: dict[int, int] = {}
        self._waiting: dict[int, list[str]] = {}

    def _step(self, chunk: str, final: bool) -> DeltaMessage | None:
        if self._failed:
            return _text(chunk)
        try:
            stream = self._stream
            if stream is None:
                stream = self._stream = _native.new_stream(self._dialect, self.markers)
            if chunk:
                recent = self._recent
                recent.append(chunk)
                if len(recent) >= 256:
                    self._blocks.append("".join(recent))
                    recent.clear()
            if self._by_pieces:
                pieces = stream.feed_deltas(chunk, final, spacing="python")
                tool_calls = self._pieces(pieces, final) if pieces or final else []
            else:
                calls = stream.feed_json(chunk, final, spacing="python")
                tool_calls = self._whole_lists(calls) if calls else []
            text = stream.take_text(final)
        except _native.FAILURES:
            logger.exception("quorvex: the streamed reply could not be read on; the rest is sent as text")
            return self._recover(chunk)
        if not tool_calls and not text:
            return None
        self._text_sent += len(text)
        return _messages.message(text or None, tool_calls)

    def _whole_lists(self, calls: list[tuple[str, str]]) -> list[DeltaToolCall]:
        first = self._calls_sent
        self._calls_sent += len(calls)
        return [_first_delta(index, name, arguments) for index, (name, arguments) in enumerate(calls, first)]

    def _pieces(self, pieces: list[tuple[int, str | None, str | None]], final: bool) -> list[DeltaToolCall]:
        if len(pieces) == 1 and not final:
            # Most steps: the next piece of the arguments of a call already sent.
            number, name, arguments = pieces[0]
            if name is None and arguments:
                index = self._indices.get(number)
                if index is not None:
                    return [_messages.piece_delta(index, arguments)]
        # The client's index -> [id (of a call sent in this step) or None, name, arguments]:
        # one entry per call and step.
        sending: dict[int, list] = {}
        for number, name, arguments in pieces:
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
                index = self._indices.get(number)
                if index is not None and arguments:
                    entry = sending.get(index)
                    if entry is None:
                        sending[index] = [None, None, arguments]
                    else:
                        entry[2] += arguments
                continue
            # A call is sent once its arguments hold more than their "{": a
            # name followed by "(" alone is often code (x[len(x) - 1]) whose
            # list fails at once, and so never reaches the client.
            name, text = self._waiting[number]
            if len(text.strip()) > 1:
                del self._waiting[number]
                index = self._indices[number] = self._calls_sent
                self._calls_sent += 1
                sending[index] = [make_tool_call_id(), name, text]
        if final:
            self._waiting.clear()
        return [
            _messages.first_delta(index, call_id, name, arguments)
            if call_id is not None
            else _messages.piece_delta(index, arguments)
            for index, (call_id, name, arguments) in sending.items()
        ]

    def _recover(self, chunk: str) -> DeltaMessage | None:
        """After a failure: the reply read again in one shot, and what of it was
        not sent yet; from then on the text passes through."""
        self._failed = True
        self._stream = None
        reply = "".join(self._blocks) + "".join(self._recent)
        self._blocks, self._recent = [], []
        try:
            text, calls = _native.read_reply(reply, self._dialect, self.markers)
        except _native.FAILURES:
            logger.exception("quorvex: the reply could not be read again either")
            # Before any call, the text sent is where the reply stands; after
            # one, where it stands is lost with the stream.
            return _text(chunk if self._calls_sent else reply[self._text_sent :])
        tool_calls = [
            _first_delta(index, name, arguments)
            for index, (name, arguments) in enumerate(calls[self._calls_sent :], start=self._calls_sent)
        ]
        rest = text[self._text_sent :]
        if not rest and not tool_calls:
            return None
        return _messages.message(rest or None, tool_calls)


def _first_delta(index: int, name: str, arguments: str) -> DeltaToolCall:
    return _messages.first_delta(index, make_tool_call_id(), name, arguments)


def _text(text: str) -> DeltaMessage | None:
    return _messages.message(text, []) if text else None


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
