import gc
import pickle
import weakref

import numpy
import pytest
from tarvox import (
    CameraStream,
    Frame,
    JointType,
    LinearApproximation,
    LowLevelMotion,
    Waypoint,
    robots,
)

CI = LowLevelMotion.ControlInterface
Sync = LowLevelMotion.Synchronization
DD = LowLevelMotion.DurationDiscretization


@pytest.fixture
def arm():
    return robots.UniversalUR5e()


# ---------------------------------------------------------------- constructors


@pytest.mark.parametrize(
    "make, name, has_robot",
    [
        (lambda arm: LowLevelMotion(), "", False),
        (lambda arm: LowLevelMotion("low"), "low", False),
        (lambda arm: LowLevelMotion(name="low"), "low", False),
        (lambda arm: LowLevelMotion(arm), "", True),
        (lambda arm: LowLevelMotion(robot=arm), "", True),
        (lambda arm: LowLevelMotion("low", arm), "low", True),
        (lambda arm: LowLevelMotion(name="low", robot=arm), "low", True),
        (lambda arm: LowLevelMotion(None), "", False),
        (lambda arm: LowLevelMotion("low", None), "low", False),
    ],
)
def test_constructor_forms(arm, make, name, has_robot):
    motion = make(arm)
    assert motion.name == name
    assert motion.robot is (arm if has_robot else None)
    assert motion.intermediate_positions == []
    assert motion.minimum_duration is None
    assert (motion.control_interface, motion.synchronization, motion.duration_discretization) == (
        CI.Position,
        Sync.Phase,
        DD.Continuous,
    )
    # The start is not set (empty: the planner starts where the robot is, or in a
    # list where the previous motion ended); with a robot, the goal is its current
    # position at rest, without one empty.
    expected = arm.default_position if has_robot else []
    assert len(expected) == (6 if has_robot else 0)
    for waypoint, position in ((motion.start, []), (motion.goal, expected)):
        assert isinstance(waypoint, Waypoint)
        assert waypoint.position == pytest.approx(position)
        assert waypoint.velocity == [0.0] * len(position)
        assert waypoint.name == "" and waypoint.origin.matrix == Frame.Identity().matrix


@pytest.mark.parametrize("args", [(1,), ("a", "b"), (Frame(),), ("a", None, 1)])
def test_constructor_refuses_what_fits_no_overload(args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        LowLevelMotion(*args)


def test_robot_is_read_only(arm):
    motion = LowLevelMotion(arm)
    with pytest.raises(AttributeError):
        motion.robot = None
    assert motion.robot is arm


# ------------------------------------------------------------------ properties


@pytest.mark.parametrize(
    "name, value, read_back",
    [
        ("name", "other", "other"),
        ("intermediate_positions", [[0.1, 0.2], [0, 1]], [[0.1, 0.2], [0.0, 1.0]]),
        ("minimum_duration", 2.5, 2.5),
        ("minimum_duration", None, None),
        ("control_interface", CI.Velocity, CI.Velocity),
        ("synchronization", Sync.TimeIfNecessary, Sync.TimeIfNecessary),
        ("duration_discretization", DD.Discrete, DD.Discrete),
    ],
)
def test_properties_read_back_what_was_assigned(name, value, read_back):
    motion = LowLevelMotion()
    setattr(motion, name, value)
    assert getattr(motion, name) == read_back


@pytest.mark.parametrize(
    "name, value",
    [
        ("control_interface", 1),
        ("synchronization", None),
        ("duration_discretization", "Discrete"),
        ("start", [0, 1]),
        ("goal", None),
        ("minimum_duration", "1"),
        ("control_interface", Sync.Time),
    ],
)
def test_wrong_types_are_refused_and_leave_the_value(name, value):
    motion = LowLevelMotion()
    before = getattr(motion, name)
    with pytest.raises(TypeError):
        setattr(motion, name, value)
    after = getattr(motion, name)
    assert after == before if not isinstance(before, Waypoint) else after.position == []


def test_start_from_a_list_of_floats_is_a_waypoint_view_into_the_motion():
    motion = LowLevelMotion()
    motion.start = [0.1, 0.2]
    start = motion.start
    assert isinstance(start, Waypoint)
    assert start.position == [0.1, 0.2] and start.velocity == [0.0, 0.0]
    assert motion.start is start
    start.position = [1.0, 2.0]
    assert motion.start.position == [1.0, 2.0]


def test_waypoint_views_keep_the_motion_alive_and_stay_safe_after_reassignment():
    motion = LowLevelMotion()
    ref = weakref.ref(motion)
    goal = motion.goal
    given = Waypoint([3.0])
    motion.goal = given
    given.position = [4.0]  # the motion holds a copy
    assert motion.goal.position == [3.0]
    assert goal.position == [3.0]  # the old view reads the motion's current goal
    motion.goal = Waypoint([5.0, 6.0])
    del motion
    gc.collect()
    assert ref() is not None
    assert goal.position == [5.0, 6.0]
    del goal
    gc.collect()
    assert ref() is None


def test_enumeration_getters_return_new_objects():
    motion = LowLevelMotion()
    read = motion.synchronization
    motion.synchronization = Sync.Time
    assert read == Sync.Phase


# ---------------------------------------------------------------- enumerations


@pytest.mark.parametrize(
    "enum, values, doc",
    [
        (
            CI,
            {"Position": 0, "Velocity": 1},
            "//! The control interface for the motion, specifying either position\n"
            "or velocity control.",
        ),
        (
            Sync,
            {"Phase": 0, "Time": 1, "TimeIfNecessary": 2, "None": 3},
            "//! The synchronization strategy for the motion, specifying either\n"
            "phase, time, time if necessary, or no synchronization.",
        ),
        (
            DD,
            {"Continuous": 0, "Discrete": 1},
            "//! The duration discretization strategy for the motion, specifying\n"
            "either continuous or discrete durations.",
        ),
    ],
)
def test_enumerations(enum, values, doc):
    assert enum.__qualname__ == "LowLevelMotion." + enum.__name__
    assert enum.__doc__.startswith(doc)
    assert {name: int(v) for name, v in enum.__members__.items()} == values
    for name, number in values.items():
        value = enum(number)
        assert value == getattr(LowLevelMotion, name)  # exported into the class
        assert getattr(LowLevelMotion, name) is getattr(enum, name)
        assert value.name == name and value.value == number
        assert int(value) == number and [0, 1, 2, 3][value] == number  # __index__
        assert value == number and not value != number
        assert hash(value) == number
        assert value != None  # noqa: E711
        assert pickle.loads(pickle.dumps(value)) == value
        assert value.__getstate__() == number


def test_enumeration_values_compare_by_integer_across_enumerations():
    assert LowLevelMotion.ControlInterface.Velocity == 1
    assert LowLevelMotion.Position == LowLevelMotion.Phase
    assert LowLevelMotion.Discrete == LowLevelMotion.Time
    assert getattr(LowLevelMotion, "None") == 3 == LowLevelMotion.Synchronization(3)
    assert LowLevelMotion.Synchronization.__members__["None"] is getattr(LowLevelMotion, "None")


@pytest.mark.parametrize(
    "other, equal",
    [
        (1, True),
        (1.0, True),
        (numpy.float64(1.0), True),
        (numpy.int64(1), True),
        (True, True),
        (LowLevelMotion.Time, True),  # another of these enumerations, same integer
        (LowLevelMotion.Discrete, True),
        (2, False),
        (1.5, False),
        ("1", False),
        (None, False),
        # Values of strict enumerations equal no integer, so they never equal these.
        (LinearApproximation.NearSingularity, False),
        (JointType.Continuous, False),
        (CameraStream.Depth, False),
    ],
)
def test_enumeration_values_equal_what_equals_their_integer(other, equal):
    value = LowLevelMotion.Velocity
    assert int(value) == 1
    assert (value == other) is equal
    assert (other == value) is equal
    assert (value != other) is not equal
    assert (other != value) is not equal


def test_enumeration_value_docs():
    doc = LowLevelMotion.Synchronization.__doc__
    assert (
        'Phase : < Phase synchronize the DoFs when possible, else fallback to "Time"\n'
        "strategy (Default)"
    ) in doc
    assert "None : < Calculate every DoF independently" in doc
    assert (
        "Velocity : < Velocity-control: Ignores the current position, target position, "
        "and\nvelocity limits" in LowLevelMotion.ControlInterface.__doc__
    )


def test_docstrings():
    assert LowLevelMotion.__doc__.startswith(
        "//! Represents a request for a low-level motion. !\n\nThe LowLevelMotion class"
    )
    init = LowLevelMotion.__init__.__doc__
    for text in [
        "//! Construct a low-level motion with a given robot. !\n\n"
        "Parameter ``robot``:\n    The robot for the motion.",
        "//! Construct a low-level motion with a given name. !\n\n"
        "Parameter ``name``:\n    The unique name of the motion.",
        "Parameter ``name``:\n    The unique name of the motion.\n\n"
        "Parameter ``robot``:\n    The robot for the motion.",
        "//! Default constructor.",
    ]:
        assert text in init
    assert init.index("name: str)") < init.index("name: str, robot")
    docs = {
        "name": "//! The unique name of the motion.",
        "robot": "//! The robot for the motion (e.g. defines the kinematics and the\n"
        "joint limits).",
        "start": "//! Start waypoint of the motion.",
        "goal": "//! Goal waypoint of the motion.",
        "minimum_duration": "//! A minimum duration of the motion.",
        "control_interface": "//! The control interface for the motion.",
        "synchronization": "//! The synchronization strategy for the motion.",
        "duration_discretization": "//! The duration discretization strategy for the motion.",
    }
    for name, text in docs.items():
        assert getattr(LowLevelMotion, name).__doc__ == text, name
    assert LowLevelMotion.intermediate_positions.__doc__.startswith(
        "//! List of intermediate positions. !\n\nFor a small number of waypoints (less than 16)"
    )


def test_no_pickling():
    with pytest.raises(TypeError):
        pickle.dumps(LowLevelMotion())
