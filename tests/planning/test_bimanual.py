"""Bimanual motions of the YuMi: both arms planned together, coordinated motions
keeping the follower's offset to the leader, path commands and errors."""

import sys
from pathlib import Path

import numpy as np
import pytest
from tarvox import (
    BimanualMotion,
    Box,
    DynamicRobotTrajectory,
    Environment,
    Frame,
    LinearSection,
    PathCommand,
    Planner,
    PlanningError,
    Trajectory,
    robots,
)
from tarvox.exceptions import TarvoxError

sys.path.insert(0, str(Path(__file__).resolve().parent))
from trajectory_checker import check_trajectory, limits_of  # noqa: E402

DT = 0.01
# Free configurations of the YuMi (its default position is in self-collision).
LEFT = [-1.2, -1.2, 0.6, 0.3, 0.0, 0.6, 0.0]
RIGHT = [1.2, -1.2, -0.6, 0.3, 0.0, 0.6, 0.0]
# The follower's TCP keeps its offset to the leader's within this (m, rad):
# every sample is put on it by Newton steps to 1e-9, the goal is accepted
# within 1e-6.
OFFSET_TOLERANCE = 1e-5


@pytest.fixture
def yumi():
    robot = robots.ABBYuMiIRB14000()
    robot.left.name, robot.right.name = "left", "right"
    return robot


@pytest.fixture
def planner(yumi):
    planner = Planner(Environment(yumi), DT)
    planner.set_seed(7)
    return planner


def moved(q, **changes):
    out = list(q)
    for index, delta in changes.items():
        out[int(index[1:])] += delta
    return out


def points(yumi, left, right):
    return {yumi.left: left, yumi.right: right}


def relative(leader, follower, q_leader, q_follower):
    """leader TCP^-1 * follower TCP, as a 4x4 array."""
    a = np.asarray(leader.calculate_tcp(list(q_leader)).matrix, float).reshape(4, 4)
    b = np.asarray(follower.calculate_tcp(list(q_follower)).matrix, float).reshape(4, 4)
    return np.linalg.inv(a) @ b


def offset_error(reference, actual):
    """Translation (m) and rotation (rad) between two relative poses."""
    translation = np.linalg.norm(reference[:3, 3] - actual[:3, 3])
    turn = reference[:3, :3].T @ actual[:3, :3]
    angle = np.arccos(np.clip((np.trace(turn) - 1) / 2, -1.0, 1.0))
    return translation, angle


def follower_goal(leader, follower, leader_start, follower_start, leader_goal):
    """The follower's goal keeping the start's offset, by the arm's own inverse kinematics."""
    offset = leader.calculate_tcp(leader_start).inverse() * follower.calculate_tcp(follower_start)
    solution = follower.inverse_kinematics(
        leader.calculate_tcp(leader_goal) * offset, follower_start
    )
    assert solution is not None
    return list(solution)


def check_offset(trajectory, leader, follower, leader_first):
    """Every sample keeps the first sample's offset (numpy, from forward kinematics)."""
    p = np.asarray(trajectory.positions, float)
    n = len(p[0]) // 2
    split = (lambda q: (q[:n], q[n:])) if leader_first else (lambda q: (q[n:], q[:n]))
    reference = relative(leader, follower, *split(p[0]))
    worst = max(max(offset_error(reference, relative(leader, follower, *split(q)))) for q in p)
    assert worst <= OFFSET_TOLERANCE
    return worst


# Not coordinated


@pytest.mark.parametrize("with_waypoint", [False, True])
def test_both_arms_planned_together(yumi, planner, with_waypoint):
    left_goal, right_goal = moved(LEFT, j0=0.5), moved(RIGHT, j0=-0.5, j3=0.3)
    motion = BimanualMotion(yumi, points(yumi, LEFT, RIGHT), points(yumi, left_goal, right_goal))
    if with_waypoint:
        motion.waypoints = [points(yumi, moved(LEFT, j0=0.2), moved(RIGHT, j0=-0.4))]
    result = planner.plan(motion)
    assert isinstance(result, Trajectory), result
    check_trajectory(
        result, DT, LEFT + RIGHT, left_goal + right_goal, limits_of([yumi]), planner.environment
    )
    if with_waypoint:
        waypoint = moved(LEFT, j0=0.2) + moved(RIGHT, j0=-0.4)
        # Passed at rest, so a sample lies close to it.
        assert waypoint in [list(q) for q in planner.last_intermediate_positions]
        assert np.min(np.abs(np.asarray(result.positions) - waypoint).max(axis=1)) < 1e-3


def test_motion_from_two_arms_plans_in_an_environment_of_its_dual_arm(yumi):
    motion = BimanualMotion(
        "two arms",
        yumi.left,
        yumi.right,
        points(yumi, LEFT, RIGHT),
        points(yumi, moved(LEFT, j1=0.3), RIGHT),
    )
    planner = Planner(Environment(motion.robot), DT)
    result = planner.plan(motion)
    assert isinstance(result, Trajectory), result
    assert result.motion == "two arms"
    check_trajectory(result, DT, LEFT + RIGHT, moved(LEFT, j1=0.3) + RIGHT, limits_of([yumi]))


@pytest.mark.parametrize("environment", ["its dual-arm robot", "two single arms"])
def test_arms_of_the_environment_plan_there_around_its_obstacles(yumi, environment):
    """A bimanual motion of the environment's arms (of its YuMi, or two single-arm robots
    in it) plans in that environment: the box there, which blocks the straight motion,
    is gone around."""
    env = (
        Environment(yumi)
        if environment == "its dual-arm robot"
        else Environment({yumi.left, yumi.right})
    )
    goal = moved(LEFT, j2=0.8)
    box_at = yumi.left.calculate_tcp(moved(LEFT, j2=0.4)).translation
    env.add_obstacle(Box(0.08, 0.08, 0.08), Frame.from_translation(*list(box_at)))
    assert env.check_collision(moved(LEFT, j2=0.4) + RIGHT)
    assert not env.check_collision(LEFT + RIGHT) and not env.check_collision(goal + RIGHT)
    motion = BimanualMotion(
        "of the environment",
        yumi.left,
        yumi.right,
        points(yumi, LEFT, RIGHT),
        points(yumi, goal, RIGHT),
    )
    assert motion.robot is not yumi
    planner = Planner(env, DT)
    planner.set_seed(3)
    result = planner.plan(motion)
    assert isinstance(result, Trajectory), result
    assert result.motion == "of the environment"
    check_trajectory(result, DT, LEFT + RIGHT, goal + RIGHT, limits_of([yumi]), env)
    # Not the straight motion (it would pass through the box).
    assert len(planner.last_intermediate_positions) > 2


def test_a_motion_of_part_of_a_robot_in_the_environment_is_refused(yumi):
    """An arm of the environment's YuMi with an arm of elsewhere is no robot there."""
    stranger = robots.ABBYuMiIRB14000().right
    stranger.name = "right"
    motion = BimanualMotion(
        yumi.left, stranger, points(yumi, LEFT, RIGHT), points(yumi, moved(LEFT, j0=0.3), RIGHT)
    )
    with pytest.raises(TarvoxError, match="is not in the planner's environment"):
        Planner(Environment(yumi), DT).plan(motion)


def test_arms_are_kept_apart(yumi, planner):
    """A goal where the two arms touch each other (nothing else) is a collision."""
    env = planner.environment
    # Both arms reach towards the middle in front of the robot until they meet.
    touching = None
    for angle in np.linspace(0.5, 1.2, 15):
        q_left, q_right = moved(LEFT, j1=angle), moved(RIGHT, j1=angle)
        alone = [env.check_collision(q_left + RIGHT), env.check_collision(LEFT + q_right)]
        if env.check_collision(q_left + q_right) and not any(alone):
            touching = (q_left, q_right)
            break
    assert touching is not None
    result = planner.plan(BimanualMotion(yumi, points(yumi, LEFT, RIGHT), points(yumi, *touching)))
    assert result == PlanningError.Collision


def test_plan_path_gives_the_planned_joint_path(yumi, planner):
    goal = moved(LEFT, j0=0.5) + moved(RIGHT, j0=-0.5)
    motion = BimanualMotion(yumi, points(yumi, LEFT, RIGHT), points(yumi, goal[:7], goal[7:]))
    command = planner.plan_path(motion)
    assert isinstance(command, PathCommand), command
    assert list(command.start) == LEFT + RIGHT
    assert list(command.segments[-1].goal) == goal
    path = planner.last_intermediate_positions
    assert [list(s.goal) for s in command.segments] == [list(q) for q in path[1:]]


# Coordinated


@pytest.mark.parametrize("leader_is_left", [True, False])
def test_coordinated_follower_keeps_its_offset(yumi, planner, leader_is_left):
    leader, follower = (yumi.left, yumi.right) if leader_is_left else (yumi.right, yumi.left)
    leader_start, follower_start = (LEFT, RIGHT) if leader_is_left else (RIGHT, LEFT)
    leader_goal = moved(leader_start, j0=0.3, j1=0.2, j5=-0.2)
    goal_f = follower_goal(leader, follower, leader_start, follower_start, leader_goal)
    starts = {leader: leader_start, follower: follower_start}
    goals = {leader: leader_goal, follower: goal_f}
    motion = BimanualMotion(yumi, starts, goals)
    motion.is_coordinated = True
    if not leader_is_left:
        motion.leader_arm = yumi.right
    result = planner.plan(motion)
    assert isinstance(result, Trajectory), result
    start = starts[yumi.left] + starts[yumi.right]
    goal = goals[yumi.left] + goals[yumi.right]
    check_trajectory(result, DT, start, goal, limits_of([yumi]), planner.environment)
    check_offset(result, leader, follower, leader_is_left)
    # The follower moves with the leader, not in place.
    p = np.asarray(result.positions)
    assert np.ptp(p[:, 7:] if leader_is_left else p[:, :7], axis=0).max() > 0.05

    command = planner.plan_path(motion)
    assert isinstance(command, PathCommand), command
    assert list(command.start) == start
    assert list(command.segments[-1].goal) == goal
    # Every corner of the path command keeps the offset as well.
    corners = type("Path", (), {"positions": [command.start] + [s.goal for s in command.segments]})
    check_offset(corners, leader, follower, leader_is_left)


def test_coordinated_waypoints_are_passed_and_must_keep_the_offset(yumi, planner):
    via, leader_goal = moved(LEFT, j0=0.2, j3=0.2), moved(LEFT, j0=0.4)
    via_f = follower_goal(yumi.left, yumi.right, LEFT, RIGHT, via)
    goal_f = follower_goal(yumi.left, yumi.right, LEFT, RIGHT, leader_goal)
    motion = BimanualMotion(yumi, points(yumi, LEFT, RIGHT), points(yumi, leader_goal, goal_f))
    motion.is_coordinated = True
    motion.waypoints = [points(yumi, via, via_f)]
    result = planner.plan(motion)
    assert isinstance(result, Trajectory), result
    env = planner.environment
    check_trajectory(result, DT, LEFT + RIGHT, leader_goal + goal_f, limits_of([yumi]), env)
    check_offset(result, yumi.left, yumi.right, True)
    assert via + via_f in [list(q) for q in planner.last_intermediate_positions]
    motion.waypoints = [points(yumi, via, RIGHT)]
    assert planner.plan(motion) == PlanningError.GoalOutsideLimits


def test_coordinated_leader_goes_around_an_obstacle(yumi, planner):
    """A box where the follower's hand passes on the straight way: the leader's path
    is searched, and the follower still keeps its offset."""
    leader_goal = moved(LEFT, j0=0.9)
    goal_f = follower_goal(yumi.left, yumi.right, LEFT, RIGHT, leader_goal)
    motion = BimanualMotion(yumi, points(yumi, LEFT, RIGHT), points(yumi, leader_goal, goal_f))
    motion.is_coordinated = True
    straight = planner.plan(motion)
    assert isinstance(straight, Trajectory), straight
    middle = straight.positions[len(straight.positions) // 2]
    hand = yumi.right.calculate_tcp(list(middle[7:])).translation
    env = planner.environment
    env.add_obstacle(Box(0.03, 0.03, 0.03), Frame.from_translation(*list(hand)))
    assert not env.check_collision(LEFT + RIGHT) and not env.check_collision(leader_goal + goal_f)
    assert any(env.check_collision(list(q)) for q in straight.positions)
    result = planner.plan(motion)
    assert isinstance(result, Trajectory), result
    check_trajectory(result, DT, LEFT + RIGHT, leader_goal + goal_f, limits_of([yumi]), env)
    check_offset(result, yumi.left, yumi.right, True)


def test_coordinated_motion_is_checked_against_moving_robots(yumi):
    """A UR5e reaches to where the follower's hand passes: the coordinated motion is
    refused while it is there and planned while it is still away."""
    leader_goal = moved(LEFT, j0=0.9)
    goal_f = follower_goal(yumi.left, yumi.right, LEFT, RIGHT, leader_goal)
    motion = BimanualMotion(yumi, points(yumi, LEFT, RIGHT), points(yumi, leader_goal, goal_f))
    motion.is_coordinated = True
    straight = Planner(Environment(yumi), DT).plan(motion)
    middle = list(straight.positions[len(straight.positions) // 2])
    other = robots.UniversalUR5e()
    other.name = "other"
    other.base = Frame.from_translation(1.1, -0.1, 0)
    env = Environment({yumi, other})  # joints in name order: the YuMi's, then the UR's
    away = [3.14, -1.57, 0.0, 0.0, 0.0, 0.0]
    reach = list(
        other.inverse_kinematics(
            yumi.right.calculate_tcp(middle[7:]), [0.0, -1.57, 1.3, -1.5, 1.57, 0.0]
        )
    )
    assert env.check_collision(middle + reach)
    assert not env.check_collision(LEFT + RIGHT + reach)
    assert not env.check_collision(leader_goal + goal_f + reach)
    move_in = Planner(other, 0.004).plan(away, reach)
    assert isinstance(move_in, Trajectory), move_in

    # held away while it is not moving: at its zero position the UR's wrist reaches
    # to where the YuMi's hands go
    env.update_joint_position(other, away)
    planner = Planner(env, DT)
    for offset, expected in ((-5.0, PlanningError.Collision), (10.0, None)):
        planner.set_seed(1)
        planner.dynamic_robot_trajectories = [DynamicRobotTrajectory(move_in, other, offset)]
        result = planner.plan(motion)
        if expected is None:
            check_trajectory(result, DT, LEFT + RIGHT, leader_goal + goal_f, limits_of([yumi]))
            check_offset(result, yumi.left, yumi.right, True)
        else:
            assert result == expected


# Linear sections


def distance_to_line(point, a, b):
    """Distance (m) of a point from the segment a-b."""
    point, a, b = (np.asarray(x, float) for x in (point, a, b))
    u = np.clip(np.dot(point - a, b - a) / np.dot(b - a, b - a), 0.0, 1.0)
    return np.linalg.norm(point - (a + u * (b - a)))


def test_linear_sections_per_arm(yumi, planner):
    """The left arm retracts along its tool axis, both approach their goals on lines;
    the TCPs stay on the lines (1e-6 m) and the path command marks those segments."""
    left_goal, right_goal = moved(LEFT, j0=0.5), moved(RIGHT, j0=-0.5)
    motion = BimanualMotion(yumi, points(yumi, LEFT, RIGHT), points(yumi, left_goal, right_goal))
    retract = Frame.from_translation(0, 0, -0.05)
    approach = {
        yumi.left: Frame.from_translation(0, 0, -0.04),
        yumi.right: Frame.from_translation(0.02, 0, -0.04),
    }
    motion.linear_retraction = {yumi.left: LinearSection(retract)}
    motion.linear_approach = {arm: LinearSection(offset) for arm, offset in approach.items()}
    result = planner.plan(motion)
    assert isinstance(result, Trajectory), result
    env = planner.environment
    check_trajectory(result, DT, LEFT + RIGHT, left_goal + right_goal, limits_of([yumi]), env)
    command = planner.plan_path(motion)
    assert isinstance(command, PathCommand), command
    flags = [s.is_cartesian_linear for s in command.segments]
    assert flags[0] and flags[-1] and not any(flags[1:-1])
    p = np.asarray(result.positions)

    retracted = list(command.segments[0].goal)
    end = [list(q) for q in p].index(retracted)
    a = yumi.left.calculate_tcp(LEFT).translation
    b = (yumi.left.calculate_tcp(LEFT) * retract).translation
    assert np.allclose(yumi.left.calculate_tcp(retracted[:7]).translation, b, atol=1e-9)
    assert (
        max(
            distance_to_line(yumi.left.calculate_tcp(list(q[:7])).translation, a, b)
            for q in p[: end + 1]
        )
        <= 1e-6
    )
    assert p[:end, 7:].tolist() == [RIGHT] * end  # the right arm waits

    approach_start = np.asarray(command.segments[-2].goal)
    begin = int(np.argmin(np.abs(p - approach_start).max(axis=1)))
    for arm, goal, part in (
        (yumi.left, left_goal, slice(0, 7)),
        (yumi.right, right_goal, slice(7, 14)),
    ):
        b = arm.calculate_tcp(goal).translation
        a = (arm.calculate_tcp(goal) * approach[arm]).translation
        worst = max(
            distance_to_line(arm.calculate_tcp(list(q[part])).translation, a, b) for q in p[begin:]
        )
        assert worst <= 1e-6


# Errors


def test_errors(yumi, planner):
    other = robots.ABBYuMiIRB14000()
    other.left.name, other.right.name = "left", "right"
    unnamed = robots.ABBYuMiIRB14000()
    unnamed.left.name = unnamed.right.name = ""
    stranger = robots.ABBYuMiIRB14000().left
    stranger.name = "stranger"
    env = planner.environment
    elsewhere = moved(LEFT, j0=1.0)
    blocked = Box(0.3, 0.3, 0.3)
    box_at = yumi.left.calculate_tcp(moved(LEFT, j0=0.5)).translation

    inconsistent = BimanualMotion(
        yumi, points(yumi, LEFT, RIGHT), points(yumi, moved(LEFT, j0=0.3), RIGHT)
    )
    inconsistent.is_coordinated = True
    foreign_leader = BimanualMotion(
        yumi, points(yumi, LEFT, RIGHT), points(yumi, moved(LEFT, j0=0.3), RIGHT)
    )
    foreign_leader.is_coordinated = True
    foreign_leader.leader_arm = other.left
    sections = BimanualMotion(yumi, points(yumi, LEFT, RIGHT), points(yumi, elsewhere, RIGHT))
    sections.is_coordinated = True  # not planned with linear sections yet
    sections.linear_approach = {yumi.left: LinearSection(Frame.from_translation(0, 0, 0.05))}
    cases = [
        (planner, inconsistent, PlanningError.GoalOutsideLimits),
        (planner, foreign_leader, PlanningError.MotionNotFound),
        (planner, sections, PlanningError.NotSupported),
        # Arms without names: a point keyed by arm cannot say which arm it means.
        (
            Planner(Environment(unnamed), DT),
            BimanualMotion(
                unnamed, points(unnamed, LEFT, RIGHT), points(unnamed, elsewhere, RIGHT)
            ),
            PlanningError.NotSupported,
        ),
    ]
    for section, expected in (
        (
            {yumi.left: LinearSection(Frame.from_translation(0, 0, -3))},
            PlanningError.InverseKinematics,
        ),
        (
            {stranger: LinearSection(Frame.from_translation(0, 0, -0.03))},
            PlanningError.MotionNotFound,
        ),
    ):
        with_section = BimanualMotion(
            yumi, points(yumi, LEFT, RIGHT), points(yumi, elsewhere, RIGHT)
        )
        with_section.linear_retraction = section
        cases.append((planner, with_section, expected))
    for used, motion, expected in cases:
        assert used.plan(motion) == expected
        assert used.plan_path(motion) == expected
    # A robot that the environment does not hold is named in an error.
    foreign = BimanualMotion(other, points(other, LEFT, RIGHT), points(other, elsewhere, RIGHT))
    for call in (planner.plan, planner.plan_path):
        with pytest.raises(TarvoxError, match="is not in the planner's environment"):
            call(foreign)

    env.add_obstacle(blocked, Frame.from_translation(*list(box_at)))
    assert env.check_collision(moved(LEFT, j0=0.5) + RIGHT)
    goal_in_collision = BimanualMotion(
        yumi, points(yumi, LEFT, RIGHT), points(yumi, moved(LEFT, j0=0.5), RIGHT)
    )
    assert planner.plan(goal_in_collision) == PlanningError.Collision
    goal_in_collision.is_coordinated = True
    assert planner.plan(goal_in_collision) == PlanningError.Collision


def test_a_list_of_bimanual_motions(yumi, planner):
    middle, goal = moved(LEFT, j0=0.3), moved(LEFT, j0=0.3, j2=0.2)
    first = BimanualMotion(yumi, points(yumi, LEFT, RIGHT), points(yumi, middle, RIGHT))
    second = BimanualMotion(yumi, points(yumi, middle, RIGHT), points(yumi, goal, RIGHT))
    result = planner.plan([first, second])
    assert isinstance(result, list), result
    check_trajectory(result[0], DT, LEFT + RIGHT, middle + RIGHT, limits_of([yumi]))
    check_trajectory(result[1], DT, middle + RIGHT, goal + RIGHT, limits_of([yumi]))
