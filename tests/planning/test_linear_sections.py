"""Linear retraction and approach sections of point-to-point motions: the TCP checked
on the line by the arm's own forward kinematics, every trajectory by the checker."""

import math
import sys
from pathlib import Path

import numpy as np
import pytest
from tarvox import (
    Box,
    Environment,
    Frame,
    LinearApproximation,
    LinearSection,
    Motion,
    Planner,
    PlanningError,
    Trajectory,
    robots,
)
from tarvox.exceptions import TarvoxError

sys.path.insert(0, str(Path(__file__).resolve().parent))
from trajectory_checker import check_trajectory, limits_of  # noqa: E402

UR_START = [-1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
UR_GOAL = [1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
PANDA_START = [0.0, -0.5, 0.0, -2.0, 0.0, 1.6, 0.8]
PANDA_GOAL = [1.2, 0.2, 0.3, -1.5, 0.2, 1.9, 0.4]
ON_LINE = 1e-6  # m: the TCP's distance from the line at every sample of a section
REACHED = 1e-5  # m: a sample this close to the far end counts as its end


@pytest.fixture
def ur():
    robot = robots.UniversalUR5e()
    robot.name = "ur"
    return robot


def section_samples(robot, positions, near, far):
    """The samples from the first on until the TCP reaches `far` (or, passing it in
    motion, goes beyond it), each asserted on the straight segment near-far (position
    within ON_LINE, orientation by slerp with the position's share of the way);
    returns how many there are."""
    p0, p1 = np.array(near.translation), np.array(far.translation)
    direction = p1 - p0
    length = np.linalg.norm(direction)
    for k, q in enumerate(positions):
        tcp = robot.calculate_tcp(list(q))
        p = np.array(tcp.translation)
        u = float(np.dot(p - p0, direction) / length**2)
        if k > 0 and u > 1 + 1e-9:
            return k
        assert u >= -1e-9, (k, u)
        off = np.linalg.norm(p0 + u * direction - p)
        assert off <= ON_LINE, f"sample {k} is {off:.2e} m off the line"
        assert tcp.angular_distance(near.interpolate(u, far)) <= 1e-6, k
        if np.linalg.norm(p - p1) <= REACHED:
            return k + 1
    raise AssertionError("the section's end is never reached")


def check_sections(robot, trajectory, start, goal, retraction=None, approach=None):
    """Asserts both sections on their lines; returns their sample counts."""
    counts = []
    if retraction is not None:
        near = robot.calculate_tcp(start)
        counts.append(section_samples(robot, trajectory.positions, near, near * retraction))
    if approach is not None:
        near = robot.calculate_tcp(goal)
        backwards = list(reversed(trajectory.positions))
        counts.append(section_samples(robot, backwards, near, near * approach))
    return counts


def plan_checked(planner, env, robot, motion, start, goal):
    result = planner.plan(motion)
    assert isinstance(result, Trajectory), result
    check_trajectory(result, planner.delta_time, start, goal, limits_of([robot]), env)
    return result


@pytest.mark.parametrize(
    "retraction, approach",
    [
        (Frame.from_translation(0, 0, -0.08), None),
        (None, Frame.from_translation(0.05, 0, -0.1)),
        (Frame.from_translation(0, 0, -0.06), Frame.from_translation(0, 0, -0.06)),
        # A turn of the TCP along the way (slerp in step with the position).
        (
            Frame.from_euler(0.0, 0.05, -0.05, 0.3, 0.0, 0.0),
            Frame.from_euler(0, 0, -0.1, 0, 0, 0.4),
        ),
    ],
)
def test_ur_sections_stay_on_their_lines(ur, retraction, approach):
    env = Environment(ur)
    planner = Planner(env, 0.004)
    motion = Motion(ur, UR_START, UR_GOAL)
    motion.linear_retraction = None if retraction is None else LinearSection(retraction)
    motion.linear_approach = None if approach is None else LinearSection(approach)
    trajectory = plan_checked(planner, env, ur, motion, UR_START, UR_GOAL)
    counts = check_sections(ur, trajectory, UR_START, UR_GOAL, retraction, approach)
    assert all(count > 10 for count in counts)
    # The path: the start, the far end of each section, the goal.
    path = planner.last_intermediate_positions
    assert path[0] == UR_START and path[-1] == UR_GOAL
    if retraction is not None:
        far = ur.calculate_tcp(UR_START) * retraction
        assert ur.calculate_tcp(path[1]).translational_distance(far) <= 1e-9


def test_sections_around_an_obstacle_on_the_panda():
    """The joint-space path between the sections goes around a box."""
    panda = robots.FrankaPanda()
    env = Environment(panda)
    middle = [(a + b) / 2 for a, b in zip(PANDA_START, PANDA_GOAL)]
    env.add_obstacle(Box(0.12, 0.12, 0.12), panda.calculate_tcp(middle))
    planner = Planner(env, 0.005)
    planner.set_seed(7)
    motion = Motion(panda, PANDA_START, PANDA_GOAL)
    retraction, approach = Frame.from_translation(0, 0, -0.05), Frame.from_translation(0, 0, -0.07)
    motion.linear_retraction = LinearSection(retraction)
    motion.linear_approach = LinearSection(approach, smooth_transition=False)
    trajectory = plan_checked(planner, env, panda, motion, PANDA_START, PANDA_GOAL)
    check_sections(panda, trajectory, PANDA_START, PANDA_GOAL, retraction, approach)
    assert len(planner.last_intermediate_positions) > 4


def test_speed_factor_slows_the_section(ur):
    planner = Planner(Environment(ur), 0.004)
    offset = Frame.from_translation(0, 0, -0.1)
    counts = []
    for speed in (1.0, 0.25):
        motion = Motion(ur, UR_START, UR_GOAL)
        motion.linear_retraction = LinearSection(offset, speed)
        trajectory = plan_checked(planner, None, ur, motion, UR_START, UR_GOAL)
        counts += check_sections(ur, trajectory, UR_START, UR_GOAL, offset)
    assert counts[1] >= 3.5 * counts[0], counts


@pytest.mark.parametrize("smooth", [True, False])
def test_smooth_transition_passes_the_far_end_in_motion(ur, smooth):
    """smooth_transition: the motion goes on from the retraction's far end without
    stopping (the TCP still on the line up to it); False: it rests there."""
    planner = Planner(Environment(ur), 0.004)
    offset = Frame.from_translation(0, 0, -0.1)
    motion = Motion(ur, UR_START, UR_GOAL)
    motion.linear_retraction = LinearSection(offset, smooth_transition=smooth)
    trajectory = plan_checked(planner, None, ur, motion, UR_START, UR_GOAL)
    end = check_sections(ur, trajectory, UR_START, UR_GOAL, offset)[0]
    p = np.asarray(trajectory.positions)
    speed = np.max(np.abs(np.diff(p, axis=0)), axis=1) / 0.004
    around = speed[end - 3 : end + 3]
    if smooth:
        assert np.min(around) > 0.1
    else:
        assert np.min(around) < 5e-3


def test_approximated_section_ends_at_the_offset_pose(ur):
    """Always: a joint-space segment to the far pose (all joints in proportion)."""
    planner = Planner(Environment(ur), 0.004)
    offset = Frame.from_translation(0.1, 0.05, -0.1)
    motion = Motion(ur, UR_START, UR_GOAL)
    motion.linear_retraction = LinearSection(offset, 1.0, LinearApproximation.Always)
    trajectory = plan_checked(planner, None, ur, motion, UR_START, UR_GOAL)
    far = planner.last_intermediate_positions[1]
    assert ur.calculate_tcp(far).translational_distance(ur.calculate_tcp(UR_START) * offset) < 1e-9
    # Until the far configuration (reached, or passed in motion), every sample lies
    # on the joint-space segment.
    start, delta = np.array(UR_START), np.array(far) - np.array(UR_START)
    for q in trajectory.positions:
        share = np.dot(np.array(q) - start, delta) / np.dot(delta, delta)
        if share > 1 + 1e-9 or np.allclose(q, far, atol=1e-9):
            break
        assert np.linalg.norm(start + share * delta - np.array(q)) <= 1e-9
    else:
        raise AssertionError("the far configuration is never reached")


def test_near_singularity_falls_back_to_joint_space(ur):
    """Along the tool axis with the wrist almost stretched (joint 5 at 0.3 degrees) the
    line cannot be followed: Never fails, NearSingularity takes the joint-space segment."""
    start = UR_START[:4] + [0.005, 0.0]
    offset = Frame.from_translation(0, 0, 0.05)
    planner = Planner(Environment(ur), 0.004)
    results = []
    for approximation in (LinearApproximation.Never, LinearApproximation.NearSingularity):
        motion = Motion(ur, start, UR_GOAL)
        motion.linear_retraction = LinearSection(offset, 1.0, approximation)
        results.append(planner.plan(motion))
    assert results[0] == PlanningError.InverseKinematics
    assert isinstance(results[1], Trajectory), results[1]
    check_trajectory(results[1], 0.004, start, UR_GOAL, limits_of([ur]))
    far = planner.last_intermediate_positions[1]
    target = ur.calculate_tcp(start) * offset
    assert ur.calculate_tcp(far).translational_distance(target) < 1e-9


def test_section_errors(ur):
    env = Environment(ur)
    # A small box half-way along a sideways retraction; both ends are free.
    offset = Frame.from_translation(0.3, 0, 0)
    tcp = ur.calculate_tcp(UR_START)
    env.add_obstacle(Box(0.03, 0.03, 0.03), tcp * Frame.from_translation(0.15, 0, 0))
    assert not env.check_collision(UR_START)
    planner = Planner(env, 0.004)
    cases = []
    motion = Motion(ur, UR_START, UR_GOAL)
    motion.linear_retraction = LinearSection(offset)
    cases.append((planner.plan(motion), PlanningError.Collision))
    motion = Motion(ur, UR_START, UR_GOAL)
    motion.linear_approach = LinearSection(Frame.from_translation(0, 0, 2.0))
    cases.append((planner.plan(motion), PlanningError.InverseKinematics))
    motion.linear_approach = LinearSection(
        Frame.from_translation(0, 0, 2.0), 1.0, LinearApproximation.Always
    )
    cases.append((planner.plan(motion), PlanningError.InverseKinematics))
    # Only a single arm: the YuMi (two arms planned together) is refused.
    yumi = robots.ABBYuMiIRB14000()
    start = [-1.2, -1.2, 0.6, 0.3, 0.0, 0.6, 0.0] + [1.2, -1.2, -0.6, 0.3, 0.0, 0.6, 0.0]
    motion = Motion(yumi, start, start)
    motion.linear_retraction = LinearSection(Frame.from_translation(0, 0, -0.05))
    cases.append((Planner(Environment(yumi), 0.01).plan(motion), PlanningError.NotSupported))
    for result, expected in cases:
        assert isinstance(result, PlanningError), (result, expected)
        assert result == expected

    # Collisions ignored: the same section is planned through the box.
    motion = Motion(ur, UR_START, UR_GOAL)
    motion.linear_retraction = LinearSection(offset)
    motion.ignore_collisions = True
    trajectory = plan_checked(planner, None, ur, motion, UR_START, UR_GOAL)
    check_sections(ur, trajectory, UR_START, UR_GOAL, offset)


@pytest.mark.parametrize("speed", [0.0, -1.0, 5e-5, math.nan, math.inf])
def test_unusable_section_speed_raises(ur, speed):
    """The speed is a factor on the fastest timing, and the refusal says so."""
    motion = Motion(ur, UR_START, UR_GOAL)
    motion.linear_approach = LinearSection(Frame.from_translation(0, 0, -0.05), speed)
    with pytest.raises(TarvoxError, match=r"a finite speed factor .* of at least 0\.0001, not"):
        Planner(Environment(ur), 0.004).plan(motion)
