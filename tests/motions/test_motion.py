"""Motion: constructors, defaults, properties, views into the motion, pickling."""

import copy
import gc
import math
import pickle
import weakref

import pytest
from tarvox import (
    CartesianRegion,
    CartesianRegionBound,
    CartesianWaypoint,
    Frame,
    LinearApproximation,
    LinearSection,
    Motion,
    MultiRobotPoint,
    Region,
    TarvoxError,
    Waypoint,
    robots,
)

F = Frame.from_translation(0.1, 0.2, 0.3)


@pytest.fixture
def arm():
    robot = robots.UniversalUR5e()
    robot.name = "arm"
    return robot


DEFAULTS = {
    "robot": None,
    "ignore_collisions": False,
    "waypoints": [],
    "linear_retraction": None,
    "linear_approach": None,
    "path_length_loss_weight": 0.1,
    "orientation_loss_weight": 0.0,
    "orientation_target": [0.0, 0.0, 1.0],
    "cartesian_tcp_speed_cutoff": None,
    "initial_waypoints": None,
}


def settings(motion):
    return {name: getattr(motion, name) for name in DEFAULTS}


@pytest.mark.parametrize(
    "make, name",
    [
        (lambda: Motion([0.0, 0.0], [1.0, 1.0]), ""),
        (lambda: Motion(start=[0.0, 0.0], goal=[1.0, 1.0]), ""),
        (lambda: Motion("pick", [0.0, 0.0], [1.0, 1.0]), "pick"),
        (lambda: Motion(name="pick", start=[0.0, 0.0], goal=[1.0, 1.0]), "pick"),
        (lambda: Motion("pick", [0, 0], [1, 1]), "pick"),  # integers in the conversion pass
    ],
    ids=["form 1", "form 1 keywords", "form 3", "form 3 keywords", "form 3 integers"],
)
def test_in_place_forms_have_the_defaults(make, name):
    motion = make()
    assert motion.name == name
    assert (motion.start, motion.goal) == ([0.0, 0.0], [1.0, 1.0])
    assert settings(motion) == DEFAULTS


@pytest.mark.parametrize(
    "make, name",
    [
        (lambda robot: Motion(robot, [0.0], [1.0]), ""),
        (lambda robot: Motion(robot=robot, start=[0.0], goal=[1.0]), ""),
        (lambda robot: Motion("place", robot, [0.0], [1.0]), "place"),
        (lambda robot: Motion(name="place", robot=robot, start=[0.0], goal=[1.0]), "place"),
    ],
    ids=["form 2", "form 2 keywords", "form 4", "form 4 keywords"],
)
def test_robot_forms_keep_the_very_robot(arm, make, name):
    motion = make(arm)
    assert motion.robot is arm
    assert motion.name == name
    assert (motion.start, motion.goal) == ([0.0], [1.0])
    # The core constructor gives every other field the in-place defaults.
    assert settings(motion) == dict(DEFAULTS, robot=arm)


def test_robot_comes_back_as_its_most_derived_class():
    dual = robots.ABBYuMiIRB14000()
    motion = Motion(dual, [0.0] * 14, [0.0] * 14)
    assert type(motion.robot) is robots.ABBYuMiIRB14000
    assert motion.robot is dual


@pytest.mark.parametrize(
    "make",
    [lambda: Motion(None, [0.0], [1.0]), lambda: Motion("n", None, [0.0], [1.0])],
    ids=["form 2", "form 4"],
)
def test_none_robot_is_taken_in_the_conversion_pass(make):
    assert make().robot is None


def test_robot_is_read_only(arm):
    motion = Motion([0.0], [1.0])
    with pytest.raises(AttributeError):
        motion.robot = arm
    assert motion.robot is None


@pytest.mark.parametrize(
    "args",
    [
        (),
        ([0.0],),
        ("name", [0.0]),
        (None, None),
        ([0.0], None),
        ("name", [0.0], None),
        (1, [0.0], [1.0]),
        ("name", "robot", [0.0], [1.0]),
        ("a", "b", "c", "d", "e"),
    ],
)
def test_arguments_that_fit_no_constructor(args):
    with pytest.raises(TypeError, match="incompatible constructor arguments") as error:
        Motion(*args)
    text = str(error.value)
    for number in range(1, 5):
        assert f"\n    {number}. tarvox.Motion(" in text


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("name", "other", "other"),
        ("ignore_collisions", True, True),
        ("path_length_loss_weight", 0.5, 0.5),
        ("path_length_loss_weight", 2, 2.0),
        ("orientation_loss_weight", 1.5, 1.5),
        ("orientation_target", [1.0, 0.0, 0.0], [1.0, 0.0, 0.0]),
        ("orientation_target", (0, 1, 0), [0.0, 1.0, 0.0]),
        ("cartesian_tcp_speed_cutoff", 0.25, 0.25),
        ("cartesian_tcp_speed_cutoff", None, None),
        ("waypoints", [], []),
        ("waypoints", [[0.5], (1, 2)], [[0.5], [1.0, 2.0]]),
        ("initial_waypoints", [[0.5]], [[0.5]]),
        ("initial_waypoints", [], []),
        ("initial_waypoints", None, None),
        ("linear_retraction", None, None),
        ("linear_approach", None, None),
        ("start", [0.5], [0.5]),
        ("goal", (1, 2), [1.0, 2.0]),
    ],
)
def test_property_read_and_write(name, value, expected):
    motion = Motion([0.0], [1.0])
    motion.cartesian_tcp_speed_cutoff = 1.0
    setattr(motion, name, value)
    assert getattr(motion, name) == expected
    if isinstance(expected, list):
        assert getattr(motion, name) is not getattr(motion, name)  # a new list at every read


@pytest.mark.parametrize(
    "name, value",
    [
        ("name", None),
        ("name", 1),
        ("ignore_collisions", "yes"),
        ("path_length_loss_weight", "x"),
        ("path_length_loss_weight", None),
        ("orientation_target", [0.0, 1.0]),
        ("orientation_target", [0.0, 1.0, 0.0, 0.0]),
        ("orientation_target", None),
        ("cartesian_tcp_speed_cutoff", "x"),
        ("waypoints", None),
        ("waypoints", [None]),
        ("waypoints", [Region([0.0], [1.0])]),
        (
            "initial_waypoints",
            [CartesianRegion(CartesianRegionBound(0, 0, 0), CartesianRegionBound(1, 1, 1))],
        ),
        ("linear_retraction", F),
        ("linear_approach", [0.0]),
        ("start", None),
        ("goal", "ab"),
    ],
)
def test_property_refuses_wrong_types_and_keeps_its_value(name, value):
    motion = Motion([0.0], [1.0])
    before = getattr(motion, name)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        setattr(motion, name, value)
    assert getattr(motion, name) == before


@pytest.mark.parametrize(
    "name, value, category",
    [
        ("start", [0.0, math.nan], "point"),
        ("goal", [math.inf], "point"),
        ("waypoints", [[0.0], [-math.inf]], "point"),
        ("initial_waypoints", [[math.nan]], "point"),
        ("orientation_target", [0.0, math.nan, 1.0], "motion"),
    ],
)
def test_non_finite_values_are_refused_where_stored(name, value, category):
    motion = Motion([0.0], [1.0])
    before = getattr(motion, name)
    with pytest.raises(TarvoxError, match=rf"\[tarvox\.exception\.{category}\]"):
        setattr(motion, name, value)
    assert getattr(motion, name) == before


@pytest.mark.parametrize("args", [([math.nan], [0.0]), ("n", [0.0], [math.inf])])
def test_constructors_refuse_non_finite_joint_positions(args):
    with pytest.raises(TarvoxError, match="point"):
        Motion(*args)


def test_constructors_accept_every_point_kind(arm):
    motion = Motion(arm, {arm: [0.5]}, Region([0.0], [1.0]))
    assert isinstance(motion.start, MultiRobotPoint)
    assert isinstance(motion.goal, Region)
    motion = Motion(
        "n", F, CartesianRegion(CartesianRegionBound(0, 0, 0), CartesianRegionBound(1, 1, 1))
    )
    assert isinstance(motion.start, CartesianWaypoint) and motion.start.reference_config is None
    assert isinstance(motion.goal, CartesianRegion)


# ---------------------------------------------------------------- views into the motion


def test_a_waypoint_read_from_start_changes_the_motion():
    motion = Motion(Waypoint([0.0, 0.0]), [1.0, 1.0])
    view = motion.start
    assert motion.start is view  # the same object while it lives
    view.position = [0.5, 0.5]
    assert motion.start.position == [0.5, 0.5]
    motion.start.velocity = [0.1, 0.1]
    assert view.velocity == [0.1, 0.1]


def test_a_cartesian_waypoint_frame_read_from_goal_refers_into_the_motion():
    motion = Motion([0.0], F)
    frame = motion.goal.position
    motion.goal.position = Frame.from_translation(1.0, 0.0, 0.0)
    assert frame.translation == [1.0, 0.0, 0.0]


def test_a_joint_list_reads_back_as_a_fresh_list():
    motion = Motion([0.0], [1.0])
    motion.start = [0.1, 0.2]
    first = motion.start
    assert first == [0.1, 0.2] and first is not motion.start
    first[0] = 9.0
    assert motion.start == [0.1, 0.2]


def test_list_items_refer_into_the_motion():
    motion = Motion([0.0], [1.0])
    motion.waypoints = [[0.5], Waypoint([0.25])]
    motion.initial_waypoints = [Waypoint([0.75])]
    items = motion.waypoints
    items[1].position = [0.3]
    items.append([1.0])
    items[0].append(2.0)
    assert motion.waypoints[0] == [0.5] and motion.waypoints[1].position == [0.3]
    assert motion.waypoints[1] is items[1]
    motion.initial_waypoints[0].position = [0.8]
    assert motion.initial_waypoints[0].position == [0.8]


def test_linear_sections_refer_into_the_motion_and_are_copied_in():
    section = LinearSection(F, 0.5)
    motion = Motion([0.0], [1.0])
    motion.linear_approach = section
    section.speed = 0.9  # the motion holds its own copy
    view = motion.linear_approach
    assert view.speed == 0.5 and view is not section
    view.approximation = LinearApproximation.Always
    view.speed = 0.25
    assert motion.linear_approach.speed == 0.25
    assert motion.linear_approach.approximation == LinearApproximation.Always
    assert motion.linear_retraction is None


def test_views_keep_the_motion_alive():
    motion = Motion(Waypoint([0.0]), [1.0])
    motion.linear_retraction = LinearSection(F)
    alive = weakref.ref(motion)
    views = [motion.start, motion.linear_retraction, motion.linear_retraction.offset]
    del motion
    gc.collect()
    assert alive() is not None
    del views
    gc.collect()
    assert alive() is None


def test_stale_views_stay_safe_after_reassignment(arm):
    """Old views keep the storage they refer into: never freed or re-typed memory.

    Run under AddressSanitizer (CMake option TARVOX_SANITIZE, libasan preloaded into
    Python, pytest -s) to see that no access reaches freed memory.
    """
    motion = Motion(Waypoint([0.0, 0.0]), CartesianWaypoint(F))
    motion.waypoints = [Waypoint([0.1]), {arm: [0.5]}]
    motion.initial_waypoints = [Waypoint([0.2])]
    motion.linear_approach = LinearSection(F, 0.5)
    start, goal, goal_frame = motion.start, motion.goal, motion.goal.position
    item, robot_point = motion.waypoints
    seed = motion.initial_waypoints[0]
    approach, approach_offset = motion.linear_approach, motion.linear_approach.offset

    # Every property gets a value of another alternative, None or a new list.
    motion.start = Region([0.0], [1.0])
    motion.goal = [1.0, 2.0, 3.0]
    motion.waypoints = [[1.0] * 50]
    motion.initial_waypoints = None
    motion.linear_approach = None
    gc.collect()

    # The old objects still read and write valid values of their own kind ...
    start.position = [4.0] * 100
    start.velocity = [1.0] * 100
    assert start.position == [4.0] * 100
    goal.position = Frame.from_translation(5.0, 0.0, 0.0)
    assert goal_frame.translation == [5.0, 0.0, 0.0]
    item.position = [6.0]
    approach.speed = 0.75
    assert (item.position, seed.position, approach.speed) == ([6.0], [0.2], 0.75)
    assert approach_offset.matrix == F.matrix
    assert isinstance(robot_point, MultiRobotPoint)
    # ... which no longer belong to the motion.
    assert motion.start.min_position == [0.0]
    assert motion.goal == [1.0, 2.0, 3.0]
    assert motion.waypoints == [[1.0] * 50]
    assert (motion.initial_waypoints, motion.linear_approach) == (None, None)

    # The same alternative again also gives new storage: the old view stays apart.
    motion.start = Waypoint([0.0])
    current = motion.start
    motion.start = Waypoint([1.0])
    current.position = [2.0]
    assert motion.start.position == [1.0]

    # The old objects outlive the motion.
    del motion
    gc.collect()
    assert start.position == [4.0] * 100 and approach.speed == 0.75 and seed.position == [0.2]


def test_views_live_through_the_motion_copy_and_pickle_cycle():
    motion = Motion("m", Waypoint([0.0]), [1.0])
    view = motion.start
    state = motion.__getstate__()
    assert state[1] is not view  # an independent copy, not the view
    state[1].position = [5.0]
    assert view.position == [0.0]


# ---------------------------------------------------------------- pickling and copy


def changed_motion(robot):
    motion = Motion("pick", robot, Waypoint([0.1, 0.2]), [1.0, 2.0])
    motion.ignore_collisions = True
    motion.waypoints = [[0.5, 0.5]]
    motion.linear_retraction = LinearSection(F)
    motion.linear_approach = LinearSection(F, 0.5)
    motion.path_length_loss_weight = 0.7
    motion.orientation_loss_weight = 0.3
    motion.orientation_target = [1.0, 0.0, 0.0]
    motion.cartesian_tcp_speed_cutoff = 0.2
    motion.initial_waypoints = [[0.2, 0.2]]
    return motion


@pytest.mark.parametrize(
    "restore",
    [
        lambda m: pickle.loads(pickle.dumps(m)),
        lambda m: pickle.loads(pickle.dumps(m, protocol=2)),
        copy.copy,
        copy.deepcopy,
    ],
    ids=["pickle", "pickle protocol 2", "copy", "deepcopy"],
)
def test_pickling_and_copy_keep_name_start_and_goal_only(arm, restore):
    motion = changed_motion(arm)
    restored = restore(motion)
    assert restored is not motion
    assert restored.name == "pick"
    assert isinstance(restored.start, Waypoint) and restored.start.position == [0.1, 0.2]
    assert restored.goal == [1.0, 2.0]
    assert settings(restored) == DEFAULTS
    # Nothing is shared with the original.
    restored.start.position = [9.0, 9.0]
    assert motion.start.position == [0.1, 0.2]


def test_getstate_layout(arm):
    motion = changed_motion(arm)
    state = motion.__getstate__()
    assert isinstance(state, tuple) and len(state) == 3
    assert state[0] == "pick"
    assert isinstance(state[1], Waypoint) and state[1].position == [0.1, 0.2]
    assert state[2] == [1.0, 2.0]


def test_setstate_reads_by_position_and_converts():
    motion = Motion.__new__(Motion)
    motion.__setstate__(("n", [0, 1], F, "ignored"))
    assert motion.name == "n" and motion.start == [0.0, 1.0]
    assert isinstance(motion.goal, CartesianWaypoint)
    assert settings(motion) == DEFAULTS


@pytest.mark.parametrize(
    "state, error",
    [
        (("n", [0.0]), IndexError),
        ((), IndexError),
        ((1, [0.0], [1.0]), RuntimeError),
        (("n", "ab", [1.0]), RuntimeError),
        (("n", [0.0], None), RuntimeError),
        (["n", [0.0], [1.0]], TypeError),
        (None, TypeError),
    ],
)
def test_setstate_errors(state, error):
    motion = Motion.__new__(Motion)
    with pytest.raises(error):
        motion.__setstate__(state)


def test_a_multi_robot_point_start_does_not_pickle(arm):
    motion = Motion({arm: [0.0]}, [1.0])
    assert isinstance(motion.__getstate__()[1], MultiRobotPoint)
    with pytest.raises(TypeError):
        pickle.dumps(motion)
    assert isinstance(copy.copy(motion).start, MultiRobotPoint)


# ---------------------------------------------------------------- docstrings and signatures

POINT_OR_REGION_ARG = (
    "collections.abc.Sequence[typing.SupportsFloat] | tarvox.Waypoint | tarvox.CartesianWaypoint | "
    "tarvox.MultiRobotPoint | tarvox.Region | tarvox.CartesianRegion"
)
POINT_RESULT = "list[float] | tarvox.Waypoint | tarvox.CartesianWaypoint | tarvox.MultiRobotPoint"

DOCS = {
    "class": (
        "//! Represents a request for a collision-free point-to-point motion. !\n"
        "\n"
        "The Motion class provides an interface for general point-to-point\n"
        "motion planning with arbitrary waypoints, linear approach and\n"
        "retraction, and task constraints. It includes parameters for the\n"
        "motion name, robot, start and goal points, and additional settings for\n"
        "motion planning, such as collision checking and soft failure handling."
    ),
    "name": "//! The unique name of the motion.",
    "robot": ("//! The robot for the motion (e.g. defines the kinematics and the\njoint limits)."),
    "ignore_collisions": "//! Whether to ignore collisions",
    "start": "//! Start point of the motion",
    "goal": "//! Goal point of the motion",
    "waypoints": (
        "//! Intermediate waypoints that the motion passes through exactly. The\n"
        "list of waypoints is limited to less than four, otherwise please take\n"
        "a look at LowLevelMotion."
    ),
    "linear_retraction": (
        "//! Optional relative linear cartesian motion for retracting from the\nstart pose."
    ),
    "linear_approach": (
        "//! Optional relative linear cartesian motion for approaching the goal\npose."
    ),
    "path_length_loss_weight": (
        "//! Weight of the loss minimizing the path length of the trajectory."
    ),
    "orientation_loss_weight": (
        "//! Weight of the loss minimizing the maximizing deviation of the end-\n"
        "effector orientation to the target value."
    ),
    "orientation_target": (
        "//! Target vector pointing in the direction of the end-effector (TCP)\n"
        "orientation in the global coordinate system."
    ),
    "cartesian_tcp_speed_cutoff": (
        "//! Optional Cartesian TCP speed (translation-only) cutoff. This is a\n"
        "post-processing step."
    ),
    "initial_waypoints": (
        "//! Optional initial waypoints to start the optimization with (don\u2019t\n"
        "use with intermediate waypoints)."
    ),
}

PARAMETERS = {
    "name": "Parameter ``name``:\n    The unique name of the motion.",
    "robot": "Parameter ``robot``:\n    The robot for the motion.",
    "start": "Parameter ``start``:\n    The start point of the motion.",
    "goal": "Parameter ``goal``:\n    The goal point of the motion.",
}
POINTS = f"start: {POINT_OR_REGION_ARG}, goal: {POINT_OR_REGION_ARG}"

# (signature, docstring) of the four constructors, in the order they are tried.
CONSTRUCTOR_DOCS = [
    (
        f"__init__(self: tarvox.Motion, {POINTS}) -> None",
        "//! Construct a Motion with a given start and goal point. !\n\n"
        + "\n\n".join(PARAMETERS[p] for p in ("start", "goal")),
    ),
    (
        f"__init__(self: tarvox.Motion, robot: tarvox.Robot, {POINTS}) -> None",
        "//! Construct a Motion with a robot, start and goal point. !\n\n"
        + "\n\n".join(PARAMETERS[p] for p in ("robot", "start", "goal")),
    ),
    (
        f"__init__(self: tarvox.Motion, name: str, {POINTS}) -> None",
        "//! Construct a Motion with a name, start and goal point. !\n\n"
        + "\n\n".join(PARAMETERS[p] for p in ("name", "start", "goal")),
    ),
    (
        f"__init__(self: tarvox.Motion, name: str, robot: tarvox.Robot, {POINTS}) -> None",
        "//! Construct a Motion with a name, robot, start and goal point. !\n\n"
        + "\n\n".join(PARAMETERS[p] for p in ("name", "robot", "start", "goal")),
    ),
]


@pytest.mark.parametrize("member", DOCS)
def test_docstrings(member):
    doc = Motion.__doc__ if member == "class" else getattr(Motion, member).__doc__
    assert doc == DOCS[member]


def test_constructor_signatures_and_docstrings_in_order():
    doc = Motion.__init__.__doc__.replace(" | typing.SupportsIndex", "")
    expected = "__init__(*args, **kwargs)\nOverloaded function.\n\n" + "\n\n".join(
        f"{number}. {signature}\n\n{text}"
        for number, (signature, text) in enumerate(CONSTRUCTOR_DOCS, 1)
    )
    assert doc.startswith(expected)


@pytest.mark.parametrize(
    "member, result",
    [
        ("start", f"-> {POINT_RESULT} | tarvox.Region | tarvox.CartesianRegion"),
        ("waypoints", f"-> list[{POINT_RESULT}]"),
        ("initial_waypoints", f"-> list[{POINT_RESULT}] | None"),
        ("linear_approach", "-> tarvox.LinearSection | None"),
        ("orientation_target", '-> typing.Annotated[list[float], "FixedSize(3)"]'),
        ("robot", "-> tarvox.Robot"),
    ],
)
def test_property_result_types(member, result):
    assert result in getattr(Motion, member).fget.__doc__


def test_members_in_registration_order():
    names = list(vars(Motion))
    assert [name for name in names if not name.startswith("_")] == [
        "name",
        "robot",
        "ignore_collisions",
        "start",
        "goal",
        "waypoints",
        "linear_retraction",
        "linear_approach",
        "path_length_loss_weight",
        "orientation_loss_weight",
        "orientation_target",
        "cartesian_tcp_speed_cutoff",
        "initial_waypoints",
    ]
    assert (
        names.index("initial_waypoints") < names.index("__getstate__") < names.index("__setstate__")
    )
