"""Convex pieces for the data tool: polytopes that enclose parts of a link's surface.

A capsule round a block-like link (a cast base, a flange disc, a motor housing)
bulges far past its flat faces; the convex hull of the same surface does not. A link
that is not convex (an L-shaped casting) is split into parts, each part's hull a
piece. A hull of a meshed surface has hundreds of vertices, more than a fast check
wants: it is replaced by the intersection of a few of its supporting half-spaces
(those that cut off most), which still encloses every point.

scipy gives the hulls and the half-space intersections, and CoACD (the coacd package)
the cuts where a surface is most concave; what is written out here is the choice of
the half-spaces and of the parts.
"""

from __future__ import annotations

import numpy as np

MAX_VERTICES = 64
MAX_PIECES = 10  # per body, as the catalogue allows
COACD_PARTS = (3, 6)  # a CoACD split takes seconds: only into these many parts
DECIMALS = 5  # 0.01 mm: far below the 0.5 mm the surfaces are moved inwards


class Hull:
    """A convex piece: vertices (m, 3) and outward triangles (t, 3) in its body's frame."""

    def __init__(self, vertices: np.ndarray, triangles: np.ndarray):
        self.v = np.asarray(vertices, float)
        self.t = np.asarray(triangles, int)
        self.centre = 0.5 * (self.v.min(0) + self.v.max(0))
        self.radius = float(np.linalg.norm(self.v - self.centre, axis=1).max())
        self._geometry = None

    def geometry(self):
        import fcl

        if self._geometry is None:
            faces = np.hstack([np.full((len(self.t), 1), 3), self.t]).ravel()
            self._geometry = fcl.Convex(self.v, len(self.t), faces)
        return self._geometry

    def __getstate__(self):
        return {"v": self.v, "t": self.t}

    def __setstate__(self, s):
        self.__init__(s["v"], s["t"])

    def contains(self, pts: np.ndarray, tol: float = 1e-6) -> np.ndarray:
        n, off = self.planes()
        return (pts @ n.T - off <= tol).all(1)

    def planes(self):
        tri = self.v[self.t]
        n = np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0])
        n /= np.linalg.norm(n, axis=1, keepdims=True)
        return n, np.einsum("ij,ij->i", n, tri[:, 0])

    def volume(self) -> float:
        tri = self.v[self.t] - self.centre
        return float(np.einsum("ij,ij->i", tri[:, 0], np.cross(tri[:, 1], tri[:, 2])).sum() / 6)


def hull_of(pts: np.ndarray) -> Hull | None:
    """The convex hull, its triangles turned outwards; None when the points are flat."""
    from scipy.spatial import ConvexHull, QhullError

    try:
        h = ConvexHull(pts)
    except (QhullError, ValueError):
        return None
    keep = h.vertices
    index = np.full(len(pts), -1)
    index[keep] = np.arange(len(keep))
    v = pts[keep]
    tri = index[h.simplices]
    # qhull's facet equations point outwards; turn each triangle to match
    n = np.cross(v[tri[:, 1]] - v[tri[:, 0]], v[tri[:, 2]] - v[tri[:, 0]])
    flip = np.einsum("ij,ij->i", n, h.equations[:, :3]) < 0
    tri[flip] = tri[flip][:, [0, 2, 1]]
    return Hull(v, tri)


def polytope(
    pts: np.ndarray, floor: float | None = None, max_vertices: int = MAX_VERTICES, tol: float = 2e-4
):
    """A convex piece that holds every point, with at most max_vertices vertices; with
    floor set, cut off below z = floor (what lies below is left to the mounting plane).
    None when the points span no volume.

    Starting from the points' box in their principal frame, the hull's face that the
    piece's farthest corner lies farthest outside of is added as a cut, again and
    again: each cut is a supporting plane of the hull, so the piece always holds it,
    and the largest excess goes first."""
    from scipy.spatial import HalfspaceIntersection, QhullError

    pts = np.asarray(pts, float)
    h = hull_of(pts)
    if h is None:
        return None
    cut = floor is not None and h.v[:, 2].min() < floor
    if not cut and len(h.v) <= max_vertices:
        return _rounded(h.v, floor)
    n, off = h.planes()
    _, _, vt = np.linalg.svd(h.v - h.v.mean(0), full_matrices=False)
    d = np.vstack([vt, -vt])
    spaces = np.hstack([d, -(h.v @ d.T).max(0)[:, None]])
    inner = h.v.mean(0)
    if cut:
        floor_space = np.array([[0.0, 0.0, -1.0, floor]])
        spaces = np.vstack([spaces, floor_space])
        n = np.vstack([n, floor_space[:, :3]])
        off = np.concatenate([off, [-floor]])
        inner[2] = 0.5 * (floor + h.v[:, 2].max())
    best = None
    for _ in range(4 * max_vertices):
        try:
            x = HalfspaceIntersection(spaces, inner).intersections
        except (QhullError, ValueError):
            break
        x = np.unique(np.round(x, 9), axis=0)
        p = hull_of(x)
        if p is None or len(p.v) > max_vertices:
            break
        best = p
        excess = p.v @ n.T - off
        worst = np.unravel_index(excess.argmax(), excess.shape)
        if excess[worst] <= tol:
            break
        spaces = np.vstack([spaces, np.append(n[worst[1]], -off[worst[1]])])
    return None if best is None else _rounded(best.v, floor)


def _rounded(v: np.ndarray, floor: float | None = None) -> Hull | None:
    """Rounded to 0.01 mm, grown about the centre just enough to hold the unrounded
    vertices still (to within a micrometre at the floor, which it never passes)."""
    c = v.mean(0)
    for grow in (0.0, 1e-4, 1e-3, 1e-2):
        g = c + (v - c) * (1 + grow)
        if floor is not None:
            g[:, 2] = np.maximum(g[:, 2], floor)
        h = hull_of(np.round(g, DECIMALS) + 0.0)
        if h is not None and h.contains(v, tol=0.0 if floor is None else 1e-6).all():
            return h
    return None


def parts_kmeans(centroids: np.ndarray, weight: np.ndarray, k: int, rng) -> np.ndarray:
    """Labels of the triangles in k clusters of their centroids (area-weighted k-means)."""
    start = centroids[rng.choice(len(centroids), k, replace=False, p=weight / weight.sum())]
    c = start
    for _ in range(40):
        lab = np.linalg.norm(centroids[:, None] - c[None], axis=2).argmin(1)
        new = np.array(
            [
                np.average(centroids[lab == j], axis=0, weights=weight[lab == j])
                if (lab == j).any()
                else c[j]
                for j in range(k)
            ]
        )
        if np.allclose(new, c):
            break
        c = new
    return lab


def parts_slabs(centroids: np.ndarray, k: int, axis: np.ndarray) -> np.ndarray:
    """Labels of the triangles in k slabs of equal width along an axis."""
    s = centroids @ axis
    edges = np.linspace(s.min(), s.max(), k + 1)
    return np.clip(np.searchsorted(edges, s, side="right") - 1, 0, k - 1)


def parts_coacd(v: np.ndarray, f: np.ndarray, centroids: np.ndarray, k: int, seed: int) -> list:
    """Labels of the triangles in up to k parts cut where the surface is most concave
    (CoACD, Wei et al. 2022), each triangle with the part whose hull it lies deepest in."""
    import coacd

    coacd.set_log_level("error")
    out = []
    # a finer cut where six parts are allowed: a wrist end shaped like a U round the
    # flange comes apart into its arms only there
    for threshold in (0.05, 0.025) if k >= 6 else (0.05,):
        parts = coacd.run_coacd(coacd.Mesh(v, f), threshold=threshold, max_convex_hull=k, seed=seed)
        hulls = [hull_of(np.asarray(p[0], float)) for p in parts]
        hulls = [h for h in hulls if h is not None]
        if len(hulls) < 2:
            continue
        outside = []
        for h in hulls:
            n, off = h.planes()
            outside.append((centroids @ n.T - off).max(1))
        out.append(np.argmin(outside, axis=0))
    return out


def pieces_for(v: np.ndarray, f: np.ndarray, labels: np.ndarray, floor=None) -> list | None:
    """One piece per label: the polytope round that part's triangles (so the pieces
    together hold the whole surface)."""
    out = []
    for j in np.unique(labels):
        tri = f[labels == j]
        p = polytope(v[np.unique(tri)], floor=floor)
        if p is None:
            return None
        out.append(p)
    return out


def candidates(v: np.ndarray, f: np.ndarray, floor=None, seed: int = 0, most: int = 6) -> list:
    """Convex fits of one body, each a list of 1 to `most` pieces: the whole hull, and
    the surface split in 2 to `most` parts by clusters of its triangles, by slabs
    along its principal axes and by CoACD's concavity cuts."""
    rng = np.random.default_rng(seed)
    tri = v[f]
    centroids = tri.mean(1)
    area = 0.5 * np.linalg.norm(np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0]), axis=1)
    weight = area + 1e-12
    _, _, vt = np.linalg.svd(
        centroids - np.average(centroids, axis=0, weights=weight), full_matrices=False
    )
    splits = [np.zeros(len(f), int)]
    for k in range(2, most + 1):
        splits += [parts_kmeans(centroids, weight, k, rng) for _ in range(3)]
        splits += [parts_slabs(centroids, k, vt[a]) for a in range(2) if k <= 4]
        if k in COACD_PARTS:
            splits += parts_coacd(v, f, centroids, k, seed)
    out = []
    for lab in splits:
        p = pieces_for(v, f, lab, floor)
        if p is not None and len(p) <= most:
            out.append(p)
    out.sort(key=lambda ps: sum(p.volume() for p in ps))
    return out


def parts_of(v: np.ndarray, f: np.ndarray, pieces: list) -> np.ndarray:
    """Labels of the triangles by the piece each lies deepest in (every triangle of a
    surface the pieces were made from lies wholly in one of them)."""
    tri = v[f]
    out = []
    for h in pieces:
        n, off = h.planes()
        out.append((tri.reshape(-1, 3) @ n.T - off).max(1).reshape(len(f), 3).max(1))
    return np.argmin(out, axis=0)


def halves(v: np.ndarray, f: np.ndarray, mask: np.ndarray) -> list:
    """Ways to cut the triangles in mask in two: planes across each principal axis of
    their centroids and across each axis of the body's frame, at five places between
    the ends, and two clusters of them. Each is a boolean array over mask's triangles
    (True: the second half)."""
    cen = v[f[mask]].mean(1)
    if len(cen) < 8:
        return []
    _, _, vt = np.linalg.svd(cen - cen.mean(0), full_matrices=False)
    out = []
    for axis in np.vstack([vt, np.eye(3)]):
        s = cen @ axis
        for q in np.quantile(s, (0.2, 0.35, 0.5, 0.65, 0.8)):
            side = s > q
            if 0 < side.sum() < len(side):
                out.append(side)
    lab = parts_kmeans(cen, np.ones(len(cen)), 2, np.random.default_rng(len(cen)))
    if 0 < lab.sum() < len(lab):
        out.append(lab == 1)
    return out


def split_away(
    v: np.ndarray, f: np.ndarray, pieces: list, forbidden: np.ndarray, most: int, floor=None
) -> list:
    """Fits of one body with more pieces, each holding fewer of the forbidden points
    (other links' surfaces where they are really apart from this body): again and
    again, one of the pieces that hold most of them is cut in two where that frees most.
    Returns the fit after each cut.

    The cuts are compared by the exact hulls of the two halves (quick); only the one
    taken is reduced to a piece of few vertices."""
    lab = parts_of(v, f, pieces)
    pieces = list(pieces)
    # a cut only takes volume away: the points held now are all that count
    forbidden = forbidden[~outside(forbidden, pieces, tol=0.0)]
    out = []
    while len(pieces) < most:
        inside = np.array([~outside(forbidden, [p], tol=0.0) for p in pieces])
        total = int(inside.any(0).sum())
        if total == 0:
            break
        best = None
        for j in np.argsort(-inside.sum(1))[:3]:
            if not inside[j].any():
                continue
            others = np.delete(inside, j, axis=0).any(0)
            sub = np.flatnonzero(lab == j)
            for side in halves(v, f, lab == j):
                a = hull_of(v[np.unique(f[sub[~side]])])
                b = hull_of(v[np.unique(f[sub[side]])])
                if a is None or b is None:
                    continue
                n = int((others | ~outside(forbidden, [a, b], tol=0.0)).sum())
                if best is None or n < best[0]:
                    best = (n, j, sub, side)
        if best is None or best[0] > 0.95 * total:
            break
        _, j, sub, side = best
        a = polytope(v[np.unique(f[sub[~side]])], floor=floor)
        b = polytope(v[np.unique(f[sub[side]])], floor=floor)
        if a is None or b is None:
            break
        pieces = pieces[:j] + [a, b] + pieces[j + 1 :]
        lab[lab > j] += 1
        lab[sub[side]] = j + 1
        out.append(pieces)
    return out


def from_json(p: dict):
    """A piece of the catalogue: a capsule as (a, b, radius), a convex piece as a Hull."""
    if "vertices" in p:
        return Hull(np.asarray(p["vertices"], float), np.asarray(p["triangles"], int))
    return (np.asarray(p["a"], float), np.asarray(p["b"], float), float(p["radius"]))


def to_json(p) -> dict:
    if isinstance(p, Hull):
        return {
            "vertices": [[round(float(x), DECIMALS) + 0.0 for x in v] for v in p.v],
            "triangles": [[int(i) for i in t] for t in p.t],
        }
    a, b, r = p

    def pt(x):
        return [round(float(c), 4) + 0.0 for c in x]  # + 0.0: no "-0.0"

    return {"a": pt(a), "b": pt(b), "radius": round(float(r), 4)}


def outside(pts: np.ndarray, pieces, tol: float = 0.001) -> np.ndarray:
    """Which points lie farther than tol outside every piece."""
    import capsules as C

    out = np.ones(len(pts), bool)
    for p in pieces:
        if isinstance(p, Hull):
            n, off = p.planes()
            out &= (pts @ n.T - off).max(1) > tol
        else:
            a, b, r = p
            out &= C.point_segment_distance(pts, a, b) - r > tol
    return out


def volume(pieces) -> float:
    import capsules as C

    return sum(p.volume() if isinstance(p, Hull) else C.volume(*p) for p in pieces)
