"""The dialect and markers options: what is refused and why, and, over
generated replies in the grammar, the relaxed dialect giving exactly what nom
gives (the spans and calls, the JSON in both spacings, and the streams: feed,
feed_json and feed_deltas' pieces joined, in every chunking). The forms only
the relaxed dialect reads are cases of the shared corpus
(tests/corpus/relaxed.txt, test_corpus.py)."""

import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvex_native import IncrementalParser, calls_as_json, find_call_lists

from emulation import examples
from test_corpus import delta_calls

START, END = "<|python_start|>", "<|python_end|>"

ENTRIES = {
    "find_call_lists": lambda **options: find_call_lists("[f()]", **options),
    "calls_as_json": lambda **options: calls_as_json("[f()]", **options),
    "IncrementalParser": lambda **options: IncrementalParser(**options),
}
each_entry = pytest.mark.parametrize("entry", list(ENTRIES))


@each_entry
@pytest.mark.parametrize("options, error, message", [
    ({"dialect": "python"}, ValueError, "argument 'dialect' must be one of"),
    ({"dialect": None}, TypeError, "argument 'dialect' must be str"),
    ({"markers": ["<a>", "</a>"]}, TypeError, "argument 'markers' must be a tuple of two str, not list"),
    ({"markers": ("<a>",)}, TypeError, "must be a tuple of two str, not tuple"),
    ({"markers": ("<a>", b"</a>")}, TypeError, "must be a tuple of two str"),
    ({"markers": ("", "</a>")}, ValueError, "must hold two texts that are not empty"),
    ({"markers": ("<a>", "")}, ValueError, "must hold two texts that are not empty"),
    # The search takes every '[' for a bare list: a start marker that opens
    # with one would read as both forms.
    ({"markers": ("[TOOL_CALLS]", "</a>")}, ValueError, "the start marker must not begin with '['"),
    # Spans take in white space around their markers already.
    ({"markers": (" <a>", "</a>")}, ValueError, "markers must not begin or end with white space"),
    ({"markers": ("<a>", "</a>\n")}, ValueError, "markers must not begin or end with white space"),
    ({"markers": ("<a>", "\ud800")}, UnicodeEncodeError, "surrogate"),
], ids=["unknown_dialect", "dialect_not_str", "markers_a_list", "one_marker", "marker_bytes", "empty_start",
        "empty_end", "start_with_a_bracket", "space_before_start", "line_break_after_end", "lone_surrogate"])
def test_refused_options(entry, options, error, message):
    with pytest.raises(error, match=re.escape(message)) as raised:
        ENTRIES[entry](**options)
    if error is not UnicodeEncodeError:
        assert entry.split(".")[0] in str(raised.value)


@each_entry
@pytest.mark.parametrize("markers", [("<function_calls>", "</function_calls>"), ("@", "#"), ("<x>", "]"),
                                     ("é", "😀")])
def test_accepted_markers(entry, markers):
    ENTRIES[entry](markers=markers, dialect="relaxed")


def test_marker_texts_are_kept_by_the_parser():
    # The parser keeps its own copy: the str given may go.
    start, end = "".join(["<tool", ">"]), "".join(["</tool", ">"])
    parser = IncrementalParser(dialect="relaxed", markers=(start, end))
    del start, end
    assert [call["name"] for call in parser.feed("<tool>f(a=1)\ng()</tool>", final=True)] == ["f", "g"]


# --- Replies in the grammar ---------------------------------------------------------
#
# Only call lists the grammar reads, with prose between them that holds no
# other candidate: a candidate that fails is skipped differently by the two
# dialects (to where its brackets balance, or one character on).

# The grammar's escapes among them: a backslash before punctuation the grammar
# drops, which the relaxed dialect drops too (Python would keep it).
BODIES = ["", "Paris", "[g()]", "it is", "a]b", "(", "}{", f"{START}[k()]{END}", "\\\\", "\\n", "\\t", "\\(",
          "\\:", "é😀", "'''", "r"]


@st.composite
def strings(draw):
    quote = draw(st.sampled_from(['"', "'"]))
    body = "".join(draw(st.lists(st.sampled_from(BODIES), max_size=3)))
    if quote == "'":
        body = body.replace("'", "\\'")
    else:
        body = body.replace('"', '\\"')
    return quote + body + quote


scalars = st.sampled_from(["1", "-2.5", "007", "1e5", "-0", "True", "False", "None", "x", "true", "null"])
values = st.recursive(
    st.one_of(strings(), scalars),
    lambda inner: st.one_of(
        st.lists(inner, max_size=3).map(lambda items: "[" + ", ".join(items) + "]"),
        st.lists(st.tuples(strings(), inner), max_size=3).map(
            lambda pairs: "{" + ", ".join(f"{k}: {v}" for k, v in pairs) + "}")),
    max_leaves=6)


@st.composite
def calls(draw):
    name = draw(st.sampled_from(["f", "g", "run", "get_weather", "fé"]))
    arguments = draw(st.lists(st.tuples(st.sampled_from(["a", "b", "cmd"]), values), max_size=3))
    space = draw(st.sampled_from(["", " ", "\n"]))
    return name + "(" + ("," + space).join(f"{key}={value}" for key, value in arguments) + ")"


@st.composite
def call_lists(draw):
    text = "[" + ", ".join(draw(st.lists(calls(), max_size=3))) + "]"
    before = draw(st.sampled_from(["", START, START + "\n"]))
    after = draw(st.sampled_from(["", END, "\n" + END]))
    return before + text + after


replies = st.lists(st.one_of(call_lists(), st.sampled_from(["Sure: ", " and ", "\n", "done.", "(x)", "{y}"])),
                   max_size=5).map("".join)


def streamed(reply, sizes, dialect):
    """feed, feed_json and feed_deltas (joined) over the reply in chunks of
    these sizes, the last step final."""
    fed, json_fed = IncrementalParser(dialect=dialect), IncrementalParser(dialect=dialect)
    calls, pairs, position = [], [], 0
    chunks = []
    for size in sizes:
        chunks.append(reply[position:position + size])
        position += size
    chunks.append(reply[position:])
    for step, chunk in enumerate(chunks):
        final = step == len(chunks) - 1
        calls += fed.feed(chunk, final)
        pairs += json_fed.feed_json(chunk, final, spacing="python")
    return calls, pairs, delta_calls(IncrementalParser(dialect=dialect), chunks)


@settings(max_examples=examples(300), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(replies, st.randoms(use_true_random=False))
def test_replies_in_the_grammar_read_as_nom(reply, rng):
    for form in ({}, {"form": "json"}, {"form": "json", "spacing": "python"}):
        assert find_call_lists(reply, dialect="relaxed", **form) == find_call_lists(reply, **form)
    for spacing in ("compact", "python"):
        assert calls_as_json(reply, spacing=spacing, dialect="relaxed") == calls_as_json(reply, spacing=spacing)
    sizes = [rng.randint(0, 9) for _ in range(len(reply) // 3)]
    for chunking in ([1] * len(reply), sizes):
        assert streamed(reply, chunking, "relaxed") == streamed(reply, chunking, "nom"), chunking
