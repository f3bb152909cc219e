"""The shared case corpus (tests/corpus at the repository root, read by the C++
suite too) against the module: parse_tools with both engine keys,
IncrementalParser fed whole and one character at a time, find_call_lists, and
calls_as_json; and the relaxed dialect's search, JSON and streams.
Every result is printed as debug texts and compared with the texts the case
gives, so each case also compares the objects that parse_tools builds directly
with those that streaming converts from the call model."""

import json

import pytest

import corpus
from debug_text import calls_text, quoted
from quorvex_native import IncrementalParser, calls_as_json, find_call_lists, parse_tools

# Cases whose input is not UTF-8 cannot be a str: the C++ suite runs them.
CASES = [case for case in corpus.read_all() if case.source is not None]

each_case = pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])


def searched(case):
    """What the call-list search finds: the nom calls, or none when nom fails."""
    return [] if case.nom is None else case.nom


@each_case
def test_nom(case):
    if case.nom_error is None:
        assert calls_text(parse_tools(case.source, "nom")) == case.nom
        return
    with pytest.raises(ValueError) as raised:
        parse_tools(case.source, "nom")
    assert type(raised.value) is ValueError
    assert str(raised.value) == "Parse error: " + quoted(case.nom_error)


@each_case
def test_logos(case):
    assert calls_text(parse_tools(case.source, "logos")) == case.logos


@each_case
def test_streamed_whole(case):
    parser = IncrementalParser()
    assert calls_text(parser.feed(case.source, final=True)) == searched(case)
    assert calls_text(parser.get_parsed_functions()) == searched(case)
    # A reply that may go on: a candidate that needs more text blocks the
    # search, whose calls so far begin those of the whole reply.
    so_far = calls_text(IncrementalParser().parse_chunk(case.source))
    assert so_far == searched(case)[: len(so_far)]


def distinct(calls):
    """calls less those equal to an earlier one (equal as the call model
    compares them: 0.0 equals -0.0, a NaN equals nothing)."""
    kept = []
    for call in calls:
        if not any(call == earlier for earlier in kept):
            kept.append(call)
    return kept


@each_case
def test_streamed_character_by_character(case):
    parser = IncrementalParser()
    fed = []
    for character in case.source:
        fed += parser.feed(character)
    fed += parser.feed("", final=True)
    # Each list once by its place: the calls of the search of the whole reply.
    assert calls_text(fed) == searched(case)
    if case.chunked is not None:
        expected = case.chunked
    else:
        expected = calls_text(distinct([] if case.nom_error is not None else parse_tools(case.source, "nom")))
    assert calls_text(parser.get_parsed_functions()) == expected


@each_case
def test_find_call_lists(case):
    found = find_call_lists(case.source)
    assert calls_text([call for _, _, calls in found for call in calls]) == searched(case)
    spans = [case.source[start:end] for start, end, _ in found]
    for span, (_, _, calls) in zip(spans, found):
        assert parse_tools(span, "nom") == calls, span  # read alone, a list gives its own calls
    if case.lists is not None:
        assert spans == [text.decode("utf-8") for text in case.lists]


def strict_json(text):
    """The value of a JSON text, refusing what RFC 8259 has not (NaN,
    Infinity) and a key twice in one object."""
    def unique(pairs):
        keys = [key for key, _ in pairs]
        assert len(set(keys)) == len(keys), f"a key twice in {text}"
        return dict(pairs)

    def refuse(constant):
        raise AssertionError(f"{constant} in {text}")

    return json.loads(text, object_pairs_hook=unique, parse_constant=refuse)


@each_case
def test_calls_as_json(case):
    found = calls_as_json(case.source)
    names = [] if case.nom_error is not None else [call["name"] for call in parse_tools(case.source, "nom")]
    assert [name for name, _ in found] == names
    for _, arguments in found:
        assert isinstance(strict_json(arguments), dict)
    if case.json is not None:
        assert found == [(name.decode("utf-8"), arguments.decode("utf-8")) for name, arguments in case.json]
    # Fed whole as the last step, the stream reports every call in one step.
    assert IncrementalParser().feed_json(case.source, final=True) == found


# --- The relaxed dialect ---------------------------------------------------------


def relaxed_searched(case):
    return searched(case) if case.relaxed is None else case.relaxed


@each_case
def test_relaxed_search(case):
    found = find_call_lists(case.source, dialect="relaxed")
    assert calls_text([call for _, _, calls in found for call in calls]) == relaxed_searched(case)
    spans = [case.source[start:end] for start, end, _ in found]
    pairs = calls_as_json(case.source, dialect="relaxed")
    if case.relaxed is None:
        # Where the relaxed dialect reads as nom, every result is nom's.
        assert found == find_call_lists(case.source)
        assert pairs == calls_as_json(case.source)
        assert find_call_lists(case.source, form="json", dialect="relaxed") == find_call_lists(case.source, form="json")
        return
    assert [name for name, _ in pairs] == [call["name"] for _, _, calls in found for call in calls]
    for _, arguments in pairs:
        assert isinstance(strict_json(arguments), dict)
    if case.relaxed_lists is not None:
        assert spans == [text.decode("utf-8") for text in case.relaxed_lists]
    if case.relaxed_json is not None:
        assert pairs == [(name.decode("utf-8"), arguments.decode("utf-8")) for name, arguments in case.relaxed_json]
    # The JSON form: the same spans, each with its calls as calls_as_json gives them.
    json_lists = find_call_lists(case.source, form="json", dialect="relaxed")
    assert [(start, end) for start, end, _ in json_lists] == [(start, end) for start, end, _ in found]
    assert [pair for _, _, list_pairs in json_lists for pair in list_pairs] == pairs


def delta_calls(parser, chunks):
    """The calls as a client of feed_deltas puts them together: the pieces
    joined, a withdrawal dropping the calls from its index on."""
    calls = {}
    for step, chunk in enumerate(chunks):
        for index, name, piece in parser.feed_deltas(chunk, step == len(chunks) - 1):
            if piece is None:
                for gone in [i for i in calls if i >= index]:
                    del calls[gone]
            elif name is not None:
                calls[index] = [name, piece]
            else:
                calls[index][1] += piece
    return [(name, arguments) for _, (name, arguments) in sorted(calls.items())]


def read_back(pairs):
    """Each call's arguments as read: a key written twice in its first place
    with its last value (json.loads' rule, and calls_as_json's), in order."""
    hook = lambda items: list(dict(items).items())  # noqa: E731
    return [(name, json.loads(arguments, object_pairs_hook=hook)) for name, arguments in pairs]


@each_case
def test_relaxed_streamed_character_by_character(case):
    fed, json_fed = IncrementalParser(dialect="relaxed"), IncrementalParser(dialect="relaxed")
    calls, pairs = [], []
    for character in case.source:
        calls += fed.feed(character)
        pairs += json_fed.feed_json(character)
    calls += fed.feed("", final=True)
    pairs += json_fed.feed_json("", final=True)
    assert calls_text(calls) == relaxed_searched(case)
    expected = calls_as_json(case.source, dialect="relaxed")
    assert pairs == expected
    # The same calls in pieces, one character a step.
    pieces = delta_calls(IncrementalParser(dialect="relaxed"), list(case.source) + [""])
    assert read_back(pieces) == read_back(expected)


@each_case
def test_relaxed_streamed_in_two_chunks(case):
    # Cut at every character: feed_json gives calls_as_json's calls, and
    # feed_deltas' pieces join to them.
    expected = calls_as_json(case.source, dialect="relaxed")
    for cut in range(len(case.source) + 1):
        chunks = [case.source[:cut], case.source[cut:]]
        parser = IncrementalParser(dialect="relaxed")
        assert parser.feed_json(chunks[0]) + parser.feed_json(chunks[1], final=True) == expected, cut
        assert read_back(delta_calls(IncrementalParser(dialect="relaxed"), chunks)) == read_back(expected), cut
