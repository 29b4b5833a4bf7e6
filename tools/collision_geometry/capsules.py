"""Capsule geometry for the data-generation tool: distances, enclosing fits, surface sampling.

numpy and scipy have no capsule fitting or batched segment-segment distance, so the
few formulas below are written out here (closest points of two segments after
Ericson, "Real-Time Collision Detection", 5.1.9).
"""

from __future__ import annotations

import numpy as np


def point_segment_distance(p: np.ndarray, a: np.ndarray, b: np.ndarray) -> np.ndarray:
    d = b - a
    dd = float(d @ d)
    if dd < 1e-18:
        return np.linalg.norm(p - a, axis=-1)
    t = np.clip((p - a) @ d / dd, 0.0, 1.0)
    return np.linalg.norm(p - (a + t[..., None] * d), axis=-1)


def segment_distance(p1, q1, p2, q2) -> np.ndarray:
    """Distance between segments p1-q1 and p2-q2, batched over leading axes (either
    segment may be a point)."""
    d1, d2, r = q1 - p1, q2 - p2, p1 - p2
    a = np.einsum("...i,...i", d1, d1)
    e = np.einsum("...i,...i", d2, d2)
    f = np.einsum("...i,...i", d2, r)
    c = np.einsum("...i,...i", d1, r)
    b = np.einsum("...i,...i", d1, d2)
    eps = 1e-18
    a_ok, e_ok = a > eps, e > eps
    safe_a, safe_e = np.where(a_ok, a, 1.0), np.where(e_ok, e, 1.0)
    denom = a * e - b * b
    # general case: the closest point of the first line, clamped, then the second's
    s = np.where(denom > eps, np.clip((b * f - c * e) / np.where(denom > eps, denom, 1), 0, 1), 0.0)
    t = (b * s + f) / safe_e
    s = np.where(t < 0, np.clip(-c / safe_a, 0, 1), s)
    s = np.where(t > 1, np.clip((b - c) / safe_a, 0, 1), s)
    t = np.clip(t, 0, 1)
    # the second segment a point: the first's point nearest to it
    s = np.where(e_ok, s, np.clip(-c / safe_a, 0, 1))
    t = np.where(e_ok, t, 0.0)
    # the first segment a point: the second's point nearest to it
    t = np.where(a_ok, t, np.clip(f / safe_e, 0, 1))
    s = np.where(a_ok, s, 0.0)
    t = np.where(a_ok | e_ok, t, 0.0)
    c1 = p1 + s[..., None] * d1
    c2 = p2 + t[..., None] * d2
    return np.linalg.norm(c1 - c2, axis=-1)


def sample_surface(
    v: np.ndarray, f: np.ndarray, spacing: float = 0.003, seed: int = 0
) -> np.ndarray:
    """Points on the triangles, at least one per spacing^2 of area, plus every vertex."""
    rng = np.random.default_rng(seed)
    if len(f) == 0:
        return v.copy()
    tri = v[f]
    area = 0.5 * np.linalg.norm(np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0]), axis=1)
    counts = np.ceil(2.0 * area / spacing**2).astype(int)
    idx = np.repeat(np.arange(len(f)), counts)
    u = rng.random((len(idx), 2))
    flip = u.sum(1) > 1
    u[flip] = 1 - u[flip]
    t = tri[idx]
    pts = t[:, 0] + u[:, :1] * (t[:, 1] - t[:, 0]) + u[:, 1:] * (t[:, 2] - t[:, 0])
    # edges too: long thin triangles get sampled along their edges
    e = np.concatenate([tri[:, [0, 1]], tri[:, [1, 2]], tri[:, [2, 0]]])
    ln = np.linalg.norm(e[:, 1] - e[:, 0], axis=1)
    ec = np.ceil(ln / spacing).astype(int)
    eidx = np.repeat(np.arange(len(e)), ec)
    w = rng.random(len(eidx))[:, None]
    epts = e[eidx, 0] + w * (e[eidx, 1] - e[eidx, 0])
    return np.vstack([v, pts, epts])


def thin(pts: np.ndarray, cell: float) -> np.ndarray:
    """One point per cell of a grid (for fitting; enclosure is checked on all points)."""
    key = np.floor(pts / cell).astype(np.int64)
    _, idx = np.unique(key, axis=0, return_index=True)
    return pts[idx]


def hull_points(pts: np.ndarray) -> np.ndarray:
    from scipy.spatial import ConvexHull

    if len(pts) < 5:
        return pts
    try:
        return pts[ConvexHull(pts).vertices]
    except Exception:
        return pts


def volume(a, b, r) -> float:
    return float(np.pi * r * r * (np.linalg.norm(np.asarray(b) - a) + 4.0 / 3.0 * r))


def fit_one(
    pts: np.ndarray, floor: float | None = None, init=None, polish: bool = True, avoid=None
):
    """Smallest-volume capsule enclosing the points (local search from the principal axis).

    With floor set, the capsule must stay above z = floor (min(a.z, b.z) - r >= floor).
    With avoid = (points, weight), the volume is scaled by 1 + weight * (summed depth of
    those points inside the capsule, per point, in cm): points the capsule should keep
    out of where it can.
    """
    from scipy.optimize import minimize

    h = hull_points(pts)
    c = h.mean(0)
    if init is None:
        u, s, vt = np.linalg.svd(h - c, full_matrices=False)
        ax = vt[0]
        proj = (h - c) @ ax
        span = proj.max() - proj.min()
        inits = [(c + (proj.min() + 0.25 * span) * ax, c + (proj.max() - 0.25 * span) * ax), (c, c)]
    else:
        inits = [init]

    def radius(x):
        return float(point_segment_distance(h, x[:3], x[3:]).max())

    near = None
    if avoid is not None and len(avoid[0]):
        lo, hi = h.min(0) - 0.05, h.max(0) + 0.05
        near = avoid[0][((avoid[0] >= lo) & (avoid[0] <= hi)).all(1)]
        scale = avoid[1] / (len(avoid[0]) * 0.01)

    def cost(x):
        r = radius(x)
        v = volume(x[:3], x[3:], r)
        if near is not None and len(near):
            v *= 1 + scale * np.maximum(r - point_segment_distance(near, x[:3], x[3:]), 0).sum()
        if floor is not None:
            low = min(x[2], x[5]) - r - floor
            if low < 0:
                v += 50.0 * (-low) * (1 + v)
        return v

    best = None
    for a, b in inits:
        x0 = np.concatenate([a, b])
        res = minimize(
            cost, x0, method="Powell", options={"xtol": 1e-4, "ftol": 1e-8, "maxfev": 3000}
        )
        if polish:
            res = minimize(
                cost,
                res.x,
                method="Nelder-Mead",
                options={"xatol": 1e-5, "fatol": 1e-10, "maxfev": 3000},
            )
        if best is None or res.fun < best[0]:
            best = (res.fun, res.x)
    x = best[1]
    return x[:3].copy(), x[3:].copy(), radius(x)


def union_volume(caps, n: int = 40000) -> float:
    """Volume of the union of capsules (pieces of one body overlap: the sum of their
    volumes would count the overlap twice and favour one big piece), estimated from
    fixed quasi-random points in their bounding box."""
    from scipy.stats import qmc

    lo = np.min([np.minimum(a, b) - r for a, b, r in caps], axis=0)
    hi = np.max([np.maximum(a, b) + r for a, b, r in caps], axis=0)
    u = qmc.Halton(d=3, scramble=False).random(n)
    p = lo + u * (hi - lo)
    inside = np.zeros(n, bool)
    for a, b, r in caps:
        inside |= point_segment_distance(p, a, b) <= r
    return float(np.prod(hi - lo) * inside.mean())


def summed_volume(caps) -> float:
    return sum(volume(a, b, r) for a, b, r in caps)


def fit_many(
    pts: np.ndarray,
    k: int,
    seeds: list,
    floor: float | None = None,
    iters: int = 6,
    score=summed_volume,
    avoid=None,
) -> list:
    """k capsules that together enclose the points, from each seed: assign each point to
    the capsule it lies deepest in, refit each capsule on its points, repeat. Returns
    (score, capsules) per seed (score: summed_volume or union_volume), smallest first."""
    if k == 1:
        one = [fit_one(pts, floor, avoid=avoid)]
        return [(score(one), one)]
    results = []
    for init in seeds:
        caps = list(init)
        for _ in range(iters):
            dist = np.stack([point_segment_distance(pts, a, b) - r for a, b, r in caps], 1)
            lab = dist.argmin(1)
            new = []
            for j in range(len(caps)):
                sub = pts[lab == j]
                if len(sub) < 4:
                    continue
                a, b, _ = caps[j]
                new.append(fit_one(sub, floor, init=(a, b), polish=False, avoid=avoid))
            caps = new
        dist = np.stack([point_segment_distance(pts, a, b) - r for a, b, r in caps], 1)
        lab = dist.argmin(1)
        caps = [
            fit_one(pts[lab == j], floor, avoid=avoid)
            for j in range(len(caps))
            if (lab == j).sum() >= 4
        ]
        results.append((score(caps), caps))
    return sorted(results, key=lambda x: x[0])


def kmeans_seeds(pts: np.ndarray, k: int, n: int, rng) -> list:
    from scipy.cluster.vq import kmeans2

    out = []
    for _ in range(n):
        cent, lab = kmeans2(pts, k, minit="++", seed=rng)
        caps = []
        for j in range(k):
            sub = pts[lab == j]
            if len(sub) < 4:
                continue
            c = sub.mean(0)
            caps.append((c, c, float(np.linalg.norm(sub - c, axis=1).max())))
        out.append(caps)
    return out
