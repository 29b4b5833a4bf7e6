"""Fits the catalogue's collision pieces and writes them into core/data/catalogue.json.

For each arm with a public model (see models.SOURCES) the link meshes are lined up
with our link frames; for each body, 1 to 6 capsules that enclose the mesh surface
(moved 0.5 mm inwards, sampled at <= 3 mm spacing) are fitted from many starts, and
1 to 6 convex pieces that enclose it too (convex.py); selection.choose picks among
these candidates by their false collisions against the real meshes on training joint
positions. Convex pieces that still hold another link where the real arm is free are
then cut further (up to 10 per body) and the choice is made again. Every other arm
gets a tube along each kinematic offset and a housing along each joint axis, sized
from its "link_radii_m".
The base body stays above its mounting plane. Skipped body pairs are decided by
sampling joint positions.

Run (tools environment; the benchmark's requirements-bench.txt has what it needs):
    .venv/bin/python tools/collision_geometry/fit.py [--only MODEL ...] [--refine]
The downloaded wheels go to $TARVOX_MODEL_CACHE (default ~/.cache/tarvox-robot-models).
"""

from __future__ import annotations

import argparse
import json
import multiprocessing
import os
import re
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import capsules as C  # noqa: E402
import convex as X  # noqa: E402
import models as M  # noqa: E402
import selection as S  # noqa: E402

FLOOR = 0.001  # the base's pieces keep this far above the mounting plane
BASE_CUT = 0.02  # base surface below this height is left to the mounting plane
SKIP_SAMPLES = 20000
SKIP_CLEARANCE = 0.01
K_PENALTY = 0.02  # each extra capsule must save this share of volume
# Arms whose candidates are ranked by the volume of their union (the summed volume
# counts overlapping pieces twice): the smallest is where the choice starts.
UNION_SCORED = {"KukaKR6R700sixx", "UniversalUR5e", "UniversalUR10e", "UniversalUR20"}
SPLIT_ROUNDS = 3
MAX_CANDIDATES = 80  # enclosing fits per body compared on the training positions
AVOID_WEIGHTS = (10.0, 50.0)
SHRINK = 0.0005  # inwards, per surface
WORKERS = int(os.environ.get("FIT_WORKERS", "4"))


def frames_batch(chain: M.Chain, qs: np.ndarray) -> np.ndarray:
    """(samples, dof + 1, 4, 4) link frames, as RobotArm.calculate_link_frames."""
    n = len(qs)
    out = np.zeros((n, chain.dof + 1, 4, 4))
    out[:, 0] = np.eye(4)
    for k, (o, a, pr) in enumerate(zip(chain.origins, chain.axes, chain.prismatic)):
        q = qs[:, k]
        m = np.tile(np.eye(4), (n, 1, 1))
        if pr:
            m[:, :3, 3] = a * q[:, None]
        else:
            kx = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
            m[:, :3, :3] = (
                np.eye(3)
                + np.sin(q)[:, None, None] * kx
                + (1 - np.cos(q))[:, None, None] * (kx @ kx)
            )
        out[:, k + 1] = out[:, k] @ o @ m
    return out


def body_distances(chain, bodies, qs) -> dict:
    """Distance of every body pair at every sample: exact between capsules; with a convex
    piece, below zero where they touch and a lower bound elsewhere."""
    fr = frames_batch(chain, qs)
    world = [
        S.world_pieces(fr[:, k], [X.from_json(p) for p in pieces])
        for k, pieces in enumerate(bodies)
    ]
    return {
        (i, j): S.pair_distance(world[i], world[j])
        for i in range(len(bodies))
        for j in range(i + 1, len(bodies))
    }


def decide_skips(chain, bodies, meshes=None, seed=7) -> list:
    """Pairs whose capsules overlap at every sample (joined links) or keep 10 mm apart
    at every one; with the real link meshes, also pairs whose meshes touch at none of
    the samples (as motion-planning set-up tools disable "never in collision" pairs),
    and links two or more apart count as joined only where their meshes touch at every
    sample too (pieces overlapping everywhere do not make a pair that really comes
    apart joined)."""
    qs = chain.sample(np.random.default_rng(seed), SKIP_SAMPLES)
    dist = body_distances(chain, bodies, qs)
    skip = [(i, j) for (i, j), d in dist.items() if (d >= SKIP_CLEARANCE).all()]
    joined = [(i, j) for (i, j), d in dist.items() if (d <= 0).all()]
    if meshes is None:
        skip += joined
    else:
        fr = frames_batch(chain, qs)
        objs = [mesh_object(v, f) for v, f in meshes]
        for (i, j), d in dist.items():
            if (i, j) in skip:
                continue
            if j == i + 1:
                if (i, j) in joined:
                    skip.append((i, j))
                continue
            # the pieces enclose the meshes: the meshes can touch only where they overlap
            hits = [touch(objs[i], objs[j], fr[s, i], fr[s, j]) for s in np.flatnonzero(d <= 0)]
            # joined where the meshes touch everywhere too; never in collision where they
            # touch nowhere, however much the pieces overlap
            if ((i, j) in joined and all(hits)) or not any(hits):
                skip.append((i, j))
    return [list(p) for p in sorted(skip)]


def never_touching(chain, meshes, seed=7) -> frozenset:
    """Pairs of links two or more apart whose real meshes touch at none of the
    positions decide_skips samples: it skips them whatever pieces they get."""
    qs = chain.sample(np.random.default_rng(seed), SKIP_SAMPLES)
    fr = frames_batch(chain, qs)
    objs = [mesh_object(v, f) for v, f in meshes]
    spheres = [(v.mean(0), np.linalg.norm(v - v.mean(0), axis=1).max()) for v, _ in meshes]
    centres = [
        np.einsum("nij,j->ni", fr[:, k, :3, :3], c) + fr[:, k, :3, 3]
        for k, (c, _) in enumerate(spheres)
    ]
    out = set()
    n = len(meshes)
    for i in range(n):
        for j in range(i + 2, n):
            near = np.linalg.norm(centres[i] - centres[j], axis=1) <= spheres[i][1] + spheres[j][1]
            if not any(touch(objs[i], objs[j], fr[s, i], fr[s, j]) for s in np.flatnonzero(near)):
                out.add((i, j))
    return frozenset(out)


def mesh_object(v, f):
    import fcl

    bvh = fcl.BVHModel()
    bvh.beginModel(len(v), len(f))
    bvh.addSubModel(v, f)
    bvh.endModel()
    return fcl.CollisionObject(bvh, fcl.Transform())


def touch(a, b, ta, tb) -> bool:
    import fcl

    a.setTransform(fcl.Transform(ta[:3, :3], ta[:3, 3]))
    b.setTransform(fcl.Transform(tb[:3, :3], tb[:3, 3]))
    return fcl.collide(a, b, fcl.CollisionRequest(), fcl.CollisionResult()) > 0


def shrink_until_free_at_home(chain, bodies, log):
    """Kinematic-offset geometry is a guess: where it makes the arm collide with itself at
    its all-zero or default position (a real arm is free there), the two bodies' pieces
    are made thinner, 5 % at a time, down to a tenth of their radius."""
    homes = np.array([np.zeros(chain.dof), chain.default_position()])
    for _ in range(45):
        skip = {tuple(p) for p in decide_skips(chain, bodies)}
        dist = body_distances(chain, bodies, homes)
        hit = [(i, j) for (i, j), d in dist.items() if (i, j) not in skip and (d < 0).any()]
        fr = frames_batch(chain, homes)
        low = [
            k
            for k in range(2, len(bodies))
            for p in bodies[k]
            if min(apply_z(fr[h, k], p["a"]) for h in range(2)) - p["radius"] < 0
            or min(apply_z(fr[h, k], p["b"]) for h in range(2)) - p["radius"] < 0
        ]
        if not hit and not low:
            return
        for k in {k for p in hit for k in p} | set(low):
            for p in bodies[k]:
                p["radius"] = round(p["radius"] * 0.95, 4)
        log(
            f"  thinner bodies for pairs {hit} and bodies {sorted(set(low))} below the base plane at home"
        )


def piece(a, b, r) -> dict:
    def pt(p):
        return [round(float(x), 4) + 0.0 for x in p]  # + 0.0: no "-0.0"

    return {"a": pt(a), "b": pt(b), "radius": round(float(r), 4)}


def grow_to_enclose(pts, caps):
    """Rounding to 0.1 mm may leave a point just outside: grow radii so none is."""
    out = []
    for a, b, r in caps:
        out.append((np.round(a, 4), np.round(b, 4), r))
    d = np.stack([C.point_segment_distance(pts, a, b) - r for a, b, r in out], 1)
    lab = d.argmin(1)
    res = []
    for j, (a, b, r) in enumerate(out):
        sub = pts[lab == j]
        need = C.point_segment_distance(sub, a, b).max() if len(sub) else r
        res.append((a, b, np.ceil(max(r, need) * 1e4) / 1e4))
    return res


def structural_seeds(chain: M.Chain, k: int, pts: np.ndarray) -> list:
    """Seeds that follow the link: a tube to the next joint and housings along the joint axes."""
    n = chain.dof
    nxt = chain.origins[k][:3, 3] if k < n else chain.flange[:3, 3]
    ax_here = chain.axes[k - 1] if k >= 1 else np.array([0, 0, 1.0])
    ax_next = chain.origins[k][:3, :3] @ chain.axes[k] if k < n else ax_here
    r = 0.5 * float(np.ptp(pts, axis=0).min())
    zero = np.zeros(3)
    h0 = (zero - 0.5 * r * ax_here, zero + 0.5 * r * ax_here, r)
    h1 = (nxt - 0.5 * r * ax_next, nxt + 0.5 * r * ax_next, r)
    tube = (zero, nxt, 0.7 * r)
    return [[tube, h0], [tube, h1], [h0, h1], [tube, h0, h1]]


def box_grid_seeds(pts: np.ndarray) -> list:
    """Capsules side by side along the longer horizontal extent of a block-like base,
    in 1 x 2, 2 x 1 and 2 x 2 grids across it (a flat top needs thin pieces)."""
    lo, hi = pts.min(0), pts.max(0)
    out = []
    for along in (0, 1):
        across = 1 - along
        for na, nz in ((1, 2), (2, 1), (2, 2)):
            caps = []
            wa, wz = (hi[across] - lo[across]) / na, (hi[2] - lo[2]) / nz
            r = 0.5 * np.hypot(wa, wz)
            for i in range(na):
                for j in range(nz):
                    c = np.zeros(3)
                    c[across] = lo[across] + (i + 0.5) * wa
                    c[2] = lo[2] + (j + 0.5) * wz
                    a, b = c.copy(), c.copy()
                    a[along], b[along] = lo[along] + 0.5 * r, hi[along] - 0.5 * r
                    caps.append((a, b, r))
            out.append(caps)
    return out


def principal_grid_seeds(pts: np.ndarray) -> list:
    """Parallel capsules side by side across a flat or block-like link (a flange disc, a
    housing): along each of its two longer principal axes, in grids of 2 to 6 cells
    over the other two. One capsule round such a shape bulges far past its flat faces;
    several thin ones lying in it do not."""
    c = pts.mean(0)
    _, _, vt = np.linalg.svd(pts - c, full_matrices=False)
    p = (pts - c) @ vt.T
    lo, hi = p.min(0), p.max(0)
    out = []
    for along in (0, 1):
        u, w = [x for x in range(3) if x != along]
        for nu, nw in ((2, 1), (3, 1), (4, 1), (5, 1), (1, 2), (2, 2), (3, 2)):
            cu, cw = (hi[u] - lo[u]) / nu, (hi[w] - lo[w]) / nw
            r = 0.5 * np.hypot(cu, cw)
            caps = []
            for i in range(nu):
                for j in range(nw):
                    m = np.zeros(3)
                    m[u] = lo[u] + (i + 0.5) * cu
                    m[w] = lo[w] + (j + 0.5) * cw
                    a, b = m.copy(), m.copy()
                    a[along] = min(lo[along] + r, 0.5 * (lo[along] + hi[along]))
                    b[along] = max(hi[along] - r, 0.5 * (lo[along] + hi[along]))
                    caps.append((c + a @ vt, c + b @ vt, r))
            out.append(caps)
    return out


def fit_body(pts: np.ndarray, chain: M.Chain, k: int, rng, floor=None, union=False) -> list:
    """Every enclosing fit tried (1 to 6 pieces, each start), smallest score first: the
    candidates selection.choose picks from."""
    pts = C.thin(pts, 0.006)
    measure = C.union_volume if union else C.summed_volume
    cands = []
    for n in range(1, 7):
        # the base (flat, on its plane, under the first joints) gets more tries
        seeds = C.kmeans_seeds(pts, n, 6 if k == 0 else 2, rng) if n > 1 else []
        if n > 1:
            seeds += [s for s in structural_seeds(chain, k, pts) if len(s) == n]
            if k == 0:
                seeds += [s for s in box_grid_seeds(pts) if len(s) == n]
            seeds += [s for s in principal_grid_seeds(pts) if len(s) == n]
        for vol, caps in C.fit_many(pts, n, seeds, floor=floor, score=measure):
            cands.append((vol * (1 + (0.0 if k == 0 else K_PENALTY) * (len(caps) - 1)), caps))
    cands.sort(key=lambda c: c[0])
    return [c for _, c in cands]


def fit_from_meshes(model: str, entry: dict, log, refine: bool = False) -> dict:
    """With refine, the capsules are not fitted again: each body's current pieces (when
    they were fitted to the meshes) stay one candidate, beside the convex fits."""
    chain = M.Chain.from_entry(entry)
    pm = M.load_public(model)
    al = M.align(chain, pm)
    log(f"{model}: aligned, largest residual {al.residual * 1000:.2f} mm, {al.describe()}")
    meshes = M.meshes_in_our_frames(pm, al)
    inward = [shrunk(v, f) for v, f in meshes]
    floors = [piece_floor(chain, k, v) for k, (v, _) in enumerate(inward)]
    convex_jobs = [(k, v, f, floors[k]) for k, (v, f) in enumerate(inward)]
    current = entry.get("collision", {})
    with multiprocessing.get_context("fork").Pool(WORKERS) as pool:
        convex = pool.map_async(_convex_candidates, convex_jobs)
        if refine:
            capsule = None
        else:
            jobs = [(k, v, f, chain, model in UNION_SCORED) for k, (v, f) in enumerate(inward)]
            capsule = pool.map_async(_candidates, jobs)
        tr = S.training(model, entry)
        tr.never = never_touching(chain, meshes)
        convex = convex.get()
        if capsule is not None:
            fitted = capsule.get()
    if refine:
        kept = current.get("fitted") == "meshes"
        cands = [
            ([[X.from_json(p) for p in current["bodies"][k]]] if kept else []) + convex[k]
            for k in range(len(inward))
        ]
        all_pts = [(_surface(k, v, f), floors[k]) for k, (v, f) in enumerate(inward)]
    else:
        cands = [c + convex[k] for k, (c, _) in enumerate(fitted)]
        all_pts = [p for _, p in fitted]
    bodies = S.choose(tr, cands, log)
    # then, for the bodies of pairs that still collide falsely, fits that keep out of
    # where the other links really pass (their surfaces at training positions where they
    # are apart from this body), at two strengths; chosen again among all
    hot = [] if refine else sorted(S.hot_bodies(tr, bodies))
    log(f"  bodies refitted away from the other links: {hot}")
    jobs = [
        (k, *all_pts[k], chain, bodies[k], S.forbidden_points(tr, k, meshes), w)
        for k in hot
        for w in AVOID_WEIGHTS
    ]
    if jobs:
        with multiprocessing.get_context("fork").Pool(max(1, min(len(jobs), WORKERS))) as pool:
            for k, more in pool.map(_avoiding, jobs):
                cands[k] += more
        bodies = S.choose(tr, cands, log, start=bodies)
    bodies = split_where_false(tr, cands, bodies, inward, floors, meshes, log)
    stuck = S.stuck_pairs(tr, bodies)
    why = None
    if stuck:
        # an enclosing fit cannot part them: the model's surfaces of those links lie
        # close in every position (convex hulls around a wrist fork, say), or one
        # sits in a recess of the other
        why = f"left bodies {' and '.join(str(list(p)) for p in stuck)} overlapping in most joint positions"
    elif S.collides_at_home(tr, bodies):
        # a robot must stand free at home on a table
        why = "collided at its all-zero or default position"
    if why:
        log(f"  the fit {why}: kinematic offsets instead")
        return {"fitted": None, "why": why, "source": M.source_name(model)}
    out = []
    for k, caps in enumerate(bodies):
        pts = all_pts[k][0]
        kinds = sorted({"convex" if isinstance(c, X.Hull) else "capsule" for c in caps})
        log(
            f"  body {k}: {len(caps)} pieces ({', '.join(kinds)}), volume {X.volume(caps) * 1e3:.3f} l, outside by >1 mm: {X.outside(pts, caps).mean():.4%}"
        )
        out.append([X.to_json(c) for c in caps])
    s = M.SOURCES[model]
    note = ""
    if not al.identity:
        # the joint limits agree with this alignment (models.align refuses one that does not)
        note = f"; joint conventions: public = sign*ours + offset, {al.describe()}"
    return {
        "fitted": "meshes",
        "source": f"{M.source_name(model)} ({'visual' if s['kind'] == 'mjcf' else s['element']} meshes{'; ' + s['why'] if 'why' in s else ''}){note}",
        "bodies": out,
        "_meshes": meshes,
    }


def split_where_false(tr, cands, bodies, inward, floors, meshes, log) -> list:
    """Convex pieces that hold another link where the real arm is free (a hull bridging a
    recess, or the two arms of a fork) are cut in two there, again and again, for the
    bodies of the pairs that still collide falsely; each fit on the way is a candidate,
    chosen again among all. A few rounds: once one body's pieces stay out of the way,
    the other's excess shows."""
    for rnd in range(SPLIT_ROUNDS):
        hot = S.hot_bodies(tr, bodies) | {k for p in S.stuck_pairs(tr, bodies) for k in p}
        added = []
        sc = S.Scorer(tr, bodies)
        for k in sorted(hot):
            start = bodies[k] if all(isinstance(p, X.Hull) for p in bodies[k]) else None
            if start is None:
                start = next((c for c in cands[k] if all(isinstance(p, X.Hull) for p in c)), None)
            if start is None:
                continue
            pts = S.false_contact_points(sc, k, meshes)
            if not len(pts):
                continue
            more = X.split_away(*inward[k], start, pts, X.MAX_PIECES, floors[k])
            if more:
                cands[k] += more
                added.append((k, len(more[-1])))
        log(f"  split round {rnd + 1}: bodies cut where they hold other links, pieces {added}")
        if not added:
            break
        # two bodies that both hold each other (a fork round a flange) free nothing one
        # at a time: the descent starts from all of them cut, where that is better
        together = list(bodies)
        for k, _ in added:
            together[k] = cands[k][-1]
        if S.Scorer.total(tr, together) < S.Scorer.total(tr, bodies):
            bodies = together
        bodies = S.choose(tr, cands, log, start=bodies)
    return bodies


def shrunk(v, f):
    """The surface moved 0.5 mm inwards: a collision counts from 1 mm of penetration
    (as in benchmarks/collision_fidelity.py), so the pieces need enclose only this."""
    import trimesh

    tm = trimesh.Trimesh(v, f, process=True)
    return np.asarray(tm.vertices - SHRINK * tm.vertex_normals), np.asarray(tm.faces)


def piece_floor(chain: M.Chain, k: int, v: np.ndarray):
    """How low body k's pieces may reach in its own frame (None: anywhere): the base
    keeps above its plane, and a first link wholly above the mounting plane stays above
    it in every pose."""
    if k == 0:
        return FLOOR
    if k == 1 and turns_about_base_vertical(chain):
        above = FLOOR - chain.origins[0][2, 3]
        return above if v[:, 2].min() >= above else None
    return None


def _surface(k, v, f):
    pts = C.sample_surface(v, f, 0.003)
    return pts[pts[:, 2] >= BASE_CUT] if k == 0 else pts


def _candidates(job):
    k, v, f, chain, union = job
    pts = _surface(k, v, f)
    floor = piece_floor(chain, k, v)
    rng = np.random.default_rng([3, k])
    fits = fit_body(pts, chain, k, rng, floor, union=union)
    return [finish(pts, c, k) for c in fits[:MAX_CANDIDATES]], (pts, floor)


def _convex_candidates(job):
    """Convex fits of one body (the base cut off at its plane: the surface below
    BASE_CUT is left to the mounting plane, as for the capsules)."""
    k, v, f, floor = job
    return X.candidates(v, f, floor=floor, seed=k)


def _avoiding(job):
    k, pts, floor, chain, chosen, forbid, weight = job
    thin = C.thin(pts, 0.006)
    rng = np.random.default_rng([5, k])
    # the chosen fit seeds the search only when it is capsules (a body whose convex
    # pieces were chosen starts from the other seeds alone)
    seeds = [chosen] if not any(isinstance(p, X.Hull) for p in chosen) else []
    seeds += principal_grid_seeds(thin) + structural_seeds(chain, k, thin)
    seeds += [s for n in (3, 4, 5, 6) for s in C.kmeans_seeds(thin, n, 1, rng)]
    out = []
    for s in seeds:
        caps = C.fit_many(thin, len(s), [s], floor=floor, avoid=(forbid, weight))
        out += [finish(pts, c, k) for _, c in caps]
    return k, out


def finish(pts, caps, k):
    """Rounded to 0.1 mm, grown to enclose every surface point, the base lifted above
    its plane."""
    caps = grow_to_enclose(pts, caps)
    if k == 0:
        caps = [lift_above_plane(c) for c in caps]
    return caps


def turns_about_base_vertical(chain: M.Chain) -> bool:
    o = chain.origins[0]
    return np.allclose(o[:3, :3], np.eye(3)) and np.allclose(np.abs(chain.axes[0]), [0, 0, 1])


def lift_above_plane(c):
    a, b, r = c
    low = min(a[2], b[2]) - r
    if low < FLOOR:
        # shrink the radius just enough, keeping the axis: the part cut off lies below BASE_CUT
        a2, b2 = a.copy(), b.copy()
        lift = FLOOR - low
        a2[2] += lift
        b2[2] += lift
        return (a2, b2, r)
    return c


def fit_from_offsets(entry: dict) -> dict:
    """A housing along each joint axis and a tube along each offset, sized from the link radii."""
    chain = M.Chain.from_entry(entry)
    n = chain.dof
    rad = chain.radii
    bodies = []
    # base: a column from just above the plane to the first joint's origin
    top = chain.origins[0][:3, 3]
    r0 = rad[0]
    low = np.array([top[0], top[1], r0 + FLOOR])
    hi = np.array([top[0], top[1], max(top[2] - r0, r0 + FLOOR)])
    bodies.append([piece(low, hi, r0)])
    for k in range(1, n + 1):
        r = rad[k]
        ax = chain.axes[k - 1]
        nxt = chain.origins[k][:3, 3] if k < n else chain.flange[:3, 3]
        pieces = [piece(-0.5 * r * ax, 0.5 * r * ax, r)]
        if np.linalg.norm(nxt) > 1e-6:
            pieces.append(piece(np.zeros(3), nxt, 0.8 * r))
        if k == 1:
            # the first link turns about the base's vertical: keep it above the mounting plane
            rot = chain.origins[0][:3, :3]
            for p in pieces:
                low = (
                    min(apply_z(chain.origins[0], p["a"]), apply_z(chain.origins[0], p["b"]))
                    - p["radius"]
                )
                if low < FLOOR:
                    up = rot.T @ np.array([0.0, 0.0, FLOOR - low])
                    p["a"], p["b"] = (
                        piece(np.add(p["a"], up), np.add(p["b"], up), p["radius"])[x] for x in "ab"
                    )
        bodies.append(pieces)
    return {
        "fitted": "kinematic offsets",
        "source": "kinematic offsets and link radii",
        "bodies": bodies,
    }


def apply_z(t, p) -> float:
    return float(M.apply(t, np.asarray(p, float)[None])[0, 2])


def dumps(cat: dict) -> str:
    t = json.dumps(cat, indent=1, ensure_ascii=False)
    t = re.sub(
        r"\[\s*([-0-9.eE+, \n]+?)\s*\]",
        lambda m: "[" + ", ".join(x.strip() for x in m.group(1).split(",")) + "]",
        t,
    )
    # a body's pieces and the skip pairs on one line each
    t = re.sub(
        r"\{\s*\"a\": (\[[^\]]*\]),\s*\"b\": (\[[^\]]*\]),\s*\"radius\": ([-0-9.e]+)\s*\}",
        r'{"a": \1, "b": \2, "radius": \3}',
        t,
    )
    # a convex piece on one line too
    t = re.sub(
        r'\{\s*"vertices": \[\s*([^{}]*?)\s*\],\s*"triangles": \[\s*([^{}]*?)\s*\]\s*\}',
        lambda m: (
            '{"vertices": ['
            + re.sub(r"\],\s*\[", "], [", m.group(1))
            + '], "triangles": ['
            + re.sub(r"\],\s*\[", "], [", m.group(2))
            + "]}"
        ),
        t,
    )
    return t + "\n"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--only", nargs="*", help="models to refit (default: all)")
    ap.add_argument(
        "--refine",
        action="store_true",
        help="keep each body's current capsules as a candidate instead of fitting them again",
    )
    args = ap.parse_args(argv)
    cat = M.load_catalogue()
    log = lambda s: print(s, flush=True)  # noqa: E731
    for name, side, entry in M.catalogue_arms(cat):
        if args.only and name not in args.only:
            continue
        col = (
            fit_from_meshes(name, entry, log, args.refine)
            if name in M.SOURCES and side is None
            else None
        )
        if col is None or col["fitted"] is None:
            failed = col
            col = fit_from_offsets(entry)
            if failed is not None:
                col["source"] += f" (a fit to {failed['source']} {failed['why']})"
        chain = M.Chain.from_entry(entry)
        if col["fitted"] != "meshes":
            shrink_until_free_at_home(chain, col["bodies"], log)
        col["skip_pairs"] = decide_skips(chain, col["bodies"], col.pop("_meshes", None))
        entry["collision"] = col
        log(f"{name}{'/' + side if side else ''}: {col['fitted']}, skip {col['skip_pairs']}")
        store(name, side, col)


def store(name: str, side, col: dict):
    """Writes one arm's entry into the file as it is now (under a lock: several fits of
    different arms may run side by side)."""
    import fcntl
    import tempfile

    with open(Path(tempfile.gettempdir()) / "tarvox-catalogue.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        cat = M.load_catalogue()
        for n, sd, entry in M.catalogue_arms(cat):
            if n == name and sd == side:
                entry["collision"] = col
        M.CATALOGUE.write_text(dumps(cat))


if __name__ == "__main__":
    main()
