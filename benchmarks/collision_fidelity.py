"""How well Environment.check_collision matches the real arms.

For every catalogue arm with a public model (tools/collision_geometry/models.py),
5,000 uniform joint positions (fixed seed) are checked by our collision model and by
exact triangle-mesh tests on the public model's link meshes (python-fcl), in three
scenes: self-collision, a floor slab whose top is the base plane, and a 0.2 m box in
the workspace. A real collision is a penetration deeper than 1 mm: each mesh is shrunk
by 0.5 mm along its vertex normals before the test (the box by 0.5 mm per face).
Adjacent links are joined in the real arm and are not compared. check_collision
answers for a whole scene, so the floor and box scenes count the arm's own
collisions too (real: self-collision or touching the obstacle).

Prints per arm and scene: real %, ours %, false positives (we collide, real free) and
false negatives (real collides, we say free), and checks every target:
false negatives <= 0.5 % in every scene; false positives <= 3 % self and box,
<= 2 % floor; every arm free at its all-zero and default position wherever the real
arm is. Exits non-zero when a target is missed.

    scripts/bench collision_fidelity [-- --samples N --only MODEL ...]
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools" / "collision_geometry"))
import models as M  # noqa: E402

SHRINK = 0.0005  # per surface: two surfaces make the 1 mm threshold
BOX = 0.2
TARGET_FN = 0.5
TARGET_FP = {"self": 3.0, "floor": 2.0, "box": 3.0}


class RealArm:
    """The public model's link meshes in our link frames, as fcl objects."""

    def __init__(self, name: str, entry: dict):
        import fcl
        import trimesh

        self.chain = M.Chain.from_entry(entry)
        pm = M.load_public(name)
        al = M.align(self.chain, pm)
        if al.residual > 0.002:
            raise RuntimeError(
                f"{name}: the public model does not line up ({al.residual * 1000:.1f} mm)"
            )
        self.source = pm.source
        self.bodies, self.low, self.spheres = [], [], []
        for v, f in M.meshes_in_our_frames(pm, al):
            tm = trimesh.Trimesh(v, f, process=True)
            vs = tm.vertices - SHRINK * tm.vertex_normals
            bvh = fcl.BVHModel()
            bvh.beginModel(len(vs), len(tm.faces))
            bvh.addSubModel(vs, tm.faces)
            bvh.endModel()
            self.bodies.append(fcl.CollisionObject(bvh, fcl.Transform()))
            self.low.append(vs)
            c = vs.mean(0)
            self.spheres.append((c, float(np.linalg.norm(vs - c, axis=1).max())))
        n = len(self.bodies)
        self.pairs = [(i, j) for i in range(n) for j in range(i + 2, n)]

    def _place(self, frames):
        import fcl

        for obj, t in zip(self.bodies, frames):
            obj.setTransform(fcl.Transform(t[:3, :3], t[:3, 3]))

    def check(self, q, box_center) -> tuple:
        import fcl

        fr = self.chain.frames(q)
        self._place(fr)
        req = fcl.CollisionRequest()
        centres = [M.apply(t, s[0][None])[0] for t, s in zip(fr, self.spheres)]
        hit_self = False
        for i, j in self.pairs:
            if np.linalg.norm(centres[i] - centres[j]) > self.spheres[i][1] + self.spheres[j][1]:
                continue
            if fcl.collide(self.bodies[i], self.bodies[j], req, fcl.CollisionResult()):
                hit_self = True
                break
        hit_floor = any(
            (M.apply(t, v)[:, 2] < 0.0).any() for t, v in zip(fr[1:], self.low[1:]) if len(v)
        )
        box = fcl.CollisionObject(fcl.Box(*(3 * [BOX - 2 * SHRINK])), fcl.Transform(box_center))
        hit_box = any(
            fcl.collide(b, box, req, fcl.CollisionResult())
            for b, c, s in zip(self.bodies, centres, self.spheres)
            if np.abs(c - box_center).max() <= s[1] + BOX / 2
        )
        return hit_self, hit_floor, hit_box


class Ours:
    """Our collision model through the tarvox module."""

    def __init__(self, name: str, box_center):
        import tarvox

        robot = getattr(tarvox.robots, name)()
        self.self_env = tarvox.Environment(robot)
        self.floor_env = tarvox.Environment(robot)
        self.floor_env.add_obstacle(tarvox.Box(6.0, 6.0, 0.5), tarvox.Frame(z=-0.25))
        self.box_env = tarvox.Environment(robot)
        x, y, z = (float(c) for c in box_center)
        self.box_env.add_obstacle(tarvox.Box(BOX, BOX, BOX), tarvox.Frame(x=x, y=y, z=z))

    def check(self, q) -> tuple:
        q = [float(x) for x in q]
        return (
            self.self_env.check_collision(q),
            self.floor_env.check_collision(q),
            self.box_env.check_collision(q),
        )


class OursCapsules:
    """The catalogue's pieces checked by the data tool's own model (capsules in numpy,
    convex pieces through python-fcl): for measuring the data before the module reads
    it."""

    def __init__(self, name: str, entry: dict, box_center):
        import fit

        self.fit = fit
        self.chain = M.Chain.from_entry(entry)
        self.bodies = entry["collision"]["bodies"]
        skip = {tuple(p) for p in entry["collision"]["skip_pairs"]}
        self.pairs = [p for p in self.fit_pairs() if p not in skip]
        self.box = np.asarray(box_center)
        self._hulls = {}

    def fit_pairs(self):
        n = len(self.bodies)
        return [(i, j) for i in range(n) for j in range(i + 1, n)]

    def check(self, q) -> tuple:

        qs = np.asarray(q, float)[None]
        dist = self.fit.body_distances(self.chain, self.bodies, qs)
        hit_self = any(dist[p][0] < 0 for p in self.pairs)
        fr = self.chain.frames(q)
        hit_floor = hit_box = False
        t = np.linspace(0, 1, 41)[:, None]
        for k, (f, pieces) in enumerate(zip(fr, self.bodies)):
            for p in pieces:
                if "vertices" in p:
                    v = M.apply(f, np.asarray(p["vertices"], float))
                    if k > 0 and v[:, 2].min() < 0:
                        hit_floor = True
                    if k > 0 and not hit_box:
                        hit_box = self._convex_touches_box(p, f)
                    continue
                a, b = M.apply(f, np.array([p["a"], p["b"]]))
                if k > 0 and min(a[2], b[2]) - p["radius"] < 0:
                    hit_floor = True
                if k == 0:
                    continue  # the base is never checked against static obstacles
                pts = a + t * (b - a)
                d = np.linalg.norm(np.maximum(np.abs(pts - self.box) - BOX / 2, 0), axis=1).min()
                if d < p["radius"]:
                    hit_box = True
        return hit_self, hit_floor, hit_box

    def _convex_touches_box(self, p, f) -> bool:
        import convex
        import fcl

        key = id(p)
        if key not in self._hulls:
            self._hulls[key] = fcl.CollisionObject(convex.from_json(p).geometry(), fcl.Transform())
        obj = self._hulls[key]
        obj.setTransform(fcl.Transform(f[:3, :3], f[:3, 3]))
        box = fcl.CollisionObject(fcl.Box(BOX, BOX, BOX), fcl.Transform(self.box))
        return bool(fcl.collide(obj, box, fcl.CollisionRequest(), fcl.CollisionResult()))


def box_center_for(chain: M.Chain) -> np.ndarray:
    """In front of the arm at half its reach, at the height of the second joint."""
    z2 = chain.frames(np.zeros(chain.dof))[2][2, 3]
    return np.array([0.5 * chain.reach, 0.0, max(z2, BOX / 2 + 0.05)])


def main(argv=None) -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--samples", type=int, default=5000)
    ap.add_argument("--seed", type=int, default=2024)
    ap.add_argument("--only", nargs="*")
    ap.add_argument(
        "--capsules", action="store_true", help="check the data in numpy, not through the module"
    )
    args = ap.parse_args(argv)
    cat = M.load_catalogue()
    names = [n for n in M.SOURCES if not args.only or n in args.only]
    scenes = ("self", "floor", "box")
    missed = []
    print(f"{args.samples} uniform joint positions per arm (seed {args.seed}); % of positions")
    print(f"{'arm':18s} {'scene':6s} {'real %':>7s} {'ours %':>7s} {'FP %':>6s} {'FN %':>6s}")
    for name in names:
        real = RealArm(name, cat[name])
        centre = box_center_for(real.chain)
        ours = OursCapsules(name, cat[name], centre) if args.capsules else Ours(name, centre)
        rng = np.random.default_rng(args.seed)
        qs = real.chain.sample(rng, args.samples)
        r = np.array([real.check(q, centre) for q in qs])
        # check_collision answers for the whole scene: the arm itself and the obstacle
        r[:, 1:] |= r[:, :1]
        o = np.array([ours.check(q) for q in qs])
        o[:, 1:] |= o[:, :1]
        for s, scene in enumerate(scenes):
            fp = 100.0 * np.mean(o[:, s] & ~r[:, s])
            fn = 100.0 * np.mean(r[:, s] & ~o[:, s])
            ok = fn <= TARGET_FN and fp <= TARGET_FP[scene]
            print(
                f"{name:18s} {scene:6s} {100 * r[:, s].mean():7.2f} {100 * o[:, s].mean():7.2f} "
                f"{fp:6.2f} {fn:6.2f}  {'ok' if ok else 'MISSED'}"
            )
            if not ok:
                missed.append(
                    f"{name} {scene}: FP {fp:.2f} % (<= {TARGET_FP[scene]}), FN {fn:.2f} % (<= {TARGET_FN})"
                )
        for label, q in (
            ("zero", np.zeros(real.chain.dof)),
            ("default", real.chain.default_position()),
        ):
            rr, oo = np.array(real.check(q, centre)), np.array(ours.check(q))
            rr[1:] |= rr[0]
            oo[1:] |= oo[0]
            for s, scene in enumerate(scenes[:2]):
                if not rr[s] and oo[s]:
                    missed.append(
                        f"{name}: collides ({scene}) at its {label} position, the real arm is free"
                    )
        sys.stdout.flush()
    if missed:
        print("targets missed:")
        for m in missed:
            print("  " + m)
        return 1
    print("all targets met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
