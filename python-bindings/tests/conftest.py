"""Helpers shared by the tests: the expected error message and a check of the
Python form of a result."""

import pytest
from hypothesis import settings

from debug_text import quoted
from emulation import EMULATED, examples

# Properties that keep the default count scale with the rest under emulation.
if EMULATED:
    settings.register_profile("emulated", max_examples=examples(100))
    settings.load_profile("emulated")


def parse_error_message(rest):
    """The ValueError message of the nom engine for a failure at `rest`."""
    return "Parse error: " + quoted("Parse error: Error(Error { input: " + quoted(rest) + ", code: Char })")


def check_value_form(value):
    if type(value) is str:
        assert value == "Empty"
        return
    assert type(value) is dict and len(value) == 1, value
    ((tag, payload),) = value.items()
    expected_types = {"Bool": bool, "Number": float, "String": str, "Identifier": str, "List": list,
                      "FunctionCall": dict}
    assert tag in expected_types, tag
    assert type(payload) is expected_types[tag], value
    if tag == "List":
        for item in payload:
            check_value_form(item)
    elif tag == "FunctionCall":
        check_call_form(payload)


def check_call_form(call):
    assert type(call) is dict
    assert list(call) == ["name", "kwargs"]
    assert type(call["name"]) is str
    assert type(call["kwargs"]) is dict
    for key, value in call["kwargs"].items():
        assert type(key) is str
        check_value_form(value)


def check_calls_form(result):
    """Asserts that result is the Python form of a list of calls."""
    assert type(result) is list
    for call in result:
        check_call_form(call)


@pytest.fixture(scope="session")
def parse_error():
    return parse_error_message


@pytest.fixture(scope="session")
def check_form():
    return check_calls_form


def typed_form(obj):
    """obj with every scalar tagged by its type, so that comparing two forms
    tells 3 from 3.0, True from 1 and -0.0 from 0.0; dicts still compare
    whatever their order."""
    if type(obj) is dict:
        return {key: typed_form(value) for key, value in obj.items()}
    if type(obj) is list:
        return [typed_form(item) for item in obj]
    return (type(obj).__name__, repr(obj))


@pytest.fixture(scope="session")
def typed():
    return typed_form
