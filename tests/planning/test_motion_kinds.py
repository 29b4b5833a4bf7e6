"""Planning linear, low-level and path-following motions, alone, in lists and asynchronously.

Every trajectory goes through the independent checker; each kind's own property
(the TCP on the line or on the path, the speed along the path, the goal state of a
low-level motion) is checked here with numpy and the robot's forward kinematics."""

import math
import os
import re
import subprocess
import sys
from pathlib import Path as FilePath

import numpy as np
import pytest
from tarvox import (
    Box,
    CartesianWaypoint,
    CircularPath,
    DynamicRobotTrajectory,
    Environment,
    Frame,
    LinearApproximation,
    LinearMotion,
    LinearPath,
    LowLevelMotion,
    Motion,
    Path,
    PathFollowingMotion,
    Planner,
    PlanningError,
    Trajectory,
    Waypoint,
    robots,
)
from tarvox.exceptions import TarvoxError

sys.path.insert(0, str(FilePath(__file__).resolve().parent))
from trajectory_checker import check_trajectory, limits_of  # noqa: E402

DT = 0.004
UR_START = [0.3, -1.7, 1.6, -1.5, -1.57, 0.2]
UR_GOAL = [1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
PANDA_START = [0.0, -0.4, 0.0, -2.0, 0.0, 1.6, 0.8]


@pytest.fixture
def ur():
    return robots.UniversalUR5e()


@pytest.fixture
def panda():
    return robots.FrankaPanda()


def arm(name):
    return robots.UniversalUR5e() if name == "ur" else robots.FrankaPanda()


def start_of(name):
    return UR_START if name == "ur" else PANDA_START


def checked(robot, trajectory, start, goal=None, environment=None):
    assert isinstance(trajectory, Trajectory), trajectory
    goal = trajectory.positions[-1] if goal is None else goal
    check_trajectory(trajectory, DT, start, goal, limits_of([robot]), environment)
    return trajectory


def tcp_positions(robot, trajectory):
    return np.array([robot.calculate_tcp(list(q)).translation for q in trajectory.positions])


def distance_to_segment(points, a, b):
    a, b = np.asarray(a, float), np.asarray(b, float)
    d = b - a
    u = np.clip((points - a) @ d / (d @ d), 0.0, 1.0)
    return np.linalg.norm(a + u[:, None] * d - points, axis=1)


def shifted(frame, dx, dy, dz):
    return Frame.from_translation(dx, dy, dz) * frame


# ---------------------------------------------------------------- linear motions


@pytest.mark.parametrize(
    "name, offset, goal_kind",
    [
        ("ur", (0.1, -0.15, 0.05), "frame"),
        ("ur", (-0.05, 0.1, -0.1), "joints"),
        ("panda", (0.1, 0.1, -0.05), "frame"),
        ("panda", (0.0, -0.12, 0.08), "waypoint"),
    ],
)
def test_linear_tcp_stays_on_the_line(name, offset, goal_kind):
    robot = arm(name)
    start = start_of(name)
    a = robot.calculate_tcp(start)
    goal_frame = shifted(a, *offset)
    goal = {
        "frame": goal_frame,
        "joints": robot.inverse_kinematics(goal_frame, start),
        "waypoint": CartesianWaypoint(goal_frame, start),
    }[goal_kind]
    planner = Planner(robot, DT)
    trajectory = planner.plan(LinearMotion("line", robot, Waypoint(start), goal))
    checked(robot, trajectory, start)
    assert trajectory.motion == "line"
    points = tcp_positions(robot, trajectory)
    assert np.max(distance_to_segment(points, a.translation, goal_frame.translation)) <= 1e-6
    end = robot.calculate_tcp(trajectory.positions[-1])
    assert end.translational_distance(goal_frame) <= 1e-6
    assert end.angular_distance(goal_frame) <= 1e-6
    # The orientation turns in step with the position (slerp at the same fraction).
    total = np.linalg.norm(np.subtract(goal_frame.translation, a.translation))
    for k in range(0, len(points), 25):
        u = np.linalg.norm(points[k] - a.translation) / total
        tcp = robot.calculate_tcp(trajectory.positions[k])
        assert tcp.angular_distance(a.interpolate(u, goal_frame)) <= 1e-5
    assert planner.last_calculation_duration > 0.0


def random_lines(name, count, seed):
    """`count` random joint-space ends (start, goal) of short lines of the catalogue arm `name`."""
    robot = getattr(robots, name)()
    lo, hi = np.asarray(robot.min_position), np.asarray(robot.max_position)
    rng = np.random.default_rng(seed)
    for _ in range(count):
        qa = rng.uniform(lo + 0.25 * (hi - lo), hi - 0.25 * (hi - lo))
        qb = np.clip(qa + rng.uniform(-0.3, 0.3, len(qa)), lo, hi)
        yield list(qa), list(qb)


LINE_ARMS = ["FrankaPanda", "KinovaGen37DoF", "UfactoryXArm7", "UniversalUR5e"]


@pytest.mark.parametrize("approximation", [LinearApproximation.Never, LinearApproximation.Always])
@pytest.mark.parametrize("name", LINE_ARMS)
def test_linear_to_joints_ends_at_them(name, approximation):
    # A joint goal is where the motion ends, also for an arm with more joints
    # than the pose needs (the joints that follow the line are free to drift in
    # the null space): exactly there, with the TCP on the line throughout, or a
    # planning error, never an end elsewhere.
    robot = getattr(robots, name)()
    planner = Planner(robot, DT)
    planned = 0
    for start, goal in random_lines(name, 10, seed=3):
        motion = LinearMotion(robot, start, goal)
        motion.approximation = approximation
        trajectory = planner.plan(motion)
        if not isinstance(trajectory, Trajectory):
            assert trajectory != PlanningError.Internal
            continue
        planned += 1
        assert np.max(np.abs(np.subtract(trajectory.positions[-1], goal))) <= 1e-9
        assert trajectory.positions[0] == start
        a, b = robot.calculate_tcp(start), robot.calculate_tcp(goal)
        points = tcp_positions(robot, trajectory)
        tolerance = 1e-6 if approximation == LinearApproximation.Never else 1e-3
        assert np.max(distance_to_segment(points, a.translation, b.translation)) <= tolerance
    assert planned >= 6


def test_linear_to_joints_of_the_same_pose_turns_about_the_standing_tcp(panda):
    # A line of length 0 to other joints of a redundant arm: the joints move in
    # the null space, the TCP stays where it is.
    a = panda.calculate_tcp(PANDA_START)
    goal = panda.inverse_kinematics(a, [0.3, -0.4, -0.3, -2.0, 0.0, 1.6, 0.8])
    assert np.max(np.abs(np.subtract(goal, PANDA_START))) > 0.2
    trajectory = checked(
        panda, Planner(panda, DT).plan(LinearMotion(panda, PANDA_START, goal)), PANDA_START, goal
    )
    assert (
        max(panda.calculate_tcp(q).translational_distance(a) for q in trajectory.positions) <= 1e-9
    )
    assert max(panda.calculate_tcp(q).angular_distance(a) for q in trajectory.positions) <= 1e-9


@pytest.mark.parametrize("offset", [(0.0, 0.0, 0.0), (0.05, -0.05, 0.0)])
def test_linear_to_joints_the_line_cannot_end_at(ur, offset):
    # The goal's pose reached with other joints (the last joint a whole turn
    # away from where the joints that follow the line end) is refused.
    end = ur.inverse_kinematics(shifted(ur.calculate_tcp(UR_START), *offset), UR_START)
    goal = end[:5] + [end[5] - 2 * math.pi]
    assert Planner(ur, DT).plan(LinearMotion(ur, UR_START, goal)) == PlanningError.InverseKinematics


@pytest.mark.parametrize(
    "approximation", [LinearApproximation.NearSingularity, LinearApproximation.Always]
)
def test_linear_approximation_near_the_wrist_singularity(ur, approximation):
    # The wrist passes its singularity (joint 5 through 0) on the way: the exact
    # line cannot be followed, its joint-space approximation stays within 1 mm.
    start = [0.3, -1.7, 1.6, -1.5, 0.1, 0.2]
    a = ur.calculate_tcp(start)
    goal = ur.calculate_tcp([0.5, -1.5, 1.4, -1.5, -0.1, 0.2])
    motion = LinearMotion(ur, start, goal)
    motion.ignore_collisions = True
    motion.approximation = approximation
    trajectory = checked(ur, Planner(ur, DT).plan(motion), start)
    points = tcp_positions(ur, trajectory)
    assert np.max(distance_to_segment(points, a.translation, goal.translation)) <= 1e-3
    # The orientation within 0.01 rad of the line's at the nearest point of the line.
    d = np.subtract(goal.translation, a.translation)
    for point, q in zip(points, trajectory.positions):
        u = np.clip((point - a.translation) @ d / (d @ d), 0.0, 1.0)
        assert ur.calculate_tcp(q).angular_distance(a.interpolate(u, goal)) <= 0.01
    end = ur.calculate_tcp(trajectory.positions[-1])
    assert end.translational_distance(goal) <= 1e-6 and end.angular_distance(goal) <= 1e-6
    # Already at the goal: the start alone.
    motion.goal = a
    assert Planner(ur, DT).plan(motion).positions == [start]


KINOVA_START = [0.229655, -0.324344, 0.363179, 0.041461, -0.200288, -0.077313, -0.471680]
KINOVA_GOAL = [0.004225, -0.221970, 0.451493, 0.110692, -0.270082, 0.221013, -0.183179]
# An xArm7 line whose goal pose lies next to a singularity of the branch the
# line follows from the start (one joint's rate along the line grows about
# seventyfold over its last hundredth).
XARM_START = [-0.025550, -0.866511, 0.785285, 2.676653, 2.435403, 1.556139, -0.063591]
XARM_GOAL_JOINTS = [0.172933, -1.153519, 0.877095, 2.787437, 2.575882, 1.807286, -0.265812]


def limit_uses(robot, trajectory):
    """Per step, the largest share of a velocity, acceleration or jerk limit any
    joint reaches (divided differences of the positions)."""
    t = np.asarray(trajectory.times, float)
    p = np.asarray(trajectory.positions, float)
    d1 = np.diff(p, axis=0) / np.diff(t)[:, None]
    d2 = 2 * np.diff(d1, axis=0) / (t[2:] - t[:-2])[:, None]
    d3 = 3 * np.diff(d2, axis=0) / (t[3:] - t[:-3])[:, None]
    n = len(d3)
    return np.max(
        [
            np.max(np.abs(d[:n]) / np.asarray(limit, float), axis=1)
            for d, limit in (
                (d1, robot.max_velocity),
                (d2, robot.max_acceleration),
                (d3, robot.max_jerk),
            )
        ],
        axis=0,
    )


@pytest.mark.parametrize(
    "model, start, goal",
    [
        # Start and goal close to a singularity of the 7-axis arm: the joints
        # move fast along the first part of the line.
        ("KinovaGen37DoF", KINOVA_START, KINOVA_GOAL),
        # The goal (a pose) next to a singularity: a stop that is smooth on the
        # line's own parameter is not smooth for the joints there.
        ("UfactoryXArm7", XARM_START, "pose"),
    ],
)
def test_linear_near_a_singularity_is_timed_at_the_limits(model, start, goal):
    # Only where the joints move fast along the line does the motion have to
    # go slowly; the rest runs as fast as the joints allow, and no stretch of
    # it crawls: within every 0.2 s some joint uses half of a limit at least.
    robot = getattr(robots, model)()
    if goal == "pose":
        goal = robot.calculate_tcp(XARM_GOAL_JOINTS)
    trajectory = Planner(robot, DT).plan(LinearMotion(robot, start, goal))
    checked(robot, trajectory, start, None if isinstance(goal, Frame) else goal)
    # The joints' own derivatives, as a fine time step shows them (the same
    # motion; samples DT apart average a short, steep stretch away).
    fine_step = 1e-4
    fine = Planner(robot, fine_step).plan(LinearMotion(robot, start, goal))
    assert fine.duration == pytest.approx(trajectory.duration, rel=0.01)
    uses = limit_uses(robot, fine)
    assert np.max(uses) >= 0.9
    window = round(0.2 / fine_step)
    assert np.lib.stride_tricks.sliding_window_view(uses, window).max(axis=1).min() >= 0.5
    a = robot.calculate_tcp(start)
    b = goal if isinstance(goal, Frame) else robot.calculate_tcp(goal)
    points = tcp_positions(robot, trajectory)
    assert np.max(distance_to_segment(points, a.translation, b.translation)) <= 1e-6
    end = robot.calculate_tcp(trajectory.positions[-1])
    assert end.translational_distance(b) <= 1e-6 and end.angular_distance(b) <= 1e-6


BUDGET_SCRIPT = """
import sys
from tarvox import LinearMotion, LinearPath, PathFollowingMotion, Planner, PlanningError, robots
robot = robots.KinovaGen37DoF()
start = {start}
planner = Planner(robot, 0.004)
planner.max_calculation_duration = {budget}
if sys.argv[1] == "linear":
    motion = LinearMotion(robot, start, {goal})
else:
    a = robot.calculate_tcp(start)
    b = robot.calculate_tcp({goal})
    # Slow along the line: tens of thousands of samples to put on it.
    motion = PathFollowingMotion(robot, LinearPath(a, b), 0.002)
    motion.reference_config = start
result = planner.plan(motion)
print(type(result).__name__, result == PlanningError.PathNotFound, flush=True)
"""


@pytest.mark.parametrize("kind", ["linear", "path"])
def test_linear_and_path_following_keep_the_budget(kind):
    # A budget far below what the plan takes: PathNotFound, soon after it is
    # spent (in a subprocess, in case the budget is not read).
    script = BUDGET_SCRIPT.format(start=KINOVA_START, goal=KINOVA_GOAL, budget=1e-4)
    done = subprocess.run(
        [sys.executable, "-c", script, kind], capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["PlanningError", "True"], done.stdout
    # With the budget it needs, the same plan succeeds.
    script = BUDGET_SCRIPT.format(start=KINOVA_START, goal=KINOVA_GOAL, budget=30.0)
    done = subprocess.run(
        [sys.executable, "-c", script, kind], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[0] == "Trajectory", done.stdout


# A Panda line steered to goal joints (of the random lines of the linear-motion
# benchmark): its timing, sampled at 0.1 ms, gives sampled velocities that
# disagree with the positions there.
PANDA_FINE_START = [
    0.651519114,
    0.641753573,
    -0.913213785,
    -1.41918135,
    -0.88451042,
    2.01021576,
    0.525347573,
]
PANDA_FINE_GOAL = [
    0.582276325,
    0.920253389,
    -0.926506596,
    -1.28211638,
    -0.65522242,
    1.84703151,
    0.534112306,
]


def fine_motion(kind):
    """The robot and motion of a case, with the start it begins at: the UR5e's line
    through the middle of its workspace (joint 1 from -1 to 1), 0.1 m of path at
    0.1 m/s, a Panda line to goal joints, or a Kinova or xArm7 line near a
    singularity."""
    if kind == "panda-line":
        robot = robots.FrankaPanda()
        return robot, LinearMotion(robot, PANDA_FINE_START, PANDA_FINE_GOAL), PANDA_FINE_START
    if kind == "kinova-line":
        robot = robots.KinovaGen37DoF()
        return robot, LinearMotion(robot, KINOVA_START, KINOVA_GOAL), KINOVA_START
    if kind == "xarm-line":
        robot = robots.UfactoryXArm7()
        goal = robot.calculate_tcp(XARM_GOAL_JOINTS)
        return robot, LinearMotion(robot, XARM_START, goal), XARM_START
    robot = robots.UniversalUR5e()
    if kind == "linear":
        start = [-1, -1.2, 1.5, -1.8, -1.57, 0]
        return robot, LinearMotion(robot, start, [1, -1.2, 1.5, -1.8, -1.57, 0]), start
    a = robot.calculate_tcp(UR_START)
    motion = PathFollowingMotion(robot, LinearPath(a, Frame.from_translation(0.1, 0, 0) * a), 0.1)
    motion.reference_config = UR_START
    return robot, motion, UR_START


@pytest.mark.parametrize(
    "kind, delta_time",
    [
        ("linear", 5e-5),
        ("path", 1e-4),
        ("path", 5e-5),
        ("panda-line", 1e-4),
        # Seven-joint lines near a singularity, whose joints change fast.
        ("kinova-line", 1e-4),
        ("xarm-line", 1e-3),
        ("xarm-line", 1e-4),
    ],
)
def test_cartesian_motions_do_not_depend_on_the_time_step(kind, delta_time):
    # The time law belongs to the path and the limits: sampled more finely, the
    # motion is the same (its duration within 1 %), and every sample keeps the
    # limits as the divided differences at that step show them.
    robot, motion, start = fine_motion(kind)
    coarse = checked(robot, Planner(robot, DT).plan(motion), start)
    fine = Planner(robot, delta_time).plan(motion)
    assert isinstance(fine, Trajectory), fine
    check_trajectory(fine, delta_time, start, fine.positions[-1], limits_of([robot]))
    assert fine.duration == pytest.approx(coarse.duration, rel=0.01)
    # The same path: the TCP ends where the coarse motion's does.
    end = np.array(robot.calculate_tcp(fine.positions[-1]).translation)
    assert np.linalg.norm(end - robot.calculate_tcp(coarse.positions[-1]).translation) < 1e-9


@pytest.mark.parametrize("angle", [1e5, -1e7, 1e12])
def test_a_circle_of_too_many_turns_is_refused(ur, angle):
    # Its curve along the path could not be held in bounded memory: refused at
    # once, naming the angle and the largest one the circle's radius (0.05 m) allows.
    a = ur.calculate_tcp(UR_START)
    centre = list(np.array(a.translation) + [0.0, 0.05, 0.0])
    motion = PathFollowingMotion(ur, Path(CircularPath(a, angle, centre, [0, 0, 1])), 0.1)
    motion.reference_config = UR_START
    with pytest.raises(
        TarvoxError, match=rf"turns by {re.escape(f'{angle:g}')} rad.* at most 5000 rad"
    ):
        Planner(ur, DT).plan(motion)


# A Kinova line whose joints, steered towards the goal joints, cannot end there
# (another branch).
KINOVA_BRANCH_START = [0.872553, 0.051033, 2.159049, 0.154126, -1.183139, -0.248257, 2.169336]
KINOVA_BRANCH_GOAL = [1.833813, -0.649192, 3.0009, 1.278383, -1.124997, -0.073083, 1.451657]


@pytest.mark.parametrize("budget", [None, 0.5])
def test_a_line_the_joints_cannot_follow_is_found_out(budget):
    # Found out by a coarse pass along the line, long before a budget of half a
    # second runs out: InverseKinematics, not PathNotFound.
    kinova = robots.KinovaGen37DoF()
    planner = Planner(kinova, DT)
    if budget and "libasan" in os.environ.get("LD_PRELOAD", ""):
        budget *= 10  # the sanitizers run every stage many times slower
    planner.max_calculation_duration = budget
    result = planner.plan(LinearMotion(kinova, KINOVA_BRANCH_START, KINOVA_BRANCH_GOAL))
    assert result == PlanningError.InverseKinematics, result


def test_linear_failures(ur):
    env = Environment(ur)
    planner = Planner(env, DT)
    a = ur.calculate_tcp(UR_START)
    far = shifted(a, 3.0, 0.0, 0.0)
    assert planner.plan(LinearMotion(ur, UR_START, far)) == PlanningError.InverseKinematics
    assert planner.plan(LinearMotion(ur, UR_START[:3], a)) == PlanningError.DegreesOfFreedom
    outside = list(UR_START)
    outside[0] = 7.0
    result = planner.plan(LinearMotion(ur, outside, shifted(a, 0.1, 0, 0)))
    assert result == PlanningError.GoalOutsideLimits
    moving = Waypoint(UR_START, [0.1] * 6)
    assert planner.plan(LinearMotion(ur, moving, a)) == PlanningError.NotSupported
    # An obstacle across the line, checked only when collisions are not ignored.
    goal = shifted(a, 0.0, 0.0, -0.3)
    env.add_obstacle(Box(0.3, 0.3, 0.02), shifted(a, 0.0, 0.0, -0.15))
    motion = LinearMotion(ur, UR_START, goal)
    assert not motion.ignore_collisions
    assert planner.plan(motion) == PlanningError.Collision
    motion.ignore_collisions = True
    assert isinstance(planner.plan(motion), Trajectory)
    # A robot outside the environment, with collisions checked.
    other = robots.UniversalUR5e()
    with pytest.raises(TarvoxError, match="is not in the planner's environment"):
        planner.plan(LinearMotion(other, UR_START, goal))


def test_linear_bad_input_raises(ur):
    planner = Planner(ur, DT)
    motion = LinearMotion(ur, UR_START, ur.calculate_tcp(UR_START))
    motion.start = Waypoint(UR_START)
    motion.start.position = [math.nan] * 6
    with pytest.raises(TarvoxError):
        planner.plan(motion)


# ---------------------------------------------------------------- low-level motions

MOVING_START = Waypoint(UR_START, [0.2, -0.1, 0.3, 0.0, 0.1, -0.2], [0.5, 0.0, -0.3, 0.2, 0.0, 0.0])
MOVING_GOAL = Waypoint(UR_GOAL, [0.1, 0.0, -0.1, 0.05, 0.0, 0.0], [0.0] * 6)
RESTING_GOAL = Waypoint(UR_GOAL)
SYNC = LowLevelMotion.Synchronization
NO_SYNC = getattr(SYNC, "None")


@pytest.mark.parametrize(
    "control, sync, discretization, goal",
    [
        (LowLevelMotion.Position, SYNC.Phase, LowLevelMotion.Continuous, MOVING_GOAL),
        (LowLevelMotion.Position, SYNC.Phase, LowLevelMotion.Discrete, RESTING_GOAL),
        (LowLevelMotion.Position, SYNC.Time, LowLevelMotion.Continuous, MOVING_GOAL),
        (LowLevelMotion.Position, SYNC.Time, LowLevelMotion.Discrete, MOVING_GOAL),
        (LowLevelMotion.Position, SYNC.TimeIfNecessary, LowLevelMotion.Discrete, MOVING_GOAL),
        (LowLevelMotion.Position, SYNC.TimeIfNecessary, LowLevelMotion.Continuous, RESTING_GOAL),
        (LowLevelMotion.Position, NO_SYNC, LowLevelMotion.Continuous, RESTING_GOAL),
        (LowLevelMotion.Position, NO_SYNC, LowLevelMotion.Discrete, RESTING_GOAL),
        (LowLevelMotion.Velocity, SYNC.Phase, LowLevelMotion.Continuous, MOVING_GOAL),
        (LowLevelMotion.Velocity, SYNC.Time, LowLevelMotion.Discrete, MOVING_GOAL),
        (LowLevelMotion.Velocity, NO_SYNC, LowLevelMotion.Continuous, MOVING_GOAL),
    ],
)
def test_low_level_reaches_the_goal_state(ur, control, sync, discretization, goal):
    motion = LowLevelMotion("low", ur)
    motion.start = MOVING_START
    motion.goal = goal
    motion.control_interface = control
    motion.synchronization = sync
    motion.duration_discretization = discretization
    planner = Planner(ur, DT)
    trajectory = checked(ur, planner.plan(motion), UR_START)
    assert trajectory.motion == "low"
    assert trajectory.velocities[0] == MOVING_START.velocity
    assert trajectory.accelerations[0] == MOVING_START.acceleration
    if control == LowLevelMotion.Position:
        assert trajectory.positions[-1] == goal.position
    assert trajectory.velocities[-1] == goal.velocity
    assert trajectory.accelerations[-1] == goal.acceleration
    steps = trajectory.duration / DT
    if discretization == LowLevelMotion.Discrete:
        assert abs(steps - round(steps)) <= 1e-9 * steps


@pytest.mark.parametrize("discretization", [LowLevelMotion.Continuous, LowLevelMotion.Discrete])
def test_low_level_minimum_duration_and_intermediate_positions(ur, discretization):
    motion = LowLevelMotion("low", ur)
    motion.start = Waypoint(UR_START)
    motion.goal = Waypoint(UR_GOAL)
    via = [0.6, -1.4, 1.2, -1.6, -1.2, 0.4]
    motion.intermediate_positions = [via]
    motion.minimum_duration = 4.0
    motion.duration_discretization = discretization
    planner = Planner(ur, DT)
    trajectory = checked(ur, planner.plan(motion), UR_START, UR_GOAL)
    assert trajectory.duration >= 4.0 - 1e-9
    distance = np.min(np.max(np.abs(np.asarray(trajectory.positions) - via), axis=1))
    assert distance <= 1e-4
    assert planner.last_intermediate_positions == [UR_START, via, UR_GOAL]


@pytest.mark.parametrize("count", [15, 16, 60])
def test_low_level_many_intermediate_positions_are_filtered(ur, count):
    # A densely sampled curve: up to 15 positions are each passed exactly, from
    # 16 on a thinned-out subset is passed and every position stays close.
    s = np.linspace(0.0, 1.0, count + 2)[1:-1]
    start, goal = np.asarray(UR_START), np.asarray(UR_GOAL)
    bend = np.array([0.0, 0.3, -0.3, 0.0, 0.2, 0.0])
    vias = [list(start + t * (goal - start) + np.sin(np.pi * t) * bend) for t in s]
    motion = LowLevelMotion("low", ur)
    motion.start, motion.goal = Waypoint(UR_START), Waypoint(UR_GOAL)
    motion.intermediate_positions = vias
    planner = Planner(ur, DT)
    trajectory = checked(ur, planner.plan(motion), UR_START, UR_GOAL)
    positions = np.asarray(trajectory.positions)
    distances = [np.min(np.max(np.abs(positions - via), axis=1)) for via in vias]
    kept = planner.last_intermediate_positions[1:-1]
    if count < 16:
        assert kept == vias
        assert max(distances) <= 1e-4
    else:
        assert 0 < len(kept) < count and all(q in vias for q in kept)
        assert max(distances) <= 0.01 + 1e-3


def test_low_level_without_start_and_robot_outside_the_environment(ur, panda):
    planner = Planner(Environment(panda), DT)
    motion = LowLevelMotion("low", ur)
    goal = UR_GOAL[:5] + [0.3]
    motion.goal = Waypoint(goal)
    checked(ur, planner.plan(motion), list(ur.default_position), goal)
    # Without a robot and with an empty start: the planner's robot from its current position.
    free = LowLevelMotion()
    free_goal = [0.2, -0.4, 0.1, -2.0, 0.1, 1.6, 0.9]
    free.goal = Waypoint(free_goal)
    checked(panda, planner.plan(free), list(panda.default_position), free_goal)


@pytest.mark.parametrize("sync", [SYNC.Phase, SYNC.Time, NO_SYNC])
def test_low_level_joints_that_stay_where_they_are(ur, sync):
    goal = UR_START[:3] + UR_GOAL[3:5] + UR_START[5:]
    motion = LowLevelMotion("low", ur)
    motion.start = Waypoint(UR_START)
    motion.goal = Waypoint(goal)
    motion.synchronization = sync
    planner = Planner(ur, DT)
    trajectory = checked(ur, planner.plan(motion), UR_START, goal)
    still = np.asarray(trajectory.positions)[:, [0, 1, 2, 5]]
    assert np.all(still == np.asarray(UR_START)[[0, 1, 2, 5]])
    # Nothing to move: the start, held for the minimum duration (discrete: whole steps).
    motion.goal = Waypoint(UR_START)
    motion.minimum_duration = 0.0105
    motion.duration_discretization = LowLevelMotion.Discrete
    trajectory = checked(ur, planner.plan(motion), UR_START, UR_START)
    assert trajectory.times == pytest.approx([0.0, DT, 2 * DT, 3 * DT])


@pytest.mark.parametrize("discretization", [LowLevelMotion.Continuous, LowLevelMotion.Discrete])
@pytest.mark.parametrize("sync", [SYNC.Phase, SYNC.Time, SYNC.TimeIfNecessary, NO_SYNC])
def test_low_level_joint_that_rests_in_one_leg_only(ur, sync, discretization):
    # Joint 1 stays put from the start to the intermediate position, then moves.
    start = [-1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
    via = [0.0, -1.2, 1.5, -1.8, -1.57, 0.0]
    goal = [1.0, -1.0, 1.5, -1.8, -1.57, 0.0]
    motion = LowLevelMotion("low", ur)
    motion.start, motion.goal = Waypoint(start), Waypoint(goal)
    motion.intermediate_positions = [via]
    motion.synchronization = sync
    motion.duration_discretization = discretization
    trajectory = checked(ur, Planner(ur, DT).plan(motion), start, goal)
    positions = np.asarray(trajectory.positions)
    at_via = np.argmin(np.max(np.abs(positions - via), axis=1))
    assert np.max(np.abs(positions[at_via] - via)) <= 1e-4
    assert np.all(positions[: at_via + 1, 1] == -1.2)


def test_low_level_failures(ur):
    planner = Planner(ur, DT)

    def plan(change):
        motion = LowLevelMotion("low", ur)
        motion.goal = Waypoint(UR_GOAL)
        change(motion)
        return planner.plan(motion)

    def goal_velocity(m):
        m.goal = Waypoint(UR_GOAL, [10.0] + [0.0] * 5)

    def goal_outside(m):
        m.goal = Waypoint([7.0] + UR_GOAL[1:])

    def short_goal(m):
        m.goal = Waypoint(UR_GOAL[:3])

    def short_via(m):
        m.intermediate_positions = [UR_GOAL[:2]]

    assert plan(goal_velocity) == PlanningError.JointLimitsExceeded
    assert plan(goal_outside) == PlanningError.GoalOutsideLimits
    assert plan(short_goal) == PlanningError.DegreesOfFreedom
    assert plan(short_via) == PlanningError.DegreesOfFreedom

    def nan_start(m):
        m.start.position = [math.nan] * 6

    def negative_minimum(m):
        m.minimum_duration = -1.0

    def nan_via(m):
        m.intermediate_positions = [[math.nan] * 6]

    for change in (nan_start, negative_minimum, nan_via):
        with pytest.raises(TarvoxError):
            plan(change)


# ---------------------------------------------------------------- path-following motions


def line_path(a):
    return LinearPath(a, shifted(a, 0.15, 0.05, 0.0))


ARC_RADIUS = 0.08


def arc_path(a):
    center = np.asarray(a.translation) + [ARC_RADIUS, 0.0, 0.0]
    return CircularPath(a, 1.2, list(center), [0.0, 0.0, 1.0])


def distance_to_arc(points, a):
    center = np.asarray(a.translation) + [ARC_RADIUS, 0.0, 0.0]
    d = points - center
    return np.hypot(np.hypot(d[:, 0], d[:, 1]) - ARC_RADIUS, d[:, 2])


def cruise_speeds(points, trajectory):
    t = np.asarray(trajectory.times)
    speed = np.linalg.norm(np.diff(points, axis=0), axis=1) / np.diff(t)
    middle = (t[1:] > 0.3 * t[-1]) & (t[:-1] < 0.7 * t[-1])
    return speed, speed[middle]


@pytest.mark.parametrize(
    "name, shape, velocity",
    [("ur", "line", 0.05), ("ur", "arc", 0.04), ("panda", "line", 0.08), ("panda", "arc", 0.05)],
)
def test_path_following_tcp_on_the_path_at_the_speed(name, shape, velocity):
    robot = arm(name)
    start = start_of(name)
    a = robot.calculate_tcp(start)
    path = line_path(a) if shape == "line" else arc_path(a)
    motion = PathFollowingMotion("follow", robot, path, velocity)
    motion.reference_config = start
    planner = Planner(robot, DT)
    trajectory = checked(robot, planner.plan(motion), start)
    assert trajectory.motion == "follow"
    points = tcp_positions(robot, trajectory)
    if shape == "line":
        end = shifted(a, 0.15, 0.05, 0.0)
        distance = distance_to_segment(points, a.translation, end.translation)
    else:
        distance = distance_to_arc(points, a)
    assert np.max(distance) <= 1e-6
    speed, cruise = cruise_speeds(points, trajectory)
    assert np.max(speed) <= velocity * (1 + 1e-4)
    np.testing.assert_allclose(cruise, velocity, rtol=1e-4)
    assert motion.feasible_velocity == pytest.approx(velocity)


def test_path_following_start_without_a_reference_at_the_path(ur):
    a = ur.calculate_tcp(UR_START)
    planner = Planner(ur, DT)
    near = list(UR_START)
    near[5] += 0.3  # its TCP is elsewhere: inverse kinematics from it onto the path's start
    for reference in (None, near):
        motion = PathFollowingMotion(ur, line_path(a), 0.1)
        motion.reference_config = reference
        # From the default position the arm ends up folded into itself.
        motion.check_collision = reference is not None
        trajectory = planner.plan(motion)
        checked(ur, trajectory, trajectory.positions[0])
        first = ur.calculate_tcp(trajectory.positions[0])
        assert first.translational_distance(a) <= 1e-6 and first.angular_distance(a) <= 1e-6
    unreachable = PathFollowingMotion(ur, LinearPath(shifted(a, 3, 0, 0), shifted(a, 3.1, 0, 0)))
    assert planner.plan(unreachable) == PlanningError.InverseKinematics


def test_path_following_soft_failure_writes_the_feasible_velocity(ur):
    a = ur.calculate_tcp(UR_START)
    planner = Planner(ur, DT)
    motion = PathFollowingMotion("fast", ur, Path(line_path(a)), 5.0)
    motion.reference_config = UR_START
    trajectory = checked(ur, planner.plan(motion), UR_START)
    feasible = motion.feasible_velocity
    assert 0.0 < feasible < 5.0
    speed, _ = cruise_speeds(tcp_positions(ur, trajectory), trajectory)
    assert np.max(speed) <= feasible * (1 + 1e-4)

    strict = PathFollowingMotion("strict", ur, Path(line_path(a)), 5.0)
    strict.reference_config = UR_START
    strict.soft_failure = False
    assert planner.plan(strict) == PlanningError.JointLimitsExceeded
    assert strict.feasible_velocity == 5.0


def test_path_following_collisions_and_bad_input(ur):
    env = Environment(ur)
    planner = Planner(env, DT)
    a = ur.calculate_tcp(UR_START)
    end = shifted(a, 0.0, 0.0, -0.3)
    env.add_obstacle(Box(0.3, 0.3, 0.02), shifted(a, 0.0, 0.0, -0.15))
    motion = PathFollowingMotion(ur, LinearPath(a, end), 0.1)
    motion.reference_config = UR_START
    assert planner.plan(motion) == PlanningError.Collision
    motion.check_collision = False
    assert isinstance(planner.plan(motion), Trajectory)
    motion.velocity = 0.0
    with pytest.raises(TarvoxError, match=r"path velocity \(velocity\) .*, not 0 m/s"):
        planner.plan(motion)
    with pytest.raises(TarvoxError):
        planner.plan(PathFollowingMotion(ur, Path(), 0.1))


# ---------------------------------------------------------------- moving robots


@pytest.mark.parametrize("kind", ["linear", "path"])
def test_moving_robots_are_checked(kind):
    """A second arm reaches into the middle of the line: refused while it is there,
    planned while it is still away."""
    ur = robots.UniversalUR5e()
    ur.name = "ur"
    other = robots.UniversalUR5e()
    other.name = "other"
    other.base = Frame.from_translation(-0.6, 0.7, 0)
    env = Environment({ur, other})
    start, middle, end = ([x, -1.2, 1.5, -1.8, -1.57, 0.0] for x in (-0.3, 0.0, 0.3))
    a, b = ur.calculate_tcp(start), ur.calculate_tcp(end)
    reach = other.inverse_kinematics(ur.calculate_tcp(middle), None)
    away = [0.0] * 6
    assert env.check_collision(reach + middle) and not env.check_collision(away + start)
    move_in = Planner(other, DT).plan(away, reach)
    assert isinstance(move_in, Trajectory)
    planner = Planner(env, DT)
    if kind == "linear":
        motion = LinearMotion(ur, start, b)
    else:
        motion = PathFollowingMotion(ur, LinearPath(a, b), 0.2)
        motion.reference_config = start
    for offset, expected in ((-5.0, PlanningError.Collision), (10.0, None)):
        planner.dynamic_robot_trajectories = [DynamicRobotTrajectory(move_in, other, offset)]
        result = planner.plan(motion)
        if expected is None:
            checked(ur, result, start)
        else:
            assert result == expected
            assert "meets a moving robot" in result.description


# ---------------------------------------------------------------- lists and asynchronous plans


def test_a_list_of_mixed_motions_continues_from_each_end(ur):
    planner = Planner(ur, DT)
    a = ur.calculate_tcp(UR_START)
    low = LowLevelMotion("low")
    low_goal = UR_START[:4] + [-1.4, 0.2]
    low.goal = Waypoint(low_goal)
    motions = [
        LinearMotion("line", ur, UR_START, shifted(a, 0.1, 0.0, 0.05)),
        Motion("joint", [], UR_GOAL),
        low,
    ]
    result = planner.plan(motions)
    assert isinstance(result, list) and len(result) == 3
    line, joint, last = result
    checked(ur, line, UR_START)
    checked(ur, joint, line.positions[-1], UR_GOAL)
    checked(ur, last, UR_GOAL, low_goal)
    assert [t.motion for t in result] == ["line", "joint", "low"]
    # The whole list fails with its first failure.
    far = LinearMotion(ur, UR_START, shifted(a, 3.0, 0.0, 0.0))
    assert planner.plan([motions[0], far, low]) == PlanningError.InverseKinematics


UR_MIDDLE = [0.6, -1.5, 1.55, -1.6, -1.57, 0.1]
UR_ELSEWHERE = [0.9, -1.3, 1.4, -1.7, -1.4, 0.3]


def second_motion(ur, kind, start):
    """A motion of `kind` after a first one, from `start` (None: not set)."""
    if kind == "motion":
        return Motion("second", ur, [] if start is None else start, UR_GOAL)
    if kind == "linear":
        goal = shifted(ur.calculate_tcp(UR_MIDDLE), 0.05, 0.0, -0.05)
        return LinearMotion("second", ur, [] if start is None else start, goal)
    if kind == "low_level":
        motion = LowLevelMotion("second", ur)  # its start is not set
        if start is not None:
            motion.start = Waypoint(start)
        motion.goal = Waypoint(UR_GOAL)
        return motion
    motion = PathFollowingMotion("second", ur, line_path(ur.calculate_tcp(UR_MIDDLE)), 0.1)
    if start is not None:
        motion.reference_config = start
    return motion


KINDS = ["motion", "linear", "low_level", "path"]


@pytest.mark.parametrize("first_kind", ["linear", "low_level"])
@pytest.mark.parametrize("kind", KINDS)
def test_a_list_continues_where_the_previous_motion_ended(ur, first_kind, kind):
    if first_kind == "linear":
        first = LinearMotion("first", ur, UR_START, UR_MIDDLE)
    else:
        first = LowLevelMotion("first", ur)
        first.start, first.goal = Waypoint(UR_START), Waypoint(UR_MIDDLE)
    planner = Planner(ur, DT)
    # Not set, or set to where the first motion ends: the second starts there exactly.
    for start in (None, UR_MIDDLE):
        result = planner.plan([first, second_motion(ur, kind, start)])
        assert isinstance(result, list), (start, result)
        one, two = result
        checked(ur, one, UR_START, UR_MIDDLE)
        checked(ur, two, UR_MIDDLE)
        assert two.positions[0] == one.positions[-1] == UR_MIDDLE
        assert two.velocities[0] == one.velocities[-1]
        assert two.accelerations[0] == one.accelerations[-1]
    # Set elsewhere: the list would jump there, which no robot can. (A path
    # starts at its reference when the TCP is at the path's start there: the
    # last joint a turn away.)
    elsewhere = UR_MIDDLE[:5] + [UR_MIDDLE[5] - 2 * math.pi] if kind == "path" else UR_ELSEWHERE
    jump = planner.plan([first, second_motion(ur, kind, elsewhere)])
    assert jump == PlanningError.NotSupported


def test_a_list_continues_a_motion_that_ends_in_motion(ur):
    first = LowLevelMotion("first", ur)
    first.start = Waypoint(UR_START)
    first.goal = MOVING_GOAL
    second = LowLevelMotion("second", ur)
    second.goal = Waypoint(UR_START)
    planner = Planner(ur, DT)
    one, two = planner.plan([first, second])
    assert two.positions[0] == one.positions[-1] == MOVING_GOAL.position
    assert two.velocities[0] == one.velocities[-1] == MOVING_GOAL.velocity
    checked(ur, two, MOVING_GOAL.position, UR_START)
    # The same position given at rest would jump in velocity.
    second.start = Waypoint(MOVING_GOAL.position)
    assert planner.plan([first, second]) == PlanningError.NotSupported


def test_plan_async_of_a_linear_motion(ur):
    planner = Planner(ur, DT)
    a = ur.calculate_tcp(UR_START)
    goal = shifted(a, -0.1, 0.1, 0.0)
    motion = LinearMotion(ur, UR_START, goal)
    future = planner.plan_async(motion)
    motion.goal = a  # changed after the call: the plan has its copy
    trajectory = checked(ur, future.get(), UR_START)
    points = tcp_positions(ur, trajectory)
    assert np.max(distance_to_segment(points, a.translation, goal.translation)) <= 1e-6
