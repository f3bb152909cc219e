"""Parsing of the pythonic tool calls that language models emit."""

from typing import Literal, TypeAlias, TypedDict, final

__all__ = ["parse_tools", "IncrementalParser"]

class _BoolValue(TypedDict):
    Bool: bool

class _NumberValue(TypedDict):
    Number: float

class _StringValue(TypedDict):
    String: str

class _IdentifierValue(TypedDict):
    Identifier: str

class _ListValue(TypedDict):
    List: list[Value]

class _CallValue(TypedDict):
    FunctionCall: Call

# One argument value: a one-entry dict keyed by its variant, or the plain
# string "Empty" for a missing value (None in the text).
Value: TypeAlias = (
    _BoolValue | _NumberValue | _StringValue | _IdentifierValue | Literal["Empty"] | _ListValue | _CallValue
)

class Call(TypedDict):
    name: str
    kwargs: dict[str, Value]

Engine: TypeAlias = Literal["nom", "logos"]

def parse_tools(source: str, engine: str) -> list[Call]:
    """Parses the tool calls in a model reply.

    engine "nom" raises ValueError("Parse error: ...") when no call list can
    be read; "logos" never fails. Any other engine raises ValueError
    ("Unsupported engine: ...").
    """

@final
class IncrementalParser:
    """Streaming parser for one model reply (uses the "nom" engine)."""

    def __init__(self) -> None: ...
    def parse_chunk(self, chunk: str) -> list[Call]:
        """Appends chunk; returns every call recognised since creation or reset."""
    def reset(self) -> None: ...
    def get_parsed_functions(self) -> list[Call]: ...

class InternalError(BaseException):
    """A broken internal invariant, or a result that could not be converted."""
