"""Parses a few sample model replies with both engines and prints the calls."""

import json

from quorvex_native import IncrementalParser, parse_tools

# Each sample with what to notice in its result, if anything.
SAMPLES = [
    ('<|python_start|>[get_weather(city="Paris", days=3), get_time()]<|python_end|>', None),
    ("Sure, let me look that up. [search(query='tool calls', limit=5, safe=True)] One moment.", None),
    ('[plot(points=[[0, 1], [2, 3.5]], style={"color": "red"}, title=None)]',
     "logos takes single tokens as values: the list becomes \"Empty\", and the [ inside it ends the call,"
     " so the later arguments are lost."),
    ("There is no call in this reply.",
     "nom fails when it can read no call list; logos never fails and gives []."),
]


def show(engine: str, reply: str) -> None:
    try:
        result = json.dumps(parse_tools(reply, engine), ensure_ascii=False)
    except ValueError as error:
        result = f"ValueError: {error}"
    print(f"  {engine:5}: {result}")


def main() -> None:
    for reply, note in SAMPLES:
        print(reply)
        for engine in ("nom", "logos"):
            show(engine, reply)
        if note:
            print(f"  note : {note}")
        print()
    print("Streaming, four characters at a time:")
    parser = IncrementalParser()
    reply = SAMPLES[0][0]
    for start in range(0, len(reply), 4):
        for call in parser.feed(reply[start:start + 4]):
            print(f"  after {start + 4:3} characters: {json.dumps(call)}")
    for call in parser.feed("", final=True):
        print(f"  at the end of the reply: {json.dumps(call)}")
    print("  note : a list between the markers is read once its end marker has arrived, so both calls come"
          " with the chunk that completes it; a list still open holds back the search, so nothing in it"
          " (a string that looks like a call list, say) is ever taken for a call.")

if __name__ == "__main__":
    main()
