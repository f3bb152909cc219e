"""parse_tools with the nom engine beyond the shared case corpus
(test_corpus.py): the objects of a result, engine keys, argument binding and
the exact error messages."""

import pytest

from quorvex_native import parse_tools


def call(function_name, **kwargs):
    return {"name": function_name, "kwargs": kwargs}


def num(x):
    return {"Number": float(x)}


def text(x):
    return {"String": x}


def lst(*items):
    return {"List": list(items)}


EMPTY = "Empty"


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
