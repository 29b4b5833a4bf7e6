"""Asynchronous plans, lists of motions and the overloads of the planning calls."""

import asyncio
import gc
import os
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest
from tarvox import (
    Box,
    Environment,
    FutureExpectedTrajectory,
    LinearMotion,
    LowLevelMotion,
    Motion,
    Planner,
    PlanningError,
    Region,
    Trajectory,
    robots,
)
from tarvox.exceptions import TarvoxError

sys.path.insert(0, str(Path(__file__).resolve().parent))
from trajectory_checker import check_trajectory, limits_of  # noqa: E402

START = [-1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
MIDDLE = [0.5, -1.5, 1.0, -1.2, -1.57, 0.3]
GOAL = [1.0, -1.2, 1.5, -1.8, -1.57, 0.0]


@pytest.fixture
def ur():
    return robots.UniversalUR5e()


@pytest.fixture
def planner(ur):
    env = Environment(ur)
    size = 0.15
    middle = [(a + b) / 2 for a, b in zip(START, GOAL)]
    env.add_obstacle(Box(size, size, size), ur.calculate_tcp(middle))
    planner = Planner(env, 0.004)
    planner.set_seed(7)
    return planner


def checked(planner, trajectory, start, goal):
    assert isinstance(trajectory, Trajectory), trajectory
    robot = planner.environment.get_robots()
    check_trajectory(
        trajectory, planner.delta_time, start, goal, limits_of(robot), planner.environment
    )
    return trajectory


# plan_async and its result


@pytest.mark.parametrize(
    "call",
    [
        lambda p: p.plan_async(START, GOAL),
        lambda p: p.plan_async(Motion(START, GOAL)),
        lambda p: p.plan_async(motion=Motion(START, [0.0] * 6), goal=GOAL),
    ],
    ids=["start-goal", "motion", "motion-goal"],
)
def test_plan_async_plans_like_plan(planner, call):
    future = call(planner)
    assert isinstance(future, FutureExpectedTrajectory)
    first, second = future.get(), future.get()
    checked(planner, first, START, GOAL)
    # Every get is a new, equal object.
    assert first is not second and first.positions == second.positions


def test_wait_then_next_delivers_through_stop_iteration(planner):
    future = planner.plan_async(START, GOAL)
    assert future.wait() is None
    for _ in range(2):
        with pytest.raises(StopIteration) as stop:
            future.__next__()
        assert isinstance(stop.value.value, Trajectory)
    assert future.__await__().get().positions == future.get().positions


def test_next_is_none_while_the_plan_runs(planner):
    planner.min_calculation_duration = 1.0  # the optimisation goes on for a second
    future = planner.plan_async(START, GOAL)
    assert future.__next__() is None
    future.wait()
    with pytest.raises(StopIteration):
        future.__next__()


def test_failures_are_values_and_bad_input_raises_at_get(planner):
    assert planner.plan_async(START, GOAL[:2]).get() == PlanningError.DegreesOfFreedom
    far = [7.0] + GOAL[1:]
    assert planner.plan_async(START, far).get() == PlanningError.GoalOutsideLimits
    with pytest.raises(TarvoxError):
        planner.pre_eps_steering = float("nan")  # refused where it is set
    # A resolution too fine for the robot's limits is found by the plan's checks only.
    robot = planner.environment.get_robots()[0]
    robot.min_position, robot.max_position = [-1e5] * 6, [1e5] * 6
    planner.pre_eps_collision = 1e-4
    with pytest.raises(TarvoxError, match="too fine"):
        planner.plan_async(START, GOAL)  # settings are copied, and checked, at the call


def test_awaited_from_asyncio(planner):
    async def plan(goal):
        return await planner.plan_async(START, goal)

    async def main():
        return await asyncio.gather(plan(GOAL), plan(GOAL[:3]))

    trajectory, error = asyncio.run(main())
    checked(planner, trajectory, START, GOAL)
    assert error == PlanningError.DegreesOfFreedom


def test_waiting_from_several_threads(planner):
    future = planner.plan_async(START, GOAL)
    got = []
    threads = [threading.Thread(target=lambda: got.append(future.get())) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert len(got) == 4
    assert all(g.positions == got[0].positions for g in got)


def test_inputs_are_copied_and_the_planner_kept_alive(ur):
    env = Environment(ur)
    planner = Planner(env, 0.004)
    motion = Motion(START, GOAL)
    future = planner.plan_async(motion)
    motion.goal = START  # changed after the call: the plan has its copy
    del planner, env, motion
    gc.collect()
    trajectory = future.get()
    assert trajectory.positions[-1] == GOAL


def test_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined!"):
        FutureExpectedTrajectory()


def test_plan_async_accepts_only_its_forms(ur, planner):
    with pytest.raises(TypeError):
        planner.plan_async(LowLevelMotion("low", ur))
    with pytest.raises(TypeError):
        planner.plan_async([Motion(START, GOAL)])
    with pytest.raises(TypeError):
        planner.plan_async(Motion(START, GOAL), start=Region([0.0] * 6, [0.1] * 6))


def test_exit_with_a_plan_running():
    script = textwrap.dedent(
        """
        from tarvox import Box, Environment, Planner, robots
        ur = robots.UniversalUR5e()
        env = Environment(ur)
        env.add_obstacle(Box(0.15, 0.15, 0.15), ur.calculate_tcp([0.0, -1.2, 1.5, -1.8, -1.57, 0.0]))
        planner = Planner(env, 0.004)
        futures = [planner.plan_async([-1.0, -1.2, 1.5, -1.8, -1.57, 0.0],
                                      [1.0, -1.2, 1.5, -1.8, -1.57, 0.0]) for _ in range(3)]
        print("launched", flush=True)
        """
    )
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    assert "launched" in done.stdout


# Lists of motions


def test_a_list_is_planned_in_order_continuing_from_each_goal(planner):
    motions = [Motion("a", START, MIDDLE), Motion("b", [], GOAL), Motion("c", GOAL, START)]
    result = planner.plan(motions)
    assert isinstance(result, list) and len(result) == 3
    ends = [(START, MIDDLE), (MIDDLE, GOAL), (GOAL, START)]
    for trajectory, (start, goal), motion in zip(result, ends, motions):
        checked(planner, trajectory, start, goal)
        assert trajectory.motion == motion.name
    # Any sequence is accepted.
    assert len(planner.plan(tuple(motions[:1]))) == 1


def test_a_list_fails_with_its_first_failure(planner):
    motions = [Motion(START, GOAL), Motion(GOAL, START[:2]), Motion(GOAL, [4.0] * 6)]
    assert planner.plan(motions) == PlanningError.DegreesOfFreedom


def test_a_list_takes_only_motions(planner):
    with pytest.raises(TypeError):
        planner.plan([Motion(START, GOAL), START])
    with pytest.raises(TypeError):
        planner.plan([START])  # a single joint list is no overload either


# Overload resolution


def test_each_motion_kind_reaches_its_overload(ur, planner):
    doc = Planner.plan.__doc__
    for brief in [
        "Plans a linear motion.",
        "Plans a low-level motion.",
        "Plans a path-following motion.",
        "Plans a bimanual motion.",
        "Plans a feasible sequence of motions.",
    ]:
        assert brief in doc
    order = [
        doc.index(kind)
        for kind in [
            "motion: tarvox.LinearMotion",
            "motion: tarvox.LowLevelMotion",
            "motion: tarvox.PathFollowingMotion",
            "motion: tarvox.BimanualMotion",
            "motions: collections.abc.Sequence",
        ]
    ]
    assert order == sorted(order)
    assert "Planner.plan_path" not in doc
    with pytest.raises(TypeError):
        planner.plan_path(LinearMotion("line", ur, START, GOAL))


def test_plans_wait_for_a_bounded_pool_of_workers(run_limited):
    # Plans on one planner run one at a time: without a bound, each waiting plan held
    # a thread of its own.
    script = textwrap.dedent(
        """
        import os
        from tarvox import Planner, Trajectory, robots
        planner = Planner(robots.UniversalUR5e(), 0.004)
        futures = [planner.plan_async([0.0] * 6, [0.3] * 6) for _ in range(600)]
        threads = len(os.listdir("/proc/self/task"))
        assert all(isinstance(future.get(), Trajectory) for future in futures)
        print(threads)
        """
    )
    done = run_limited(script)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) <= max(2, os.cpu_count()) + 4
