"""Parses a few sample model replies with both engines and prints the calls."""

import json

from quorvex_native import IncrementalParser, parse_tools

SAMPLES = [
    '<|python_start|>[get_weather(city="Paris", days=3), get_time()]<|python_end|>',
    "Sure, let me look that up. [search(query='tool calls', limit=5, safe=True)] One moment.",
    '[plot(points=[[0, 1], [2, 3.5]], style={"color": "red"}, title=None)]',
    "There is no call in this reply.",
]


def show(engine: str, reply: str) -> None:
    try:
        result = json.dumps(parse_tools(reply, engine), ensure_ascii=False)
    except ValueError as error:
        result = f"ValueError: {error}"
    print(f"  {engine:5}: {result}")


def main() -> None:
    for reply in SAMPLES:
        print(reply)
        for engine in ("nom", "logos"):
            show(engine, reply)
        print()
    print("Streaming, four characters at a time:")
    parser = IncrementalParser()
    reply = SAMPLES[0]
    seen = 0
    for start in range(0, len(reply), 4):
        calls = parser.parse_chunk(reply[start:start + 4])
        for call in calls[seen:]:
            print(f"  after {start + 4:3} characters: {json.dumps(call)}")
        seen = len(calls)


if __name__ == "__main__":
    main()
