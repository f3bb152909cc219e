"""Instructions per parse_tools call of each engine on the one-shot cases, counted
with valgrind's callgrind, and their ratio logos / nom.

Run: python bench/instructions.py   (with quorvex_native installed and valgrind on PATH)

Wall-clock ratios on a shared machine wander by 10-20 %; instruction counts do
not, so they settle whether one engine does more work than the other. Each
count is the difference of two runs of one process, with and without the
repeated calls, so that start-up and the reading of the case cancel out; hash
randomisation is fixed for both. Counts are not times: a vector search such as
memchr does much per instruction, and valgrind counts each byte that a
`rep movsb` copy moves as one instruction.
"""

from __future__ import annotations

import argparse
import os
import pickle
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402

DRIVER = """
import pickle, sys
from quorvex_native import parse_tools
text = pickle.load(open(sys.argv[1], "rb"))[sys.argv[2]]
engine, repeats = sys.argv[3], int(sys.argv[4])
parse_tools(text, engine)
for _ in range(repeats):
    parse_tools(text, engine)
"""

COLLECTED = re.compile(r"Collected : (\d+)")


def instructions(cases_file: str, case: str, engine: str, repeats: int) -> int:
    env = dict(os.environ, PYTHONHASHSEED="0")
    run = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
         sys.executable, "-c", DRIVER, cases_file, case, engine, str(repeats)],
        env=env, capture_output=True, text=True, check=True)
    match = COLLECTED.search(run.stderr)
    if match is None:
        raise SystemExit(f"no instruction count from valgrind for {case!r} ({engine}):\n{run.stderr}")
    return int(match.group(1))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cases", nargs="*", help="case names (default: every one-shot case)")
    parser.add_argument("--bytes", type=int, default=400_000,
                        help="text parsed per count, in repeats of the case (at least 4 repeats)")
    args = parser.parse_args()
    cases = corpus.one_shot_cases()
    names = args.cases or list(cases)
    unknown = [name for name in names if name not in cases]
    if unknown:
        raise SystemExit(f"unknown cases: {unknown}; the cases are {list(cases)}")
    with tempfile.TemporaryDirectory() as work:
        cases_file = os.path.join(work, "cases.pickle")
        with open(cases_file, "wb") as out:
            pickle.dump({name: cases[name] for name in names}, out)
        print(f"{'case':34} {'nom':>14} {'logos':>14} {'logos/nom':>10}   (instructions per call)")
        for name in names:
            repeats = max(4, args.bytes // len(cases[name]))
            per_call = {}
            for engine in ("nom", "logos"):
                base = instructions(cases_file, name, engine, 0)
                total = instructions(cases_file, name, engine, repeats)
                per_call[engine] = (total - base) / repeats
            ratio = per_call["logos"] / per_call["nom"]
            print(f"{name:34} {per_call['nom']:14.0f} {per_call['logos']:14.0f} {ratio:10.3f}", flush=True)


if __name__ == "__main__":
    main()
