"""The reply's text beside its calls: find_call_lists (the call lists read,
with their places as str indices) and IncrementalParser.take_text (the
message text settled while the reply streams)."""

import inspect
import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quorvex_native
from quorvex_native import IncrementalParser, find_call_lists, parse_tools

from emulation import examples

START, END = "<|python_start|>", "<|python_end|>"
F = {"name": "f", "kwargs": {}}
G = {"name": "g", "kwargs": {"y": {"Number": 1.0}}}


def message_of(reply):
    """The reply with the spans of its call lists cut out."""
    out, position = [], 0
    for start, end, _ in find_call_lists(reply):
        out.append(reply[position:start])
        position = end
    out.append(reply[position:])
    return "".join(out)


# --- find_call_lists ---------------------------------------------------------------

# reply, the text of each span, the message text
SPAN_CASES = [
    ("prose_around_and_between", "Let me check. [f()] and [g(y=1)]\nDone.", ["[f()]", "[g(y=1)]"],
     "Let me check.  and \nDone."),
    ("both_markers", f"Sure: {START}[f()]{END} ok", [f"{START}[f()]{END}"], "Sure:  ok"),
    # The markers belong to their list, also when it is read bare: white space
    # between, or no end marker (a serving stack may strip it as a stop word).
    ("marked_without_end_marker", f"{START}[f()] then", [f"{START}[f()]"], " then"),
    ("end_marker_stripped", f"Sure. {START}[f(a=1)]", [f"{START}[f(a=1)]"], "Sure. "),
    ("marker_with_space_before_list", f"{START} [f()]{END}", [f"{START} [f()]{END}"], ""),
    ("markers_on_lines_of_their_own", f"{START}\n[f()]\n{END}", [f"{START}\n[f()]\n{END}"], ""),
    ("end_marker_after_bare_list", f"[f()] {END} bye", [f"[f()] {END}"], " bye"),
    ("marker_before_prose_is_text", f"{START} hello [f()] x{END}", ["[f()]"], f"{START} hello  x{END}"),
    ("empty_list_stays_text", "[] and [ ] then [f()]", ["[f()]"], "[] and [ ] then "),
    ("number_list_then_call_list", "see [1] then [f()]", ["[f()]"], "see [1] then "),
    ("only_the_inner_list", "[f(x=[g(y=1)], z=?)]", ["[g(y=1)]"], "[f(x=, z=?)]"),
    ("non_ascii_before", "Grüße, 日本 😀: [f()] é", ["[f()]"], "Grüße, 日本 😀:  é"),
    ("one_call_list_alone", "[f(), g(y=1)]", ["[f(), g(y=1)]"], ""),
    ("no_call", "just prose [1, 2]", [], "just prose [1, 2]"),
    ("empty_reply", "", [], ""),
]


@pytest.mark.parametrize("reply, spans, message", [row[1:] for row in SPAN_CASES], ids=[row[0] for row in SPAN_CASES])
def test_spans_and_message(reply, spans, message):
    found = find_call_lists(reply)
    assert [reply[start:end] for start, end, _ in found] == spans
    assert message_of(reply) == message
    for start, end, calls in found:
        assert type(start) is int and type(end) is int and 0 <= start < end <= len(reply)
        assert calls == parse_tools(reply[start:end], "nom")


@pytest.mark.parametrize("reply", [row[1] for row in SPAN_CASES], ids=[row[0] for row in SPAN_CASES])
def test_calls_are_those_of_parse_tools(reply):
    calls = [call for _, _, found in find_call_lists(reply) for call in found]
    try:
        expected = parse_tools(reply, "nom")
    except ValueError:
        expected = []
    assert calls == expected


def test_each_list_its_own_calls():
    assert find_call_lists("[f()] x [f(), g(y=1)]") == [(0, 5, [F]), (8, 21, [F, G])]


@pytest.mark.parametrize("call, error, message", [
    (lambda: find_call_lists(), TypeError, r"find_call_lists\(\) missing required argument 'source'"),
    (lambda: find_call_lists("a", "b"), TypeError, r"takes exactly 1 positional argument \(2 given\)"),
    (lambda: find_call_lists(text="a"), TypeError, r"unexpected keyword argument 'text'"),
    (lambda: find_call_lists(b"[f()]"), TypeError, r"find_call_lists\(\) argument 'source' must be str, not bytes"),
    (lambda: find_call_lists("[f()]\ud800"), UnicodeEncodeError, "surrogates not allowed"),
    (lambda: find_call_lists("[f()]", "json"), TypeError, r"takes exactly 1 positional argument \(2 given\)"),
    (lambda: find_call_lists("[f()]", form="yaml"), ValueError,
     r"find_call_lists\(\) argument 'form' must be one of 'model', 'json', not 'yaml'"),
    (lambda: find_call_lists("[f()]", form=b"json"), TypeError, r"argument 'form' must be str, not bytes"),
    (lambda: find_call_lists("[f()]", spacing="python"), ValueError, r"'spacing' applies to form='json' only"),
    (lambda: find_call_lists("[f()]", form="json", spacing="wide"), ValueError, r"argument 'spacing' must be one of"),
], ids=["missing", "extra", "unknown_keyword", "bytes", "surrogate", "form_by_position", "unknown_form", "form_bytes",
        "spacing_without_json", "unknown_spacing"])
def test_find_call_lists_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_find_call_lists_signature_and_names():
    assert find_call_lists(source="[f()]") == [(0, 5, [F])]
    assert str(inspect.signature(find_call_lists)) == (
        "(source, *, form='model', spacing='compact', dialect='nom', markers=('<|python_start|>', '<|python_end|>'))")
    assert quorvex_native.__all__ == ["parse_tools", "IncrementalParser"]


# One pass gives the message text and the JSON calls: the spans of the model
# form, each with the calls calls_as_json gives for its text.
@pytest.mark.parametrize("reply", [row[1] for row in SPAN_CASES], ids=[row[0] for row in SPAN_CASES])
@pytest.mark.parametrize("spacing", ["compact", "python"])
def test_json_form_gives_the_spans_with_calls_as_json(reply, spacing):
    found = find_call_lists(reply, form="json", spacing=spacing)
    assert [(start, end) for start, end, _ in found] == [(start, end) for start, end, _ in find_call_lists(reply)]
    for start, end, calls in found:
        assert calls == quorvex_native.calls_as_json(reply[start:end], spacing=spacing)
    assert [call for _, _, calls in found for call in calls] == quorvex_native.calls_as_json(reply, spacing=spacing)
    assert find_call_lists(reply, form="model") == find_call_lists(reply)


# --- take_text -------------------------------------------------------------------


def stream(reply, size):
    """The text taken after each step and the calls fed, for chunks of `size`."""
    parser = IncrementalParser()
    taken, calls = [], []
    for start in range(0, len(reply), size):
        calls += parser.feed(reply[start:start + size])
        taken.append(parser.take_text())
    taken.append(parser.take_text(final=True))
    return taken, calls


@pytest.mark.parametrize("size", [1, 2, 5, 1000])
@pytest.mark.parametrize("reply", [row[1] for row in SPAN_CASES], ids=[row[0] for row in SPAN_CASES])
def test_streamed_text_is_the_message(reply, size):
    taken, _ = stream(reply, size)
    assert "".join(taken) == message_of(reply)


# chunks, then the text each take_text() returns after each chunk, then the
# final take
STEP_CASES = [
    ("prose_at_once", ["Hello, ", "world. "], ["Hello, ", "world. "], ""),
    ("candidate_held_until_read", ["Hi [f(", ")] bye"], ["Hi ", " bye"], ""),
    ("candidate_held_until_it_fails", ["Hi [f(", "?)] bye"], ["Hi ", "[f(?)] bye"], ""),
    ("cut_start_marker_held", ["ok <|python_", "start|>[f()]", "<|python_end|>!"], ["ok ", "", "!"], ""),
    ("cut_marker_that_is_text", ["ok <|pyt", "hon rocks"], ["ok ", "<|python rocks"], ""),
    ("unfinished_candidate_at_the_end", ["Hi [f(a=1", ", b="], ["Hi ", ""], "[f(a=1, b="),
    ("marker_without_end_marker", [f"{START}[f()]", " x"], ["", " x"], ""),
    ("markers_around_with_white_space", [f"{START}\n", "[f()]", "\n", f"{END} bye"], ["", "", "", " bye"], ""),
    ("start_marker_then_prose", [f"{START} ", "hi"], ["", f"{START} hi"], ""),
    ("end_marker_held_after_list", ["[f()] ", "<|python_", "end|> ok"], ["", "", " ok"], ""),
    ("list_that_waits_for_the_end", ["Sure. ", f"{START}[f(a=1)]"], ["Sure. ", ""], ""),
]


@pytest.mark.parametrize("chunks, steps, last", [row[1:] for row in STEP_CASES], ids=[row[0] for row in STEP_CASES])
def test_text_settles_step_by_step(chunks, steps, last):
    parser = IncrementalParser()
    assert [parser.feed(chunk) is not None and parser.take_text() for chunk in chunks] == steps
    assert parser.take_text(final=True) == last
    assert parser.take_text(final=True) == ""


def test_reset_clears_the_text():
    parser = IncrementalParser()
    parser.feed("Hello [f(")
    parser.reset()
    assert parser.take_text() == ""
    parser.feed("again")
    assert parser.take_text(True) == "again"
    parser.reset()  # take_text(final=True) ended the reply
    assert parser.take_text(final=True) == ""


@pytest.mark.parametrize("call, error, message", [
    (lambda p: p.take_text(1), TypeError, r"take_text\(\) argument 'final' must be bool, not int"),
    (lambda p: p.take_text(final=None), TypeError, r"argument 'final' must be bool, not NoneType"),
    (lambda p: p.take_text(True, True), TypeError, r"take_text\(\) takes at most 1 positional argument \(2 given\)"),
    (lambda p: p.take_text(end=True), TypeError, r"take_text\(\) got an unexpected keyword argument 'end'"),
    (lambda p: IncrementalParser.take_text("x"), TypeError, "IncrementalParser"),
], ids=["int", "none", "two", "unknown_keyword", "receiver"])
def test_take_text_argument_errors_take_nothing(call, error, message):
    parser = IncrementalParser()
    parser.feed("Hello [f(")
    with pytest.raises(error, match=message):
        call(parser)
    assert parser.take_text(final=True) == "Hello [f("


def test_take_text_signature():
    assert str(inspect.signature(IncrementalParser.take_text)) == "(self, /, final=False)"


FRAGMENTS = ["[", "]", "(", ")", "{", "}", ",", "=", ":", '"', "'", "\\", " ", "\n", "f", "g", "a", "1", "-",
             ".", "e", "True", "None", START, END, "<|python_", "<|", "é", "😀", "f(", "a=", "[f(", "[g()]",
             "[f(a=1)]", '"k": ', "?", "text "]


@settings(max_examples=examples(200), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(st.sampled_from(FRAGMENTS), max_size=30).map("".join), st.randoms(use_true_random=False))
def test_streamed_text_never_takes_back(reply, rng):
    """Whatever the chunks, the text taken is always a beginning of the
    message text of the whole reply, and all of it in the end."""
    message = message_of(reply)
    parser = IncrementalParser()
    taken, position = "", 0
    while position < len(reply):
        size = rng.randint(0, 6)
        parser.feed(reply[position:position + size])
        position += size
        taken += parser.take_text()
        assert message.startswith(taken)
    assert taken + parser.take_text(final=True) == message


def test_long_reply_streams_its_text():
    rng = random.Random(5)
    words = ["tool", "call", "[1]", "(x)", "ü", "<|", "done."]
    reply = "".join(" ".join(rng.choice(words) for _ in range(40)) + f" [f(a={i})] " for i in range(300))
    taken, calls = stream(reply, 7)
    assert "".join(taken) == message_of(reply)
    assert [call["kwargs"]["a"]["Number"] for call in calls] == [float(i) for i in range(300)]
