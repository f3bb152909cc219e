"""What the installed quorvex_native offers, and the few calls the parsers make
through it.

The parsers need the spans with their JSON calls in one pass
(find_call_lists(form="json", spacing=...)), the last step of a stream marked
(feed_json(final=...)) and the calls in pieces (feed_deltas). The options
that other marker families and the Python forms need (dialect=, markers=)
come in a later quorvex_native: each is probed once at import, by calling
with it (a builtin that lacks a keyword raises TypeError), and a parser whose
module lacks what it needs is refused when vLLM starts.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import quorvex_native
from quorvex_native import IncrementalParser, find_call_lists

PYTHON_MARKERS = ("<|python_start|>", "<|python_end|>")

# What the native calls may raise besides Exception: a broken invariant.
FAILURES: tuple[type[BaseException], ...] = (Exception, quorvex_native.InternalError)


def _works(call: Callable[[], Any]) -> bool:
    try:
        call()
    except Exception:
        return False
    return True


# find_call_lists(source, form="json", spacing=...): the spans and the JSON calls in one pass.
SPANS_WITH_JSON = _works(lambda: find_call_lists("", form="json", spacing="python"))
# feed_json(chunk, final=..., spacing=...): each call exactly once, the last step marked.
FEED_FINAL = _works(lambda: IncrementalParser().feed_json("", final=True, spacing="python"))
# feed_deltas(chunk, final=..., spacing=...): the calls piece by piece.
FEED_DELTAS = _works(lambda: IncrementalParser().feed_deltas("", final=True, spacing="python"))
# find_call_lists(..., dialect=..., markers=...) and IncrementalParser(dialect=..., markers=...).
SPAN_OPTIONS = _works(
    lambda: find_call_lists("", form="json", dialect="nom", markers=PYTHON_MARKERS, spacing="python")
)
STREAM_OPTIONS = _works(lambda: IncrementalParser(dialect="nom", markers=PYTHON_MARKERS))
# dialect="relaxed": the Python forms beyond the strict grammar, in one shot and streamed alike.
RELAXED = (
    SPAN_OPTIONS
    and STREAM_OPTIONS
    and _works(lambda: find_call_lists("", form="json", dialect="relaxed", spacing="python"))
    and _works(lambda: IncrementalParser(dialect="relaxed"))
)
# Markers other than the default pair need both the one-shot and the streaming options.
OTHER_MARKERS = SPAN_OPTIONS and STREAM_OPTIONS

# What every parser needs, by what names it to someone who has to upgrade.
CORE = {
    'find_call_lists(form="json", spacing=)': SPANS_WITH_JSON,
    "IncrementalParser.feed_json(final=, spacing=)": FEED_FINAL,
    "IncrementalParser.feed_deltas": FEED_DELTAS,
}


def missing(markers: tuple[str, str], needs_relaxed: bool) -> list[str]:
    """What the installed module lacks for a parser of these markers."""
    lacking = [name for name, present in CORE.items() if not present]
    if markers != PYTHON_MARKERS and not OTHER_MARKERS:
        lacking.append("markers= (on find_call_lists and IncrementalParser)")
    if needs_relaxed and not RELAXED:
        lacking.append('dialect="relaxed"')
    return lacking


def best_dialect() -> str:
    return "relaxed" if RELAXED else "nom"


def _options(dialect: str, markers: tuple[str, str]) -> dict[str, Any]:
    # The defaults are left out, so that a module without the options serves them.
    options: dict[str, Any] = {}
    if dialect != "nom":
        options["dialect"] = dialect
    if markers != PYTHON_MARKERS:
        options["markers"] = markers
    return options


def read_reply(text: str, dialect: str, markers: tuple[str, str]) -> tuple[str, list[tuple[str, str]]]:
    """The reply's message text (outside its call lists) and its calls as
    (name, arguments JSON) pairs, json.dumps' spacing."""
    lists = find_call_lists(text, form="json", spacing="python", **_options(dialect, markers))
    if not lists:
        return text, []
    pieces = []
    calls = []
    position = 0
    for start, end, list_calls in lists:
        pieces.append(text[position:start])
        calls += list_calls
        position = end
    pieces.append(text[position:])
    return "".join(pieces), calls


def new_stream(dialect: str, markers: tuple[str, str]) -> IncrementalParser:
    return IncrementalParser(**_options(dialect, markers))


def capabilities() -> dict[str, bool]:
    return {
        "spans_with_json": SPANS_WITH_JSON,
        "feed_final": FEED_FINAL,
        "feed_deltas": FEED_DELTAS,
        "span_options": SPAN_OPTIONS,
        "stream_options": STREAM_OPTIONS,
        "relaxed": RELAXED,
        "other_markers": OTHER_MARKERS,
    }
