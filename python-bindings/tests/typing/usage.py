"""Typed use of the module, as a serving stack would write it.

scripts/test.sh checks this file with `mypy --strict` against the installed
stubs (quorvex_native-stubs), then runs it. Each `type: ignore[code]` marks a
misuse that the stubs must reject: strict mode reports an ignore that is no
longer needed, so a stub that stops rejecting it fails the check.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, assert_type

import json

from quorvex_native import IncrementalParser, InternalError, calls_as_json, find_call_lists, parse_tools

if TYPE_CHECKING:  # names of the stubs only
    from quorvex_native import Call, Dialect, Engine, Markers, Value


def render(value: Value) -> str:
    """Python-like text of one value; each kind is told by its key."""
    if value == "Empty":
        return "None"
    if "Bool" in value:
        return repr(assert_type(value["Bool"], bool))
    if "Number" in value:
        return repr(assert_type(value["Number"], float))
    if "String" in value:
        return repr(assert_type(value["String"], str))
    if "Identifier" in value:
        return assert_type(value["Identifier"], str)
    if "List" in value:
        return "[" + ", ".join(render(item) for item in value["List"]) + "]"
    return render_call(assert_type(value["FunctionCall"], "Call"))


def render_call(call: Call) -> str:
    arguments = ", ".join(f"{name}={render(value)}" for name, value in call["kwargs"].items())
    return f"{call['name']}({arguments})"


def calls_of(reply: str, engine: Engine = "nom") -> list[str]:
    try:
        return [render_call(call) for call in parse_tools(reply, engine)]
    except ValueError:
        return []


def streamed(chunks: list[str]) -> list[str]:
    parser = IncrementalParser()
    for chunk in chunks:
        parser.parse_chunk(chunk)
    calls = [render_call(call) for call in parser.get_parsed_functions()]
    parser.reset()
    return calls


def message_and_calls(reply: str) -> tuple[str, list[str]]:
    """The text shown to the user, and the calls, of one reply."""
    message, position, calls = [], 0, []
    for start, end, found in find_call_lists(reply):
        message.append(reply[position:start])
        position = end
        calls += [render_call(call) for call in found]
    message.append(reply[position:])
    return "".join(message), calls


def forwarded(chunks: list[str]) -> tuple[str, list[tuple[str, dict[str, object]]]]:
    """What a serving stack forwards while a reply streams in: the settled
    message text, and each call as soon as it is complete, with JSON arguments."""
    parser = IncrementalParser()
    shown: list[str] = []
    calls: list[tuple[str, dict[str, object]]] = []
    for chunk in chunks:
        calls += [(name, json.loads(arguments)) for name, arguments in parser.feed_json(chunk)]
        shown.append(parser.take_text())
    calls += [(name, json.loads(arguments)) for name, arguments in parser.feed_json("", final=True)]
    shown.append(parser.take_text())
    whole = IncrementalParser().feed("".join(chunks), final=True)
    assert [call["name"] for call in whole] == [name for name, _ in calls]
    return "".join(shown), calls


def streamed_calls(chunks: list[str]) -> list[tuple[str, str]]:
    """Each call as it is read, its arguments' JSON growing piece by piece,
    dropped again when its list fails."""
    parser = IncrementalParser()
    names: list[str] = []
    arguments: list[str] = []
    for step, chunk in enumerate(chunks):
        for number, name, piece in parser.feed_deltas(chunk, step == len(chunks) - 1, spacing="python"):
            if piece is None:
                del names[number:], arguments[number:]
            elif name is not None:
                names.append(name)
                arguments.append(piece)
            else:
                arguments[number] += piece
    return list(zip(names, arguments))


def tool_calls(reply: str, dialect: Dialect = "relaxed", markers: Markers | None = None) -> list[tuple[str, str]]:
    """The calls of a reply from a model that writes Python's own forms,
    between its own marker tokens when it has them."""
    if markers is None:
        return calls_as_json(reply, dialect=dialect)
    return calls_as_json(reply, dialect=dialect, markers=markers)


def streamed_relaxed(chunks: list[str], markers: Markers) -> list[str]:
    parser = IncrementalParser(dialect="relaxed", markers=markers)
    names = [call["name"] for chunk in chunks for call in parser.feed(chunk)]
    return names + [call["name"] for call in parser.feed("", final=True)]


def misuses() -> None:
    calls_as_json("[f()]", dialect="loose")  # type: ignore[arg-type]
    calls_as_json("[f()]", markers=["<a>", "</a>"])  # type: ignore[arg-type]
    IncrementalParser(dialect="python")  # type: ignore[arg-type]
    find_call_lists("[f()]", markers=("<a>",))  # type: ignore[arg-type]
    parse_tools("[f()]", "nmo")  # type: ignore[arg-type]
    parse_tools("[f()]")  # type: ignore[call-arg]
    IncrementalParser().parse_chunk(b"[f()]")  # type: ignore[arg-type]
    IncrementalParser().take_text("yes")  # type: ignore[arg-type]
    IncrementalParser().feed("[f()]", final=1)  # type: ignore[arg-type]
    IncrementalParser().feed_deltas("[f()]", spacing="wide")  # type: ignore[arg-type]
    IncrementalParser().feed_deltas("[f()]")[0][1].upper()  # type: ignore[union-attr]
    find_call_lists("[f()]")[0][2][0]["args"]  # type: ignore[typeddict-item]
    calls_as_json("[f()]")[0][1]["a"]  # type: ignore[index]
    calls_as_json("[f()]", spacing="wide")  # type: ignore[arg-type]
    find_call_lists("[f()]", form="json")[0][2][0]["name"]  # type: ignore[call-overload]
    call = parse_tools("[f(a=1)]", "nom")[0]
    call["args"]  # type: ignore[typeddict-item]
    value = call["kwargs"]["a"]
    if value != "Empty" and "Number" in value:
        value["String"]  # type: ignore[typeddict-item]


def main() -> None:
    reply = '<|python_start|>[get_weather(city="Paris", days=3, units=None), plot(p=[1, True], f=g)]<|python_end|>'
    expected = ["get_weather(city='Paris', days=3.0, units=None)", "plot(p=[1.0, True], f=g)"]
    assert calls_of(reply) == expected, calls_of(reply)
    assert calls_of("no call here") == []
    escaped = r'[f(a="x\"y")]'
    assert parse_tools(escaped, "nom")[0]["kwargs"] == {"a": {"String": 'x"y'}}
    assert parse_tools(escaped, "logos")[0]["kwargs"] == {"a": {"String": r'x\"y'}}
    assert streamed([reply[:30], reply[30:]]) == expected
    assert message_and_calls("Checking. [f(a=1)] Done.") == ("Checking.  Done.", ["f(a=1.0)"])
    chunks = ["Sure. [set_user(ad", 'dress={"city": "SF"}, age=3', "7)] Bye."]
    assert forwarded(chunks) == ("Sure.  Bye.", [("set_user", {"address": {"city": "SF"}, "age": 37})])
    assert streamed_calls(chunks) == [("set_user", '{"address": {"city": "SF"}, "age": 37}')]
    assert streamed_calls(["[f(a=1), g(", "b=2) oops"]) == []
    assert calls_as_json("[f(n=007)]") == [("f", '{"n":7}')]
    assert calls_as_json("[f(n=[1, 2.5])]", spacing="python") == [("f", '{"n": [1, 2.5]}')]
    (start, end, pairs), = find_call_lists("Hi [f(a=1)]", form="json", spacing="python")
    name, arguments = pairs[0]
    assert (start, end, name, arguments) == (3, 11, "f", '{"a": 1}')
    assert tool_calls("[f(p=(1, 2), s='it\\'s')]") == [("f", '{"p":[1,2],"s":"it\'s"}')]
    assert tool_calls("[f(p=(1, 2))]", dialect="nom") == []
    tagged = "<function_calls>f(a=1)\ng()</function_calls>"
    assert tool_calls(tagged, markers=("<function_calls>", "</function_calls>")) == [("f", '{"a":1}'), ("g", "{}")]
    assert streamed_relaxed([tagged[:20], tagged[20:]], ("<function_calls>", "</function_calls>")) == ["f", "g"]
    (_, _, relaxed_calls), = find_call_lists("[math.sqrt(x=.5,)]", dialect="relaxed")
    assert relaxed_calls[0]["name"] == "math.sqrt"
    assert issubclass(InternalError, BaseException)
    print("typed usage: ok")


if __name__ == "__main__":
    main()
