"""Low-level motions (online trajectory generation) against Ruckig.

For a 6- and a 7-joint arm, random start and goal states (positions, and in
most cases moving starts and goals: non-zero velocities and accelerations),
the duration of the core's time-synchronised jerk-limited motion against
Ruckig's for the same limits and synchronisation, and the calculation times
(both natively measured: ours the median of five calls per case in
`low_level_bench`, Ruckig's its own `calculation_duration`), in the same run.

Targets: durations within 1e-6 relative of Ruckig's on >= 99.9 % of the cases
and never shorter beyond that (every one of ours is also integrated phase by
phase natively: it must reach the goal within 1e-8 and keep every limit, so a
shorter one would show up as a violation); median calculation time <= 2x
Ruckig's.

The native side is `low_level_bench` (benchmarks/low_level_native.cpp, built
with TARVOX_BUILD_TESTS). Ruckig is a benchmark-only dependency
(requirements-bench.txt).

Usage: python benchmarks/low_level.py [--cases N] [--bench PATH] [--seed S]
           [--sync time|phase|none|if-necessary] [--velocity]
"""

import argparse
import subprocess
import sys
from pathlib import Path

import numpy as np
from ruckig import (
    ControlInterface,
    InputParameter,
    OutputParameter,
    Result,
    Ruckig,
    Synchronization,
)

SYNC = {
    "phase": (0, Synchronization.Phase),
    "time": (1, Synchronization.Time),
    "if-necessary": (2, Synchronization.TimeIfNecessary),
    "none": (3, Synchronization.No),
}


def find_bench(explicit):
    if explicit:
        return Path(explicit)
    root = Path(__file__).resolve().parent.parent
    found = sorted(root.glob("build/*/core/low_level_bench"))
    if not found:
        sys.exit("low_level_bench not found; build with TARVOX_BUILD_TESTS=ON or pass --bench")
    return found[0]


def random_state(rng, vmax, amax, jmax, moving, sign):
    """A state at which the velocity limit can be kept (|v + sign a|a| / 2j| <= vmax):
    sign +1 for a start (after it), -1 for a goal (before it)."""
    n = len(vmax)
    p = rng.uniform(-2.0, 2.0, n)
    if not moving:
        return p, np.zeros(n), np.zeros(n)
    while True:
        v = rng.uniform(-1.0, 1.0, n) * vmax * (rng.random(n) < 0.8)
        a = rng.uniform(-1.0, 1.0, n) * amax * (rng.random(n) < 0.7)
        if np.all(np.abs(v + sign * a * np.abs(a) / (2 * jmax)) <= vmax * 0.999) and np.all(
            np.abs(v) <= vmax * 0.999
        ):
            return p, v, a


def make_cases(rng, dof, cases):
    out = []
    for _ in range(cases):
        vmax = rng.uniform(0.5, 3.0, dof)
        amax = rng.uniform(1.0, 10.0, dof)
        jmax = rng.uniform(5.0, 200.0, dof)
        moving = rng.random() < 0.8
        start = random_state(rng, vmax, amax, jmax, moving, 1.0)
        goal = random_state(rng, vmax, amax, jmax, moving and rng.random() < 0.75, -1.0)
        out.append((start, goal, vmax, amax, jmax))
    return out


def ruckig(case, sync, velocity):
    (p0, v0, a0), (pf, vf, af), vmax, amax, jmax = case
    n = len(p0)
    otg = Ruckig(n, 0.001)
    inp = InputParameter(n)
    inp.current_position, inp.current_velocity, inp.current_acceleration = (
        list(p0),
        list(v0),
        list(a0),
    )
    inp.target_position, inp.target_velocity, inp.target_acceleration = list(pf), list(vf), list(af)
    inp.max_velocity, inp.max_acceleration, inp.max_jerk = list(vmax), list(amax), list(jmax)
    inp.synchronization = sync
    if velocity:
        inp.control_interface = ControlInterface.Velocity
    output = OutputParameter(n)
    try:
        result = otg.update(inp, output)
    except RuntimeError:
        return None, None
    if result not in (Result.Working, Result.Finished):
        return None, None
    return output.trajectory.duration, output.calculation_duration


def run_arm(bench, rng, dof, cases, sync_name, velocity):
    sync_code, sync = SYNC[sync_name]
    data = make_cases(rng, dof, cases)
    lines, reference = [], []
    for case in data:
        reference.append(ruckig(case, sync, velocity))
        (p0, v0, a0), (pf, vf, af), vmax, amax, jmax = case
        fields = [f"{dof} {sync_code} {1 if velocity else 0}"]
        for i in range(dof):
            fields.append(
                " ".join(
                    repr(float(x))
                    for x in (p0[i], v0[i], a0[i], pf[i], vf[i], af[i], vmax[i], amax[i], jmax[i])
                )
            )
        lines.append(" ".join(fields))
    out = subprocess.run(
        [str(bench)], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True
    ).stdout.split("\n")
    results = [line.split() for line in out if line.strip()]
    ratios, ours_us, theirs_us, failed, invalid, skipped, worst = [], [], [], 0, 0, 0, 0.0
    for r, (ref, ref_us) in zip(results, reference):
        if ref is None:
            skipped += 1
            continue
        duration, ok, micros, violation = float(r[0]), int(r[1]), float(r[2]), float(r[3])
        theirs_us.append(ref_us)
        ours_us.append(micros)
        worst = max(worst, violation)
        if duration < 0:
            failed += 1
            continue
        if not ok:
            invalid += 1
        ratios.append(duration / ref if ref > 0 else (1.0 if duration == 0 else np.inf))
    ratios = np.array(ratios)
    within = np.abs(ratios - 1) <= 1e-6
    counted = len(theirs_us)
    print(
        f"{dof}-DoF, {cases} random cases, synchronisation {sync_name}"
        f"{', velocity interface' if velocity else ''} ({skipped} rejected by Ruckig):"
    )
    print(
        f"  duration / Ruckig's: median {np.median(ratios):.9f}  min {ratios.min():.9f}"
        f"  max {ratios.max():.6f}  p99 {np.percentile(ratios, 99):.6f}"
    )
    print(
        f"  within 1e-6: {within.sum()}/{counted} ({100 * within.sum() / counted:.3f} %)"
        f"   shorter than 1 - 1e-6: {(ratios < 1 - 1e-6).sum()}"
        f"   no trajectory: {failed}   failing the native check: {invalid}"
        f"   largest limit excess: {worst:.3g}"
    )
    ratio_us = np.median(ours_us) / np.median(theirs_us)
    p95_ratio = np.percentile(ours_us, 95) / np.percentile(theirs_us, 95)
    print(
        f"  calculation time: ours median {np.median(ours_us):.2f} us, Ruckig's"
        f" {np.median(theirs_us):.2f} us, ratio {ratio_us:.2f}"
        f" (p95: ours {np.percentile(ours_us, 95):.2f} us, Ruckig's"
        f" {np.percentile(theirs_us, 95):.2f} us, ratio {p95_ratio:.2f})"
    )
    ok = (
        within.sum() >= 0.999 * counted
        and (ratios < 1 - 1e-6).sum() == 0
        and failed == 0
        and invalid == 0
    )
    print(
        f"  targets: durations {'met' if ok else 'MISSED'},"
        f" time <= 2x {'met' if ratio_us <= 2 else 'MISSED'}"
    )
    return ok and ratio_us <= 2


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cases", type=int, default=10000)
    parser.add_argument("--bench")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--sync", choices=sorted(SYNC), default="time")
    parser.add_argument("--velocity", action="store_true")
    args = parser.parse_args()
    bench = find_bench(args.bench)
    rng = np.random.default_rng(args.seed)
    ok = True
    for dof in (6, 7):
        ok = run_arm(bench, rng, dof, args.cases, args.sync, args.velocity) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
