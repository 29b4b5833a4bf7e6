"""Every class of the module, found by walking it: an instance that was never initialised
(Cls.__new__(Cls), as a crafted pickle makes) refuses every use with an exception, and
every instance pickles, or raises TypeError, at every protocol.

The checks run in a fresh interpreter with time and memory limits: a regression crashes
or aborts it (it used to, through unconstructed objects and protocols 0 and 1)."""

import json
import pickle

import pytest

# Finds the module's classes, nested classes and those of its submodules.
FIND_CLASSES = """
import types
import tarvox


def bound_classes():
    found, modules = {}, set()

    def visit(owner, prefix):
        for name in dir(owner):
            try:
                value = getattr(owner, name)
            except Exception:
                continue
            if isinstance(value, types.ModuleType):
                if value.__name__.startswith("tarvox.") and value.__name__ not in modules:
                    modules.add(value.__name__)
                    visit(value, value.__name__ + ".")
            elif isinstance(value, type) and type(value).__name__ == "pybind11_type":
                if value not in found:
                    found[value] = prefix + name
                    visit(value, prefix + name + ".")

    visit(tarvox, "tarvox.")
    return sorted(found.items(), key=lambda item: item[1])
"""

# Calls every method (with 0 to 5 arguments: every overload then loads its `self`),
# reads and writes every property of an uninitialised instance. Prints each step
# before it runs, and at the end the steps that did not raise.
UNINITIALISED = (
    FIND_CLASSES
    + """
import inspect
import json
import pickle

INITIALISERS = {"__init__", "__new__", "__setstate__", "__init_subclass__", "__subclasshook__"}


def own_members(cls):
    for name in dir(cls):
        if name in INITIALISERS:
            continue
        for owner in cls.__mro__:
            if name in owner.__dict__:
                break
        if type(owner).__name__ != "pybind11_type" or owner.__name__ == "pybind11_object":
            continue
        member = owner.__dict__[name]
        if any(t.__name__ == "pybind11_static_property" for t in type(member).__mro__):
            continue
        if isinstance(member, (staticmethod, classmethod, owner)):
            continue
        yield name, member


def attempts(obj, name, member):
    if isinstance(member, property):
        yield "get", lambda: getattr(obj, name)
        if member.fset is not None:
            yield "set", lambda: setattr(obj, name, None)
    elif callable(member):
        for count in range(6):
            yield f"call{count}", lambda count=count: getattr(obj, name)(*[None] * count)


quiet = []
for cls, qualified in bound_classes():
    obj = cls.__new__(cls)
    for name, member in own_members(cls):
        tried = raised = False
        for kind, attempt in attempts(obj, name, member):
            tried = True
            print(qualified, name, kind, flush=True)
            try:
                attempt()
            except Exception:
                raised = True
        if tried and not raised:
            quiet.append(f"{qualified}.{name}")
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        print(qualified, "pickle", protocol, flush=True)
        try:
            pickle.dumps(obj, protocol=protocol)
            quiet.append(f"pickle {qualified} {protocol}")
        except TypeError:
            pass
print(json.dumps(quiet))
"""
)


def test_uninitialised_instances_refuse_every_use(run_limited):
    done = run_limited(UNINITIALISED, timeout=300)
    last_step = done.stdout.splitlines()[-1:] if done.stdout else []
    assert done.returncode == 0, (last_step, done.stderr[-2000:])
    assert json.loads(done.stdout.splitlines()[-1]) == []


@pytest.mark.parametrize(
    "member",
    [
        "Motion.start",
        "LinearMotion.start",
        "BimanualMotion.start",
        "Path.segments",
        "FutureExpectedTrajectory.get()",
        "repr(State)",
        "len(Trajectory)",
    ],
)
def test_the_reported_uses_raise_type_error(run_limited, member):
    if member.startswith(("repr(", "len(")):
        function, name = member[:-1].split("(")
        code = f"{function}(tarvox.{name}.__new__(tarvox.{name}))"
    else:
        name, use = member.split(".")
        code = f"tarvox.{name}.__new__(tarvox.{name}).{use}"
    script = f"import tarvox\ntry:\n    {code}\nexcept TypeError as e:\n    print(e)\n"
    done = run_limited(script)
    assert done.returncode == 0, done.stderr
    assert "not initialised" in done.stdout


# One instance of every class with a pickled state (enumerations: their first value). An
# instance whose state has no pickled form raises TypeError at every protocol.
SAMPLES = {
    "tarvox.Box": "tarvox.Box(1.0, 2.0, 3.0)",
    "tarvox.Capsule": "tarvox.Capsule(0.1, 0.5)",
    "tarvox.CartesianRegion": "tarvox.CartesianRegion(tarvox.CartesianRegionBound(1, 1, 1),"
    " tarvox.CartesianRegionBound(2, 2, 2))",
    "tarvox.CartesianWaypoint": "tarvox.CartesianWaypoint(tarvox.Frame.from_translation(1, 2, 3))",
    "tarvox.Cylinder": "tarvox.Cylinder(0.1, 0.5)",
    "tarvox.DepthMap": "tarvox.DepthMap([[1.0, 2.0]], 1.0, 2.0)",
    "tarvox.Frame": "tarvox.Frame.from_translation(1.0, 2.0, 3.0)",
    "tarvox.Intrinsics": "tarvox.Intrinsics(600.0, 605.5, 320.0, 240.0, 640, 480)",
    "tarvox.Motion": "tarvox.Motion('m', [0.0, 0.5], tarvox.Waypoint([1.0, 1.5]))",
    "tarvox.Obstacle": "tarvox.Obstacle('o', tarvox.Sphere(0.5))",
    "tarvox.Region": "tarvox.Region([0.0], [1.0])",
    "tarvox.Sphere": "tarvox.Sphere(0.5)",
    "tarvox.Trajectory": "tarvox.Trajectory(2)",
    "tarvox.Waypoint": "tarvox.Waypoint([0.5, 1.5])",
}

ROUND_TRIPS = (
    FIND_CLASSES
    + """
import pickle
samples = SAMPLES
for cls, qualified in bound_classes():
    if not hasattr(cls, "__getstate__"):
        continue
    if hasattr(cls, "__members__"):
        sample = next(iter(cls.__members__.values()))
    else:
        sample = eval(samples.pop(qualified))
    try:
        reference = pickle.dumps(sample, protocol=4)
    except TypeError:  # a state that has no pickled form: refused at every protocol
        reference = None
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        print(qualified, protocol, flush=True)
        if reference is None:
            try:
                pickle.dumps(sample, protocol=protocol)
                raise AssertionError(qualified)
            except TypeError:
                continue
        clone = pickle.loads(pickle.dumps(sample, protocol=protocol))
        assert type(clone) is cls and pickle.dumps(clone, protocol=4) == reference, qualified
assert not samples, samples
print("done")
"""
)


def test_every_picklable_class_pickles_at_every_protocol(run_limited):
    done = run_limited(ROUND_TRIPS.replace("SAMPLES", repr(SAMPLES)))
    assert done.returncode == 0, (done.stdout.splitlines()[-1:], done.stderr[-2000:])
    assert done.stdout.endswith("done\n")


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_classes_without_a_pickled_state_raise_type_error_at_every_protocol(run_limited, protocol):
    script = f"""
import pickle
import tarvox
for value in (tarvox.LinearMotion([0.0], [1.0]), tarvox.State(), tarvox.Twist(0, 0, 0, 0, 0, 0)):
    try:
        pickle.dumps(value, protocol={protocol})
    except TypeError:
        continue
    raise AssertionError(value)
print("done")
"""
    done = run_limited(script)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "done\n"
