import gc
import os
import pickle
import weakref

import pytest
from tarvox import (
    BimanualMotion,
    CartesianWaypoint,
    Frame,
    LinearSection,
    MultiRobotLinearSection,
    MultiRobotPoint,
    RobotArm,
    TarvoxError,
    robots,
)

if os.environ.get("TARVOX_TESTING_PATH"):
    import _motions_testing as native
else:
    native = pytest.importorskip("_motions_testing")


def named_arm(name):
    arm = robots.UniversalUR5e()
    arm.name = name
    return arm


@pytest.fixture
def arms():
    return named_arm("left"), named_arm("right")


@pytest.fixture
def points(arms):
    left, right = arms
    return {left: [0.0] * 6, right: [0.5] * 6}, {left: [1.0] * 6, right: [1.5] * 6}


def entries(point):
    return [(name, values) for name, _, values in native.robot_point_entries(point)]


# ---------------------------------------------------------------- constructors


@pytest.mark.parametrize(
    "form, name",
    [
        (lambda l, r, s, g: BimanualMotion(l, r, s, g), ""),
        (lambda l, r, s, g: BimanualMotion(arm_left=l, arm_right=r, start=s, goal=g), ""),
        (lambda l, r, s, g: BimanualMotion("bi", l, r, s, g), "bi"),
        (
            lambda l, r, s, g: BimanualMotion(name="bi", arm_left=l, arm_right=r, start=s, goal=g),
            "bi",
        ),
    ],
)
def test_forms_from_two_arms_build_a_new_dual_arm(arms, points, form, name):
    left, right = arms
    motion = form(left, right, *points)
    assert motion.name == name
    assert type(motion.robot) is robots.DualArm
    assert motion.robot.left is left and motion.robot.right is right
    assert entries(motion.start) == [("left", [0.0] * 6), ("right", [0.5] * 6)]
    assert entries(motion.goal) == [("left", [1.0] * 6), ("right", [1.5] * 6)]
    # The defaults of the core constructor.
    assert motion.is_coordinated is False
    assert motion.leader_arm is None
    assert motion.waypoints == []
    assert motion.linear_retraction is None and motion.linear_approach is None
    assert motion.path_length_loss_weight == 0.1
    # Each motion gets a dual-arm robot of its own, sharing the arms.
    assert form(left, right, *points).robot is not motion.robot


@pytest.mark.parametrize(
    "form, name",
    [
        (lambda d, s, g: BimanualMotion(d, s, g), ""),
        (lambda d, s, g: BimanualMotion(robot=d, start=s, goal=g), ""),
        (lambda d, s, g: BimanualMotion("bi", d, s, g), "bi"),
        (lambda d, s, g: BimanualMotion(name="bi", robot=d, start=s, goal=g), "bi"),
    ],
)
def test_forms_from_a_dual_arm_robot_share_it(form, name):
    yumi = robots.ABBYuMiIRB14000()
    start = MultiRobotPoint({yumi.left: [0.0] * 7, yumi.right: [0.0] * 7})
    motion = form(yumi, start, {yumi.left: [0.1] * 7})
    assert motion.name == name
    assert motion.robot is yumi
    assert type(motion.robot) is robots.ABBYuMiIRB14000


def test_explicit_multi_robot_point_converts_integers_but_a_dict_does_not(arms):
    left, right = arms
    ints = {left: [0] * 6, right: [1] * 6}
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        BimanualMotion(left, right, ints, ints)
    motion = BimanualMotion(left, right, MultiRobotPoint(ints), MultiRobotPoint(ints))
    assert entries(motion.start) == [("left", [0.0] * 6), ("right", [1.0] * 6)]


@pytest.mark.parametrize(
    "args",
    [
        ("left", "right", None, {}),  # start None: no form fits
        ("robot", {}, None),
        ("robot", "robot", {}, {}),  # a DualArm is not an arm
        ("arm", {}, {}),  # an arm is not a DualArm
        ("left", "right", {}),
    ],
)
def test_arguments_that_fit_no_form_are_a_type_error(arms, args):
    left, right = arms
    dual = robots.DualArm(named_arm("a"), named_arm("b"))
    values = {"left": left, "right": right, "robot": dual, "arm": left}
    call = [values.get(a, a) if isinstance(a, str) else a for a in args]
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        BimanualMotion(*call)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda l, r: BimanualMotion(None, r, {}, {}), "arm"),
        (lambda l, r: BimanualMotion(l, None, {}, {}), "arm"),
        (lambda l, r: BimanualMotion("bi", None, None, {}, {}), "arm"),
        (lambda l, r: BimanualMotion(l, l, {}, {}), "arm"),
        (lambda l, r: BimanualMotion("bi", r, r, {}, {}), "arm"),
        (lambda l, r: BimanualMotion(None, {}, {}), "needs a dual-arm robot"),
        (lambda l, r: BimanualMotion("bi", None, {}, {}), "needs a dual-arm robot"),
    ],
)
def test_missing_or_repeated_robots_are_refused_and_nothing_is_built(make, message):
    def attempt():
        left, right = named_arm("left"), named_arm("right")
        refs = weakref.ref(left), weakref.ref(right)
        try:
            make(left, right)
        except TarvoxError as error:
            return refs, str(error)
        return refs, None

    refs, error = attempt()
    assert error is not None and message in error
    gc.collect()
    # Nothing half-built holds on to the arms.
    assert refs[0]() is None and refs[1]() is None


# ------------------------------------------------------------------ properties


@pytest.fixture
def motion(arms, points):
    return BimanualMotion(*arms, *points)


@pytest.mark.parametrize(
    "name, value, read_back",
    [
        ("name", "other", "other"),
        ("is_coordinated", True, True),
        ("path_length_loss_weight", 0.5, 0.5),
        ("linear_approach", None, None),
        ("linear_retraction", None, None),
        ("leader_arm", None, None),
        ("waypoints", [], []),
    ],
)
def test_plain_properties_read_back_what_was_assigned(motion, name, value, read_back):
    setattr(motion, name, value)
    assert getattr(motion, name) == read_back


def test_start_and_goal_take_a_dict_of_floats_or_a_multi_robot_point(motion, arms):
    left, right = arms
    motion.start = {left: [0.25] * 6}
    assert entries(motion.start) == [("left", [0.25] * 6)]
    motion.goal = MultiRobotPoint({right: CartesianWaypoint(Frame())})
    assert native.robot_point_entries(motion.goal)[0][:2] == ("right", "CartesianWaypoint")
    with pytest.raises(TypeError):
        motion.goal = {left: [1] * 6}  # integer lists: the conversion refuses them
    with pytest.raises(TypeError):
        motion.start = None
    assert entries(motion.start) == [("left", [0.25] * 6)]


def test_leader_arm_is_shared_and_can_be_cleared(motion, arms):
    left, right = arms
    motion.leader_arm = right
    assert motion.leader_arm is right
    assert isinstance(motion.leader_arm, RobotArm)
    motion.leader_arm = None
    assert motion.leader_arm is None
    with pytest.raises(TypeError):
        motion.leader_arm = robots.ABBYuMiIRB14000()


def test_linear_sections_from_a_dict_read_back_as_views(motion, arms):
    left, right = arms
    motion.linear_approach = {left: LinearSection(Frame.from_translation(0, 0, 0.1), 0.5)}
    approach = motion.linear_approach
    assert type(approach) is MultiRobotLinearSection
    assert motion.linear_approach is approach
    assert native.linear_section_entries(approach) == [("left", 0.5)]
    motion.linear_retraction = MultiRobotLinearSection({right: LinearSection(Frame(), 0.25)})
    assert native.linear_section_entries(motion.linear_retraction) == [("right", 0.25)]
    # Cleared: the old view keeps the storage it read, so it stays safe to use.
    motion.linear_approach = None
    assert motion.linear_approach is None
    assert native.linear_section_entries(approach) == [("left", 0.5)]
    with pytest.raises(TypeError):
        motion.linear_retraction = {left: 1.0}
    assert native.linear_section_entries(motion.linear_retraction) == [("right", 0.25)]


def test_waypoints_are_new_lists_of_views_and_take_any_number(motion, arms):
    left, right = arms
    five = [{left: [float(i)] * 6} for i in range(5)]
    motion.waypoints = five  # stored as given, without a limit check
    waypoints = motion.waypoints
    assert len(waypoints) == 5 and motion.waypoints is not waypoints
    assert all(type(w) is MultiRobotPoint for w in waypoints)
    assert motion.waypoints[2] is waypoints[2]
    assert entries(waypoints[4]) == [("left", [4.0] * 6)]
    motion.waypoints = [MultiRobotPoint({right: [9.0] * 6})]
    assert entries(waypoints[4]) == [("left", [4.0] * 6)]  # old items stay valid
    assert entries(motion.waypoints[0]) == [("right", [9.0] * 6)]
    with pytest.raises(TypeError):
        motion.waypoints = [None]


def test_views_keep_the_motion_alive_and_stay_safe_after_reassignment(arms, points):
    left, _ = arms
    motion = BimanualMotion(*arms, *points)
    ref = weakref.ref(motion)
    start = motion.start
    assert motion.start is start
    motion.start = {left: [0.75] * 6}
    assert entries(start) == [("left", [0.0] * 6), ("right", [0.5] * 6)]
    del motion
    gc.collect()
    assert ref() is not None
    del start
    gc.collect()
    assert ref() is None


def test_robot_is_read_only(motion):
    with pytest.raises(AttributeError):
        motion.robot = None


def test_docstrings():
    assert BimanualMotion.__doc__.startswith(
        "//! Represents a request for a collision-free point-to-point bimanual\n"
        "motion for dual-arm robots. !\n\nThe BimanualMotion class provides"
    )
    assert BimanualMotion.__doc__.endswith("coordinated, and\nsoft failure handling.")
    init = BimanualMotion.__init__.__doc__
    for text in [
        "//! Construct a BimanualMotion with left and right robot arms, start\n"
        "and goal point. !\n\nParameter ``arm_left``:\n    The left robot arm for the motion.",
        "//! Construct a BimanualMotion with a name, left and right robot arms,\n"
        "start and goal point. !\n\nParameter ``name``:\n    The unique name of the motion.",
        "//! Construct a BimanualMotion with a robot, start and goal point. !\n\n"
        "Parameter ``robot``:\n    The dual-arm robot for the motion.",
        "//! Construct a BimanualMotion with a name, robot, start and goal\npoint. !",
    ]:
        assert text in init
    assert init.index("arm_left") < init.index("name: str, arm_left") < init.index("robot:")
    docs = {
        "name": "//! The unique name of the bimanual motion.",
        "robot": "//! The dual-arm robot for the bimanual motion (e.g. defines the\n"
        "kinematics and the joint limits).",
        "start": "//! Start point of the motion for both arms.",
        "goal": "//! Goal point of the motion for both arms.",
        "is_coordinated": "//! Flag to indicate if the motion is coordinated, in which case the\n"
        "follower arm moves with a constant offset to the leader arm.",
        "leader_arm": "//! The leader arm for the coordinated motion. Left arm is used by\n"
        "default if this variable is not set.",
        "linear_retraction": "//! Optional relative linear cartesian motion for retracting from "
        "the\nstart pose, specified for one or both arms.",
        "linear_approach": "//! Optional relative linear cartesian motion for approaching the "
        "goal\npose, specified for one or both arms.",
        "path_length_loss_weight": "//! Weight of the loss minimizing the path length of the "
        "trajectory.",
        "waypoints": "//! Intermediate waypoints for both arms that the motion passes\n"
        "through exactly. The list of waypoints is limited to less than four.",
    }
    for name, text in docs.items():
        assert getattr(BimanualMotion, name).__doc__ == text, name
    results = {
        "start": "tarvox.MultiRobotPoint",
        "linear_approach": "tarvox.MultiRobotLinearSection | None",
        "waypoints": "list[tarvox.MultiRobotPoint]",
    }
    for name, result in results.items():
        assert getattr(BimanualMotion, name).fget.__doc__.rstrip().endswith("-> " + result)


def test_no_pickling(motion):
    with pytest.raises(TypeError):
        pickle.dumps(motion)
