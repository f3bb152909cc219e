#!/usr/bin/env python3
"""Generates backend/src/unicode_tables.cpp from the Unicode data extracts.

The extracts, checked in under tools/unicode-16.0.0/ and read from there by
default, hold one run of code points per line, `FIRST..LAST ; VALUE` or
`CP ; VALUE` in hexadecimal: general-category.txt gives the General_Category
of every code point, properties.txt the code points of Alphabetic and
Grapheme_Extend. The output implements backend/src/unicode.h with one sorted
table of merged inclusive ranges per property, searched by bisection, and a
bit mask per property for ASCII so that the common case never searches.

    tools/gen_unicode_tables.py --output backend/src/unicode_tables.cpp
    tools/gen_unicode_tables.py --check backend/src/unicode_tables.cpp

--check regenerates in memory and exits 1 when the file differs, so a test
can tell that the checked-in tables still match the data and this script.
Standard library only.
"""

from __future__ import annotations

import argparse
import re
import sys
from pathlib import Path

MAX_CODE_POINT = 0x10FFFF
CANONICAL_COMMAND = "tools/gen_unicode_tables.py --output backend/src/unicode_tables.cpp"
# The extracts checked in beside this script (see unicode-16.0.0/README.md).
DEFAULT_DATA = Path(__file__).resolve().parent / "unicode-16.0.0"

NUMERIC_CATEGORIES = frozenset({"Nd", "Nl", "No"})
# Zs is handled apart: the ASCII space prints, every other space separator does not.
NONPRINTABLE_CATEGORIES = frozenset({"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"})
BINARY_PROPERTIES = ("Alphabetic", "Grapheme_Extend")

LINE = re.compile(r"^([0-9A-Fa-f]{1,6})(?:\.\.([0-9A-Fa-f]{1,6}))?\s*;\s*(\S+)\s*$")
VERSION = re.compile(r"version (\d+\.\d+\.\d+)")

Ranges = list[tuple[int, int]]


class DataError(Exception):
    pass


def read_runs(path: Path) -> tuple[str | None, list[tuple[int, int, str]]]:
    """Returns the version named in the leading comments and the runs in file order."""
    try:
        text = path.read_text(encoding="ascii")
    except (OSError, UnicodeDecodeError) as error:
        raise DataError(f"cannot read {path}: {error}") from error
    version = None
    runs = []
    for number, line in enumerate(text.splitlines(), start=1):
        stripped = line.strip()
        if not stripped:
            continue
        if stripped.startswith("#"):
            found = VERSION.search(stripped)
            if version is None and found:
                version = found.group(1)
            continue
        match = LINE.match(stripped)
        if not match:
            raise DataError(f"{path}:{number}: unreadable line: {line!r}")
        first = int(match.group(1), 16)
        last = int(match.group(2), 16) if match.group(2) else first
        if first > last or last > MAX_CODE_POINT:
            raise DataError(f"{path}:{number}: bad range {first:04X}..{last:04X}")
        runs.append((first, last, match.group(3)))
    return version, runs


def merge(ranges: Ranges) -> Ranges:
    """Sorts the ranges and joins those that overlap or touch."""
    merged: Ranges = []
    for first, last in sorted(ranges):
        if merged and first <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(merged[-1][1], last))
        else:
            merged.append((first, last))
    return merged


def load_categories(path: Path) -> tuple[str | None, list[tuple[int, int, str]]]:
    version, runs = read_runs(path)
    runs.sort()
    expected = 0
    for first, last, category in runs:
        if first > expected:
            raise DataError(f"{path}: no category for {expected:04X}..{first - 1:04X}")
        if first < expected:
            raise DataError(f"{path}: {first:04X} has more than one category")
        if not re.fullmatch(r"[A-Z][a-z]", category):
            raise DataError(f"{path}: unknown category {category!r} at {first:04X}")
        expected = last + 1
    if expected != MAX_CODE_POINT + 1:
        raise DataError(f"{path}: the runs end at {expected - 1:04X}, not at 10FFFF")
    return version, runs


def load_properties(path: Path) -> tuple[str | None, dict[str, Ranges]]:
    version, runs = read_runs(path)
    properties: dict[str, Ranges] = {name: [] for name in BINARY_PROPERTIES}
    for first, last, name in runs:
        if name not in properties:
            raise DataError(f"{path}: unexpected property {name!r} at {first:04X}")
        properties[name].append((first, last))
    for name, ranges in properties.items():
        if not ranges:
            raise DataError(f"{path}: no code point has {name}")
    return version, {name: merge(ranges) for name, ranges in properties.items()}


def build_tables(data: Path) -> tuple[str, list[tuple[str, str, Ranges]]]:
    """Returns the Unicode version and (table name, description, ranges) in output order."""
    gc_version, categories = load_categories(data / "general-category.txt")
    prop_version, properties = load_properties(data / "properties.txt")
    if gc_version is None or gc_version != prop_version:
        raise DataError(f"{data}: the two files name versions {gc_version} and {prop_version}")

    def of_categories(wanted: frozenset[str]) -> Ranges:
        return merge([(first, last) for first, last, category in categories if category in wanted])

    nonprintable: Ranges = [(first, last) for first, last, category in categories
                            if category in NONPRINTABLE_CATEGORIES]
    for first, last, category in categories:
        if category != "Zs":
            continue
        # Cut U+0020 out of any Zs run that holds it.
        if first <= 0x20 <= last:
            if first < 0x20:
                nonprintable.append((first, 0x1F))
            if last > 0x20:
                nonprintable.append((0x21, last))
        else:
            nonprintable.append((first, last))

    return gc_version, [
        ("kGraphemeExtend", "Grapheme_Extend", properties["Grapheme_Extend"]),
        ("kAlphabetic", "Alphabetic", properties["Alphabetic"]),
        ("kDecimalDigit", "General_Category Nd", of_categories(frozenset({"Nd"}))),
        ("kNumeric", "General_Category Nd, Nl, No", of_categories(NUMERIC_CATEGORIES)),
        ("kNonprintable", "General_Category Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs but U+0020",
         merge(nonprintable)),
    ]


def ascii_mask(ranges: Ranges) -> tuple[int, int]:
    """The members below U+0080 as two 64-bit masks: U+0000..U+003F, U+0040..U+007F."""
    bits = 0
    for first, last in ranges:
        for code_point in range(first, min(last, 0x7F) + 1):
            bits |= 1 << code_point
    return bits & ((1 << 64) - 1), bits >> 64


def hex_cp(code_point: int) -> str:
    return f"0x{code_point:04X}"


FUNCTIONS = (
    ("is_grapheme_extend", "kGraphemeExtend"),
    ("is_alphabetic", "kAlphabetic"),
    ("is_decimal_digit", "kDecimalDigit"),
    ("is_numeric", "kNumeric"),
    ("is_nonprintable", "kNonprintable"),
)


def render(version: str, tables: list[tuple[str, str, Ranges]]) -> str:
    out = [
        "// GENERATED BY tools/gen_unicode_tables.py - DO NOT EDIT",
        f"// {CANONICAL_COMMAND}",
        f"// From the Unicode {version} extracts general-category.txt and properties.txt.",
        "",
        '#include "unicode.h"',
        "",
        "#include <algorithm>",
        "#include <cstddef>",
        "#include <cstdint>",
        "#include <iterator>",
        "",
        "namespace backend::unicode {",
        "namespace {",
        "",
        "// Inclusive range of code points.",
        "struct Range {",
        "  std::uint32_t first;",
        "  std::uint32_t last;",
        "};",
        "",
        "// Members below U+0080: bit n of low stands for code point n, bit n of high for 64 + n.",
        "struct AsciiMask {",
        "  std::uint64_t low;",
        "  std::uint64_t high;",
        "};",
        "",
    ]
    for name, description, ranges in tables:
        count = sum(last - first + 1 for first, last in ranges)
        out.append(f"// {description}: {count} code points in {len(ranges)} ranges.")
        out.append(f"constexpr Range {name}[] = {{")
        cells = [f"{{{hex_cp(first)}, {hex_cp(last)}}}," for first, last in ranges]
        for start in range(0, len(cells), 4):
            out.append("    " + " ".join(cells[start:start + 4]))
        out.append("};")
        low, high = ascii_mask(ranges)
        out.append(f"constexpr AsciiMask {name}Ascii = {{0x{low:016X}u, 0x{high:016X}u}};")
        out.append("")
    out += [
        "template <std::size_t N>",
        "bool contains(const Range (&table)[N], const AsciiMask& ascii, char32_t c) noexcept {",
        "  const auto cp = static_cast<std::uint32_t>(c);",
        "  if (cp < 0x80u) {",
        "    const std::uint64_t word = cp < 0x40u ? ascii.low : ascii.high;",
        "    return ((word >> (cp & 0x3Fu)) & 1u) != 0u;",
        "  }",
        "  // The first range that starts beyond cp; only the one before it can hold cp.",
        "  const Range* after = std::upper_bound(",
        "      std::begin(table), std::end(table), cp,",
        "      [](std::uint32_t value, const Range& range) { return value < range.first; });",
        "  return after != std::begin(table) && cp <= std::prev(after)->last;",
        "}",
        "",
        "}  // namespace",
        "",
    ]
    for function, table in FUNCTIONS:
        out.append(f"bool {function}(char32_t c) noexcept {{")
        if function == "is_nonprintable":
            out.append("  // Not a code point at all, so nothing that could be printed.")
            out.append(f"  if (static_cast<std::uint32_t>(c) > {hex_cp(MAX_CODE_POINT)}u) return true;")
        out.append(f"  return contains({table}, {table}Ascii, c);")
        out.append("}")
        out.append("")
    out.append("}  // namespace backend::unicode")
    return "\n".join(out) + "\n"


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", type=Path, default=DEFAULT_DATA,
                        help="directory with general-category.txt and properties.txt "
                             "(default: tools/unicode-16.0.0)")
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--output", type=Path, metavar="FILE", help="write the tables to FILE")
    action.add_argument("--check", type=Path, metavar="FILE",
                        help="exit 1 unless FILE is exactly what would be written")
    args = parser.parse_args(argv)

    try:
        version, tables = build_tables(args.data)
    except DataError as error:
        print(f"gen_unicode_tables.py: {error}", file=sys.stderr)
        return 2
    generated = render(version, tables).encode("ascii")

    if args.output is not None:
        args.output.write_bytes(generated)
        return 0

    try:
        current = args.check.read_bytes()
    except OSError as error:
        print(f"gen_unicode_tables.py: cannot read {args.check}: {error}", file=sys.stderr)
        return 1
    if current == generated:
        return 0
    current_lines = current.decode("utf-8", errors="replace").splitlines()
    generated_lines = generated.decode("ascii").splitlines()
    line = next((i for i, (a, b) in enumerate(zip(current_lines, generated_lines)) if a != b),
                min(len(current_lines), len(generated_lines)))
    print(f"{args.check} is out of date (first difference at line {line + 1}); "
          f"regenerate it with: python3 {CANONICAL_COMMAND}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
