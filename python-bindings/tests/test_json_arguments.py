"""Calls with JSON arguments: calls_as_json(source) and
IncrementalParser.feed_json(chunk), whose arguments keep what the call model
drops (objects for brace literals, integers for integer literals)."""

import inspect
import json
import math

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quorvex_native
from quorvex_native import IncrementalParser, calls_as_json, parse_tools

from emulation import examples

START, END = "<|python_start|>", "<|python_end|>"


def repeats_among_many(brace):
    """(reply, pairs) of a call with twelve names, or a brace literal with twelve
    keys, three of them written again: enough for the keys to be indexed."""
    entries = [(f"k{i}", str(i)) for i in range(12)] + [("k3", "30"), ("k0", "[0]"), ("k11", "110")]
    final = dict(entries)  # first place, last value
    written = "{" + ",".join(f'"{key}":{text}' for key, text in final.items()) + "}"
    if brace:
        return "[f(d={" + ", ".join(f'"{key}": {text}' for key, text in entries) + "})]", [("f", f'{{"d":{written}}}')]
    return "[f(" + ", ".join(f"{key}={text}" for key, text in entries) + ")]", [("f", written)]


# reply, the (name, arguments) pairs it gives
JSON_CASES = [
    ("every_kind", '[f(s="x", t=True, u=False, n=None, i=3, x=2.5, l=[1, "a"], d={"k": 1}, v=name)]',
     [("f", '{"s":"x","t":true,"u":false,"n":null,"i":3,"x":2.5,"l":[1,"a"],"d":{"k":1},"v":"name"}')]),
    ("no_arguments", "[g()]", [("g", "{}")]),
    ("json_words_as_identifiers", "[f(a=true, b=false, c=null, d=Tru, e=nulls)]",
     [("f", '{"a":true,"b":false,"c":null,"d":"Tru","e":"nulls"}')]),
    ("integers_as_written", "[f(a=007, b=-0, c=-12, d=123456789012345678901234567890, e=0)]",
     [("f", '{"a":7,"b":0,"c":-12,"d":123456789012345678901234567890,"e":0}')]),
    ("floats_shortest_and_still_floats", "[f(a=2.0, b=1.5e3, c=1e16, d=-0.0, e=0.1, f=1E-7, g=1e400, h=-1e400)]",
     [("f", '{"a":2.0,"b":1500.0,"c":1e+16,"d":-0.0,"e":0.1,"f":1e-07,"g":null,"h":null}')]),
    ("repeated_name_first_place_last_value", "[f(a=1, b=2, a=3)]", [("f", '{"a":3,"b":2}')]),
    ("repeated_key_first_place_last_value", '[f(d={"k": 1, "j": 2, "k": [3]})]', [("f", '{"d":{"k":[3],"j":2}}')]),
    ("repeated_names_among_many", *repeats_among_many(brace=False)),
    ("repeated_keys_among_many", *repeats_among_many(brace=True)),
    ("escapes_and_non_ascii", r'[f(a="q\"b\\s\n\t\r", b="caf' + "é 日本 😀" + '")]',
     [("f", '{"a":"q\\"b\\\\s\\n\\t\\r","b":"café 日本 😀"}')]),
    ("control_character_in_a_string", '[f(a="bell\x07, nul\x00")]', [("f", '{"a":"bell\\u0007, nul\\u0000"}')]),
    ("nested_lists_and_objects", '[f(a=[[], {}, [{"k": [None]}]])]', [("f", '{"a":[[],{},[{"k":[null]}]]}')]),
    ("calls_of_every_list", f'Sure: {START}[f(a=1), g(b="x")]{END} then [h()]',
     [("f", '{"a":1}'), ("g", '{"b":"x"}'), ("h", "{}")]),
    ("a_parse_error_gives_none", "no call here", []),
    ("an_empty_list_gives_none", "[]", []),
]


@pytest.mark.parametrize("reply, expected", [row[1:] for row in JSON_CASES], ids=[row[0] for row in JSON_CASES])
def test_json_text(reply, expected):
    assert calls_as_json(reply) == expected
    for name, arguments in calls_as_json(reply):
        assert type(name) is str and type(arguments) is str
        json.loads(arguments)


def test_the_nesting_bound_holds():
    deepest = "[" * 64 + "]" * 64
    assert calls_as_json(f"[f(a={deepest})]") == [("f", '{"a":' + deepest + "}")]
    assert calls_as_json(f"[f(a=[{deepest}])]") == []


def test_calls_match_parse_tools():
    reply = '[f(a=1, b={"k": 2}), g()] and [h(x=[1, 2])]'
    assert [name for name, _ in calls_as_json(reply)] == [call["name"] for call in parse_tools(reply, "nom")]


@pytest.mark.parametrize("call, error, message", [
    (lambda: calls_as_json(), TypeError, r"calls_as_json\(\) missing required argument 'source'"),
    (lambda: calls_as_json(7), TypeError, r"calls_as_json\(\) argument 'source' must be str, not int"),
    (lambda: calls_as_json("[f()]\udc80"), UnicodeEncodeError, "surrogates not allowed"),
    (lambda: IncrementalParser().feed_json(), TypeError, r"feed_json\(\) missing required argument 'chunk'"),
    (lambda: IncrementalParser().feed_json(b"x"), TypeError, r"feed_json\(\) argument 'chunk' must be str, not bytes"),
    (lambda: calls_as_json("[f()]", "python"), TypeError, r"calls_as_json\(\) takes exactly 1 positional argument"),
    (lambda: calls_as_json("[f()]", spacing="tight"), ValueError,
     r"calls_as_json\(\) argument 'spacing' must be one of 'compact', 'python', not 'tight'"),
    (lambda: calls_as_json("[f()]", spacing=None), TypeError, r"argument 'spacing' must be str, not NoneType"),
    (lambda: calls_as_json("[f()]", spaces="python"), TypeError, r"unexpected keyword argument 'spaces'"),
], ids=["missing", "int", "surrogate", "feed_json_missing", "feed_json_bytes", "spacing_by_position",
        "unknown_spacing", "spacing_none", "unknown_keyword"])
def test_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_names_and_signatures():
    assert str(inspect.signature(calls_as_json)) == (
        "(source, *, spacing='compact', dialect='nom', markers=('<|python_start|>', '<|python_end|>'))")
    assert str(inspect.signature(IncrementalParser.feed_json)) == "(self, /, chunk, final=False, *, spacing='compact')"
    assert quorvex_native.__all__ == ["parse_tools", "IncrementalParser"]


# --- Spacing -----------------------------------------------------------------------

SPACED = [
    ('[f(a=1, b="x, y: z", c=[1, 2.5, None], d={"k": {"j": []}}, e=True)]',
     '{"a": 1, "b": "x, y: z", "c": [1, 2.5, null], "d": {"k": {"j": []}}, "e": true}'),
    ('[f(a="quote \\" and , : inside", b={})]', '{"a": "quote \\" and , : inside", "b": {}}'),
    ("[g()]", "{}"),
    ('[h(name="日本, é")]', '{"name": "日本, é"}'),
]


@pytest.mark.parametrize("reply, spaced", SPACED, ids=["mixed", "escaped_quote", "empty", "non_ascii"])
def test_python_spacing_is_json_dumps(reply, spaced):
    ((_, arguments),) = calls_as_json(reply, spacing="python")
    assert arguments == spaced
    assert arguments == json.dumps(json.loads(arguments), ensure_ascii=False)
    assert calls_as_json(reply, spacing="compact") == calls_as_json(reply)
    assert json.loads(calls_as_json(reply)[0][1]) == json.loads(arguments)


plain_values = st.recursive(
    st.one_of(st.integers(-10**20, 10**20).map(str), st.sampled_from(["True", "False", "None", "null", "x"]),
              st.floats(allow_nan=False, allow_infinity=False).map(repr),
              st.text(st.characters(blacklist_categories=("Cs",)), max_size=6).map(
                  lambda t: '"' + t.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r")
                  + '"')),
    lambda inner: st.one_of(st.lists(inner, max_size=3).map(lambda items: "[" + ", ".join(items) + "]"),
                            st.lists(st.tuples(st.sampled_from(['"a"', '"b,"', '"c: "']), inner), max_size=3).map(
                                lambda pairs: "{" + ", ".join(f"{k}: {v}" for k, v in pairs) + "}")),
    max_leaves=8)


@settings(max_examples=examples(300), deadline=None)
@given(st.lists(st.tuples(st.sampled_from(["a", "b", "c"]), plain_values), max_size=4))
def test_python_spacing_of_any_call(arguments):
    """spacing="python" is the text json.dumps gives for the value: its
    separators, its floats, its escapes."""
    reply = "[f(" + ", ".join(f"{name}={value}" for name, value in arguments) + ")]"
    ((_, compact),) = calls_as_json(reply)
    ((_, spaced),) = calls_as_json(reply, spacing="python")
    assert spaced == json.dumps(json.loads(compact), ensure_ascii=False)


# Each list once by its place: the second f is reported too, though it equals
# the first in the call model (2.0 is 2); its JSON keeps the 2.
@pytest.mark.parametrize("size", [1, 3])
def test_feed_json_gives_the_calls_feed_gives(size):
    reply = f'Hi [f(d={{"k": [1, 2.0]}}, i=7)] {START}[g(s="a]b")]{END} [f(i=7, d={{"k": [1, 2]}})] [h(n=None)]'
    fed, json_fed = IncrementalParser(), IncrementalParser()
    calls, pairs = [], []
    for start in range(0, len(reply), size):
        chunk = reply[start:start + size]
        calls += fed.feed(chunk)
        pairs += json_fed.feed_json(chunk)
    calls += fed.feed("", final=True)
    pairs += json_fed.feed_json("", final=True)
    assert [name for name, _ in pairs] == [call["name"] for call in calls] == ["f", "g", "f", "h"]
    assert pairs == [("f", '{"d":{"k":[1,2.0]},"i":7}'), ("g", '{"s":"a]b"}'), ("f", '{"i":7,"d":{"k":[1,2]}}'),
                     ("h", '{"n":null}')]
    assert pairs == calls_as_json(reply) == IncrementalParser().feed_json(reply, final=True)


def test_feed_json_shares_the_stream():
    parser = IncrementalParser()
    assert parser.feed_json("[f(a=1") == []
    assert parser.parse_chunk(")] [g(") == [{"name": "f", "kwargs": {"a": {"Number": 1.0}}}]
    assert parser.feed_json("b={})]") == [("g", '{"b":{}}')]
    parser.reset()
    assert parser.feed_json("[g(b={})]") == [("g", '{"b":{}}')]


# --- Written values read back --------------------------------------------------

names = st.from_regex(r"[a-z_][a-z0-9_]{0,6}", fullmatch=True).filter(
    lambda name: name not in ("true", "false", "null"))
texts = st.text(st.characters(blacklist_categories=("Cs",)), max_size=8)


def written_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


@st.composite
def values(draw, depth=0):
    """(source text, the JSON value it stands for)"""
    kinds = ["int", "float", "string", "bool", "none", "name"] + (["list", "dict"] if depth < 3 else [])
    kind = draw(st.sampled_from(kinds))
    if kind == "int":
        n = draw(st.integers(-10**30, 10**30))
        return str(n), n
    if kind == "float":
        x = draw(st.floats(allow_nan=False, allow_infinity=False))
        text = repr(x)
        return text, x if math.isfinite(float(text)) else None
    if kind == "string":
        text = draw(texts)
        return written_string(text), text
    if kind == "bool":
        b = draw(st.booleans())
        return str(b), b
    if kind == "none":
        return "None", None
    if kind == "name":
        name = draw(names)
        return name, name
    items = draw(st.lists(values(depth + 1), max_size=3))
    if kind == "list":
        return "[" + ", ".join(source for source, _ in items) + "]", [value for _, value in items]
    keys = draw(st.lists(texts, min_size=len(items), max_size=len(items)))
    expected = {}
    for key, (_, value) in zip(keys, items):
        expected[key] = value
    return "{" + ", ".join(f"{written_string(key)}: {source}" for key, (source, _) in zip(keys, items)) + "}", expected


@st.composite
def replies(draw):
    calls = []
    for _ in range(draw(st.integers(1, 3))):
        name = draw(names)
        arguments = draw(st.lists(st.tuples(names, values()), max_size=4))
        expected = {}
        for key, (_, value) in arguments:
            expected[key] = value
        calls.append((name, arguments, expected))
    source = "[" + ", ".join(f"{name}(" + ", ".join(f"{key}={text}" for key, (text, _) in arguments) + ")"
                             for name, arguments, _ in calls) + "]"
    return source, [(name, expected) for name, _, expected in calls]


def same(read, expected):
    """JSON values equal, numbers as doubles."""
    if isinstance(expected, bool) or expected is None or isinstance(expected, str):
        return read == expected and type(read) is type(expected)
    if isinstance(expected, (int, float)):
        return isinstance(read, (int, float)) and not isinstance(read, bool) and float(read) == float(expected)
    if isinstance(expected, list):
        return isinstance(read, list) and len(read) == len(expected) and all(map(same, read, expected))
    return (isinstance(read, dict) and list(read) == list(expected)
            and all(same(read[key], expected[key]) for key in expected))


@settings(max_examples=examples(200), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(replies())
def test_written_values_read_back(reply):
    source, expected = reply
    got = calls_as_json(source)
    assert [name for name, _ in got] == [name for name, _ in expected]
    for (_, arguments), (_, value) in zip(got, expected):
        assert same(json.loads(arguments), value), (arguments, value)
