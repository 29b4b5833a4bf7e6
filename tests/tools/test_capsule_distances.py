"""The data tool's segment distances (it chooses the catalogue's capsules by them)."""

import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "collision_geometry"))
import capsules  # noqa: E402

CASES = {
    "second a point beside the first": ([0, 0, 0], [1, 0, 0], [0.5, 1, 0], [0.5, 1, 0]),
    "first a point beside the second": ([0.5, 1, 0], [0.5, 1, 0], [0, 0, 0], [1, 0, 0]),
    "both points": ([0, 0, 0], [0, 0, 0], [1, 2, 2], [1, 2, 2]),
    "second a point past the end": ([0, 0, 0], [1, 0, 0], [2, 1, 0], [2, 1, 0]),
    "parallel, overlapping": ([0, 0, 0], [1, 0, 0], [0.5, 1, 0], [1.5, 1, 0]),
    "crossing": ([0, 0, 0], [1, 0, 0], [0.5, -1, 1], [0.5, 1, 1]),
    "skew, ends nearest": ([0, 0, 0], [1, 0, 0], [2, 1, 1], [3, 2, 1]),
    "second nearly a point": (
        [0.12, 0.097, -0.123],
        [0.145, 0.096, -0.106],
        [0.217, 0.169, -0.145],
        [0.2170004, 0.169, -0.1450004],
    ),
}


def brute(p1, q1, p2, q2, n=4001):
    s = np.linspace(0, 1, n)[:, None]
    a = p1 + s * (q1 - p1)
    b = p2 + s * (q2 - p2)
    # nearest point of the second segment to each of the first's, in closed form
    d = q2 - p2
    dd = d @ d
    t = np.clip(((a - p2) @ d) / dd, 0, 1) if dd > 0 else np.zeros(len(a))
    return min(
        np.linalg.norm(a - (p2 + t[:, None] * d), axis=1).min(),
        np.linalg.norm(b - a[:1], axis=1).min(),
    )


@pytest.mark.parametrize("case", list(CASES))
def test_segment_distance_matches_a_dense_search(case):
    p1, q1, p2, q2 = (np.array(v, float) for v in CASES[case])
    got = float(capsules.segment_distance(p1, q1, p2, q2))
    assert got == pytest.approx(brute(p1, q1, p2, q2), abs=1e-6)
