"""The calculation budget (`Planner.max_calculation_duration`): how far calls overrun it,
and what reading the clock costs.

- overrun: for budgets of 1, 2, 5 and 10 ms, 40 plans per scene (fixed seeds):
  the wall time of each whole `plan` call, measured around it in Python, against
  the allowance budget * 1.1 + 1 ms; median, 95th percentile and largest time, the
  largest as a share of the allowance, the largest budgeted part
  (`last_calculation_duration`: from where the budget starts), and how many calls
  returned a trajectory or PathNotFound. On a loaded machine the thread can be
  preempted for milliseconds, which no budget check can help; the largest CPU time
  of the calling thread (which runs the plan) shows the planner's own overrun.
  What a call costs before its budget starts (copying the inputs, making the
  collision checker: about 1.5 ms for the IRB 1600, whose convex pieces FCL
  validates as it builds them) is printed per scene, as the time of a call whose
  budget is spent at once, and taken off. Target: no call over the allowance in
  CPU time beyond that.
- the finest delta_time: the README's planning example (the UR5e around a box) sampled
  every 1e-6 s (about a million samples, the smallest time step the planner takes) with
  budgets of 10 ms, 100 ms, 400 ms (the budget runs out while the samples are validated or
  the trajectory is built) and 1 s: sampling and validating read the budget too, so the
  same measurements (wall and CPU time of whole calls, the budgeted part) against the
  allowance budget + 1 ms (target: the median call within it). The samples are held in
  blocks (a few dozen for a million samples) until the trajectory handed out is built,
  and the blocks of a set dropped when the budget runs out are kept for the next call's
  samples; a million samples held as three million vectors cost tens of milliseconds to
  free, and the allocator's later merge of their blocks fell into the next call, as did
  handing freed blocks back to the system and faulting fresh pages in. The row under each
  budget shows the calls that follow one whose samples were dropped. Calls without a
  budget show what the whole plan costs. The same rows for a Panda `LinearMotion`
  approximated in joint space at 1e-6 s (budgets of 10, 100 and 300 ms), whose samples'
  TCPs are also checked against the line.
- a long optimisation: the README's planning example with `pre_optimization_steps`
  10**6 (far more shortening than any budget allows) and budgets of 10 ms, 100 ms and
  1 s: how many plans return a trajectory (target: every one: the budget ends the
  optimisation, not the plan), and the wall and CPU time of whole calls against the
  allowance budget + 1 ms (target: the median call within it).
- cost of the checks: the same plans without a budget and with a budget too large
  to run out (1000 s, so every stage reads the clock): the ratio of the median
  times (target: <= 1.05).

Scenes: a UR5e moving freely, the UR5e around a box that blocks the straight
segment (search, shortcutting, optimisation, blending), a coordinated bimanual
motion of the YuMi, and an IRB 1600 (convex link pieces) turning its first joint by
1.5 rad over a 1000 x 1000 depth map of random heights (0 to 2 cm, 3 x 3 m at
z = 0.08), where one clearance query measures thousands of triangles (the
collision checks read the budget between them). The cost of the checks is measured
on the first three scenes (a plan over the depth map takes seconds).

Usage: python benchmarks/budget.py [--plans N] [--fine]
"""

import argparse
import random
import statistics
import time

from tarvox import (
    BimanualMotion,
    Box,
    DepthMap,
    Environment,
    Frame,
    LinearApproximation,
    LinearMotion,
    Motion,
    Planner,
    PlanningError,
    robots,
)

UR_START = [-1.0, -1.2, 1.5, -1.8, -1.57, 0.0]
UR_GOAL = [1.0, -1.2, 1.5, -1.8, -1.57, 0.0]


def scenes():
    ur = robots.UniversalUR5e()
    free = Planner(Environment(ur), 0.004)
    env = Environment(ur)
    middle = [0.0] + UR_START[1:]
    env.add_obstacle(Box(0.15, 0.15, 0.15), ur.calculate_tcp(middle))
    around = Planner(env, 0.004)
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
    return [
        ("UR5e free", free, Motion(ur, UR_START, UR_GOAL)),
        ("UR5e around a box", around, Motion(ur, UR_START, UR_GOAL)),
        ("YuMi coordinated", Planner(Environment(yumi), 0.01), coordinated),
        depth_map_scene(),
    ]


def depth_map_scene():
    irb = robots.ABBIRB1600612()
    rng = random.Random(7)
    heights = [[rng.uniform(0.0, 0.02) for _ in range(1000)] for _ in range(1000)]
    env = Environment(irb)
    env.add_obstacle(DepthMap(heights, 3.0, 3.0), Frame(z=0.08))
    start = list(irb.default_position)
    goal = [start[0] + 1.5] + start[1:]
    return ("IRB 1600 depth map", Planner(env, 0.004), Motion(irb, start, goal))


def readme_example(delta_time):
    """The README's planning example: a UR5e turning its first joint past a box."""
    ur = robots.UniversalUR5e()
    env = Environment(ur)
    env.add_obstacle(Box(0.15, 0.15, 0.15), ur.calculate_tcp([0.0] + UR_START[1:]))
    return Planner(env, delta_time), Motion(ur, UR_START, UR_GOAL)


def fine_delta_time(plans):
    """Overrun of the budget at the finest delta_time; True when the median call kept
    to budget + 1 ms."""
    ok = True
    planner, motion = readme_example(1e-6)
    print("the finest delta_time (1e-6 s, the README example): whole calls against budget + 1 ms")
    timed(planner, motion, 0.01, 2)  # warm-up
    times, cpu, found, *_ = timed(planner, motion, None, max(3, plans // 4))
    print(
        f"  without a budget: wall median {statistics.median(times) * 1e3:7.1f}"
        f" max {max(times) * 1e3:7.1f} ms, CPU max {max(cpu) * 1e3:7.1f} ms; trajectories {found}"
    )
    few = max(3, plans // 4)
    for budget, count in ((0.01, plans), (0.1, plans), (0.4, few), (1.0, few)):
        ok = fine_calls(planner, motion, budget, count) and ok
    return ok


def fine_calls(planner, motion, budget, count):
    """One budget's row of the finest delta_time; True when the median call kept to
    budget + 1 ms and every call answered with a trajectory or PathNotFound."""
    inside, after = [], []
    times, cpu, found, not_found, other = timed(planner, motion, budget, count, inside, after)
    allowance = budget + 0.001
    print(
        f"  budget {budget * 1e3:6.1f} ms: wall median {statistics.median(times) * 1e3:7.1f}"
        f" max {max(times) * 1e3:7.1f} ms, CPU max {max(cpu) * 1e3:7.1f} ms"
        f" ({max(cpu) / allowance:4.2f} of the allowance), budgeted part max"
        f" {max(inside) * 1e3:7.1f} ms; trajectories {found}, PathNotFound {not_found},"
        f" other {other}"
    )
    # The calls that follow one whose samples were dropped (PathNotFound): the
    # allocator's work on what was freed falls into them, if anywhere.
    if after:
        print(
            f"  {'':15s} after a dropped set ({len(after)} calls): wall max"
            f" {max(w for w, _ in after) * 1e3:7.1f} ms, CPU max"
            f" {max(c for _, c in after) * 1e3:7.1f} ms"
        )
    return statistics.median(times) <= allowance and other == 0


def fine_linear(plans):
    """The same for a Panda `LinearMotion` approximated in joint space (its samples' TCPs
    are checked against the line too); True when the median call kept to budget + 1 ms."""
    ok = True
    panda = robots.FrankaPanda()
    start = list(panda.default_position)
    motion = LinearMotion(panda, start, [start[0] + 0.5] + start[1:])
    motion.approximation = LinearApproximation.Always
    planner = Planner(Environment(panda), 1e-6)
    print("the finest delta_time, a Panda LinearMotion approximated in joint space:")
    timed(planner, motion, 0.01, 2)  # warm-up
    for budget in (0.01, 0.1, 0.3):
        ok = fine_calls(planner, motion, budget, plans) and ok
    return ok


def long_optimisation(plans):
    """Plans whose optimisation the budget ends; True when every one returned a
    trajectory and the median call kept to budget + 1 ms."""
    ok = True
    planner, motion = readme_example(0.004)
    planner.pre_optimization_steps = 10**6
    print("a long optimisation (pre_optimization_steps 10**6, the README example):")
    timed(planner, motion, 0.01, 2)  # warm-up
    for budget, count in ((0.01, plans), (0.1, plans), (1.0, max(3, plans // 4))):
        times, cpu, found, not_found, other = timed(planner, motion, budget, count)
        allowance = budget + 0.001
        print(
            f"  budget {budget * 1e3:6.1f} ms: trajectories {found} of {count},"
            f" PathNotFound {not_found}, other {other}; wall median"
            f" {statistics.median(times) * 1e3:7.2f} max {max(times) * 1e3:7.2f} ms,"
            f" CPU max {max(cpu) * 1e3:7.2f} ms ({max(cpu) / allowance:4.2f} of the allowance)"
        )
        ok = ok and found == count and statistics.median(times) <= allowance
    return ok


def timed(planner, motion, budget, plans, inside=None, after=None):
    planner.max_calculation_duration = budget
    times, cpu, found, not_found, other = [], [], 0, 0, 0
    dropped = False
    for seed in range(plans):
        planner.set_seed(seed)
        # The last call's result is dropped before the clock starts: freeing a
        # trajectory of a million samples is not the next call's time.
        result = None
        began, began_cpu = time.perf_counter(), time.thread_time()
        result = planner.plan(motion)
        times.append(time.perf_counter() - began)
        cpu.append(time.thread_time() - began_cpu)
        if inside is not None:
            inside.append(planner.last_calculation_duration)
        if after is not None and dropped:
            after.append((times[-1], cpu[-1]))
        dropped = isinstance(result, PlanningError) and result == PlanningError.PathNotFound
        if not isinstance(result, PlanningError):
            found += 1
        elif dropped:
            not_found += 1
        else:
            other += 1
    return times, cpu, found, not_found, other


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plans", type=int, default=40)
    parser.add_argument("--fine", action="store_true", help="only the finest delta_time")
    args = parser.parse_args()
    if args.fine:
        fine_delta_time(max(4, args.plans // 4))
        fine_linear(max(4, args.plans // 4))
        return
    ok = True
    print("overrun: time of whole plan calls against the allowance budget * 1.1 + 1 ms")
    for name, planner, motion in scenes():
        timed(planner, motion, None, 3)  # warm-up (obstacle models, caches)
        # What a call costs before its budget starts (copying the inputs, making
        # the collision checker): the time of calls whose budget is spent at once.
        floor = statistics.median(timed(planner, motion, 1e-6, 10)[0])
        print(f"  {name:18s} a call with a spent budget: {floor * 1e3:5.2f} ms")
        for budget in (0.001, 0.002, 0.005, 0.01):
            inside = []
            times, cpu, found, not_found, other = timed(planner, motion, budget, args.plans, inside)
            allowance = budget * 1.1 + 0.001
            worst, worst_cpu, worst_inside = max(times), max(cpu), max(inside)
            p95 = sorted(times)[int(0.95 * (len(times) - 1))]
            print(
                f"  {name:18s} budget {budget * 1e3:4.1f} ms: wall median"
                f" {statistics.median(times) * 1e3:5.2f} p95 {p95 * 1e3:5.2f}"
                f" max {worst * 1e3:5.2f} ms ({worst / allowance:4.2f} of the allowance),"
                f" CPU max {worst_cpu * 1e3:5.2f} ms ({worst_cpu / allowance:4.2f}),"
                f" budgeted part max {worst_inside * 1e3:5.2f} ms;"
                f" trajectories {found}, PathNotFound {not_found}, other {other}"
            )
            # Whatever a call costs before its budget starts is not the budget's.
            ok = ok and worst_cpu - floor <= allowance and other == 0
    ok = fine_delta_time(max(4, args.plans // 4)) and ok
    ok = fine_linear(max(4, args.plans // 4)) and ok
    ok = long_optimisation(args.plans) and ok
    print("cost of the checks: median time with a budget of 1000 s / without a budget")
    for name, planner, motion in scenes()[:3]:
        timed(planner, motion, None, 3)
        # Interleaved rounds, so drifts of the machine hit both alike.
        without, within = [], []
        for _ in range(3):
            without += timed(planner, motion, None, args.plans)[0]
            within += timed(planner, motion, 1000.0, args.plans)[0]
        ratio = statistics.median(within) / statistics.median(without)
        print(f"  {name:20s} {ratio:.3f}")
        ok = ok and ratio <= 1.05
    print(
        "targets (no call over the allowance in CPU time, every long optimisation a"
        " trajectory, checks cost <= 5 %):"
        f" {'met' if ok else 'MISSED'}"
    )


if __name__ == "__main__":
    main()
