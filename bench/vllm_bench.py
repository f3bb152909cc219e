"""The plugin's parsers against vLLM's built-in pythonic parser on the same
replies, in one process, rounds interleaved: one shot (extract_tool_calls)
and streaming as vLLM's serving loop drives it (its per-request Parser,
parse_delta on each piece, the last one finished). Then the plugin's own
streaming steps (extract_tool_calls_streaming on each piece, then
finish_streaming) against the module's stream alone on the same pieces:
feed_deltas and take_text for quorvex_pythonic, feed_json and take_text for
quorvex_pythonic_lists.

Run it in the environment of the vLLM tests:

    bash scripts/vllm.sh --bench
"""

from __future__ import annotations

import argparse
import time

from vllm.entrypoints.openai.chat_completion.protocol import ChatCompletionRequest
from vllm.parser.parser_manager import ParserManager
from vllm.plugins import load_general_plugins
from vllm.tool_parsers import ToolParser, ToolParserManager

import quorvex_native
from quorvex_native import IncrementalParser

TOOLS = [{"type": "function", "function": {"name": "get_weather", "parameters": {"type": "object"}}}]
REQUEST = ChatCompletionRequest(model="bench", messages=[{"role": "user", "content": "?"}], tools=TOOLS)


def call(n: int) -> str:
    return (
        f"get_weather(city='City number {n}', days={n % 7 + 1}, units='metric', "
        f"details={{'wind': True, 'hours': [{n}, {n + 1}, {n + 2}]}}, ratio={n / 8})"
    )


# name -> a reply that is one call list, the only form the built-in reads
REPLIES = {
    "1 call": "[" + call(1) + "]",
    "10 calls": "[" + ", ".join(call(n) for n in range(10)) + "]",
    "a 20 KB string": "[write_file(path='notes.txt', text='" + "All work and no play. " * 900 + "')]",
    "200 calls": "[" + ", ".join(call(n) for n in range(200)) + "]",
}


class IdleToolParser(ToolParser):
    """Reads nothing: what is left is the cost of vLLM's own streaming loop."""

    engine_based_streaming = True

    def extract_tool_calls_streaming(self, *arguments):
        return None

    def finish_streaming(self):
        return None


def best_of(function, rounds_of_each: int) -> float:
    best = float("inf")
    for _ in range(rounds_of_each):
        started = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - started)
    return best


def one_shot(name: str, reply: str):
    parser = ToolParserManager.get_tool_parser(name)(None)
    return lambda: parser.extract_tool_calls(reply, REQUEST)


def streamed(name: str, reply: str, step: int):
    parser_class = ParserManager.get_parser(tool_parser_name=name, enable_auto_tools=True, model_name="bench")
    pieces = [reply[i : i + step] for i in range(0, len(reply), step)]

    def run():
        parser = parser_class(None, REQUEST.tools, chat_template_kwargs={}, model_config=None)
        last = len(pieces) - 1
        for number, piece in enumerate(pieces):
            parser.parse_delta(piece, [0], REQUEST, [1], finished=number == last)

    return run


def steps(name: str, reply: str, step: int):
    """The plugin's streaming steps alone, as the engine-based loop calls them."""
    parser_class = ToolParserManager.get_tool_parser(name)
    pieces = [reply[i : i + step] for i in range(0, len(reply), step)]

    def run():
        parser = parser_class(None)
        for piece in pieces:
            parser.extract_tool_calls_streaming("", "", piece, (), (), (), REQUEST)
        parser.finish_streaming()

    return run


def module_steps(feed: str, reply: str, step: int):
    """The module's stream alone on the same pieces: FEED and take_text each step."""
    pieces = [reply[i : i + step] for i in range(0, len(reply), step)]

    def run():
        stream = IncrementalParser()
        read, take = getattr(stream, feed), stream.take_text
        for piece in pieces:
            read(piece, False, spacing="python")
            take(False)
        read("", True, spacing="python")
        take(True)

    return run


def calls_read(name: str, reply: str) -> int:
    return len(ToolParserManager.get_tool_parser(name)(None).extract_tool_calls(reply, REQUEST).tool_calls)


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--rounds", type=int, default=5, help="interleaved rounds (default 5)")
    options.add_argument("--step", type=int, default=4, help="characters per streamed piece (default 4)")
    arguments = options.parse_args()
    load_general_plugins()

    ToolParserManager.register_module("bench_idle", module=IdleToolParser)
    step = arguments.step

    print(f"Times of vLLM's built-in 'pythonic' over the plugin's 'quorvex_pythonic', best of {arguments.rounds} rounds.")
    print("One shot: extract_tool_calls; beside it, the built-in over the module's find_call_lists alone.")
    print(f"Streaming: vLLM's serving Parser, {step} characters a piece; beside it, the plugin over")
    print("the same loop with a tool parser that reads nothing.")
    print(f"{'reply':<16}{'chars':>7}{'calls read':>12}{'one shot':>22}{'module':>9}{'streaming':>24}{'loop':>7}")
    own = {}
    for label, reply in REPLIES.items():
        cases = {
            ("one shot", "pythonic"): one_shot("pythonic", reply),
            ("one shot", "quorvex_pythonic"): one_shot("quorvex_pythonic", reply),
            ("one shot", "module"): lambda reply=reply: quorvex_native.find_call_lists(reply, form="json", spacing="python"),
            ("streaming", "pythonic"): streamed("pythonic", reply, step),
            ("streaming", "quorvex_pythonic"): streamed("quorvex_pythonic", reply, step),
            ("streaming", "bench_idle"): streamed("bench_idle", reply, step),
            ("steps", "quorvex_pythonic"): steps("quorvex_pythonic", reply, step),
            ("steps", "feed_deltas"): module_steps("feed_deltas", reply, step),
            ("steps", "quorvex_pythonic_lists"): steps("quorvex_pythonic_lists", reply, step),
            ("steps", "feed_json"): module_steps("feed_json", reply, step),
        }
        times = {case: float("inf") for case in cases}
        for _ in range(arguments.rounds):
            for case, function in cases.items():
                # The built-in parser's streaming of a long reply takes seconds: once a round.
                times[case] = min(times[case], best_of(function, 1 if case[0] == "streaming" else 3))
        read = f"{calls_read('pythonic', reply)} / {calls_read('quorvex_pythonic', reply)}"
        one, stream = times["one shot", "quorvex_pythonic"], times["streaming", "quorvex_pythonic"]
        print(
            f"{label:<16}{len(reply):>7}{read:>12}"
            f"{times['one shot', 'pythonic'] / one:>7.0f}x ({one * 1e6:>6.0f} us)"
            f"{times['one shot', 'pythonic'] / times['one shot', 'module']:>8.0f}x"
            f"{times['streaming', 'pythonic'] / stream:>9.0f}x ({stream * 1e3:>6.1f} ms)"
            f"{stream / times['streaming', 'bench_idle']:>6.1f}x"
        )
        own[label] = times
    print("calls read: by the built-in / by the plugin; in brackets, the plugin's times.")
    print()
    print(f"The plugin's own streaming steps over the module's stream alone, {step} characters a piece")
    print("(in brackets, per piece: the plugin's, the module's).")
    print(f"{'reply':<16}{'pieces':>7}{'quorvex_pythonic / feed_deltas':>40}{'quorvex_pythonic_lists / feed_json':>40}")
    for label, times in own.items():
        pieces = -(-len(REPLIES[label]) // step)
        row = f"{label:<16}{pieces:>7}"
        for ours, module in (("quorvex_pythonic", "feed_deltas"), ("quorvex_pythonic_lists", "feed_json")):
            plugin, alone = times["steps", ours], times["steps", module]
            row += f"{plugin / alone:>18.1f}x ({plugin / pieces * 1e6:>5.2f} us, {alone / pieces * 1e6:>5.2f} us)"
        print(row)


if __name__ == "__main__":
    main()
