"""Chooses among enclosing fits by how often they collide where the real arm does not.

Every candidate of a body encloses the body's mesh, so none misses a real collision;
they differ in where their excess volume lies. The smallest volume is only a proxy:
what matters is whether the excess lies where other links go. Here the candidates are
compared on training joint positions (their own seed, not the benchmark's) against the
real meshes, as the fidelity benchmark compares them: self-collision, a floor at the
base plane, and a box of the benchmark's size elsewhere in the workspace. One body at a time takes the candidate with the fewest false
collisions given the others' current choice, for a few rounds (coordinate descent).
"""

from __future__ import annotations

import sys
from dataclasses import dataclass

import capsules as C
import convex as X
import models as M
import numpy as np

sys.path.insert(0, str(M.REPO / "benchmarks"))

TRAIN_SAMPLES = 6000
TRAIN_SEED = 11
SKIP_CLEARANCE = 0.01
ROUNDS = 3
CONVEX_COST = 0.0005  # in the cost's units: 0.15 % false collisions in self and box


@dataclass
class Training:
    chain: M.Chain
    frames: np.ndarray  # (samples, bodies, 4, 4)
    real_pair: dict  # (i, j) -> bool per sample, pairs two or more apart
    real_self: np.ndarray
    real_floor: np.ndarray  # the floor scene, the arm's own collisions included
    box: np.ndarray  # centre of a box of the benchmark's size, elsewhere in the workspace
    real_box: np.ndarray  # the box scene, the arm's own collisions included
    # pairs two or more apart whose real links touch at none of many more positions:
    # the catalogue skips them (fit.decide_skips), so their pieces may overlap
    never: frozenset = frozenset()

    @property
    def n(self) -> int:
        return len(self.real_self)


def training(name: str, entry: dict, samples: int = TRAIN_SAMPLES) -> Training:
    """Real collisions at the training positions, as the fidelity benchmark finds them
    (meshes shrunk by 0.5 mm: a collision is a penetration deeper than 1 mm)."""
    import fcl
    from collision_fidelity import BOX, SHRINK, RealArm, box_center_for

    real = RealArm(name, entry)
    chain = real.chain
    # the all-zero and default positions first: where the real arm is free there, a
    # false collision costs far more than anywhere else
    qs = np.vstack(
        [
            np.zeros(chain.dof),
            chain.default_position(),
            chain.sample(np.random.default_rng(TRAIN_SEED), samples),
        ]
    )
    samples = len(qs)
    frames = np.array([chain.frames(q) for q in qs])
    req = fcl.CollisionRequest()
    pair = {p: np.zeros(samples, bool) for p in real.pairs}
    floor = np.zeros(samples, bool)
    # the benchmark's box turned 45 degrees about the base: the same distance and height
    c = box_center_for(chain)
    centre = np.array([c[0] * np.sqrt(0.5), c[0] * np.sqrt(0.5), c[2]])
    box = fcl.CollisionObject(fcl.Box(*(3 * [BOX - 2 * SHRINK])), fcl.Transform(centre))
    boxed = np.zeros(samples, bool)
    for s in range(samples):
        fr = frames[s]
        real._place(fr)
        centres = [M.apply(t, sp[0][None])[0] for t, sp in zip(fr, real.spheres)]
        for i, j in real.pairs:
            if np.linalg.norm(centres[i] - centres[j]) > real.spheres[i][1] + real.spheres[j][1]:
                continue
            pair[(i, j)][s] = fcl.collide(
                real.bodies[i], real.bodies[j], req, fcl.CollisionResult()
            )
        floor[s] = any(
            (M.apply(t, v)[:, 2] < 0.0).any() for t, v in zip(fr[1:], real.low[1:]) if len(v)
        )
        boxed[s] = any(
            fcl.collide(b, box, req, fcl.CollisionResult())
            for b, c, sp in zip(real.bodies[1:], centres[1:], real.spheres[1:])
            if np.abs(c - centre).max() <= sp[1] + BOX / 2
        )
    selfc = np.any(list(pair.values()), axis=0)
    return Training(chain, frames, pair, selfc, floor | selfc, centre, boxed | selfc)


def _box_gap(w, centre) -> np.ndarray:
    """Least distance of the pieces to the box (capsule axes sampled at 41 points, as the
    benchmark's numpy check does; a convex piece: below zero where FCL finds them
    touching, otherwise a lower bound)."""
    import fcl
    from collision_fidelity import BOX

    t = np.linspace(0, 1, 41)[None, :, None]
    out = None
    for piece in w:
        if isinstance(piece, HullWorld):
            lower = np.abs(piece.centre - centre).max(1) - piece.hull.radius - BOX / 2
            d = lower.copy()
            box = fcl.CollisionObject(fcl.Box(BOX, BOX, BOX), fcl.Transform(centre))
            obj = fcl.CollisionObject(piece.hull.geometry(), fcl.Transform())
            req = fcl.CollisionRequest()
            for s in np.flatnonzero(lower < 0):
                obj.setTransform(_transform(piece.frames[s]))
                d[s] = -1e-3 if fcl.collide(obj, box, req, fcl.CollisionResult()) else 0.0
        else:
            a, b, r = piece
            pts = a[:, None] + t * (b - a)[:, None]
            d = np.linalg.norm(np.maximum(np.abs(pts - centre) - BOX / 2, 0), axis=2).min(1) - r
        out = d if out is None else np.minimum(out, d)
    return out


class HullWorld:
    """A convex piece at every training position: its frames, its centre, its lowest point."""

    def __init__(self, hull: X.Hull, frames: np.ndarray):
        self.hull = hull
        self.frames = frames
        self.centre = np.einsum("nij,j->ni", frames[:, :3, :3], hull.centre) + frames[:, :3, 3]
        self.low = (np.einsum("nj,mj->nm", frames[:, 2, :3], hull.v) + frames[:, 2, 3:]).min(1)


def _transform(t):
    import fcl

    return fcl.Transform(t[:3, :3], t[:3, 3])


def _capsule_frames(a, b) -> np.ndarray:
    """Frames whose z axis runs from a to b, origin halfway (FCL's capsule frame)."""
    n = len(a)
    z = b - a
    length = np.linalg.norm(z, axis=1)
    z = np.where(length[:, None] > 1e-12, z / np.maximum(length, 1e-12)[:, None], [0, 0, 1.0])
    x = np.cross(z, [1.0, 0, 0])
    x = np.where(np.linalg.norm(x, axis=1)[:, None] < 1e-6, np.cross(z, [0, 1.0, 0]), x)
    x /= np.linalg.norm(x, axis=1, keepdims=True)
    y = np.cross(z, x)
    t = np.tile(np.eye(4), (n, 1, 1))
    t[:, :3, 0], t[:, :3, 1], t[:, :3, 2] = x, y, z
    t[:, :3, 3] = 0.5 * (a + b)
    return t


def _fcl_view(piece):
    """(object, frames, centres, radius) of a piece for FCL."""
    import fcl

    if isinstance(piece, HullWorld):
        obj = fcl.CollisionObject(piece.hull.geometry(), fcl.Transform())
        return obj, piece.frames, piece.centre, piece.hull.radius
    a, b, r = piece
    length = float(np.linalg.norm(b[0] - a[0]))
    shape = fcl.Capsule(r, length) if length > 1e-9 else fcl.Sphere(r)
    return (
        fcl.CollisionObject(shape, fcl.Transform()),
        _capsule_frames(a, b),
        0.5 * (a + b),
        0.5 * length + r,
    )


def _fcl_distance(x, y, todo: np.ndarray) -> np.ndarray:
    """Below zero where the pieces touch; elsewhere a lower bound of their distance
    (from their bounding spheres), only at the positions in todo (others: +inf)."""
    import fcl

    ox, fx, cx, rx = _fcl_view(x)
    oy, fy, cy, ry = _fcl_view(y)
    d = np.full(len(fx), np.inf)
    lower = np.linalg.norm(cx[todo] - cy[todo], axis=1) - rx - ry
    d[todo] = lower
    req = fcl.CollisionRequest()
    for s, low in zip(todo, lower):
        if low < SKIP_CLEARANCE:
            ox.setTransform(_transform(fx[s]))
            oy.setTransform(_transform(fy[s]))
            d[s] = -1e-3 if fcl.collide(ox, oy, req, fcl.CollisionResult()) else max(low, 0.0)
    return d


def _world(tr: Training, k: int, caps) -> list:
    return world_pieces(tr.frames[:, k], caps)


def world_pieces(t: np.ndarray, pieces) -> list:
    """The pieces of a body placed by its frames t (samples, 4, 4)."""
    out = []
    for p in pieces:
        if isinstance(p, X.Hull):
            out.append(HullWorld(p, t))
        else:
            a, b, r = p
            out.append(
                (
                    np.einsum("nij,j->ni", t[:, :3, :3], a) + t[:, :3, 3],
                    np.einsum("nij,j->ni", t[:, :3, :3], b) + t[:, :3, 3],
                    r,
                )
            )
    return out


def pair_distance(wi, wj) -> np.ndarray:
    """Distance of two bodies' pieces at every position: exact between capsules;
    with a convex piece, below zero where they touch and a lower bound elsewhere."""
    n = len(wi[0].frames if isinstance(wi[0], HullWorld) else wi[0][0])
    d = np.full(n, np.inf)
    later = []
    for p1 in wi:
        for p2 in wj:
            if isinstance(p1, HullWorld) or isinstance(p2, HullWorld):
                later.append((p1, p2))
                continue
            a1, b1, r1 = p1
            a2, b2, r2 = p2
            d = np.minimum(d, C.segment_distance(a1, b1, a2, b2) - r1 - r2)
    for p1, p2 in later:
        # positions where another pair touches already are settled
        d = np.minimum(d, _fcl_distance(p1, p2, np.flatnonzero(d >= 0)))
    return d


def _low(w) -> np.ndarray:
    return np.min(
        [
            p.low if isinstance(p, HullWorld) else np.minimum(p[0][:, 2], p[1][:, 2]) - p[2]
            for p in w
        ],
        axis=0,
    )


class Scorer:
    """False collisions of a choice of pieces per body on the training positions."""

    def __init__(self, tr: Training, bodies: list):
        self.tr = tr
        self.bodies = list(bodies)
        self.world = [_world(tr, k, c) for k, c in enumerate(self.bodies)]
        # pair distances by the two pieces lists tried (a convex piece's take a while);
        # the lists are kept so that their ids stay theirs
        self._known: dict = {}
        n = len(bodies)
        self.dist = {
            (i, j): self._distance(i, self.bodies[i], self.world[i], j)
            for i in range(n)
            for j in range(i + 1, n)
        }
        self.low = [_low(w) for w in self.world]
        self.gap = [_box_gap(w, tr.box) for w in self.world]

    def _distance(self, k, caps, w, j) -> np.ndarray:
        key = (k, id(caps), j, id(self.bodies[j]))
        if key not in self._known:
            self._known[key] = (pair_distance(w, self.world[j]), caps, self.bodies[j])
        return self._known[key][0]

    def _checked(self, p, d) -> bool:
        """The pairs the catalogue will check (as fit.decide_skips decides): neighbours
        unless joined (overlapping everywhere) or always apart; links two or more apart
        always. Their pieces overlapping everywhere does not make them joined, and the
        real links touching at none of these positions does not make them skipped:
        fit.decide_skips looks at many more, and a pair that touches at any of them is
        checked. Only those whose real links touch at none of them are not."""
        if p[1] == p[0] + 1:
            return not ((d <= 0).all() or (d >= SKIP_CLEARANCE).all())
        return p not in self.tr.never

    def counts(self, dist=None, low=None, gap=None) -> tuple:
        dist = dist or self.dist
        low = low or self.low
        gap = gap or self.gap
        ours_self = np.zeros(self.tr.n, bool)
        for p, d in dist.items():
            if self._checked(p, d):
                ours_self |= d < 0
        ours_floor = ours_self | np.any([lw < 0 for lw in low[1:]], axis=0)
        fp_self = np.mean(ours_self & ~self.tr.real_self)
        fn_self = np.mean(self.tr.real_self & ~ours_self)
        fp_floor = np.mean(ours_floor & ~self.tr.real_floor)
        fn_floor = np.mean(self.tr.real_floor & ~ours_floor)
        at_home = (ours_floor & ~self.tr.real_floor)[:2].sum()
        ours_box = ours_self | np.any([g < 0 for g in gap[1:]], axis=0)
        fp_box = np.mean(ours_box & ~self.tr.real_box)
        fn_box = np.mean(self.tr.real_box & ~ours_box)
        return fp_self, fn_self, fp_floor, fn_floor, at_home, fp_box, fn_box

    @staticmethod
    def cost(c) -> float:
        fp_self, fn_self, fp_floor, fn_floor, at_home, fp_box, fn_box = c
        # relative to the targets (3 % self and box, 2 % floor); a missed collision
        # costs more, and a false one at the all-zero or default position most
        return (
            fp_self / 3 + fp_floor / 2 + fp_box / 3 + 10 * (fn_self + fn_floor + fn_box) + at_home
        )

    @staticmethod
    def pieces_cost(pieces) -> float:
        """A convex piece is checked through FCL's general narrow phase, several times
        slower than a capsule's closed form: each must earn its place."""
        return CONVEX_COST * sum(isinstance(p, X.Hull) for p in pieces)

    @classmethod
    def total(cls, tr: Training, bodies: list) -> float:
        """The cost of a choice of pieces for every body."""
        return cls.cost(cls(tr, bodies).counts()) + sum(cls.pieces_cost(b) for b in bodies)

    def try_body(self, k: int, caps) -> tuple:
        w = _world(self.tr, k, caps)
        dist = dict(self.dist)
        for j in range(len(self.bodies)):
            if j != k:
                dist[(min(j, k), max(j, k))] = self._distance(k, caps, w, j)
        low = list(self.low)
        low[k] = _low(w)
        gap = list(self.gap)
        gap[k] = _box_gap(w, self.tr.box)
        cost = self.cost(self.counts(dist, low, gap)) + self.pieces_cost(caps)
        return cost, w, dist, low, gap

    def set_body(self, k, caps, w, dist, low, gap):
        self.bodies[k] = caps
        self.world[k] = w
        self.dist = dist
        self.low = low
        self.gap = gap


def stuck_pairs(tr: Training, bodies: list, share: float = 0.99, falsely: float = 0.25) -> list:
    """Checked pairs of links two or more apart whose pieces overlap at nearly every
    training position, or collide falsely at a quarter of them: with them the arm
    would collide with itself almost everywhere (a link nested in a recess of another
    one: no enclosing piece leaves the recess free)."""
    sc = Scorer(tr, bodies)
    return [
        p
        for p, d in sc.dist.items()
        if p[1] > p[0] + 1
        and sc._checked(p, d)
        and (np.mean(d < 0) >= share or np.mean((d < 0) & ~tr.real_pair[p]) >= falsely)
    ]


def collides_at_home(tr: Training, bodies: list) -> bool:
    """Whether the pieces collide (with themselves or the floor) at the all-zero or the
    default position, the first two training positions, where the real arm is free."""
    sc = Scorer(tr, bodies)
    ours = np.zeros(tr.n, bool)
    for p, d in sc.dist.items():
        if sc._checked(p, d):
            ours |= d < 0
    ours |= np.any([lw < 0 for lw in sc.low[1:]], axis=0)
    return bool((ours & ~tr.real_floor)[:2].any())


def hot_bodies(tr: Training, bodies: list, share: float = 0.005) -> set:
    """Bodies of the pairs that make false collisions at more than this share of the
    training positions."""
    sc = Scorer(tr, bodies)
    out = set()
    for p, d in sc.dist.items():
        if sc._checked(p, d) and np.mean((d < 0) & ~tr.real_self) > share:
            out |= set(p)
    return out


def choose(tr: Training, candidates: list, log, start=None) -> list:
    """candidates[k]: list of capsule lists for body k, the first the smallest-volume fit;
    the descent starts from start (default: the first of each)."""
    sc = Scorer(tr, start or [c[0] for c in candidates])
    log(f"  training ({tr.n} positions): start: {_fmt(sc.counts())}")
    for rnd in range(ROUNDS):
        changed = False
        for k, cands in enumerate(candidates):
            best = None
            for caps in cands:
                cost, *rest = sc.try_body(k, caps)
                if best is None or cost < best[0] - 1e-12:
                    best = (cost, caps, rest)
            if best[1] is not sc.bodies[k]:
                sc.set_body(k, best[1], *best[2])
                changed = True
        log(f"  training round {rnd + 1}: {_fmt(sc.counts())}")
        if not changed:
            break
    return sc.bodies


def _fmt(c) -> str:
    return (
        "self FP {:.2%} FN {:.2%}, floor FP {:.2%} FN {:.2%}, false at home {}, "
        "box FP {:.2%} FN {:.2%}".format(*c)
    )


def forbidden_points(
    tr: Training, k: int, meshes: list, per_body: int = 4000, seed: int = 5
) -> np.ndarray:
    """Points of other links' real surfaces, in body k's frame, at training positions
    where they do not touch body k: a piece of body k that holds one of them makes a
    false collision there."""
    rng = np.random.default_rng(seed)
    out = []
    fk = tr.frames[:, k]
    for j, (v, f) in enumerate(meshes):
        p = (min(j, k), max(j, k))
        if j == k or p not in tr.real_pair:
            continue
        free = np.flatnonzero(~tr.real_pair[p])
        if not len(free):
            continue
        pts = C.thin(C.sample_surface(v, f, 0.01), 0.01)
        s = rng.choice(free, per_body)
        i = rng.integers(0, len(pts), per_body)
        rel = np.einsum("nij,njk->nik", np.linalg.inv(fk[s]), tr.frames[s, j])
        out.append(np.einsum("nij,nj->ni", rel[:, :3, :3], pts[i]) + rel[:, :3, 3])
    if not out:
        return np.zeros((0, 3))
    return np.vstack(out)


def false_contact_points(
    sc: Scorer, k: int, meshes: list, most: int = 400, seed: int = 5
) -> np.ndarray:
    """Points of other links' real surfaces, in body k's frame, at the training positions
    where the pieces of body k and of that link touch but the real arm is free: the
    points that body k's pieces should not hold."""
    rng = np.random.default_rng(seed)
    tr = sc.tr
    fk = tr.frames[:, k]
    out = []
    for j, (v, f) in enumerate(meshes):
        p = (min(j, k), max(j, k))
        if j == k or not sc._checked(p, sc.dist[p]):
            continue
        false = np.flatnonzero((sc.dist[p] < 0) & ~tr.real_self)
        if not len(false):
            continue
        if len(false) > most:
            false = rng.choice(false, most, replace=False)
        pts = C.thin(C.sample_surface(v, f, 0.005), 0.005)
        rel = np.einsum("nij,njk->nik", np.linalg.inv(fk[false]), tr.frames[false, j])
        out.append(
            (np.einsum("nij,mj->nmi", rel[:, :3, :3], pts) + rel[:, None, :3, 3]).reshape(-1, 3)
        )
    if not out:
        return np.zeros((0, 3))
    return np.vstack(out)
