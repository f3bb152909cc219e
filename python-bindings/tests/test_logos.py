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
