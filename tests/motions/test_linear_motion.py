import gc
import pickle
import weakref

import pytest
from tarvox import (
    CartesianRegion,
    CartesianRegionBound,
    CartesianWaypoint,
    Frame,
    LinearApproximation,
    LinearMotion,
    LinearSection,
    MultiRobotPoint,
    Region,
    Waypoint,
    robots,
)

F = Frame.from_translation(0.3, 0.1, 0.4)


@pytest.fixture
def arm():
    return robots.UniversalUR5e()


# ---------------------------------------------------------------- constructors


@pytest.mark.parametrize(
    "make, name, has_robot",
    [
        (lambda r: LinearMotion([0.0, 0.1], [0.2, 0.3]), "", False),
        (lambda r: LinearMotion(start=[0.0, 0.1], goal=[0.2, 0.3]), "", False),
        (lambda r: LinearMotion("lin", [0.0, 0.1], [0.2, 0.3]), "lin", False),
        (lambda r: LinearMotion(name="lin", start=[0, 0.1], goal=[0.2, 0.3]), "lin", False),
        (lambda r: LinearMotion(r, [0.0, 0.1], [0.2, 0.3]), "", True),
        (lambda r: LinearMotion(robot=r, start=[0.0, 0.1], goal=[0.2, 0.3]), "", True),
        (lambda r: LinearMotion("lin", r, [0.0, 0.1], [0.2, 0.3]), "lin", True),
        (lambda r: LinearMotion(None, [0.0, 0.1], [0.2, 0.3]), "", None),
        (lambda r: LinearMotion("lin", None, [0.0, 0.1], [0.2, 0.3]), "lin", None),
    ],
)
def test_constructor_forms_and_defaults(arm, make, name, has_robot):
    motion = make(arm)
    assert motion.name == name
    assert motion.robot is (arm if has_robot else None)
    # Built without a robot handle, it ignores collisions; with one (even empty), not.
    assert motion.ignore_collisions is (has_robot is False)
    assert motion.approximation == LinearApproximation.Never
    assert motion.start == [0.0, 0.1] and motion.goal == [0.2, 0.3]


@pytest.mark.parametrize(
    "point, kind",
    [
        ([1.0, 2.0], list),
        ([1, 2], list),
        (Waypoint([1.0]), Waypoint),
        (CartesianWaypoint(F), CartesianWaypoint),
        (F, CartesianWaypoint),
    ],
)
def test_start_and_goal_take_every_point_alternative(point, kind):
    motion = LinearMotion(point, point)
    assert type(motion.start) is kind and type(motion.goal) is kind


def test_multi_robot_point_is_a_point(arm):
    motion = LinearMotion({arm: [0.0] * 6}, MultiRobotPoint({arm: [1.0] * 6}))
    assert type(motion.start) is MultiRobotPoint and type(motion.goal) is MultiRobotPoint


@pytest.mark.parametrize(
    "args",
    [
        (Region([0.0], [1.0]), [0.0]),
        ([0.0], CartesianRegion(CartesianRegionBound(0, 0, 0), CartesianRegionBound(1, 1, 1))),
        ([0.0],),
        ("lin", None, [0.0], [1.0], 1),
        ([0.0], None),
    ],
)
def test_constructor_refuses_regions_and_what_fits_no_overload(args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        LinearMotion(*args)


# ------------------------------------------------------------------ properties


@pytest.mark.parametrize(
    "name, value, read_back",
    [
        ("name", "other", "other"),
        ("ignore_collisions", False, False),
        ("approximation", LinearApproximation.Always, LinearApproximation.Always),
        (
            "approximation",
            LinearSection.Approximation.NearSingularity,
            LinearApproximation.NearSingularity,
        ),
        ("start", [0.5], [0.5]),
        ("goal", (1, 2), [1.0, 2.0]),
    ],
)
def test_properties_read_back_what_was_assigned(name, value, read_back):
    motion = LinearMotion([0.0], [1.0])
    setattr(motion, name, value)
    assert getattr(motion, name) == read_back


@pytest.mark.parametrize(
    "name, value",
    [
        ("approximation", 1),
        ("approximation", None),
        ("start", Region([0.0], [1.0])),
        ("goal", None),
        ("start", "ab"),
        ("ignore_collisions", "yes"),
    ],
)
def test_wrong_types_are_refused_and_leave_the_value(name, value):
    motion = LinearMotion([0.0], [1.0])
    before = getattr(motion, name)
    with pytest.raises(TypeError):
        setattr(motion, name, value)
    assert getattr(motion, name) == before


def test_robot_is_read_only(arm):
    motion = LinearMotion(arm, [0.0], [1.0])
    with pytest.raises(AttributeError):
        motion.robot = None
    assert motion.robot is arm


def test_list_points_come_back_as_new_lists():
    motion = LinearMotion([0.1, 0.2], [1.0])
    start = motion.start
    start.append(9.0)
    assert motion.start == [0.1, 0.2]


def test_approximation_reads_a_new_value():
    motion = LinearMotion([0.0], [1.0])
    read = motion.approximation
    motion.approximation = LinearApproximation.Always
    assert read == LinearApproximation.Never


def test_class_points_are_views_into_the_motion_that_stay_safe_after_reassignment():
    given = Waypoint([1.0, 2.0])
    motion = LinearMotion(given, [0.0])
    ref = weakref.ref(motion)
    start = motion.start
    assert motion.start is start
    assert start is not given
    given.position = [7.0]  # the motion holds a copy
    start.position = [3.0, 4.0]  # the view changes the motion
    assert motion.start.position == [3.0, 4.0]
    # Assigning another alternative replaces the storage; the old view keeps it.
    motion.start = [5.0]
    assert motion.start == [5.0]
    assert start.position == [3.0, 4.0]
    start.position = [6.0]
    assert motion.start == [5.0]
    cartesian = CartesianWaypoint(F)
    motion.goal = cartesian
    goal = motion.goal
    motion.goal = Waypoint([0.0])
    del motion
    gc.collect()
    assert ref() is not None  # the views keep the motion alive
    assert goal.position.translation == F.translation
    del start, goal
    gc.collect()
    assert ref() is None


def test_docstrings():
    assert LinearMotion.__doc__ == (
        "//! Represents a request for a linear Cartesian-space motion. !\n\n"
        "The LinearMotion struct represents a request for a linear motion in\n"
        "Cartesian space. It consists of a start and goal point, as well as a\n"
        "robot to perform the motion. It provides an interface for planning\n"
        "singularity-free linear motion in Cartesian space between any two\n"
        "waypoints."
    )
    # pybind11 3.1 writes a float argument as "typing.SupportsFloat | typing.SupportsIndex".
    init = LinearMotion.__init__.__doc__.replace(" | typing.SupportsIndex", "")
    for text in [
        "//! Construct a linear motion with a given start, and goal. !\n\n"
        "Parameter ``start``:\n    The start point of the motion.\n\n"
        "Parameter ``goal``:\n    The goal point of the motion.",
        "//! Construct a linear motion with a given robot, start, and goal. !\n\n"
        "Parameter ``robot``:\n    The robot for the motion.\n\n",
        "//! Construct a linear motion with a given name, start, and goal. !\n\n"
        "Parameter ``name``:\n    The unique name of the motion.\n\n",
        "//! Construct a linear motion with a given name, robot, start, and\ngoal. !\n\n"
        "Parameter ``name``:\n    The unique name of the motion.\n\n"
        "Parameter ``robot``:\n    The robot for the motion.\n\n",
    ]:
        assert text in init
    point = (
        "collections.abc.Sequence[typing.SupportsFloat] | tarvox.Waypoint | "
        "tarvox.CartesianWaypoint | tarvox.MultiRobotPoint"
    )
    assert f"start: {point}, goal: {point}" in init
    assert "Region" not in init
    # The getters show the union they return.
    assert LinearMotion.start.fget.__doc__.rstrip().endswith(
        "-> list[float] | tarvox.Waypoint | tarvox.CartesianWaypoint | tarvox.MultiRobotPoint"
    )
    docs = {
        "name": "//! The unique name of the motion.",
        "robot": "//! The robot for the motion (e.g. defines the kinematics and the\n"
        "joint limits).",
        "ignore_collisions": "//! Whether to ignore collisions",
        "start": "//! Start point of the motion",
        "goal": "//! Goal point of the motion.",
        "approximation": "//! Whether to approximate the Cartesian linear motion in joint space\n"
        "for singularity-free calculation.",
    }
    for name, text in docs.items():
        assert getattr(LinearMotion, name).__doc__ == text, name


def test_no_pickling():
    with pytest.raises(TypeError):
        pickle.dumps(LinearMotion([0.0], [1.0]))
