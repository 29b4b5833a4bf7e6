"""MultiRobotPoint and MultiRobotLinearSection: maps keyed by robot, stored by robot name."""

import collections.abc
import math
import os
import pickle
import types

import pytest
from tarvox import (
    CartesianWaypoint,
    Frame,
    LinearSection,
    MultiRobotLinearSection,
    MultiRobotPoint,
    TarvoxError,
    Waypoint,
    robots,
)

if os.environ.get("TARVOX_TESTING_PATH"):
    import _motions_testing as native
else:
    native = pytest.importorskip("_motions_testing")


def arm(name):
    robot = robots.UniversalUR5e()
    robot.name = name
    return robot


LEFT = arm("left")
RIGHT = arm("right")
F = Frame.from_translation(1.0, 2.0, 3.0)


class ItemsAndItemAccess:
    """Item access and items(), without being a collections.abc.Mapping."""

    def __init__(self, data):
        self.data = data

    def __getitem__(self, key):
        return self.data[key]

    def items(self):
        return self.data.items()


class ItemsOnly:
    def __init__(self, data):
        self.data = data

    def items(self):
        return self.data.items()


class RegisteredItemsOnly(ItemsOnly):
    """No item access, but registered as a collections.abc.Mapping."""


collections.abc.Mapping.register(RegisteredItemsOnly)


class FailingMapping(collections.abc.Mapping):
    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(())

    def __len__(self):
        return 0

    def items(self):
        raise ValueError("items failed")


MAPPINGS = {
    "dict": dict,
    "dict subclass": type("DictSub", (dict,), {}),
    "mapping proxy": types.MappingProxyType,
    "item access and items()": ItemsAndItemAccess,
    "registered Mapping": RegisteredItemsOnly,
}


@pytest.mark.parametrize("make", MAPPINGS.values(), ids=list(MAPPINGS))
def test_constructors_take_mappings(make):
    point = MultiRobotPoint(make({LEFT: [0.5]}))
    assert native.robot_point_entries(point) == [("left", "list", [0.5])]
    sections = MultiRobotLinearSection(make({LEFT: LinearSection(F, 0.5)}))
    assert native.linear_section_entries(sections) == [("left", 0.5)]


@pytest.mark.parametrize(
    "value",
    [
        ItemsOnly({LEFT: [0.5]}),  # items() but no item access and no Mapping registration
        [(LEFT, [0.5])],
        None,
        {None: [0.5]},  # a None key is refused like any other key that is not a robot
        {"left": [0.5]},
        {LEFT: None},
        {LEFT: "ab"},
        {LEFT: [0.5], None: [1.5]},
    ],
    ids=[
        "items only",
        "list of pairs",
        "None",
        "None key",
        "str key",
        "None value",
        "str value",
        "robot and None keys",
    ],
)
def test_multi_robot_point_constructor_refuses(value):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        MultiRobotPoint(value)


@pytest.mark.parametrize(
    "value",
    [{LEFT: [0.5]}, {None: LinearSection(F)}, {LEFT: None}, ItemsOnly({})],
    ids=["point value", "None key", "None value", "items only"],
)
def test_multi_robot_linear_section_constructor_refuses(value):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        MultiRobotLinearSection(value)


def test_errors_of_items_propagate_unchanged():
    with pytest.raises(ValueError, match="items failed"):
        MultiRobotPoint(FailingMapping())
    with pytest.raises(ValueError, match="items failed"):
        MultiRobotLinearSection(FailingMapping())


def test_constructor_converts_values_and_stores_them_by_name():
    w = Waypoint([0.25])
    point = MultiRobotPoint({RIGHT: F, LEFT: [1, 2], arm("both"): w})
    assert native.robot_point_entries(point) == [
        ("both", "Waypoint", [0.25]),
        ("left", "list", [1.0, 2.0]),
        ("right", "CartesianWaypoint", (F.matrix, None)),
    ]
    cw = CartesianWaypoint(F, [0.5])
    assert native.robot_point_entries(MultiRobotPoint({LEFT: cw})) == [
        ("left", "CartesianWaypoint", (F.matrix, [0.5]))
    ]


def test_values_are_copied():
    w = Waypoint([0.25])
    section = LinearSection(F, 0.5)
    point = MultiRobotPoint({LEFT: w})
    sections = MultiRobotLinearSection({LEFT: section})
    w.position = [9.0]
    section.speed = 9.0
    assert native.robot_point_entries(point) == [("left", "Waypoint", [0.25])]
    assert native.linear_section_entries(sections) == [("left", 0.5)]


def test_names_are_ordered_bytewise():
    point = MultiRobotPoint({arm("ab"): [1.0], arm("a"): [2.0], arm("B"): [3.0]})
    assert [name for name, _, _ in native.robot_point_entries(point)] == ["B", "a", "ab"]


def test_robots_with_one_name_give_one_entry_chosen_by_identity_not_by_mapping_order():
    first, second = arm("twin"), arm("twin")
    forward = native.robot_point_entries(MultiRobotPoint({first: [1.0], second: [2.0]}))
    backward = native.robot_point_entries(MultiRobotPoint({second: [2.0], first: [1.0]}))
    assert len(forward) == 1
    assert forward == backward
    assert forward[0][2] in ([1.0], [2.0])


def test_non_finite_joint_positions_are_refused_where_stored():
    for bad in (math.nan, math.inf):
        with pytest.raises(TarvoxError, match=r"\[tarvox\.exception\.point\]"):
            MultiRobotPoint({LEFT: [0.0, bad]})
        # Through the implicit conversion the failing call only means "not convertible".
        with pytest.raises(TypeError):
            native.pass_point_or_region({LEFT: [0.0, bad]})


def test_empty_maps():
    assert native.robot_point_entries(MultiRobotPoint({})) == []
    assert native.linear_section_entries(MultiRobotLinearSection({})) == []
    assert native.linear_section_entries({}) == []


@pytest.mark.parametrize(
    "value, accepted",
    [
        ({LEFT: [0.5]}, True),
        ({LEFT: [0, 1]}, False),  # the conversion does not convert values
        ({LEFT: F}, False),
        ({LEFT: Waypoint([0.5]), RIGHT: CartesianWaypoint(F)}, True),
        (types.MappingProxyType({LEFT: [0.5]}), False),  # a dict only
        (ItemsAndItemAccess({LEFT: [0.5]}), False),
        ({None: [0.5]}, False),
    ],
    ids=[
        "float lists",
        "int lists",
        "Frame",
        "waypoints",
        "mapping proxy",
        "other mapping",
        "None key",
    ],
)
def test_implicit_conversion_to_multi_robot_point(value, accepted):
    # The constructor takes each of these mappings that has robot keys ...
    if None not in dict(value.items()):
        MultiRobotPoint(value)
    # ... where a MultiRobotPoint is expected, only a dict of exact values converts.
    if accepted:
        assert isinstance(native.pass_point_or_region(value), MultiRobotPoint)
    else:
        with pytest.raises(TypeError):
            native.pass_point_or_region(value)


@pytest.mark.parametrize(
    "value, accepted",
    [
        ({LEFT: LinearSection(F)}, True),
        ({LEFT: F}, False),
        (types.MappingProxyType({LEFT: LinearSection(F)}), False),
        ({None: LinearSection(F)}, False),
        ({"left": LinearSection(F)}, False),
    ],
    ids=["sections", "Frame", "mapping proxy", "None key", "str key"],
)
def test_implicit_conversion_to_multi_robot_linear_section(value, accepted):
    if accepted:
        assert native.linear_section_entries(value) == [("left", 1.0)]
    else:
        with pytest.raises(TypeError):
            native.linear_section_entries(value)


@pytest.mark.parametrize("cls", [MultiRobotPoint, MultiRobotLinearSection])
def test_no_container_protocol_comparison_or_pickling(cls):
    value = cls({})
    for name in ("__len__", "__getitem__", "__iter__", "__contains__", "__getstate__"):
        assert not hasattr(value, name)
    assert value != cls({})  # identity comparison only
    assert [m for m in vars(cls) if not m.startswith("_")] == []
    with pytest.raises(TypeError):
        pickle.dumps(value)


def test_docstrings_and_signatures():
    assert MultiRobotPoint.__doc__ is None
    assert MultiRobotLinearSection.__doc__ == (
        "//! Represents a mapping of robot arms and Cartesian section for\n"
        "either the approach to the goal or the retraction from the start."
    )
    doc = MultiRobotPoint.__init__.__doc__.replace(" | typing.SupportsIndex", "")
    assert doc.splitlines()[0] == (
        "__init__(self: tarvox.MultiRobotPoint, map: collections.abc.Mapping[tarvox.Robot, "
        "collections.abc.Sequence[typing.SupportsFloat] | tarvox.Waypoint | "
        "tarvox.CartesianWaypoint]) -> None"
    )
    assert MultiRobotLinearSection.__init__.__doc__.splitlines()[0] == (
        "__init__(self: tarvox.MultiRobotLinearSection, map: collections.abc.Mapping[tarvox.Robot, "
        "tarvox.LinearSection]) -> None"
    )


# A value whose __len__ or __getitem__ clears the dict that held the only reference to
# it: the conversions hold references of their own meanwhile (they used to read the
# freed value). Run in a fresh interpreter whose allocator overwrites freed objects, so
# that a read of one crashes at once.
CLEARED_WHILE_CONVERTING = """
from tarvox import BimanualMotion, Motion, MultiRobotPoint, robots

left, right = robots.UniversalUR5e(), robots.UniversalUR5e()
left.name, right.name = "left", "right"
held = []


class Clearing(list):
    armed = True

    def {method}(self, *args):
        if Clearing.armed:
            Clearing.armed = False
            held[0].clear()
        return list.{method}(self, *args)


def point():
    held[:] = [{{left: Clearing([0.5] * 6), right: [0.25] * 6}}]
    return held[0]


try:
    {call}
except (TypeError, ValueError) as error:
    print(type(error).__name__, error)
print("done")
"""


@pytest.mark.parametrize("method", ["__len__", "__getitem__"])
@pytest.mark.parametrize(
    "call",
    [
        "MultiRobotPoint(point())",
        "Motion(point(), [0.0] * 6)",
        "Motion(left, [0.0] * 6, point())",
        "BimanualMotion(left, right, point(), {left: [0.0] * 6, right: [0.0] * 6})",
        "BimanualMotion(left, right, {left: [0.0] * 6, right: [0.0] * 6}, point())",
    ],
)
def test_a_dict_cleared_by_its_value_during_conversion(run_limited, method, call):
    code = CLEARED_WHILE_CONVERTING.format(method=method, call=call)
    done = run_limited(code, env={"PYTHONMALLOC": "debug"})
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith("done\n")
