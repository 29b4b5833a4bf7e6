#include "piece_pairs.hpp"

#include <algorithm>

#include <fcl/geometry/shape/capsule.h>
#include <fcl/geometry/shape/sphere.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/distance.h>

#include "octree_field.hpp"
#include "tarvox/collision/convex_pair.hpp"
#include "tarvox/collision/primitives.hpp"

namespace tarvox::collision::detail {

double fcl_distance(const Placed& x, const Placed& y) {
    constexpr double overshoot = 1e-6;
    fcl::DistanceRequestd request;
    request.distance_tolerance = 1e-9;
    fcl::DistanceResultd result;
    const fcl::Transform3d tx = to_fcl(x.get_pose()), ty = to_fcl(y.get_pose());
    fcl::distance(x.piece->geometry.get(), tx, y.piece->geometry.get(), ty, request, result);
    return std::max(0.0, result.min_distance - overshoot);
}

bool fcl_collide(const fcl::CollisionGeometryd* gx, const fcl::Transform3d& tx,
                 const fcl::CollisionGeometryd* gy, const fcl::Transform3d& ty) {
    fcl::CollisionRequestd request;
    fcl::CollisionResultd result;
    return fcl::collide(gx, tx, gy, ty, request, result) > 0;
}

bool as_convex(const Placed& p, ConvexPiece& c, bool posed) {
    // The fields set in place, as ConvexShape's of_segment, of_hull and
    // of_box set them on a fresh shape (c's is one): a shape made and copied
    // over costs a good part of a hull's test against a box.
    const Piece& piece = *p.piece;
    ConvexShape& shape = c.shape;
    if (p.round()) {
        shape.type = ConvexShape::Type::Segment;
        shape.a = p.a;
        shape.b = p.b;
        c.radius = piece.radius;
        c.bound = {p.a, p.b, piece.radius};
    } else if (piece.hull) {
        shape.type = ConvexShape::Type::Hull;
        if (posed) {
            const Frame& pose = p.get_pose();
            shape.hull = piece.hull.get();
            shape.rotation = pose.linear();
            shape.translation = pose.translation();
        }
        c.bound = {p.a, p.b, piece.bound.radius};
    } else if (piece.kind == Kind::Box) {
        const Frame& pose = p.get_pose();
        shape.type = ConvexShape::Type::Box;
        shape.half = piece.half;
        shape.rotation = pose.linear();
        shape.translation = pose.translation();
    } else {
        return false;
    }
    return true;
}

namespace {

// Whether the pair goes through that narrow phase: one piece has a hull, and
// the other a hull, a round shape or a box.
bool convex_pair(const Placed& x, const Placed& y, ConvexPiece& cx, ConvexPiece& cy,
                 bool posed = true) {
    return (x.piece->hull || y.piece->hull) && as_convex(x, cx, posed) && as_convex(y, cy, posed);
}

// Whether a hull's bounding capsule, from what placing it gave, is farther
// than `margin` from the other piece (posing the hull for the narrow phase
// costs more than this test, which most pairs of a check pass).
bool hull_capsule_apart(const Placed& x, const Placed& y, double margin) {
    const Placed& h = x.piece->hull ? x : y;
    const Placed& o = x.piece->hull ? y : x;
    // With room for rounding, as the narrow phase's own bounds have.
    const double r = (h.piece->bound.radius + margin) * (1.0 + 1e-9) + 1e-9;
    if (o.piece->kind == Kind::Box) {
        // Only the box grown along its axes: the separating axes of the
        // hull's own box and this one, which the narrow phase tests next,
        // decide the edges and corners for less than the capsule's exact
        // distance to them would cost.
        return !segment_box_may_be_within(o.inverse * h.a, o.inverse * h.b, o.piece->half, r);
    }
    if (o.round() || o.piece->hull) {
        const double reach = r + (o.round() ? o.piece->radius : o.piece->bound.radius);
        return segment_segment_distance(h.a, h.b, o.a, o.b) > reach;
    }
    return false;
}

// The exact tests of FCL, for the pairs no closed form or narrow phase of
// ours settles.
bool fcl_within(const Placed& x, const Placed& y, double margin);

}  // namespace

double pair_distance(const Placed& x, const Placed& y, bool closed_form, double bound) {
    const Kind kx = x.piece->kind, ky = y.piece->kind;
    if (ky == Kind::HeightField) return field_distance(y, x, closed_form, bound, -1.0);
    if (kx == Kind::HeightField) return field_distance(x, y, closed_form, bound, -1.0);
    if (closed_form && x.round() && (ky == Kind::Sphere || ky == Kind::Capsule)) {
        const double d = segment_segment_distance(x.a, x.b, y.a, y.b);
        return std::max(0.0, d - x.piece->radius - y.piece->radius);
    }
    if (closed_form && x.round() && ky == Kind::Box) {
        const double d = segment_box_distance(y.inverse * x.a, y.inverse * x.b, y.piece->half);
        return std::max(0.0, d - x.piece->radius);
    }
    if (closed_form && y.round() && kx == Kind::Box) return pair_distance(y, x, closed_form, bound);
    if (closed_form && x.round() && ky == Kind::Octree) {
        const Frame inverse = y.get_pose().inverse();
        const double d = octree_distance(*y.piece->octree, inverse * x.a, inverse * x.b,
                                         bound + x.piece->radius);
        return std::max(0.0, d - x.piece->radius);
    }
    if (closed_form && y.round() && kx == Kind::Octree)
        return pair_distance(y, x, closed_form, bound);
    if (closed_form && (x.piece->large || y.piece->large)) {
        if (const auto d = hierarchy_distance(x, y, bound, -1.0)) return *d;
    }
    ConvexPiece cx, cy;
    if (closed_form && convex_pair(x, y, cx, cy)) {
        if (const auto d = convex_pair_distance(cx, cy, bound, warm_start(&x, &y))) return *d;
    }
    return fcl_distance(x, y);
}

bool pair_within(const Placed& x, const Placed& y, double margin, bool closed_form) {
    const Kind kx = x.piece->kind, ky = y.piece->kind;
    if (kx == Kind::HeightField || ky == Kind::HeightField) {
        const Placed& f = kx == Kind::HeightField ? x : y;
        const Placed& o = kx == Kind::HeightField ? y : x;
        const bool touch_only = margin <= 0.0 && !(closed_form && o.round());
        const double bound =
            touch_only ? std::numeric_limits<double>::min() : margin * (1.0 + 1e-12) + 1e-12;
        return field_distance(f, o, closed_form, bound, margin, touch_only) <= margin;
    }
    if (closed_form && (x.piece->large || y.piece->large)) {
        const double bound = margin * (1.0 + 1e-12) + 1e-12;
        if (const auto d = hierarchy_distance(x, y, bound, margin)) return *d <= margin;
    }
    if (closed_form && x.round()) {
        const double r = x.piece->radius + margin;
        if (ky == Kind::Sphere || ky == Kind::Capsule) {
            const double reach = r + y.piece->radius;
            if (ky == Kind::Sphere && kx == Kind::Sphere)
                return (x.a - y.a).squaredNorm() <= reach * reach;
            if (ky == Kind::Sphere) return point_segment_distance(y.a, x.a, x.b) <= reach;
            // Bounding spheres first: most pairs of a check are far apart.
            const double spread = reach + x.piece->half_length + y.piece->half_length;
            if ((0.5 * (x.a + x.b - y.a - y.b)).squaredNorm() > spread * spread) return false;
            return segment_segment_distance(x.a, x.b, y.a, y.b) <= reach;
        }
        if (ky == Kind::Box)
            return segment_box_within(y.inverse * x.a, y.inverse * x.b, y.piece->half, r);
        if (ky == Kind::Octree) {
            const Frame inverse = y.get_pose().inverse();
            const double bound = r * (1.0 + 1e-12) + 1e-12;
            return octree_distance(*y.piece->octree, inverse * x.a, inverse * x.b, bound, r) <= r;
        }
    }
    if (closed_form && y.round() && kx == Kind::Box) return pair_within(y, x, margin, closed_form);
    if (closed_form && (x.piece->hull || y.piece->hull) && hull_capsule_apart(x, y, margin))
        return false;
    ConvexPiece cx, cy;
    if (closed_form && convex_pair(x, y, cx, cy)) {
        // (Its pieces' capsules were tested just above.)
        if (const auto within = convex_pair_within(cx, cy, margin, warm_start(&x, &y), true))
            return *within;
    }
    return fcl_within(x, y, margin);
}

std::optional<bool> pair_bounds_within(const Placed& x, const Placed& y, double margin,
                                       bool closed_form) {
    // Only a hull against a box obstacle: the other pairs have cheap exact
    // tests of their own.
    const bool hull_box = (x.piece->hull && y.piece->kind == Kind::Box) ||
                          (y.piece->hull && x.piece->kind == Kind::Box);
    if (!closed_form || !hull_box || x.piece->large || y.piece->large)
        return pair_within(x, y, margin, closed_form);
    if (hull_capsule_apart(x, y, margin)) return false;
    ConvexPiece cx, cy;
    if (!convex_pair(x, y, cx, cy)) return pair_within(x, y, margin, closed_form);
    return convex_pair_bounds_within(cx, cy, margin, true);
}

bool pair_searched_within(const Placed& x, const Placed& y, double margin) {
    ConvexPiece cx, cy;
    if (convex_pair(x, y, cx, cy)) {
        if (const auto within = convex_pair_within(cx, cy, margin, warm_start(&x, &y), true, true))
            return *within;
    }
    return fcl_within(x, y, margin);
}

namespace {

bool fcl_within(const Placed& x, const Placed& y, double margin) {
    // A round piece grown by the margin is exactly the region within the margin.
    if (x.round() || y.round()) {
        const Placed& round = x.round() ? x : y;
        const Placed& other = x.round() ? y : x;
        const double r = round.piece->radius + margin;
        const fcl::Transform3d tr = to_fcl(round.get_pose()), to = to_fcl(other.get_pose());
        if (round.piece->kind == Kind::Sphere) {
            const fcl::Sphered grown_sphere(r);
            return fcl_collide(&grown_sphere, tr, other.piece->geometry.get(), to);
        }
        const fcl::Capsuled grown_capsule(r, 2.0 * round.piece->half_length);
        return fcl_collide(&grown_capsule, tr, other.piece->geometry.get(), to);
    }
    if (margin <= 0.0) {
        return fcl_collide(x.piece->geometry.get(), to_fcl(x.get_pose()), y.piece->geometry.get(),
                           to_fcl(y.get_pose()));
    }
    return fcl_distance(x, y) <= margin;
}

}  // namespace

double pair_lower_bound(const Placed& x, const Placed& y) {
    double bound = (x.centre - y.centre).norm() - x.piece->reach - y.piece->reach;
    const Placed* round = x.round() ? &x : (y.round() ? &y : nullptr);
    const Placed* other = round == &x ? &y : &x;
    if (round && other->piece->kind == Kind::Box) {
        bound =
            std::max(bound, point_box_distance(other->inverse * round->centre, other->piece->half) -
                                round->piece->half_length - round->piece->radius);
    }
    // A convex piece's bounding capsule: far tighter than its sphere.
    ConvexPiece cx, cy;
    if (convex_pair(x, y, cx, cy, false)) bound = std::max(bound, convex_pair_lower_bound(cx, cy));
    return bound;
}

}  // namespace tarvox::collision::detail
