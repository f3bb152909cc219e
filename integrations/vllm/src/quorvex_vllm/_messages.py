"""vLLM's streaming objects, made from values the parsers know to be valid.

A streamed reply gets an update every few characters, and making one through
pydantic (a DeltaMessage, its DeltaToolCall and that one's DeltaFunctionCall,
each validated, two of them through vLLM's hook that looks for unknown
fields) costs ten times what reading the characters does. The values here
are always of the fields' types, so the objects are made as pydantic's own
model_construct makes them, without its generic pass over the fields: the
same instance state that validation leaves. At import the two ways are
compared on every shape the parsers make; should a pydantic release store
its instances otherwise, the validated constructors are used instead.
"""

from __future__ import annotations

from typing import Any

from vllm.entrypoints.generate.base.protocol import DeltaFunctionCall, DeltaMessage, DeltaToolCall

_set = object.__setattr__


# What pydantic's constructors leave in an instance: its fields' values in
# their order, the names of those given, the extra fields (a dict where the
# model allows them) and the private attributes (none here).
_FUNCTION, _TOOL_CALL, _MESSAGE = DeltaFunctionCall, DeltaToolCall, DeltaMessage
_new_function, _new_tool_call, _new_message = (cls.__new__ for cls in (_FUNCTION, _TOOL_CALL, _MESSAGE))
_EXTRA = tuple(cls.model_config.get("extra") == "allow" for cls in (_FUNCTION, _TOOL_CALL, _MESSAGE))


def _function(name: str | None, arguments: str) -> DeltaFunctionCall:
    function = _new_function(_FUNCTION)
    _set(function, "__dict__", {"name": name, "arguments": arguments})
    _set(function, "__pydantic_fields_set__", {"name", "arguments"} if name is not None else {"arguments"})
    _set(function, "__pydantic_extra__", {} if _EXTRA[0] else None)
    _set(function, "__pydantic_private__", None)
    return function


def _fast_first(index: int, call_id: str, name: str, arguments: str) -> DeltaToolCall:
    call = _new_tool_call(_TOOL_CALL)
    _set(call, "__dict__", {"id": call_id, "type": "function", "index": index, "function": _function(name, arguments)})
    _set(call, "__pydantic_fields_set__", {"id", "type", "index", "function"})
    _set(call, "__pydantic_extra__", {} if _EXTRA[1] else None)
    _set(call, "__pydantic_private__", None)
    return call


def _fast_piece(index: int, arguments: str) -> DeltaToolCall:
    call = _new_tool_call(_TOOL_CALL)
    _set(call, "__dict__", {"id": None, "type": None, "index": index, "function": _function(None, arguments)})
    _set(call, "__pydantic_fields_set__", {"index", "function"})
    _set(call, "__pydantic_extra__", {} if _EXTRA[1] else None)
    _set(call, "__pydantic_private__", None)
    return call


def _fast_message(content: str | None, tool_calls: list[DeltaToolCall]) -> DeltaMessage:
    message = _new_message(_MESSAGE)
    _set(message, "__dict__", {"role": None, "content": content, "reasoning": None, "tool_calls": tool_calls})
    _set(message, "__pydantic_fields_set__", {"content", "tool_calls"})
    _set(message, "__pydantic_extra__", {} if _EXTRA[2] else None)
    _set(message, "__pydantic_private__", None)
    return message


def _validated_first(index: int, call_id: str, name: str, arguments: str) -> DeltaToolCall:
    return DeltaToolCall(
        index=index, id=call_id, type="function", function=DeltaFunctionCall(name=name, arguments=arguments)
    )


def _validated_piece(index: int, arguments: str) -> DeltaToolCall:
    return DeltaToolCall(index=index, function=DeltaFunctionCall(arguments=arguments))


def _validated_message(content: str | None, tool_calls: list[DeltaToolCall]) -> DeltaMessage:
    return DeltaMessage(content=content, tool_calls=tool_calls)


def _state(instance: Any) -> Any:
    """What makes an instance what it is to pydantic, nested objects included."""
    if isinstance(instance, list):
        return [_state(item) for item in instance]
    if not hasattr(instance, "__pydantic_fields_set__"):
        return instance
    return (
        type(instance),
        {key: _state(value) for key, value in instance.__dict__.items()},
        instance.__pydantic_fields_set__,
        instance.__pydantic_extra__,
        instance.__pydantic_private__,
        instance.model_dump_json(),
        instance.model_dump_json(exclude_unset=True),
    )


def _samples(first, piece, message) -> list[Any]:
    return [
        message("text", []),
        message(None, [first(0, "chatcmpl-tool-0", "f", "{")]),
        message("text", [piece(1, '"a": 1}'), first(2, "chatcmpl-tool-1", "g", '{"b": [')]),
    ]


def _agree() -> bool:
    try:
        fast = _samples(_fast_first, _fast_piece, _fast_message)
        validated = _samples(_validated_first, _validated_piece, _validated_message)
        return _state(fast) == _state(validated) and fast == validated
    except Exception:
        return False


UNVALIDATED = _agree()
if UNVALIDATED:
    first_delta, piece_delta, message = _fast_first, _fast_piece, _fast_message
else:
    first_delta, piece_delta, message = _validated_first, _validated_piece, _validated_message
