#pragma once

// The pieces of collision geometry a checker is made of: a shape in its own
// frame (a closed-form kind, a convex hull, a mesh, a point cloud's octree, a
// depth map) and a piece placed at a pose. The checker's private parts live
// in namespace detail, hidden from the library's exported symbols (which
// also lets calls among them be inlined and made directly) where they are
// not part of what the library hands out.

#include <memory>
#include <vector>

#include <fcl/geometry/collision_geometry.h>
#include <fcl/math/bv/AABB.h>
#include <fcl/narrowphase/collision_object.h>
#include <octomap/OcTree.h>

#include "tarvox/collision/convex_distance.hpp"
#include "tarvox/collision/height_field.hpp"
#include "tarvox/collision/piece_bounds.hpp"
#include "tarvox/geometry/obstacle.hpp"

#pragma GCC visibility push(hidden)
namespace tarvox::collision::detail {

constexpr const char* kCategory = "collision";
using Geometry = std::shared_ptr<fcl::CollisionGeometryd>;

// A tree entry whose bounding box we set ourselves (grown by a margin, or the
// points' box for an octree, whose own box is the octree's whole space).
class TreeObject : public fcl::CollisionObjectd {
public:
    TreeObject(const Geometry& geometry, const fcl::Transform3d& tf)
        : fcl::CollisionObjectd(geometry, tf) {}
    void set_aabb(const fcl::AABBd& box) { aabb = box; }
    void set_aabb(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
        aabb.min_ = lo;
        aabb.max_ = hi;
    }
    const fcl::AABBd& box() const { return aabb; }
};

inline fcl::Transform3d to_fcl(const Frame& frame) {
    fcl::Transform3d tf = fcl::Transform3d::Identity();
    tf.linear() = frame.linear();
    tf.translation() = frame.translation();
    return tf;
}

inline fcl::AABBd grown(const fcl::AABBd& box, double by) {
    return fcl::AABBd(box.min_ - Eigen::Vector3d::Constant(by),
                      box.max_ + Eigen::Vector3d::Constant(by));
}

inline fcl::AABBd segment_box(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double radius) {
    return fcl::AABBd(a.cwiseMin(b) - Eigen::Vector3d::Constant(radius),
                      a.cwiseMax(b) + Eigen::Vector3d::Constant(radius));
}

}  // namespace tarvox::collision::detail
#pragma GCC visibility pop

// Pieces keep the default visibility: CompiledObstacle, which the library's
// interface hands out, holds them.
namespace tarvox::collision::detail {

// The shape kinds with closed-form tests, and depth maps (which FCL has no
// shape for); everything else is Fcl.
enum class Kind { Sphere, Capsule, Box, Octree, HeightField, Fcl };

// One piece of collision geometry in local coordinates.
struct Piece {
    Kind kind{Kind::Fcl};
    double radius{0.0};                             // sphere, capsule
    double half_length{0.0};                        // capsule, along z
    Eigen::Vector3d half{Eigen::Vector3d::Zero()};  // box
    Geometry geometry;                              // always set (the FCL-only path uses it)
    std::shared_ptr<const octomap::OcTree> octree;  // point clouds
    std::shared_ptr<const HeightField> field;       // depth maps
    // A convex piece of at most Hull::max_vertices vertices: its vertices for
    // our own GJK (convex_distance.hpp), and a capsule around it (local).
    std::shared_ptr<const Hull> hull;
    BoundingCapsule bound;
    // The bounding sphere: `reach` around `centre` (local); the centre is the
    // origin but for convex pieces and meshes, whose vertices may lie far from
    // their origin (a link's convex pieces are given in the link's frame).
    Eigen::Vector3d centre{Eigen::Vector3d::Zero()};
    double reach{0.0};
    double farthest{0.0};  // largest distance of a point from the local origin
    fcl::AABBd local_box;  // in the piece's own frame (not for octrees)
    bool has_local_box{true};
    // A mesh file or a point cloud: met through its own hierarchy
    // (hierarchy_distance).
    bool large{false};
};

}  // namespace tarvox::collision::detail

#pragma GCC visibility push(hidden)
namespace tarvox::collision::detail {

// The pieces of a geometry (several for a list of convex pieces).
std::vector<Piece> make_pieces(const Obstacle::Geometry& geometry);

// Refuses an obstacle no check can judge (TarvoxError): invalid geometry, or a
// safety margin that is not finite or negative.
void check_obstacle(const Obstacle& obstacle);

// The world box of a piece at a pose.
inline fcl::AABBd world_box(const Piece& piece, const Frame& pose) {
    const Eigen::Vector3d c = pose * ((piece.local_box.min_ + piece.local_box.max_) * 0.5);
    const Eigen::Vector3d h = (piece.local_box.max_ - piece.local_box.min_) * 0.5;
    const Eigen::Vector3d e = pose.linear().cwiseAbs() * h;
    return fcl::AABBd(c - e, c + e);
}

// A rigid transform as rotation and translation (cheaper to chain than a 4x4).
struct Rigid {
    Eigen::Matrix3d R{Eigen::Matrix3d::Identity()};
    Eigen::Vector3d t{Eigen::Vector3d::Zero()};
    Eigen::Vector3d operator*(const Eigen::Vector3d& v) const { return R * v + t; }
    Rigid operator*(const Rigid& o) const { return {R * o.R, R * o.t + t}; }
    Frame frame() const {
        Frame f;
        f.linear() = R;
        f.translation() = t;
        return f;
    }
    static Rigid of(const Frame& f) { return {f.linear(), f.translation()}; }
};

// A placed piece: an obstacle, a body of a fixed robot, or a robot body at the
// state being checked. The fields a check reads for every piece come first.
struct Placed {
    const Piece* piece{nullptr};
    // Capsule axis ends (sphere: both the centre; a piece with a hull: those
    // of its bounding capsule).
    Eigen::Vector3d a, b;
    // The centre of the piece's bounding sphere (of radius piece->reach): a
    // round piece's axis middle, else where its pose puts Piece::centre.
    Eigen::Vector3d centre;
    double margin{0.0};
    // The pose; for a robot's round body made on first use (get_pose()), from
    // its link's frame (which the checker's state holds) and local pose.
    mutable bool pose_ready{true};
    const Rigid* pose_at{nullptr};
    const Frame* pose_local{nullptr};
    mutable Frame pose;
    fcl::Transform3d tf;
    Frame inverse;  // box: world to box

    const Frame& get_pose() const {
        if (!pose_ready) {
            pose = pose_at->frame() * *pose_local;
            pose_ready = true;
        }
        return pose;
    }

    void place(const Piece& p, const Frame& at, double m) {
        piece = &p;
        pose = at;
        pose_ready = true;
        margin = m;
        if (p.kind == Kind::Sphere || p.kind == Kind::Capsule) {
            const Eigen::Vector3d axis = at.linear().col(2) * p.half_length;
            a = at.translation() - axis;
            b = at.translation() + axis;
            centre = 0.5 * (a + b);
        } else {
            centre = at * p.centre;
            if (p.hull) {
                a = at * p.bound.a;
                b = at * p.bound.b;
            }
            if (p.kind == Kind::Box) {
                inverse = at.inverse();
            } else {
                tf = to_fcl(at);
            }
        }
    }
    fcl::AABBd box() const {
        if (piece->kind == Kind::Sphere || piece->kind == Kind::Capsule)
            return segment_box(a, b, piece->radius);
        return world_box(*piece, get_pose());
    }
    bool round() const { return piece->kind == Kind::Sphere || piece->kind == Kind::Capsule; }
};

}  // namespace tarvox::collision::detail
#pragma GCC visibility pop
