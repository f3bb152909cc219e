"""How many examples a property test tries: its full count natively, a fifth
of it under emulation (QV_EMULATED=1, set by scripts/armhf.sh for the armhf
interpreters under qemu-user). There the example generator itself runs tens
of times slower than the module, and the native interpreters have already
tried the full count; the emulated runs are there for what the platform
changes (32-bit sizes, signed char, alignment), which a fifth still reaches."""

import os

EMULATED = os.environ.get("QV_EMULATED") == "1"


def examples(count):
    """The number of examples for a property that tries `count` natively."""
    return max(count // 5, 20) if EMULATED else count
