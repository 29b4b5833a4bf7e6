"""Speed of forward and inverse kinematics called from Python.

For one model per solver family (and, unless --skip-catalogue, for every
catalogue model) this prints:

- FK: time per `RobotArm.calculate_tcp` call from Python;
- IK: median time per `RobotArm.inverse_kinematics(frame, reference)` call and the
  success rate over random reachable targets (the TCP of a random position within
  the limits) with random references (another random position);
- the binding's own call overhead, measured in the same run with trivial bound
  calls (`Frame.Identity()`, which also returns a new Frame, and reading
  `arm.number_joints`), and the ratio of the Python-side cost of a kinematics call
  (Python time minus native time) to that overhead;
- member reads (`arm.name`, `arm.origin`, `waypoint.position`) against the
  trivial call, and FK with the joint position given as a numpy float64 array
  against the same call with a list;
- the native figures of the same models from the kinematics engine's own
  benchmark (`kinematics_bench`, built with TARVOX_BUILD_TESTS), when it is found.

Targets: native FK <= 1 us for a 6-7 joint arm; closed-form IK <= 10 us; numeric
IK median <= 100 us; success >= 99.5 %; the Python-side cost of an FK or IK
call at most twice the binding's own call overhead; a member read at most twice
the trivial call; FK with an array no slower than with a list
(5 % measuring slack). The summary line names every target missed.

Usage: PYTHONPATH=build/<dir>/python python benchmarks/kinematics.py
           [--targets N] [--catalogue-targets M] [--skip-catalogue] [--bench PATH]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import tarvox
from tarvox import Frame, robots

FAMILY_MODELS = {
    "UniversalRobots": "UniversalUR5e",
    "SphericalWrist": "KukaKR6R700sixx",
    "Numeric": "FrankaPanda",
}


def catalogue_names():
    return [
        name
        for name, value in vars(robots).items()
        if isinstance(value, type)
        and issubclass(value, tarvox.RobotArm)
        and value is not tarvox.RobotArm
        and name not in ("CustomRobot",)
    ]


def per_call(function, count):
    """Seconds per call of `function()` over `count` calls (best of three runs)."""
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        for _ in range(count):
            function()
        best = min(best, (time.perf_counter() - start) / count)
    return best


def random_positions(arm, count, rng):
    lower = np.array(arm.min_position)
    upper = np.array(arm.max_position)
    return [list(v) for v in rng.uniform(lower, upper, size=(count, len(lower)))]


def measure_model(name, targets, seed):
    arm = getattr(robots, name)()
    rng = np.random.default_rng(seed)
    q = arm.default_position
    fk = per_call(lambda: arm.calculate_tcp(q), 20000)
    goals = [arm.calculate_tcp(p) for p in random_positions(arm, targets, rng)]
    references = random_positions(arm, targets, rng)
    times = []
    successes = 0
    for goal, reference in zip(goals, references):
        start = time.perf_counter()
        solution = arm.inverse_kinematics(goal, reference)
        times.append(time.perf_counter() - start)
        if solution is not None:
            reached = arm.calculate_tcp(solution)
            if (
                reached.translational_distance(goal) < 1e-6
                and reached.angular_distance(goal) < 1e-6
            ):
                successes += 1
    return {
        "fk": fk,
        "ik_median": statistics.median(times),
        "success": successes / targets,
        "dof": arm.degrees_of_freedom,
    }


def trivial_overheads():
    # Every figure, this reference included, is taken through a closure of the
    # same shape (`lambda: <expression>`), so that the Python-side cost of the
    # harness cancels out of the ratios.
    arm = robots.UniversalUR5e()
    identity = Frame.Identity
    return {
        "Frame.Identity()": per_call(lambda: identity(), 200000),
        "arm.number_joints": per_call(lambda: arm.number_joints, 200000),
    }


def member_reads():
    """Seconds per read of members that refer into their object."""
    arm = robots.FrankaPanda()
    waypoint = tarvox.Waypoint([0.1] * 7)
    return {
        "arm.name": per_call(lambda: arm.name, 200000),
        "arm.origin": per_call(lambda: arm.origin, 200000),
        "waypoint.position": per_call(lambda: waypoint.position, 200000),
    }


def array_against_list():
    """Seconds per FK call with the position as a list and as a float64 array."""
    arm = robots.FrankaPanda()
    as_list = list(arm.default_position)
    as_array = np.array(as_list, dtype=np.float64)
    # Interleaved rounds, best of each, so that a change of machine load between
    # the two does not decide the ratio.
    best = {"list": float("inf"), "array": float("inf")}
    for _ in range(5):
        best["list"] = min(best["list"], per_call(lambda: arm.calculate_tcp(as_list), 20000))
        best["array"] = min(best["array"], per_call(lambda: arm.calculate_tcp(as_array), 20000))
    return best


def find_native_bench(explicit):
    if explicit:
        return Path(explicit)
    candidates = []
    for entry in sys.path:
        if entry:
            candidates.append(Path(entry).resolve().parent / "core" / "kinematics_bench")
    root = Path(__file__).resolve().parent.parent
    candidates += sorted(root.glob("build/*/core/kinematics_bench"))
    for candidate in candidates:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    return None


def native_figures(bench, targets, names):
    """Per model: family, FK ns, IK median us, success, from kinematics_bench."""
    if bench is None:
        return {}
    output = subprocess.run(
        [str(bench), str(targets), *names], capture_output=True, text=True, check=True, timeout=3600
    ).stdout
    figures = {}
    row = re.compile(
        r"^(\w+)\s+(\w+)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)%"
    )
    for line in output.splitlines():
        match = row.match(line)
        if match:
            figures[match.group(1)] = {
                "family": match.group(2),
                "fk": float(match.group(4)) * 1e-9,
                "ik_median": float(match.group(5)) * 1e-6,
                "success": float(match.group(8)) / 100.0,
            }
    return figures


def family_guess(name, arm_dof):
    for family, model in FAMILY_MODELS.items():
        if model == name:
            return family
    return "Numeric" if arm_dof != 6 else "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--targets",
        type=int,
        default=10000,
        help="IK targets per model of the solver families (default 10000)",
    )
    parser.add_argument(
        "--catalogue-targets",
        type=int,
        default=1000,
        help="IK targets per model of the whole catalogue (default 1000)",
    )
    parser.add_argument("--skip-catalogue", action="store_true")
    parser.add_argument("--bench", help="path of the native kinematics_bench")
    args = parser.parse_args()

    overhead = trivial_overheads()
    reference = overhead["Frame.Identity()"]
    print("binding's own call overhead (same run):")
    for label, seconds in overhead.items():
        print(f"  {label:<20} {seconds * 1e9:8.0f} ns")

    missed = []
    print("\nmember reads against Frame.Identity() (target <= 2.00x):")
    for label, seconds in member_reads().items():
        ratio = seconds / reference
        print(f"  {label:<20} {seconds * 1e9:8.0f} ns  {ratio:6.2f}x")
        if ratio > 2.0:
            missed.append(f"{label} read {ratio:.2f}x")
    fk_inputs = array_against_list()
    ratio = fk_inputs["array"] / fk_inputs["list"]
    print(
        f"\nFK with a numpy array {fk_inputs['array'] * 1e9:.0f} ns, with a list "
        f"{fk_inputs['list'] * 1e9:.0f} ns: {ratio:.2f}x (target <= 1.00x)"
    )
    if ratio > 1.05:
        missed.append(f"FK with an array {ratio:.2f}x a list")

    bench = find_native_bench(args.bench)
    print(f"native benchmark: {bench if bench else 'not found (native columns empty)'}")

    print(f"\nsolver families ({args.targets} IK targets each):")
    header = (
        f"{'family':<16} {'model':<18} {'FK py ns':>9} {'FK nat ns':>9} {'FK ovh/ref':>10} "
        f"{'IK py us':>9} {'IK nat us':>9} {'IK ovh/ref':>10} {'success':>9}"
    )
    print(header)
    native = native_figures(bench, args.targets, list(FAMILY_MODELS.values()))
    for family, name in FAMILY_MODELS.items():
        result = measure_model(name, args.targets, seed=1)
        nat = native.get(name)
        print_row(family, name, result, nat, reference)
        missed += targets_missed(family, name, result, nat, reference)

    if args.skip_catalogue:
        print_summary(missed)
        return
    names = catalogue_names()
    print(f"\nwhole catalogue ({args.catalogue_targets} IK targets per model):")
    print(header)
    native = native_figures(bench, args.catalogue_targets, names)
    by_family = {}
    for name in names:
        result = measure_model(name, args.catalogue_targets, seed=2)
        nat = native.get(name)
        family = nat["family"] if nat else family_guess(name, result["dof"])
        print_row(family, name, result, nat, reference)
        by_family.setdefault(family, []).append(result)
        missed += targets_missed(family, name, result, nat, reference)
    print("\nper family (median of the per-model figures; success pooled):")
    for family, results in by_family.items():
        print(
            f"  {family:<16} models {len(results):2d}  "
            f"FK py {statistics.median(r['fk'] for r in results) * 1e9:7.0f} ns  "
            f"IK py median {statistics.median(r['ik_median'] for r in results) * 1e6:8.2f} us  "
            f"success {100 * statistics.mean(r['success'] for r in results):7.3f} %"
        )
    print_summary(missed)


def targets_missed(family, name, result, nat, reference):
    """The targets of one model that its figures miss, as short texts."""
    missed = []
    if result["success"] < 0.995:
        missed.append(f"{name} success {100 * result['success']:.2f} %")
    if nat:
        limit = 100e-6 if family == "Numeric" else 10e-6
        if nat["ik_median"] > limit:
            missed.append(f"{name} native IK {nat['ik_median'] * 1e6:.1f} us")
        if nat["fk"] > 1e-6:
            missed.append(f"{name} native FK {nat['fk'] * 1e9:.0f} ns")
        overhead = max(result["fk"] - nat["fk"], 0.0) / reference
        if overhead > 2.0:
            missed.append(f"{name} FK overhead {overhead:.2f}x")
        overhead = max(result["ik_median"] - nat["ik_median"], 0.0) / reference
        if overhead > 2.0:
            missed.append(f"{name} IK overhead {overhead:.2f}x")
    return missed


def print_summary(missed):
    print(f"\ntargets missed: {'; '.join(missed) if missed else 'none'}")


def print_row(family, name, result, nat, reference):
    def us(seconds):
        return f"{seconds * 1e6:9.2f}" if seconds is not None else f"{'-':>9}"

    def ns(seconds):
        return f"{seconds * 1e9:9.0f}" if seconds is not None else f"{'-':>9}"

    def ratio(python, native_seconds):
        if native_seconds is None:
            return f"{'-':>10}"
        return f"{max(python - native_seconds, 0.0) / reference:10.2f}"

    print(
        f"{family:<16} {name:<18} {ns(result['fk'])} {ns(nat['fk'] if nat else None)} "
        f"{ratio(result['fk'], nat['fk'] if nat else None)} {us(result['ik_median'])} "
        f"{us(nat['ik_median'] if nat else None)} "
        f"{ratio(result['ik_median'], nat['ik_median'] if nat else None)} "
        f"{100 * result['success']:8.2f}%"
    )


if __name__ == "__main__":
    main()
