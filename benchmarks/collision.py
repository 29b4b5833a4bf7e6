"""Speed of joint-position collision checks, native and from Python.

For a 6-joint (UniversalUR5e) and a 7-joint (KukaIiwa7) catalogue arm, whose links
are capsules, and two 6-joint arms whose cast links are convex pieces (KukaKR6R700sixx,
and ABBIRB1600612, whose flange and forearm stay close in every pose), among 10 boxes,
among 100 boxes and against a 100,000-point cloud this prints:

- native: median and 95th percentile time of one check (FclChecker::is_valid),
  the median over the free positions alone, the share of free positions, the
  checker with its closed-form paths switched off, and the raw cost of FCL's
  narrow phase on the same link-obstacle pairs (every link piece against
  every obstacle through fcl::collide, no broad phase: the floor of a checker
  that only calls FCL). These come from `collision_bench` (built with
  TARVOX_BUILD_TESTS), run on the very scene and positions used here;
- Python: median time of `Environment.check_collision(robot, q)`, the median of
  a trivial bound call (reading `Environment.safety_margin`) in the same run,
  and the ratio of the Python-side cost (Python minus native median) to it.

Targets (the capsule arms): native median <= 3 us for 10 boxes and <= 20 us for the point cloud;
from Python at most twice the trivial call on top of the native cost.

Then, for every catalogue arm among the same 10 boxes: its number of convex
pieces, the native median of a check and of a clearance (free positions), the
Python median of a first pass over the positions (which fills the arm's tables
of link-pair bounds) and of later ones, and the ratio of each check median (the
later passes' from Python) to the UniversalUR5e's in the same table. Each figure
but the first pass is the least over --runs runs (3). Target: every arm's check
within 1.5 times the UR5e's. The same table once more with the boxes at each arm's
own reach: ten boxes of 8-25 cm edges centred on the TCPs of random positions of
that arm (a large arm among the first scene's boxes, all within 1.2 m of its base,
meets them with its inner links only). Target: the same.

Usage: PYTHONPATH=build/<dir>/python python benchmarks/collision.py
           [--checks N] [--bench PATH] [--arms NAME ...] [--arms-only] [--runs K]
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from tarvox import Box, Environment, Frame, PointCloud, robots

MODELS = ["UniversalUR5e", "KukaIiwa7", "KukaKR6R700sixx", "ABBIRB1600612"]
CATALOGUE = Path(__file__).resolve().parents[1] / "core" / "data" / "catalogue.json"
SCENES = [("boxes", 10), ("boxes", 100), ("cloud", 100000)]


def find_bench(given):
    if given:
        return Path(given)
    root = Path(__file__).resolve().parents[1]
    for candidate in sorted(root.glob("build/**/collision_bench")):
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def make_scene(kind, count, rng):
    """Boxes of 5-20 cm edges, random orientations, x and y in [-1.2, 1.2], z in
    [0, 1.2], none within 0.4 m of the base's axis; or points in a 0.4 x 1.0 x
    0.3 m block in front of the arm (as the native benchmark's own scenes)."""
    if kind == "boxes":
        boxes = []
        while len(boxes) < count:
            x, y = rng.uniform(-1.2, 1.2, 2)
            if x * x + y * y < 0.16:
                continue
            boxes.append(
                [x, y, rng.uniform(0, 1.2), *rng.uniform(0, 6.3, 3), *rng.uniform(0.05, 0.2, 3)]
            )
        return boxes
    return rng.uniform([0.3, -0.5, 0.0], [0.7, 0.5, 0.3], size=(count, 3)).astype(np.float32)


def positions(arm, count, rng):
    lo = np.maximum(arm.min_position, -np.pi)
    hi = np.minimum(arm.max_position, np.pi)
    return [list(map(float, q)) for q in rng.uniform(lo, hi, size=(count, len(lo)))]


def write_scene(path, model, label, kind, scene, qs):
    with open(path, "w") as f:
        f.write(f"model {model} {label}\n")
        if kind == "boxes":
            for b in scene:
                f.write("box " + " ".join(repr(float(v)) for v in b) + "\n")
        else:
            for p in scene:
                f.write(f"point {float(p[0])!r} {float(p[1])!r} {float(p[2])!r}\n")
        for q in qs:
            f.write("q " + " ".join(repr(v) for v in q) + "\n")


def environment(arm, kind, scene):
    env = Environment(arm)
    if kind == "boxes":
        for x, y, z, a, b, c, sx, sy, sz in scene:
            env.add_obstacle(Box(sx, sy, sz), Frame.from_euler(x, y, z, a, b, c))
    else:
        env.add_obstacle(PointCloud(scene.tolist(), 0.01))
    return env


def median_call_us(call, args_list, repeat=1):
    times = []
    for args in args_list:
        for _ in range(repeat):
            t0 = time.perf_counter_ns()
            call(*args)
            times.append((time.perf_counter_ns() - t0) / 1000.0)
    return statistics.median(times)


def native_figures(bench, model, label, kind, scene, qs):
    if bench is None:
        return {}
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "scene.txt"
        write_scene(path, model, label, kind, scene, qs)
        out = subprocess.run(
            [str(bench), "--file", str(path)],
            capture_output=True,
            text=True,
            timeout=600,
            check=True,
        ).stdout
    return {k: float(v) for k, v in re.findall(r"(\w+)=([\d.]+)", out)}


def least_of(runs, figures):
    """The least of each figure over several runs of the same measurement: this
    machine's timing noise comes in bursts that lift a whole run, never lower it."""
    return least([figures() for _ in range(runs)])


def least(results):
    """The least of each figure over the runs' results."""
    return {k: min(r[k] for r in results) for k in results[0]} if results[0] else {}


def boxes_at_reach(arm, count=10, seed=2028):
    """`count` boxes of 8-25 cm edges, turned at random, each centred on the TCP of a
    random position of the arm: every arm meets boxes at its own reach."""
    rng = np.random.default_rng(seed)
    boxes = []
    for q in positions(arm, count, rng):
        tcp = arm.calculate_tcp(q).translation
        boxes.append([*map(float, tcp), *rng.uniform(0, 6.3, 3), *rng.uniform(0.08, 0.25, 3)])
    return boxes


def catalogue_table(bench, checks, only, runs=3, at_reach=False):
    """Every catalogue arm among one scene of 10 boxes (or, `at_reach`, ten boxes at
    the TCPs of its own random positions), against the UR5e's; each time the least
    of `runs` runs."""
    data = json.loads(CATALOGUE.read_text())
    names = ["UniversalUR5e"] + sorted(n for n in data if n != "UniversalUR5e")
    if only:
        names = ["UniversalUR5e"] + [n for n in names if n in only]
    rng = np.random.default_rng(2027)
    shared_scene = make_scene("boxes", 10, rng)
    print()
    where = "ten boxes at the TCPs of its own random positions" if at_reach else "10 boxes"
    print(f"every catalogue arm among {where}, {checks} positions each:")
    print(
        f"{'model':<22} {'convex':>6} {'native':>8} {'clearance':>9} {'first':>8} {'Python':>8} "
        f"{'native/UR5e':>11} {'Python/UR5e':>11}"
    )
    reference = None
    worst = 0.0
    cases = []
    for name in names:
        arm = getattr(robots, name)()
        qs = positions(arm, checks, np.random.default_rng(7))
        # A robot of two arms has no single TCP: it keeps the shared scene.
        scene = boxes_at_reach(arm) if at_reach and hasattr(arm, "link_obstacles") else shared_scene
        cases.append((name, arm, qs, scene))
    # The native runs go round the arms `runs` times, so that a burst of load
    # lifts one run of an arm, not all of its runs (the least is kept).
    native_runs = {name: [] for name in names}
    for _ in range(runs):
        for name, arm, qs, scene in cases:
            # The native benchmark takes single arms only (a robot of two arms
            # lists no link obstacles of its own).
            single = bench if getattr(arm, "link_obstacles", []) else None
            native_runs[name].append(native_figures(single, name, "boxes-10", "boxes", scene, qs))
    for name, arm, qs, scene in cases:
        pieces = getattr(arm, "link_obstacles", [])
        convex = sum(1 for o in pieces if type(o.collision).__name__ == "Convex")
        native = least(native_runs[name])
        env = environment(arm, "boxes", scene)
        env.check_collision(arm, qs[0])
        # The first pass fills the arm's tables of link-pair bounds (kept for the
        # process); the native figures, like a planner's checks, meet them filled.
        first_us = median_call_us(env.check_collision, [(arm, q) for q in qs])
        python_us = min(
            median_call_us(env.check_collision, [(arm, q) for q in qs]) for _ in range(runs)
        )
        row = (native.get("median_us", float("nan")), python_us)
        if reference is None:
            reference = row
        ratios = (row[0] / reference[0], row[1] / reference[1])
        if pieces:
            worst = max(worst, ratios[0] if bench is not None else ratios[1])
        print(
            f"{name:<22} {convex:6d} {row[0]:8.3f} "
            f"{native.get('clearance_median_us', float('nan')):9.3f} {first_us:8.3f} {row[1]:8.3f} "
            f"{ratios[0]:11.2f} {ratios[1]:11.2f}"
        )
        sys.stdout.flush()
    which = "native" if bench is not None else "Python"
    print(
        f"largest {which} check time / UR5e's: {worst:.2f} "
        f"(target <= 1.5: {'met' if worst <= 1.5 else 'MISSED'})"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--checks", type=int, default=5000)
    parser.add_argument("--arm-checks", type=int, default=3000)
    parser.add_argument("--bench", default=None)
    parser.add_argument(
        "--arms", nargs="*", default=None, help="only these catalogue arms in the per-arm table"
    )
    parser.add_argument("--arms-only", action="store_true", help="only the per-arm tables")
    parser.add_argument(
        "--at-reach-only", action="store_true", help="only the per-arm table of boxes at reach"
    )
    parser.add_argument(
        "--runs", type=int, default=3, help="per-arm table: the least time of this many runs"
    )
    options = parser.parse_args()
    bench = find_bench(options.bench)
    if bench is None:
        print("collision_bench not found (build with TARVOX_BUILD_TESTS); native figures left out")
    if options.arms_only or options.at_reach_only:
        if not options.at_reach_only:
            catalogue_table(bench, options.arm_checks, options.arms, options.runs)
        catalogue_table(bench, options.arm_checks, options.arms, options.runs, at_reach=True)
        return
    rng = np.random.default_rng(2026)
    print(
        f"{'model':<15} {'scene':<13} {'native':>8} {'p95':>8} {'free':>6} {'free med':>9} "
        f"{'FCL-only':>9} {'FCL pairs':>10} {'Python':>8} {'trivial':>8} {'ratio':>6}"
    )
    for model in MODELS:
        for kind, count in SCENES:
            arm = getattr(robots, model)()
            scene = make_scene(kind, count, rng)
            qs = positions(arm, options.checks, rng)
            label = f"{kind}-{count}"
            native = native_figures(bench, model, label, kind, scene, qs)
            env = environment(arm, kind, scene)
            env.check_collision(arm, qs[0])  # builds the collision model
            python_us = median_call_us(env.check_collision, [(arm, q) for q in qs])
            trivial_us = median_call_us(lambda: env.safety_margin, [()] * len(qs))
            base = native.get("median_us", 0.0)
            ratio = (python_us - base) / trivial_us if trivial_us > 0 else float("nan")
            print(
                f"{model:<15} {label:<13} {base:8.3f} {native.get('p95_us', 0):8.3f} "
                f"{native.get('free', 0):6.3f} {native.get('free_median_us', 0):9.3f} "
                f"{native.get('fcl_only_median_us', 0):9.3f} "
                f"{native.get('fcl_pairs_median_us', 0):10.3f} {python_us:8.3f} "
                f"{trivial_us:8.3f} {ratio:6.2f}"
            )
            sys.stdout.flush()
    print("times in microseconds; ratio = (Python - native median) / trivial bound call")
    catalogue_table(bench, options.arm_checks, options.arms, options.runs)
    catalogue_table(bench, options.arm_checks, options.arms, options.runs, at_reach=True)


if __name__ == "__main__":
    main()
