"""Whatever a caller passes, parse_tools returns or raises the documented
exception: no crash, no hang. Both engines are driven with every input; only
nom may report a parse error."""

import math
import subprocess
import sys
import threading

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvex_native import parse_tools

from emulation import examples

START = "<|python_start|>"
END = "<|python_end|>"
ENGINES = ["nom", "logos"]
MILLION = 1_000_000
MEGABYTE = 1024 * 1024


def parse_or_error(source, engine):
    """The result, or the ValueError message for nom; logos never fails."""
    try:
        return parse_tools(source, engine)
    except ValueError as error:
        assert engine == "nom"
        return str(error)


class Stringish:
    def __str__(self):
        return "nom"


NOT_STR = [
    ("none", None),
    ("int", 42),
    ("float", 4.2),
    ("bool", True),
    ("bytes", b"[f()]"),
    ("bytearray", bytearray(b"nom")),
    ("memoryview", memoryview(b"nom")),
    ("list", ["[f()]"]),
    ("tuple", ("nom",)),
    ("dict", {"source": "x"}),
    ("object_with_str", Stringish()),
    ("type", str),
]


@pytest.mark.parametrize("value", [row[1] for row in NOT_STR], ids=[row[0] for row in NOT_STR])
@pytest.mark.parametrize("parameter", ["source", "engine"])
def test_non_str_argument(parameter, value):
    arguments = {"source": "[f()]", "engine": "nom", parameter: value}
    with pytest.raises(TypeError) as raised:
        parse_tools(**arguments)
    message = str(raised.value)
    assert "parse_tools" in message
    assert f"'{parameter}'" in message
    assert type(value).__name__ in message


@pytest.mark.parametrize(
    "source, engine",
    [(42, "unknown"), (42, 43), (None, "nom\ud800"), (b"x", "")],
    ids=["unknown_key", "both_not_str", "engine_with_surrogate", "empty_key"],
)
def test_unusable_source_is_reported_first(source, engine):
    with pytest.raises(TypeError, match="'source'"):
        parse_tools(source, engine)


SURROGATES = [
    ("lone_high", "\ud800"),
    ("lone_low", "\udfff"),
    ("inside_call_list", '[f(a="x\udc80y")]'),
    ("split_pair", "\ud83d\ude00"),
    ("after_valid_list", "[f()] \udbff"),
]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("source", [row[1] for row in SURROGATES], ids=[row[0] for row in SURROGATES])
def test_lone_surrogate_in_source(source, engine):
    with pytest.raises(UnicodeEncodeError):
        parse_tools(source, engine)


@pytest.mark.parametrize("engine", ["\udc00", "nom\ud800", "\ud800nom"], ids=["alone", "after_key", "before_key"])
def test_lone_surrogate_in_engine(engine):
    with pytest.raises(UnicodeEncodeError):
        parse_tools("[f()]", engine)


def test_surrogate_in_source_wins_over_bad_engine():
    with pytest.raises(UnicodeEncodeError):
        parse_tools("\ud800", 42)


def test_paired_astral_character_is_fine():
    assert parse_tools('[f(a="😀")]', "nom") == [{"name": "f", "kwargs": {"a": {"String": "😀"}}}]


NUL_CASES = [
    ("nul_in_string", '[f(a="\0")]', [{"name": "f", "kwargs": {"a": {"String": "\0"}}}]),
    ("nul_around_list", "\0[f()]\0", [{"name": "f", "kwargs": {}}]),
    ("nuls_only", "\0\0\0", 'Parse error: "Parse error: Error(Error { input: \\"\\\\0\\\\0\\\\0\\", code: Char })"'),
    ("nul_in_name_position", "[\0f()]", 'Parse error: "Parse error: Error(Error { input: \\"\\\\0f()]\\", code: Char })"'),
]


@pytest.mark.parametrize("source, expected", [row[1:] for row in NUL_CASES], ids=[row[0] for row in NUL_CASES])
def test_nul_characters(source, expected):
    assert parse_or_error(source, "nom") == expected
    assert type(parse_tools(source, "logos")) is list


def test_nul_in_engine_key_is_kept_in_the_message():
    with pytest.raises(ValueError) as raised:
        parse_tools("[f()]", "nom\0logos")
    assert str(raised.value) == "Unsupported engine: nom\0logos"


# Broken string literals: each fails the whole call, and the error points at
# the call after the '['.
BROKEN_STRINGS = [
    ("hex_escape", r'[f(a="\x41")]'),
    ("unicode_escape", r'[f(a="\u0041")]'),
    ("backslash_zero", r'[f(a="\0")]'),
    ("double_escape_in_single", r"""[f(a='\"')]"""),
    ("single_escape_in_double", r"""[f(a="\'")]"""),
    ("unterminated_double", '[f(a="abc)]'),
    ("unterminated_single", "[f(a='abc)]"),
    ("backslash_at_end", '[f(a="abc\\'),
    ("quote_at_end", '[f(a="'),
    ("escaped_closing_quote", r'[f(a="abc\")]'),
]


@pytest.mark.parametrize("source", [row[1] for row in BROKEN_STRINGS], ids=[row[0] for row in BROKEN_STRINGS])
def test_broken_string_literal(source, parse_error, check_form):
    assert parse_or_error(source, "nom") == parse_error(source[1:])
    check_form(parse_tools(source, "logos"))


NUMBERS = [
    ("overflow", "1e400", math.inf),
    ("negative_overflow", "-1e400", -math.inf),
    ("just_past_largest", "1.7976931348623159e308", math.inf),
    ("largest", "1.7976931348623157e308", sys.float_info.max),
    ("negative_zero", "-0", -0.0),
    ("negative_zero_with_exponent", "-0e-999", -0.0),
    ("underflow", "2e-324", 0.0),
    ("negative_underflow", "-2e-324", -0.0),
    ("smallest_subnormal", "5e-324", 5e-324),
    ("thousand_digits", "9" * 1000, math.inf),
    ("long_exact_digits", "1" + "0" * 300, 1e300),
    ("long_fraction", "0." + "0" * 400 + "1", 0.0),
    ("huge_exponent", "1e99999999999999999999999", math.inf),
    ("tiny_exponent", "1e-99999999999999999999999", 0.0),
]


@pytest.mark.parametrize("literal, expected", [row[1:] for row in NUMBERS], ids=[row[0] for row in NUMBERS])
def test_number_limits(literal, expected, check_form):
    (result,) = parse_tools(f"[f(a={literal})]", "nom")
    value = result["kwargs"]["a"]["Number"]
    assert value == expected
    assert math.copysign(1.0, value) == math.copysign(1.0, expected)
    check_form(parse_tools(f"[f(a={literal})]", "logos"))


# --- Deep nests ------------------------------------------------------------------

# Each fails where the first '[' leaves off.
DEEP_NESTS = [
    ("million_open_brackets", lambda: "[" * MILLION, 1),
    ("million_brackets_closed", lambda: "[" * MILLION + "]" * MILLION, 1),
    ("million_brackets_as_argument", lambda: "[f(a=" + "[" * MILLION + "]" * MILLION + ")]", 1),
    ("million_braces_as_argument", lambda: "[f(a=" + '{"k": ' * MILLION + "1" + "}" * MILLION + ")]", 1),
    ("million_parentheses", lambda: "[f" + "(" * MILLION, 1),
]


def run_on_small_stack(body):
    """Runs body on a thread with a 256 KiB stack and re-raises what it raised."""
    outcome = {}

    def target():
        try:
            outcome["value"] = body()
        except BaseException as error:  # handed to the test thread
            outcome["error"] = error

    previous = threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(target=target)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


@pytest.mark.parametrize("make, failed_at", [row[1:] for row in DEEP_NESTS], ids=[row[0] for row in DEEP_NESTS])
def test_deep_nest(make, failed_at, parse_error):
    source = make()
    assert parse_or_error(source, "nom") == parse_error(source[failed_at:])
    assert type(parse_tools(source, "logos")) is list


@pytest.mark.parametrize("make, failed_at", [row[1:] for row in DEEP_NESTS], ids=[row[0] for row in DEEP_NESTS])
def test_deep_nest_on_small_stack(make, failed_at, parse_error):
    source = make()

    def parse_both():
        return parse_or_error(source, "nom"), parse_tools(source, "logos")

    message, logos_result = run_on_small_stack(parse_both)
    assert message == parse_error(source[failed_at:])
    assert type(logos_result) is list


def nested_list_form(depth):
    form = {"List": []}
    for _ in range(depth - 1):
        form = {"List": [form]}
    return form


def test_nest_of_sixty_four_converts_on_small_stack():
    # Deep enough for any real reply; within every bound the engine may choose.
    lists = "[" * 64 + "]" * 64
    braces = '{"k": ' * 64 + "None" + "}" * 64
    source = f"[f(a={lists}, b={braces})]"
    (result,) = run_on_small_stack(lambda: parse_tools(source, "nom"))
    assert result["kwargs"]["a"] == nested_list_form(64)
    braces_form = "Empty"
    for _ in range(64):
        braces_form = {"List": [{"String": "k"}, braces_form]}
    assert result["kwargs"]["b"] == braces_form


def test_nest_beyond_any_bound_fails(parse_error):
    source = "[f(a=" + "[" * 1025 + "]" * 1025 + ")]"
    assert parse_or_error(source, "nom") == parse_error(source[1:])


# --- Large replies ---------------------------------------------------------------

@pytest.fixture(scope="module")
def fifty_megabytes_of_prose():
    sentence = "The weather tool can help with that request, here it is. "
    return (sentence * (50 * MEGABYTE // len(sentence) + 1))[: 50 * MEGABYTE]


@pytest.mark.parametrize("engine", ENGINES)
def test_call_list_after_fifty_megabytes(fifty_megabytes_of_prose, engine):
    source = fifty_megabytes_of_prose + START + '[get_weather(city="Paris", days=3)]' + END
    assert parse_tools(source, engine) == [
        {"name": "get_weather", "kwargs": {"city": {"String": "Paris"}, "days": {"Number": 3.0}}}
    ]


@pytest.mark.parametrize("engine", ENGINES)
def test_fifty_megabyte_string_argument(engine):
    payload = "é" * (25 * MEGABYTE)
    (result,) = parse_tools(f'[f(a="{payload}")]', engine)
    assert result["kwargs"]["a"]["String"] == payload


def test_fifty_megabytes_without_a_call_list(fifty_megabytes_of_prose, parse_error):
    message = parse_or_error(fifty_megabytes_of_prose, "nom")
    assert message == parse_error(fifty_megabytes_of_prose)
    assert parse_tools(fifty_megabytes_of_prose, "logos") == []


def test_fifty_megabytes_of_one_unfinished_construct():
    # The token engine keeps the call whose string never closes, with the
    # value missing; the combinator engine reads no call in either.
    unfinished = "[f(a='" + "x" * (50 * MEGABYTE)
    assert parse_tools(unfinished, "logos") == [{"name": "f", "kwargs": {"a": "Empty"}}]
    assert parse_tools("[" * (50 * MEGABYTE), "logos") == []


# --- Many candidates -------------------------------------------------------------

# Texts where the search meets a candidate every few bytes.
MANY_CANDIDATES = [
    ("million_start_markers", lambda: START * MILLION, 0),
    ("start_markers_then_bracket", lambda: ("x" + START) * 100_000 + "[", 0),
    ("million_open_calls", lambda: "[f(" * MILLION, 1),
    ("million_open_strings", lambda: '[f(a="' * MILLION, 1),
    ("million_cut_markers", lambda: "<|python_start" * MILLION, 0),
]


@pytest.mark.parametrize("make, failed_at", [row[1:] for row in MANY_CANDIDATES],
                         ids=[row[0] for row in MANY_CANDIDATES])
def test_many_candidates(make, failed_at, parse_error, check_form):
    source = make()
    assert parse_or_error(source, "nom") == parse_error(source[failed_at:])
    check_form(parse_tools(source, "logos"))


def test_million_empty_lists():
    source = "[]" * MILLION
    assert parse_tools(source, "nom") == []
    assert parse_tools(source + "[f()]", "nom") == [{"name": "f", "kwargs": {}}]


# --- Memory exhaustion ------------------------------------------------------------

# Runs in a child whose address space is capped a little above what it uses:
# the engines' buffers and the result objects then fail to allocate, and the
# failing calls leave the collector on, as they found it.
MEMORY_PRESSURE = r"""
import gc, resource, sys
from quorvex_native import InternalError, parse_tools

with open("/proc/self/maps") as maps:
    mapped = maps.read()
if "libclang_rt.asan" in mapped or "libasan.so" in mapped:
    print("skip: the address sanitizer reserves more address space than any cap")
    sys.exit(0)

def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

# Two million elements take some 80 MB as engine values and over 400 MB as
# Python objects, so with 200 MB to spare only the conversion fails.
elements = "[f(a=[" + "1, " * 2_000_000 + "1])]"
others = ["[" * 20_000_000, '[f(a="' + "x" * 50_000_000 + '")]', "[f(" + "a=[1], " * 1_000_000 + ")]"]
outcomes = []
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (address_space() + 200 * 2**20, hard))
try:
    try:
        parse_tools(elements, "nom")
        outcomes.append("converted")
    except InternalError as error:
        outcomes.append((str(error), type(error.__cause__).__name__))
    for source in others:
        for engine in ("nom", "logos"):
            try:
                parse_tools(source, engine)
            except (MemoryError, InternalError, ValueError):
                pass
finally:
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

print(outcomes)
print("collector enabled:", gc.isenabled())
(result,) = parse_tools(elements, "nom")
assert len(result["kwargs"]["a"]["List"]) == 2_000_001
print("alive")
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc and RLIMIT_AS")
def test_exhausted_memory_raises_and_leaves_the_interpreter_working():
    result = subprocess.run([sys.executable, "-c", MEMORY_PRESSURE], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    if result.stdout.startswith("skip:"):
        pytest.skip(result.stdout.strip())
    assert result.stdout.splitlines() == [
        "[('conversion into Python objects failed: MemoryError', 'MemoryError')]",
        "collector enabled: True",
        "alive",
    ]


# --- Random text -----------------------------------------------------------------

FRAGMENTS = ["[", "]", "(", ")", "{", "}", ",", "=", ":", '"', "'", "\\", " ", "\n", "\t", "f", "a", "g", "x_1",
             "True", "False", "None", "1", "-", ".", "e", "+", "0", START, END, "<|", "é", "\0", "\u0301", "😀",
             "f(", "a=", "[f(", '"k": ', "?"]

random_settings = settings(max_examples=examples(300), deadline=None, suppress_health_check=[HealthCheck.too_slow])


def check_outcome(source, check_form):
    for engine in ENGINES:
        outcome = parse_or_error(source, engine)
        if type(outcome) is str:
            assert outcome.startswith('Parse error: "Parse error: Error(Error { input: \\"')
            assert outcome.endswith('\\", code: Char })"')
        else:
            check_form(outcome)


@random_settings
@given(st.lists(st.sampled_from(FRAGMENTS), max_size=40).map("".join))
def test_fragment_soup_never_breaks(check_form, source):
    check_outcome(source, check_form)


@random_settings
@given(st.text())
def test_any_text_never_breaks(check_form, source):
    check_outcome(source, check_form)


@settings(deadline=None)
@given(st.text(), st.characters(min_codepoint=0xD800, max_codepoint=0xDFFF), st.text())
def test_any_lone_surrogate_is_an_encode_error(before, surrogate, after):
    for engine in ENGINES:
        with pytest.raises(UnicodeEncodeError):
            parse_tools(before + surrogate + after, engine)


# --- Written calls read back -------------------------------------------------------

identifiers = st.from_regex(r"[A-Za-z_][A-Za-z0-9_]{0,7}", fullmatch=True)
value_identifiers = identifiers.filter(lambda name: not name.startswith(("True", "False", "None")))
spaces = st.sampled_from(["", " ", "\n", " \t\r\n "])


def written_string(draw, text):
    quote = draw(st.sampled_from(['"', "'"]))
    body = text.replace("\\", "\\\\").replace(quote, "\\" + quote)
    return quote + body + quote


@st.composite
def scalars(draw):
    kind = draw(st.sampled_from(["bool", "float", "int", "string", "identifier", "none"]))
    if kind == "bool":
        b = draw(st.booleans())
        return str(b), {"Bool": b}
    if kind == "float":
        x = draw(st.floats(allow_nan=False, allow_infinity=False))
        return repr(x), {"Number": x}
    if kind == "int":
        n = draw(st.integers(min_value=-(10**40), max_value=10**40))
        return str(n), {"Number": float(n)}
    if kind == "string":
        text = draw(st.text(max_size=12))
        return written_string(draw, text), {"String": text}
    if kind == "identifier":
        name = draw(value_identifiers)
        return name, {"Identifier": name}
    return "None", "Empty"


def joined(draw, parts):
    out = ""
    for i, part in enumerate(parts):
        if i > 0:
            out += draw(spaces) + "," + draw(spaces)
        out += part
    return out


@st.composite
def containers(draw, children):
    if draw(st.booleans()):
        items = draw(st.lists(children, max_size=4))
        written = "[" + draw(spaces) + joined(draw, [w for w, _ in items]) + draw(spaces) + "]"
        return written, {"List": [form for _, form in items]}
    entries = draw(st.lists(st.tuples(st.text(max_size=6), children), max_size=3))
    parts = [written_string(draw, key) + draw(spaces) + ":" + draw(spaces) + w for key, (w, _) in entries]
    form = []
    for key, (_, value) in entries:
        form += [{"String": key}, value]
    return "{" + draw(spaces) + joined(draw, parts) + draw(spaces) + "}", {"List": form}


values = st.recursive(scalars(), containers, max_leaves=12)


@st.composite
def calls(draw):
    name = draw(identifiers)
    arguments = draw(st.lists(st.tuples(identifiers, values), max_size=5))
    written = name + "(" + draw(spaces)
    written += joined(draw, [key + draw(spaces) + "=" + draw(spaces) + w for key, (w, _) in arguments])
    written += draw(spaces) + ")"
    kwargs = {}
    for key, (_, form) in arguments:
        kwargs[key] = form  # the last value of a repeated name wins
    return written, {"name": name, "kwargs": kwargs}


@st.composite
def replies(draw):
    listed = draw(st.lists(calls(), min_size=1, max_size=4))
    written = "[" + draw(spaces) + joined(draw, [w for w, _ in listed]) + draw(spaces) + "]"
    if draw(st.booleans()):
        written = START + written + END
    prose = st.text(alphabet=st.characters(blacklist_characters="[<", blacklist_categories=("Cs",)), max_size=20)
    return draw(prose) + written + draw(prose), [form for _, form in listed]


@settings(max_examples=examples(150), deadline=None)
@given(replies())
def test_written_calls_read_back(typed, reply):
    source, expected = reply
    assert typed(parse_tools(source, "nom")) == typed(expected)
