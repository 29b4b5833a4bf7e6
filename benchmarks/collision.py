"""Speed of joint-position collision checks, native and from Python.

For a 6-joint (UniversalUR5e) and a 7-joint (KukaIiwa7) catalogue arm, whose links
are capsules, and a 6-joint arm whose cast links are convex pieces (KukaKR6R700sixx),
among 10 boxes, among 100 boxes and against a 100,000-point cloud this prints:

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

Usage: PYTHONPATH=build/<dir>/python python benchmarks/collision.py
           [--checks N] [--bench PATH]
"""

import argparse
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

MODELS = ["UniversalUR5e", "KukaIiwa7", "KukaKR6R700sixx"]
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--checks", type=int, default=5000)
    parser.add_argument("--bench", default=None)
    options = parser.parse_args()
    bench = find_bench(options.bench)
    if bench is None:
        print("collision_bench not found (build with TARVOX_BUILD_TESTS); native figures left out")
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
            native = {}
            if bench is not None:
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
                native = {k: float(v) for k, v in re.findall(r"(\w+)=([\d.]+)", out)}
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


if __name__ == "__main__":
    main()
