#!/usr/bin/env python3
"""Cuts the Unicode data extracts that gen_unicode_tables.py reads from the
files of a Unicode Character Database release.

    tools/cut_unicode_extracts.py UCD_DIR OUT_DIR

UCD_DIR holds the release's files as published (its UCD.zip unpacked), of
which two are read:

  extracted/DerivedGeneralCategory.txt  ->  OUT_DIR/general-category.txt
      the General_Category of every code point, U+0000..U+10FFFF; code points
      the file does not list are Cn, as its @missing line says
  DerivedCoreProperties.txt             ->  OUT_DIR/properties.txt
      the code points of Alphabetic and Grapheme_Extend

Both outputs hold one run a line, `FIRST..LAST ; VALUE` or `CP ; VALUE`, in
code point order (for properties.txt, Alphabetic first where runs of both
start at one code point), with the runs of one value that touch joined, and
none of the source files' comments. The version comes from the first line of
DerivedCoreProperties.txt. Standard library only.
"""

from __future__ import annotations

import argparse
import re
import sys
from pathlib import Path

MAX_CODE_POINT = 0x10FFFF
PROPERTIES = ("Alphabetic", "Grapheme_Extend")
DATA_LINE = re.compile(r"^([0-9A-F]{4,6})(?:\.\.([0-9A-F]{4,6}))?\s*;\s*(\w+)(?:\s*;\s*\w+)?\s*(?:#.*)?$")
VERSION = re.compile(r"^# DerivedCoreProperties-(\d+\.\d+\.\d+)\.txt")


def read(path: Path) -> list[tuple[int, int, str]]:
    runs = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        if not line.strip() or line.startswith("#"):
            continue
        match = DATA_LINE.match(line)
        if match is None:
            sys.exit(f"{path}:{number}: unreadable line: {line!r}")
        first = int(match.group(1), 16)
        runs.append((first, int(match.group(2), 16) if match.group(2) else first, match.group(3)))
    return runs


def joined(runs: list[tuple[int, int, str]]) -> list[tuple[int, int, str]]:
    """Sorted by first code point, with touching runs of one value made one."""
    out: list[tuple[int, int, str]] = []
    for first, last, value in sorted(runs):
        if out and out[-1][2] == value and first == out[-1][1] + 1:
            out[-1] = (out[-1][0], last, value)
        else:
            out.append((first, last, value))
    return out


def line(first: int, last: int, value: str) -> str:
    span = f"{first:04X}" if first == last else f"{first:04X}..{last:04X}"
    return f"{span:<14}; {value}"


def general_categories(path: Path) -> list[tuple[int, int, str]]:
    by_code_point: list[str | None] = [None] * (MAX_CODE_POINT + 1)
    for first, last, category in read(path):
        for code_point in range(first, last + 1):
            if by_code_point[code_point] is not None:
                sys.exit(f"{path}: U+{code_point:04X} is listed twice")
            by_code_point[code_point] = category
    runs = [(code_point, code_point, category or "Cn") for code_point, category in enumerate(by_code_point)]
    return joined(runs)


def properties(path: Path) -> list[tuple[int, int, str]]:
    runs = [run for run in read(path) if run[2] in PROPERTIES]
    out = []
    for name in PROPERTIES:  # each property joined on its own, then both in code point order
        out += joined([run for run in runs if run[2] == name])
    return sorted(out, key=lambda run: (run[0], PROPERTIES.index(run[2])))


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("ucd", type=Path, help="the unpacked Unicode Character Database")
    parser.add_argument("out", type=Path, help="where to write general-category.txt and properties.txt")
    args = parser.parse_args(argv)

    core = args.ucd / "DerivedCoreProperties.txt"
    found = VERSION.match(core.read_text(encoding="utf-8").split("\n", 1)[0])
    if found is None:
        sys.exit(f"{core}: no version on its first line")
    version = found.group(1)

    args.out.mkdir(parents=True, exist_ok=True)
    outputs = {
        "general-category.txt": (
            [f"# General_Category of every code point in the Unicode Character Database, version {version}.",
             "# One line per run of code points: FIRST..LAST (inclusive, hexadecimal) or a single code point, "
             "then '; ' and the two-letter category."],
            general_categories(args.ucd / "extracted" / "DerivedGeneralCategory.txt")),
        "properties.txt": (
            ["# Code points with the binary properties Alphabetic and Grapheme_Extend in the Unicode Character "
             f"Database, version {version}.",
             "# One line per run: FIRST..LAST (inclusive, hexadecimal) or a single code point, then '; ' and the "
             "property name."],
            properties(core)),
    }
    for name, (header, runs) in outputs.items():
        text = "\n".join(header + [line(*run) for run in runs]) + "\n"
        (args.out / name).write_text(text, encoding="ascii")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
