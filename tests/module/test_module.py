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
    for cls, name in [
        (exceptions.TarvoxError, "TarvoxError"),
        (exceptions.TarvoxLoadProjectError, "TarvoxLoadProjectError"),
    ]:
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
    pyenv_root = (
        subprocess.run(["pyenv", "root"], capture_output=True, text=True).stdout.strip()
        if shutil.which("pyenv")
        else os.path.expanduser("~/.pyenv")
    )
    candidates = sorted(
        p
        for p in (
            os.path.join(pyenv_root, "versions", v, "bin", "python" + version)
            for v in (
                os.listdir(os.path.join(pyenv_root, "versions"))
                if os.path.isdir(os.path.join(pyenv_root, "versions"))
                else []
            )
            if v.startswith(version + ".")
        )
        if os.path.exists(p)
    )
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
    assert message == (
        "Python version mismatch: module was compiled for Python 3.10, but the "
        f"interpreter version is incompatible: {full_version}."
    )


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


@pytest.mark.parametrize("main_first", [False, True], ids=["alone", "after-main"])
def test_sub_interpreter_import_is_refused(run_python, main_first):
    # The native state is per-process: importing in a sub-interpreter used to
    # deadlock in the module's init. It is refused promptly instead.
    code = (
        ("import tarvox\n" if main_first else "") + "import _xxsubinterpreters as interpreters\n"
        "sub = interpreters.create()\n"
        "try:\n"
        "    interpreters.run_string(sub, 'import tarvox')\n"
        "except interpreters.RunFailedError as e:\n"
        "    print(e)\n"
        "interpreters.destroy(sub)\n"
        "import tarvox\n"
        "print(type(tarvox.Frame()).__name__)\n"
    )
    out = run_python(code, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.decode().splitlines() == [
        "<class 'ImportError'>: tarvox cannot be imported in a sub-interpreter: its native "
        "state is per-process and belongs to the main interpreter",
        "Frame",
    ]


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


# The module body's registration sequence: (name, Python base, docstring kind) in the
# order of registration. Enumeration values exported into the module follow their
# enumeration. Classes that are not built yet are simply absent; whatever is present
# must appear in this order, with this record, and nothing else may appear.
REGISTRATION = [
    ("exceptions", None, None),
    ("TarvoxError", None, None),
    ("Frame", None, "text"),
    ("Twist", None, "text"),
    ("ReturnCode", None, "text"),
    ("PlanningError", "ReturnCode", "text"),
    ("Element", None, "text"),
    ("Box", None, "text"),
    ("Capsule", None, "text"),
    ("FileReference", None, "text"),
    ("Convex", None, "text"),
    ("MeshFile", None, "text"),
    ("Cylinder", None, "text"),
    ("DepthMap", None, "text"),
    ("PointCloud", None, "none"),
    ("Sphere", None, "text"),
    ("Obstacle", "Element", "empty"),
    ("Waypoint", "Element", "text"),
    ("CartesianWaypoint", "Element", "text"),
    ("MultiRobotPoint", None, "none"),
    ("Region", "Element", "text"),
    ("CartesianRegionBound", None, "text"),
    ("CartesianRegion", "Element", "text"),
    ("State", None, "text"),
    ("Trajectory", None, "text"),
    ("FutureExpectedTrajectory", None, "none"),
    ("PathCommand", None, "text"),
    ("JointType", None, "text"),
    ("Revolute", None, None),
    ("Continuous", None, None),
    ("Prismatic", None, None),
    ("Fixed", None, None),
    ("Robot", "Element", "empty"),
    ("RobotArm", "Robot", "empty"),
    ("Intrinsics", None, "text"),
    ("Camera", "Element", "text"),
    ("Environment", None, "empty"),
    ("LinearApproximation", None, "text"),
    ("Always", None, None),
    ("NearSingularity", None, None),
    ("Never", None, None),
    ("LinearSection", None, "text"),
    ("Motion", None, "text"),
    ("LinearMotion", None, "text"),
    ("LinearPath", None, "empty"),
    ("CircularPath", None, "empty"),
    ("Path", None, "text"),
    ("PathFollowingMotion", None, "text"),
    ("MultiRobotLinearSection", None, "text"),
    ("BimanualMotion", None, "text"),
    ("LowLevelMotion", None, "text"),
    ("DynamicRobotTrajectory", None, "text"),
    ("Planner", None, "empty"),
    ("robots", None, None),
    ("drivers", None, None),
    ("CameraStream", None, "text"),
    ("Color", None, None),
    ("Depth", None, None),
    ("Scenio", None, "empty"),
    ("start_scenio_daemon", None, None),
]


def test_registration_order():
    expected = [name for name, _, _ in REGISTRATION]
    # Where the segment command class lives (module or PathCommand) is decided by its
    # own binding; it is left out of the order here.
    present = [
        name for name in vars(tarvox) if not name.startswith("__") and name != "SegmentCommand"
    ]
    assert [n for n in present if n not in expected] == []
    assert present == [n for n in expected if n in present]
    # The body's own attributes come first, in this order.
    body = [
        n
        for n in vars(tarvox)
        if n not in ("__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__")
    ]
    assert body[:3] == ["__version__", "exceptions", "TarvoxError"]


def test_class_records():
    # Python base and docstring kind of every class registered so far.
    wrong = {}
    for name, base, doc in REGISTRATION:
        cls = getattr(tarvox, name, None)
        if doc is None or cls is None:
            continue
        record = (
            cls.__module__,
            cls.__qualname__,
            cls.__bases__,
            "none" if cls.__doc__ is None else "empty" if cls.__doc__ == "" else "text",
        )
        want = (
            "tarvox",
            name,
            (getattr(tarvox, base),) if base else (tarvox.Frame.__bases__[0],),
            doc,
        )
        if record != want:
            wrong[name] = record
    assert wrong == {}
