"""The tokenizer every test uses, trained here (the model hub is out of
reach), and vLLM's plugins loaded as vLLM loads them."""

from __future__ import annotations

import json

import pytest
from replies import MARKED_LISTS, NO_CALLS, PROSE, RELAXED_LISTS, STRICT_LISTS

# The markers of every family, as the special tokens they are in the models' vocabularies.
SPECIAL_TOKENS = [
    "<|python_start|>", "<|python_end|>", "<|tool_call_start|>", "<|tool_call_end|>", "<|end_of_text|>",
]


@pytest.fixture(scope="session", autouse=True)
def plugins_loaded():
    from vllm.plugins import load_general_plugins

    load_general_plugins()


@pytest.fixture(scope="session")
def tokenizer(tmp_path_factory):
    """A byte-level BPE trained on the test replies, saved and loaded as vLLM
    loads a model's tokenizer."""
    from tokenizers import ByteLevelBPETokenizer
    from transformers import PreTrainedTokenizerFast
    from vllm.tokenizers import get_tokenizer

    corpus = [*STRICT_LISTS.values(), *MARKED_LISTS.values(), *RELAXED_LISTS.values(), *NO_CALLS.values()]
    corpus += [reply.text for reply in PROSE.values()]
    corpus += ["The model answers in prose before it calls a tool, and after. " * 4] * 20
    trained = ByteLevelBPETokenizer()
    trained.train_from_iterator(corpus, vocab_size=600, min_frequency=2, special_tokens=SPECIAL_TOKENS)
    directory = tmp_path_factory.mktemp("tokenizer")
    PreTrainedTokenizerFast(tokenizer_object=trained._tokenizer, eos_token="<|end_of_text|>").save_pretrained(directory)
    # A model type, so that vLLM's config lookup finds one at once.
    (directory / "config.json").write_text(json.dumps({"model_type": "llama"}))
    return get_tokenizer(str(directory))
