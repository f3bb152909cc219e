"""Hostile inputs, beyond those of test_hostile_inputs.py and
test_incremental_parser.py: replies of many calls or arguments, a long string
full of escapes, a megabyte reply streamed one character at a time, and a
character of every class a str can bring, in the places the engines read it
and in the error message that quotes it."""

import pytest

from debug_text import quoted
from quorvex_native import IncrementalParser, parse_tools

START = "<|python_start|>"
END = "<|python_end|>"
MEGABYTE = 1024 * 1024
COUNT = 100_000


def call(name, **kwargs):
    return {"name": name, "kwargs": kwargs}


# --- Sizes ----------------------------------------------------------------------


def check_many_calls(result, engine):
    assert len(result) == COUNT
    assert result[0] == call("f0", a={"Number": 0.0})
    assert result[-1] == call(f"f{(COUNT - 1) % 10}", a={"Number": float(COUNT - 1)})
    assert result[54321] == call("f1", a={"Number": 54321.0})


def check_many_arguments(result, engine):
    ((only,),) = [result]
    kwargs = only["kwargs"]
    assert len(kwargs) == COUNT
    assert kwargs["a0"] == {"String": "v0"}
    assert kwargs[f"a{COUNT - 1}"] == {"String": f"v{COUNT - 1}"}
    # The repeated name keeps the later value.
    assert kwargs["a777"] == {"Number": 7.0}


LINE = 'print(\\"col\\tvalue\\") \\\\ done\\n'  # as written between the quotes
ESCAPED_LINES = 10 * MEGABYTE // len(LINE)


def check_escaped_string(result, engine):
    ((only,),) = [result]
    text = only["kwargs"]["code"]["String"]
    if engine == "nom":
        # Escapes decoded.
        assert text == 'print("col\tvalue") \\ done\n' * ESCAPED_LINES
    else:
        # Kept exactly as written.
        assert text == LINE * ESCAPED_LINES


# Each row: a name, the reply, the check of the result, the engines.
SIZES = [
    (
        "hundred_thousand_calls",
        lambda: "[" + ", ".join(f"f{i % 10}(a={i})" for i in range(COUNT)) + "]",
        check_many_calls,
        ["nom", "logos"],
    ),
    (
        "hundred_thousand_arguments",
        lambda: "[f(" + ", ".join(f"a{i}='v{i}'" for i in range(COUNT)) + ", a777=7)]",
        check_many_arguments,
        ["nom", "logos"],
    ),
    (
        "ten_megabyte_string_of_escapes",
        lambda: START + '[run(code="' + LINE * ESCAPED_LINES + '")]' + END,
        check_escaped_string,
        ["nom", "logos"],
    ),
]


@pytest.mark.parametrize(
    "make, check, engine",
    [(make, check, engine) for _, make, check, engines in SIZES for engine in engines],
    ids=[f"{name}-{engine}" for name, _, _, engines in SIZES for engine in engines],
)
def test_size(make, check, engine):
    check(parse_tools(make(), engine), engine)


def test_megabyte_reply_in_one_character_chunks():
    # Mostly prose of three-byte characters, with calls at the start, in the
    # middle and at the end; the last list repeats the first call, which is
    # not reported again.
    prose = "模型在调用工具之前先写了很长的一段回答。" * (MEGABYTE // 2 // 60)
    first = call("get_weather", city={"String": "巴黎"})
    reply = (
        START + '[get_weather(city="巴黎")]' + END + prose
        + "[search(query='深度', limit=5)]" + prose
        + START + '[get_time(), get_weather(city="巴黎")]' + END
    )
    assert len(reply.encode()) > MEGABYTE
    expected = [first, call("search", query={"String": "深度"}, limit={"Number": 5.0}), call("get_time")]

    parser = IncrementalParser()
    length = 0
    for character in reply:
        result = parser.parse_chunk(character)
        if len(result) != length:
            # Reported calls stay as they were; new ones come in text order.
            assert result == expected[: len(result)]
            length = len(result)
    assert length == 3
    assert parser.get_parsed_functions() == expected


# --- Characters of every class ----------------------------------------------------

# Each row: a name, the character, and how the quoted form of an error text
# writes it (itself, or an escape).
CHARACTERS = [
    ("nul", "\0", "\\0"),
    ("bell", "\x07", "\\u{7}"),
    ("escape", "\x1b", "\\u{1b}"),
    ("delete", "\x7f", "\\u{7f}"),
    ("c1_next_line", "\x85", "\\u{85}"),
    ("no_break_space", "\xa0", "\\u{a0}"),
    ("soft_hyphen", "\xad", "\\u{ad}"),
    ("latin_letter", "é", "é"),
    ("combining_acute", "\u0301", "\\u{301}"),
    ("unassigned", "\u0378", "\\u{378}"),
    ("arabic_indic_digit", "\u0661", "\u0661"),
    ("zero_width_joiner", "\u200d", "\\u{200d}"),
    ("line_separator", "\u2028", "\\u{2028}"),
    ("paragraph_separator", "\u2029", "\\u{2029}"),
    ("ideographic_space", "\u3000", "\\u{3000}"),
    ("cjk", "中", "中"),
    ("private_use", "\ue000", "\\u{e000}"),
    ("variation_selector", "\ufe0f", "\\u{fe0f}"),
    ("byte_order_mark", "\ufeff", "\\u{feff}"),
    ("replacement_character", "\ufffd", "\ufffd"),
    ("noncharacter", "\uffff", "\\u{ffff}"),
    ("emoji", "😀", "😀"),
    ("tag_letter", "\U000e0041", "\\u{e0041}"),
    ("supplementary_private_use", "\U00100000", "\\u{100000}"),
    ("last_code_point", "\U0010ffff", "\\u{10ffff}"),
]
CHARACTER_IDS = [row[0] for row in CHARACTERS]


@pytest.mark.parametrize("character, escaped", [row[1:] for row in CHARACTERS], ids=CHARACTER_IDS)
def test_character_inside_a_string_reads_back(character, escaped):
    text = f"a{character}b{character}"
    source = f'[f(s="{text}")]'
    expected = [call("f", s={"String": text})]
    assert parse_tools(source, "nom") == expected
    parser = IncrementalParser()
    for piece in source:
        parser.parse_chunk(piece)
    assert parser.get_parsed_functions() == expected


@pytest.mark.parametrize("character, escaped", [row[1:] for row in CHARACTERS], ids=CHARACTER_IDS)
def test_character_in_prose_around_a_call_list(character, escaped):
    source = f"{character}{character} [f(a=1)] {character}"
    expected = [call("f", a={"Number": 1.0})]
    assert parse_tools(source, "nom") == expected
    assert parse_tools(source, "logos") == expected


@pytest.mark.parametrize("character, escaped", [row[1:] for row in CHARACTERS], ids=CHARACTER_IDS)
def test_character_in_the_error_message(character, escaped):
    source = f"no call{character}here"
    error_text = 'Parse error: Error(Error { input: "no call' + escaped + 'here", code: Char })'
    with pytest.raises(ValueError) as raised:
        parse_tools(source, "nom")
    assert str(raised.value) == "Parse error: " + quoted(error_text)
