"""Replies built to collide under unkeyed hashes, against random replies of the same shape and size.

Run: python bench/hash_flooding.py [--rounds N] [--scale F]
(with quorvex_native installed; bench/run.sh runs it)

A hash that the reply's author can compute lets them choose values that all
land in one chain of an index, so that every insert walks all the earlier
ones. This benchmark builds such replies for two unkeyed hashes that indexed
reply text here, so that it shows whether either comes back:

1. The structural hash of calls, which the streaming parser uses to find a call
   equal to one reported before: numbers and lists went through a public,
   invertible mixer, so for any first item y1 of `f(a=[y1, y2])` a y2 can be
   solved that gives the list, and so the call, one fixed hash. Streamed one
   call list per feed() step, each call looks through all the earlier ones.
2. libstdc++'s std::hash of string views (a MurmurHash2-64A variant with a fixed
   seed), which indexed the keys of the JSON builder (argument names, and
   brace-literal keys). Its 8-byte block transform is a bijection, and two
   blocks whose transforms differ only in the top bit change the state by
   the same top bit whatever the state was: a key made of k blocks, each the
   first or the second of one such pair, has the same hash as any other whose
   count of second blocks is as even or odd, whatever the seed. The second
   block is the first plus one of two constants, so the pair is searched byte
   by byte among blocks of whole UTF-8 characters (2- and 3-byte letters,
   ASCII letters and digits: the last byte of one of the two is always
   ASCII), so that the keys are valid argument names. When a C++ compiler is
   found, a small helper checks the keys against std::hash<std::string_view>.

Each colliding reply is measured against a random reply of the same shape and
size (random numbers of random bits; keys of random characters, as many
ASCII and of the same lengths in each block as in the pair), in one process; rounds interleave the cases and each figure is the
median over rounds with the spread (min..max) of the per-round ratios. Target:
a colliding reply costs at most 3x the random one. Every result is checked
before it is timed. Not a test: nothing is asserted about speed.
"""

from __future__ import annotations

import argparse
import itertools
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from typing import Any, Callable

import quorvex_native
from quorvex_native import IncrementalParser, calls_as_json, parse_tools

M64 = (1 << 64) - 1
TARGET = 3.0


# --- The structural hash as it was: unkeyed for numbers and lists -------------------

KIND_NUMBER, KIND_LIST = 1, 5  # ValueKind::Number, ValueKind::List
GOLDEN = 0x9E3779B97F4A7C15
FMIX1, FMIX2 = 0xFF51AFD7ED558CCD, 0xC4CEB9FE1A85EC53


def old_mix(h: int, v: int) -> int:
    return (h ^ ((v + GOLDEN + (h << 6) + (h >> 2)) & M64)) & M64


def old_unmix(h: int, target: int) -> int:
    """The v with old_mix(h, v) == target."""
    return ((target ^ h) - GOLDEN - (h << 6) - (h >> 2)) & M64


def fmix(x: int) -> int:
    x ^= x >> 33
    x = (x * FMIX1) & M64
    x ^= x >> 33
    x = (x * FMIX2) & M64
    return x ^ (x >> 33)


def fmix_inverse(x: int) -> int:
    x ^= x >> 33
    x = (x * pow(FMIX2, -1, 1 << 64)) & M64
    x ^= x >> 33
    x = (x * pow(FMIX1, -1, 1 << 64)) & M64
    return x ^ (x >> 33)


def bits_of(x: float) -> int:
    return struct.unpack("<Q", struct.pack("<d", 0.0 if x == 0.0 else x))[0]


def float_of(bits: int) -> float:
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def old_number_hash(x: float) -> int:
    return old_mix(KIND_NUMBER, fmix(bits_of(x)))


def old_list_hash(items: list[float]) -> int:
    h = old_mix(KIND_LIST, len(items))
    for x in items:
        h = old_mix(h, old_number_hash(x))
    return h


def random_double(rng: random.Random) -> float:
    """A finite double of random bits: the shape of a solved one."""
    while True:
        bits = rng.getrandbits(64)
        if (bits >> 52) & 0x7FF != 0x7FF:
            return float_of(bits)


def colliding_pairs(rng: random.Random, count: int) -> list[tuple[float, float]]:
    """Distinct [y1, y2] whose old list hash is one value: y2 solved from y1."""
    target = old_list_hash([1.0, 2.0])
    pairs: list[tuple[float, float]] = []
    while len(pairs) < count:
        y1 = random_double(rng)
        h1 = old_mix(old_mix(KIND_LIST, 2), old_number_hash(y1))
        bits = fmix_inverse(old_unmix(KIND_NUMBER, old_unmix(h1, target)))
        # Infinity and NaN have no literal, and -0.0 would be read as 0.0.
        if (bits >> 52) & 0x7FF == 0x7FF or bits == 1 << 63:
            continue
        y2 = float_of(bits)
        assert old_list_hash([y1, y2]) == target
        pairs.append((y1, y2))
    return pairs


def random_pairs(rng: random.Random, count: int) -> list[tuple[float, float]]:
    return [(random_double(rng), random_double(rng)) for _ in range(count)]


def call_lists(pairs: list[tuple[float, float]]) -> list[str]:
    return [f"[record(values=[{y1!r}, {y2!r}])]" for y1, y2 in pairs]


def stream(chunks: list[str]) -> list[dict]:
    feed = IncrementalParser().feed
    calls: list[dict] = []
    for chunk in chunks:
        calls += feed(chunk)
    return calls


def check_stream(name: str, chunks: list[str], pairs: list[tuple[float, float]]) -> None:
    got = [tuple(v["Number"] for v in call["kwargs"]["values"]["List"]) for call in stream(chunks)]
    if [tuple(bits_of(x) for x in p) for p in got] != [tuple(bits_of(x) for x in p) for p in pairs]:
        raise SystemExit(f"{name}: the stream does not report each call once, with its numbers")


# --- libstdc++'s std::hash<std::string_view>, 64-bit -------------------------------

MURMUR_MUL = (0xC6A4A793 << 32) + 0x5BD1E995
MURMUR_SEED = 0xC70F6907  # the seed std::hash passes


def shift_mix(v: int) -> int:
    return v ^ (v >> 47)


def std_hash(data: bytes, seed: int = MURMUR_SEED) -> int:
    n = len(data)
    aligned = n & ~7
    h = (seed ^ (n * MURMUR_MUL)) & M64
    for i in range(0, aligned, 8):
        block = int.from_bytes(data[i:i + 8], "little")
        h ^= (shift_mix((block * MURMUR_MUL) & M64) * MURMUR_MUL) & M64
        h = (h * MURMUR_MUL) & M64
    if n & 7:
        h ^= int.from_bytes(data[aligned:], "little")
        h = (h * MURMUR_MUL) & M64
    h = (shift_mix(h) * MURMUR_MUL) & M64
    return shift_mix(h)


# The second block of a pair: its transform shift_mix(m * mul) * mul is the
# first block's with the top bit flipped. Undoing the outer multiply (odd, so
# the top bit stays the top bit) and shift_mix (which also flips bit 16)
# leaves m' * mul = m * mul ^ (1 << 63 | 1 << 16).
MURMUR_MUL_INVERSE = pow(MURMUR_MUL, -1, 1 << 64)
FLIP = (1 << 63) | (1 << 16)


def partner(block: int) -> int:
    return (((block * MURMUR_MUL) & M64 ^ FLIP) * MURMUR_MUL_INVERSE) & M64


def name_character(c: str) -> bool:
    """A character that may continue an argument name, and that a JSON string
    does not escape: ASCII letters, digits and _, other letters (of 2 or 3
    bytes in UTF-8)."""
    if c.isascii():
        return c.isalnum() or c == "_"
    return c.isalpha() and len(c.encode()) <= 3


def partner_offsets() -> list[int]:
    """m' - m: FLIP is the top bit, an addition, and bit 16, an addition or a
    subtraction by bit 16 of m * mul; the inverse multiply turns both into
    constants."""
    low = ((1 << 16) * MURMUR_MUL_INVERSE) & M64
    return [((1 << 63) + low) & M64, ((1 << 63) - low) & M64]


def sequence_step(pending: bytes, byte: int, position: int) -> bytes | None:
    """The bytes of the unfinished character after byte, or None when the
    bytes cannot be whole name characters within one 8-byte block."""
    if not pending:
        if byte < 0x80:
            return b"" if name_character(chr(byte)) else None
        length = 2 if 0xC2 <= byte <= 0xDF else 3 if 0xE0 <= byte <= 0xEF else 0
        return bytes([byte]) if length and position + length <= 8 else None
    if not 0x80 <= byte <= 0xBF:
        return None
    pending += bytes([byte])
    length = 2 if pending[0] <= 0xDF else 3
    if len(pending) < length:
        return pending
    try:
        return b"" if name_character(pending.decode()) else None
    except UnicodeDecodeError:  # overlong or a surrogate
        return None


def block_pairs(rng: random.Random) -> Any:
    """Blocks m of whole name characters whose partner m' is one too, with m'.
    A search byte by byte, lowest first, of m and m + offset together (the
    carry goes up with the bytes), for either offset; which states can still
    be finished is remembered, so that the search only walks on where a block
    lies ahead. Which offset is m's follows from its low 17 bits, so that is
    checked once three bytes are chosen (and once more when the block is
    whole). Each pair comes from a search started over in a new random order."""
    offsets = partner_offsets()
    ahead: dict[tuple[int, int, int, bytes, bytes], bool] = {}

    def steps(o: int, i: int, carry: int, pm: bytes, pp: bytes) -> Any:
        add = (offsets[o] >> (8 * i)) & 0xFF
        for byte in range(256):
            total = byte + add + carry
            next_m = sequence_step(pm, byte, i)
            if next_m is None:
                continue
            next_p = sequence_step(pp, total & 0xFF, i)
            if next_p is not None:
                yield byte, total & 0xFF, total >> 8, next_m, next_p

    def finishable(o: int, i: int, carry: int, pm: bytes, pp: bytes) -> bool:
        if i == 8:
            return not pm and not pp
        key = (o, i, carry, pm, pp)
        if key not in ahead:
            ahead[key] = any(finishable(o, i + 1, c, nm, np) for _, _, c, nm, np in steps(o, i, carry, pm, pp))
        return ahead[key]

    def search(o: int, i: int, carry: int, m: bytes, mp: bytes, pm: bytes, pp: bytes) -> Any:
        if i == 8:
            block = int.from_bytes(m, "little")
            if partner(block) == (block + offsets[o]) & M64:
                yield m, mp
            return
        if i == 3 and (int.from_bytes(m, "little") * MURMUR_MUL >> 16) & 1 != o:
            return  # bit 16 of m * mul, set by the low 17 bits, picks the other offset
        choices = [s for s in steps(o, i, carry, pm, pp) if finishable(o, i + 1, *s[2:])]
        rng.shuffle(choices)
        for byte, byte_p, c, nm, np in choices:
            yield from search(o, i + 1, c, m + bytes([byte]), mp + bytes([byte_p]), nm, np)

    while True:
        for o in range(len(offsets)):
            yield next(search(o, 0, 0, b"", b"", b"", b""))


def multibyte_pair(rng: random.Random, tries: int = 64) -> tuple[bytes, bytes]:
    """Of the first pairs found, one with the most bytes of 2- and 3-byte
    characters: the last byte of m or m' is always ASCII, the rest need not be."""
    pairs = itertools.islice(block_pairs(rng), tries)
    return max(pairs, key=lambda pair: sum(b >= 0x80 for b in pair[0] + pair[1]))


def character_classes() -> dict[int, list[str]]:
    classes: dict[int, list[str]] = {1: [], 2: [], 3: []}
    for c in range(0x10000):
        if not 0xD800 <= c < 0xE000 and name_character(chr(c)):
            classes[len(chr(c).encode())].append(chr(c))
    return classes


def character_lengths(block: bytes) -> list[int]:
    return [len(c.encode()) for c in block.decode()]


def random_block(rng: random.Random, classes: dict[int, list[str]], lengths: list[int]) -> bytes:
    """Eight bytes of random name characters, of the given lengths in turn."""
    return "".join(rng.choice(classes[n]) for n in lengths).encode()


# Keys are indexed as JSON strings, so the opening quote and a 7-character
# prefix fill the first block and the pair's blocks follow aligned.
PREFIX = "key_of_"


def colliding_keys(pair: tuple[bytes, bytes], count: int) -> list[str]:
    """count distinct keys of one std::hash (as JSON strings): blocks i < k-1
    are the pair's first or second by the bits of the key's number, the last
    one makes the count of second blocks even."""
    first, second = pair
    k = max(1, (count - 1).bit_length()) + 1
    keys = []
    for n in range(count):
        bits = [(n >> i) & 1 for i in range(k - 1)]
        bits.append(sum(bits) & 1)
        keys.append(PREFIX + b"".join(second if b else first for b in bits).decode())
    return keys


def random_keys(rng: random.Random, pair: tuple[bytes, bytes], count: int, blocks: int) -> list[str]:
    """count distinct keys of as many blocks as the colliding ones, each block
    random characters of the lengths of the pair's first or second block (so
    that as many are ASCII, or of 2 and 3 bytes, as in the colliding keys)."""
    classes = character_classes()
    shapes = [character_lengths(block) for block in pair]
    keys: set[str] = set()
    while len(keys) < count:
        keys.add(PREFIX + b"".join(random_block(rng, classes, rng.choice(shapes)) for _ in range(blocks)).decode())
    return list(keys)


HELPER = r"""
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    std::printf("%zx\n", std::hash<std::string_view>{}(bytes));
  }
}
"""


def check_std_hash(samples: list[bytes]) -> str:
    """The Python model against std::hash<std::string_view>, through a helper
    built with the C++ compiler when there is one."""
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if not compiler:
        return "not checked against std::hash (no C++ compiler found); the Python model is used"
    with tempfile.TemporaryDirectory() as work:
        source, program = os.path.join(work, "std_hash.cpp"), os.path.join(work, "std_hash")
        with open(source, "w") as f:
            f.write(HELPER)
        built = subprocess.run([compiler, "-std=c++17", "-O1", source, "-o", program], capture_output=True, text=True)
        if built.returncode != 0:
            return f"not checked against std::hash ({compiler} failed: {built.stderr.strip()[:200]})"
        out = subprocess.run([program], input="".join(s.hex() + "\n" for s in samples),
                             capture_output=True, text=True, check=True).stdout.split()
    theirs = [int(x, 16) for x in out]
    if theirs != [std_hash(s) for s in samples]:
        raise SystemExit("the Python model of std::hash disagrees with the C++ library's")
    return f"checked against std::hash<std::string_view> of {compiler} on {len(samples)} keys"


def json_key(text: str) -> bytes:
    return b'"' + text.encode() + b'"'


def brace_reply(keys: list[str]) -> str:
    return "[store(data={" + ", ".join(f'"{k}": {i}' for i, k in enumerate(keys)) + "})]"


def names_reply(keys: list[str]) -> str:
    return "[configure(" + ", ".join(f"{k}={i}" for i, k in enumerate(keys)) + ")]"


def check_json(name: str, reply: str, keys: list[str], brace: bool) -> None:
    (call, arguments), = calls_as_json(reply)
    got = json.loads(arguments)
    if brace:
        got = got["data"]
    if got != {k: i for i, k in enumerate(keys)}:
        raise SystemExit(f"{name}: calls_as_json gives other arguments")
    (parsed,) = parse_tools(reply, "nom")
    if brace and len(parsed["kwargs"]["data"]["List"]) != 2 * len(keys) or not brace and len(parsed["kwargs"]) != len(keys):
        raise SystemExit(f"{name}: parse_tools reads other arguments")


# --- Timing --------------------------------------------------------------------------

def once(fn: Callable[[], Any]) -> float:
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def interleaved(approaches: dict[str, Callable[[], Any]], rounds: int) -> dict[str, list[float]]:
    """One timed run of each approach per round, the order turned every round."""
    times: dict[str, list[float]] = {name: [] for name in approaches}
    names = list(approaches)
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            times[name].append(once(approaches[name]))
    return times


def ratio(times: dict[str, list[float]], a: str, b: str) -> tuple[float, str]:
    ratios = [x / y for x, y in zip(times[a], times[b])]
    median = statistics.median(ratios)
    return median, f"{median:8.2f} ({min(ratios):.2f}..{max(ratios):.2f})"


def fmt_time(seconds: float) -> str:
    return f"{seconds * 1e3:10.1f} ms"


verdicts: list[str] = []


def verdict(label: str, value: float) -> str:
    met = value <= TARGET
    verdicts.append(f"{'met   ' if met else 'MISSED'} {label}: {value:.2f} (target <= {TARGET})")
    return "met" if met else "MISSED"


def report(case: str, times: dict[str, list[float]], a: str, b: str, targeted: bool) -> None:
    value, text = ratio(times, a, b)
    mark = verdict(f"{case}: {a} / {b}", value) if targeted else ""
    print(f"  {a + ' / ' + b:44} {text:>24}   {mark}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scale", type=float, default=1.0, help="input sizes, times the default")
    args = parser.parse_args()
    rng = random.Random(20240611)
    streamed = max(16, int(8000 * args.scale))
    key_count = max(16, int(12000 * args.scale))

    print(f"quorvex_native from {quorvex_native.__file__}")
    print(f"Python {sys.version.split()[0]}; median time per run over {args.rounds} interleaved rounds; "
          "ratios per round: median (min..max)\n")

    # 1. Streamed calls whose lists share one old structural hash.
    colliding, scattered = colliding_pairs(rng, streamed), random_pairs(rng, streamed)
    colliding_chunks, random_chunks = call_lists(colliding), call_lists(scattered)
    check_stream("colliding calls", colliding_chunks, colliding)
    check_stream("random calls", random_chunks, scattered)
    size_c, size_r = sum(map(len, colliding_chunks)), sum(map(len, random_chunks))
    print(f"1. {streamed} calls f(values=[y1, y2]), one call list per feed() step "
          f"({size_c / 1e3:.0f} KB colliding, {size_r / 1e3:.0f} KB random)")
    times = interleaved({"colliding": lambda: stream(colliding_chunks),
                         "random": lambda: stream(random_chunks)}, args.rounds)
    for name, values in times.items():
        print(f"  {name:44} {fmt_time(statistics.median(values)):>24}")
    report("streamed calls", times, "colliding", "random", True)
    print()

    # 2. and 3. Keys of one std::hash, as brace-literal keys and as argument names.
    pair = multibyte_pair(rng)
    keys = colliding_keys(pair, key_count)
    others = random_keys(rng, pair, key_count, (len(keys[0].encode()) - len(PREFIX)) // 8)
    hashes = {std_hash(json_key(k)) for k in keys}
    if len(hashes) != 1 or len(set(keys)) != len(keys):
        raise SystemExit("the colliding keys do not share one std::hash")
    if not all(len(k.encode()) == len(keys[0].encode()) for k in others):
        raise SystemExit("the random keys are not of the colliding keys' size")
    print(f"std::hash: the blocks {pair[0].decode()!r} and {pair[1].decode()!r} ({pair[0].hex()}, {pair[1].hex()})")
    print(f"  {len(keys)} keys of {len(keys[0].encode())} bytes share one hash; "
          + check_std_hash([json_key(k) for k in keys[:64] + others[:64]]))
    distinct = len({std_hash(json_key(k)) for k in others})
    print(f"  (the random keys: {distinct} distinct hashes)\n")

    for number, case, build, brace in ((2, "brace-literal keys", brace_reply, True),
                                       (3, "argument names", names_reply, False)):
        colliding_reply, random_reply = build(keys), build(others)
        check_json(f"colliding {case}", colliding_reply, keys, brace)
        check_json(f"random {case}", random_reply, others, brace)
        print(f"{number}. one call with {len(keys)} {case} ({len(colliding_reply.encode()) / 1e6:.1f} MB colliding, "
              f"{len(random_reply.encode()) / 1e6:.1f} MB random)")
        times = interleaved({
            "calls_as_json colliding": lambda: calls_as_json(colliding_reply),
            "calls_as_json random": lambda: calls_as_json(random_reply),
            "parse_tools colliding": lambda: parse_tools(colliding_reply, "nom"),
        }, args.rounds)
        for name, values in times.items():
            print(f"  {name:44} {fmt_time(statistics.median(values)):>24}")
        report(case, times, "calls_as_json colliding", "calls_as_json random", True)
        report(case, times, "calls_as_json colliding", "parse_tools colliding", False)
        print()

    print("Targets:")
    for line in verdicts:
        print("  " + line)


if __name__ == "__main__":
    main()
