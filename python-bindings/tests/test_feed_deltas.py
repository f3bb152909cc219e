"""IncrementalParser.feed_deltas: each call as it is read, its name in the step
that reads its '(', its arguments' JSON in pieces that only grow, closed in the
step that reads its ')'; withdrawn when its list fails after it was sent."""

import inspect
import json
import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvex_native import IncrementalParser, calls_as_json

from emulation import examples
from test_stream_guarantees import replies

START, END = "<|python_start|>", "<|python_end|>"


class Client:
    """What a client of a serving stack keeps of the deltas: the calls by
    index, a withdrawal dropping those from its index on. Checks the shape of
    each delta as it comes."""

    def __init__(self):
        self.calls = {}  # index -> [name, arguments so far]
        self.closed = {}  # index -> the step that sent its last piece
        self.named = {}  # index -> the step that sent its name
        self.withdrawals = []

    def take(self, deltas, step):
        for index, name, arguments in deltas:
            assert type(index) is int and index >= 0
            if arguments is None:  # a withdrawal
                assert name is None and index in self.calls, (index, self.calls)
                self.withdrawals.append((index, step))
                for gone in [i for i in self.calls if i >= index]:
                    del self.calls[gone]
                    self.closed.pop(gone, None)
                    self.named.pop(gone, None)
                continue
            assert type(arguments) is str
            if index in self.calls:
                assert name is None, "the name comes with the first piece only"
                assert index not in self.closed, "nothing after a call's closing brace"
                self.calls[index][1] += arguments
            else:
                assert type(name) is str and index == len(self.calls), (index, sorted(self.calls))
                self.calls[index] = [name, arguments]
                self.named[index] = step
            if _closed(self.calls[index][1]):
                self.closed[index] = step

    def result(self):
        return [(self.calls[i][0], self.calls[i][1]) for i in sorted(self.calls)]


def _closed(arguments):
    try:
        json.loads(arguments)
    except ValueError:
        return False
    return True


def stream(reply, sizes, spacing="compact"):
    parser = IncrementalParser()
    client, position = Client(), 0
    for step, size in enumerate(sizes):
        client.take(parser.feed_deltas(reply[position:position + size], spacing=spacing), step)
        position += size
    client.take(parser.feed_deltas(reply[position:], final=True, spacing=spacing), len(sizes))
    return client


def no_repeated_keys(text):
    def pairs(items):
        keys = [key for key, _ in items]
        assert len(keys) == len(set(keys))
        return dict(items)
    try:
        json.loads(text, object_pairs_hook=pairs)
    except AssertionError:
        return False
    return True


def check(reply, client, spacing="compact"):
    """The deltas of the whole reply read back to calls_as_json's calls."""
    expected = calls_as_json(reply, spacing=spacing)
    got = client.result()
    assert [name for name, _ in got] == [name for name, _ in expected], reply
    for (_, pieces), (_, arguments) in zip(got, expected):
        assert json.loads(pieces) == json.loads(arguments), reply
        if no_repeated_keys(pieces):
            assert pieces == arguments, reply


def chunkings(reply, rng):
    yield [1] * len(reply)
    yield [4] * (len(reply) // 4 + 1)
    sizes, covered = [], 0
    while covered < len(reply):
        sizes.append(rng.randint(0, 9))
        covered += sizes[-1]
    yield sizes


@settings(max_examples=examples(300), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(replies, st.randoms(use_true_random=False), st.sampled_from(["compact", "python"]))
def test_the_deltas_read_back_to_the_calls(reply, rng, spacing):
    for sizes in chunkings(reply, rng):
        check(reply, stream(reply, sizes, spacing), spacing)


# One reply, cut in two at every offset: inside names, strings and each
# escape, numbers, words, nested lists and braces, between calls, at ')' and
# ']'; and fed one character at a time.
CUT_REPLIES = [
    'Sure. [get_weather(city="Par\\nis", days=3, when=None), set(a=[1, [2.5, {"k": \'v\\\'\'}]], b=True)] ok',
    f'{START}[f(x="\\\\", y=-1.5e3, z=word, w={{"a": {{}}, "b": []}})]{END}',
    '[a(n="日本語 é", m=007)] and [b()] [c(k={"x": 1, "x": 2}, k=3)]',
]


@pytest.mark.parametrize("reply", CUT_REPLIES, ids=["prose_and_nesting", "marked_escapes", "repeats_and_unicode"])
def test_every_cut(reply):
    for cut in range(len(reply) + 1):
        check(reply, stream(reply, [cut]))
    check(reply, stream(reply, [1] * len(reply)))


def call_places(reply):
    """For each call: the offsets of the '(' after its name and of its ')'."""
    return [(match.start(2) - 1, match.end() - 1) for match in re.finditer(r"(\w+)\(([^()]*)\)", reply)]


# The point of feed_deltas: a call shows up as it is read, not when its list
# ends. Five calls in 4-character chunks: call k's name comes in the step
# whose chunk holds its '(', and it closes in the step whose chunk holds its ')'.
def test_each_call_as_it_closes():
    reply = ('[get_weather(city="Paris", days=3), get_time(tz="UTC"), add(a=1, b=2.5), '
             'note(text="hi, there"), done()]')
    client = stream(reply, [4] * (len(reply) // 4 + 1))
    places = call_places(reply)
    assert len(places) == 5
    assert [client.named[k] for k in range(5)] == [opening // 4 for opening, _ in places]
    assert [client.closed[k] for k in range(5)] == [closing // 4 for _, closing in places]
    check(reply, client)


def test_a_long_argument_arrives_in_pieces():
    body = "x" * 2000
    reply = f'[write(path="a.txt", body="{body}")]'
    parser = IncrementalParser()
    pieces = []
    for start in range(0, len(reply), 7):
        pieces += [arguments for _, _, arguments in parser.feed_deltas(reply[start:start + 7])]
    assert len(pieces) > 250  # a piece per step once the string has begun
    assert "".join(pieces) == calls_as_json(reply)[0][1]


# A list that fails after some of its calls were sent withdraws them; what
# follows takes its numbers from there.
WITHDRAWALS = [
    # reply, chunks, the calls in the end, the withdrawals (index, step)
    ("[f(a=1), g(b=?)] [h()]", ["[f(a=1), g(", "b=?)] [h()]"], ["h"], [(0, 1)]),
    ("[f(a=1), g(b=?)] [h()]", list("[f(a=1), g(b=?)] [h()]"), ["h"], [(0, 13)]),
    ("x[len(x)] [k()]", list("x[len(x)] [k()]"), ["k"], [(0, 7)]),
    ("[f(x=[g(y=1)], z=?)]", list("[f(x=[g(y=1)], z=?)]"), ["g"], [(0, 7)]),
    # Read between the markers, the list is read again bare when the end
    # marker does not come: the same calls, nothing withdrawn.
    (f"{START}[f(), g(a=1)] x", [f"{START}[f(), g(a=1)]", " x"], ["f", "g"], []),
    (f"{START}[f(), g(a=?)]", [f"{START}[f(), g(a=", "?)]"], [], [(0, 1)]),
]


@pytest.mark.parametrize("reply, chunks, names, withdrawals", WITHDRAWALS,
                         ids=["late_failure", "late_failure_by_character", "code_in_prose", "inner_list_survives",
                              "marked_without_end", "marked_failing"])
def test_withdrawals(reply, chunks, names, withdrawals):
    assert "".join(chunks) == reply
    client = stream(reply, [len(chunk) for chunk in chunks])
    assert [name for name, _ in client.result()] == names
    assert client.withdrawals == withdrawals
    check(reply, client)


def test_steps_after_the_end_and_reset():
    parser = IncrementalParser()
    assert parser.feed_deltas("[f(a=1") == [(0, "f", '{"a":')]
    assert parser.feed_deltas(")]", final=True) == [(0, None, "1}")]
    with pytest.raises(ValueError, match="the reply has ended"):
        parser.feed_deltas("[g()]")
    assert parser.get_parsed_functions() == [{"name": "f", "kwargs": {"a": {"Number": 1.0}}}]
    parser.reset()
    assert parser.feed_deltas("[g()]") == [(0, "g", "{}")]
    assert parser.feed_deltas("") == []


def test_other_entries_share_the_stream():
    parser = IncrementalParser()
    assert parser.feed("[f(a=1)] [g(") == [{"name": "f", "kwargs": {"a": {"Number": 1.0}}}]
    # Asked for deltas with a list open, the stream reads it again from its
    # start: its call comes whole.
    assert parser.feed_deltas("b=2") == [(1, "g", '{"b":')]
    assert parser.feed_json(")]") == [("g", '{"b":2}')]
    assert parser.take_text() == " "


@pytest.mark.parametrize("call, error, message", [
    (lambda p: p.feed_deltas(), TypeError, r"feed_deltas\(\) missing required argument 'chunk'"),
    (lambda p: p.feed_deltas(5), TypeError, r"feed_deltas\(\) argument 'chunk' must be str, not int"),
    (lambda p: p.feed_deltas("x", True, "python"), TypeError, r"takes at most 2 positional arguments \(3 given\)"),
    (lambda p: p.feed_deltas("x", spacing="json"), ValueError, r"argument 'spacing' must be one of"),
    (lambda p: p.feed_json("x", spacing=1), TypeError, r"feed_json\(\) argument 'spacing' must be str, not int"),
], ids=["missing", "int", "spacing_by_position", "unknown_spacing", "feed_json_spacing_int"])
def test_argument_errors(call, error, message):
    parser = IncrementalParser()
    parser.feed_deltas("[f(a=")
    with pytest.raises(error, match=message):
        call(parser)
    assert parser.feed_deltas("1)]") == [(0, None, "\"a\":1}")]


def test_signature():
    assert str(inspect.signature(IncrementalParser.feed_deltas)) == "(self, /, chunk, final=False, *, spacing='compact')"
