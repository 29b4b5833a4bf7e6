"""How the environment's collision model scales with the number of obstacles and
with the size of a depth map, from Python.

For a UniversalUR5e among N random boxes this prints:

- add: microseconds per `Environment.add_obstacle(box, frame)` while the count
  passes 5,000, 20,000 and 40,000 (the mean over the last 1,000 adds before it),
  and the total time to add the first 20,000;
- first check: the first `check_collision` after the adds (it builds the model);
- change + check: adding one box, removing one, and moving one
  (`update_fixed_obstacles` is not used: it re-reads every obstacle) each
  followed by one `check_collision`, the median over 25 rounds;
- every figure also as a ratio against a trivial bound call
  (`Environment.safety_margin`) measured in the same run.

For a square depth map of 500, 1,000 and 2,000 points a side (in a subprocess
each, the DepthMap made first): the time to add it and run the first check, the
peak resident memory of the process above that of the same run without the add,
and the median time of a check at random joint positions afterwards.

Adding many obstacles (each case in a subprocess, "over T s" past the timeout):

- line: 16,000 spheres added one by one along a line; the total time and the
  time of the last quarter of the adds over that of the first;
- grid: 100,000 spheres added one by one in a grid (a floor under the arm);
- project: a project file of 100,000 spheres along a line loaded by
  `Planner.load_from_project_file`;
- checks: the mean `check_collision` at 200 random joint positions (the median
  of five runs, each at new positions) among the line and among the grid after
  the single adds, and after
  `update_fixed_obstacles` (which builds the model anew from all obstacles).

Native checks over an obstacle set (`collision_bench --obstacle-set N`, built
with the tests; left out when it is not found): the UR5e among N spheres in a
grid in a `collision::ObstacleSet` put in one by one, in one go, and one by one
then half taken out and put back one by one (in random order); per set the median
`is_valid` at random positions (and at the free ones) and `clearance` at free
positions, each the least over ten rounds, with the ratio to the set built in
one go, and the time to fill (or compact) it.

Targets: adding is amortised constant time (the per-add time at 40,000 within
twice that at 5,000), 20,000 boxes added in under 1.5 s, a change and a check at
40,000 obstacles within a millisecond; a depth map's build time and memory grow
with its number of points.

Usage: PYTHONPATH=build/<dir>/python python benchmarks/environment_scale.py
           [--counts 5000,20000,40000] [--depth-sides 500,1000,2000]
           [--line 16000] [--grid 100000] [--project 100000]
           [--native-set 100000] [--bench PATH]
"""

import argparse
import re
import statistics
import subprocess
import sys
import textwrap
import time

import numpy as np
from collision import find_bench
from tarvox import Box, Environment, Frame, robots

Q = [0.3, -1.2, 1.4, -1.7, -1.5, 0.2]


def trivial_us(env, rounds=20000):
    start = time.perf_counter()
    for _ in range(rounds):
        env.safety_margin  # noqa: B018
    return (time.perf_counter() - start) / rounds * 1e6


def random_frames(count, rng):
    """Poses of 2-5 cm boxes spread over a 6 x 6 x 2 m region, beyond 0.6 m of the base
    (so that the arm rarely touches one and a check sees its neighbourhood only)."""
    frames = []
    while len(frames) < count:
        x, y = rng.uniform(-3.0, 3.0, 2)
        if x * x + y * y < 0.36:
            continue
        frames.append(Frame.from_euler(x, y, rng.uniform(0.0, 2.0), *rng.uniform(0, 6.3, 3)))
    return frames


def obstacles(counts):
    rng = np.random.default_rng(2026)
    arm = robots.UniversalUR5e()
    env = Environment(arm)
    reference = trivial_us(env)
    top = max(counts)
    frames = random_frames(top + 100, rng)
    sizes = rng.uniform(0.02, 0.05, size=(top + 100, 3)).tolist()
    marks = {}
    added = []
    window_start = None
    start = time.perf_counter()
    total_20k = None
    for i in range(top):
        if any(i == c - 1000 for c in counts):
            window_start = time.perf_counter()
        added.append(env.add_obstacle(Box(*sizes[i]), frames[i]))
        if i + 1 in counts:
            marks[i + 1] = (time.perf_counter() - window_start) / 1000 * 1e6
        if i + 1 == 20000:
            total_20k = time.perf_counter() - start
    t0 = time.perf_counter()
    env.check_collision(arm, Q)
    first_ms = (time.perf_counter() - t0) * 1e3

    def timed(change, rounds=25):
        times = []
        for k in range(rounds):
            t = time.perf_counter()
            change(k)
            env.check_collision(arm, Q)
            times.append((time.perf_counter() - t) * 1e3)
        return statistics.median(times)

    extra = []

    def add_one(k):
        extra.append(env.add_obstacle(Box(*sizes[top + k]), frames[top + k]))

    def remove_one(k):
        env.remove_obstacle(extra.pop())

    def move_one(k):
        env.remove_obstacle(added[k])
        added[k].origin = frames[top + 50 + k]
        env.add_obstacle(added[k])

    change = {
        "add": timed(add_one),
        "remove": timed(remove_one),
        "move": timed(move_one),
    }
    print(f"obstacles (trivial bound call {reference:.3f} us)")
    for count in counts:
        print(
            f"  add at {count:>6}: {marks[count]:8.2f} us per obstacle"
            f"  (ratio {marks[count] / reference:7.1f})"
        )
    if total_20k is not None:
        print(f"  20,000 boxes added in {total_20k:.3f} s")
    print(f"  first check at {top}: {first_ms:8.2f} ms")
    for name, ms in change.items():
        print(f"  {name} one + check at {top}: {ms:8.3f} ms  (ratio {ms * 1e3 / reference:7.1f})")
    sys.stdout.flush()


DEPTH_CHILD = textwrap.dedent(
    """
    import resource, sys, time
    import numpy as np
    from tarvox import DepthMap, Environment, Frame, robots
    side, add = int(sys.argv[1]), sys.argv[2] == "add"
    arm = robots.UniversalUR5e()
    env = Environment(arm)
    rows = (0.02 * np.sin(np.linspace(0, 40, side))[:, None]
            + 0.02 * np.cos(np.linspace(0, 30, side))[None, :])
    depth_map = DepthMap(rows, 2.0, 2.0)  # row by row: no list of all the floats
    del rows
    seconds, check_us = 0.0, 0.0
    if add:
        t0 = time.perf_counter()
        env.add_obstacle(depth_map, Frame.from_translation(0.5, 0.0, 0.2))
        env.check_collision(arm, [0.3, -1.2, 1.4, -1.7, -1.5, 0.2])
        seconds = time.perf_counter() - t0
        rng = np.random.default_rng(7)
        times = []
        for q in rng.uniform(-np.pi, np.pi, size=(200, 6)).tolist():
            t = time.perf_counter()
            env.check_collision(arm, q)
            times.append(time.perf_counter() - t)
        check_us = sorted(times)[len(times) // 2] * 1e6
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(seconds, peak, check_us)
    """
)


def depth_maps(sides, timeout):
    print("depth maps (add + first check, peak memory above a run without the add)")
    for side in sides:
        try:
            runs = {}
            for mode in ("skip", "add"):
                runs[mode] = subprocess.run(
                    [sys.executable, "-c", DEPTH_CHILD, str(side), mode],
                    capture_output=True,
                    text=True,
                    timeout=timeout,
                    check=True,
                ).stdout.split()
            seconds, check_us = float(runs["add"][0]), float(runs["add"][2])
            megabytes = float(runs["add"][1]) - float(runs["skip"][1])
            print(
                f"  {side:>5} x {side:<5}: {seconds:8.3f} s  {megabytes:9.1f} MB"
                f"  ({seconds / (side * side) * 1e9:7.1f} ns and "
                f"{megabytes * 2**20 / (side * side):7.1f} bytes per point);"
                f" check median {check_us:8.1f} us"
            )
        except subprocess.TimeoutExpired:
            print(f"  {side:>5} x {side:<5}: over {timeout} s")
        sys.stdout.flush()


MANY_CHILD = textwrap.dedent(
    """
    import json, os, statistics, sys, tempfile, time
    import numpy as np
    from tarvox import Environment, Frame, Planner, Sphere, robots
    case, count = sys.argv[1], int(sys.argv[2])

    def centres():
        if case != "grid":  # along y in front of the arm, 1 cm apart
            return [(0.45, 0.01 * i - 0.005 * count, 0.3) for i in range(count)]
        side = int(np.ceil(np.sqrt(count)))  # a floor under the arm, 2 cm apart
        return [(0.02 * (i % side) - 0.01 * side, 0.02 * (i // side) - 0.01 * side, -0.03)
                for i in range(count)]

    def checks(env, arm):  # the median of five runs over 200 new positions each
        qs = np.random.default_rng(11).uniform(-np.pi, np.pi, size=(1000, 6)).tolist()
        runs = []
        for k in range(0, len(qs), 200):
            t = time.perf_counter()
            for q in qs[k : k + 200]:
                env.check_collision(arm, q)
            runs.append((time.perf_counter() - t) / 200)
        return statistics.median(runs) * 1e6

    points = centres()
    if case == "project":
        document = {
            "robots": [{"name": "arm", "model": "UniversalUR5e"}],
            "obstacles": [{"name": f"s{i}", "sphere": 0.004, "origin": list(c)}
                          for i, c in enumerate(points)],
        }
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "project.json")
            with open(path, "w") as out:
                json.dump(document, out)
            t = time.perf_counter()
            Planner.load_from_project_file(path)
            print(time.perf_counter() - t)
        sys.exit(0)
    arm = robots.UniversalUR5e()
    env = Environment(arm)
    frames = [Frame.from_translation(*c) for c in points]
    sphere = Sphere(0.004)
    quarter = max(1, count // 4)
    marks = []
    start = time.perf_counter()
    for i, frame in enumerate(frames):
        if i % quarter == 0:
            marks.append(time.perf_counter())
        env.add_obstacle(sphere, frame)
    end = time.perf_counter()
    marks.append(end)
    single = checks(env, arm)
    env.update_fixed_obstacles()
    rebuilt = checks(env, arm)
    first, last = marks[1] - marks[0], marks[4] - marks[3]
    print(end - start, last / first, single, rebuilt)
    """
)


def many(line, grid, project, timeout):
    print("adding many obstacles (spheres added one by one; a project of spheres loaded)")
    for case, count in (("line", line), ("grid", grid), ("project", project)):
        if not count:
            continue
        try:
            out = subprocess.run(
                [sys.executable, "-c", MANY_CHILD, case, str(count)],
                capture_output=True,
                text=True,
                timeout=timeout,
                check=True,
            ).stdout.split()
        except subprocess.TimeoutExpired:
            print(f"  {case:<7} {count:>7}: over {timeout} s")
            sys.stdout.flush()
            continue
        seconds = float(out[0])
        if case == "project":
            print(f"  {case:<7} {count:>7}: loaded in {seconds:8.3f} s")
        else:
            ratio, single, rebuilt = (float(x) for x in out[1:4])
            print(
                f"  {case:<7} {count:>7}: added in {seconds:8.3f} s, last quarter / first"
                f" {ratio:6.2f}; check mean {single:8.1f} us after single adds,"
                f" {rebuilt:8.1f} us after the rebuild (ratio {single / rebuilt:5.2f})"
            )
        sys.stdout.flush()


def native_set(bench, count, timeout):
    if bench is None:
        print(
            "collision_bench not found (build with TARVOX_BUILD_TESTS); native set checks left out"
        )
        return
    out = subprocess.run(
        [str(bench), "--obstacle-set", str(count)],
        capture_output=True,
        text=True,
        timeout=timeout,
        check=True,
    ).stdout
    rows = {}
    for line in out.splitlines():
        words = line.split()
        if len(words) > 2 and words[0] == "set":
            rows[words[1]] = {k: float(v) for k, v in re.findall(r"(\w+)=([\d.]+)", line)}
    bulk = rows["bulk"]
    print(f"native checks over an obstacle set of {count} spheres (UR5e; ratio to the bulk build)")
    for way, row in rows.items():
        print(
            f"  {way:<18} is_valid {row['median_us']:6.3f} us ({row['median_us'] / bulk['median_us']:4.2f}),"
            f" free {row['free_median_us']:6.3f} us ({row['free_median_us'] / bulk['free_median_us']:4.2f}),"
            f" clearance {row['clearance_median_us']:6.3f} us"
            f" ({row['clearance_median_us'] / bulk['clearance_median_us']:4.2f});"
            f" filled in {row['put_s']:6.3f} s"
        )
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--counts", default="5000,20000,40000")
    parser.add_argument("--depth-sides", default="500,1000,2000")
    parser.add_argument("--line", type=int, default=16000)
    parser.add_argument("--grid", type=int, default=100000)
    parser.add_argument("--project", type=int, default=100000)
    parser.add_argument("--native-set", type=int, default=100000)
    parser.add_argument("--bench", default=None, help="path of collision_bench")
    parser.add_argument("--timeout", type=float, default=300.0)
    options = parser.parse_args()
    counts = [int(c) for c in options.counts.split(",") if c]
    sides = [int(s) for s in options.depth_sides.split(",") if s]
    if counts:
        obstacles(counts)
    if sides:
        depth_maps(sides, options.timeout)
    many(options.line, options.grid, options.project, options.timeout)
    if options.native_set:
        native_set(find_bench(options.bench), options.native_set, options.timeout)


if __name__ == "__main__":
    main()
