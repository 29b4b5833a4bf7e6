"""Planning time of arms whose cast links are convex pieces, against the same arm
with every convex piece replaced by a capsule that encloses it.

For each arm (KukaKR6R700sixx, ABBIRB1600612, FanucLRMate200iD7L) a cluttered cell
scaled to the arm's reach (floor, pillar, wall, beam, crate) and random start/goal
pairs that both variants accept (both ends free, the straight joint-space segment
blocked in the convex variant, so that every plan searches): `Planner.plan` from
Python, over two seeds, with the arm's own pieces and with the enclosing capsules
(made here: the vertices' principal axis, the smallest radius around it, each
capsule tagged `link=<i>` like the piece it replaces). A link whose enclosing
capsules would make the arm collide with itself at its default position (the
capsules are fatter than the castings, and the pairs the model data skips no
longer hold for changed geometry) gets its capsules thinned, by one factor, just
enough for the arm to be free there; the factors are printed. Printed per arm: the
pairs both variants plan, the median planning time of each, the median per-pair
ratio, and the ratio of the total times.

The capsule arm is a harder case than its checks alone make it: its capsules are
fatter than the castings, and the self pairs that the model data skips are checked
for them wherever they do not touch at the default position, so it is free in far
fewer positions (a KR6 of such capsules in about 6 % of uniform positions, the
convex one in about 90 %) and its searches go round more. The ratio compares whole
plans over the pairs both variants accept.

Target: total and median per-pair ratio (convex pieces / capsules) <= 1.3. Each
plan is bounded to 5 s (a plan cut short fails in that variant and its pair is
left out).

Usage: python benchmarks/planning_convex.py [--pairs N] [--seeds K] [--arms NAME ...]
"""

import argparse
import os
import statistics
import sys
import time

# numpy's BLAS threads would spin beside the planner after each capsule fit.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import tarvox  # noqa: E402
from tarvox import Box, Capsule, Environment, Frame, Obstacle, Planner, robots

ARMS = ["KukaKR6R700sixx", "ABBIRB1600612", "FanucLRMate200iD7L"]


def points_of(frame, vertices):
    m = np.array(frame.matrix, dtype=float).reshape(4, 4)
    v = np.asarray(vertices, dtype=float)
    return v @ m[:3, :3].T + m[:3, 3]


def enclosing_capsule(points):
    """The capsule around the points along the principal axis that gives the
    smallest capsule: (centre, unit axis, length, radius)."""
    mean = points.mean(axis=0)
    _, vectors = np.linalg.eigh(np.cov((points - mean).T) if len(points) > 1 else np.eye(3))
    best = None
    for k in range(3):
        u = vectors[:, k] / np.linalg.norm(vectors[:, k])
        d = points - mean
        s = d @ u
        rho2 = np.maximum((d * d).sum(axis=1) - s * s, 0.0)
        r = np.sqrt(rho2.max())
        h = np.sqrt(np.maximum(r * r - rho2, 0.0))
        low, high = (s + h).min(), (s - h).max()
        if low > high:
            low = high = 0.5 * (low + high)
        a, b = mean + low * u, mean + high * u
        ab = b - a
        t = np.clip(((points - a) @ ab) / max(ab @ ab, 1e-300), 0.0, 1.0)
        r = np.linalg.norm(a + t[:, None] * ab - points, axis=1).max() + 1e-6
        volume = np.pi * r * r * (np.linalg.norm(ab) + 4.0 / 3.0 * r)
        if best is None or volume < best[0]:
            best = (volume, 0.5 * (a + b), u, float(np.linalg.norm(ab)), float(r))
    return best[1:]


def capsule_frame(centre, axis):
    z = axis / np.linalg.norm(axis)
    helper = np.array([1.0, 0.0, 0.0]) if abs(z[0]) < 0.9 else np.array([0.0, 1.0, 0.0])
    x = np.cross(helper, z)
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    m = np.eye(4)
    m[:3, 0], m[:3, 1], m[:3, 2], m[:3, 3] = x, y, z, centre
    return Frame.from_matrix([float(v) for v in m.reshape(-1)])


def with_capsules(arm, thinned):
    """The arm's link obstacles with every convex piece replaced by its capsule;
    links whose capsules collide with the arm at rest thinned (recorded in
    `thinned`: link tag -> radius factor)."""
    original = list(arm.link_obstacles)
    capsules = []
    for o in original:
        if type(o.collision).__name__ != "Convex":
            capsules.append(None)
            continue
        capsules.append(
            (o.name, *enclosing_capsule(points_of(o.origin, o.collision.vertices)), o.tags)
        )

    def make(factors):
        """Capsules for the links in `factors` (scaled by their factor), the
        original pieces elsewhere."""
        pieces = []
        for o, c in zip(original, capsules):
            if c is None or c[-1][0] not in factors:
                pieces.append(o)
                continue
            name, centre, axis, length, radius, tags = c
            pieces.append(
                Obstacle(
                    name,
                    Capsule(radius * factors[tags[0]], max(length, 1e-6)),
                    capsule_frame(centre, axis),
                    tags=list(tags),
                )
            )
        return pieces

    def free(factors):
        arm.link_obstacles = make(factors)
        return not Environment(arm).check_collision(arm, list(arm.default_position))

    factors = {}
    for tag in dict.fromkeys(c[-1][0] for c in capsules if c is not None):
        if free(dict(factors, **{tag: 1.0})):
            factors[tag] = 1.0
            continue
        lo, hi = 0.0, 1.0
        for _ in range(12):
            mid = 0.5 * (lo + hi)
            lo, hi = (mid, hi) if free(dict(factors, **{tag: mid})) else (lo, mid)
        factors[tag] = lo
    arm.link_obstacles = make(factors)
    thinned.update({k: v for k, v in factors.items() if v < 1.0})
    return arm


def cell(reach):
    """Floor, pillar, wall, beam and crate, scaled to the arm's reach."""
    r = reach
    return [
        (Box(4 * r, 4 * r, 0.02), Frame.from_translation(0, 0, -0.02)),
        (Box(0.12, 0.12, 1.6 * r), Frame.from_translation(0.55 * r, 0.4 * r, 0.8 * r)),
        (Box(0.04, 1.6 * r, 1.2 * r), Frame.from_translation(-0.7 * r, 0, 0.6 * r)),
        (Box(1.6 * r, 0.08, 0.08), Frame.from_translation(0, -0.55 * r, 0.95 * r)),
        (Box(0.3 * r, 0.3 * r, 0.3 * r), Frame.from_translation(0.5 * r, -0.45 * r, 0.15 * r)),
    ]


def environment(arm, reach):
    env = Environment(arm)
    for shape, origin in cell(reach):
        env.add_obstacle(shape, origin)
    return env


def pairs_for(arm, envs, count, rng):
    lo = np.maximum(arm.min_position, -np.pi)
    hi = np.minimum(arm.max_position, np.pi)

    def free(q):
        return all(not env.check_collision(arm_, q) for arm_, env in envs)

    found = []
    for _ in range(200 * count):
        if len(found) == count:
            break
        a = [float(v) for v in rng.uniform(lo, hi)]
        b = [float(v) for v in rng.uniform(lo, hi)]
        if not (free(a) and free(b)):
            continue
        # The straight segment blocked somewhere (so that the plan searches).
        arm_, env = envs[0]
        blocked = any(
            env.check_collision(arm_, [x + t * (y - x) for x, y in zip(a, b)])
            for t in np.linspace(0.05, 0.95, 19)
        )
        if blocked:
            found.append((a, b))
    return found


def plan_times(arm, env, pairs, seeds, dt):
    planner = Planner(env, dt)
    # A bound on each call, so that a hard pair cannot hold the run up; a plan
    # cut short fails and its pair drops out of the comparison.
    planner.max_calculation_duration = 5.0
    times = {}
    for i, (a, b) in enumerate(pairs):
        for seed in range(seeds):
            planner.set_seed(seed)
            began = time.perf_counter()
            result = planner.plan(a, b)
            seconds = time.perf_counter() - began
            if isinstance(result, tarvox.Trajectory):
                times[(i, seed)] = seconds
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pairs", type=int, default=16)
    parser.add_argument("--seeds", type=int, default=2)
    parser.add_argument("--dt", type=float, default=0.004)
    parser.add_argument("--seed", type=int, default=5)
    parser.add_argument("--arms", nargs="*", default=ARMS)
    args = parser.parse_args()
    print(
        f"{'model':<20} {'plans':>5} {'convex ms':>10} {'capsules ms':>12} "
        f"{'median ratio':>12} {'total ratio':>11}"
    )
    worst = 0.0
    for name in args.arms:
        rng = np.random.default_rng(args.seed)
        convex_arm = getattr(robots, name)()
        thinned = {}
        capsule_arm = with_capsules(getattr(robots, name)(), thinned)
        reach = float(
            np.linalg.norm(
                np.array(convex_arm.calculate_tcp(convex_arm.default_position).matrix).reshape(
                    4, 4
                )[:3, 3]
            )
        )
        reach = max(reach, 0.5)
        convex_env = environment(convex_arm, reach)
        capsule_env = environment(capsule_arm, reach)
        pairs = pairs_for(
            convex_arm, [(convex_arm, convex_env), (capsule_arm, capsule_env)], args.pairs, rng
        )
        convex = plan_times(convex_arm, convex_env, pairs, args.seeds, args.dt)
        capsules = plan_times(capsule_arm, capsule_env, pairs, args.seeds, args.dt)
        both = sorted(set(convex) & set(capsules))
        note = ", ".join(f"{k} x{v:.2f}" for k, v in thinned.items()) or "none"
        if not both:
            print(f"{name:<20} no pair planned by both variants ({len(pairs)} pairs)")
            continue
        c = [convex[k] for k in both]
        p = [capsules[k] for k in both]
        median_ratio = statistics.median(x / y for x, y in zip(c, p))
        total_ratio = sum(c) / sum(p)
        worst = max(worst, median_ratio, total_ratio)
        print(
            f"{name:<20} {len(both):5d} {1e3 * statistics.median(c):10.1f} "
            f"{1e3 * statistics.median(p):12.1f} {median_ratio:12.2f} {total_ratio:11.2f}"
            f"   thinned capsules: {note}"
        )
        sys.stdout.flush()
    print(
        f"largest ratio convex pieces / enclosing capsules: {worst:.2f} "
        f"(target <= 1.3: {'met' if worst <= 1.3 else 'MISSED'})"
    )


if __name__ == "__main__":
    main()
