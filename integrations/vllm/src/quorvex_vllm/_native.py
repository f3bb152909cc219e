"""What the installed quorvex_native offers, and the few calls the parsers make
through it.

The module grows keyword arguments over its releases (markers, dialects, the
spacing of the JSON text, a final step, argument pieces). Each is probed once
at import, by calling with it (a builtin that lacks a keyword raises
TypeError). Where a feature is missing, the parsers fall back on what every
release has, and each fallback below names the call that replaces it.
"""

from __future__ import annotations

import json
from collections.abc import Callable
from typing import Any

import quorvex_native
from quorvex_native import IncrementalParser, calls_as_json, find_call_lists

PYTHON_MARKERS = ("<|python_start|>", "<|python_end|>")

# What the native calls may raise besides Exception: a broken invariant.
FAILURES: tuple[type[BaseException], ...] = (Exception, quorvex_native.InternalError)


def _works(call: Callable[[], Any]) -> bool:
    try:
        call()
    except Exception:
        return False
    return True


# find_call_lists(source, form=..., dialect=..., markers=..., spacing=...)
SPANS_WITH_JSON = _works(
    lambda: find_call_lists("", form="json", dialect="nom", markers=PYTHON_MARKERS, spacing="python")
)
# IncrementalParser(dialect=..., markers=...)
STREAM_OPTIONS = _works(lambda: IncrementalParser(dialect="nom", markers=PYTHON_MARKERS))
# feed_json(chunk, final=..., spacing=...): each call exactly once, the last step marked.
FEED_FINAL = _works(lambda: IncrementalParser().feed_json("", final=True, spacing="python"))
# feed_deltas(chunk, final=..., spacing=...): the calls piece by piece.
FEED_DELTAS = hasattr(IncrementalParser, "feed_deltas") and _works(
    lambda: IncrementalParser().feed_deltas("", final=True, spacing="python")
)
# dialect="relaxed": the Python forms beyond the strict grammar, in one shot and streamed alike.
RELAXED = (
    SPANS_WITH_JSON
    and STREAM_OPTIONS
    and _works(lambda: find_call_lists("", dialect="relaxed"))
    and _works(lambda: IncrementalParser(dialect="relaxed"))
)
# Markers other than the default pair need both the one-shot and the streaming options.
OTHER_MARKERS = SPANS_WITH_JSON and STREAM_OPTIONS


def best_dialect() -> str:
    return "relaxed" if RELAXED else "nom"


_decode = json.JSONDecoder().decode
_encode = json.JSONEncoder(ensure_ascii=False).encode


def python_spacing(arguments: str) -> str:
    """The arguments JSON with json.dumps' separators, non-ASCII as itself.

    Only for a module without spacing="python", whose JSON is compact.
    """
    return _encode(_decode(arguments))


def read_reply(text: str, dialect: str, markers: tuple[str, str]) -> tuple[str, list[tuple[str, str]]]:
    """The reply's message text (outside its call lists) and its calls as
    (name, arguments JSON) pairs, json.dumps' spacing."""
    if SPANS_WITH_JSON:
        lists = find_call_lists(text, form="json", dialect=dialect, markers=markers, spacing="python")
        calls = [call for _, _, list_calls in lists for call in list_calls]
    else:
        # Without form="json": the spans from one pass and the JSON calls from
        # a second, respaced here; both read the lists in the same order.
        if markers != PYTHON_MARKERS:
            raise RuntimeError("this quorvex_native reads no markers but <|python_start|> <|python_end|>")
        lists = find_call_lists(text)
        calls = [(name, python_spacing(arguments)) for name, arguments in calls_as_json(text)] if lists else []
        if len(calls) != sum(len(list_calls) for _, _, list_calls in lists):
            raise RuntimeError("find_call_lists and calls_as_json read different calls")
    if not lists:
        return text, []
    pieces = []
    position = 0
    for start, end, _ in lists:
        pieces.append(text[position:start])
        position = end
    pieces.append(text[position:])
    return "".join(pieces), calls


def new_stream(dialect: str, markers: tuple[str, str]) -> IncrementalParser:
    if STREAM_OPTIONS:
        return IncrementalParser(dialect=dialect, markers=markers)
    # Without dialect= and markers=: the strict grammar and the default markers.
    if markers != PYTHON_MARKERS:
        raise RuntimeError("this quorvex_native streams no markers but <|python_start|> <|python_end|>")
    return IncrementalParser()


def feed_calls(stream: IncrementalParser, chunk: str, final: bool) -> list[tuple[str, str]]:
    """The calls of the lists this step read, each once, json.dumps' spacing."""
    if FEED_FINAL:
        return stream.feed_json(chunk, final=final, spacing="python")
    # Without final=: a list is reported by the step that reads its end, so the
    # last step adds nothing; without spacing=, the JSON is respaced here. This
    # feed_json leaves out a call equal to one that an earlier step reported.
    calls = stream.feed_json(chunk) if chunk else None
    return [(name, python_spacing(arguments)) for name, arguments in calls] if calls else []


def feed_deltas(stream: IncrementalParser, chunk: str, final: bool) -> list[tuple[int, str | None, str | None]]:
    return stream.feed_deltas(chunk, final=final, spacing="python")


def capabilities() -> dict[str, bool]:
    return {
        "spans_with_json": SPANS_WITH_JSON,
        "stream_options": STREAM_OPTIONS,
        "feed_final": FEED_FINAL,
        "feed_deltas": FEED_DELTAS,
        "relaxed": RELAXED,
        "other_markers": OTHER_MARKERS,
    }
