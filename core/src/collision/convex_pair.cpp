#include "tarvox/collision/convex_pair.hpp"

#include <algorithm>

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

std::optional<bool> convex_pair_within(const ConvexPiece& x, const ConvexPiece& y, double margin,
                                       WarmStart& start) {
    if (convex_pair_lower_bound(x, y) > with_slack(margin)) return false;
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
