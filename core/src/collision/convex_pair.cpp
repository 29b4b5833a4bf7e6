#include "tarvox/collision/convex_pair.hpp"

#include <algorithm>
#include <limits>

#include "tarvox/collision/primitives.hpp"

namespace tarvox::collision {

namespace {

bool is_box(const ConvexPiece& p) { return p.shape.type == ConvexShape::Type::Box; }

Eigen::Vector3d middle(const ConvexPiece& p) {
    return is_box(p) ? p.shape.translation : Eigen::Vector3d(0.5 * (p.bound.a + p.bound.b));
}

// GJK from the pair's warm start, which it then updates.
ConvexDistance search(const ConvexPiece& x, const ConvexPiece& y, WarmStart& start, double below,
                      double above) {
    const Eigen::Matrix3d& R = x.shape.rotation;
    Eigen::Vector3d direction = start.direction.isZero(0.0) ? Eigen::Vector3d(middle(x) - middle(y))
                                                            : Eigen::Vector3d(R * start.direction);
    // x's support along a direction fixed in its frame is the vertex it was;
    // y's is searched from the cube map (y has turned against x).
    x.shape.last = start.x_vertex;
    y.shape.last = -1;
    const ConvexDistance d =
        convex_distance(x.shape, y.shape, direction, below, above, &start.simplex);
    start.direction = R.transpose() * direction;
    start.x_vertex = x.shape.last;
    return d;
}

// Whether two boxes come within `limit` of each other, by the separating
// axis test (Ericson, Real-Time Collision Detection, 4.4.1): the box A
// (rotation, centre, half extents) grown by `limit` on every side (which holds
// every point within `limit` of it) against B.
bool box_box_within(const Eigen::Matrix3d& A, const Eigen::Vector3d& ta, const Eigen::Vector3d& ha,
                    const Eigen::Matrix3d& B, const Eigen::Vector3d& tb, const Eigen::Vector3d& b,
                    double limit) {
    const Eigen::Vector3d a = ha + Eigen::Vector3d::Constant(limit);
    // B's axes and the centres' offset in A's frame.
    const Eigen::Matrix3d R = A.transpose() * B;
    const Eigen::Vector3d t = A.transpose() * (tb - ta);
    // Room for rounding, and for edges nearly parallel (their cross product
    // near zero, which the face axes then decide).
    const Eigen::Matrix3d absR = R.cwiseAbs().array() + 1e-9;
    for (int i = 0; i < 3; ++i)
        if (std::abs(t[i]) > a[i] + absR.row(i).dot(b)) return false;
    for (int j = 0; j < 3; ++j)
        if (std::abs(t.dot(R.col(j))) > absR.col(j).dot(a) + b[j]) return false;
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const double ra = a[i1] * absR(i2, j) + a[i2] * absR(i1, j);
            const double rb = b[j1] * absR(i, j2) + b[j2] * absR(i, j1);
            if (std::abs(t[i2] * R(i1, j) - t[i1] * R(i2, j)) > ra + rb) return false;
        }
    }
    return true;
}

// Whether the pieces may come within `limit` of each other as far as the
// other piece's capsule and a hull's own box (Hull::box_rotation) tell, each
// way a hull has one (the capsule against the box: one closed form, stopping
// early in the clear cases), and a hull's box against the other's box or
// against a box piece. False means they are farther apart.
bool boxes_within(const ConvexPiece& x, const ConvexPiece& y, double limit) {
    auto one_way = [&](const ConvexPiece& h, const ConvexPiece& o) {
        if (h.shape.type != ConvexShape::Type::Hull || is_box(o)) return true;
        const Hull& hull = *h.shape.hull;
        // The box's frame in the world: the piece's pose times the box's own.
        const Eigen::Matrix3d R = h.shape.rotation * hull.box_rotation();
        const Eigen::Vector3d t = h.shape.rotation * hull.box_centre() + h.shape.translation;
        return segment_box_within(R.transpose() * (o.bound.a - t), R.transpose() * (o.bound.b - t),
                                  hull.box_half(), limit + o.bound.radius);
    };
    if (!one_way(x, y) || !one_way(y, x)) return false;
    const bool hx = x.shape.type == ConvexShape::Type::Hull;
    const bool hy = y.shape.type == ConvexShape::Type::Hull;
    // The boxes of two hulls (pieces of two links of one arm, which stay
    // close), or of a hull and a box obstacle: a box's faces and its edges'
    // cross products decide where the capsules, round all about, leave
    // centimetres.
    if (!(hx || is_box(x)) || !(hy || is_box(y))) return true;
    auto box_of = [](const ConvexPiece& p, Eigen::Matrix3d& R, Eigen::Vector3d& t,
                     Eigen::Vector3d& half) {
        if (is_box(p)) {
            R = p.shape.rotation;
            t = p.shape.translation;
            half = p.shape.half;
            return;
        }
        const Hull& hull = *p.shape.hull;
        R = p.shape.rotation * hull.box_rotation();
        t = p.shape.rotation * hull.box_centre() + p.shape.translation;
        half = hull.box_half();
    };
    Eigen::Matrix3d A, B;
    Eigen::Vector3d ta, tb, ha, hb;
    box_of(x, A, ta, ha);
    box_of(y, B, tb, hb);
    return box_box_within(A, ta, ha, B, tb, hb, limit);
}

// Whether the pieces' cores come within `margin` of each other (a hull's
// inscribed capsule, Hull::core_a; a round piece or a box whole): then the
// pieces do.
bool cores_within(const ConvexPiece& x, const ConvexPiece& y, double margin) {
    auto core = [](const ConvexPiece& p, Eigen::Vector3d& a, Eigen::Vector3d& b, double& r) {
        if (p.shape.type == ConvexShape::Type::Hull) {
            const Hull& hull = *p.shape.hull;
            r = hull.core_radius();
            a = p.shape.rotation * hull.core_a() + p.shape.translation;
            b = p.shape.rotation * hull.core_b() + p.shape.translation;
            return r > 0.0;
        }
        if (p.shape.type != ConvexShape::Type::Segment) return false;
        a = p.shape.a;
        b = p.shape.b;
        r = p.radius;
        return true;
    };
    Eigen::Vector3d xa, xb, ya, yb;
    double xr = 0.0, yr = 0.0;
    if (is_box(x) || is_box(y)) {
        const ConvexPiece& other = is_box(x) ? y : x;
        const ConvexShape& box = is_box(x) ? x.shape : y.shape;
        if (is_box(other) || !core(other, xa, xb, xr)) return false;
        const Eigen::Matrix3d& R = box.rotation;
        return segment_box_within(R.transpose() * (xa - box.translation),
                                  R.transpose() * (xb - box.translation), box.half, xr + margin);
    }
    return core(x, xa, xb, xr) && core(y, ya, yb, yr) &&
           segment_segment_distance(xa, xb, ya, yb) <= xr + yr + margin;
}

// Whether a point is found inside both a hull and a box: the point of the
// hull's core (Hull::core_a) nearest the box's middle, moved to the nearest
// point of the box (kept a nanometre inside it), and tested against the
// hull's face planes. A link through a box obstacle mostly has one there,
// which this finds for a tenth of what GJK's proof of the overlap costs;
// where it finds none, nothing is proved either way.
bool point_in_both(const ConvexPiece& h, const ConvexShape& box) {
    const Hull& hull = *h.shape.hull;
    if (hull.planes().empty()) return false;
    const Eigen::Matrix3d& R = h.shape.rotation;
    const Eigen::Vector3d& t = h.shape.translation;
    const Eigen::Vector3d a = R * hull.core_a() + t, ab = R * (hull.core_b() - hull.core_a());
    const double length2 = ab.squaredNorm();
    const double s =
        length2 > 0.0 ? std::clamp((box.translation - a).dot(ab) / length2, 0.0, 1.0) : 0.0;
    const Eigen::Vector3d inner = (box.half.array() - 1e-9).max(0.0).matrix();
    const Eigen::Vector3d local = box.rotation.transpose() * (a + s * ab - box.translation);
    const Eigen::Vector3d p =
        box.rotation * local.cwiseMax(-inner).cwiseMin(inner) + box.translation;
    const Eigen::Vector3d in_hull = R.transpose() * (p - t);
    for (const auto& [normal, offset] : hull.planes())
        if (normal.dot(in_hull) > offset - 1e-9) return false;
    return true;
}

// A little above x: bounds are rounded otherwise than GJK, so a pair is
// passed over only when its bound clears the limit by far more than rounding.
double with_slack(double x) { return x * (1.0 + 1e-9) + 1e-9; }

}  // namespace

double convex_pair_lower_bound(const ConvexPiece& x, const ConvexPiece& y) {
    if (is_box(x) && is_box(y)) return 0.0;
    if (is_box(x)) return convex_pair_lower_bound(y, x);
    if (is_box(y)) {
        const Eigen::Matrix3d& R = y.shape.rotation;
        const Eigen::Vector3d& t = y.shape.translation;
        return segment_box_distance(R.transpose() * (x.bound.a - t),
                                    R.transpose() * (x.bound.b - t), y.shape.half) -
               x.bound.radius;
    }
    return segment_segment_distance(x.bound.a, x.bound.b, y.bound.a, y.bound.b) - x.bound.radius -
           y.bound.radius;
}

std::optional<bool> convex_pair_bounds_within(const ConvexPiece& x, const ConvexPiece& y,
                                              double margin, bool capsules_tested) {
    if (capsules_tested) {
        // Nothing to repeat.
    } else if (is_box(x) != is_box(y)) {
        // A hull's capsule against a box: the test that stops early in the
        // clear cases (the distance itself takes the box's twelve edges).
        const ConvexPiece& h = is_box(x) ? y : x;
        const ConvexShape& box = is_box(x) ? x.shape : y.shape;
        const Eigen::Matrix3d& R = box.rotation;
        if (!segment_box_within(R.transpose() * (h.bound.a - box.translation),
                                R.transpose() * (h.bound.b - box.translation), box.half,
                                with_slack(margin) + h.bound.radius))
            return false;
    } else if (convex_pair_lower_bound(x, y) > with_slack(margin)) {
        return false;
    }
    if (!boxes_within(x, y, with_slack(margin))) return false;
    if (cores_within(x, y, margin)) return true;
    if (x.shape.type == ConvexShape::Type::Hull && is_box(y) && point_in_both(x, y.shape))
        return true;
    if (y.shape.type == ConvexShape::Type::Hull && is_box(x) && point_in_both(y, x.shape))
        return true;
    return std::nullopt;
}

std::optional<bool> convex_pair_within(const ConvexPiece& x, const ConvexPiece& y, double margin,
                                       WarmStart& start, bool capsules_tested, bool bounds_tested) {
    if (!bounds_tested) {
        if (const auto within = convex_pair_bounds_within(x, y, margin, capsules_tested))
            return within;
    }
    const double reach = margin + x.radius + y.radius;
    const ConvexDistance d = search(x, y, start, reach, reach);
    if (d.lower > reach) return false;
    if (d.upper <= reach) return true;
    // Settled within rounding of the margin: touching counts as within.
    if (d.settled) return true;
    return std::nullopt;
}

std::optional<double> convex_pair_distance(const ConvexPiece& x, const ConvexPiece& y, double bound,
                                           WarmStart& start) {
    const double radii = x.radius + y.radius;
    const ConvexDistance d = search(x, y, start, -1.0, bound + radii);
    if (!d.settled) return std::nullopt;
    return std::max(0.0, d.lower - radii);
}

}  // namespace tarvox::collision
