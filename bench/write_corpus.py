"""Writes the benchmark texts, one file each, for the C++ engine benchmark."""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import corpus  # noqa: E402

out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
texts = dict(corpus.one_shot_cases())
texts["prose without brackets (1 MB)"] = corpus.prose(__import__("random").Random(7), 1 << 20)
for name, text in texts.items():
    slug = re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_")
    (out / f"{slug}.txt").write_text(text, encoding="utf-8")
