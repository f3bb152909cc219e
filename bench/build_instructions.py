"""Instructions per call of each benchmark case, counted by callgrind, for
builds of the module side by side: an exact comparison of two builds where the
wall clock of a shared machine wanders by 10 to 20 %.

Run: python bench/build_instructions.py [--cases REGEX] BASELINE BUILD [BUILD ...]

Each BUILD is a wheel (.whl) or a directory holding quorvex_native.abi3.so; the
first one is the baseline the others are compared with. Needs valgrind.

Each build runs in one process of this interpreter under callgrind. The cases
of bench/corpus.py (one-shot, streaming in 4-character chunks, the 1 MB worst
cases) are separated by calls of getppid(), before which callgrind dumps its
counts (--dump-before=getppid), so each case is counted on its own: once to
warm up, uncounted, then `reps` times. Two figures per case and build, in
instructions per call:

- all: the whole process, the interpreter's work included (what a caller pays);
- module: the module's own code and its C++ runtime, whether that is linked
  into the module or is a library of its own (libstdc++, libgcc_s).

Printed: both figures of the baseline, and each other build's over the
baseline's. Not a test: nothing is asserted.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import zipfile
from collections import Counter

HERE = pathlib.Path(__file__).resolve().parent
# Objects whose instructions count as the module's: the module itself and a C++
# runtime it loads as a library (the system compiler's build).
MODULE_OBJECTS = re.compile(r"(^|/)(quorvex_native[^/]*\.so|libstdc\+\+\.so[^/]*|libgcc_s\.so[^/]*)$")
# Characters of text per case and build: enough repetitions that the one-time
# costs of a call are spread thin, few enough that callgrind takes seconds.
TEXT_PER_CASE = 400_000


# --- Run inside callgrind: the cases, separated by getppid() --------------------

def driver(selected: str) -> None:
    sys.path.insert(0, str(HERE))
    import corpus
    from quorvex_native import IncrementalParser, calls_as_json, find_call_lists, parse_tools

    def stream(text: str) -> None:
        parser = IncrementalParser()
        for start in range(0, len(text), 4):
            parser.parse_chunk(text[start:start + 4])

    def tolerant(engine: str):
        def run(text: str) -> None:
            try:
                parse_tools(text, engine)
            except ValueError:
                pass
        return run

    cases: list[tuple[str, object, str, int]] = []
    for name, text in corpus.one_shot_cases().items():
        reps = max(1, TEXT_PER_CASE // len(text))
        cases.append((f"nom: {name}", lambda t: parse_tools(t, "nom"), text, reps))
        cases.append((f"logos: {name}", lambda t: parse_tools(t, "logos"), text, reps))
        cases.append((f"calls_as_json: {name}", calls_as_json, text, reps))
        cases.append((f"find_call_lists: {name}", find_call_lists, text, reps))
    for name, text in corpus.streaming_cases().items():
        cases.append((f"streaming: {name}", stream, text, 1))
    for name, text in corpus.adversarial_cases(1 << 20).items():
        for engine in ("nom", "logos"):
            cases.append((f"1 MB worst case {engine}: {name}", tolerant(engine), text, 1))

    parts = ["setup"]  # what each dumped part holds, in order
    for label, fn, text, reps in cases:
        if not re.search(selected, label):
            continue
        os.getppid()
        parts.append(None)  # the warm-up
        fn(text)
        os.getppid()
        parts.append([label, reps])
        for _ in range(reps):
            fn(text)
    os.getppid()
    print(json.dumps(parts))


# --- Outside: one callgrind run per build ----------------------------------------

def object_costs(path: pathlib.Path) -> Counter[str]:
    """Exclusive instruction counts per object (shared library or program) of
    one callgrind dump."""
    costs: Counter[str] = Counter()
    names: dict[str, str] = {}  # compressed object names: "(id) name" once, then "(id)"

    def name_of(spec: str) -> str:
        match = re.fullmatch(r"\((\d+)\)\s*(.*)", spec.strip())
        if not match:
            return spec.strip()
        key, name = match.groups()
        if name:
            names[key] = name
        return names.get(key, key)

    current = ""
    skip_next = False
    with open(path) as dump:
        for line in dump:
            if skip_next:  # the inclusive cost of a call, counted where it was spent
                skip_next = False
                continue
            first = line[:1]
            if first.isdigit() or first in "+-*":
                fields = line.split()
                if len(fields) >= 2:
                    costs[current] += int(fields[1])
            elif line.startswith("ob="):
                current = name_of(line[3:])
            elif line.startswith("cob="):
                name_of(line[4:])
            elif line.startswith("calls="):
                skip_next = True
    return costs


def site_of(build: str, scratch: pathlib.Path) -> pathlib.Path:
    path = pathlib.Path(build)
    if path.is_file() and path.suffix == ".whl":
        site = scratch / f"site-{len(list(scratch.iterdir()))}"
        with zipfile.ZipFile(path) as wheel:
            wheel.extractall(site)
        return site
    if path.is_dir() and list(path.glob("quorvex_native*.so")):
        return path
    raise SystemExit(f"{build}: neither a wheel nor a directory with quorvex_native*.so")


def count(build: str, scratch: pathlib.Path, selected: str) -> dict[str, tuple[float, float]]:
    """Per case label: instructions per call, (all, module)."""
    site = site_of(build, scratch)
    out_dir = pathlib.Path(tempfile.mkdtemp(dir=scratch))
    env = dict(os.environ, PYTHONPATH=str(site), PYTHONHASHSEED="0")
    command = ["valgrind", "--tool=callgrind", "--dump-before=getppid", f"--callgrind-out-file={out_dir}/cg.out",
               sys.executable, str(pathlib.Path(__file__).resolve()), "--driver", selected]
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"callgrind on {build} failed:\n{result.stderr[-4000:]}")
    parts = json.loads(result.stdout.strip().splitlines()[-1])
    dumps = sorted(out_dir.glob("cg.out.*"), key=lambda p: int(p.name.rsplit(".", 1)[1]))
    if len(dumps) < len(parts):
        raise SystemExit(f"callgrind on {build}: {len(dumps)} dumps for {len(parts)} parts")
    figures: dict[str, tuple[float, float]] = {}
    for part, dump in zip(parts, dumps):
        if not isinstance(part, list):
            continue
        label, reps = part
        costs = object_costs(dump)
        module = sum(ir for name, ir in costs.items() if MODULE_OBJECTS.search(name))
        figures[label] = (sum(costs.values()) / reps, module / reps)
    return figures


def main() -> None:
    if sys.argv[1:2] == ["--driver"]:
        driver(sys.argv[2])
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cases", default="", metavar="REGEX", help="only the cases whose label this matches")
    parser.add_argument("builds", nargs="+", metavar="BUILD")
    args = parser.parse_args()
    if len(args.builds) < 2:
        parser.error("a baseline and at least one build to compare with it")
    with tempfile.TemporaryDirectory() as scratch:
        results = []
        for build in args.builds:
            print(f"counting {build} ...", file=sys.stderr, flush=True)
            results.append(count(build, pathlib.Path(scratch), args.cases))
    base = results[0]
    print(f"Instructions per call (callgrind), Python {sys.version.split()[0]}")
    print(f"baseline: {args.builds[0]}")
    for i, build in enumerate(args.builds[1:], 1):
        print(f"build {i}:  {build}")
    print()
    header = f"{'case':58} {'all':>13} {'module':>13}"
    for i in range(1, len(results)):
        header += f" {f'all {i}/base':>12} {f'module {i}/base':>15}"
    print(header)
    worst = [(0.0, ""), ] * len(results)
    for label, (all_base, module_base) in base.items():
        line = f"{label[:58]:58} {all_base:13,.0f} {module_base:13,.0f}"
        for i, other in enumerate(results[1:], 1):
            all_other, module_other = other[label]
            ratio_all = all_other / all_base
            ratio_module = module_other / module_base if module_base else float("nan")
            line += f" {ratio_all:12.3f} {ratio_module:15.3f}"
            if ratio_all > worst[i][0]:
                worst[i] = (ratio_all, label)
        print(line)
    print()
    for i in range(1, len(results)):
        ratios = [results[i][label][0] / base[label][0] for label in base]
        ratios_module = [results[i][label][1] / base[label][1] for label in base if base[label][1]]
        print(f"build {i} / baseline, all: {min(ratios):.3f} .. {max(ratios):.3f} (highest: {worst[i][1]}); "
              f"module: {min(ratios_module):.3f} .. {max(ratios_module):.3f}")


if __name__ == "__main__":
    main()
