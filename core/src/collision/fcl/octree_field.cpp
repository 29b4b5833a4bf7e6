#include "octree_field.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include <fcl/geometry/shape/box.h>
#include <fcl/geometry/shape/convex.h>
#include <fcl/geometry/shape/triangle_p.h>
#include <fcl/narrowphase/detail/convexity_based_algorithm/gjk.h>
#include <fcl/narrowphase/detail/convexity_based_algorithm/minkowski_diff.h>
#include <fcl/narrowphase/distance.h>

#include "piece_pairs.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/collision/primitives.hpp"
#include "tarvox/collision/stop.hpp"

namespace tarvox::collision {
namespace detail {

double octree_distance(const octomap::OcTree& tree, const Eigen::Vector3d& a,
                       const Eigen::Vector3d& b, double bound, double enough) {
    const octomap::OcTreeNode* root = tree.getRoot();
    if (!root) return bound;
    const Eigen::Vector3d middle = 0.5 * (a + b);
    const double half_length = 0.5 * (b - a).norm();
    const unsigned depth_max = tree.getTreeDepth();
    double best = bound;
    // A lower bound of the segment's distance to a cell: the larger of the
    // distance from the segment's bounding sphere to the cell's box and the
    // distance from the segment to the cell's centre less its half diagonal.
    auto lower_bound = [&](const Eigen::Vector3d& centre, const Eigen::Vector3d& half) {
        return std::max(point_box_distance(middle - centre, half) - half_length,
                        point_segment_distance(centre, a, b) - half.norm());
    };
    auto visit = [&](auto&& self, const octomap::OcTreeNode* node, const octomap::OcTreeKey& key,
                     unsigned depth) -> void {
        const Eigen::Vector3d centre(tree.keyToCoord(key[0], depth), tree.keyToCoord(key[1], depth),
                                     tree.keyToCoord(key[2], depth));
        const Eigen::Vector3d half = Eigen::Vector3d::Constant(0.5 * tree.getNodeSize(depth));
        if (best <= enough || lower_bound(centre, half) >= best) return;
        if (!tree.nodeHasChildren(node)) {
            if (tree.isNodeOccupied(node))
                best = std::min(best, segment_box_distance(a - centre, b - centre, half));
            return;
        }
        // Nearest child first, so that the best distance shrinks early.
        const octomap::key_type offset = octomap::key_type((1u << (depth_max - 1)) >> (depth + 1));
        const Eigen::Vector3d child_half = 0.5 * half;
        std::array<std::pair<double, unsigned>, 8> order;
        std::array<octomap::OcTreeKey, 8> keys;
        unsigned count = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (!tree.nodeChildExists(node, i)) continue;
            octomap::computeChildKey(i, offset, key, keys[i]);
            const Eigen::Vector3d c(tree.keyToCoord(keys[i][0], depth + 1),
                                    tree.keyToCoord(keys[i][1], depth + 1),
                                    tree.keyToCoord(keys[i][2], depth + 1));
            order[count++] = {lower_bound(c, child_half), i};
        }
        std::sort(order.begin(), order.begin() + count);
        for (unsigned k = 0; k < count; ++k) {
            if (order[k].first >= best) break;
            self(self, tree.getNodeChild(node, order[k].second), keys[order[k].second], depth + 1);
        }
    };
    const octomap::key_type centre_key = octomap::key_type(1u << (depth_max - 1));
    visit(visit, root, octomap::OcTreeKey(centre_key, centre_key, centre_key), 0);
    return best;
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
