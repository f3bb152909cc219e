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
    print()
    print("As a serving stack streams a reply to its client, six characters at a time: the message text,"
          " and each call's JSON arguments piece by piece (feed_deltas):")
    parser = IncrementalParser()
    reply = SAMPLES[1][0]
    for start in range(0, len(reply) + 1, 6):
        last = start + 6 > len(reply)
        pieces = parser.feed_deltas(reply[start:start + 6], final=last)
        for index, name, arguments in pieces:
            if arguments is None:
                print(f"  call {index} withdrawn: its list turned out to be text")
            else:
                print(f"  call {index}" + (f" {name}" if name else "") + f" {arguments!r}")
        text = parser.take_text(final=last)
        if text:
            print(f"  text  {text!r}")

if __name__ == "__main__":
    main()
