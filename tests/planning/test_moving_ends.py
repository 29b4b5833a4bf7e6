"""Plans that start or end in motion: a Waypoint start or goal with a velocity and an
acceleration. The motion leaves (reaches) that state exactly, within every limit."""

import sys
from pathlib import Path

import numpy as np
import pytest
from tarvox import (
    Box,
    Environment,
    Frame,
    LinearSection,
    Motion,
    Planner,
    PlanningError,
    Trajectory,
    Waypoint,
    robots,
)

sys.path.insert(0, str(Path(__file__).resolve().parent))
from trajectory_checker import check_trajectory, limits_of  # noqa: E402

UR_START = [-1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
UR_GOAL = [1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
V = [0.8, -0.4, 0.3, 0.0, 0.5, -1.0]
A = [2.0, 0.0, -1.5, 1.0, 0.0, 0.5]


@pytest.fixture
def ur():
    robot = robots.UniversalUR5e()
    robot.name = "ur"
    return robot


def expect_state_at(trajectory, index, velocity, acceleration, jerk_limit, step):
    """The sampled state, and the first divided difference of the positions against
    the Taylor expansion of that state (the jerk limit bounds the rest)."""
    np.testing.assert_allclose(trajectory.velocities[index], velocity, atol=1e-9)
    np.testing.assert_allclose(trajectory.accelerations[index], acceleration, atol=1e-9)
    p = np.asarray(trajectory.positions, float)
    v, a = np.asarray(velocity), np.asarray(acceleration)
    if index == 0:
        difference, expected = (p[1] - p[0]) / step, v + a * step / 2
    else:
        difference, expected = (p[-1] - p[-2]) / step, v - a * step / 2
    assert np.all(np.abs(difference - expected) <= np.asarray(jerk_limit) * step**2 / 6 + 1e-9)


@pytest.mark.parametrize(
    "start_moving, goal_moving, obstacle",
    [(True, False, False), (False, True, False), (True, True, False), (True, True, True)],
)
def test_plans_leave_and_reach_a_moving_state(ur, start_moving, goal_moving, obstacle):
    env = Environment(ur)
    if obstacle:
        middle = [(a + b) / 2 for a, b in zip(UR_START, UR_GOAL)]
        env.add_obstacle(Box(0.15, 0.15, 0.15), ur.calculate_tcp(middle))
    planner = Planner(env, 0.004)
    planner.set_seed(5)
    start = Waypoint(UR_START, V, A) if start_moving else UR_START
    goal = Waypoint(UR_GOAL, [-x for x in V], A) if goal_moving else UR_GOAL
    trajectory = planner.plan(start, goal)
    assert isinstance(trajectory, Trajectory), trajectory
    check_trajectory(trajectory, 0.004, UR_START, UR_GOAL, limits_of([ur]), env)
    zero = [0.0] * 6
    last = len(trajectory.times) - 1
    step = trajectory.times[-1] - trajectory.times[-2]
    expect_state_at(
        trajectory, 0, V if start_moving else zero, A if start_moving else zero, ur.max_jerk, 0.004
    )
    expect_state_at(
        trajectory,
        last,
        [-x for x in V] if goal_moving else zero,
        A if goal_moving else zero,
        ur.max_jerk,
        step,
    )
    path = planner.last_intermediate_positions
    assert path[0] == UR_START and path[-1] == UR_GOAL
    if not obstacle:
        # Nothing in the way: the motion goes on from the start state without
        # coming to rest before the goal (a stop shows as an interval of almost
        # no motion; the first and last 40 ms may leave or reach rest).
        p = np.asarray(trajectory.positions)
        speed = np.max(np.abs(np.diff(p, axis=0)), axis=1) / 0.004
        assert np.min(speed[10:-10]) > 5e-3


def test_moving_ends_that_cannot_be_planned(ur):
    env = Environment(ur)
    planner = Planner(env, 0.004)
    too_fast = [ur.max_velocity[0] * 1.01] + [0.0] * 5
    too_hard = [0.0] * 5 + [ur.max_acceleration[5] * 1.01]
    motion = Motion(ur, Waypoint(UR_START, V, A), UR_GOAL)
    motion.linear_retraction = LinearSection(Frame.from_translation(0, 0, -0.05))
    cases = [
        (planner.plan(Waypoint(UR_START, too_fast), UR_GOAL), PlanningError.JointLimitsExceeded),
        (
            planner.plan(UR_START, Waypoint(UR_GOAL, [0.0] * 6, too_hard)),
            PlanningError.JointLimitsExceeded,
        ),
        # A linear section leaves the start at rest only.
        (planner.plan(motion), PlanningError.NotSupported),
    ]
    # Braking from the start runs into a box right behind it.
    blocked = Environment(ur)
    tcp = ur.calculate_tcp(UR_START)
    fast = [-2.5, 0, 0, 0, 0, 0]
    ahead = ur.calculate_tcp([UR_START[0] - 0.35] + UR_START[1:])
    blocked.add_obstacle(Box(0.1, 0.1, 0.1), ahead)
    assert tcp.translational_distance(ahead) > 0.1
    cases.append(
        (Planner(blocked, 0.004).plan(Waypoint(UR_START, fast), UR_GOAL), PlanningError.Collision)
    )
    for result, expected in cases:
        assert isinstance(result, PlanningError), (result, expected)
        assert result == expected
