"""Following blended paths whose tool keeps its attitude to the blend arcs, and the
bound on the size of a path-following trajectory.

Every trajectory goes through the independent checker; the TCP on the path and the
cruise speed are checked with numpy and the robot's forward kinematics."""

import sys
from pathlib import Path as FilePath

import numpy as np
import pytest
from tarvox import (
    Frame,
    LinearMotion,
    LinearPath,
    Path,
    PathFollowingMotion,
    Planner,
    PlanningError,
    Trajectory,
    robots,
)
from tarvox.exceptions import TarvoxError

sys.path.insert(0, str(FilePath(__file__).resolve().parent))
from trajectory_checker import check_trajectory, limits_of  # noqa: E402

DT = 0.004
STARTS = {
    "ur": [0.3, -1.4, 1.7, -1.9, -1.57, 0.4],
    "panda": [0.0, -0.4, 0.0, -2.0, 0.0, 1.6, 0.8],
}


def arm(name):
    return robots.UniversalUR5e() if name == "ur" else robots.FrankaPanda()


def shifted(frame, dx, dy, dz):
    return Frame.from_translation(dx, dy, dz) * frame


def corner_path(a, keep):
    """Two lines at a right angle, the corner cut by an arc of 5 cm."""
    return Path.from_waypoints(
        [a, shifted(a, 0.15, 0.0, 0.0), shifted(a, 0.15, 0.2, 0.0)], 0.05, keep
    )


def follow(robot, start, path, velocity, soft_failure=True):
    motion = PathFollowingMotion("follow", robot, path, velocity)
    motion.reference_config = start
    motion.soft_failure = soft_failure
    return motion, Planner(robot, DT).plan(motion)


@pytest.mark.parametrize("name", ["ur", "panda"])
def test_blends_that_turn_the_tool_are_followed_about_as_fast_as_the_position_allows(name):
    robot, start = arm(name), STARTS[name]
    a = robot.calculate_tcp(start)
    feasible = {}
    for keep in (False, True):
        path = corner_path(a, keep)
        motion, trajectory = follow(robot, start, path, 1.0)
        assert isinstance(trajectory, Trajectory), (keep, trajectory)
        check_trajectory(trajectory, DT, start, trajectory.positions[-1], limits_of([robot]))
        v = feasible[keep] = motion.feasible_velocity
        assert 0.0 < v <= 1.0
        # Every sample's TCP on the path (nearest of dense path points, 0.1 mm
        # apart: within their chord error), at the end the path's end.
        frames = [robot.calculate_tcp(list(q)) for q in trajectory.positions]
        points = np.array([f.translation for f in frames])
        dense = np.array([path.position(s).translation for s in np.linspace(0, path.length, 4001)])
        nearest = np.min(np.linalg.norm(points[:, None, :] - dense[None, :, :], axis=2), axis=1)
        assert np.max(nearest) <= 1e-6 + path.length / 4000
        assert frames[-1].translational_distance(path.position(path.length)) <= 1e-6
        assert frames[-1].angular_distance(path.position(path.length)) <= 1e-6
        # A constant speed between the ramps, through the blend.
        t = np.asarray(trajectory.times)
        speed = np.linalg.norm(np.diff(points, axis=0), axis=1) / np.diff(t)
        assert np.max(speed) <= v * (1 + 1e-4)
        middle = (t[1:] > 0.3 * t[-1]) & (t[:-1] < 0.7 * t[-1])
        np.testing.assert_allclose(speed[middle], v, rtol=1e-3)
    # Turning the tool by the corner's angle along the blend costs speed (the
    # wrist has to turn it), but not orders of magnitude: with a rate of turn
    # that jumped at the joins, a few hundredths of a millimetre per second.
    assert feasible[True] >= 0.1 * feasible[False], feasible


@pytest.mark.parametrize("soft_failure", [False, True])
def test_a_path_too_slow_to_sample_is_refused_before_it_is_sampled(soft_failure):
    """7.5 million samples at 5 micrometres per second: refused, not allocated."""
    robot, start = arm("ur"), STARTS["ur"]
    a = robot.calculate_tcp(start)
    path = LinearPath(a, shifted(a, 0.15, 0.0, 0.0))
    motion, result = follow(robot, start, path, 5e-6, soft_failure)
    assert result == PlanningError.JointLimitsExceeded
    # A speed of a few thousand samples plans.
    motion, result = follow(robot, start, path, 0.05, soft_failure)
    check_trajectory(result, DT, start, result.positions[-1], limits_of([robot]))


def test_a_linear_motion_too_slow_to_sample_is_refused():
    """Joint limits a million times lower than the arm's: a line of hours."""
    robot, start = arm("ur"), STARTS["ur"]
    robot.max_velocity = [v * 1e-6 for v in robot.max_velocity]
    robot.max_acceleration = [v * 1e-6 for v in robot.max_acceleration]
    robot.max_jerk = [v * 1e-6 for v in robot.max_jerk]
    goal = shifted(robot.calculate_tcp(start), 0.1, 0.0, 0.0)
    motion = LinearMotion(robot, start, goal)
    with pytest.raises(TarvoxError, match="velocity limit of joint 1 is"):
        Planner(robot, DT).plan(motion)
