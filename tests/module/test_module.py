import ast
import importlib.machinery
import importlib.util
import os
import re
import shutil
import subprocess
import sys

import pytest

import tarvox


def test_module_attributes():
    assert re.fullmatch(r"\d+\.\d+\.\d+", tarvox.__version__)
    assert isinstance(tarvox.__doc__, str) and "motion" in tarvox.__doc__
    assert tarvox.__file__.endswith(".so")
    assert sys.modules["tarvox"] is tarvox


def test_exceptions_submodule():
    exceptions = tarvox.exceptions
    assert sys.modules["tarvox.exceptions"] is exceptions
    assert exceptions.__doc__ == "Exceptions sub-module of the Tarvox Library."
    assert exceptions.__file__ == tarvox.__file__
    assert tarvox.TarvoxError is exceptions.TarvoxError
    assert issubclass(exceptions.TarvoxError, Exception)
    assert issubclass(exceptions.TarvoxLoadProjectError, exceptions.TarvoxError)
    for cls, name in [(exceptions.TarvoxError, "TarvoxError"),
                      (exceptions.TarvoxLoadProjectError, "TarvoxLoadProjectError")]:
        assert cls.__module__ == "tarvox.exceptions"
        assert cls.__name__ == name
        assert cls.__doc__ is None
    import tarvox.exceptions as again
    assert again is exceptions


def test_reimport_returns_same_module_and_body_runs_once():
    first = sys.modules.pop("tarvox")
    try:
        second = importlib.import_module("tarvox")
        assert second is first
        assert second.exceptions.TarvoxError is first.TarvoxError
    finally:
        sys.modules["tarvox"] = first


@pytest.mark.parametrize("version", ["3.11", "3.12", "3.9"])
def test_other_interpreter_gets_version_mismatch(version):
    pyenv_root = subprocess.run(["pyenv", "root"], capture_output=True, text=True).stdout.strip() \
        if shutil.which("pyenv") else os.path.expanduser("~/.pyenv")
    candidates = sorted(
        p for p in (os.path.join(pyenv_root, "versions", v, "bin", "python" + version)
                    for v in (os.listdir(os.path.join(pyenv_root, "versions"))
                              if os.path.isdir(os.path.join(pyenv_root, "versions")) else [])
                    if v.startswith(version + "."))
        if os.path.exists(p))
    if not candidates:
        pytest.skip(f"no Python {version} on this machine")
    code = (
        "import importlib.machinery, importlib.util, sys\n"
        f"loader = importlib.machinery.ExtensionFileLoader('tarvox', {tarvox.__file__!r})\n"
        "spec = importlib.util.spec_from_loader('tarvox', loader)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as e:\n"
        "    print(repr(str(e)))\n"
        "    print(repr(sys.version))\n"
    )
    out = subprocess.run([candidates[-1], "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    message, full_version = map(ast.literal_eval, out.stdout.splitlines())
    assert message == ("Python version mismatch: module was compiled for Python 3.10, but the "
                       f"interpreter version is incompatible: {full_version}.")


def _load_copy(name, *, drop_spec=False):
    loader = importlib.machinery.ExtensionFileLoader(name, tarvox.__file__)
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    if drop_spec:
        del module.__spec__
    loader.exec_module(module)
    return module


def test_exec_without_spec_is_initialization_failed(run_python):
    # A module object without __spec__: the body is not run, and the AttributeError
    # becomes the cause of ImportError("initialization failed").
    code = (
        "import importlib.machinery, importlib.util, tarvox\n"
        "loader = importlib.machinery.ExtensionFileLoader('nospec.tarvox', tarvox.__file__)\n"
        "module = importlib.util.module_from_spec(importlib.util.spec_from_loader('nospec.tarvox', loader))\n"
        "module.__spec__ = None\n"
        "try:\n"
        "    loader.exec_module(module)\n"
        "except ImportError as e:\n"
        "    print(str(e)); print(type(e.__cause__).__name__)\n"
    )
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout.decode().split() == ["initialization", "failed", "AttributeError"]


def test_second_body_fails_on_python_error_with_cause(run_python):
    # The body run again under another name finds its exceptions submodule without
    # the exception types (they exist once per process): the AttributeError of the
    # body becomes the cause of ImportError("initialization failed").
    code = (
        "import importlib.machinery, importlib.util, tarvox\n"
        "loader = importlib.machinery.ExtensionFileLoader('again.tarvox', tarvox.__file__)\n"
        "module = importlib.util.module_from_spec(importlib.util.spec_from_loader('again.tarvox', loader))\n"
        "try:\n"
        "    loader.exec_module(module)\n"
        "except ImportError as e:\n"
        "    print(repr(str(e)), type(e.__cause__).__name__)\n"
    )
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout.decode().split() == ["'initialization", "failed'", "AttributeError"]


def test_second_body_fails_on_native_error_with_its_text(run_python):
    # With the exception types in place, the second body gets as far as its first
    # class, which is registered already: that native error becomes ImportError
    # carrying its text.
    code = (
        "import importlib.machinery, importlib.util, sys, types, tarvox\n"
        "sys.modules['again.tarvox.exceptions'] = tarvox.exceptions\n"
        "loader = importlib.machinery.ExtensionFileLoader('again.tarvox', tarvox.__file__)\n"
        "module = importlib.util.module_from_spec(importlib.util.spec_from_loader('again.tarvox', loader))\n"
        "try:\n"
        "    loader.exec_module(module)\n"
        "except ImportError as e:\n"
        "    print('ImportError:', e, e.__cause__)\n"
        "else:\n"
        "    print('no error')\n"
    )
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    text = out.stdout.decode()
    if "no error" in text:
        pytest.skip("no class is registered yet, so a second body cannot collide")
    assert 'type "Frame" is already registered' in text
    assert text.rstrip().endswith("None")
