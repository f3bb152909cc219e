"""The other marker families, against vLLM's built-in parsers for them:
<|tool_call_start|> ... <|tool_call_end|> (LFM2, vLLM's "lfm2"), and
<function_calls> ... </function_calls> with one call a line (Olmo 3,
vLLM's "olmo3")."""

from __future__ import annotations

import pytest
from features import needs, requires
from harness import SPLITS, Received, calls_of, chat_request, content_of, one_shot, serving_parser, stream, tool_parser

TOOL_START, TOOL_END = "<|tool_call_start|>", "<|tool_call_end|>"

# (our parser, vLLM's, the reply, the content we give): vLLM's parser reads
# the same calls; around the markers it trims and joins the text, or drops it.
CASES = [
    pytest.param(
        "quorvex_lfm2", "lfm2", TOOL_START + "[get_weather(city='Paris')]" + TOOL_END, None,
        marks=needs("markers"), id="lfm2: one call",
    ),
    pytest.param(
        "quorvex_lfm2", "lfm2",
        "Let me check. " + TOOL_START + "[get_weather(city='Paris'), get_time()]" + TOOL_END + "\nIt is sunny.",
        "Let me check. \nIt is sunny.", marks=needs("markers"), id="lfm2: text around",
    ),
    pytest.param(
        "quorvex_lfm2", "lfm2", TOOL_START + " [get_time()]\n" + TOOL_END, None,
        marks=needs("markers"), id="lfm2: whitespace inside the markers",
    ),
    pytest.param(
        "quorvex_olmo3", "olmo3", "<function_calls>\nget_weather(city='Paris')\nget_time()\n</function_calls>", None,
        marks=needs("markers", "relaxed"), id="olmo3: two lines",
    ),
    pytest.param(
        "quorvex_olmo3", "olmo3", "<function_calls>get_weather(city='Paris')</function_calls>", None,
        marks=needs("markers", "relaxed"), id="olmo3: one call",
    ),
    pytest.param(
        "quorvex_olmo3", "olmo3", "I will look.\n<function_calls>\nlookup(x=1)\nlookup(y=[1, 2])\n</function_calls>",
        "I will look.\n", marks=needs("markers", "relaxed"), id="olmo3: text before",
    ),
]


@pytest.mark.parametrize(("ours", "builtin", "reply", "content"), CASES)
def test_the_calls_vllm_reads_and_the_text_around_them(tokenizer, ours, builtin, reply, content):
    expected = tool_parser(builtin, tokenizer).extract_tool_calls(reply, chat_request())
    assert expected.tools_called, "the case is one vLLM's parser reads"
    for name in (ours, ours + "_lists"):
        got = tool_parser(name, tokenizer).extract_tool_calls(reply, chat_request())
        assert (calls_of(got.tool_calls), got.content) == (calls_of(expected.tool_calls), content)


@pytest.mark.parametrize("split", SPLITS)
@pytest.mark.parametrize(("ours", "builtin", "reply", "content"), CASES)
def test_streamed_as_in_one_shot(tokenizer, ours, builtin, reply, content, split):
    for name in (ours, ours + "_lists"):
        # By pieces, small pieces bring one call an update, as vLLM's own streaming tests expect.
        received = Received(one_call_per_update=name == ours and split in ("chars", "4-chars", "tokens"))
        stream(serving_parser(name, tokenizer), SPLITS[split](tokenizer, reply), tokenizer, received)
        assert (content_of(received), received.pairs()) == one_shot(name, tokenizer, reply)


@requires("markers")
def test_the_lfm2_markers_are_kept_by_the_detokenizer(tokenizer):
    # They are special tokens of these models, which vLLM drops from the text by default.
    parser = tool_parser("quorvex_lfm2", tokenizer)
    assert parser.adjust_request(chat_request()).skip_special_tokens is False
    assert parser.adjust_request(chat_request(tool_choice="none")).skip_special_tokens is True
