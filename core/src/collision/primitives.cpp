#include "tarvox/collision/primitives.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tarvox::collision {

double point_segment_distance(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                              const Eigen::Vector3d& b) {
    const Eigen::Vector3d ab = b - a;
    const double len2 = ab.squaredNorm();
    double t = len2 > 0.0 ? (p - a).dot(ab) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return (a + t * ab - p).norm();
}

// Closest points of two segments (Ericson, Real-Time Collision Detection, 5.1.9),
// with the degenerate cases (points) handled.
double segment_segment_distance(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                const Eigen::Vector3d& q0, const Eigen::Vector3d& q1) {
    constexpr double eps = 1e-18;
    const Eigen::Vector3d d1 = p1 - p0;
    const Eigen::Vector3d d2 = q1 - q0;
    const Eigen::Vector3d r = p0 - q0;
    const double a = d1.squaredNorm();
    const double e = d2.squaredNorm();
    const double f = d2.dot(r);
    double s = 0.0;
    double t = 0.0;
    if (a <= eps && e <= eps) return r.norm();
    if (a <= eps) {
        t = std::clamp(f / e, 0.0, 1.0);
    } else {
        const double c = d1.dot(r);
        if (e <= eps) {
            s = std::clamp(-c / a, 0.0, 1.0);
        } else {
            const double b = d1.dot(d2);
            const double denom = a * e - b * b;
            s = denom > eps * a * e ? std::clamp((b * f - c * e) / denom, 0.0, 1.0) : 0.0;
            t = (b * s + f) / e;
            if (t < 0.0) {
                t = 0.0;
                s = std::clamp(-c / a, 0.0, 1.0);
            } else if (t > 1.0) {
                t = 1.0;
                s = std::clamp((b - c) / a, 0.0, 1.0);
            }
        }
    }
    return (p0 + s * d1 - (q0 + t * d2)).norm();
}

double point_box_distance(const Eigen::Vector3d& p, const Eigen::Vector3d& half) {
    const Eigen::Vector3d outside = (p.cwiseAbs() - half).cwiseMax(0.0);
    return outside.norm();
}

namespace {

// Whether the segment meets the box [-half, half] (slab clipping).
bool segment_meets_box(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                       const Eigen::Vector3d& half) {
    const Eigen::Vector3d d = b - a;
    double t0 = 0.0;
    double t1 = 1.0;
    for (int k = 0; k < 3; ++k) {
        if (std::abs(d[k]) < 1e-300) {
            if (std::abs(a[k]) > half[k]) return false;
            continue;
        }
        double ta = (-half[k] - a[k]) / d[k];
        double tb = (half[k] - a[k]) / d[k];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return false;
    }
    return true;
}

}  // namespace

// The distance of a segment to a box that it does not meet is reached either at
// an end of the segment or between the segment and one of the box's twelve edges
// (a face-interior closest point would make the segment parallel to that face,
// where an end does as well).
//
// An edge is measured only when it may come nearer than the best so far: seen
// along the edge, the segment lies in the rectangle of its ends' coordinates,
// whose distance to the edge (a point there) bounds the edge's distance from
// below. An edge passed over is farther than the best by more than a slack far
// above rounding, so the minimum is exactly the one over all twelve edges.
double segment_box_distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                            const Eigen::Vector3d& half) {
    if (segment_meets_box(a, b, half)) return 0.0;
    double best = std::min(point_box_distance(a, half), point_box_distance(b, half));
    const Eigen::Vector3d lo = a.cwiseMin(b), hi = a.cwiseMax(b);
    // How far the segment's coordinate x_k stays from -half_k (below) and from
    // half_k (above).
    const Eigen::Vector3d below = (lo + half).cwiseMax(-half - hi).cwiseMax(0.0);
    const Eigen::Vector3d above = (half - hi).cwiseMax(lo - half).cwiseMax(0.0);
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3;
        const int v = (axis + 2) % 3;
        for (int su = -1; su <= 1; su += 2) {
            const double gu = su < 0 ? below[u] : above[u];
            for (int sv = -1; sv <= 1; sv += 2) {
                const double gv = sv < 0 ? below[v] : above[v];
                const double limit = best * (1.0 + 1e-9) + 1e-9;
                if (gu * gu + gv * gv > limit * limit) continue;
                Eigen::Vector3d e0;
                e0[axis] = -half[axis];
                e0[u] = su * half[u];
                e0[v] = sv * half[v];
                Eigen::Vector3d e1 = e0;
                e1[axis] = half[axis];
                best = std::min(best, segment_segment_distance(a, b, e0, e1));
            }
        }
    }
    return best;
}

bool segment_box_may_be_within(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                               const Eigen::Vector3d& half, double radius) {
    return segment_meets_box(a, b, half.array() + radius);
}

bool segment_box_within(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                        const Eigen::Vector3d& half, double radius) {
    // Clear miss: the segment does not even meet the box grown by the radius.
    const Eigen::Vector3d grown = half.array() + radius;
    if (!segment_meets_box(a, b, grown)) return false;
    // Clear hit: an end is within the radius, or the segment meets the box.
    if (point_box_distance(a, half) <= radius || point_box_distance(b, half) <= radius) return true;
    return segment_box_distance(a, b, half) <= radius;
}

}  // namespace tarvox::collision
