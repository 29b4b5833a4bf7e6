"""Quality of the planner's time parameterisation (against Ruckig) and of its stages.

Three parts; the timing figures are ratios measured in the same run:

- rest-to-rest: for random joint limits and distances (1 to 7 joints), the
  duration of the core's time-synchronised jerk-limited motion against the
  time-optimal duration that Ruckig computes for the same limits (Ruckig's
  default time synchronisation). Target: median <= 1.02, and never below
  1 - 1e-6 (a shorter motion would break a limit). Every trajectory is also
  sampled and validated natively (limits incl. jerk by finite differences).
- multi-waypoint paths: the duration of a polyline timed with blends at the via
  points against stopping at every via point, both with the core's
  straight-segment profiles and against the sum of Ruckig's rest-to-rest
  durations per segment (stopping the fastest way). Target: <= 0.8.
- obstacle scenes: the whole pipeline (RRT-Connect, shortcutting, perturbation
  optimisation, blended timing with collision-checked blends, validation) on
  catalogue arms (6 and 7 joints) swinging around a box that blocks the
  straight joint-space segment, over fixed seeds: success rate, median and
  p95 planning time, trajectory duration against stopping at every via point,
  and states found in collision when the trajectory is re-checked every 0.1 ms
  (target: none). No OMPL comparison here.

The native side is `planning_bench` (benchmarks/planning_native.cpp, built with
TARVOX_BUILD_TESTS). Ruckig is a benchmark-only dependency
(requirements-bench.txt).

Usage: python benchmarks/planning.py [--cases N] [--paths M] [--scene-seeds K] [--bench PATH]
           [--seed S]
"""

import argparse
import subprocess
import sys
from pathlib import Path

import numpy as np
from ruckig import InputParameter, Ruckig, Trajectory


def find_bench(explicit):
    if explicit:
        return Path(explicit)
    root = Path(__file__).resolve().parent.parent
    found = sorted(root.glob("build/*/core/planning_bench"))
    if not found:
        sys.exit("planning_bench not found; build with TARVOX_BUILD_TESTS=ON or pass --bench")
    return found[0]


def ruckig_duration(start, goal, vmax, amax, jmax):
    n = len(start)
    otg = Ruckig(n)
    inp = InputParameter(n)
    inp.current_position = list(start)
    inp.current_velocity = [0.0] * n
    inp.current_acceleration = [0.0] * n
    inp.target_position = list(goal)
    inp.target_velocity = [0.0] * n
    inp.target_acceleration = [0.0] * n
    inp.max_velocity = list(vmax)
    inp.max_acceleration = list(amax)
    inp.max_jerk = list(jmax)
    trajectory = Trajectory(n)
    otg.calculate(inp, trajectory)
    return trajectory.duration


def random_limits(rng, n):
    vmax = rng.uniform(0.3, 4.0, n)
    amax = rng.uniform(0.5, 30.0, n)
    jmax = rng.uniform(5.0, 2000.0, n)
    return vmax, amax, jmax


def run(bench, lines):
    out = subprocess.run(
        [str(bench)], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True
    ).stdout.split("\n")
    return [line.split() for line in out if line.strip()]


def rest_to_rest(bench, rng, cases, dt):
    lines, reference = [], []
    for _ in range(cases):
        n = int(rng.integers(1, 8))
        vmax, amax, jmax = random_limits(rng, n)
        scale = 10 ** rng.uniform(-3, 0.7)
        start = rng.uniform(-1, 1, n) * scale
        goal = rng.uniform(-1, 1, n) * scale
        reference.append(ruckig_duration(start, goal, vmax, amax, jmax))
        fields = [f"rest {n} {dt!r}"]
        for i in range(n):
            fields.append(
                " ".join(repr(float(x)) for x in (start[i], goal[i], vmax[i], amax[i], jmax[i]))
            )
        lines.append(" ".join(fields))
    results = run(bench, lines)
    ratios = np.array([float(r[0]) / ref for r, ref in zip(results, reference)])
    valid = sum(int(r[1]) for r in results)
    print(f"rest-to-rest, {cases} random cases (1-7 joints), duration / Ruckig's:")
    print(
        f"  median {np.median(ratios):.6f}  min {ratios.min():.9f}  max {ratios.max():.6f}"
        f"  p95 {np.percentile(ratios, 95):.6f}"
    )
    print(f"  below 1 - 1e-6: {(ratios < 1 - 1e-6).sum()}   validated: {valid}/{cases}")
    ok = np.median(ratios) <= 1.02 and ratios.min() >= 1 - 1e-6 and valid == cases
    print(f"  target median <= 1.02, never below 1 - 1e-6: {'met' if ok else 'MISSED'}")
    return ok


def smooth_path(rng, n, points):
    # Via points along a random smooth curve (as shortcutting leaves them):
    # a random walk whose direction turns by a bounded angle at every point.
    direction = rng.normal(size=n)
    direction /= np.linalg.norm(direction)
    q = rng.uniform(-1, 1, n)
    out = [q.copy()]
    for _ in range(points - 1):
        turn = rng.normal(size=n)
        turn -= turn.dot(direction) * direction
        turn /= np.linalg.norm(turn) + 1e-12
        angle = rng.uniform(0.2, 1.2)
        direction = np.cos(angle) * direction + np.sin(angle) * turn
        q = q + direction * rng.uniform(0.2, 0.8)
        out.append(q.copy())
    return out


def via_points(bench, rng, paths, dt):
    results = {}
    for kind in ("smooth", "random"):
        lines, ruckig_stop = [], []
        for _ in range(paths):
            n = int(rng.integers(2, 8))
            points = int(rng.integers(3, 9))
            vmax, amax, jmax = random_limits(rng, n)
            if kind == "smooth":
                path = smooth_path(rng, n, points)
            else:
                path = [rng.uniform(-1.5, 1.5, n) for _ in range(points)]
            ruckig_stop.append(
                sum(ruckig_duration(a, b, vmax, amax, jmax) for a, b in zip(path, path[1:]))
            )
            fields = [f"path {n} {points} {dt!r}"]
            fields += [
                " ".join(repr(float(x)) for x in (vmax[i], amax[i], jmax[i])) for i in range(n)
            ]
            fields += [" ".join(repr(float(x)) for x in q) for q in path]
            lines.append(" ".join(fields))
        rows = run(bench, lines)
        own = np.array([float(r[0]) / float(r[1]) for r in rows])
        against_ruckig = np.array([float(r[0]) / s for r, s in zip(rows, ruckig_stop)])
        valid = sum(int(r[2]) for r in rows)
        seconds = np.array([float(r[3]) for r in rows])
        print(f"via points, {paths} {kind} polylines (2-7 joints, 3-8 points), blended duration:")
        print(
            f"  / stopping at every via point (same segment profiles): median "
            f"{np.median(own):.3f}  p95 {np.percentile(own, 95):.3f}  max {own.max():.3f}"
        )
        print(
            f"  / stopping at every via point (Ruckig rest-to-rest per segment): median "
            f"{np.median(against_ruckig):.3f}  p95 {np.percentile(against_ruckig, 95):.3f}"
        )
        print(
            f"  validated: {valid}/{paths}   time to parameterise: median "
            f"{1e6 * np.median(seconds):.0f} us"
        )
        results[kind] = (np.median(own), np.median(against_ruckig))
    ok = results["smooth"][0] <= 0.8
    print(f"  target <= 0.8 (smooth paths, same segments): {'met' if ok else 'MISSED'}")
    return ok


def scenes(bench, seeds):
    cases = [
        ("UniversalUR5e", 0.15),
        ("UniversalUR5e", 0.3),
        ("FrankaPanda", 0.15),
        ("KukaIiwa7", 0.2),
    ]
    print(f"obstacle scenes, {seeds} seeds each (planning time includes validation):")
    all_ok = True
    for model, edge in cases:
        rows = run(bench, [f"scene {model} {edge} {seeds}"])
        if rows and rows[0][0] == "skip":
            print(f"  {model} box {edge} m: skipped ({' '.join(rows[0][1:])})")
            continue
        ok = np.array([int(r[0]) for r in rows])
        seconds = np.array([float(r[1]) for r in rows])
        ratio = np.array([float(r[2]) / float(r[3]) for r in rows if int(r[0])])
        hits = sum(int(r[4]) for r in rows)
        print(
            f"  {model} box {edge} m: success {ok.sum()}/{len(ok)}  planning median "
            f"{1e3 * np.median(seconds):.0f} ms  p95 {1e3 * np.percentile(seconds, 95):.0f} ms"
            f"  duration / stopping {np.median(ratio):.3f}  dense re-check hits {hits}"
        )
        all_ok = all_ok and ok.all() and hits == 0
    print(f"  target 100 % success, no hidden collisions: {'met' if all_ok else 'MISSED'}")


def scene_start_goal(robot):
    """The native scene: joint 0 swings by 2 rad around a box at the TCP half way."""
    start = list(robot.default_position)
    if len(start) == 6:
        start = [0.0, -1.2, 1.5, -1.8, -1.57, 0.0]
    if len(start) == 7:
        start = [0.0, -0.3, 0.0, -2.0, 0.0, 1.8, 0.8]
    goal, middle = list(start), list(start)
    start[0], goal[0] = -1.0, 1.0
    return start, goal, middle


def planner_scenes(bench, seeds, dt):
    """The same scenes through tarvox.Planner from Python (resolve, search, timing,
    validation, conversion), against the native stages in the same run."""
    import time

    import tarvox
    from tarvox import Box, Environment, Planner

    cases = [
        ("UniversalUR5e", 0.15),
        ("UniversalUR5e", 0.3),
        ("FrankaPanda", 0.15),
        ("KukaIiwa7", 0.2),
    ]
    print(f"obstacle scenes through Planner.plan from Python, {seeds} seeds each:")
    for model, edge in cases:
        robot = tarvox.Robot.from_model(model)
        start, goal, middle = scene_start_goal(robot)
        env = Environment(robot)
        env.add_obstacle(Box(edge, edge, edge), robot.calculate_tcp(middle))
        planner = Planner(env, dt)
        seconds, ok = [], 0
        for seed in range(seeds):
            planner.set_seed(seed)
            began = time.perf_counter()
            result = planner.plan(start, goal)
            seconds.append(time.perf_counter() - began)
            ok += isinstance(result, tarvox.Trajectory)
        native = [
            float(r[1])
            for r in run(bench, [f"scene {model} {edge} {seeds}"])
            if r and r[0] != "skip"
        ]
        ratio = f"  / native stages {np.median(seconds) / np.median(native):.2f}" if native else ""
        print(
            f"  {model} box {edge} m: success {ok}/{seeds}  planning median "
            f"{1e3 * np.median(seconds):.0f} ms  p95 {1e3 * np.percentile(seconds, 95):.0f} ms"
            f"{ratio}"
        )


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cases", type=int, default=2000)
    parser.add_argument("--paths", type=int, default=300)
    parser.add_argument("--dt", type=float, default=0.004)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scene-seeds", type=int, default=20)
    parser.add_argument("--bench", help="path of the native planning_bench")
    args = parser.parse_args()
    bench = find_bench(args.bench)
    rng = np.random.default_rng(args.seed)
    rest_to_rest(bench, rng, args.cases, args.dt)
    via_points(bench, rng, args.paths, args.dt)
    scenes(bench, args.scene_seeds)
    planner_scenes(bench, args.scene_seeds, args.dt)


if __name__ == "__main__":
    main()
