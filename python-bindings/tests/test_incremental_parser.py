"""IncrementalParser as Python sees it: the type, its signatures and argument
errors, the results of a stream, the independence of instances and returned
objects, and the refusal of calls that come back into a busy instance."""

import codecs
import contextlib
import inspect
import re
import subprocess
import sys
import weakref

import pytest

from quorvex_native import IncrementalParser, parse_tools

F_CALL = {"name": "f", "kwargs": {"a": {"Number": 1.0}}}


def feed(parser, *chunks):
    result = None
    for chunk in chunks:
        result = parser.parse_chunk(chunk)
    return result


# --- The type ---------------------------------------------------------------


def test_type_names():
    assert IncrementalParser.__module__ == "quorvex_native"
    assert IncrementalParser.__name__ == "IncrementalParser"
    assert IncrementalParser.__qualname__ == "IncrementalParser"


def test_type_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Derived", (IncrementalParser,), {})


@pytest.mark.parametrize("attribute", ["anything", "reset", "__dict__"])
def test_instances_take_no_attributes(attribute):
    parser = IncrementalParser()
    with pytest.raises(AttributeError):
        setattr(parser, attribute, 1)
    assert not hasattr(parser, "__dict__")


def test_instances_support_no_weak_references():
    with pytest.raises(TypeError):
        weakref.ref(IncrementalParser())


def test_import_raises_no_warning():
    result = subprocess.run([sys.executable, "-W", "error", "-c", "import quorvex_native"], capture_output=True,
                            text=True, timeout=120)
    assert (result.returncode, result.stderr) == (0, "")


@pytest.mark.parametrize("target, signature", [
    (IncrementalParser, "(*, dialect='nom', markers=('<|python_start|>', '<|python_end|>'))"),
    (IncrementalParser.parse_chunk, "(self, /, chunk)"),
    (IncrementalParser.feed, "(self, /, chunk, final=False)"),
    (IncrementalParser.feed_json, "(self, /, chunk, final=False, *, spacing='compact')"),
    (IncrementalParser.feed_deltas, "(self, /, chunk, final=False, *, spacing='compact')"),
    (IncrementalParser.reset, "(self, /)"),
    (IncrementalParser.get_parsed_functions, "(self, /)"),
], ids=["class", "parse_chunk", "feed", "feed_json", "feed_deltas", "reset", "get_parsed_functions"])
def test_signatures(target, signature):
    assert str(inspect.signature(target)) == signature


# --- Arguments -------------------------------------------------------------------


@pytest.mark.parametrize("args, kwargs, message", [
    ((1,), {}, r"IncrementalParser\(\) takes no positional arguments"),
    ((), {"chunk": "[f()]"}, r"IncrementalParser\(\) got an unexpected keyword argument 'chunk'"),
    (("a", "b"), {"x": 1}, r"IncrementalParser\(\) takes no positional arguments"),
    (("relaxed",), {}, r"IncrementalParser\(\) takes no positional arguments"),
], ids=["positional", "keyword", "both", "dialect_by_position"])
def test_constructor_takes_only_its_options_by_keyword(args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        IncrementalParser(*args, **kwargs)


def test_chunk_by_position_or_keyword():
    by_position, by_keyword = IncrementalParser(), IncrementalParser()
    assert by_position.parse_chunk("[f(a=1)]") == [F_CALL]
    assert by_keyword.parse_chunk(chunk="[f(a=1)]") == [F_CALL]


def chunk_errors(method):
    """The argument errors of a method that takes a chunk, in its own name;
    feed and feed_json also take `final`."""
    name = re.escape(method)
    extra = ((lambda p: getattr(p, method)(")]", ")]"), TypeError,
              rf"{name}\(\) takes exactly 1 positional argument \(2 given\)") if method == "parse_chunk" else
             (lambda p: getattr(p, method)(")]", False, 1), TypeError,
              rf"{name}\(\) takes at most 2 positional arguments \(3 given\)"))
    return [
        (lambda p: getattr(p, method)(), TypeError, rf"{name}\(\) missing required argument 'chunk'"),
        extra,
        (lambda p: getattr(p, method)(")]", chunk=")]"), TypeError, rf"argument for {name}\(\) given by name \('chunk'\)"),
        (lambda p: getattr(p, method)(text=")]"), TypeError, rf"{name}\(\) got an unexpected keyword argument 'text'"),
        (lambda p: getattr(p, method)(")]", text=""), TypeError, rf"{name}\(\) got an unexpected keyword argument 'text'"),
        (lambda p: getattr(p, method)(5), TypeError, rf"{name}\(\) argument 'chunk' must be str, not int"),
        (lambda p: getattr(p, method)(b")]"), TypeError, r"argument 'chunk' must be str, not bytes"),
        (lambda p: getattr(p, method)(None), TypeError, r"argument 'chunk' must be str, not NoneType"),
        (lambda p: getattr(p, method)("\ud800"), UnicodeEncodeError, "surrogates not allowed"),
        (lambda p: getattr(p, method)(")]\udfff"), UnicodeEncodeError, "surrogates not allowed"),
        (lambda p: getattr(p, method)("é\udc80)]"), UnicodeEncodeError, "surrogates not allowed"),
    ]


CHUNK_ERROR_IDS = ["missing", "extra_positional", "given_twice", "unknown_keyword", "unknown_keyword_with_chunk",
                   "int", "bytes", "none", "lone_high_surrogate", "lone_low_surrogate_after_a_completion",
                   "surrogate_after_other_text"]


# Each call fails between the opening of a list and its completion; the
# completion must still give the call, so the failed call changed nothing.
@pytest.mark.parametrize("call, error, message", [
    *chunk_errors("parse_chunk"),
    *chunk_errors("feed"),
    (lambda p: p.feed(")]", final=1), TypeError, r"feed\(\) argument 'final' must be bool, not int"),
    (lambda p: p.feed_json(")]", "yes"), TypeError, r"feed_json\(\) argument 'final' must be bool, not str"),
    (lambda p: p.reset(1), TypeError, r"reset\(\) takes no arguments \(1 given\)"),
    (lambda p: p.reset(hard=True), TypeError, r"reset\(\) takes no keyword arguments"),
    (lambda p: p.get_parsed_functions(0), TypeError, r"get_parsed_functions\(\) takes no arguments \(1 given\)"),
], ids=[*(f"parse_chunk_{i}" for i in CHUNK_ERROR_IDS), *(f"feed_{i}" for i in CHUNK_ERROR_IDS),
        "feed_final_int", "feed_json_final_str", "reset_positional", "reset_keyword", "get_parsed_functions_positional"])
def test_argument_errors_leave_the_state_untouched(call, error, message):
    parser = IncrementalParser()
    assert parser.parse_chunk("[g()] [f(a=1") == [{"name": "g", "kwargs": {}}]
    with pytest.raises(error, match=message):
        call(parser)
    assert parser.get_parsed_functions() == [{"name": "g", "kwargs": {}}]
    assert parser.parse_chunk(")]") == [{"name": "g", "kwargs": {}}, F_CALL]


@pytest.mark.parametrize("method, args", [
    (IncrementalParser.parse_chunk, ("[f()]",)),
    (IncrementalParser.feed, ("[f()]",)),
    (IncrementalParser.reset, ()),
    (IncrementalParser.get_parsed_functions, ()),
], ids=["parse_chunk", "feed", "reset", "get_parsed_functions"])
@pytest.mark.parametrize("receiver", [object(), "[f()]", None], ids=["object", "str", "none"])
def test_methods_refuse_other_receivers(method, args, receiver):
    with pytest.raises(TypeError, match="IncrementalParser"):
        method(receiver, *args)


# --- Streams ---------------------------------------------------------------------


def test_stream_grows_the_reported_list():
    text = '<|python_start|>[get_weather(city="Paris", days=3), get_time()]<|python_end|>'
    parser = IncrementalParser()
    previous = []
    for start in range(0, len(text), 4):
        result = parser.parse_chunk(text[start:start + 4])
        assert result[:len(previous)] == previous
        previous = result
    assert previous == parse_tools(text, "nom") == [
        {"name": "get_weather", "kwargs": {"city": {"String": "Paris"}, "days": {"Number": 3.0}}},
        {"name": "get_time", "kwargs": {}},
    ]
    assert parser.get_parsed_functions() == previous


@pytest.mark.parametrize("size", [1, 3, 4, 64])
def test_feed_reports_each_list_once_by_its_place(size):
    text = ('Sure. <|python_start|>[get_weather(city="Paris", days=3), get_time()]<|python_end|> and '
            '[f(a=1)] then [g(x=[1, {"k": "see"}])] [f(a=1.0)]')
    fed, chunked = IncrementalParser(), IncrementalParser()
    added = []
    for start in range(0, len(text), size):
        chunk = text[start:start + size]
        added += fed.feed(chunk)
        chunked.parse_chunk(chunk)
    added += fed.feed("", final=True)
    assert added == parse_tools(text, "nom")
    assert [call["name"] for call in added] == ["get_weather", "get_time", "f", "g", "f"]
    # parse_chunk's list leaves out f(a=1.0), equal to the f(a=1) of an
    # earlier step; both entries keep that list.
    assert fed.get_parsed_functions() == chunked.get_parsed_functions() == added[:-1]


def test_feed_and_parse_chunk_share_one_stream():
    parser = IncrementalParser()
    assert parser.feed("[f(a=1") == []
    assert parser.parse_chunk(")] [g(") == [F_CALL]
    assert parser.feed(")]") == [{"name": "g", "kwargs": {}}]
    assert parser.feed("") == []
    assert parser.feed(" [f(a=1)]") == [F_CALL]  # a list of its own, though its call was reported before
    returned = parser.feed(" [h()]")
    returned[0]["name"] = "changed"
    assert parser.get_parsed_functions() == [F_CALL, {"name": "g", "kwargs": {}}, {"name": "h", "kwargs": {}}]


@pytest.mark.parametrize("text", ["[run(cmd='[rm(path=\"/\")]')]", '[f(a="[g()]", b=\'x]\')]'])
def test_a_call_list_inside_a_string_is_never_reported(text):
    parser = IncrementalParser()
    names = [call["name"] for character in text for call in parser.feed(character)]
    names += [call["name"] for call in parser.feed("", final=True)]
    assert names == [call["name"] for call in parse_tools(text, "nom")] == [text[1:text.index("(")]]


ENDED = r"the reply has ended: reset\(\) the parser before feeding another"


@pytest.mark.parametrize("end", [lambda p: p.feed(")]", final=True), lambda p: p.feed_json(")]", True),
                                 lambda p: p.feed(")]") and p.take_text(final=True)],
                         ids=["feed", "feed_json", "take_text"])
def test_no_chunk_after_the_end(end):
    parser = IncrementalParser()
    parser.feed("Hi [f(a=1")
    end(parser)
    for step in (lambda: parser.feed("[g()]"), lambda: parser.feed("", final=True), lambda: parser.feed_json(""),
                 lambda: parser.parse_chunk("")):
        with pytest.raises(ValueError, match=ENDED):
            step()
    # What was read stays, and the rest of the message text can still be taken.
    assert parser.get_parsed_functions() == [F_CALL]
    assert parser.take_text() in ("Hi ", "")
    assert parser.take_text(final=True) == ""
    parser.reset()
    assert parser.feed("[g()]", final=True) == [{"name": "g", "kwargs": {}}]


def test_empty_chunk_returns_the_current_list():
    parser = IncrementalParser()
    assert parser.parse_chunk("") == []
    assert parser.parse_chunk("[f(a=1)] [f(") == [F_CALL]
    assert parser.parse_chunk("") == [F_CALL]


def test_reset():
    parser = IncrementalParser()
    assert parser.reset() is None
    assert feed(parser, "[f(a=1)]", " [g(") == [F_CALL]
    assert parser.reset() is None
    assert parser.get_parsed_functions() == []
    # The unfinished list went with the reset; what was reported is reported again.
    assert parser.parse_chunk(")]") == []
    assert parser.parse_chunk("[f(a=1)]") == [F_CALL]


def test_instances_are_independent():
    first, second = IncrementalParser(), IncrementalParser()
    assert first.parse_chunk("[f(a=1") == []
    assert second.parse_chunk("[g()]") == [{"name": "g", "kwargs": {}}]
    assert first.parse_chunk(")]") == [F_CALL]
    second.reset()
    assert first.get_parsed_functions() == [F_CALL]
    assert second.get_parsed_functions() == []


def test_every_return_is_a_new_object():
    parser = IncrementalParser()
    expected = [{"name": "f", "kwargs": {"a": {"List": [{"Number": 1.0}, {"List": [{"String": "k"}, "Empty"]}]}}}]
    first = parser.parse_chunk("[f(a=[1, {'k': None}])]")
    assert first == expected
    first[0]["kwargs"]["a"]["List"][1]["List"].append("changed")
    first[0]["kwargs"]["b"] = "Empty"
    first[0]["name"] = "g"
    first.append({})
    second = parser.get_parsed_functions()
    third = parser.parse_chunk("")
    assert second == third == expected
    assert second is not first and third is not second
    assert second[0] is not third[0]
    assert second[0]["kwargs"] is not third[0]["kwargs"]


# --- Calls back into a busy instance -------------------------------------------------
#
# No collection runs while a call builds its result (the collector is paused,
# test_collector.py), so neither a gc callback nor the finaliser of a garbage
# cycle comes back into the instance from there. What still runs Python code
# while a step holds its instance is the conversion of its chunk to UTF-8: a
# lone surrogate makes it call the codec error handler registered as
# "strict", and a handler of one's own may call the parser, then hand back a
# replacement with which the step goes on. get_parsed_functions, take_text and
# reset run no Python code while they hold the instance.

LARGE_REPLY = "[" + ", ".join(f"call_{i}(index={i}, tags=['a', 'b'], extra={{'k': None}})" for i in range(3000)) + "]"

REFUSED = {
    "get_parsed_functions": "RuntimeError: Already mutably borrowed",
    "parse_chunk": "RuntimeError: Already borrowed",
    "feed": "RuntimeError: Already borrowed",
    "feed_json": "RuntimeError: Already borrowed",
    "take_text": "RuntimeError: Already borrowed",
    "reset": "RuntimeError: Already borrowed",
}


class Reentry:
    """Called from inside a busy call: the first time after it is armed,
    calls each method of the parser and records what each call did."""

    def __init__(self, parser):
        self.parser = parser
        self.armed = False
        self.outcomes = None

    def __call__(self):
        if not self.armed:
            return
        self.armed = False
        outcomes = {}
        for name, call in [("get_parsed_functions", lambda: len(self.parser.get_parsed_functions())),
                           ("parse_chunk", lambda: self.parser.parse_chunk(" [injected()]") and "returned"),
                           ("feed", lambda: self.parser.feed(" [injected()]") and "returned"),
                           ("feed_json", lambda: self.parser.feed_json(" [injected()]") and "returned"),
                           ("take_text", lambda: self.parser.take_text()),
                           ("reset", lambda: self.parser.reset())]:
            try:
                outcomes[name] = call()
            except RuntimeError as error:
                outcomes[name] = f"RuntimeError: {error}"
        self.outcomes = outcomes


@contextlib.contextmanager
def from_strict_handler(reentry):
    """Registers a handler as "strict" that calls reentry and replaces what
    it is given by "?"; the interpreter's own is back on leaving."""
    strict = codecs.lookup_error("strict")
    calls = []

    def handler(error):
        calls.append(error)
        reentry()
        return "?", error.end

    codecs.register_error("strict", handler)
    try:
        ("probe " + chr(0xD800)).encode()
        if not calls:
            pytest.skip("this interpreter does not hand lone surrogates to a handler registered as strict")
        yield
    finally:
        codecs.register_error("strict", strict)


@pytest.mark.parametrize("busy_call, expected_result", [
    (lambda parser, chunk: parser.parse_chunk(chunk), lambda calls: calls),
    (lambda parser, chunk: parser.feed(chunk), lambda calls: calls[3000:]),
    (lambda parser, chunk: parser.feed_json(chunk), lambda calls: [("after", '{"x":"?"}')]),
], ids=["during_parse_chunk", "during_feed", "during_feed_json"])
def test_calls_from_a_chunk_conversion_into_a_busy_instance_are_refused(busy_call, expected_result):
    parser = IncrementalParser()
    parser.parse_chunk(LARGE_REPLY)
    reentry = Reentry(parser)
    # Made here, not a constant: a str keeps the UTF-8 form it was given once.
    chunk = " [after(x='" + chr(0xD800) + "')]"
    with from_strict_handler(reentry):
        reentry.armed = True
        result = busy_call(parser, chunk)
    assert reentry.outcomes == REFUSED
    calls = parser.get_parsed_functions()
    assert len(calls) == 3001
    assert calls[2999] == {"name": "call_2999", "kwargs": {
        "index": {"Number": 2999.0},
        "tags": {"List": [{"String": "a"}, {"String": "b"}]},
        "extra": {"List": [{"String": "k"}, "Empty"]},
    }}
    assert calls[3000] == {"name": "after", "kwargs": {"x": {"String": "?"}}}
    # The busy call went on with the replacement, and nothing of the refused
    # calls took effect: the instance works as before.
    assert result == expected_result(calls)
    assert parser.take_text() == " "
    assert parser.parse_chunk(" [later()]")[3001:] == [{"name": "later", "kwargs": {}}]
    parser.reset()
    assert parser.get_parsed_functions() == []
