"""Speed of trajectory sampling, saving, loading and reading from Python.

For a 10,000-sample, 7-DoF trajectory (a smooth test-made motion) this prints:

- at_time: time per `Trajectory.at_time(t)` call at random times, against a
  trivial bound call (`len(trajectory)`) measured in the same run;
- to_json / from_json: samples per second, against `json.dumps` / `json.loads`
  of the same data (the eight fields as Python lists in a dict);
- reading `positions` (a new list of 10,000 lists of 7 floats), against building
  the same nested list in Python from the stored data (`[list(row) for row in rows]`).

Target: to_json and from_json at least as fast as json.dumps and json.loads on
the same data (ratio >= 1).

Usage: PYTHONPATH=build/<dir>/python python benchmarks/trajectory.py [--samples N] [--dofs D]
"""

import argparse
import json
import math
import random
import time

from tarvox import Trajectory


def best_of_pair(first, second, repeat=7):
    """Best seconds per call of `first()` and of `second()`, measured alternately so
    that a change in the machine's load affects both alike."""
    best = [float("inf"), float("inf")]
    for _ in range(repeat):
        for k, function in enumerate((first, second)):
            start = time.perf_counter()
            function()
            best[k] = min(best[k], time.perf_counter() - start)
    return best


def make_trajectory(samples, dofs):
    step = 0.004
    times = [i * step for i in range(samples)]
    positions, velocities, accelerations = [], [], []
    for t in times:
        positions.append([math.sin(0.3 * t + j) * (1 + 0.1 * j) for j in range(dofs)])
        velocities.append([0.3 * math.cos(0.3 * t + j) * (1 + 0.1 * j) for j in range(dofs)])
        accelerations.append([-0.09 * math.sin(0.3 * t + j) * (1 + 0.1 * j) for j in range(dofs)])
    state = (dofs, "benchmark", "motion", times[-1], times, positions, velocities, accelerations)
    trajectory = Trajectory.__new__(Trajectory)
    trajectory.__setstate__(state)
    document = dict(
        zip(
            [
                "degrees_of_freedom",
                "id",
                "motion",
                "duration",
                "times",
                "positions",
                "velocities",
                "accelerations",
            ],
            state,
        )
    )
    return trajectory, document


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=10_000)
    parser.add_argument("--dofs", type=int, default=7)
    args = parser.parse_args()

    trajectory, document = make_trajectory(args.samples, args.dofs)
    n = args.samples
    print(f"trajectory: {n} samples, {args.dofs} DoF, duration {trajectory.duration:g} s")

    # at_time at random times, against a trivial bound call.
    rng = random.Random(1)
    query_times = [rng.uniform(0.0, trajectory.duration) for _ in range(10_000)]
    at_time = trajectory.at_time

    def sample_all():
        for t in query_times:
            at_time(t)

    def trivial_all():
        for _ in query_times:
            len(trajectory)

    at_time_s, trivial_s = (s / len(query_times) for s in best_of_pair(sample_all, trivial_all))
    print(
        f"at_time:        {at_time_s * 1e6:8.2f} us per call "
        f"({at_time_s / trivial_s:.1f}x a trivial bound call, {trivial_s * 1e6:.2f} us)"
    )

    # Saving and loading, against the standard library on the same data.
    text = trajectory.to_json()
    std_text = json.dumps(document)
    to_json_s, dumps_s = best_of_pair(trajectory.to_json, lambda: json.dumps(document))
    from_json_s, loads_s = best_of_pair(
        lambda: Trajectory.from_json(text), lambda: json.loads(std_text)
    )
    print(
        f"to_json:        {n / to_json_s:12,.0f} samples/s   json.dumps: {n / dumps_s:12,.0f} "
        f"samples/s   ratio {dumps_s / to_json_s:.2f}  ({len(text):,} vs {len(std_text):,} bytes)"
    )
    print(
        f"from_json:      {n / from_json_s:12,.0f} samples/s   json.loads: {n / loads_s:12,.0f} "
        f"samples/s   ratio {loads_s / from_json_s:.2f}"
    )

    # Reading the positions: a new nested list per read.
    rows = document["positions"]
    positions_s, python_copy_s = best_of_pair(
        lambda: trajectory.positions, lambda: [list(row) for row in rows]
    )
    print(
        f"positions read: {positions_s * 1e3:8.2f} ms   "
        f"(Python copy of the same nested list: {python_copy_s * 1e3:.2f} ms, "
        f"ratio {python_copy_s / positions_s:.2f})"
    )

    missed = [
        name
        for name, ratio in [("to_json", dumps_s / to_json_s), ("from_json", loads_s / from_json_s)]
        if ratio < 1.0
    ]
    print(
        "below target (ratio >= 1 against the standard library):",
        ", ".join(missed) if missed else "none",
    )


if __name__ == "__main__":
    main()
