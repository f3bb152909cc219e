"""The README's examples run as written: every ```python block, each on its own
in a fresh namespace (a block that must not run is preceded by the line
`<!-- not run -->`), and the demo of its quick start."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
FENCE = re.compile(r"^```python[ \t]*\n(.*?)^```[ \t]*$", re.DOTALL | re.MULTILINE)
NOT_RUN = "<!-- not run -->"


def python_blocks():
    """(first line number, code) of each block to run."""
    if not README.is_file():
        return []
    text = README.read_text(encoding="utf-8")
    blocks = []
    for match in FENCE.finditer(text):
        before = text[:match.start()].rstrip("\n").rsplit("\n", 1)[-1]
        if before.strip() != NOT_RUN:
            blocks.append((text.count("\n", 0, match.start(1)) + 1, match.group(1)))
    return blocks


BLOCKS = python_blocks()


@pytest.mark.skipif(not BLOCKS, reason="no README.md with ```python blocks beside the tests")
@pytest.mark.parametrize("code", [code for _, code in BLOCKS], ids=[f"README.md:{line}" for line, _ in BLOCKS])
def test_readme_block_runs(code):
    line = next(line for line, block in BLOCKS if block is code)
    # Padded so that a traceback gives the README's own line numbers.
    exec(compile("\n" * (line - 1) + code, str(README), "exec"), {"__name__": "__readme__"})


@pytest.mark.skipif(not (ROOT / "examples" / "demo.py").is_file(), reason="no examples/demo.py beside the tests")
def test_demo_runs():
    result = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py")], capture_output=True, text=True,
                            timeout=600)
    assert result.returncode == 0, result.stderr
    assert "get_weather" in result.stdout and result.stderr == ""
