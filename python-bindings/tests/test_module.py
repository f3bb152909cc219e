"""The module as the interpreter sees it: its single-phase init, its public
names, the signature of parse_tools and the internal-failure exception."""

import ctypes
import importlib.util
import inspect
import subprocess
import sys
import textwrap

import pytest

import quorvex_native
from quorvex_native import parse_tools


def run_python(code, *options):
    return subprocess.run([sys.executable, *options, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=120)


def test_second_init_returns_the_same_module():
    init = ctypes.PyDLL(quorvex_native.__file__).PyInit_quorvex_native
    init.restype = ctypes.py_object
    init.argtypes = []
    assert init() is quorvex_native
    assert init() is quorvex_native


@pytest.mark.skipif(importlib.util.find_spec("_testcapi") is None, reason="needs _testcapi")
def test_subinterpreter_import_is_refused():
    result = run_python("""
        import os, _testcapi
        import quorvex_native
        _testcapi.run_in_subinterp('''
        import os
        try:
            import quorvex_native
        except ImportError:
            os.write(1, b"ImportError")
        else:
            os.write(1, b"imported")
        ''')
        import quorvex_native as again
        assert again.parse_tools("[f()]", "nom") == [{"name": "f", "kwargs": {}}]
        os.write(1, b" main still works")
        """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ImportError main still works"


def test_import_with_warnings_as_errors():
    result = run_python("import quorvex_native; quorvex_native.parse_tools('[f()]', 'nom')", "-W", "error")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""


def test_built_for_the_stable_abi():
    assert quorvex_native.__file__.endswith(".abi3.so")


def test_docstring_is_empty():
    assert quorvex_native.__doc__ == ""
    assert quorvex_native.__name__ == "quorvex_native"


def test_public_names():
    names = quorvex_native.__all__
    assert type(names) is list
    assert names[0] == "parse_tools"
    assert len(set(names)) == len(names)
    for name in names:
        assert hasattr(quorvex_native, name), name
    assert "InternalError" not in names


def test_star_import_gives_the_public_names():
    namespace = {}
    exec("from quorvex_native import *", namespace)
    assert namespace["parse_tools"] is parse_tools


def test_signature():
    signature = inspect.signature(parse_tools)
    assert str(signature) == "(source, engine)"
    for parameter in signature.parameters.values():
        assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert parameter.default is inspect.Parameter.empty
    assert not parse_tools.__doc__
    assert parse_tools.__name__ == "parse_tools"


def test_internal_error_derives_directly_from_base_exception():
    error = quorvex_native.InternalError
    assert error.__bases__ == (BaseException,)
    assert not issubclass(error, Exception)
    with pytest.raises(error):
        try:
            raise error("broken")
        except Exception:  # must not catch it
            pytest.fail("caught by an Exception handler")
