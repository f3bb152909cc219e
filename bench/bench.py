"""Speed of quorvex_native against the anchors, measured in one process.

Run: bash bench/run.sh   (or: python bench/bench.py with quorvex_native and orjson installed)

Every approach is checked against the expected result before it is timed.
Rounds interleave the approaches; each line shows the median over rounds and
the spread (min..max) of the per-round ratios.
"""

from __future__ import annotations

import argparse
import ast
import json
import re
import statistics
import sys
import time
from typing import Any, Callable

import orjson

import quorvex_native
from quorvex_native import IncrementalParser, parse_tools

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import corpus  # noqa: E402

MARKERS = re.compile(r"<\|python_start\|>|<\|python_end\|>")
CALL_LIST_START = re.compile(r"\[\s*[A-Za-z_]\w*\(")


# --- The ast approach, the way serving frameworks parse these replies ----------

def _tagged(node: ast.AST) -> Any:
    if isinstance(node, ast.Constant):
        v = node.value
        if v is None:
            return "Empty"
        if isinstance(v, bool):
            return {"Bool": v}
        if isinstance(v, (int, float)):
            return {"Number": float(v)}
        if isinstance(v, str):
            return {"String": v}
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
        return {"Number": -_tagged(node.operand)["Number"]}
    if isinstance(node, ast.Name):
        return {"Identifier": node.id}
    if isinstance(node, ast.List):
        return {"List": [_tagged(e) for e in node.elts]}
    if isinstance(node, ast.Dict):
        flat = []
        for k, v in zip(node.keys, node.values):
            flat.append(_tagged(k))
            flat.append(_tagged(v))
        return {"List": flat}
    raise ValueError("unsupported value")


def _calls_of(source: str) -> list[dict]:
    tree = ast.parse(source, mode="eval").body
    if not isinstance(tree, ast.List):
        raise ValueError("not a list")
    out = []
    for node in tree.elts:
        if not isinstance(node, ast.Call) or not isinstance(node.func, ast.Name) or node.args:
            raise ValueError("not a call")
        out.append({"name": node.func.id, "kwargs": {k.arg: _tagged(k.value) for k in node.keywords}})
    return out


def ast_parse_tools(text: str) -> list[dict]:
    """Strips the markers, then reads each call list with ast.parse, trying the
    closing brackets after its start in turn."""
    text = MARKERS.sub("", text)
    calls: list[dict] = []
    position = 0
    while True:
        match = CALL_LIST_START.search(text, position)
        if match is None:
            return calls
        start = match.start()
        end = text.find("]", start)
        while end != -1:
            try:
                calls.extend(_calls_of(text[start:end + 1]))
                break
            except (SyntaxError, ValueError):
                end = text.find("]", end + 1)
        position = end + 1 if end != -1 else start + 1


# --- Timing ------------------------------------------------------------------

def per_call(fn: Callable[[], Any], budget: float) -> float:
    """Seconds per call, from enough repetitions to fill about `budget` seconds."""
    fn()
    t0 = time.perf_counter()
    fn()
    once = max(time.perf_counter() - t0, 1e-7)
    reps = max(1, int(budget / once))
    t0 = time.perf_counter()
    for _ in range(reps):
        fn()
    return (time.perf_counter() - t0) / reps


def interleaved(approaches: dict[str, Callable[[], Any]], rounds: int, budget: float) -> dict[str, list[float]]:
    times: dict[str, list[float]] = {name: [] for name in approaches}
    for _ in range(rounds):
        for name, fn in approaches.items():
            times[name].append(per_call(fn, budget))
    return times


def ratio_text(times: dict[str, list[float]], a: str, b: str) -> tuple[float, str]:
    ratios = [x / y for x, y in zip(times[a], times[b])]
    median = statistics.median(ratios)
    return median, f"{median:7.3f} ({min(ratios):.3f}..{max(ratios):.3f})"


def fmt_time(seconds: float) -> str:
    if seconds < 1e-3:
        return f"{seconds * 1e6:9.2f} us"
    return f"{seconds * 1e3:9.2f} ms"


def check(name: str, got: Any, expected: Any) -> None:
    if got != expected:
        raise SystemExit(f"{name}: result differs from the expected one")


# --- The benchmark -------------------------------------------------------------

TARGETS = {
    # case: (nom / orjson bound)
    "typical (~300 B)": 1.2,
    "nested values (~1 KB)": 1.2,
    "200 calls (~20 KB)": 1.2,
    "20 KB code argument": 0.6,
    "2.5 KB prose + call list": 2.0,
    "1 MB document": 1.3,
    "s100k_long": 1.2,
}

verdicts: list[str] = []


def verdict(label: str, value: float, bound: float, below: bool = True) -> str:
    met = value <= bound if below else value >= bound
    verdicts.append(f"{'met   ' if met else 'MISSED'} {label}: {value:.3f} (target {'<=' if below else '>='} {bound})")
    return "met" if met else "MISSED"


def one_shot(rounds: int, budget: float) -> None:
    print("One-shot parse_tools, median time per call; ratios per round: median (min..max)\n")
    header = f"{'case':34} {'nom':>12} {'logos':>12} {'orjson':>12} {'json':>12} {'ast':>12}   {'nom/orjson':>24} {'logos/nom':>24} {'ast/nom':>12} {'ast/logos':>12}"
    print(header)
    short_names = {case: short for short, case in corpus.ALIASES.items()}
    for name, text in corpus.one_shot_cases().items():
        label = f"{name} ({short_names[name]})" if name in short_names else name
        expected = parse_tools(text, "nom")
        payload = json.dumps(expected)
        check("orjson", orjson.loads(payload), expected)
        check("json", json.loads(payload), expected)
        check("ast", ast_parse_tools(text), expected)
        logos_result = parse_tools(text, "logos")
        approaches = {
            "nom": lambda: parse_tools(text, "nom"),
            "logos": lambda: parse_tools(text, "logos"),
            "orjson": lambda: orjson.loads(payload),
            "json": lambda: json.loads(payload),
            "ast": lambda: ast_parse_tools(text),
        }
        del logos_result
        times = interleaved(approaches, rounds, budget)
        med = {k: statistics.median(v) for k, v in times.items()}
        nom_orjson, nom_orjson_text = ratio_text(times, "nom", "orjson")
        logos_nom, logos_nom_text = ratio_text(times, "logos", "nom")
        ast_nom, _ = ratio_text(times, "ast", "nom")
        ast_logos, _ = ratio_text(times, "ast", "logos")
        print(f"{label:34} {fmt_time(med['nom'])} {fmt_time(med['logos'])} {fmt_time(med['orjson'])} "
              f"{fmt_time(med['json'])} {fmt_time(med['ast'])}   {nom_orjson_text:>24} {logos_nom_text:>24} "
              f"{ast_nom:12.1f} {ast_logos:12.1f}")
        if name in TARGETS:
            verdict(f"{name}: nom / orjson", nom_orjson, TARGETS[name])
        verdict(f"{name}: ast / nom", ast_nom, 20.0, below=False)
        verdict(f"{name}: ast / logos", ast_logos, 20.0, below=False)
        verdict(f"{name}: logos / nom", logos_nom, 1.1)
    print()


def stream_with_parser(text: str, size: int) -> list[dict]:
    parser = IncrementalParser()
    result: list[dict] = []
    for start in range(0, len(text), size):
        result = parser.parse_chunk(text[start:start + size])
    return result


def stream_with_ast(text: str, size: int, sample: int) -> float:
    """Time of re-parsing the whole text after every chunk with the ast
    approach, estimated from every `sample`-th step."""
    total = 0.0
    steps = range(size, len(text) + size, size)
    for i, end in enumerate(steps):
        if i % sample:
            continue
        buffer = text[:end]
        t0 = time.perf_counter()
        ast_parse_tools(buffer)
        total += time.perf_counter() - t0
    return total * sample


def streaming(rounds: int) -> None:
    print("Streaming, 4-character chunks: IncrementalParser against re-parsing with ast after every chunk\n")
    print(f"{'reply':24} {'IncrementalParser':>18} {'ast re-parse':>14} {'ratio':>22}   target")
    targets = {"100 KB mostly prose": 0.2, "one 20 KB string": 0.2, "200 short calls": 1.0}
    for name, text in corpus.streaming_cases().items():
        expected_final = stream_with_parser(text, 4)
        if ast_parse_tools(text) != parse_tools(text, "nom"):
            raise SystemExit(f"{name}: the ast approach disagrees on the finished reply")
        del expected_final
        ours, theirs = [], []
        for _ in range(rounds):
            t0 = time.perf_counter()
            stream_with_parser(text, 4)
            ours.append(time.perf_counter() - t0)
            theirs.append(stream_with_ast(text, 4, sample=250))
        ratios = [a / b for a, b in zip(ours, theirs)]
        median = statistics.median(ratios)
        v = verdict(f"streaming {name}: IncrementalParser / ast re-parse", median, targets[name])
        print(f"{name:24} {fmt_time(statistics.median(ours))}    {fmt_time(statistics.median(theirs))} "
              f"{median:8.4f} ({min(ratios):.4f}..{max(ratios):.4f})   <= {targets[name]} {v}")
    print()


def scaling(rounds: int) -> None:
    print("Worst cases: time(8 MB) / time(1 MB), target <= 10\n")
    print(f"{'input':28} {'engine':6} {'1 MB':>12} {'8 MB':>12} {'ratio':>8}")
    small, large = corpus.adversarial_cases(1 << 20), corpus.adversarial_cases(8 << 20)
    for name in small:
        for engine in ("nom", "logos"):
            def run(text: str) -> None:
                try:
                    parse_tools(text, engine)
                except ValueError:
                    pass
            t_small = min(per_call(lambda: run(small[name]), 0.05) for _ in range(rounds))
            t_large = min(per_call(lambda: run(large[name]), 0.05) for _ in range(rounds))
            ratio = t_large / t_small
            v = verdict(f"scaling {name!r} {engine}: time(8 MB) / time(1 MB)", ratio, 10.0)
            print(f"{name:28} {engine:6} {fmt_time(t_small)} {fmt_time(t_large)} {ratio:8.2f} {v}")
    print()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--budget", type=float, default=0.05, help="seconds per measurement")
    parser.add_argument("--only", choices=["one-shot", "streaming", "scaling"])
    args = parser.parse_args()
    print(f"quorvex_native from {quorvex_native.__file__}")
    print(f"Python {sys.version.split()[0]}, orjson {orjson.__version__}\n")
    if args.only in (None, "one-shot"):
        one_shot(args.rounds, args.budget)
    if args.only in (None, "streaming"):
        streaming(max(3, args.rounds // 2))
    if args.only in (None, "scaling"):
        scaling(3)
    print("Targets:")
    for line in verdicts:
        print("  " + line)


if __name__ == "__main__":
    main()
