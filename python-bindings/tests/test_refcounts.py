"""Reference counts around every entry point, for calls that return and calls
that raise: the arguments and the objects the module shares between results
keep their counts, and every object of a result that is not shared is owned
exactly once, by the result itself.

Shared between results, by design: the fixed keys ("name", "kwargs", the
variant tags), the "Empty" marker, and the str objects of function and
argument names, which the module keeps in a small cache.

Immortal objects are left out where the interpreter reports them (3.14 on):
their count means nothing. The module, built for the 3.11 stable ABI, still
increments it (3.11's Py_INCREF knows no immortal objects), and a newer
interpreter's Py_DECREF leaves it alone, so it drifts upwards harmlessly."""

import sys

import pytest

from quorvex_native import IncrementalParser, parse_tools

REPLY = '<|python_start|>[get_weather(city="Paris", days=3, units=None), plot(points=[[0, 1.5]], style={"color": "red"}, ok=True)]<|python_end|>'


def fresh(text):
    """A str object of its own: not interned, not shared with a constant."""
    return "".join(list(text))


is_immortal = getattr(sys, "_is_immortal", lambda obj: False)


def shared_objects():
    """Objects that results share, and so must never be left holding an extra
    reference: the module, its type and exception, the singletons, and the
    cached names of REPLY's calls."""
    import quorvex_native

    (first, second) = parse_tools(REPLY, "nom")
    names = [first["name"], second["name"], *first["kwargs"], *second["kwargs"]]
    return [quorvex_native, IncrementalParser, quorvex_native.InternalError, True, False, None, "Empty", *names]


# Each row: a name and a function that makes one call and returns the objects
# whose counts must not change. The call may raise; whatever it raises is
# dropped at once, as a server would after logging it.
def parse_tools_call(source, engine, raises=None):
    def make():
        args = (fresh(source), fresh(engine) if isinstance(engine, str) else engine)

        def call():
            try:
                parse_tools(*args)
            except raises or ():
                pass

        return call, args

    return make


def parser_call(method, chunk=None, raises=None, feed_first=None):
    def make():
        parser = IncrementalParser()
        if feed_first is not None:
            parser.parse_chunk(feed_first)
        args = () if chunk is None else (fresh(chunk) if isinstance(chunk, str) else chunk,)

        def call():
            try:
                getattr(parser, method)(*args)
            except raises or ():
                pass

        return call, (parser, *args)

    return make


def constructor_call(*args, **kwargs):
    def make():
        def call():
            try:
                IncrementalParser(*args, **kwargs)
            except TypeError:
                pass

        return call, (*args, *kwargs.values())

    return make


CALLS = [
    ("parse_tools_nom", parse_tools_call(REPLY, "nom")),
    ("parse_tools_logos", parse_tools_call(REPLY, "logos")),
    ("parse_tools_nom_parse_error", parse_tools_call("no call here", "nom", ValueError)),
    ("parse_tools_unknown_engine", parse_tools_call(REPLY, "Nom", ValueError)),
    ("parse_tools_surrogate", parse_tools_call("[f(a='\ud800')]", "nom", UnicodeEncodeError)),
    ("parse_tools_engine_not_str", parse_tools_call(REPLY, 3.5, TypeError)),
    ("parse_chunk", parser_call("parse_chunk", REPLY)),
    ("parse_chunk_incomplete", parser_call("parse_chunk", "[f(a=1", feed_first="x ")),
    ("parse_chunk_surrogate", parser_call("parse_chunk", "\udc80", UnicodeEncodeError, feed_first=REPLY)),
    ("parse_chunk_not_str", parser_call("parse_chunk", b"[f()]", TypeError)),
    ("get_parsed_functions", parser_call("get_parsed_functions", feed_first=REPLY)),
    ("reset", parser_call("reset", feed_first=REPLY)),
    ("constructor", constructor_call()),
    ("constructor_with_argument", constructor_call(fresh("unexpected"))),
    ("constructor_with_keyword", constructor_call(chunk=fresh("unexpected"))),
]


@pytest.mark.parametrize("make", [row[1] for row in CALLS], ids=[row[0] for row in CALLS])
def test_calls_leave_reference_counts_alone(make):
    call, arguments = make()
    watched = [obj for obj in [*arguments, *shared_objects()] if not is_immortal(obj)]
    call()  # first use: the interpreter may cache a str's UTF-8 form
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(100):
        call()
    after = [sys.getrefcount(obj) for obj in watched]
    assert after == before


def counts_of(tree):
    """The reference counts of every list, dict, float and String or
    Identifier text in a result, in a fixed walk order; shared objects and the
    interpreter's one-character str singletons are left out. Comparing the
    walk of a result with that of a copy built in Python shows a reference too
    many or too few wherever it is."""
    counts = []

    def walk(obj):
        if type(obj) is list:
            for i in range(len(obj)):
                item = obj[i]
                counts.append(sys.getrefcount(item))
                del item
                walk(obj[i])
        elif type(obj) is dict:
            for key in list(obj):
                value = obj[key]
                if type(value) is float or type(value) in (list, dict) or (
                    key in ("String", "Identifier") and len(value) >= 2
                ):
                    counts.append(sys.getrefcount(value))
                del value
                walk(obj[key])

    walk(tree)
    return counts


def copied(tree):
    """tree rebuilt from new objects, each owned once."""
    if type(tree) is list:
        return [copied(item) for item in tree]
    if type(tree) is dict:
        return {fresh(key): copied(value) for key, value in tree.items()}
    if type(tree) is float:
        return float(repr(tree))
    if type(tree) is str and len(tree) >= 2 and tree != "Empty":
        return fresh(tree)
    return tree


# Each row: a name and a function that returns one result.
def parse_chunk_result():
    parser = IncrementalParser()
    parser.parse_chunk(REPLY[:40])
    return parser.parse_chunk(REPLY[40:])


def get_parsed_functions_result():
    parser = IncrementalParser()
    parser.parse_chunk(REPLY)
    return parser.get_parsed_functions()


RESULTS = [
    ("parse_tools_nom", lambda: parse_tools(REPLY, "nom")),
    ("parse_tools_logos", lambda: parse_tools(REPLY, "logos")),
    ("parse_chunk", parse_chunk_result),
    ("get_parsed_functions", get_parsed_functions_result),
]


@pytest.mark.parametrize("produce", [row[1] for row in RESULTS], ids=[row[0] for row in RESULTS])
def test_results_are_owned_once(produce):
    result = produce()
    copy = copied(result)
    assert result == copy and len(result) == 2
    assert sys.getrefcount(result) == sys.getrefcount(copy)
    assert counts_of(result) == counts_of(copy)


def test_parser_is_freed_with_its_last_reference():
    # The instance holds a reference to its type, given back on release.
    before = sys.getrefcount(IncrementalParser)
    parsers = [IncrementalParser() for _ in range(100)]
    for parser in parsers:
        parser.parse_chunk(REPLY)
    assert sys.getrefcount(IncrementalParser) == before + 100
    del parser, parsers
    assert sys.getrefcount(IncrementalParser) == before
