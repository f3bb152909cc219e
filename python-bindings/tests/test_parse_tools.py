"""parse_tools with the nom engine: the Python form of results, the call
grammar and the search for call lists as seen from Python, engine keys,
argument binding and the exact error messages."""

import math

import pytest

from quorvex_native import parse_tools

START = "<|python_start|>"
END = "<|python_end|>"


def call(function_name, **kwargs):
    return {"name": function_name, "kwargs": kwargs}


def num(x):
    return {"Number": float(x)}


def text(x):
    return {"String": x}


def ident(x):
    return {"Identifier": x}


def boolean(b):
    return {"Bool": b}


def lst(*items):
    return {"List": list(items)}


EMPTY = "Empty"


FORMS = [
    ("weather_example", START + '[get_weather(city="Paris", days=3), get_time()]' + END,
     [call("get_weather", city=text("Paris"), days=num(3)), call("get_time")]),
    ("call_without_arguments", "[g()]", [call("g")]),
    ("none_is_the_bare_string_empty", "[f(a=None)]", [call("f", a=EMPTY)]),
    ("string_empty_is_tagged", '[f(a="Empty")]', [call("f", a=text("Empty"))]),
    ("integral_number_is_float", "[f(a=3, b=-7)]", [call("f", a=num(3), b=num(-7))]),
    ("fraction_and_exponent", "[f(a=-1.5e3, b=007, c=1E+2, d=0.1)]",
     [call("f", a=num(-1500), b=num(7), c=num(100), d=num(0.1))]),
    ("bools", "[f(a=True, b=False)]", [call("f", a=boolean(True), b=boolean(False))]),
    ("lowercase_true_is_identifier", "[f(a=true, b=x_y1)]", [call("f", a=ident("true"), b=ident("x_y1"))]),
    ("nested_list_tagged_at_every_level", '[f(a=[1, [None, "x"], []])]',
     [call("f", a=lst(num(1), lst(EMPTY, text("x")), lst()))]),
    ("brace_literal_flattened", "[f(a={\"k\": 1, 'j': [2]}, b={})]",
     [call("f", a=lst(text("k"), num(1), text("j"), lst(num(2))), b=lst())]),
    ("repeated_argument_keeps_last", "[f(a=1, a=2)]", [call("f", a=num(2))]),
    ("escapes_decoded", r"""[f(a="x\"y", b='it\'s', c="a\\b", d="\n\t\r", e="\[\]\.")]""",
     [call("f", a=text('x"y'), b=text("it's"), c=text("a\\b"), d=text("\n\t\r"), e=text("[]."))]),
    ("non_ascii_text", '[f(a="café ✓ 😀 中文")]', [call("f", a=text("café ✓ 😀 中文"))]),
    ("non_ascii_name_continuation", "[fé(aé=1)]", [call("fé", aé=num(1))]),
    ("argument_names_like_the_form_keys", '[f(name="x", kwargs=1)]', [call("f", name=text("x"), kwargs=num(1))]),
    ("keywords_as_names", "[True(None=1)]", [{"name": "True", "kwargs": {"None": num(1)}}]),
    ("empty_list", "[]", []),
    ("empty_list_then_prose", "[ ] and nothing", []),
    ("marked_empty_list", START + "[]" + END, []),
    ("lists_in_prose_in_order", "First [f()] then " + START + "[g(a=1)]" + END + " and [f()]",
     [call("f"), call("g", a=num(1)), call("f")]),
    ("marker_with_space_read_bare", START + " [f()]" + END, [call("f")]),
    ("start_marker_without_end", START + "[f(a=1)]", [call("f", a=num(1))]),
    ("number_list_before_call_list", "see [1] then [f()]", [call("f")]),
    ("list_value_inside_failed_call", "[f(x=[g(y=1)], z=?)]", [call("g", y=num(1))]),
    ("brackets_inside_read_strings", '[f(a="[g()]")]', [call("f", a=text("[g()]"))]),
]


@pytest.mark.parametrize("source, expected", [row[1:] for row in FORMS], ids=[row[0] for row in FORMS])
def test_python_form(source, expected, typed, check_form):
    result = parse_tools(source, "nom")
    check_form(result)
    assert typed(result) == typed(expected)


@pytest.mark.parametrize(
    "source, sign, magnitude",
    [
        ("[f(a=-0)]", -1.0, 0.0),
        ("[f(a=1e400)]", 1.0, math.inf),
        ("[f(a=-1e400)]", -1.0, math.inf),
        ("[f(a=2e-324)]", 1.0, 0.0),
        ("[f(a=-2e-324)]", -1.0, 0.0),
    ],
    ids=["negative_zero", "overflow", "negative_overflow", "underflow", "negative_underflow"],
)
def test_signed_limits(source, sign, magnitude):
    (result,) = parse_tools(source, "nom")
    value = result["kwargs"]["a"]["Number"]
    assert abs(value) == magnitude
    assert math.copysign(1.0, value) == sign


def test_call_dict_keys_come_name_first():
    (result,) = parse_tools("[f(b=1, a=2)]", "nom")
    assert list(result) == ["name", "kwargs"]
    assert set(result["kwargs"]) == {"a", "b"}


def test_every_result_is_new():
    source = '[f(a=[1, "x"], b={"k": None})]'
    first = parse_tools(source, "nom")
    first[0]["kwargs"]["a"]["List"].append("changed")
    first[0]["name"] = "changed"
    second = parse_tools(source, "nom")
    assert second == [call("f", a=lst(num(1), text("x")), b=lst(text("k"), EMPTY))]
    assert second[0] is not first[0]


def test_hello_error_message_verbatim():
    with pytest.raises(ValueError) as raised:
        parse_tools("hello", "nom")
    assert str(raised.value) == 'Parse error: "Parse error: Error(Error { input: \\"hello\\", code: Char })"'
    assert type(raised.value) is ValueError


def test_error_message_escapes_twice():
    # The inner text quotes the rest once; the message quotes that text again.
    with pytest.raises(ValueError) as raised:
        parse_tools('say "hi" \\o/\n[f(', "nom")
    assert str(raised.value) == (
        r'Parse error: "Parse error: Error(Error { input: \"say \\\"hi\\\" \\\\o/\\n[f(\", code: Char })"'
    )


# Texts in which no call can be read, and where the error says reading stopped.
ERRORS = [
    ("empty_text", "", ""),
    ("prose", "hello", "hello"),
    ("open_argument", "[f(a=1", "f(a=1"),
    ("open_list", "[f(a=1)", ""),
    ("open_second_call", "[f(a=1), g(", ", g("),
    ("empty_list_later_in_text", "x [] y", "x [] y"),
    ("marked_empty_list_without_end", START + "[]", START + "[]"),
    ("marked_unreadable_value", START + "[f(x=?)]" + END, START + "[f(x=?)]" + END),
    ("unreadable_list_after_space", " [f(x)]", " [f(x)]"),
    ("space_before_parenthesis", "[f (a=1)]", "f (a=1)]"),
    ("trailing_comma", "[f(),]", ",]"),
    ("trailing_comma_in_arguments", "[f(a=1,)]", "f(a=1,)]"),
    ("positional_argument", "[f(1)]", "f(1)]"),
    ("positional_name", "[f(x)]", "f(x)]"),
    ("keyword_prefix", "[f(a=Truest)]", "f(a=Truest)]"),
    ("trailing_point", "[f(a=1.)]", "f(a=1.)]"),
    ("leading_point", "[f(a=.5)]", "f(a=.5)]"),
    ("leading_plus", "[f(a=+1)]", "f(a=+1)]"),
    ("minus_alone", "[f(a=-)]", "f(a=-)]"),
    ("unquoted_dict_key", "[f(a={k: 1})]", "f(a={k: 1})]"),
    ("nested_call", "[f(a=g(b=1))]", "f(a=g(b=1))]"),
    ("dotted_value", "[f(a=x.y)]", "f(a=x.y)]"),
    ("non_ascii_name_start", "[éf()]", "éf()]"),
    ("line_break_in_rest", "note:\n[f(", "note:\n[f("),
    ("tab_and_carriage_return", "a\tb\r", "a\tb\r"),
]


@pytest.mark.parametrize("source, rest", [row[1:] for row in ERRORS], ids=[row[0] for row in ERRORS])
def test_parse_error_message(source, rest, parse_error):
    with pytest.raises(ValueError) as raised:
        parse_tools(source, "nom")
    assert str(raised.value) == parse_error(rest)


@pytest.mark.parametrize(
    "engine",
    ["NOM", "Nom", " nom", "nom ", "", "nom\0", "no", "nomnom", "LOGOS", "nöm", "\u200bnom"],
    ids=["capitals", "capitalised", "leading_space", "trailing_space", "empty", "nul_after", "prefix", "doubled",
         "logos_in_capitals", "non_ascii", "zero_width_space"],
)
def test_unsupported_engine(engine):
    with pytest.raises(ValueError) as raised:
        parse_tools("[f()]", engine)
    assert str(raised.value) == "Unsupported engine: " + engine
    assert type(raised.value) is ValueError


def test_unknown_engine_is_checked_before_parsing():
    # An unparseable source with an unknown key reports the key.
    with pytest.raises(ValueError, match="^Unsupported engine: x$"):
        parse_tools("hello", "x")


def test_engine_key_as_str_subclass():
    class Key(str):
        pass

    assert parse_tools("[f()]", Key("nom")) == [call("f")]


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("[f(a=1)]", "nom"), {}),
        (("[f(a=1)]",), {"engine": "nom"}),
        ((), {"source": "[f(a=1)]", "engine": "nom"}),
        ((), {"engine": "nom", "source": "[f(a=1)]"}),
    ],
    ids=["positional", "mixed", "keywords", "keywords_reversed"],
)
def test_binding(args, kwargs):
    assert parse_tools(*args, **kwargs) == [call("f", a=num(1))]


@pytest.mark.parametrize(
    "args, kwargs, names",
    [
        ((), {}, ["source"]),
        (("[f()]",), {}, ["engine"]),
        ((), {"engine": "nom"}, ["source"]),
        (("[f()]", "nom", "extra"), {}, []),
        (("[f()]", "nom"), {"source": "[g()]"}, ["source"]),
        (("[f()]",), {"engine": "nom", "extra": 1}, ["extra"]),
        ((), {"source": "[f()]", "engine": "nom", "src": "x"}, ["src"]),
        (("[f()]", "nom"), {"engine": "nom"}, ["engine"]),
    ],
    ids=["nothing", "engine_missing", "source_missing", "three_positional", "source_twice", "unknown_keyword",
         "misspelt_keyword", "engine_twice"],
)
def test_binding_errors(args, kwargs, names):
    with pytest.raises(TypeError) as raised:
        parse_tools(*args, **kwargs)
    message = str(raised.value)
    assert "parse_tools" in message
    for name in names:
        assert name in message
