"""The "logos" engine key of parse_tools, and how it differs from "nom"."""

import pytest

import quorvex_native

parse_tools = quorvex_native.parse_tools


def call(name, **kwargs):
    return {"name": name, "kwargs": kwargs}


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        pytest.param("[get(a=1)]", [call("get", a={"Number": 1.0})], id="one-call"),
        pytest.param("hello", [], id="no-call-list"),
        pytest.param("", [], id="empty"),
        pytest.param("f(a=1)", [], id="call-without-list"),
        pytest.param(
            '<|python_start|>[get_weather(city="Paris", days=3), get_time()]<|python_end|>',
            [call("get_weather", city={"String": "Paris"}, days={"Number": 3.0}), call("get_time")],
            id="marked-list",
        ),
        pytest.param(
            "[f(a=True, b=None, c=x, d='s')]",
            [call("f", a={"Bool": True}, b={"Identifier": "None"}, c={"Identifier": "x"}, d={"String": "s"})],
            id="value-tokens",
        ),
        pytest.param(
            "[f(a=), g(b=,c=1)]", [call("f", a="Empty"), call("g", b="Empty", c={"Number": 1.0})], id="empty-values"
        ),
        pytest.param("[f(a=[1, 2], b=3)]", [call("f", a="Empty", b={"Number": 3.0})], id="list-value-is-empty"),
        pytest.param("[f(a=g(x=1)), h()]", [call("f", a={"Identifier": "g"}, x={"Number": 1.0})], id="nested-call-flattened"),
        pytest.param("[f(a='Empty')]", [call("f", a={"String": "Empty"})], id="string-Empty-is-no-Empty"),
        pytest.param("[f(a=1", [call("f", a={"Number": 1.0})], id="truncated"),
    ],
)
def test_logos_results(source, expected):
    assert parse_tools(source, "logos") == expected


def test_numbers_are_floats():
    (result,) = parse_tools("[f(a=1, b=-0)]", "logos")
    assert type(result["kwargs"]["a"]["Number"]) is float
    assert str(result["kwargs"]["b"]["Number"]) == "-0.0"


def test_keyword_arguments():
    assert parse_tools(engine="logos", source="[f()]") == [call("f")]


@pytest.mark.parametrize("engine", ["Logos", "LOGOS", " logos", "logos ", "logos\0"])
def test_other_spellings_are_unsupported(engine):
    with pytest.raises(ValueError) as raised:
        parse_tools("[f()]", engine)
    assert str(raised.value) == "Unsupported engine: " + engine


# The same text, read by both engines.
@pytest.mark.parametrize(
    ("source", "logos", "nom"),
    [
        pytest.param(r'[f(s="a\nb")]', [call("f", s={"String": r"a\nb"})], [call("f", s={"String": "a\nb"})], id="escape"),
        pytest.param(
            r"[f(s='it\'s')]", [call("f", s={"String": r"it\'s"})], [call("f", s={"String": "it's"})], id="escaped-quote"
        ),
        pytest.param("[f(a=None)]", [call("f", a={"Identifier": "None"})], [call("f", a="Empty")], id="None"),
        pytest.param(
            "[f(a=[1, 2])]",
            [call("f", a="Empty")],
            [call("f", a={"List": [{"Number": 1.0}, {"Number": 2.0}]})],
            id="list",
        ),
    ],
)
def test_engines_differ(source, logos, nom):
    assert parse_tools(source, "logos") == logos
    assert parse_tools(source, "nom") == nom


def test_no_call_list_is_an_error_only_for_nom():
    assert parse_tools("hello", "logos") == []
    with pytest.raises(ValueError) as raised:
        parse_tools("hello", "nom")
    assert str(raised.value) == 'Parse error: "Parse error: Error(Error { input: \\"hello\\", code: Char })"'


# Inputs that must neither crash, nor hang, nor raise.
@pytest.mark.parametrize(
    ("source", "expected"),
    [
        pytest.param("[f(a='abc, b=1)]", [call("f", a="Empty")], id="unterminated-string"),
        pytest.param("[f(a='abc\n, b=1)]", [call("f", a="Empty", b={"Number": 1.0})], id="string-broken-by-line-feed"),
        pytest.param("<", [], id="lone-less-than"),
        pytest.param("-", [], id="lone-minus"),
        pytest.param("[f(a=-, b=<)]", [call("f", a="Empty", b="Empty")], id="minus-and-less-than-as-values"),
        pytest.param("\0[f(s='a\0b', t=\0)]\0", [call("f", s={"String": "a\0b"}, t="Empty")], id="nul"),
        pytest.param("[f(a=1\u0661)]", [call("f", a="Empty")], id="non-ascii-digit-in-number"),
        pytest.param(
            "[f(a=1e400, b=-1e400)]",
            [call("f", a={"Number": float("inf")}, b={"Number": float("-inf")})],
            id="overflow",
        ),
    ],
)
def test_malformed_input(source, expected):
    assert parse_tools(source, "logos") == expected


def every_character_but_ascii():
    return "".join(chr(c) for c in range(0x80, 0x110000) if not 0xD800 <= c <= 0xDFFF)


def test_every_multi_byte_character():
    text = every_character_but_ascii()
    assert parse_tools(text, "logos") == []
    # Inside a string each one is kept exactly.
    assert parse_tools('[f(s="' + text + '")]', "logos") == [call("f", s={"String": text})]


def test_fifty_megabyte_reply():
    size = 50 * 1024 * 1024
    assert parse_tools("x" * size + "[f(a=1)]", "logos") == [call("f", a={"Number": 1.0})]
    assert parse_tools("[f(a='" + "x" * size, "logos") == [call("f", a="Empty")]
    assert parse_tools("[" * size, "logos") == []


def test_hundred_thousand_arguments():
    count = 100_000
    source = "[f(" + ", ".join(f"a{i}={i}" for i in range(count)) + ")]"
    (result,) = parse_tools(source, "logos")
    assert len(result["kwargs"]) == count
    assert result["kwargs"]["a99999"] == {"Number": 99999.0}

