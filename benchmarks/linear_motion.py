"""Duration of Cartesian motions against TOPP-RA on the same joint path.

The native side (`linear_motion_bench`, benchmarks/linear_motion_native.cpp,
built with TARVOX_BUILD_TESTS) plans linear motions (and one path-following
motion with soft failure) on catalogue arms and prints every sample. This
script fits TOPP-RA's spline through the same joint path and times it under
the same joint velocity and acceleration limits. TOPP-RA ignores jerk, so its
duration is a lower bound; the ratio core / TOPP-RA is the figure (target for
linear motions: <= 1.15). A path-following motion runs at its (feasible)
requested speed, so its ratio only shows how far that speed is from the fastest.

The random lines ("line-<model>-<k>", 50 on each of Panda, Kinova Gen3 7-DoF,
xArm7 and UR5e, every fourth from a start near a singularity) are summed up
per arm and over all: duration / TOPP-RA median and worst (targets 1.2 and 2),
planning time median and p99 (target for the median: 20 ms), and how many
lines did not plan (a line through a singularity or out of reach cannot).

Besides TOPP-RA, each case shows its duration against a jerk-aware lower bound
printed by the native side (the slowest joint's shortest one-axis jerk-limited
profile over its own displacement): a ratio near 1 there means the motion is
close to what any jerk-limited timing could do, whatever TOPP-RA says.
The rows "ur5e-line-j1-dt<step>" and "ur5e-follow-0.1-dt<step>" plan one line
and one path (0.1 m at 0.1 m/s) at time steps from 4 ms down to 20 us: the
duration should stay that of 4 ms and the planning time grow no faster than
the number of samples.

`--baseline PATH` runs a second build of the native side (say, of main) on the
same cases in the same run and prints its figures beside.

TOPP-RA is a benchmark-only dependency (requirements-bench.txt).

`--case NAME` (repeatable) plans only the cases of those names, say one
random line to look into.

`--time-steps` plans every random line again at time steps of 1 ms, 0.1 ms
and 20 us (minutes) and lists, per arm, the lines whose duration there is not
within 1 % of that at 4 ms (a failed plan counts as off), with the worst ratio.

Usage: python benchmarks/linear_motion.py [--bench PATH] [--baseline PATH] [--time-steps]
       [--case NAME]...
"""

import argparse
import math
import statistics
import subprocess
import sys
from pathlib import Path

import numpy as np
import toppra as ta
import toppra.algorithm as algo
import toppra.constraint as constraint


def find_bench(given):
    if given:
        return given
    root = Path(__file__).resolve().parent.parent
    for candidate in root.glob("build/**/linear_motion_bench"):
        return str(candidate)
    sys.exit("linear_motion_bench not found; build with TARVOX_BUILD_TESTS (scripts/test does)")


def parse(output):
    lines = output.splitlines()
    i = 0
    while i < len(lines):
        head = lines[i].split()
        i += 1
        if not head or head[0] != "case":
            continue
        name, status = head[1], head[2]
        if status != "ok":
            yield name, None, None, None, None, None, None
            continue
        duration, count, seconds = float(head[3]), int(head[4]), float(head[6])
        bound = float(head[7]) if len(head) > 7 else float("nan")
        q = np.array([[float(x) for x in lines[i + k].split()] for k in range(count)])
        i += count
        vlim = np.array([float(x) for x in lines[i].split()])
        alim = np.array([float(x) for x in lines[i + 1].split()])
        i += 2
        yield name, duration, seconds, q, vlim, alim, bound


def toppra_duration(q, vlim, alim):
    # Path parameter: the joint-space arc length; keep points at least 1e-6 apart.
    keep = [0]
    for k in range(1, len(q)):
        if np.linalg.norm(q[k] - q[keep[-1]]) > 1e-6:
            keep.append(k)
    if keep[-1] != len(q) - 1:
        keep[-1] = len(q) - 1
    pts = q[keep]
    if len(pts) > 400:
        idx = np.unique(np.linspace(0, len(pts) - 1, 400).round().astype(int))
        pts = pts[idx]
    ss = np.concatenate([[0.0], np.cumsum(np.linalg.norm(np.diff(pts, axis=0), axis=1))])
    path = ta.SplineInterpolator(ss, pts)
    constraints = [
        constraint.JointVelocityConstraint(np.vstack([-vlim, vlim]).T),
        constraint.JointAccelerationConstraint(np.vstack([-alim, alim]).T),
    ]
    instance = algo.TOPPRA(
        constraints,
        path,
        gridpoints=np.linspace(0, ss[-1], 1001),
        parametrizer="ParametrizeConstAccel",
    )
    trajectory = instance.compute_trajectory(0, 0)
    return trajectory.duration if trajectory is not None else float("nan")


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(share * (len(ordered) - 1)))]


def time_step_summary(label, output):
    """Per arm: how many random lines plan to another duration (beyond 1 %) at a
    finer time step than 4 ms, and those lines with their ratios."""
    steps = ("1 ms", "0.1 ms", "20 us")
    groups = {}
    for line in output.splitlines():
        head = line.split()
        if not head or head[0] != "steps":
            continue
        coarse, finer = float(head[2]), [float(x) for x in head[3:]]
        ratios = [d / coarse if d > 0 else float("nan") for d in finer]
        groups.setdefault(head[1].split("-")[1], []).append((head[1], ratios))
    if not groups:
        return
    print(f"-- {label}: duration at finer time steps / at 4 ms ({', '.join(steps)}; nan: failed)")
    for arm, lines in sorted(groups.items()):
        off = [(n, r) for n, r in lines if not all(abs(x - 1.0) <= 0.01 for x in r)]
        # The ratio farthest from 1 (a failed plan farthest of all).
        worst = max(
            (x for _, r in off for x in r),
            key=lambda x: abs(x - 1.0) if x == x else math.inf,
            default=1.0,
        )
        print(f"{arm:<16} {len(off)}/{len(lines)} lines off by more than 1 %, worst {worst:.3f}")
        for name, r in off:
            print(f"  {name:<32} " + " ".join(f"{x:7.3f}" for x in r))


def run(bench, label, cases=(), time_steps=False):
    """Plans every case (or those named in `cases`) with `bench`, prints one row
    per case and returns the linear motions' ratios to TOPP-RA, to the jerk
    bound, and planning times."""
    command = [bench, *(["--time-steps"] if time_steps else []), *cases]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    ratios, bounds, times = {}, {}, {}
    print(f"-- {label}: {bench}")
    print(
        f"{'case':<24} {'core [s]':>10} {'TOPP-RA [s]':>12} {'ratio':>7} "
        f"{'/jerk bound':>11} {'plan [ms]':>10}"
    )
    failed = []
    for name, duration, seconds, q, vlim, alim, bound in parse(output):
        if duration is None:
            failed.append(name)
            print(f"{name:<24} planning failed")
            continue
        reference = toppra_duration(q, vlim, alim)
        ratio = duration / reference
        if "follow" not in name and "-dt" not in name:
            ratios[name] = ratio
            bounds[name] = duration / bound
            times[name] = seconds
        print(
            f"{name:<24} {duration:>10.4f} {reference:>12.4f} {ratio:>7.3f} "
            f"{duration / bound:>11.3f} {seconds * 1e3:>10.1f}"
        )
    for line in output.splitlines():
        head = line.split()
        if head and head[0] == "feasible":
            print(
                f"{head[1]:<24} path following, soft failure from 1 m/s: feasible speed "
                f"{float(head[2]):.4f} m/s ({head[3]}), top TCP speed {float(head[6]):.4f} m/s, "
                f"duration {float(head[5]):.3f} s, plan {float(head[4]) * 1e3:.1f} ms"
            )
    time_step_summary(label, output)
    return ratios, bounds, times, failed


def random_lines_summary(label, ratios, times, failed):
    """Per arm and over all random lines: duration ratio median and worst, planning
    time median and p99, failures."""
    groups = {}
    for name in list(ratios) + failed:
        if name.startswith("line-"):
            groups.setdefault(name.split("-")[1], []).append(name)
    if not groups:
        return
    print(f"-- {label}: random lines")
    print(
        f"{'arm':<16} {'planned':>8} {'ratio med':>10} {'worst':>7} "
        f"{'plan med [ms]':>14} {'p99 [ms]':>9}"
    )
    rows = [(arm, names) for arm, names in sorted(groups.items())]
    rows.append(("all", [n for _, names in rows for n in names]))
    for arm, names in rows:
        done = [n for n in names if n in ratios]
        if not done:
            print(f"{arm:<16} {0:>4}/{len(names):<3}")
            continue
        r = [ratios[n] for n in done]
        t = [times[n] * 1e3 for n in done]
        print(
            f"{arm:<16} {len(done):>4}/{len(names):<3} {statistics.median(r):>10.3f} "
            f"{max(r):>7.3f} {statistics.median(t):>14.1f} {percentile(t, 0.99):>9.1f}"
        )


def summary(label, ratios, bounds, times, names):
    r = [ratios[n] for n in names]
    b = [bounds[n] for n in names]
    t = [times[n] * 1e3 for n in names]
    print(
        f"{label:<9} linear motions ({len(names)}): core/TOPP-RA median {statistics.median(r):.3f}, "
        f"p95 {percentile(r, 0.95):.3f}, worst {max(r):.3f} (target <= 1.15); "
        f"core/jerk bound median {statistics.median(b):.3f}, p95 {percentile(b, 0.95):.3f}; "
        f"planning median {statistics.median(t):.1f} ms, p95 {percentile(t, 0.95):.1f} ms"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench")
    parser.add_argument("--baseline", help="a second native build to compare in the same run")
    parser.add_argument(
        "--case", action="append", default=[], help="plan only the case of this name (repeatable)"
    )
    parser.add_argument(
        "--time-steps",
        action="store_true",
        help="plan the random lines again at finer time steps and compare the durations",
    )
    args = parser.parse_args()
    results = [("core", *run(find_bench(args.bench), "core", args.case, args.time_steps))]
    if args.baseline:
        results.append(("baseline", *run(args.baseline, "baseline", args.case, args.time_steps)))
    # Figures over the fixed cases every build planned, so that they compare.
    common = {n for n in results[0][1] if not n.startswith("line-")}
    for _, ratios, _, _, _ in results[1:]:
        common &= set(ratios)
    names = sorted(common)
    if names:
        for label, ratios, bounds, times, _ in results:
            summary(label, ratios, bounds, times, names)
    for label, ratios, _, times, failed in results:
        random_lines_summary(label, ratios, times, failed)


if __name__ == "__main__":
    main()
