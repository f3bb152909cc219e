"""The plugin as vLLM finds it: the entry point, the registry, the names."""

from __future__ import annotations

import json
import subprocess
import sys

import pytest
from features import has
from harness import serving_parser_class, tool_parser

import quorvex_vllm

# What `vllm serve` checks --tool-call-parser against, before and after vLLM
# loads its general plugins; in a process of its own, as vLLM starts.
REGISTRY_IN_A_NEW_PROCESS = """
import json
from vllm.tool_parsers import ToolParserManager
before = ToolParserManager.list_registered()
from vllm.plugins import load_general_plugins
load_general_plugins()
after = ToolParserManager.list_registered()
resolved = {}
for name in sorted(set(after) - set(before)):
    parser = ToolParserManager.get_tool_parser(name)
    resolved[name] = [parser.__module__, parser.__name__, [base.__name__ for base in parser.__mro__]]
print(json.dumps({"before": before, "resolved": resolved}))
"""


def test_vllm_loads_the_plugin_through_its_entry_point():
    run = subprocess.run([sys.executable, "-c", REGISTRY_IN_A_NEW_PROCESS], capture_output=True, text=True, check=True)
    registry = json.loads(run.stdout.strip().splitlines()[-1])
    # The names are free among vLLM's own parsers, and become ours.
    assert not set(quorvex_vllm.PARSERS) & set(registry["before"])
    assert {name: module_and_class[:2] for name, module_and_class in registry["resolved"].items()} == {
        name: ["quorvex_vllm.parsers", class_name] for name, class_name in quorvex_vllm.PARSERS.items()
    }
    assert all("ToolParser" in bases for _, _, bases in registry["resolved"].values())


def test_the_entry_point_is_a_general_plugin():
    from importlib.metadata import entry_points

    (entry_point,) = [entry for entry in entry_points(group="vllm.general_plugins") if entry.name == "quorvex"]
    assert entry_point.load() is quorvex_vllm.register


def test_registering_twice_changes_nothing():
    # vLLM loads general plugins in each of its processes, and may load them again.
    from vllm.tool_parsers import ToolParserManager

    quorvex_vllm.register()
    first = {name: ToolParserManager.get_tool_parser(name) for name in quorvex_vllm.PARSERS}
    quorvex_vllm.register()
    assert {name: ToolParserManager.get_tool_parser(name) for name in quorvex_vllm.PARSERS} == first


# What each parser needs of the module beyond today's functions.
NEEDS = {
    "quorvex_pythonic": [],
    "quorvex_pythonic_lists": [],
    "quorvex_lfm2": ["markers"],
    "quorvex_lfm2_lists": ["markers"],
    "quorvex_olmo3": ["markers", "relaxed"],
    "quorvex_olmo3_lists": ["markers", "relaxed"],
}


@pytest.mark.parametrize("name", quorvex_vllm.PARSERS)
def test_a_parser_the_module_cannot_serve_is_refused_at_startup(tokenizer, name):
    # The serving layer builds the Parser class at startup and tries it on the tokenizer.
    if all(has(feature) for feature in NEEDS[name]):
        assert serving_parser_class(name, tokenizer).tool_parser_cls.__name__ == quorvex_vllm.PARSERS[name]
        tool_parser(name, tokenizer)
    else:
        with pytest.raises(TypeError, match=f"--tool-call-parser {name} .* needs a quorvex_native with"):
            serving_parser_class(name, tokenizer)
