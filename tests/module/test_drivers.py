"""The drivers submodule: driver kinds, re-exported driver classes and load_robot_driver.

The driver packages are not ours: the tests write small stand-ins into a temporary
folder and put it on the path of a fresh interpreter, since the submodule reads them
while tarvox imports.
"""

import json
import os
import subprocess
import sys

import pytest
import tarvox
import tarvox.drivers as drivers

KIND_VALUES = [
    ("ABB", "abb"),
    ("ABBIRC5", "abb_irc5"),
    ("ABBOmniCore", "abb_omnicore"),
    ("Doosan", "doosan"),
    ("Fanuc", "fanuc"),
    ("Simulated", "simulated"),
    ("Universal", "universal"),
    ("Yaskawa", "yaskawa"),
]

# driver kind -> (package, driver class) while TARVOX_SIMULATED is not switched on
CHOICE = {
    "abb": ("tarvox_driver_abb", "ABBDriver"),
    "abb_irc5": ("tarvox_driver_abb", "ABBDriver.IRC5"),
    "abb_omnicore": ("tarvox_driver_abb", "ABBDriver.OmniCore"),
    "doosan": ("tarvox_driver_doosan", "DoosanDriver"),
    "fanuc": ("tarvox_driver_fanuc", "FanucDriver"),
    "universal": ("tarvox_driver_universal", "UniversalDriver"),
    "yaskawa": ("tarvox_driver_yaskawa", "YaskawaDriver"),
}
SIMULATED = ("tarvox_driver_simulated", "SimulatedDriver")
OTHER_KINDS = ["simulated", "", "ABB", "abb ", " abb", "Fanuc", "abb_irc", "unknown", "abb\0"]

# Prints, for a result of load_robot_driver, the package its objects come from and the
# driver's path in it, after checking that they are that package's very objects.
DESCRIBE = """
import importlib, json, sys
import tarvox

def describe(result):
    assert type(result) is tuple and len(result) == 3, result
    status, outcome, driver = result
    package = importlib.import_module(status.__module__)
    assert status is package.ControllerStatus
    assert outcome is package.Result
    found = package
    for part in driver.__qualname__.split("."):
        found = getattr(found, part)
    assert found is driver and driver.__module__ == package.__name__
    return [package.__name__, driver.__qualname__]
"""


# package -> its driver class; the ABB one carries the variants IRC5 and OmniCore
DRIVER_CLASS = {
    "tarvox_driver_abb": "ABBDriver",
    "tarvox_driver_doosan": "DoosanDriver",
    "tarvox_driver_fanuc": "FanucDriver",
    "tarvox_driver_simulated": "SimulatedDriver",
    "tarvox_driver_universal": "UniversalDriver",
    "tarvox_driver_yaskawa": "YaskawaDriver",
}
COMMON = ("ControllerStatus", "FutureResult", "Result")


def package_source(package, lacks=()):
    """A stand-in driver package that defines every name it is expected to, but `lacks`."""
    source = [f'"""Stand-in for the {package} driver package, written by the tests."""\n']
    source += [f"class {name}:\n    pass\n" for name in COMMON if name not in lacks]
    driver = DRIVER_CLASS[package]
    if driver not in lacks:
        variants = [
            v
            for v in ("IRC5", "OmniCore")
            if package == "tarvox_driver_abb" and f"{driver}.{v}" not in lacks
        ]
        source.append(
            f"class {driver}:\n"
            + "".join(f"    class {v}:\n        pass\n" for v in variants)
            + ("" if variants else "    pass\n")
        )
    return "\n\n".join(source)


# Package sets, each package given by the names it lacks or by its whole source.
ALL = {package: () for package in DRIVER_CLASS}
FUTURE_MISSING = {"tarvox_driver_fanuc": ("FutureResult",)}
INCOMPLETE = {
    "tarvox_driver_abb": ("ABBDriver.IRC5",),
    "tarvox_driver_doosan": ("DoosanDriver", "ControllerStatus"),
    "tarvox_driver_fanuc": "import tarvox_driver_fanuc_missing_dependency  # noqa: F401\n",
    "tarvox_driver_simulated": 'raise RuntimeError("simulated driver failed to start")\n',
    "tarvox_driver_universal": ("ControllerStatus",),
    "tarvox_driver_yaskawa": ("Result", "ControllerStatus"),
}


@pytest.fixture
def packages(tmp_path):
    """Writes a package set into a folder of its own and returns the folder."""

    def write(package_set):
        folder = tmp_path / "packages"
        for package, spec in package_set.items():
            (folder / package).mkdir(parents=True)
            source = spec if isinstance(spec, str) else package_source(package, spec)
            (folder / package / "__init__.py").write_text(source)
        return folder

    return write


def run_child(code, folder=None, simulated=None):
    """Runs `code` with `folder` on the path; returns what it printed as JSON."""
    paths = ([str(folder)] if folder else []) + [os.path.dirname(tarvox.__file__)]
    if os.environ.get("PYTHONPATH"):
        paths.append(os.environ["PYTHONPATH"])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    env.pop("TARVOX_SIMULATED", None)
    if simulated is not None:
        env["TARVOX_SIMULATED"] = simulated
    done = subprocess.run(
        [sys.executable, "-c", DESCRIBE + code], capture_output=True, env=env, timeout=60
    )
    assert done.returncode == 0, done.stderr.decode()
    return json.loads(done.stdout)


# ------------------------------------------------------------ the submodule itself


def test_submodule():
    assert tarvox.drivers is drivers
    assert sys.modules["tarvox.drivers"] is drivers
    assert drivers.__name__ == "tarvox.drivers"
    assert drivers.__doc__ == "Drivers sub-module of the Tarvox Motion Library."
    assert drivers.__file__ == tarvox.__file__
    from tarvox.drivers import RobotDriverType, load_robot_driver  # noqa: F401


def test_robot_driver_type_values():
    cls = drivers.RobotDriverType
    assert [name for name in vars(cls) if not name.startswith("_")] == [n for n, _ in KIND_VALUES]
    for name, value in KIND_VALUES:
        assert type(getattr(cls, name)) is str
        assert getattr(cls, name) == value
        assert vars(cls)[name].fget.__doc__ == "(arg0: object) -> str\n"


def test_robot_driver_type_class():
    cls = drivers.RobotDriverType
    assert cls.__doc__ == "Enumeration of available robot driver types."
    assert cls.__module__ == "tarvox.drivers"
    assert cls.__qualname__ == "RobotDriverType"
    assert [base.__name__ for base in cls.__bases__] == ["pybind11_object"]
    with pytest.raises(
        TypeError, match="^tarvox.drivers.RobotDriverType: No constructor defined!$"
    ):
        cls()


@pytest.mark.parametrize("name", [n for n, _ in KIND_VALUES])
def test_robot_driver_type_read_only(name):
    before = getattr(drivers.RobotDriverType, name)
    with pytest.raises(AttributeError):
        setattr(drivers.RobotDriverType, name, "changed")
    assert getattr(drivers.RobotDriverType, name) == before


def test_load_robot_driver_signature():
    assert drivers.load_robot_driver.__doc__ == (
        "load_robot_driver(type: str) -> tuple[object, object, object]\n"
    )


@pytest.mark.parametrize("argument", [3, None, 1.5, ["abb"], drivers.RobotDriverType])
def test_load_robot_driver_needs_text(argument):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        drivers.load_robot_driver(argument)


def test_load_robot_driver_argument_name():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        drivers.load_robot_driver(kind="abb")
    with pytest.raises(TypeError, match="incompatible function arguments"):
        drivers.load_robot_driver()


# ----------------------------------------------------------- with driver packages

SIMULATED_SWITCH = [
    (None, False),
    ("on", True),
    ("ON", True),
    ("On", True),
    ("oN", True),
    ("true", True),
    ("TRUE", True),
    ("True", True),
    ("tRuE", True),
    ("1", False),
    ("yes", False),
    ("", False),
    ("off", False),
    ("false", False),
    (" on", False),
    ("true ", False),
    ("truee", False),
]


@pytest.mark.parametrize("simulated, switched_on", SIMULATED_SWITCH)
def test_choice_table(packages, simulated, switched_on):
    kinds = list(CHOICE) + OTHER_KINDS
    code = f"""
kinds = {kinds!r}
out = {{kind: describe(tarvox.drivers.load_robot_driver(kind)) for kind in kinds}}
out["keyword abb_omnicore"] = describe(
    tarvox.drivers.load_robot_driver(type=tarvox.drivers.RobotDriverType.ABBOmniCore))
print(json.dumps(out))
"""
    out = run_child(code, packages(ALL), simulated)
    expected = {
        kind: list(SIMULATED if switched_on else CHOICE.get(kind, SIMULATED)) for kind in kinds
    }
    expected["keyword abb_omnicore"] = list(SIMULATED if switched_on else CHOICE["abb_omnicore"])
    assert out == expected


def test_simulated_switch_read_at_every_call(packages):
    code = """
import os
load = tarvox.drivers.load_robot_driver
out = [describe(load("fanuc"))]
os.environ["TARVOX_SIMULATED"] = "True"
out.append(describe(load("fanuc")))
del os.environ["TARVOX_SIMULATED"]
out.append(describe(load("fanuc")))
print(json.dumps(out))
"""
    assert run_child(code, packages(ALL)) == [
        list(CHOICE["fanuc"]),
        list(SIMULATED),
        list(CHOICE["fanuc"]),
    ]


def test_reexport_of_installed_packages(packages):
    code = """
import importlib
d = tarvox.drivers
classes = {"tarvox_driver_abb": "ABBDriver", "tarvox_driver_doosan": "DoosanDriver",
           "tarvox_driver_fanuc": "FanucDriver", "tarvox_driver_simulated": "SimulatedDriver",
           "tarvox_driver_universal": "UniversalDriver", "tarvox_driver_yaskawa": "YaskawaDriver"}
same = {name: getattr(d, cls) is getattr(importlib.import_module(name), cls)
        for name, cls in classes.items()}
last = importlib.import_module("tarvox_driver_yaskawa")
common = {name: getattr(d, name) is getattr(last, name)
          for name in ("ControllerStatus", "FutureResult", "Result")}
print(json.dumps([same, common]))
"""
    same, common = run_child(code, packages(ALL))
    assert all(same.values()) and len(same) == 6
    assert common == {"ControllerStatus": True, "FutureResult": True, "Result": True}


NAMES = [
    "ControllerStatus",
    "FutureResult",
    "Result",
    "ABBDriver",
    "DoosanDriver",
    "FanucDriver",
    "SimulatedDriver",
    "UniversalDriver",
    "YaskawaDriver",
]


def errors_of(kinds):
    return f"""
out = {{}}
for kind in {kinds!r}:
    try:
        tarvox.drivers.load_robot_driver(kind)
        out[kind] = None
    except Exception as e:
        out[kind] = [type(e).__name__, str(e), getattr(e, "name", None)]
"""


def test_no_driver_package_installed():
    code = (
        errors_of(["abb", "simulated", "unknown"])
        + f"""
assert sys.exc_info() == (None, None, None)
print(json.dumps([out, sorted(n for n in {NAMES!r} if hasattr(tarvox.drivers, n)),
                  sorted(n for n in dir(tarvox.drivers) if not n.startswith("_"))]))
"""
    )
    out, present, public = run_child(code)
    assert out == {
        "abb": ["ModuleNotFoundError", "No module named 'tarvox_driver_abb'", "tarvox_driver_abb"],
        "simulated": [
            "ModuleNotFoundError",
            "No module named 'tarvox_driver_simulated'",
            "tarvox_driver_simulated",
        ],
        "unknown": [
            "ModuleNotFoundError",
            "No module named 'tarvox_driver_simulated'",
            "tarvox_driver_simulated",
        ],
    }
    assert present == []
    assert public == ["RobotDriverType", "load_robot_driver"]


def test_package_installed_after_import_is_found_by_the_loader(packages):
    code = f"""
sys.path.insert(0, {str(packages(ALL))!r})
print(json.dumps([describe(tarvox.drivers.load_robot_driver("fanuc")),
                  hasattr(tarvox.drivers, "FanucDriver")]))
"""
    assert run_child(code) == [list(CHOICE["fanuc"]), False]


def test_package_without_future_result_is_reexported_in_part(packages):
    code = f"""
import tarvox_driver_fanuc as fanuc
d = tarvox.drivers
print(json.dumps([d.ControllerStatus is fanuc.ControllerStatus,
                  sorted(n for n in {NAMES!r} if hasattr(d, n)),
                  describe(d.load_robot_driver("fanuc"))]))
"""
    status_same, present, loaded = run_child(code, packages(FUTURE_MISSING))
    assert status_same
    assert present == ["ControllerStatus"]
    assert loaded == list(CHOICE["fanuc"])


def test_incomplete_and_broken_packages(packages):
    # What each package of INCOMPLETE lacks, or how it fails, is listed there.
    code = (
        errors_of(
            [
                "abb",
                "abb_irc5",
                "abb_omnicore",
                "doosan",
                "fanuc",
                "simulated",
                "universal",
                "yaskawa",
            ]
        )
        + f"""
import tarvox_driver_abb as abb
d = tarvox.drivers
print(json.dumps([out, sorted(n for n in {NAMES!r} if hasattr(d, n)),
                  all(getattr(d, n) is getattr(abb, n)
                      for n in ("ControllerStatus", "FutureResult", "Result", "ABBDriver"))]))
"""
    )
    out, present, from_abb = run_child(code, packages(INCOMPLETE))
    assert out == {
        "abb": None,
        "abb_irc5": ["AttributeError", "type object 'ABBDriver' has no attribute 'IRC5'", "IRC5"],
        "abb_omnicore": None,
        "doosan": [
            "AttributeError",
            "module 'tarvox_driver_doosan' has no attribute 'DoosanDriver'",
            "DoosanDriver",
        ],
        "fanuc": [
            "ModuleNotFoundError",
            "No module named 'tarvox_driver_fanuc_missing_dependency'",
            "tarvox_driver_fanuc_missing_dependency",
        ],
        "simulated": ["RuntimeError", "simulated driver failed to start", None],
        "universal": [
            "AttributeError",
            "module 'tarvox_driver_universal' has no attribute 'ControllerStatus'",
            "ControllerStatus",
        ],
        "yaskawa": [
            "AttributeError",
            "module 'tarvox_driver_yaskawa' has no attribute 'Result'",
            "Result",
        ],
    }
    # Only abb got through; the others stopped before their first name or at import.
    assert present == ["ABBDriver", "ControllerStatus", "FutureResult", "Result"]
    assert from_abb


def test_simulated_switch_reaches_a_broken_simulated_package(packages):
    code = errors_of(["abb"]) + "print(json.dumps(out))"
    assert run_child(code, packages(INCOMPLETE), "on") == {
        "abb": ["RuntimeError", "simulated driver failed to start", None]
    }
