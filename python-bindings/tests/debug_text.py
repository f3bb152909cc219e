"""The debug text of the Python form of calls, as the call model prints it
(`FunctionCall { name: "f", kwargs: {"a": Number(3.0)} }`), with the argument
names sorted so that a result has one text whatever the order of its dict.

Printing also checks the form: exact types (a Number holds a float, never an
int), one-entry tag dicts, call dicts with the keys "name" then "kwargs". A
result that is not the Python form of calls raises AssertionError.

Which characters the quoted form writes as \\u{hex} is decided with the
interpreter's unicodedata, whose Unicode version may be older than the
module's tables, and with the combining marks (Mn, Me) standing for the
grapheme-extending characters: texts in the shared corpus keep to characters
on which the two agree."""

import math
import unicodedata

_ESCAPES = {"\0": "\\0", "\t": "\\t", "\n": "\\n", "\r": "\\r", "\\": "\\\\", '"': '\\"'}
_HEX_WRITTEN = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs", "Mn", "Me"}


def _written(character):
    if character in _ESCAPES:
        return _ESCAPES[character]
    if character != " " and unicodedata.category(character) in _HEX_WRITTEN:
        return "\\u{%x}" % ord(character)
    return None


_ASCII_ESCAPED = [chr(code) for code in range(128) if _written(chr(code)) is not None]


def quoted(text):
    """The text between double quotes, escaped as the debug texts escape it."""
    # Error texts can be megabytes long: each kind of character to escape is
    # looked up once and replaced in one pass, the backslash first, since the
    # other escapes bring backslashes of their own.
    candidates = _ASCII_ESCAPED if text.isascii() else set(text)
    escaped = sorted((c for c in candidates if _written(c) is not None and c in text), key=lambda c: c != "\\")
    if len(escaped) > 64:
        return '"' + "".join(_written(c) or c for c in text) + '"'
    for character in escaped:
        text = text.replace(character, _written(character))
    return '"' + text + '"'


def number_text(x):
    """The shortest digits that read back as x: exponential form from 1e16 on
    and below 1e-4, else decimal with at least one digit after the point."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    text = repr(x)  # the same shortest digits, and the same two thresholds
    if "e" not in text:
        return text
    mantissa, exponent = text.split("e")
    return mantissa + "e" + str(int(exponent))


def value_text(value):
    if type(value) is str:
        assert value == "Empty", f"a bare str that is not 'Empty': {value!r}"
        return "Empty"
    assert type(value) is dict and len(value) == 1, f"not a one-entry tag dict: {value!r}"
    ((tag, payload),) = value.items()
    if tag == "Bool":
        assert type(payload) is bool, value
        return "Bool(true)" if payload else "Bool(false)"
    if tag == "Number":
        assert type(payload) is float, value
        return f"Number({number_text(payload)})"
    if tag in ("String", "Identifier"):
        assert type(payload) is str, value
        return f"{tag}({quoted(payload)})"
    if tag == "List":
        assert type(payload) is list, value
        return "List([" + ", ".join(value_text(item) for item in payload) + "])"
    if tag == "FunctionCall":
        return f"FunctionCall({call_text(payload)})"
    raise AssertionError(f"unknown tag {tag!r}")


def call_text(call):
    assert type(call) is dict and list(call) == ["name", "kwargs"], f"not a call dict: {call!r}"
    name, kwargs = call["name"], call["kwargs"]
    assert type(name) is str and type(kwargs) is dict, call
    assert all(type(key) is str for key in kwargs), call
    entries = ", ".join(f"{quoted(key)}: {value_text(kwargs[key])}" for key in sorted(kwargs))
    return f"FunctionCall {{ name: {quoted(name)}, kwargs: {{{entries}}} }}"


def calls_text(calls):
    """One debug text per call, in order."""
    assert type(calls) is list, f"not a list: {calls!r}"
    return [call_text(call) for call in calls]
