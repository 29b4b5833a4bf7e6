"""Planning failures say what failed: each keeps its code, and its description names the
point, joint, motion or bodies at fault and, where there is one, what to change."""

import pytest
from tarvox import (
    BimanualMotion,
    Box,
    Environment,
    Frame,
    LinearMotion,
    LinearPath,
    LowLevelMotion,
    Motion,
    Path,
    PathFollowingMotion,
    Planner,
    PlanningError,
    Waypoint,
    robots,
)

UR_Q = [0.3, -1.7, 1.6, -1.5, -1.57, 0.2]
UR_NEAR = [0.5, -1.7, 1.6, -1.5, -1.57, 0.2]
UR_OUT = [0.3, -1.7, 7.25, -1.5, -1.57, 0.2]  # joint 3 beyond its limit (pi)
PANDA_Q = [0.0, -0.4, 0.0, -2.0, 0.0, 1.6, 0.8]
YUMI_LEFT = [-1.2, -1.2, 0.6, 0.3, 0.0, 0.6, 0.0]
YUMI_RIGHT = [1.2, -1.2, -0.6, 0.3, 0.0, 0.6, 0.0]


def ur_planner(delta_time=0.004):
    robot = robots.UniversalUR5e()
    robot.name = "ur"
    return robot, Planner(robot, delta_time)


def panda_line_through_itself():
    """Joint 2 to its maximum folds the Panda onto its base half-way along the line."""
    panda = robots.FrankaPanda()
    goal = list(PANDA_Q)
    goal[1] = panda.max_position[1]
    return Planner(panda, 0.004).plan(LinearMotion(panda, PANDA_Q, goal))


def goal_outside(kind):
    robot, planner = ur_planner()
    if kind == "points":
        return planner.plan(UR_Q, UR_OUT)
    if kind == "linear":
        return planner.plan(LinearMotion(robot, UR_Q, UR_OUT))
    low = LowLevelMotion(robot)
    low.start, low.goal = Waypoint(UR_Q), Waypoint(UR_OUT)
    return planner.plan(low)


def start_outside():
    robot, planner = ur_planner()
    return planner.plan(Motion(robot, UR_OUT, UR_Q))


def waypoint_outside():
    robot, planner = ur_planner()
    motion = Motion(robot, UR_Q, UR_NEAR)
    motion.waypoints = [UR_NEAR, UR_OUT]
    return planner.plan(motion)


def goal_in_a_box():
    robot = robots.UniversalUR5e()
    env = Environment(robot)
    far = [2.0] + UR_Q[1:]
    env.add_obstacle("crate", Box(0.1, 0.1, 0.1), robot.calculate_tcp(far))
    return Planner(env, 0.004).plan(UR_Q, far)


def list_whose_second_fails():
    robot, planner = ur_planner()
    return planner.plan([Motion(robot, UR_Q, UR_NEAR), Motion(robot, [], UR_OUT)])


def list_that_jumps():
    robot, planner = ur_planner()
    elsewhere = [0.6] + UR_Q[1:]
    return planner.plan([Motion(robot, UR_Q, UR_NEAR), Motion(robot, elsewhere, UR_Q)])


def motion_over_the_sample_limit():
    # About four seconds at the finest time step: more than two million samples.
    robot, planner = ur_planner(1e-6)
    return planner.plan(Motion(robot, [-6.0] + UR_Q[1:], [6.0] + UR_Q[1:]))


def low_level_minimum_too_long():
    robot, planner = ur_planner()
    low = LowLevelMotion(robot)
    low.start, low.goal = Waypoint(UR_Q), Waypoint(UR_NEAR)
    low.minimum_duration = 1e4
    return planner.plan(low)


def path_over_the_sample_limit():
    robot, planner = ur_planner(1e-5)
    tcp = robot.calculate_tcp(UR_Q)
    path = Path(LinearPath(tcp, tcp * Frame.from_translation(0.0, 0.0, 0.1)))
    return planner.plan(PathFollowingMotion(robot, path, 0.001))


def coordinated_yumi(follower_goal):
    yumi = robots.ABBYuMiIRB14000()
    yumi.left.name, yumi.right.name = "left", "right"
    goal = {yumi.left: [-0.9] + YUMI_LEFT[1:]}
    if follower_goal:
        goal[yumi.right] = YUMI_RIGHT  # where it started: not at the leader's offset
    motion = BimanualMotion(yumi, {yumi.left: YUMI_LEFT, yumi.right: YUMI_RIGHT}, goal)
    motion.is_coordinated = True
    return Planner(Environment(yumi), 0.01).plan(motion)


CASES = [
    (
        "a line through a self-collision",
        panda_line_through_itself,
        PlanningError.Collision,
        ["linear motion collides at", "% of the way", "TCP at [", "link", "FrankaPanda"],
    ),
    (
        "a goal outside the limits",
        lambda: goal_outside("points"),
        PlanningError.GoalOutsideLimits,
        ["The goal", "joint 3", "7.25", "[-3.14159, 3.14159]"],
    ),
    (
        "a linear motion's goal outside the limits",
        lambda: goal_outside("linear"),
        PlanningError.GoalOutsideLimits,
        ["The goal", "joint 3", "7.25"],
    ),
    (
        "a low-level motion's goal outside the limits",
        lambda: goal_outside("low-level"),
        PlanningError.GoalOutsideLimits,
        ["The goal", "joint 3", "7.25"],
    ),
    (
        "a start outside the limits",
        start_outside,
        PlanningError.GoalOutsideLimits,
        ["The start", "joint 3", "7.25"],
    ),
    (
        "a waypoint outside the limits",
        waypoint_outside,
        PlanningError.GoalOutsideLimits,
        ["Waypoint 2", "joint 3", "7.25"],
    ),
    (
        "a goal in an obstacle",
        goal_in_a_box,
        PlanningError.Collision,
        ["The goal is in collision", 'the obstacle "crate"', "link"],
    ),
    (
        "a list whose second motion fails",
        list_whose_second_fails,
        PlanningError.GoalOutsideLimits,
        ["Motion 2 of 2 failed", "The goal", "joint 3"],
    ),
    (
        "a list whose second motion starts elsewhere",
        list_that_jumps,
        PlanningError.NotSupported,
        ["Motion 2 of 2 starts elsewhere than motion 1 ended", "joint 1", "0.6", "empty"],
    ),
    (
        "a motion over the sample limit",
        motion_over_the_sample_limit,
        PlanningError.NotSupported,
        ["The motion takes", "2000000 samples", "delta_time of at least"],
    ),
    (
        "a low-level minimum duration over the sample limit",
        low_level_minimum_too_long,
        PlanningError.NotSupported,
        ["10000 s", "delta_time of at least", "shorter minimum_duration"],
    ),
    (
        "a path too slow to sample",
        path_over_the_sample_limit,
        PlanningError.JointLimitsExceeded,
        ["100 s", "delta_time of at least", "higher velocity"],
    ),
    (
        "a coordinated motion without the follower's goal",
        lambda: coordinated_yumi(False),
        PlanningError.GoalOutsideLimits,
        ['gives no position for the follower arm "right"', "inverse kinematics"],
    ),
    (
        "a coordinated motion whose follower leaves the offset",
        lambda: coordinated_yumi(True),
        PlanningError.GoalOutsideLimits,
        ['the follower arm "right" is', 'leader arm "left"', "not coordinated"],
    ),
]


@pytest.mark.parametrize(
    "plan,code,words", [case[1:] for case in CASES], ids=[case[0] for case in CASES]
)
def test_a_failure_says_what_failed(plan, code, words):
    result = plan()
    assert isinstance(result, PlanningError), result
    assert result.code == code.code, result
    for word in words:
        assert word in result.description, (word, result.description)
    assert "The start or goal is in collision" not in result.description
    assert "The request is not supported by the planner." not in result.description
