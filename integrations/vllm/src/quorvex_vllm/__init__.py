"""vLLM tool-call parsers over quorvex_native.

Installed, this distribution registers its parsers through vLLM's
vllm.general_plugins entry point, so that

    vllm serve MODEL --enable-auto-tool-choice --tool-call-parser quorvex_pythonic

needs nothing else. The parsers' module (and quorvex_native) is imported only
when one of them is chosen.
"""

from __future__ import annotations

__all__ = ["PARSERS", "register"]

# The --tool-call-parser names, and their classes in quorvex_vllm.parsers.
PARSERS = {
    "quorvex_pythonic": "QuorvexPythonicToolParser",
    "quorvex_pythonic_lists": "QuorvexPythonicListsToolParser",
    "quorvex_lfm2": "QuorvexLfm2ToolParser",
    "quorvex_lfm2_lists": "QuorvexLfm2ListsToolParser",
    "quorvex_olmo3": "QuorvexOlmo3ToolParser",
    "quorvex_olmo3_lists": "QuorvexOlmo3ListsToolParser",
}


def register() -> None:
    """The plugin's entry point: vLLM calls it once in each of its processes."""
    from vllm.tool_parsers import ToolParserManager

    for name, class_name in PARSERS.items():
        ToolParserManager.register_lazy_module(name, "quorvex_vllm.parsers", class_name)
