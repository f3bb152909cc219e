"""Parsing of the pythonic tool calls that language models emit."""

from typing import Literal, TypeAlias, TypedDict, final, overload, type_check_only

__all__ = ["parse_tools", "IncrementalParser"]

# One argument value: a one-entry dict keyed by its kind, or the plain string
# "Empty" for a missing value (None in the text). The dicts are final, so that
# a check of the key (`"String" in value`) narrows a Value to one of them.
@final
@type_check_only
class BoolValue(TypedDict):
    Bool: bool

@final
@type_check_only
class NumberValue(TypedDict):
    Number: float

@final
@type_check_only
class StringValue(TypedDict):
    String: str

@final
@type_check_only
class IdentifierValue(TypedDict):
    Identifier: str

@final
@type_check_only
class ListValue(TypedDict):
    List: list[Value]

@final
@type_check_only
class CallValue(TypedDict):
    FunctionCall: Call

Value: TypeAlias = (
    BoolValue | NumberValue | StringValue | IdentifierValue | ListValue | CallValue | Literal["Empty"]
)

@final
@type_check_only
class Call(TypedDict):
    name: str
    kwargs: dict[str, Value]

# The engine keys; any other str raises ValueError("Unsupported engine: ...").
Engine: TypeAlias = Literal["nom", "logos"]

def parse_tools(source: str, engine: Engine) -> list[Call]:
    """Parses the tool calls in a model reply.

    engine "nom" raises ValueError("Parse error: ...") when no call list can
    be read; "logos" never fails. Any other engine raises ValueError
    ("Unsupported engine: ...").
    """

# How JSON arguments are spaced: compactly, or as json.dumps writes them.
Spacing: TypeAlias = Literal["compact", "python"]

# What the "nom" engine reads: its grammar, or on top of it the forms of
# Python's literal syntax that models write ("relaxed"). Any other str raises
# ValueError.
Dialect: TypeAlias = Literal["nom", "relaxed"]

# The marker tokens around a call list: (start, end), two str that are not
# empty, neither beginning or ending with white space, the start one not
# beginning with "["; anything else raises (TypeError, ValueError).
Markers: TypeAlias = tuple[str, str]

# A call with JSON arguments: (name, the text of one JSON object).
JsonCall: TypeAlias = tuple[str, str]

# A piece of a streamed call: (index, name or None, arguments' JSON or None).
Delta: TypeAlias = tuple[int, str | None, str | None]

@overload
def find_call_lists(
    source: str,
    *,
    form: Literal["model"] = "model",
    dialect: Dialect = "nom",
    markers: Markers = ("<|python_start|>", "<|python_end|>"),
) -> list[tuple[int, int, list[Call]]]:
    """The call lists that the "nom" search reads with at least one call, in
    text order: (start, end, calls), where source[start:end] is the list's
    text with the marker tokens that belong to it (a start marker before it
    and an end marker after it, with only white space between). What lies
    outside them is the reply's message text. No call gives []. With
    form="json" the calls are those of calls_as_json (with its spacing).
    dialect and markers as for calls_as_json."""
@overload
def find_call_lists(
    source: str,
    *,
    form: Literal["json"],
    spacing: Spacing = "compact",
    dialect: Dialect = "nom",
    markers: Markers = ("<|python_start|>", "<|python_end|>"),
) -> list[tuple[int, int, list[JsonCall]]]: ...
def calls_as_json(
    source: str,
    *,
    spacing: Spacing = "compact",
    dialect: Dialect = "nom",
    markers: Markers = ("<|python_start|>", "<|python_end|>"),
) -> list[JsonCall]:
    """The calls of parse_tools(source, "nom") as (name, arguments) pairs,
    the arguments the text of one JSON object: brace literals are objects,
    integer literals integers. [] where parse_tools raises. spacing="python"
    writes the text json.dumps (ensure_ascii=False) gives for it.
    dialect="relaxed" reads Python's literal forms besides the grammar, and
    calls without brackets between the markers; markers replaces the pair of
    marker tokens read around a call list."""

@final
class IncrementalParser:
    """Streaming parser for one model reply (uses the "nom" engine, with the
    dialect and markers given here for all its methods)."""

    def __new__(
        cls, *, dialect: Dialect = "nom", markers: Markers = ("<|python_start|>", "<|python_end|>")
    ) -> IncrementalParser: ...
    def parse_chunk(self, chunk: str) -> list[Call]:
        """Appends chunk; returns every call recognised since creation or
        reset, less those equal to a call of an earlier step. Raises
        ValueError once the reply has ended."""
    def feed(self, chunk: str, final: bool = False) -> list[Call]:
        """Appends chunk; returns the calls of the call lists this step read,
        each list once. With final=True the reply is complete: after it the
        calls of all steps are those of parse_tools(reply, "nom") ([] where it
        raises), and any further chunk raises ValueError until reset()."""
    def feed_json(self, chunk: str, final: bool = False, *, spacing: Spacing = "compact") -> list[JsonCall]:
        """feed, with the calls as (name, arguments) pairs with JSON
        arguments, as calls_as_json gives them."""
    def feed_deltas(self, chunk: str, final: bool = False, *, spacing: Spacing = "compact") -> list[Delta]:
        """feed, with each call sent as it is read, before its list ends:
        (index, name, piece) first, at its '(', then (index, None, piece); the
        pieces joined are the call's arguments as JSON, complete in the step
        that reads its ')'. index numbers the calls of the reply from 0. When
        a list fails after some of its calls were sent, (index, None, None)
        takes back the calls from index on."""
    def take_text(self, final: bool = False) -> str:
        """The message text settled and not taken before: the reply outside
        the spans of find_call_lists, up to where more text can change
        nothing. final=True ends the reply (as feed's last step does; the
        calls that step reads are in get_parsed_functions()) and returns all
        the rest."""
    def reset(self) -> None: ...
    def get_parsed_functions(self) -> list[Call]: ...

class InternalError(BaseException):
    """A broken internal invariant, or a result that could not be converted."""
