"""The data tool's refit of a body that falsely collides with another link (capsules kept
clear of where the other links really pass) starts from the body's chosen fit among other
seeds: a chosen fit of convex pieces is no seed for capsules, and stopped the whole fit.
"""

import sys
from pathlib import Path

import numpy as np
import pytest

# the data tool runs in the benchmark environment (requirements-bench.txt)
pytest.importorskip("scipy")

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "collision_geometry"))
import convex as X  # noqa: E402
import fit as F  # noqa: E402
import models as M  # noqa: E402


def box_hull(lo, hi) -> X.Hull:
    corners = np.array(
        [[x, y, z] for x in (lo[0], hi[0]) for y in (lo[1], hi[1]) for z in (lo[2], hi[2])]
    )
    triangles = [
        [0, 1, 3], [0, 3, 2], [4, 6, 7], [4, 7, 5], [0, 4, 5], [0, 5, 1],
        [2, 3, 7], [2, 7, 6], [0, 2, 6], [0, 6, 4], [1, 5, 7], [1, 7, 3],
    ]  # fmt: skip
    return X.Hull(corners, np.array(triangles))


def test_refit_starts_from_a_chosen_fit_with_convex_pieces(monkeypatch):
    # the grid seeds alone (the k-means ones only take longer)
    monkeypatch.setattr(F.C, "kmeans_seeds", lambda *args: [])
    name, _, entry = next(
        a for a in M.catalogue_arms(M.load_catalogue()) if a[0] == "KukaKR6R700sixx"
    )
    chain = M.Chain.from_entry(entry)
    rng = np.random.default_rng(4)
    # the surface of a bar along x, 0.3 m long, 0.1 m across
    pts = rng.uniform([0.0, -0.05, -0.05], [0.3, 0.05, 0.05], (150, 3))
    pts[:, 1:] *= 0.05 / np.maximum(np.abs(pts[:, 1:]).max(1, keepdims=True), 1e-9)
    capsule = (np.array([0.05, 0.0, 0.0]), np.array([0.25, 0.0, 0.0]), 0.075)
    hull = box_hull([-0.01, -0.06, -0.06], [0.31, 0.06, 0.06])
    forbid = np.array([[0.15, 0.2, 0.0]])
    k, fits = F._avoiding((2, pts, None, chain, [capsule, hull], forbid, F.AVOID_WEIGHTS[0]))
    assert k == 2 and fits
    for caps in fits:
        # every fit is capsules enclosing the surface
        inside = np.zeros(len(pts), bool)
        for a, b, r in caps:
            t = np.clip((pts - a) @ (b - a) / max((b - a) @ (b - a), 1e-12), 0, 1)
            inside |= np.linalg.norm(pts - (a + t[:, None] * (b - a)), axis=1) <= r + 1e-4
        assert inside.all()
