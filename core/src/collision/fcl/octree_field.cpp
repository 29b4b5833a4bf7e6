#include "octree_field.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/geometry/shape/box.h>
#include <fcl/geometry/shape/convex.h>
#include <fcl/geometry/shape/triangle_p.h>
#include <fcl/narrowphase/detail/convexity_based_algorithm/gjk.h>
#include <fcl/narrowphase/detail/convexity_based_algorithm/minkowski_diff.h>
#include <fcl/narrowphase/distance.h>

#include "piece_pairs.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/convex_distance.hpp"
#include "tarvox/collision/convex_pair.hpp"
#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/collision/height_field.hpp"
#include "tarvox/collision/primitives.hpp"
#include "tarvox/collision/stop.hpp"
#include "tree_nearest.hpp"

namespace tarvox::collision {
namespace detail {

double octree_distance(const octomap::OcTree& tree, const Eigen::Vector3d& a,
                       const Eigen::Vector3d& b, double bound, double enough) {
    const Eigen::Vector3d middle = 0.5 * (a + b);
    const double half_length = 0.5 * (b - a).norm();
    // A lower bound of the segment's distance to a cell: the larger of the
    // distance from the segment's bounding sphere to the cell's box and the
    // distance from the segment to the cell's centre less its half diagonal.
    auto lower_bound = [&](const Eigen::Vector3d& centre, const Eigen::Vector3d& half) {
        return std::max(point_box_distance(middle - centre, half) - half_length,
                        point_segment_distance(centre, a, b) - half.norm());
    };
    auto measure = [&](const Eigen::Vector3d& centre, const Eigen::Vector3d& half) {
        return segment_box_distance(a - centre, b - centre, half);
    };
    return octree_nearest(tree, lower_bound, measure, bound, enough);
}

namespace {

// Distances from the triangles of a depth map to one FCL shape, for one
// query: the triangle is a stack object whose corners each measurement sets,
// and FCL's own GJK runs on it and the shape (FCL's `distance` would wrap both
// shapes in new objects for every triangle, several microseconds of
// allocation each, which on a large map is the most of a query's time).
class TriangleToShape {
public:
    // `field` and `at`: the poses of the depth map and of the shape.
    TriangleToShape(const fcl::ShapeBased& shape, const fcl::Transform3d& field,
                    const fcl::Transform3d& at) {
        diff_.shapes[0] = &triangle_;
        diff_.shapes[1] = &shape;
        diff_.toshape1.noalias() = at.linear().transpose() * field.linear();
        diff_.toshape0 = field.inverse(Eigen::Isometry) * at;
    }
    // The distance to a triangle (in the map's frame): a lower bound, zero
    // when they touch, or when GJK cannot tell (never more than the truth).
    double operator()(const HeightField::Triangle& t) {
        // GJK converges from above; its relative tolerance and a micrometre
        // are taken off, as for FCL's distance elsewhere.
        constexpr double tolerance = 1e-9, overshoot = 1e-6;
        triangle_.a = t[0];
        triangle_.b = t[1];
        triangle_.c = t[2];
        fcl::detail::GJK<double> gjk(128, tolerance);
        if (gjk.evaluate(diff_, -guess_) != fcl::detail::GJK<double>::Valid) return 0.0;
        guess_ = gjk.getGuessFromSimplex();
        Eigen::Vector3d w0 = Eigen::Vector3d::Zero(), w1 = Eigen::Vector3d::Zero();
        const auto* simplex = gjk.getSimplex();
        for (std::size_t i = 0; i < simplex->rank; ++i) {
            w0.noalias() += diff_.support(simplex->c[i]->d, 0) * simplex->p[i];
            w1.noalias() += diff_.support(-simplex->c[i]->d, 1) * simplex->p[i];
        }
        const double d = (w0 - w1).norm();
        return std::max(0.0, d * (1.0 - tolerance) - overshoot);
    }

private:
    fcl::TriangleP<double> triangle_{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                                     Eigen::Vector3d::Zero()};
    fcl::detail::MinkowskiDiff<double> diff_;
    Eigen::Vector3d guess_{1.0, 0.0, 0.0};
};

// The mesh of a mesh-file piece (FCL's bounding-volume tree), else null.
const fcl::BVHModel<fcl::OBBRSSd>* mesh_of(const Piece& piece) {
    const auto* g = piece.geometry.get();
    if (piece.kind != Kind::Fcl || !g || g->getObjectType() != fcl::OT_BVH ||
        g->getNodeType() != fcl::BV_OBBRSS)
        return nullptr;
    return static_cast<const fcl::BVHModel<fcl::OBBRSSd>*>(g);
}

// A capsule holding a placed piece that no hierarchy holds (its axis ends in
// the world and its radius): a round piece itself, a hull's bounding capsule,
// else the piece's bounding sphere.
void holding_capsule(const Placed& p, Eigen::Vector3d& a, Eigen::Vector3d& b, double& radius) {
    if (p.round()) {
        a = p.a;
        b = p.b;
        radius = p.piece->radius;
    } else if (p.piece->hull) {
        a = p.a;
        b = p.b;
        radius = p.piece->bound.radius;
    } else {
        a = b = p.centre;
        radius = p.piece->reach;
    }
}

// Distance between a mesh-file obstacle `m` and a piece `o` that is round or
// an FCL shape (hull, box, cylinder), zero when they touch, through the mesh's
// own tree (bvh_nearest): a node is bounded by the distance of a capsule
// holding `o` to the node's box, a triangle measured in closed form against a
// round piece and by GJK on the triangle (TriangleToShape, a lower bound)
// against a shape, after the capsule's distance to it. `bound` and `enough`
// as for field_distance. Nothing for any other pair (FCL's then).
std::optional<double> mesh_distance(const Placed& m, const Placed& o, double bound, double enough) {
    const auto* mesh = mesh_of(*m.piece);
    if (!mesh || !(o.round() || o.piece->geometry->getObjectType() == fcl::OT_GEOM))
        return std::nullopt;
    const Frame inverse = m.get_pose().inverse();
    Eigen::Vector3d wa, wb;
    double radius = 0.0;
    holding_capsule(o, wa, wb, radius);
    const Eigen::Vector3d a = inverse * wa, b = inverse * wb;
    auto box_bound = [&](const fcl::OBBd& obb) {
        const Eigen::Matrix3d to_box = obb.axis.transpose();
        return segment_box_distance(to_box * (a - obb.To), to_box * (b - obb.To), obb.extent) -
               radius;
    };
    if (o.round()) {
        auto measure = [&](const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                           const Eigen::Vector3d& p2) {
            return segment_triangle_distance(a, b, p0, p1, p2) - radius;
        };
        return std::max(0.0, bvh_nearest(*mesh, box_bound, measure, bound, enough));
    }
    TriangleToShape to_shape(*static_cast<const fcl::ShapeBased*>(o.piece->geometry.get()),
                             to_fcl(m.get_pose()), to_fcl(o.get_pose()));
    // (best: the least this query has measured so far.)
    double best = bound;
    // A hull or a box: where the capsule's bound lets a node through, the
    // piece's own distance to the node's box (GJK, stopped once above the
    // best so far): near a large mesh the capsule's slack over a link piece
    // holds thousands of triangles, its box distance a few.
    ConvexPiece piece;
    const bool convex = as_convex(o, piece);
    const Frame& pose = m.get_pose();
    Eigen::Vector3d direction = Eigen::Vector3d::Zero();
    auto tight_bound = [&](const fcl::OBBd& obb) {
        const double loose = box_bound(obb);
        if (!convex || loose >= best) return loose;
        const ConvexShape box =
            ConvexShape::of_box(obb.extent, pose.linear() * obb.axis, pose * obb.To);
        const ConvexDistance d = convex_distance(piece.shape, box, direction, -1.0, best);
        return d.settled ? std::max(loose, d.lower) : loose;
    };
    auto measure = [&](const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                       const Eigen::Vector3d& p2) {
        if (segment_triangle_distance(a, b, p0, p1, p2) - radius >= best) return best;
        best = std::min(best, to_shape(HeightField::Triangle{p0, p1, p2}));
        return best;
    };
    return std::max(0.0, bvh_nearest(*mesh, tight_bound, measure, bound, enough));
}

// Distance between a point-cloud obstacle `c` and a piece `o` with a hull or a
// box, zero when they touch, through the octree (octree_nearest): a cell is
// bounded by the distance of a capsule holding `o` to the cell's box, and
// measured by the convex narrow phase (convex_pair.hpp) of `o` and the cell's
// box, or FCL's where that cannot settle. `bound` and `enough` as for
// field_distance. Nothing for any other pair (FCL's then).
std::optional<double> cloud_distance(const Placed& c, const Placed& o, double bound,
                                     double enough) {
    if (c.piece->kind != Kind::Octree || !(o.piece->hull || o.piece->kind == Kind::Box))
        return std::nullopt;
    ConvexPiece piece;
    as_convex(o, piece);
    const Frame& pose = c.get_pose();
    const Frame inverse = pose.inverse();
    Eigen::Vector3d wa, wb;
    double radius = 0.0;
    holding_capsule(o, wa, wb, radius);
    const Eigen::Vector3d a = inverse * wa, b = inverse * wb;
    const Eigen::Vector3d middle = 0.5 * (a + b);
    const double half_length = 0.5 * (b - a).norm();
    WarmStart start;
    double best = bound;
    // As octree_distance bounds a segment's cells, less the capsule's radius;
    // where that lets a node through, the piece's own distance to the node's
    // box (GJK, stopped once above the best so far): in a cloud of cells
    // much smaller than the piece the capsule's slack holds hundreds of
    // cells, most of which a node's box rules out a level or more above
    // them. Only for nodes of at least 4 x 4 x 4 cells and no larger than the
    // piece: below, the cells' own measure costs as much; above, the node
    // mostly holds the piece.
    const double smallest = 2.0 * c.piece->octree->getResolution() * (1.0 - 1e-9);
    const double largest = o.piece->reach;
    Eigen::Vector3d direction = Eigen::Vector3d::Zero();
    auto box_bound = [&](const Eigen::Vector3d& centre, const Eigen::Vector3d& half) {
        const double loose = std::max(point_box_distance(middle - centre, half) - half_length,
                                      point_segment_distance(centre, a, b) - half.norm()) -
                             radius;
        if (loose >= best || half.x() < smallest || half.x() > largest) return loose;
        const ConvexShape box = ConvexShape::of_box(half, pose.linear(), pose * centre);
        const ConvexDistance d = convex_distance(piece.shape, box, direction, -1.0, best);
        return d.settled ? std::max(loose, d.lower) : loose;
    };
    auto measure = [&](const Eigen::Vector3d& centre, const Eigen::Vector3d& half) {
        if (segment_box_distance(a - centre, b - centre, half) - radius >= best) return best;
        ConvexPiece cell;
        cell.shape = ConvexShape::of_box(half, pose.linear(), pose * centre);
        double d;
        if (const auto found = convex_pair_distance(piece, cell, best, start)) {
            d = *found;
        } else {
            Frame at = pose;
            at.translation() = pose * centre;
            const fcl::Boxd box(2.0 * half);
            fcl::DistanceRequestd request;
            request.distance_tolerance = 1e-9;
            fcl::DistanceResultd result;
            fcl::distance(o.piece->geometry.get(), to_fcl(o.get_pose()), &box, to_fcl(at), request,
                          result);
            d = std::max(0.0, result.min_distance - 1e-6);
        }
        best = std::min(best, d);
        return best;
    };
    return std::max(0.0, octree_nearest(*c.piece->octree, box_bound, measure, bound, enough));
}

}  // namespace

double field_distance(const Placed& f, const Placed& o, bool closed_form, double bound,
                      double enough, bool touch_only) {
    const HeightField& field = *f.piece->field;
    const Frame inverse = f.get_pose().inverse();
    if (closed_form && o.round()) {
        const double r = o.piece->radius;
        const double d =
            field.segment_distance(inverse * o.a, inverse * o.b, bound + r, enough + r);
        return std::max(0.0, d - r);
    }
    if (o.piece->kind == Kind::HeightField)
        throw TarvoxError(kCategory, "Two depth maps cannot be checked against each other.");
    // The other piece's box in the depth map's frame bounds its distance to a
    // box of triangles.
    const fcl::AABBd box = o.box();
    const Eigen::Vector3d c = inverse * (0.5 * (box.min_ + box.max_));
    const Eigen::Vector3d h = inverse.linear().cwiseAbs() * (0.5 * (box.max_ - box.min_));
    const fcl::Transform3d tf = to_fcl(f.get_pose()), to = to_fcl(o.get_pose());
    static const auto face = std::make_shared<const std::vector<int>>(std::vector<int>{3, 0, 1, 2});
    const auto* shape = o.piece->geometry->getObjectType() == fcl::OT_GEOM
                            ? static_cast<const fcl::ShapeBased*>(o.piece->geometry.get())
                            : nullptr;
    std::optional<TriangleToShape> to_shape;
    if (shape) to_shape.emplace(*shape, tf, to);
    return field.nearest(
        [&](const Eigen::Vector3d& centre, const Eigen::Vector3d& half) {
            return ((c - centre).cwiseAbs() - h - half).cwiseMax(0.0).norm();
        },
        [&](const HeightField::Triangle& t) {
            if (StopWhen::requested()) return 0.0;
            if (to_shape) {
                const double d = (*to_shape)(t);
                return touch_only && d > 0.0 ? std::numeric_limits<double>::infinity() : d;
            }
            const fcl::Convexd triangle(
                std::make_shared<const std::vector<Eigen::Vector3d>>(t.begin(), t.end()), 1, face);
            if (touch_only)
                return fcl_collide(&triangle, tf, o.piece->geometry.get(), to)
                           ? 0.0
                           : std::numeric_limits<double>::infinity();
            fcl::DistanceRequestd request;
            fcl::DistanceResultd result;
            fcl::distance(&triangle, tf, o.piece->geometry.get(), to, request, result);
            return std::max(0.0, result.min_distance);
        },
        bound, enough);
}

// The distance of a large obstacle (a mesh file or a point cloud) to a piece
// by the hierarchy of the obstacle (mesh_distance, cloud_distance), either
// order; nothing where neither takes the pair.
std::optional<double> hierarchy_distance(const Placed& x, const Placed& y, double bound,
                                         double enough) {
    if (auto d = mesh_distance(x, y, bound, enough)) return d;
    if (auto d = mesh_distance(y, x, bound, enough)) return d;
    if (auto d = cloud_distance(x, y, bound, enough)) return d;
    return cloud_distance(y, x, bound, enough);
}

}  // namespace detail

using namespace detail;

std::vector<bool> touching_points(const Obstacle& point_cloud, const Obstacle& obstacle) {
    check_obstacle(point_cloud);
    check_obstacle(obstacle);
    const auto* cloud = point_cloud.collision.get_if<PointCloud>();
    if (!cloud) {
        throw TarvoxError(kCategory, "Obstacle '" + point_cloud.name + "' is not a point cloud.");
    }
    std::vector<bool> touching(cloud->points.size(), false);
    const std::vector<Piece> pieces = make_pieces(obstacle.collision.value());
    if (cloud->points.empty() || pieces.empty()) return touching;
    // The cells of the octree that a checker builds of the cloud, in the
    // cloud's frame, and the obstacle placed as a checker places a body.
    const octomap::OcTree tree(cloud->resolution);
    const unsigned depth = tree.getTreeDepth();
    const Eigen::Vector3d half = Eigen::Vector3d::Constant(0.5 * tree.getNodeSize(depth));
    const Frame inverse = point_cloud.origin.inverse();
    const double margin = obstacle.safety_margin;
    std::vector<Placed> placed(pieces.size());
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d hi = -lo;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        placed[k].place(pieces[k], obstacle.origin, margin);
        // The piece's box (grown by the margin, and a little for rounding) in
        // the cloud's frame: cells outside cannot touch it.
        const fcl::AABBd box = grown(placed[k].box(), margin * (1.0 + 1e-9) + 1e-9);
        const Eigen::Vector3d c = inverse * (0.5 * (box.min_ + box.max_));
        const Eigen::Vector3d h = inverse.linear().cwiseAbs() * (0.5 * (box.max_ - box.min_));
        lo = lo.cwiseMin(c - h);
        hi = hi.cwiseMax(c + h);
    }
    // A cell for the pieces that a checker meets through FCL's octree path
    // (each occupied cell a box there too).
    Piece cell;
    cell.kind = Kind::Box;
    cell.half = half;
    cell.geometry = std::make_shared<fcl::Boxd>(2.0 * half);
    cell.local_box = fcl::AABBd(-half, half);
    for (std::size_t i = 0; i < cloud->points.size(); ++i) {
        const auto& p = cloud->points[i];
        const octomap::OcTreeKey key = tree.coordToKey(octomap::point3d(p[0], p[1], p[2]));
        const Eigen::Vector3d centre(tree.keyToCoord(key[0], depth), tree.keyToCoord(key[1], depth),
                                     tree.keyToCoord(key[2], depth));
        if (((centre - half).array() > hi.array()).any() ||
            ((centre + half).array() < lo.array()).any())
            continue;
        for (std::size_t k = 0; k < pieces.size() && !touching[i]; ++k) {
            const Placed& o = placed[k];
            if (o.round()) {
                // As octree_distance measures a round body against a cell.
                const Eigen::Vector3d a = inverse * o.a, b = inverse * o.b;
                touching[i] =
                    segment_box_distance(a - centre, b - centre, half) <= o.piece->radius + margin;
            } else {
                Frame pose = point_cloud.origin;
                pose.translation() = point_cloud.origin * centre;
                Placed at;
                at.place(cell, pose, 0.0);
                touching[i] = pair_within(o, at, margin, true);
            }
        }
    }
    return touching;
}

}  // namespace tarvox::collision
