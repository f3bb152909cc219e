"""The "logos" engine key of parse_tools beyond the shared case corpus
(test_corpus.py, which also shows where it differs from "nom"): its spellings
and inputs of every size and character."""

import pytest

import quorvex_native

parse_tools = quorvex_native.parse_tools


def call(name, **kwargs):
    return {"name": name, "kwargs": kwargs}


def test_keyword_arguments():
    assert parse_tools(engine="logos", source="[f()]") == [call("f")]


@pytest.mark.parametrize("engine", ["Logos", "LOGOS", " logos", "logos ", "logos\0"])
def test_other_spellings_are_unsupported(engine):
    with pytest.raises(ValueError) as raised:
        parse_tools("[f()]", engine)
    assert str(raised.value) == "Unsupported engine: " + engine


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

