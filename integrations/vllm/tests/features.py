"""The module API that some tests need, probed on the installed module itself
(not through the plugin), so that those tests turn on once it is there."""

from __future__ import annotations

import pytest
from quorvex_native import IncrementalParser, find_call_lists

MARKERS = ("<|tool_call_start|>", "<|tool_call_end|>")


def _works(call) -> bool:
    try:
        call()
    except Exception:
        return False
    return True


# name -> (what the module lacks when the probe fails, whether it has it)
FEATURES = {
    "relaxed": (
        'find_call_lists(dialect="relaxed") and IncrementalParser(dialect="relaxed")',
        _works(lambda: find_call_lists("", dialect="relaxed")) and _works(lambda: IncrementalParser(dialect="relaxed")),
    ),
    "markers": (
        "find_call_lists(markers=) and IncrementalParser(markers=)",
        _works(lambda: find_call_lists("", form="json", markers=MARKERS, spacing="python"))
        and _works(lambda: IncrementalParser(markers=MARKERS)),
    ),
}


def has(name: str) -> bool:
    return FEATURES[name][1]


def needs(*names: str) -> list[pytest.MarkDecorator]:
    """skipif marks for a test or case that needs the named features."""
    return [pytest.mark.skipif(not has(name), reason=f"needs {FEATURES[name][0]}") for name in names]


def requires(*names: str):
    """A decorator: the test is skipped while the module lacks the named features."""

    def decorate(test):
        for mark in needs(*names):
            test = mark(test)
        return test

    return decorate
