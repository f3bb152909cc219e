"""Model replies the tests share, by what reads them."""

from __future__ import annotations

from dataclasses import dataclass

START, END = "<|python_start|>", "<|python_end|>"

# Replies that are one call list in the strict grammar and nothing else: vLLM's
# built-in "pythonic" parser reads every one of them.
STRICT_LISTS = {
    "one call": "[get_weather(city='San Francisco', metric='celsius')]",
    "two calls, both quotes": "[get_weather(city=\"Paris\"), get_time(zone='Europe/Paris')]",
    "no arguments": "[get_time()]",
    "every kind of value": "[register_user(name='Ada', age=37, tags=['admin', 'ops'], "
    "address={'city': 'SF', 'zip': None}, active=True, banned=False, score=-1.5)]",
    "numbers": "[set_values(small=1e-3, big=12345678901234567890, exact=2.50, zero=-0.0, huge=1.5e300, e=2E5)]",
    "non-ASCII text": "[translate(text='héllo wörld ✓ 日本語', target=\"ß\")]",
    "escapes": "[write_file(path='C:\\\\temp\\\\a.txt', text='line one\\nline two\\ttabbed', quote='it\\'s')]",
    "brackets in strings": "[search(query='f(x) = [1, 2]; g(y)', filters={'op': '=', 'close': \"]\"})]",
    "a line break after": "[get_weather(city='Paris')]\n",
    "empty values": "[empty(a='', b=[], c={})]",
    "nested values": "[nested(matrix=[[1, 2], [3, 4]], spec={'inner': {'deep': [True, None]}})]",
    "JSON literals": "[flags(on=true, off=false, nothing=null)]",
    "thirty calls": "[" + ", ".join(f"step(n={n})" for n in range(30)) + "]",
}

# The same lists between the markers, as Llama 4 writes them: vLLM's built-in
# "llama4_pythonic" parser reads these.
MARKED_LISTS = {name: START + text + END for name, text in STRICT_LISTS.items() if not text.endswith("\n")}

# Lists in the Python forms beyond the strict grammar, each read by vLLM's
# built-in "pythonic" parser.
RELAXED_LISTS = {
    "\\u escape": "[get_weather(city='S\\u00e3o Paulo')]",
    "\\x escape": "[echo(text='\\x41\\x42')]",
    "other quote escaped": "[say(a=\"it\\'s\", b='a \\\"word\\\"')]",
    "triple quotes": "[note(text='''first line\nsecond line''')]",
    "raw string": "[match(pattern=r'\\d+\\.\\d+')]",
    "tuple and set": "[resize(size=(800, 600), tags={'a', 'b'})]",
    "trailing comma in a value": "[sum_up(values=[1, 2,])]",
    "trailing comma in a call": "[get_weather(city='Paris',)]",
    "Python numbers": "[number(a=+1, b=.5, c=1_000, d=0x10)]",
    "non-string keys": "[lookup(table={1: 'one', 2: 'two'})]",
}


@dataclass(frozen=True)
class Prose:
    """A reply of message text and call lists: the parts at odd places are lists."""

    parts: tuple[str, ...]

    @property
    def text(self) -> str:
        return "".join(self.parts)

    @property
    def message(self) -> str:
        return "".join(self.parts[0::2])

    @property
    def lists(self) -> tuple[str, ...]:
        return self.parts[1::2]


# Call lists with message text around them, which the built-in parser leaves
# as text: the calls expected are those it reads from each list alone.
PROSE = {
    "text before": Prose(("Let me check that. ", "[get_weather(city='Paris')]", "")),
    "text after": Prose(("", "[get_weather(city='Paris')]", " I'll report back.")),
    "text around markers": Prose(("Sure:\n", START + "[get_weather(city='Paris'), get_time()]" + END, "\nDone.")),
    "two lists": Prose(("First ", "[lookup(x=1)]", " then ", "[lookup(y=2)]", " and that's all.")),
    "non-ASCII around": Prose(("Voilà — ", "[translate(text='ça')]", " ✓")),
    "a list of numbers before": Prose(("Scores [1, 2, 3]; now: ", "[record(scores=[1, 2, 3])]", "")),
}

# Replies without a call list that can be read: all of it is message text.
NO_CALLS = {
    "prose": "The weather is nice today.",
    "empty": "",
    "empty list": "[]",
    "list of numbers": "[1, 2, 3]",
    "comprehension": "Use [f(x) for x in range(3)] for that.",
    "start marker alone": START,
    "start marker cut short": "Thinking <|python_st",
    "markdown link": "See [the docs](https://example.invalid/docs) and [this](x).",
}

# A call that repeats in a later list: the same call twice in the reply.
REPEATED = {
    "same call in two lists": "[get_weather(city='Paris')] and once more: [get_weather(city='Paris')]",
}

DEEP = "[f(a=" + "[" * 100 + "]" * 100 + ")]"

# Where the plugin reads a reply otherwise than vLLM's built-in "pythonic"
# parser, on purpose: (reply, calls, content) as the plugin reads it.
DIVERGENT = {
    # The built-in's pattern wants a name right after "[" and reads nothing.
    "line breaks inside": (
        "[\n    get_weather(city='Oslo'),\n    get_weather(city='Bergen')\n]",
        [("get_weather", '{"city": "Oslo"}'), ("get_weather", '{"city": "Bergen"}')],
        None,
    ),
    # The built-in reads the first list and drops the rest of the reply.
    "two lists on two lines": ("[lookup(x=1)]\n[lookup(y=2)]", [("lookup", '{"x": 1}'), ("lookup", '{"y": 2}')], None),
    # The built-in drops what follows the list when Python can parse it.
    "a comment after": ("[lookup(x=1)] # done", [("lookup", '{"x": 1}')], " # done"),
    # JSON has no infinity; the built-in writes Infinity, which no JSON parser reads.
    "a number beyond doubles": ("[scale(x=1e400)]", [("scale", '{"x": null}')], None),
    # A bare name is read as a string; the built-in reads no call.
    "a bare name": ("[convert(unit=celsius)]", [("convert", '{"unit": "celsius"}')], None),
}

# Lists that fail after their first argument began: no call in one shot.
# Streamed by pieces, the call's start has been sent by then.
FAILING_LATE = {
    "cut short": "Calling [get_weather(city='Paris'",
    "cut short in a string": "[write_file(path='notes.txt', text='The first li",
    # Values nest at most 64 levels deep, so that no reply exhausts the stack;
    # vLLM's built-in parser reads this one.
    "too deep": DEEP,
}

# Forms of the relaxed dialect that vLLM's built-in "pythonic" parser does not
# read: (reply, calls, content) as the plugin reads them.
RELAXED_DIVERGENT = {
    "a trailing comma after the last call": (
        "[get_weather(city='LA', metric='C'), ]", [("get_weather", '{"city": "LA", "metric": "C"}')], None),
    "a dotted name": ("[maps.route(to='Oslo')]", [("maps.route", '{"to": "Oslo"}')], None),
    "a name with a dash": ("[get-time(zone='UTC')]", [("get-time", '{"zone": "UTC"}')], None),
    "arguments from a dict": ("[f(**{'a': 1, 'b': [2]})]", [("f", '{"a": 1, "b": [2]}')], None),
}
