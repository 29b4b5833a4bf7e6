"""The point unions: which alternative a Python value becomes, and how it reads back."""

import os
import types

import numpy as np
import pytest
from tarvox import (
    CartesianRegion,
    CartesianRegionBound,
    CartesianWaypoint,
    Frame,
    Motion,
    MultiRobotPoint,
    Region,
    Waypoint,
    robots,
)

if os.environ.get("TARVOX_TESTING_PATH"):
    import _motions_testing as native
else:
    native = pytest.importorskip("_motions_testing")


class FloatSub(float):
    pass


class DictSub(dict):
    pass


LEFT = robots.UniversalUR5e()
LEFT.name = "left"
RIGHT = robots.UniversalUR5e()
RIGHT.name = "right"

F = Frame.from_translation(1.0, 2.0, 3.0)
W = Waypoint([0.1, 0.2], [0.3, 0.4], [0.5, 0.6])
CW = CartesianWaypoint(F, [0.5])
R = Region([0.0, 0.5], [1.0, 1.5])
CR = CartesianRegion(
    CartesianRegionBound(0.0, 0.0, 0.0), CartesianRegionBound(1.0, 2.0, 3.0), [0.25]
)


def describe(value):
    """What a held point reads back as, in plain Python values."""
    if isinstance(value, list):
        assert all(type(v) is float for v in value)
        return ("list", value)
    if isinstance(value, Waypoint):
        return ("Waypoint", value.position, value.velocity, value.acceleration)
    if isinstance(value, CartesianWaypoint):
        return ("CartesianWaypoint", value.position.matrix, value.reference_config)
    if isinstance(value, MultiRobotPoint):
        return ("MultiRobotPoint", native.robot_point_entries(value))
    if isinstance(value, Region):
        return ("Region", value.min_position, value.max_position)
    if isinstance(value, CartesianRegion):
        return ("CartesianRegion", value.max_position.z, value.reference_config)
    raise AssertionError(f"not a point: {value!r}")


WAYPOINT = ("Waypoint", [0.1, 0.2], [0.3, 0.4], [0.5, 0.6])
CARTESIAN = ("CartesianWaypoint", F.matrix, [0.5])
LEFT_HALF = ("left", "list", [0.5])

# (value, what it reads back as, whether it is a region); TypeError: fits no alternative.
CASES = {
    # joint lists: Python floats take the first pass, other numbers the conversion pass
    "float list": (lambda: [0.5, 1.5], ("list", [0.5, 1.5]), False),
    "float tuple": (lambda: (0.5, 1.5), ("list", [0.5, 1.5]), False),
    "empty list": (lambda: [], ("list", []), False),
    "float subclass items": (lambda: [FloatSub(0.5)], ("list", [0.5]), False),
    "float64 array": (lambda: np.array([0.5, 1.5]), ("list", [0.5, 1.5]), False),
    "int list (conversion pass)": (lambda: [0, 1], ("list", [0.0, 1.0]), False),
    "mixed list (conversion pass)": (lambda: [1, 0.5], ("list", [1.0, 0.5]), False),
    "int array (conversion pass)": (lambda: np.array([1, 2]), ("list", [1.0, 2.0]), False),
    # class alternatives, copied in
    "Waypoint": (lambda: W, WAYPOINT, False),
    "CartesianWaypoint": (lambda: CW, CARTESIAN, False),
    "Frame to CartesianWaypoint": (lambda: F, ("CartesianWaypoint", F.matrix, None), False),
    "MultiRobotPoint": (
        lambda: MultiRobotPoint({LEFT: [0.5]}),
        ("MultiRobotPoint", [LEFT_HALF]),
        False,
    ),
    "dict of float lists": (
        lambda: {RIGHT: [1.5], LEFT: [0.5]},
        ("MultiRobotPoint", [LEFT_HALF, ("right", "list", [1.5])]),
        False,
    ),
    "dict of waypoints": (
        lambda: {LEFT: W, RIGHT: CW},
        (
            "MultiRobotPoint",
            [("left", "Waypoint", [0.1, 0.2]), ("right", "CartesianWaypoint", (F.matrix, [0.5]))],
        ),
        False,
    ),
    "dict subclass": (lambda: DictSub({LEFT: [0.5]}), ("MultiRobotPoint", [LEFT_HALF]), False),
    "empty dict": (lambda: {}, ("MultiRobotPoint", []), False),
    "Region": (lambda: R, ("Region", [0.0, 0.5], [1.0, 1.5]), True),
    "CartesianRegion": (lambda: CR, ("CartesianRegion", 3.0, [0.25]), True),
    # refused
    "dict of int lists": (lambda: {LEFT: [0, 1]}, TypeError, False),
    "dict with a Frame value": (lambda: {LEFT: F}, TypeError, False),
    "dict with a None key": (lambda: {None: [0.5]}, TypeError, False),
    "dict keyed by name": (lambda: {"left": [0.5]}, TypeError, False),
    "dict with a None value": (lambda: {LEFT: None}, TypeError, False),
    "mapping proxy": (lambda: types.MappingProxyType({LEFT: [0.5]}), TypeError, False),
    "None": (lambda: None, TypeError, False),
    "str": (lambda: "ab", TypeError, False),
    "bytes": (lambda: b"ab", TypeError, False),
    "set of floats": (lambda: {0.5}, TypeError, False),
    "generator": (lambda: (x for x in [0.5]), TypeError, False),
    "str items": (lambda: ["a"], TypeError, False),
    "nested list": (lambda: [[0.5]], TypeError, False),
    "number": (lambda: 0.5, TypeError, False),
    "region bound": (lambda: CartesianRegionBound(0.0, 0.0, 0.0), TypeError, False),
}


@pytest.fixture(params=CASES, ids=list(CASES))
def case(request):
    make, expected, is_region = CASES[request.param]
    return make, expected, is_region


def expect(expected, is_region, point_only):
    return TypeError if point_only and is_region else expected


def test_motion_start_and_goal_hold_point_or_region(case):
    make, expected, is_region = case
    motion = Motion([9.0], [9.0])
    if expected is TypeError:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            motion.start = make()
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            Motion(make(), [0.0])
        assert motion.start == [9.0]  # unchanged
        return
    motion.start = make()
    motion.goal = make()
    assert describe(motion.start) == expected
    assert describe(motion.goal) == expected
    assert describe(Motion("name", make(), make()).start) == expected


def test_motion_waypoints_hold_points(case):
    make, expected, is_region = case
    expected = expect(expected, is_region, point_only=True)
    motion = Motion([0.0], [0.0])
    if expected is TypeError:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            motion.waypoints = [[0.5], make()]
        with pytest.raises(TypeError, match="incompatible function arguments"):
            motion.initial_waypoints = [make()]
        assert motion.waypoints == [] and motion.initial_waypoints is None
        return
    motion.waypoints = [[0.25], make()]
    motion.initial_waypoints = (make(),)
    assert [describe(p) for p in motion.waypoints] == [("list", [0.25]), expected]
    assert [describe(p) for p in motion.initial_waypoints] == [expected]


def test_results_by_value_are_new_objects(case):
    make, expected, is_region = case
    for function, point_only in ((native.pass_point_or_region, False), (native.pass_point, True)):
        want = expect(expected, is_region, point_only)
        if want is TypeError:
            with pytest.raises(TypeError, match="incompatible function arguments"):
                function(make())
            continue
        given = make()
        result = function(given)
        assert describe(result) == want
        assert result is not given


def test_optional_point_takes_none_as_absent():
    assert native.pass_optional_point(None) is None
    assert native.pass_optional_point([1, 2]) == [1.0, 2.0]
    with pytest.raises(TypeError):
        native.pass_optional_point(R)


@pytest.mark.parametrize(
    "value, chosen",
    [
        ([0.5], "point"),  # a float list fits the union in the first pass
        ([0], "list"),  # integers need conversion: the second overload takes it first
        ((0,), "point"),  # a tuple is no list: the union converts it in the second pass
        ({}, "point"),
    ],
)
def test_unions_convert_only_in_the_second_overload_pass(value, chosen):
    assert native.pick(value) == chosen


def test_a_held_class_value_is_a_copy():
    w = Waypoint([0.5])
    motion = Motion(w, F)
    w.position = [7.0]
    assert motion.start.position == [0.5]
    assert motion.start is not w


def test_a_result_by_value_is_never_a_view_into_a_motion():
    motion = Motion(Waypoint([0.5]), [0.0])
    view = motion.start
    copy = native.pass_point_or_region(view)
    assert copy is not view
    copy.position = [3.0]
    assert view.position == [0.5]


def test_signatures_name_every_alternative():
    arg = (
        "collections.abc.Sequence[typing.SupportsFloat] | tarvox.Waypoint | "
        "tarvox.CartesianWaypoint | "
        "tarvox.MultiRobotPoint"
    )
    result = "list[float] | tarvox.Waypoint | tarvox.CartesianWaypoint | tarvox.MultiRobotPoint"
    regions = " | tarvox.Region | tarvox.CartesianRegion"
    doc = native.pass_point_or_region.__doc__.replace(" | typing.SupportsIndex", "")
    assert f"(point: {arg}{regions}) -> {result}{regions}" in doc
    doc = native.pass_optional_point.__doc__.replace(" | typing.SupportsIndex", "")
    assert f"(point: {arg} | None) -> {result} | None" in doc
