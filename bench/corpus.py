"""Deterministic benchmark replies, generated from a seed."""

from __future__ import annotations

import random

START, END = "<|python_start|>", "<|python_end|>"

WORDS = (
    "the model looks at the request and decides which tool fits best before it answers the user "
    "with a short summary of what it found along with a few notes about sources and caveats"
).split()


def prose(rng: random.Random, size: int) -> str:
    """Plain sentences without brackets, about `size` bytes."""
    out: list[str] = []
    length = 0
    while length < size:
        sentence = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 16))).capitalize() + ". "
        out.append(sentence)
        length += len(sentence)
    return "".join(out)[:size]


def scalar(rng: random.Random) -> str:
    """One argument value of a common kind: a short string, an integer, a
    decimal, or True, False or None."""
    kinds = [
        lambda: f'"{rng.choice(WORDS)} {rng.choice(WORDS)}"',
        lambda: str(rng.randint(0, 10_000)),
        lambda: f"{rng.uniform(-100, 100):.3f}",
        lambda: rng.choice(["True", "False", "None"]),
    ]
    return rng.choice(kinds)()


def call(rng: random.Random, index: int) -> str:
    """One short call with a few arguments of the common kinds."""
    args = ", ".join(f"arg_{k}={scalar(rng)}" for k in range(rng.randint(1, 4)))
    return f"tool_{index % 17}({args})"


def code_argument(rng: random.Random, size: int) -> str:
    """A string literal of about `size` bytes of source code with escapes."""
    lines = []
    length = 0
    while length < size:
        name = rng.choice(WORDS)
        line = f'def {name}_{length}(x):\\n    return x[\\"{name}\\"] + \\"\\\\t\\" if x else {{}}\\n'
        lines.append(line)
        length += len(line)
    return '"' + "".join(lines) + '"'


def nested_value(rng: random.Random, depth: int) -> str:
    if depth == 0:
        return rng.choice(['"leaf"', "1.5", "True", "None", "'q'"])
    if rng.random() < 0.5:
        return "[" + ", ".join(nested_value(rng, depth - 1) for _ in range(3)) + "]"
    return "{" + ", ".join(f'"k{i}": {nested_value(rng, depth - 1)}' for i in range(3)) + "}"


def one_shot_cases(seed: int = 20261220) -> dict[str, str]:
    rng = random.Random(seed)
    cases: dict[str, str] = {}
    cases["one call (~60 B)"] = '[get_weather(city="Paris", days=3, units="metric")]'
    cases["typical (~300 B)"] = (
        START
        + "["
        + ", ".join(
            [
                'get_weather(city="Paris", days=3, units="metric")',
                'search(query="best restaurants near the Louvre", limit=5, open_now=True)',
                'book_table(restaurant_id="r-10293", party_size=4, time="19:30", notes=None)',
            ]
        )
        + "]"
        + END
    )
    cases["nested values (~1 KB)"] = (
        "[configure(" + ", ".join(f"option_{i}={nested_value(rng, 3)}" for i in range(3)) + ")]"
    )
    cases["20 KB code argument"] = f"[write_file(path=\"src/app.py\", content={code_argument(rng, 20_000)})]"
    cases["2.5 KB prose + call list"] = (
        prose(rng, 1200) + " [" + call(rng, 1) + ", " + call(rng, 2) + "] " + prose(rng, 1200)
    )
    cases["200 calls (~20 KB)"] = "[" + ", ".join(call(rng, i) for i in range(200)) + "]"
    parts = []
    length = 0
    index = 0
    while length < 1_000_000:
        piece = prose(rng, rng.randint(2_000, 8_000)) + " [" + call(rng, index) + "] "
        parts.append(piece)
        length += len(piece)
        index += 1
    cases["1 MB document"] = "".join(parts)
    cases.update(named_cases())
    return cases


# Names the issues use for cases of the one-shot table: an existing case keeps
# its name and answers to the short one too.
ALIASES = {"long_string": "20 KB code argument"}

REPLY_100K = 100_000


def fill(rng: random.Random, pieces: list[str], size: int = REPLY_100K) -> str:
    """The pieces with prose before, between and after them, `size` characters
    in all (the prose split evenly)."""
    room = max(0, size - sum(map(len, pieces)))
    gaps = len(pieces) + 1
    out = []
    for i, piece in enumerate(pieces):
        out.append(prose(rng, room // gaps) + " ")
        out.append(piece)
    out.append(" " + prose(rng, size - sum(map(len, out)) - 1))
    return "".join(out)


def named_cases(seed: int = 20261222) -> dict[str, str]:
    """The 100 KB replies the issues name, each from a generator of its own."""
    rng = random.Random(seed)
    long_call = f'[write_file(path="src/app.py", content={code_argument(rng, 60_000)})]'
    calls = [call(rng, i) for i in range(200)]
    lists = []
    for k in range(60):  # 200 calls in 60 lists of 3 or 4; a third between the markers
        body = "[" + ", ".join(calls[k * 200 // 60:(k + 1) * 200 // 60]) + "]"
        lists.append(START + body + END if k % 3 == 0 else body)
    return {
        "s100k_long": fill(rng, [long_call]),
        "s100k_prose": fill(rng, ["[" + call(rng, i) + "]" for i in range(3)]),
        "s100k_calls": fill(rng, lists),
    }


def streaming_cases(seed: int = 20261221) -> dict[str, str]:
    rng = random.Random(seed)
    cases: dict[str, str] = {}
    text = prose(rng, 49_000) + " [" + call(rng, 1) + ", " + call(rng, 2) + "] " + prose(rng, 50_000)
    cases["100 KB mostly prose"] = text
    calls = []
    length = 0
    index = 0
    while length < 100_000 and index < 200:
        calls.append(call(rng, index))
        length += len(calls[-1])
        index += 1
    body = "[" + ", ".join(calls) + "]"
    cases["200 short calls"] = prose(rng, max(0, 100_000 - len(body))) + body
    cases["one 20 KB string"] = (
        prose(rng, 40_000) + f" [write_file(path=\"a.txt\", content={code_argument(rng, 20_000)})] " + prose(rng, 40_000)
    )
    return cases


def adversarial_cases(size: int) -> dict[str, str]:
    """Texts built to make a naive search quadratic, of about `size` bytes."""
    def repeat(unit: str) -> str:
        return unit * (size // len(unit))

    return {
        "[": repeat("["),
        "<|python_start|>": repeat(START),
        "[f(a=": repeat("[f(a="),
        '"[': repeat('"['),
        "unterminated strings": repeat("[f(a='abc, "),
        "\\": repeat("\\"),
        "many arguments in one call": "[f(" + ", ".join(f"a{i}={i % 10}" for i in range(size // 10)) + ")]",
    }
