import math
import os
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest
from tarvox import (
    BimanualMotion,
    Box,
    CartesianRegion,
    CartesianRegionBound,
    CartesianWaypoint,
    DynamicRobotTrajectory,
    Environment,
    Frame,
    LinearMotion,
    LinearSection,
    LowLevelMotion,
    Motion,
    MultiRobotPoint,
    PathCommand,
    Planner,
    PlanningError,
    Region,
    Trajectory,
    Waypoint,
    robots,
)
from tarvox.exceptions import TarvoxError

sys.path.insert(0, str(Path(__file__).resolve().parent))
from trajectory_checker import check_trajectory, limits_of  # noqa: E402

UR_START = [-1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
UR_GOAL = [1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
PANDA_START = [0.0, -0.5, 0.0, -2.0, 0.0, 1.6, 0.8]
PANDA_GOAL = [1.2, 0.2, 0.3, -1.5, 0.2, 1.9, 0.4]


@pytest.fixture
def ur():
    robot = robots.UniversalUR5e()
    robot.name = "ur"
    return robot


def box_between(robot, start, goal, size=0.15):
    """A box at the TCP half-way between start and goal: it blocks the straight segment."""
    middle = [(a + b) / 2 for a, b in zip(start, goal)]
    return Box(size, size, size), robot.calculate_tcp(middle)


@pytest.fixture
def blocked(ur):
    env = Environment(ur)
    env.add_obstacle(*box_between(ur, UR_START, UR_GOAL))
    planner = Planner(env, 0.004)
    planner.set_seed(42)
    return env, planner


def plan_checked(planner, env, robot_list, start, goal, *args):
    result = planner.plan(*args) if args else planner.plan(start, goal)
    assert isinstance(result, Trajectory), result
    check_trajectory(result, planner.delta_time, start, goal, limits_of(robot_list), env)
    return result


# Construction and settings


def test_constructors_select_their_overload(ur):
    env = Environment(ur)
    assert Planner(env, 0.01).delta_time == 0.01
    assert Planner(ur, 0.01).environment.get_robots()[0] is ur
    assert Planner(robot=ur, delta_time=0.02).delta_time == 0.02
    assert Planner(env).environment is env
    rate = ur.control_rate
    expected = 1 / rate if rate else 0.004
    assert Planner(env).delta_time == pytest.approx(expected)
    assert Planner(ur).delta_time == pytest.approx(expected)


@pytest.mark.parametrize("delta_time", [0.0, -0.004, math.nan, math.inf, 1e-9, 1e-12])
def test_constructor_refuses_unusable_delta_time(ur, delta_time):
    with pytest.raises(TarvoxError, match="delta time must be a finite number of at least 1e-06"):
        Planner(ur, delta_time)


def test_settings_round_trip_and_types(ur):
    planner = Planner(ur, 0.004)
    planner.min_calculation_duration = 0.1
    assert planner.min_calculation_duration == 0.10000000149011612
    planner.min_calculation_duration = None
    assert planner.min_calculation_duration is None
    planner.pre_max_steps = 100
    assert planner.pre_max_steps == 100.0 and isinstance(planner.pre_max_steps, float)
    before = planner.max_break_steps
    with pytest.raises(TypeError):
        planner.max_break_steps = -1
    with pytest.raises(TypeError):
        planner.max_break_steps = 1.5
    assert planner.max_break_steps == before
    for name in ("delta_time", "last_calculation_duration", "last_intermediate_positions"):
        with pytest.raises(AttributeError):
            setattr(planner, name, 1.0)


def test_a_step_count_held_as_a_float_must_be_whole(ur):
    planner = Planner(ur, 0.004)
    planner.pre_max_steps = 150.0
    with pytest.raises(TarvoxError, match=r"pre_max_steps is a number of steps: .* not 100\.5"):
        planner.pre_max_steps = 100.5
    assert planner.pre_max_steps == 150.0
    assert planner.set_seed(None) is None and planner.set_seed(42) is None
    for seed in (-1, 2**32, 1.5):
        with pytest.raises(TypeError):
            planner.set_seed(seed)
    with pytest.raises(TypeError):
        planner.set_seed()
    env = planner.environment
    assert planner.environment is env


@pytest.mark.parametrize(
    "name,value",
    [
        ("pre_eps_steering", math.nan),
        ("pre_eps_collision", 0.0),
        ("pre_max_steps", math.inf),
        ("initial_perturbation_scale", -1.0),
        ("max_calculation_duration", math.nan),
    ],
)
def test_unusable_settings_raise_instead_of_planning(ur, name, value):
    planner = Planner(ur, 0.004)
    # Refused when set (pre_eps_collision has a setter) or when planned, by name.
    with pytest.raises(TarvoxError, match=f"{name} must .*, not "):
        setattr(planner, name, value)
        planner.plan(UR_START, UR_GOAL)


@pytest.mark.parametrize("value", [1e-300, 1e-8, 9.9e-5, 1.5, math.inf, math.nan])
def test_pre_eps_collision_outside_its_range_is_refused_by_name(ur, value):
    planner = Planner(ur, 0.004)
    with pytest.raises(
        TarvoxError, match=r"pre_eps_collision must lie in \[0\.0001, 1\] rad, not "
    ):
        planner.pre_eps_collision = value
    assert planner.pre_eps_collision == 0.05
    for end in (1e-4, 1.0):
        planner.pre_eps_collision = end
        assert planner.pre_eps_collision == end


# Every setting is refused by its setter, naming it and the value, where it was
# once taken and refused only by the next plan; the stored value is kept.
@pytest.mark.parametrize(
    "name,value,shown",
    [
        ("pre_eps_steering", -1.0, "-1"),
        ("pre_eps_steering", 0.0, "0"),
        ("pre_eps_steering", math.inf, "inf"),
        ("pre_max_steps", -1.0, "-1"),
        ("pre_max_steps", math.nan, "nan"),
        ("initial_perturbation_scale", math.nan, "nan"),
        ("initial_perturbation_scale", -0.1, "-0.1"),
        ("perturbation_scale_change", math.inf, "inf"),
        ("meaningful_loss_improvement", math.nan, "nan"),
        ("meaningful_loss_improvement", -1e-3, "-0.001"),
        ("max_calculation_duration", -1.0, "-1"),
        ("max_calculation_duration", math.nan, "nan"),
        ("max_calculation_duration", 1e300, "1e+300"),
        ("min_calculation_duration", -0.5, "-0.5"),
        ("min_calculation_duration", math.inf, "inf"),
    ],
)
def test_a_setting_out_of_its_range_is_refused_by_its_setter(ur, name, value, shown):
    planner = Planner(ur, 0.004)
    before = getattr(planner, name)
    with pytest.raises(TarvoxError) as raised:
        setattr(planner, name, value)
    message = str(raised.value)
    assert f"{name} " in message and f"not {shown}" in message, message
    assert getattr(planner, name) == before


COUNTS = [
    "pre_optimization_steps",
    "perturbation_change_steps",
    "max_optimization_steps",
    "max_break_steps",
]


@pytest.mark.parametrize("name", COUNTS)
@pytest.mark.parametrize("value", [-1, 1.5, 2**64])
def test_a_count_that_is_no_unsigned_integer_is_refused_naming_the_setting(ur, name, value):
    # TypeError, the binding library's text, under the setting's name (it was "()").
    planner = Planner(ur, 0.004)
    before = getattr(planner, name)
    with pytest.raises(TypeError) as raised:
        setattr(planner, name, value)
    message = str(raised.value)
    assert message.startswith(f"{name}(): incompatible function arguments"), message
    assert message.endswith(f", {value}"), message
    assert getattr(planner, name) == before
    setattr(planner, name, 2**64 - 1)
    assert getattr(planner, name) == 2**64 - 1


@pytest.mark.parametrize("first,second", [("max", "min"), ("min", "max")])
def test_a_minimum_budget_above_the_maximum_is_refused_naming_both(ur, first, second):
    planner = Planner(ur, 0.004)
    values = {"min": 0.31, "max": 0.3}
    setattr(planner, f"{first}_calculation_duration", values[first])
    with pytest.raises(
        TarvoxError,
        match=r"min_calculation_duration \(0\.31 s\) must not be above "
        r"max_calculation_duration \(0\.3 s\)",
    ):
        setattr(planner, f"{second}_calculation_duration", values[second])
    assert getattr(planner, f"{second}_calculation_duration") is None
    setattr(planner, f"{first}_calculation_duration", None)
    setattr(planner, f"{second}_calculation_duration", values[second])


def test_a_minimum_budget_equal_to_the_maximum_plans(blocked):
    env, planner = blocked
    planner.max_calculation_duration = 0.3
    planner.min_calculation_duration = 0.3
    plan_checked(planner, env, env.get_robots(), UR_START, UR_GOAL)


# Settings that used to hang a plan (for seconds to hours), or end it with an
# error that did not name them, are refused at once, naming the value; a global
# margin within its range plans within a budget, as it applies to obstacles
# only. Each in a fresh interpreter with a time limit.
SETTING_CASE = """
from tarvox import Environment, Planner
from tarvox.exceptions import TarvoxError
from tarvox.robots import UniversalUR5e

try:
    {setup}
    planner.max_calculation_duration = {budget}
    result = planner.plan([0, -1.2, 1.5, -1.8, -1.57, 0], [1, -1.2, 1.5, -1.8, -1.57, 0])
    print(type(result).__name__, result if type(result).__name__ == "PlanningError" else "")
except TarvoxError as error:
    print("refused:", str(error).strip().splitlines()[-1].strip())  # the message after its category
"""


@pytest.mark.parametrize(
    "setup,budget,expected",
    [
        (
            "planner = Planner(Environment(UniversalUR5e(), 1e8), 0.004)",
            1.0,
            "refused: The global safety margin must be at most 10 m, not 1e+08 m.",
        ),
        (
            "env = Environment(UniversalUR5e()); planner = Planner(env, 0.004);"
            " env.safety_margin = 1e30",
            1.0,
            "refused: The global safety margin must be at most 10 m, not 1e+30 m.",
        ),
        (
            "planner = Planner(UniversalUR5e(), 0.004); planner.pre_eps_collision = 1e-8",
            2.0,
            "refused: pre_eps_collision must lie in [0.0001, 1] rad, not 1e-08.",
        ),
        (
            "planner = Planner(UniversalUR5e(), 0.004); robot = planner.environment.get_robots()[0];"
            " robot.min_position, robot.max_position = [-1e5] * 6, [1e5] * 6;"
            " planner.pre_eps_collision = 1e-4",
            2.0,
            "refused: pre_eps_collision of 0.0001 is too fine for joint 1, whose position range"
            " of 200000 would take more than 2.5e+08 checks across; use a coarser one.",
        ),
        ("planner = Planner(Environment(UniversalUR5e(), 10.0), 0.004)", 0.1, "Trajectory"),
    ],
)
def test_settings_that_hung_a_plan_are_refused_at_once(run_python, setup, budget, expected):
    done = run_python(SETTING_CASE.format(setup=setup, budget=budget), timeout=12)
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().strip() == expected


def limits(field, value, joints=6):
    def change(robot, motion):
        setattr(robot, field, [value] * joints)

    return change


def motion_field(field, value):
    def change(robot, motion):
        setattr(motion, field, value)

    return change


def low_level(robot):
    motion = LowLevelMotion(robot)
    motion.start, motion.goal = UR_START, UR_GOAL
    return motion


@pytest.mark.parametrize(
    "change,make,shown",
    [
        *(
            (limits(f"max_{kind}", value, 6), Motion, f"{kind} limit of joint 1 is {text}")
            for kind in ("velocity", "acceleration", "jerk")
            for value, text in (
                (0.0, "0,"),
                (-1.0, "-1,"),
                (math.nan, "nan"),
                (1e-12, "1e-12"),
                (1e308, "1e+308"),
            )
        ),
        (limits("max_velocity", 1.0, 3), Motion, "6 joints, but 3 velocity limits"),
        (limits("max_acceleration", 1e6), Motion, "full velocity within 3.14"),
        (limits("max_jerk", 1e6), LinearMotion, "full acceleration within"),
        (limits("max_jerk", 0.0), low_level, "jerk limit of joint 1 is 0,"),
        (motion_field("minimum_duration", 1e9), low_level, "not 1e+09"),
        (motion_field("minimum_duration", math.inf), low_level, "not inf"),
        (motion_field("cartesian_tcp_speed_cutoff", 1e-9), Motion, "not 1e-09"),
        (
            motion_field(
                "linear_retraction", LinearSection(Frame.from_translation(0, 0, 0.05), 1e-9)
            ),
            Motion,
            "not 1e-09",
        ),
    ],
)
def test_unusable_limits_and_speeds_are_refused_naming_the_value(ur, change, make, shown):
    """Such values once reached the stages and came back as PlanningError.Internal (or as
    a trajectory computed from overflowing numbers); now the plan raises, naming them."""
    if make is LinearMotion:
        motion = LinearMotion(ur, UR_START, ur.calculate_tcp(UR_GOAL))
    elif make is Motion:
        motion = Motion(ur, UR_START, UR_GOAL)
    else:
        motion = make(ur)
    change(ur, motion)
    planner = Planner(ur, 0.004)
    with pytest.raises(TarvoxError) as raised:
        planner.plan(motion)
    assert shown in str(raised.value)
    if not isinstance(motion, LowLevelMotion):  # planned synchronously only
        with pytest.raises(TarvoxError):
            planner.plan_async(motion).get()


def test_start_and_goal_outside_the_position_limits_say_so(ur):
    planner = Planner(ur, 0.004)
    outside = [7.0] + UR_START[1:]
    tcp = ur.calculate_tcp(UR_GOAL)
    moved = low_level(ur)
    moved.start = outside
    for result in (
        planner.plan(outside, UR_GOAL),
        planner.plan(UR_START, outside),
        planner.plan(LinearMotion(ur, outside, tcp)),
        planner.plan(moved),
    ):
        assert result == PlanningError.GoalOutsideLimits, result


def test_a_robot_outside_the_environment_is_named(ur):
    other = robots.UniversalUR5e()
    other.name = "visitor"
    planner = Planner(ur, 0.004)
    for motion in (
        Motion(other, UR_START, UR_GOAL),
        LinearMotion(other, UR_START, other.calculate_tcp(UR_GOAL)),
    ):
        with pytest.raises(TarvoxError, match='robot "visitor" is not in the planner'):
            planner.plan(motion)
    # A point keyed by a robot that the plan does not move (once MotionNotFound).
    with pytest.raises(TarvoxError, match='names the robot "visitor", which the motion does not'):
        planner.plan(UR_START, MultiRobotPoint({other: UR_GOAL}))


@pytest.mark.parametrize("bad", [[math.nan] + UR_GOAL[1:], [math.inf] + UR_GOAL[1:]])
def test_non_finite_points_raise(ur, bad):
    with pytest.raises((TarvoxError, TypeError)):
        Planner(ur, 0.004).plan(UR_START, bad)


# Plans that the independent checker accepts


def test_obstacle_free_plan_is_a_single_time_optimal_segment(ur):
    env = Environment(ur)
    planner = Planner(env, 0.004)
    trajectory = plan_checked(planner, env, [ur], UR_START, UR_GOAL)
    assert planner.last_intermediate_positions == [UR_START, UR_GOAL]
    assert planner.last_calculation_duration > 0
    # Joint 0 moves 2 rad: no faster than its rest-to-rest bound at the velocity limit.
    assert trajectory.duration >= 2.0 / ur.max_velocity[0]


def test_plan_around_a_box(blocked, ur):
    env, planner = blocked
    assert env.check_collision([0.0] + UR_START[1:])
    plan_checked(planner, env, [ur], UR_START, UR_GOAL)
    assert len(planner.last_intermediate_positions) > 2


def test_panda_around_a_box():
    panda = robots.FrankaPanda()
    env = Environment(panda)
    env.add_obstacle(*box_between(panda, PANDA_START, PANDA_GOAL, 0.12))
    planner = Planner(env, 0.005)
    planner.set_seed(7)
    plan_checked(planner, env, [panda], PANDA_START, PANDA_GOAL)


@pytest.mark.parametrize(
    "name", ["UniversalUR5e", "FrankaPanda", "KukaKR6R700sixx", "UfactoryXArm7", "YaskawaHC10"]
)
def test_robot_on_a_table_plans(name):
    # The table top at the base plane (z = 0) touches the base, which no motion
    # moves: the arm swings round above it.
    robot = getattr(robots, name)()
    env = Environment(robot)
    env.add_obstacle(Box(1.0, 1.0, 0.05), Frame(z=-0.025))
    planner = Planner(env, 0.004)
    planner.set_seed(3)
    start = list(robot.default_position)
    goal = list(start)
    goal[0] += 1.2
    plan_checked(planner, env, [robot], start, goal)


def test_narrow_passage(ur):
    """Two boxes leave a gap of a few centimetres beside the straight path."""
    env = Environment(ur)
    box, tcp = box_between(ur, UR_START, UR_GOAL, 0.2)
    env.add_obstacle(box, tcp)
    above = Frame.from_translation(0, 0, 0.33) * tcp
    env.add_obstacle(Box(0.2, 0.2, 0.2), above)
    planner = Planner(env, 0.004)
    planner.set_seed(3)
    plan_checked(planner, env, [ur], UR_START, UR_GOAL)


def test_same_seed_same_trajectory(blocked):
    env, planner = blocked
    planner.set_seed(11)
    first = planner.plan(UR_START, UR_GOAL)
    planner.set_seed(11)
    second = planner.plan(UR_START, UR_GOAL)
    assert first.positions == second.positions


# Start and goal forms


def test_start_and_goal_forms(ur):
    env = Environment(ur)
    planner = Planner(env, 0.004)
    limits = limits_of([ur])
    for start in (UR_START, Waypoint(UR_START)):
        trajectory = planner.plan(start, Waypoint(UR_GOAL))
        check_trajectory(trajectory, 0.004, UR_START, UR_GOAL, limits, env)
    # Integer joint lists reach the start/goal overload in the conversion pass.
    assert isinstance(planner.plan([0, -1, 1, -1, -1, 0], [1, -1, 1, -1, -1, 0]), Trajectory)

    tcp = ur.calculate_tcp(UR_GOAL)
    trajectory = planner.plan(UR_START, CartesianWaypoint(tcp, UR_GOAL))
    goal = trajectory.positions[-1]
    assert ur.calculate_tcp(goal).translation == pytest.approx(tcp.translation, abs=1e-6)
    check_trajectory(trajectory, 0.004, UR_START, goal, limits, env)

    region = Region([g - 0.1 for g in UR_GOAL], [g + 0.1 for g in UR_GOAL])
    trajectory = planner.plan(UR_START, region)
    goal = trajectory.positions[-1]
    assert all(lo <= g <= hi for lo, g, hi in zip(region.min_position, goal, region.max_position))
    check_trajectory(trajectory, 0.004, UR_START, goal, limits, env)

    low, high = tcp.translation, tcp.translation
    cartesian = CartesianRegion(
        CartesianRegionBound(low[0] - 0.05, low[1] - 0.05, low[2] - 0.05, -4, -4),
        CartesianRegionBound(high[0] + 0.05, high[1] + 0.05, high[2] + 0.05, 4, 4),
        UR_GOAL,
    )
    trajectory = planner.plan(UR_GOAL, cartesian)
    assert isinstance(trajectory, Trajectory), trajectory


def test_motion_forms_and_waypoints(ur):
    env = Environment(ur)
    planner = Planner(env, 0.004)
    limits = limits_of([ur])
    via = [0.0, -1.0, 1.2, -1.5, -1.57, 0.3]
    motion = Motion("pick", ur, UR_START, UR_GOAL)
    motion.waypoints = [via]
    trajectory = planner.plan(motion)
    check_trajectory(trajectory, 0.004, UR_START, UR_GOAL, limits, env)
    assert trajectory.motion == "pick"
    assert (
        any(list(p) == via for p in trajectory.positions)
        or via in planner.last_intermediate_positions
    )
    # Given points replace the motion's.
    trajectory = planner.plan(motion, None, via)
    check_trajectory(trajectory, 0.004, UR_START, via, limits, env)
    with pytest.raises(TypeError):
        planner.plan(motion, start=Region(UR_START, UR_GOAL))
    with pytest.raises(TypeError):
        planner.plan(UR_START)


def test_tcp_speed_cutoff_slows_the_motion(ur):
    env = Environment(ur)
    planner = Planner(env, 0.004)
    motion = Motion(ur, UR_START, UR_GOAL)
    fast = planner.plan(motion)
    motion.cartesian_tcp_speed_cutoff = 0.3
    slow = planner.plan(motion)
    check_trajectory(slow, 0.004, UR_START, UR_GOAL, limits_of([ur]), env)
    assert slow.duration > fast.duration
    speeds = [ur.calculate_tcp_speed(p, v) for p, v in zip(slow.positions, slow.velocities)]
    assert max(speeds) <= 0.3 * (1 + 1e-3)


def test_multi_robot_point_plans_the_named_arm_of_the_yumi():
    yumi = robots.ABBYuMiIRB14000()
    env = Environment(yumi)
    planner = Planner(env, 0.01)
    left, right = yumi.left, yumi.right
    left.name, right.name = "left", "right"
    start = [-1.2, -1.2, 0.6, 0.3, 0.0, 0.6, 0.0] + [1.2, -1.2, -0.6, 0.3, 0.0, 0.6, 0.0]
    goal_left = start[:7]
    goal_left[0] += 0.5
    result = planner.plan(start, MultiRobotPoint({left: goal_left}))
    assert isinstance(result, Trajectory), result
    goal = goal_left + start[len(goal_left) :]
    check_trajectory(result, 0.01, start, goal, limits_of([yumi]), env)
    # The right arm stays where it is.
    assert all(list(p[len(goal_left) :]) == start[len(goal_left) :] for p in result.positions)
    del right


# Planning errors


def test_planning_errors_from_python(ur, blocked):
    env, planner = blocked
    free = Planner(Environment(ur), 0.004)
    outside = list(UR_GOAL)
    outside[0] = 100.0
    colliding = [0.0] + UR_START[1:]
    far = CartesianWaypoint(Frame.from_translation(5, 5, 5))
    cases = [
        (free.plan(UR_START, UR_GOAL[:3]), PlanningError.DegreesOfFreedom),
        (free.plan(UR_START, outside), PlanningError.GoalOutsideLimits),
        (free.plan(outside, UR_GOAL), PlanningError.GoalOutsideLimits),
        (free.plan(UR_START, far), PlanningError.InverseKinematics),
        (free.plan(Region(UR_START, UR_GOAL), UR_GOAL), PlanningError.WaypointRegionMismatch),
        (planner.plan(UR_START, colliding), PlanningError.Collision),
        (planner.plan(colliding, UR_GOAL), PlanningError.Collision),
        (free.plan(UR_START, Waypoint(UR_GOAL, [9.0] * 6)), PlanningError.JointLimitsExceeded),
    ]
    # A waypoint between start and goal passes at rest only.
    motion = Motion(ur, UR_START, UR_GOAL)
    motion.waypoints = [Waypoint(UR_START[:1] + UR_GOAL[1:], [0.1] * 6)]
    cases.append((free.plan(motion), PlanningError.NotSupported))
    planner.pre_max_steps = 1
    cases.append((planner.plan(UR_START, UR_GOAL), PlanningError.PathNotFound))
    for result, expected in cases:
        assert isinstance(result, PlanningError), (result, expected)
        assert result == expected


def test_moving_robots_are_checked_at_their_time_offsets(ur):
    """A second arm moves into the middle of the first arm's straight motion: the plan
    goes around it while the second arm is there, and straight while it is still away."""
    other = robots.UniversalUR5e()
    other.name = "other"
    other.base = Frame.from_translation(-0.6, 0.7, 0)
    env = Environment({ur, other})  # joints in name order: other, then ur
    away = [0.0] * 6
    middle = [0.0] + UR_START[1:]
    reach = other.inverse_kinematics(ur.calculate_tcp(middle), None)
    assert env.check_collision(reach + middle) and not env.check_collision(away + UR_START)
    move_in = Planner(other, 0.004).plan(away, reach)
    assert isinstance(move_in, Trajectory)

    planner = Planner(env, 0.004)
    motion = Motion(ur, UR_START, UR_GOAL)
    for offset, there in ((-5.0, True), (10.0, False)):
        planner.dynamic_robot_trajectories = [DynamicRobotTrajectory(move_in, other, offset)]
        result = planner.plan(motion)
        check_trajectory(result, 0.004, UR_START, UR_GOAL, limits_of([ur]))
        assert any(env.check_collision(reach + list(q)) for q in result.positions) != there


def test_a_path_round_a_parked_robot_is_not_refused_by_its_own_moving_check(ur):
    """The search goes round a robot parked in the way, and the path it proves free may pass
    it as close as validation accepts: the check against the robot moving into place must
    accept that too (it refused some such plans, one seed in a couple of hundred)."""
    other = robots.UniversalUR5e()
    other.name = "other"
    other.base = Frame.from_translation(-0.6, 0.7, 0)
    env = Environment({ur, other})
    reach = other.inverse_kinematics(ur.calculate_tcp([0.0] + UR_START[1:]), None)
    mover = Planner(other, 0.004)
    mover.set_seed(1)
    move_in = mover.plan([0.0] * 6, reach)
    planner = Planner(env, 0.004)
    planner.dynamic_robot_trajectories = [DynamicRobotTrajectory(move_in, other, -5.0)]
    refused = []
    for seed in range(200):
        planner.set_seed(seed)
        if not isinstance(planner.plan(Motion(ur, UR_START, UR_GOAL)), Trajectory):
            refused.append(seed)
    assert refused == []


def test_dynamic_robot_trajectory_views_survive_replacement(ur):
    planner = Planner(ur, 0.004)
    trajectory = planner.plan(UR_START, UR_GOAL)
    planner.dynamic_robot_trajectories = [DynamicRobotTrajectory(trajectory, ur, 0.5)]
    item = planner.dynamic_robot_trajectories[0]
    item.time_offset = 1.5
    assert planner.dynamic_robot_trajectories[0].time_offset == 1.5
    planner.dynamic_robot_trajectories = []
    assert item.time_offset == 1.5 and len(item.trajectory.positions) == len(trajectory.positions)


# Threads, transfer, paths


def test_other_threads_run_while_planning(blocked):
    env, planner = blocked
    planner.min_calculation_duration = 0.3
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    thread = threading.Thread(target=tick)
    thread.start()
    try:
        before = len(ticks)
        result = planner.plan(UR_START, UR_GOAL)
        during = len(ticks) - before
    finally:
        stop.set()
        thread.join(5)
    assert isinstance(result, Trajectory)
    assert during > 5


def test_two_threads_plan_on_one_planner(blocked, ur):
    env, planner = blocked
    results = [None, None]

    def run(i):
        results[i] = planner.plan(UR_START, UR_GOAL)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    for result in results:
        check_trajectory(result, 0.004, UR_START, UR_GOAL, limits_of([ur]), env)


def test_transfer_between_two_arms(ur):
    planner = Planner(ur, 0.004)
    trajectory = planner.plan(UR_START, [-0.5, -1.3, 1.4, -1.7, -1.57, 0.2])
    target = robots.UniversalUR5e()
    target.base = Frame.from_translation(0.0, 0.1, 0.0)
    transferred = planner.transfer_trajectory(trajectory, ur, target)
    assert isinstance(transferred, Trajectory), transferred
    assert transferred.times == trajectory.times
    for p, q in zip(trajectory.positions[::25], transferred.positions[::25]):
        assert ur.calculate_tcp(p).translation == pytest.approx(
            target.calculate_tcp(q).translation, abs=1e-6
        )
    far = planner.transfer_trajectory(trajectory, ur, target, Frame.from_translation(0, 0, 5))
    assert far == PlanningError.InverseKinematics
    with pytest.raises(TypeError):
        planner.transfer_trajectory(trajectory, ur, Environment(ur))


def test_plan_path(blocked):
    env, planner = blocked
    command = planner.plan_path(Motion(UR_START, UR_GOAL))
    assert isinstance(command, PathCommand)
    assert list(command.start) == UR_START
    assert list(command.segments[-1].goal) == UR_GOAL
    for segment in command.segments[:-1]:
        assert not env.check_collision(segment.goal)
    assert planner.plan_path(Motion(UR_START, UR_GOAL[:2])) == PlanningError.DegreesOfFreedom


# Moving robots


def passing_arm(ur, stays=None):
    """A second UR5e that reaches into the middle of `ur`'s straight motion just when
    `ur` would pass there and goes away again; or, with `stays` ("middle" or "goal"),
    reaches to where `ur`'s hand is at that point and stays there. Returns the arm, its
    trajectory and its time offset (joints of Environment({ur, other}): other, then ur)."""
    other = robots.UniversalUR5e()
    other.name = "other"
    other.base = Frame.from_translation(*((0.6, -0.7) if stays == "goal" else (-0.6, 0.7)), 0)
    away = [0.0] * 6
    middle = [0.0] + UR_START[1:]
    target = UR_GOAL if stays == "goal" else middle
    reach = other.inverse_kinematics(ur.calculate_tcp(target), None)
    mover = Planner(other, 0.004)
    mover.set_seed(1)
    motion = Motion(other, away, away)
    motion.waypoints = [reach]
    trajectory = mover.plan(Motion(other, away, reach) if stays else motion)
    assert isinstance(trajectory, Trajectory), trajectory
    # When the mover is at `reach`, and when `ur` passes the middle going straight.
    at_reach = trajectory.times[
        int(np.argmin([np.max(np.abs(np.subtract(q, reach))) for q in trajectory.positions]))
    ]
    straight = Planner(ur, 0.004).plan(UR_START, UR_GOAL)
    return other, trajectory, straight.duration / 2 - at_reach


def clear_of(trajectory, mover, offset, env):
    """Every sample of `trajectory` (of the UR named "ur"), and three states between
    two samples, is free of the mover at that time (joints: other, then ur)."""
    t = list(trajectory.times)
    for k in range(len(t)):
        steps = [t[k]] if k + 1 == len(t) else [t[k] + (t[k + 1] - t[k]) * i / 4 for i in range(4)]
        for time_ in steps:
            q = list(trajectory.at_time(time_)[0])
            other = list(mover.at_time(time_ - offset)[0])
            assert not env.check_collision(other + q), time_


@pytest.mark.parametrize("in_environment", [True, False], ids=["inside", "outside"])
def test_a_moving_robot_in_the_way_for_a_while_is_waited_for(ur, in_environment):
    """The straight motion would meet the passing arm; waiting at the start until it
    has gone, then going straight, meets it nowhere: that is the plan. A moving robot
    outside the planner's environment is planned against the same way."""
    other, passing, offset = passing_arm(ur)
    both = Environment({ur, other})
    planner = Planner(both if in_environment else Environment(ur), 0.004)
    planner.set_seed(5)
    planner.dynamic_robot_trajectories = [DynamicRobotTrajectory(passing, other, offset)]
    straight = Planner(ur, 0.004).plan(UR_START, UR_GOAL)
    with pytest.raises(AssertionError):
        clear_of(straight, passing, offset, both)  # the scene does block it

    result = planner.plan(Motion(ur, UR_START, UR_GOAL))
    assert isinstance(result, Trajectory), result
    check_trajectory(result, 0.004, UR_START, UR_GOAL, limits_of([ur]))
    clear_of(result, passing, offset, both)
    waited = np.flatnonzero(np.any(np.asarray(result.positions) != UR_START, axis=1))[0]
    assert waited > 1 and result.duration > straight.duration


def test_a_moving_robot_is_where_its_trajectory_puts_it(ur):
    """The environment last saw the second arm in the middle of the way; its trajectory
    keeps it away all the time: the motion goes straight."""
    other, _, _ = passing_arm(ur)
    env = Environment({ur, other})
    middle = [0.0] + UR_START[1:]
    reach = other.inverse_kinematics(ur.calculate_tcp(middle), None)
    env.update_joint_position(other, reach)
    assert env.check_collision(reach + middle)
    away = Planner(other, 0.004).plan([0.0] * 6, [0.3] + [0.0] * 5)
    planner = Planner(env, 0.004)
    planner.dynamic_robot_trajectories = [DynamicRobotTrajectory(away, other)]
    result = planner.plan(Motion(ur, UR_START, UR_GOAL))
    assert isinstance(result, Trajectory), result
    assert len(planner.last_intermediate_positions) == 2  # straight
    clear_of(result, away, 0.0, Environment({ur, other}))


@pytest.mark.parametrize("in_environment", [True, False], ids=["inside", "outside"])
def test_a_moving_robot_that_parks_in_the_way_is_gone_around(ur, in_environment):
    other, staying, offset = passing_arm(ur, stays="middle")
    both = Environment({ur, other})
    planner = Planner(both if in_environment else Environment(ur), 0.004)
    planner.set_seed(5)
    planner.dynamic_robot_trajectories = [DynamicRobotTrajectory(staying, other, offset)]
    result = planner.plan(Motion(ur, UR_START, UR_GOAL))
    assert isinstance(result, Trajectory), result
    check_trajectory(result, 0.004, UR_START, UR_GOAL, limits_of([ur]))
    clear_of(result, staying, offset, both)


@pytest.mark.parametrize("in_environment", [True, False], ids=["inside", "outside"])
def test_a_moving_robot_that_stays_in_the_way_is_named_in_the_error(ur, in_environment):
    """The arm comes to rest where `ur`'s hand is at its goal: nothing clears the way."""
    other, staying, offset = passing_arm(ur, stays="goal")
    planner = Planner(Environment({ur, other}) if in_environment else Environment(ur), 0.004)
    planner.set_seed(5)
    planner.dynamic_robot_trajectories = [DynamicRobotTrajectory(staying, other, offset)]
    result = planner.plan(Motion(ur, UR_START, UR_GOAL))
    assert isinstance(result, PlanningError), result
    assert result == PlanningError.Collision
    assert "moving robot" in result.description
    assert "start or goal" not in result.description


# The calculation budget


@pytest.fixture
def budget_cases(ur, blocked):
    """A free and a blocked single-arm motion and a coordinated YuMi motion."""
    env, around = blocked
    yumi = robots.ABBYuMiIRB14000()
    yumi.left.name, yumi.right.name = "left", "right"
    left, right = [-1.2, -1.2, 0.6, 0.3, 0.0, 0.6, 0.0], [1.2, -1.2, -0.6, 0.3, 0.0, 0.6, 0.0]
    offset = yumi.left.calculate_tcp(left).inverse() * yumi.right.calculate_tcp(right)
    left_goal = [-0.9] + left[1:]
    right_goal = list(
        yumi.right.inverse_kinematics(yumi.left.calculate_tcp(left_goal) * offset, right)
    )
    coordinated = BimanualMotion(
        yumi, {yumi.left: left, yumi.right: right}, {yumi.left: left_goal, yumi.right: right_goal}
    )
    coordinated.is_coordinated = True
    ur_case = (Motion(ur, UR_START, UR_GOAL), [ur], UR_START, UR_GOAL)
    return [
        (Planner(Environment(ur), 0.004), *ur_case, None),
        (around, *ur_case, env),
        (
            Planner(Environment(yumi), 0.01),
            coordinated,
            [yumi],
            left + right,
            left_goal + right_goal,
            None,
        ),
    ]


def test_a_spent_budget_is_path_not_found(budget_cases):
    for planner, motion, *_ in budget_cases:
        planner.max_calculation_duration = 1e-6
        for _ in range(5):
            assert planner.plan(motion) == PlanningError.PathNotFound


def test_a_small_budget_gives_a_valid_trajectory_or_path_not_found(budget_cases):
    for planner, motion, robot_list, start, goal, env in budget_cases:
        planner.max_calculation_duration = 0.002
        for seed in range(10):
            planner.set_seed(seed)
            result = planner.plan(motion)
            if isinstance(result, PlanningError):
                assert result == PlanningError.PathNotFound
                continue
            check_trajectory(result, planner.delta_time, start, goal, limits_of(robot_list), env)


# A budget ends the optimisation, not the plan: however many optimisation steps are
# asked for, the path found so far is timed, validated and handed out in time (these
# settings used to run the optimisation into the budget and end with PathNotFound).
@pytest.mark.parametrize(
    "settings",
    [
        {"pre_optimization_steps": 10**6},
        {"pre_optimization_steps": 2**63 - 1},
        {"max_optimization_steps": 2**63 - 1, "max_break_steps": 2**63 - 1},
    ],
)
@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the budget is sized for the planner's own speed, not the sanitizers' many times slower",
)
def test_a_budget_ends_the_optimisation_not_the_plan(ur, blocked, settings):
    env, planner = blocked
    for name, value in settings.items():
        setattr(planner, name, value)
    # Large enough that a loaded machine's preemptions do not eat it.
    planner.max_calculation_duration = 0.5
    for seed in range(2):
        planner.set_seed(seed)
        result = planner.plan(UR_START, UR_GOAL)
        assert isinstance(result, Trajectory), result
        check_trajectory(result, planner.delta_time, UR_START, UR_GOAL, limits_of([ur]), env)


# ------------------------------------------------- a robot without movable joints
# CustomRobot takes a chain of fixed joints only; every planning call answers with a
# PlanningError for it (each used to read an empty path and crash the process).
NO_JOINTS = """
from tarvox import (Frame, JointType, LinearMotion, LinearPath, LowLevelMotion, Motion,
                    PathFollowingMotion, Planner, PlanningError, Waypoint)
from tarvox.robots import CustomRobot

robot = CustomRobot([JointType.Fixed, JointType.Fixed])
assert robot.degrees_of_freedom == 0
planner = Planner(robot, 0.004)
frame = Frame.from_translation(0.1, 0.0, 0.0)
low = LowLevelMotion("low", robot)
low.start = Waypoint([])
low.goal = Waypoint([])
result = {call}
if isinstance(result, list):
    result = result[0]
print(repr(result))
"""


@pytest.mark.parametrize(
    "call",
    [
        "planner.plan([], [])",
        "planner.plan(Waypoint([]), Frame())",
        "planner.plan(Motion([], []))",
        "planner.plan(Motion(robot, Frame(), frame))",
        "planner.plan([Motion([], [])])",
        "planner.plan_async([], []).get()",
        "planner.plan_async(Motion([], [])).get()",
        "planner.plan(LinearMotion(robot, [], frame))",
        "planner.plan_async(LinearMotion(robot, [], frame)).get()",
        "planner.plan(low)",
        "planner.plan(PathFollowingMotion(robot, LinearPath(Frame(), frame), 0.1))",
    ],
)
def test_a_robot_without_joints_gets_a_planning_error(run_limited, call):
    done = run_limited(NO_JOINTS.format(call=call))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == repr(PlanningError.DegreesOfFreedom)
