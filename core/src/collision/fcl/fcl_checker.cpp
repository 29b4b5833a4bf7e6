#include "tarvox/collision/fcl_checker.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <fcl/broadphase/broadphase_dynamic_AABB_tree.h>
#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/geometry/octree/octree.h>
#include <fcl/geometry/shape/box.h>
#include <fcl/geometry/shape/capsule.h>
#include <fcl/geometry/shape/convex.h>
#include <fcl/geometry/shape/cylinder.h>
#include <fcl/geometry/shape/sphere.h>
#include <fcl/geometry/shape/triangle_p.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/detail/convexity_based_algorithm/gjk.h>
#include <fcl/narrowphase/detail/convexity_based_algorithm/minkowski_diff.h>
#include <fcl/narrowphase/distance.h>
#include <octomap/OcTree.h>

#include "convex_parts.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/convex_distance.hpp"
#include "tarvox/collision/convex_pair.hpp"
#include "tarvox/collision/height_field.hpp"
#include "tarvox/collision/joint_table.hpp"
#include "tarvox/collision/piece_bounds.hpp"
#include "tarvox/collision/primitives.hpp"
#include "tarvox/collision/stop.hpp"
#include "tarvox/robots/catalogue.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"
#include "tree_nearest.hpp"

namespace tarvox::collision {
namespace {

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

fcl::Transform3d to_fcl(const Frame& frame) {
    fcl::Transform3d tf = fcl::Transform3d::Identity();
    tf.linear() = frame.linear();
    tf.translation() = frame.translation();
    return tf;
}

fcl::AABBd grown(const fcl::AABBd& box, double by) {
    return fcl::AABBd(box.min_ - Eigen::Vector3d::Constant(by),
                      box.max_ + Eigen::Vector3d::Constant(by));
}

fcl::AABBd segment_box(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double radius) {
    return fcl::AABBd(a.cwiseMin(b) - Eigen::Vector3d::Constant(radius),
                      a.cwiseMax(b) + Eigen::Vector3d::Constant(radius));
}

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

Geometry convex_geometry(const std::vector<Eigen::Vector3d>& vertices,
                         const std::vector<Convex::Triangle>& triangles) {
    auto points = std::make_shared<std::vector<Eigen::Vector3d>>(vertices);
    auto faces = std::make_shared<std::vector<int>>();
    faces->reserve(triangles.size() * 4);
    for (const auto& t : triangles) {
        faces->push_back(3);
        for (auto index : t) faces->push_back(static_cast<int>(index));
    }
    return std::make_shared<fcl::Convexd>(points, static_cast<int>(triangles.size()), faces);
}

Geometry mesh_geometry(const std::vector<Eigen::Vector3d>& vertices,
                       const std::vector<Convex::Triangle>& triangles) {
    auto model = std::make_shared<fcl::BVHModel<fcl::OBBRSSd>>();
    std::vector<fcl::Triangle> faces;
    faces.reserve(triangles.size());
    for (const auto& t : triangles) faces.emplace_back(t[0], t[1], t[2]);
    // FCL reports a failure (memory it could not allocate above all) by a return
    // code and leaves the model half built; a query on it would read missing
    // bounding volumes.
    auto require = [](int code, const char* step) {
        if (code != fcl::BVH_OK) {
            throw TarvoxError(kCategory,
                              std::string("The collision mesh could not be built (") + step +
                                  (code == fcl::BVH_ERR_MODEL_OUT_OF_MEMORY
                                       ? " ran out of memory)."
                                       : " failed with FCL code " + std::to_string(code) + ").") +
                                  " Use a mesh with fewer triangles.");
        }
    };
    if (faces.size() > std::size_t(std::numeric_limits<int>::max() / 2) ||
        vertices.size() > std::size_t(std::numeric_limits<int>::max() / 2)) {
        throw TarvoxError(kCategory, "The collision mesh has too many triangles or vertices.");
    }
    require(model->beginModel(static_cast<int>(faces.size()), static_cast<int>(vertices.size())),
            "beginning the model");
    require(model->addSubModel(vertices, faces), "adding the triangles");
    require(model->endModel(), "building the bounding volumes");
    return model;
}

double vertex_reach(const std::vector<Eigen::Vector3d>& vertices, const Eigen::Vector3d& centre) {
    double reach = 0.0;
    for (const auto& v : vertices) reach = std::max(reach, (v - centre).norm());
    return reach;
}

fcl::AABBd vertex_box(const std::vector<Eigen::Vector3d>& vertices) {
    fcl::AABBd box(vertices.front());
    for (const auto& v : vertices) box += fcl::AABBd(v);
    return box;
}

// The pieces of a geometry (several for a list of convex pieces).
std::vector<Piece> make_pieces(const Obstacle::Geometry& geometry) {
    std::vector<Piece> pieces;
    auto add_convex = [&](const std::vector<Eigen::Vector3d>& v,
                          const std::vector<Convex::Triangle>& t, bool convex) {
        Piece p;
        if (convex) {
            const auto parts = convex_parts(v, t, [&] { return convex_geometry(v, t); });
            p.geometry = parts->geometry;
            p.hull = parts->hull;
            p.bound = parts->bound;
        } else {
            p.geometry = mesh_geometry(v, t);
            p.large = true;
        }
        p.local_box = vertex_box(v);
        p.centre = 0.5 * (p.local_box.min_ + p.local_box.max_);
        p.reach = vertex_reach(v, p.centre);
        p.farthest = vertex_reach(v, Eigen::Vector3d::Zero());
        pieces.push_back(std::move(p));
    };
    std::visit(
        [&](const auto& g) {
            using T = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<T, Box>) {
                Piece p;
                p.kind = Kind::Box;
                p.half = Eigen::Vector3d(g.x, g.y, g.z) * 0.5;
                p.geometry = std::make_shared<fcl::Boxd>(g.x, g.y, g.z);
                p.reach = p.half.norm();
                p.local_box = fcl::AABBd(-p.half, p.half);
                pieces.push_back(std::move(p));
            } else if constexpr (std::is_same_v<T, Capsule>) {
                Piece p;
                p.kind = Kind::Capsule;
                p.radius = g.radius;
                p.half_length = 0.5 * g.length;
                p.geometry = std::make_shared<fcl::Capsuled>(g.radius, g.length);
                p.reach = p.radius + p.half_length;
                const Eigen::Vector3d h(p.radius, p.radius, p.radius + p.half_length);
                p.local_box = fcl::AABBd(-h, h);
                pieces.push_back(std::move(p));
            } else if constexpr (std::is_same_v<T, Sphere>) {
                Piece p;
                p.kind = Kind::Sphere;
                p.radius = g.radius;
                p.geometry = std::make_shared<fcl::Sphered>(g.radius);
                p.reach = p.radius;
                p.local_box = fcl::AABBd(Eigen::Vector3d::Constant(-p.radius),
                                         Eigen::Vector3d::Constant(p.radius));
                pieces.push_back(std::move(p));
            } else if constexpr (std::is_same_v<T, Cylinder>) {
                Piece p;
                p.geometry = std::make_shared<fcl::Cylinderd>(g.radius, g.length);
                const Eigen::Vector3d h(g.radius, g.radius, 0.5 * g.length);
                p.reach = h.norm();
                p.local_box = fcl::AABBd(-h, h);
                pieces.push_back(std::move(p));
            } else if constexpr (std::is_same_v<T, Convex>) {
                add_convex(g.vertices, g.triangles, true);
            } else if constexpr (std::is_same_v<T, Obstacle::ConvexVector>) {
                for (const auto& c : g) add_convex(c.vertices, c.triangles, true);
            } else if constexpr (std::is_same_v<T, MeshFile>) {
                add_convex(g.vertices, g.triangles, false);
            } else if constexpr (std::is_same_v<T, DepthMap>) {
                auto field = std::make_shared<const HeightField>(g);
                if (field->empty()) return;  // nothing within the maximum depth
                Piece p;
                p.kind = Kind::HeightField;
                p.field = field;
                // Only for the tree entry: the pairs with a depth map never reach FCL
                // with it.
                p.geometry = std::make_shared<fcl::Sphered>(0.0);
                p.reach = field->reach();
                p.local_box = fcl::AABBd(field->lower(), field->upper());
                pieces.push_back(std::move(p));
            } else if constexpr (std::is_same_v<T, PointCloud>) {
                if (g.points.empty()) return;
                auto tree = std::make_shared<octomap::OcTree>(g.resolution);
                // The octree spans 2^16 cells around its origin; a point beyond would
                // be dropped, and a check would miss it (Obstacle::validate refuses
                // such a cloud already).
                const double limit = g.resolution * PointCloud::max_cells;
                for (const auto& pt : g.points) {
                    if (std::abs(pt[0]) >= limit || std::abs(pt[1]) >= limit ||
                        std::abs(pt[2]) >= limit) {
                        throw TarvoxError(kCategory,
                                          "A point of the point cloud lies farther than " +
                                              std::to_string(limit) +
                                              " m from its origin, beyond what its resolution "
                                              "can hold.");
                    }
                }
                fcl::AABBd box(Eigen::Vector3d(g.points[0][0], g.points[0][1], g.points[0][2]));
                double reach = 0.0;
                for (const auto& pt : g.points) {
                    tree->updateNode(octomap::point3d(pt[0], pt[1], pt[2]), true, true);
                    const Eigen::Vector3d v(pt[0], pt[1], pt[2]);
                    box += fcl::AABBd(v);
                    reach = std::max(reach, v.norm());
                }
                tree->updateInnerOccupancy();
                Piece p;
                p.kind = Kind::Octree;
                p.large = true;
                p.octree = tree;
                p.geometry = std::make_shared<fcl::OcTreed>(tree);
                // A cell holding a point reaches at most one cell edge beyond it.
                p.local_box = grown(box, g.resolution);
                p.reach = reach + g.resolution * std::sqrt(3.0);
                pieces.push_back(std::move(p));
            }
        },
        geometry);
    // A piece whose sphere is centred on its origin reaches as far from it.
    for (Piece& p : pieces)
        if (p.centre.isZero(0.0)) p.farthest = p.reach;
    return pieces;
}

// The world box of a piece at a pose.
fcl::AABBd world_box(const Piece& piece, const Frame& pose) {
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

// FCL's distance (GJK) converges from above: with its default tolerance of
// 1e-6 it overshoots by micrometres, which a clearance (a lower bound) may not.
// Asked to 1e-9 it still overshoots by up to a few 1e-7 (capsules against
// convex pieces); a micrometre is taken off.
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

// Distance from the segment [a, b] (in the octree's frame) to the occupied cells
// of an octree, or some value not below `bound` when every cell is at least that
// far. FCL's octree distance visits the whole tree (milliseconds for 100,000
// points); this descends only into cells that may be nearer than the best so
// far (octree_nearest), bounding a cell by the distance of its box to the
// segment's bounding sphere. With `enough`, it stops as soon as a cell is found
// within that distance.
double octree_distance(const octomap::OcTree& tree, const Eigen::Vector3d& a,
                       const Eigen::Vector3d& b, double bound, double enough = -1.0) {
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

// Distance between a depth map and another piece (zero when they touch), or
// some value not below `bound` when they are at least that far apart; stops at
// a value not above `enough`. With `touch_only`, only whether they touch: zero
// or infinity. A round piece meets the triangles in closed form (unless
// `closed_form` is false); any other piece meets each nearby triangle through
// GJK (TriangleToShape; a mesh, which is no FCL shape, as an FCL convex
// triangle). The work is bounded: a spent budget (StopWhen) ends the query
// between triangles with zero, the safe answer.
double field_distance(const Placed& f, const Placed& o, bool closed_form, double bound,
                      double enough, bool touch_only = false) {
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

// A placed piece as the narrow phase of convex pieces meets it
// (convex_pair.hpp): a round piece, a piece with a hull, or a box. Without
// `posed`, a hull's shape is left out (its bounds need no pose).
bool as_convex(const Placed& p, ConvexPiece& c, bool posed = true) {
    const Piece& piece = *p.piece;
    if (p.round()) {
        c.shape = ConvexShape::of_segment(p.a, p.b);
        c.radius = piece.radius;
        c.bound = {p.a, p.b, piece.radius};
    } else if (piece.hull) {
        if (posed) {
            const Frame& pose = p.get_pose();
            c.shape = ConvexShape::of_hull(*piece.hull, pose.linear(), pose.translation());
        } else {
            c.shape.type = ConvexShape::Type::Hull;
        }
        c.bound = {p.a, p.b, piece.bound.radius};
    } else if (piece.kind == Kind::Box) {
        const Frame& pose = p.get_pose();
        c.shape = ConvexShape::of_box(piece.half, pose.linear(), pose.translation());
    } else {
        return false;
    }
    return true;
}

// Whether the pair goes through that narrow phase: one piece has a hull, and
// the other a hull, a round shape or a box.
bool convex_pair(const Placed& x, const Placed& y, ConvexPiece& cx, ConvexPiece& cy,
                 bool posed = true) {
    return (x.piece->hull || y.piece->hull) && as_convex(x, cx, posed) && as_convex(y, cy, posed);
}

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
    // As octree_distance bounds a segment's cells (cheap, for the inner
    // nodes), less the capsule's radius.
    auto box_bound = [&](const Eigen::Vector3d& centre, const Eigen::Vector3d& half) {
        return std::max(point_box_distance(middle - centre, half) - half_length,
                        point_segment_distance(centre, a, b) - half.norm()) -
               radius;
    };
    WarmStart start;
    double best = bound;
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

// Distance between two placed pieces, margins not subtracted. Zero when they
// touch or overlap.
// `bound`: a distance beyond which the exact value does not matter (the caller
// keeps a minimum); a value not below it may be returned instead.
double pair_distance(const Placed& x, const Placed& y, bool closed_form,
                     double bound = std::numeric_limits<double>::infinity()) {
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

// Whether two placed pieces come within `margin` of each other.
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
    // A hull's bounding capsule first, from what placing it gave (posing the
    // hull for the narrow phase costs more than this test, which most pairs
    // of a check fail).
    if (closed_form && (x.piece->hull || y.piece->hull)) {
        const Placed& h = x.piece->hull ? x : y;
        const Placed& o = x.piece->hull ? y : x;
        // With room for rounding, as the narrow phase's own bounds have.
        const double r = (h.piece->bound.radius + margin) * (1.0 + 1e-9) + 1e-9;
        if (o.piece->kind == Kind::Box) {
            // Only the box grown along its axes: the separating axes of the
            // hull's own box and this one, which the narrow phase tests next,
            // decide the edges and corners for less than the capsule's exact
            // distance to them would cost.
            if (!segment_box_may_be_within(o.inverse * h.a, o.inverse * h.b, o.piece->half, r))
                return false;
        } else if (o.round() || o.piece->hull) {
            const double reach = r + (o.round() ? o.piece->radius : o.piece->bound.radius);
            if (segment_segment_distance(h.a, h.b, o.a, o.b) > reach) return false;
        }
    }
    ConvexPiece cx, cy;
    if (closed_form && convex_pair(x, y, cx, cy)) {
        // (Its pieces' capsules were tested just above.)
        if (const auto within = convex_pair_within(cx, cy, margin, warm_start(&x, &y), true))
            return *within;
    }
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

// A lower bound of pair_distance(x, y) from bounding volumes alone (a few
// dozen flops against a closed form's hundreds): the distance between the
// bounding spheres and, for a round piece against a box, between the round
// piece's bounding sphere and the box. FCL's broadphase gives the boxes'
// distance only, which for a slanted capsule is far looser; its narrow phase
// has no cheaper bound to ask for, hence this.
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

// A piece of an arm's collision geometry (one per link obstacle, end effector
// or item; several for a list of convex pieces).
struct Body {
    std::size_t arm{0};
    int attach{0};         // link frame index; -1 the flange, -2 the TCP
    std::size_t group{0};  // the arm body it belongs to (Impl::groups)
    Frame local;
    Eigen::Vector3d local_a, local_b;  // capsule or sphere: axis ends in the attach frame
    // A piece with a hull: its bounding capsule's ends (local_a, local_b) and
    // its bounding sphere's centre in the attach frame.
    Eigen::Vector3d local_centre{Eigen::Vector3d::Zero()};
    Piece piece;
    double margin{0.0};
};

// One body of an arm: a link, the end effector or the item, made of the pieces
// [first, last) of Impl::bodies. Its bounding sphere (in the attach frame, the
// pieces' own margins included) lets a check pass over every piece pair of two
// bodies far apart at once, and a body's pieces ask the obstacle tree once.
struct Group {
    std::size_t arm{0};
    std::size_t index{0};  // along the arm: links 0..n, n + 1 the end effector, n + 2 the item
    int attach{0};
    std::size_t first{0}, last{0};
    Eigen::Vector3d centre{Eigen::Vector3d::Zero()};
    double radius{0.0};
    bool fixed{false};  // the base: no joint moves it
};

// The arm's chain prepared for placing its bodies fast: forward kinematics is the
// largest part of a check, and the chain's own (which also returns the frames
// as 4x4 matrices in a new vector) costs about twice as much.
struct CompiledJoint {
    Rigid origin;
    Eigen::Vector3d axis;  // unit
    JointType type;
    // The axis when it is a coordinate axis of the joint frame (0, 1, 2; the
    // sign in `axis_sign`), else -1: most chains turn about z, and turning two
    // columns is a quarter of a general rotation's cost.
    int axis_index{-1};
    double axis_sign{1.0};
    bool origin_turns{true};  // the origin has a rotation (else identity)

    static CompiledJoint of(const Rigid& origin, const Eigen::Vector3d& axis, JointType type) {
        CompiledJoint joint{origin, axis.normalized(), type};
        for (int k = 0; k < 3; ++k) {
            if (std::abs(std::abs(joint.axis[k]) - 1.0) < 1e-15) {
                joint.axis_index = k;
                joint.axis_sign = joint.axis[k] > 0.0 ? 1.0 : -1.0;
            }
        }
        joint.origin_turns = !origin.R.isIdentity(0.0);
        return joint;
    }

    // R times the rotation about the axis by angle.
    void turn(Eigen::Matrix3d& R, double angle) const {
        if (axis_index < 0) {
            R = R * Eigen::AngleAxisd(angle, axis).toRotationMatrix();
            return;
        }
        const double c = std::cos(angle), s = axis_sign * std::sin(angle);
        // The columns fixed at compile time: with them computed, the columns
        // went through memory in pieces that the next read could not take
        // whole (a stall the size of the rest of the turn).
        switch (axis_index) {
            case 0:
                turn_columns<1, 2>(R, c, s);
                break;
            case 1:
                turn_columns<2, 0>(R, c, s);
                break;
            default:
                turn_columns<0, 1>(R, c, s);
                break;
        }
    }
    template <int u, int v>
    static void turn_columns(Eigen::Matrix3d& R, double c, double s) {
        const Eigen::Vector3d cu = R.col(u), cv = R.col(v);
        R.col(u) = c * cu + s * cv;
        R.col(v) = c * cv - s * cu;
    }
};

struct Arm {
    std::shared_ptr<RobotArm> arm;
    std::size_t offset{0};  // first joint in the checked space
    std::size_t dof{0};
    bool planned{false};
    bool compiled{false};  // the arm has a chain (else its own kinematics)
    Rigid base;            // origin * mount
    std::vector<CompiledJoint> joints;
    Rigid flange;  // relative to the last joint
    Rigid flange_to_tcp;
    // Per link: whether its obstacles are still the capsules of the arm's model
    // data (then the model's skipped pairs hold for it).
    std::vector<bool> model_link;
};

// An axis-aligned box as FCL's AABB keeps it, tested inline (FCL's own
// operations are calls into its library, a good part of a check's time when
// made for every piece).
struct Aabb {
    Eigen::Vector3d lo, hi;
    // Whether it meets the other box, as fcl::AABB::overlap decides.
    bool overlaps(const fcl::AABBd& o) const {
        return !((lo.array() > o.max_.array()).any() || (hi.array() < o.min_.array()).any());
    }
    // The squared distance to the other box (zero where they meet).
    double squared_distance(const fcl::AABBd& o) const {
        return (lo - o.max_).cwiseMax(o.min_ - hi).cwiseMax(0.0).squaredNorm();
    }
};

// Per-state scratch: the bodies placed at the state.
struct State {
    std::vector<Placed> bodies;
    // The configuration the bodies are placed at (checks of one state, such as
    // is_valid then clearance at a segment's end, place it once).
    std::vector<double> placed_at;
    // Per planned arm: its link frames, then the flange and the TCP (the
    // placed round pieces point into them for their poses).
    std::vector<std::vector<Rigid>> links;
    std::vector<double> q;
    std::vector<Eigen::Vector3d> centres;  // of the groups' bounding spheres
    // Per group: the frame its pieces are attached to, and whether they are
    // placed yet (place_pieces: a body far from everything is never placed).
    std::vector<const Rigid*> frames;
    std::vector<char> ready;
    std::vector<Aabb> boxes;  // of the pieces, grown by their margins
    // Per piece, for the body pair at hand: whether it comes near the other body.
    std::vector<char> near;
};

}  // namespace

struct CompiledObstacle {
    Frame origin;
    double safety_margin{0.0};
    std::vector<Piece> pieces;
};

struct ObstacleSet::Impl {
    // A piece placed at its obstacle's pose, and its tree entry; at a fixed
    // address (the entry points to it).
    struct Slot {
        Placed placed;
        std::unique_ptr<TreeObject> object;
    };
    struct Entry {
        std::shared_ptr<const CompiledObstacle> compiled;
        std::vector<std::unique_ptr<Slot>> slots;
    };
    std::unordered_map<const void*, Entry> entries;
    fcl::DynamicAABBTreeCollisionManagerd tree;
    std::uint64_t version{0};

    // The slots of an obstacle, not yet in the tree.
    static Entry make_entry(std::shared_ptr<const CompiledObstacle> compiled) {
        Entry entry;
        for (const Piece& piece : compiled->pieces) {
            auto slot = std::make_unique<Slot>();
            Placed& o = slot->placed;
            o.place(piece, compiled->origin, compiled->safety_margin);
            slot->object = std::make_unique<TreeObject>(piece.geometry, to_fcl(o.pose));
            slot->object->set_aabb(grown(o.box(), o.margin));
            slot->object->setUserData(&o);
            entry.slots.push_back(std::move(slot));
        }
        entry.compiled = std::move(compiled);
        return entry;
    }
};

ObstacleSet::ObstacleSet() : impl_(std::make_unique<Impl>()) {}

ObstacleSet::~ObstacleSet() = default;

std::shared_ptr<ObstacleSet> ObstacleSet::copy() const {
    auto other = std::make_shared<ObstacleSet>();
    std::vector<fcl::CollisionObjectd*> objects;
    for (const auto& [key, entry] : impl_->entries) {
        auto& made = other->impl_->entries[key] = Impl::make_entry(entry.compiled);
        for (const auto& slot : made.slots) objects.push_back(slot->object.get());
    }
    // One top-down build of the whole tree.
    other->impl_->tree.registerObjects(objects);
    other->impl_->tree.setup();
    other->impl_->version = impl_->version + 1;
    return other;
}

void ObstacleSet::put(const void* key, std::shared_ptr<const CompiledObstacle> compiled) {
    if (!compiled) throw TarvoxError(kCategory, "A compiled obstacle is missing.");
    Impl::Entry entry = Impl::make_entry(std::move(compiled));
    erase(key);
    for (const auto& slot : entry.slots) impl_->tree.registerObject(slot->object.get());
    impl_->entries.emplace(key, std::move(entry));
    ++impl_->version;
}

void ObstacleSet::erase(const void* key) {
    auto at = impl_->entries.find(key);
    if (at == impl_->entries.end()) return;
    for (const auto& slot : at->second.slots) impl_->tree.unregisterObject(slot->object.get());
    impl_->entries.erase(at);
    ++impl_->version;
}

std::size_t ObstacleSet::size() const { return impl_->entries.size(); }

std::uint64_t ObstacleSet::version() const { return impl_->version; }

struct FclChecker::Impl {
    std::vector<Arm> arms;      // planned arms first, then fixed ones
    std::vector<Body> bodies;   // pieces of the planned arms, group by group
    std::vector<Group> groups;  // the planned arms' bodies, arm by arm
    std::size_t dimension{0};
    double global{0.0};
    bool closed_form{true};
    std::vector<double> bound;

    std::vector<Piece> obstacle_pieces;  // obstacles and fixed-robot bodies
    std::vector<std::shared_ptr<const CompiledObstacle>> compiled;  // kept alive
    std::vector<Placed> obstacles;
    std::vector<std::unique_ptr<TreeObject>> tree_objects;
    fcl::DynamicAABBTreeCollisionManagerd tree;
    // The environment's obstacles, shared with other checkers; the clearances
    // remembered below hold for its version `set_version` only.
    std::shared_ptr<const ObstacleSet> shared;
    mutable std::uint64_t set_version{0};
    // The obstacle trees to query: the own one, and the shared one if any.
    std::vector<const fcl::DynamicAABBTreeCollisionManagerd*> trees;

    // Piece pairs checked among the planned arms, with their margins, grouped
    // by the pair of bodies they belong to: pairs[first, last) for a body pair
    // whose bounding spheres are `reach` apart when none of them can touch.
    struct Pair {
        std::size_t i, j;
        double margin;
    };
    std::vector<Pair> pairs;
    struct GroupPair {
        std::size_t i{0}, j{0};
        double reach{0.0};
        std::size_t first{0}, last{0};
        double extra{0.0};  // the pair margin on top of the pieces' own (the global margin or 0)
        // Two links one to three joints apart: bounds of their distance
        // over the value of one joint between them (q[value]), and the
        // largest margin of the pair's piece pairs.
        std::shared_ptr<const JointTable> table;
        std::size_t value{0};
        double table_margin{0.0};
        // With one body swept by the table: the bounds per sector of the
        // swept joint q[swept], which turns the swept body by swept_sign
        // times its value as the table sees it (the first body, seen from
        // the link after the joint, turns the other way).
        bool sectors{false};
        std::size_t swept{0};
        double swept_sign{1.0};
        double swept_value(const std::vector<double>& q) const { return swept_sign * q[swept]; }
    };
    std::vector<GroupPair> group_pairs;

    // The bases of the planned arms against the bodies of fixed robots: neither
    // moves, so that is decided once (a base is not checked against obstacles).
    bool fixed_hit{false};
    double fixed_clearance{std::numeric_limits<double>::infinity()};

    // The query object handed to the tree; its box is set per body. The tree's
    // query interface takes a mutable object, hence the lock.
    std::shared_ptr<fcl::Sphered> query_shape{std::make_shared<fcl::Sphered>(0.0)};
    mutable TreeObject query{query_shape, fcl::Transform3d::Identity()};
    mutable std::mutex mutex;
    mutable State scratch;
    // Whether is_valid asks the obstacles before the arm's own pairs: the
    // part that found the last collision goes first (states checked one
    // after another, along a segment or round a node of a search, mostly
    // collide for the same reason, and either part may cost the more).
    mutable bool obstacles_first{false};

    // The last clearances computed, as balls in joint space: a clearance c at
    // q leaves at least c - displacement bound of (q' - q) at q'. Checks along
    // a path (certification, then the blends and the validation of the same
    // path) ask about neighbouring states in turn, so a few recent ones answer
    // many questions.
    struct Ball {
        std::vector<double> q;
        double clearance;
    };
    static constexpr std::size_t cache_size = 16;
    mutable std::vector<Ball> cache;
    mutable std::size_t cache_next{0};

    double distance(std::span<const double> q, double enough) const;

    void add_joint_table(GroupPair& pair) const;
    void add_arm_bodies(std::size_t index);
    void place(std::span<const double> q, State& state) const;
    void place_pieces(std::size_t g, State& state) const;
    // Whether a body's bounding sphere, grown by the global margin, may meet the
    // box of an obstacle tree (with `within` to spare).
    bool may_reach(std::size_t g, const State& state, const fcl::AABBd& box, double within) const;
    bool near_obstacles(std::size_t g, const State& state, double within) const;
    void set_group_box(const Group& group, State& state) const;
    bool self_hit(State& state) const;
    bool obstacle_hit(State& state) const;
};

namespace {

void check_obstacle(const Obstacle& obstacle) {
    obstacle.validate();
    if (!std::isfinite(obstacle.safety_margin) || obstacle.safety_margin < 0.0f) {
        throw TarvoxError(kCategory, "The safety margin of obstacle '" + obstacle.name +
                                         "' must be finite and not negative.");
    }
}

std::vector<std::shared_ptr<RobotArm>> arms_of(const std::shared_ptr<Robot>& robot) {
    if (!robot) throw TarvoxError(kCategory, "A robot for collision checking is missing.");
    std::vector<std::shared_ptr<RobotArm>> arms;
    if (auto arm = std::dynamic_pointer_cast<RobotArm>(robot)) {
        arms.push_back(arm);
        return arms;
    }
    for (auto sub = robot->next_sub_robot(nullptr); sub; sub = robot->next_sub_robot(sub)) {
        auto inner = arms_of(sub);
        arms.insert(arms.end(), inner.begin(), inner.end());
    }
    if (arms.empty()) {
        throw TarvoxError(kCategory, "Robot '" + robot->name + "' has no arm to check.");
    }
    return arms;
}

// The flange at q (the TCP times the inverse of the flange-to-TCP transform).
Frame flange_of(const RobotArm& arm, const std::vector<double>& q) {
    return arm.forward_kinematics(q) * arm.get_flange_to_tcp().inverse();
}

}  // namespace

std::shared_ptr<const CompiledObstacle> compile_obstacle(const Obstacle& obstacle) {
    check_obstacle(obstacle);
    auto compiled = std::make_shared<CompiledObstacle>();
    compiled->origin = obstacle.origin;
    compiled->safety_margin = obstacle.safety_margin;
    if (obstacle.for_collision) compiled->pieces = make_pieces(obstacle.collision.value());
    return compiled;
}

namespace {

// Whether an obstacle is the model's capsule (a Capsule's floats to within
// `tolerance`, either end first).
bool is_model_piece(const Obstacle& o, const robots::CollisionCapsule& c, double tolerance) {
    const auto* capsule = o.collision.get_if<Capsule>();
    if (!capsule || std::abs(double(capsule->radius) - c.radius) > tolerance) return false;
    const Eigen::Vector3d axis = o.origin.linear().col(2) * (0.5 * double(capsule->length));
    const Eigen::Vector3d a = o.origin.translation() - axis;
    const Eigen::Vector3d b = o.origin.translation() + axis;
    return ((a - c.a).norm() < tolerance && (b - c.b).norm() < tolerance) ||
           ((a - c.b).norm() < tolerance && (b - c.a).norm() < tolerance);
}

// Whether an obstacle is the model's convex piece: the same triangles, and each
// vertex (placed by the obstacle's origin) within `tolerance` of the model's.
bool is_model_piece(const Obstacle& o, const Convex& c, double tolerance) {
    const auto* convex = o.collision.get_if<Convex>();
    if (!convex || convex->vertices.size() != c.vertices.size() || convex->triangles != c.triangles)
        return false;
    for (std::size_t k = 0; k < c.vertices.size(); ++k)
        if ((o.origin * convex->vertices[k] - c.vertices[k]).norm() >= tolerance) return false;
    return true;
}

// Whether the obstacles of a link are exactly the pieces (capsules and convex)
// the model data gives it, in any order (to within a micrometre, as a
// Capsule's floats or vertices set from Python hold them). Their safety
// margins do not matter: they are not applied within the arm.
bool is_model_link(const std::vector<const Obstacle*>& obstacles,
                   const std::vector<robots::CollisionPiece>& pieces) {
    if (obstacles.size() != pieces.size()) return false;
    constexpr double tolerance = 1e-6;
    std::vector<bool> matched(pieces.size(), false);
    for (const Obstacle* o : obstacles) {
        if (!o->for_collision) return false;
        bool found = false;
        for (std::size_t k = 0; k < pieces.size() && !found; ++k) {
            found = !matched[k] &&
                    std::visit([&](const auto& p) { return is_model_piece(*o, p, tolerance); },
                               pieces[k]);
            if (found) matched[k] = true;
        }
        if (!found) return false;
    }
    return true;
}

// Which bodies of an arm are joined directly: next to each other along the arm
// (links 0..n, the end effector, the item), or with only absent bodies and, for
// an arm without model data, links of zero length (whose two joint origins
// coincide at every position) between them: such bodies meet at their joint in
// every pose.
struct JoinedBodies {
    std::vector<bool> passable;  // per body along the arm
    bool directly(std::size_t i, std::size_t j) const {
        for (std::size_t k = i + 1; k < j; ++k)
            if (!passable[k]) return false;
        return true;
    }
};

JoinedBodies joined_bodies(const RobotArm& arm, const std::vector<bool>& present) {
    const std::size_t links = arm.number_joints + 1;
    JoinedBodies result;
    result.passable.assign(links + 2, false);
    for (std::size_t k = 0; k < result.passable.size(); ++k) result.passable[k] = !present[k];
    // An arm with model data has its joined links listed (or found touching at
    // rest): a zero-length link may still carry a housing there.
    if (arm.collision_model()) return result;
    // The joint that moves each link frame (1..n), known from the chain (or a
    // subclass's full list of joint types); without either no link counts as
    // of zero length.
    std::vector<JointType> types;
    if (auto solver = arm.solver()) {
        for (const auto& joint : solver->chain().joints) types.push_back(joint.type);
    } else if (arm.joint_types.size() == arm.number_joints) {
        types = arm.joint_types;
    }
    if (types.size() != arm.number_joints) return result;
    const std::vector<double> zero(arm.degrees_of_freedom, 0.0);
    const auto frames = arm.calculate_link_frames(zero);
    const Frame flange = flange_of(arm, zero);
    for (std::size_t k = 0; k < links && k < frames.size(); ++k) {
        const Frame& next = k + 1 < frames.size() ? frames[k + 1] : flange;
        // A prismatic joint moves the next frame away from this one.
        const bool stretches = k < types.size() && types[k] == JointType::Prismatic;
        if (!stretches && (next.translation() - frames[k].translation()).norm() < 1e-9)
            result.passable[k] = true;
    }
    return result;
}

}  // namespace

void FclChecker::Impl::add_arm_bodies(std::size_t index) {
    Arm& entry = arms[index];
    const RobotArm& arm = *entry.arm;
    const std::size_t links = arm.number_joints + 1;
    // The link obstacles link by link (a link's pieces are one group).
    arm.check_bodies();
    const auto link_of = arm.link_obstacle_links();
    std::vector<std::vector<const Obstacle*>> by_link(links);
    for (std::size_t k = 0; k < link_of.size(); ++k)
        by_link[link_of[k]].push_back(&arm.link_obstacles[k]);
    entry.model_link.assign(links, false);
    if (const auto* model = arm.collision_model(); model && model->bodies.size() == links) {
        for (std::size_t i = 0; i < links; ++i)
            entry.model_link[i] = is_model_link(by_link[i], model->bodies[i]);
    }

    auto add = [&](const std::vector<const Obstacle*>& obstacles, std::size_t position,
                   int attach) {
        Group group;
        group.arm = index;
        group.index = position;
        group.attach = attach;
        group.fixed = attach == 0;
        group.first = bodies.size();
        for (const Obstacle* obstacle : obstacles) {
            check_obstacle(*obstacle);
            if (!obstacle->for_collision) continue;
            for (auto& piece : make_pieces(obstacle->collision.value())) {
                Body body;
                body.arm = index;
                body.attach = attach;
                body.group = groups.size();
                body.local = obstacle->origin;
                const Eigen::Vector3d axis = obstacle->origin.linear().col(2) * piece.half_length;
                body.local_a = obstacle->origin.translation() - axis;
                body.local_b = obstacle->origin.translation() + axis;
                if (piece.hull) {
                    body.local_a = obstacle->origin * piece.bound.a;
                    body.local_b = obstacle->origin * piece.bound.b;
                    body.local_centre = obstacle->origin * piece.centre;
                }
                body.piece = std::move(piece);
                body.margin = obstacle->safety_margin;
                bodies.push_back(std::move(body));
            }
        }
        group.last = bodies.size();
        if (group.first == group.last) return;
        // The bounding sphere: around the middle of the pieces' box, out to the
        // farthest point of any piece (its margin included).
        fcl::AABBd box;
        bool first = true;
        for (std::size_t b = group.first; b < group.last; ++b) {
            const Body& body = bodies[b];
            const fcl::AABBd piece_box =
                body.piece.kind == Kind::Sphere || body.piece.kind == Kind::Capsule
                    ? segment_box(body.local_a, body.local_b, body.piece.radius)
                    : world_box(body.piece, body.local);
            box = first ? piece_box : box + piece_box;
            first = false;
        }
        group.centre = 0.5 * (box.min_ + box.max_);
        for (std::size_t b = group.first; b < group.last; ++b) {
            const Body& body = bodies[b];
            double reach;
            if (body.piece.kind == Kind::Sphere || body.piece.kind == Kind::Capsule) {
                reach = std::max((body.local_a - group.centre).norm(),
                                 (body.local_b - group.centre).norm()) +
                        body.piece.radius;
            } else {
                reach = (body.local * body.piece.centre - group.centre).norm() + body.piece.reach;
            }
            group.radius = std::max(group.radius, reach + body.margin);
        }
        groups.push_back(group);
    };
    for (std::size_t i = 0; i < links; ++i) add(by_link[i], i, int(i));
    if (auto ee = arm.get_end_effector()) add({&*ee}, links, -1);
    if (auto item = arm.get_item()) add({&*item}, links + 1, -2);
}

// Gives a pair of link bodies of one arm one to three revolute joints apart a
// table of bounds over one of the joints between (joint_table.hpp), when
// their pieces are all hulls or round and some are hulls.
void FclChecker::Impl::add_joint_table(GroupPair& pair) const {
    const Group* x = &groups[pair.i];
    const Group* y = &groups[pair.j];
    const Arm& arm = arms[x->arm];
    const std::size_t links = arm.model_link.size();
    if (!arm.compiled || !arm.planned || x->index >= links || y->index >= links) return;
    // (Groups come in link order: the pair's piece pairs run over x's pieces
    // first, as the table's do.)
    if (x->index >= y->index) return;
    const std::size_t apart = y->index - x->index;
    if (apart < 1 || apart > 3) return;
    auto revolute = [&](std::size_t link) {
        const JointType type = arm.joints[link - 1].type;
        return type == JointType::Revolute || type == JointType::Continuous;
    };
    const std::size_t after = x->index + 1;
    for (std::size_t link = after; link <= y->index; ++link)
        if (!revolute(link)) return;
    auto pieces_of = [&](const Group& group, std::vector<LinkPiece>& out) {
        for (std::size_t b = group.first; b < group.last; ++b) {
            const Body& body = bodies[b];
            LinkPiece p;
            if (body.piece.hull) {
                p.hull = body.piece.hull;
                p.rotation = body.local.linear();
                p.translation = body.local.translation();
            } else if (body.piece.kind == Kind::Capsule || body.piece.kind == Kind::Sphere) {
                p.a = body.local_a;
                p.b = body.local_b;
                p.radius = body.piece.radius;
            } else {
                return false;
            }
            out.push_back(p);
        }
        return true;
    };
    std::vector<LinkPiece> first, second;
    if (!pieces_of(*x, first) || !pieces_of(*y, second)) return;
    // Round pieces alone are cheaper to test than to tabulate.
    const auto has_hull = [](const std::vector<LinkPiece>& pieces) {
        return std::any_of(pieces.begin(), pieces.end(),
                           [](const auto& p) { return bool(p.hull); });
    };
    if (!has_hull(first) && !has_hull(second)) return;
    auto frame_of = [&](std::size_t link) {
        const CompiledJoint& joint = arm.joints[link - 1];
        return JointFrame{joint.origin.R, joint.origin.t, joint.axis};
    };
    // The place of the joint after `link` among the arm's values (fixed
    // joints take none).
    auto value_of = [&](std::size_t link) {
        std::size_t value = 0;
        for (std::size_t k = 0; k + 1 < link; ++k)
            if (arm.joints[k].type != JointType::Fixed) ++value;
        return value;
    };
    const RobotArm& robot = *arm.arm;
    const auto lower = robot.get_min_position(), upper = robot.get_max_position();
    const JointFrame joint = frame_of(after);
    // The first body in the frame after that joint, at zero, swept about the
    // joint's axis.
    const auto sweep_first_body = [&] {
        const Eigen::Matrix3d Rt = joint.rotation.transpose();
        for (LinkPiece& p : first) {
            p.rotation = Rt * p.rotation;
            p.translation = Rt * (p.translation - joint.translation);
            p.a = Rt * (p.a - joint.translation);
            p.b = Rt * (p.b - joint.translation);
        }
        return JointFrame{Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), joint.axis};
    };
    // The joint the table runs over, and the sweeps.
    std::size_t value = value_of(after);
    JointFrame turning = joint;
    std::optional<JointFrame> sweep_second, sweep_first;
    std::size_t swept = 0;
    double swept_sign = 1.0;
    if (apart == 3) {
        // Three joints between: the first body swept about the first, the
        // second about the last, and the table over the one between.
        sweep_first = sweep_first_body();
        turning = frame_of(after + 1);
        value = value_of(after + 1);
        sweep_second = frame_of(y->index);
    } else if (apart == 2) {
        // Two joints between: one body is swept through every turn of the
        // joint next to it, the one whose pieces lie nearer that joint's
        // axis (a wrist's flange round its own axis, a base round the
        // vertical one), and the table runs over the other joint.
        const JointFrame next = frame_of(y->index);
        const double reach_second = JointTable::reach_from_axis(
            second, JointFrame{Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), next.axis});
        if (reach_second <= JointTable::reach_from_axis(first, joint)) {
            sweep_second = next;
            swept = value_of(y->index);
        } else {
            sweep_first = sweep_first_body();
            turning = next;
            swept = value;
            swept_sign = -1.0;
            value = value_of(y->index);
        }
    }
    if (value >= lower.size() || value >= upper.size()) return;
    pair.table = JointTable::shared(first, turning, lower[value], upper[value], second,
                                    sweep_second, sweep_first);
    pair.value = arm.offset + value;
    pair.sectors = pair.table->has_sectors();
    pair.swept = arm.offset + swept;
    pair.swept_sign = swept_sign;
    for (std::size_t k = pair.first; k < pair.last; ++k)
        pair.table_margin = std::max(pair.table_margin, pairs[k].margin);
}

void FclChecker::Impl::place(std::span<const double> q, State& state) const {
    if (state.bodies.size() == bodies.size() && state.placed_at.size() == q.size() &&
        std::equal(q.begin(), q.end(), state.placed_at.begin()))
        return;
    state.placed_at.assign(q.begin(), q.end());
    state.bodies.resize(bodies.size());
    state.centres.resize(groups.size());
    state.frames.resize(groups.size());
    state.ready.resize(groups.size());
    state.links.resize(arms.size());
    std::size_t g = 0;
    for (std::size_t a = 0; a < arms.size(); ++a) {
        const Arm& arm = arms[a];
        if (!arm.planned) break;
        const RobotArm& robot = *arm.arm;
        std::vector<Rigid>& links = state.links[a];
        Rigid flange;
        links.clear();
        if (arm.compiled) {
            Rigid T = arm.base;
            links.push_back(T);
            const double* value = q.data() + arm.offset;
            for (const CompiledJoint& joint : arm.joints) {
                T.t += T.R * joint.origin.t;
                if (joint.origin_turns) T.R = T.R * joint.origin.R;
                if (joint.type == JointType::Prismatic) {
                    T.t += T.R * (joint.axis * *value++);
                } else if (joint.type != JointType::Fixed) {
                    joint.turn(T.R, *value++);
                }
                links.push_back(T);
            }
            flange = T * arm.flange;
        } else {
            state.q.assign(q.begin() + arm.offset, q.begin() + arm.offset + arm.dof);
            for (const Frame& f : robot.calculate_link_frames(state.q))
                links.push_back(Rigid::of(f));
            flange = Rigid::of(flange_of(robot, state.q));
        }
        // The flange and the TCP after the links (no push_back below: the
        // pieces keep pointers into the vector).
        const std::size_t count = links.size();
        links.push_back(flange);
        links.push_back(flange * arm.flange_to_tcp);
        for (; g < groups.size() && groups[g].arm == a; ++g) {
            const Group& group = groups[g];
            if (group.attach >= 0 && std::size_t(group.attach) >= count)
                throw TarvoxError(kCategory, "A body of robot '" + robot.name +
                                                 "' belongs to a link the robot does not have.");
            const Rigid& at = group.attach >= 0    ? links[std::size_t(group.attach)]
                              : group.attach == -1 ? links[count]
                                                   : links[count + 1];
            state.centres[g] = at * group.centre;
            state.frames[g] = &at;
            state.ready[g] = 0;
        }
    }
}

// Places the pieces of a body at the state that place() set up (once per state).
void FclChecker::Impl::place_pieces(std::size_t g, State& state) const {
    if (state.ready[g]) return;
    state.ready[g] = 1;
    const Group& group = groups[g];
    const Rigid& at = *state.frames[g];
    for (std::size_t b = group.first; b < group.last; ++b) {
        const Body& body = bodies[b];
        Placed& placed = state.bodies[b];
        if (body.piece.kind == Kind::Sphere || body.piece.kind == Kind::Capsule) {
            // Only the axis ends are needed for the closed forms; the pose
            // is made when a pair goes to FCL.
            placed.piece = &body.piece;
            placed.margin = body.margin;
            placed.a = at * body.local_a;
            placed.b = at * body.local_b;
            placed.centre = 0.5 * (placed.a + placed.b);
            placed.pose_at = &at;
            placed.pose_local = &body.local;
            placed.pose_ready = false;
        } else if (body.piece.hull) {
            // Likewise: the bounding capsule and sphere now, the pose (for
            // GJK) when a pair's bounds meet.
            placed.piece = &body.piece;
            placed.margin = body.margin;
            placed.a = at * body.local_a;
            placed.b = at * body.local_b;
            placed.centre = at * body.local_centre;
            placed.pose_at = &at;
            placed.pose_local = &body.local;
            placed.pose_ready = false;
        } else {
            placed.place(body.piece, at.frame() * body.local, body.margin);
        }
    }
}

FclChecker::FclChecker(const Scene& scene) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    if (!std::isfinite(scene.safety_margin) || scene.safety_margin < 0.0f) {
        throw TarvoxError(kCategory, "The safety margin must be finite and not negative.");
    }
    s.global = scene.safety_margin;
    // Planned arms, cloned so the checker keeps its own copy.
    for (const auto& robot : scene.robots) {
        if (!robot) throw TarvoxError(kCategory, "A robot for collision checking is missing.");
        for (auto& arm : arms_of(robot->clone())) {
            Arm entry;
            entry.dof = arm->get_degrees_of_freedom();
            entry.offset = s.dimension;
            entry.planned = true;
            entry.arm = std::move(arm);
            s.dimension += entry.dof;
            s.arms.push_back(std::move(entry));
        }
    }
    for (std::size_t i = 0; i < s.arms.size(); ++i) {
        Arm& arm = s.arms[i];
        const RobotArm& robot = *arm.arm;
        arm.base = Rigid::of(robot.origin * robot.mount());
        arm.flange_to_tcp = Rigid::of(robot.get_flange_to_tcp());
        if (auto solver = robot.solver()) {
            const auto& chain = solver->chain();
            arm.compiled = chain.degrees_of_freedom() == arm.dof;
            for (const auto& joint : chain.joints)
                arm.joints.push_back(
                    CompiledJoint::of(Rigid::of(joint.origin), joint.axis, joint.type));
            arm.flange = Rigid::of(chain.flange);
        }
        s.add_arm_bodies(i);
    }

    // Obstacles and the bodies of fixed robots, placed once.
    std::vector<std::pair<Piece, std::pair<Frame, double>>> placed;
    for (const auto& obstacle : scene.obstacles) {
        check_obstacle(obstacle);
        if (!obstacle.for_collision) continue;
        for (auto& piece : make_pieces(obstacle.collision.value()))
            placed.push_back({std::move(piece), {obstacle.origin, obstacle.safety_margin}});
    }
    const std::size_t fixed_robot_begin = placed.size();
    for (const auto& robot : scene.fixed_robots) {
        if (!robot) throw TarvoxError(kCategory, "A robot for collision checking is missing.");
        for (const auto& arm : arms_of(robot)) {
            for (const auto& obstacle : arm->calculate_obstacles(arm->get_position())) {
                check_obstacle(obstacle);
                if (!obstacle.for_collision) continue;
                for (auto& piece : make_pieces(obstacle.collision.value()))
                    placed.push_back({std::move(piece), {obstacle.origin, obstacle.safety_margin}});
            }
        }
    }
    const std::size_t fixed_robot_end = placed.size();
    // Pieces the checker owns, then those of compiled obstacles (shared).
    s.obstacle_pieces.reserve(placed.size());
    std::vector<std::pair<const Piece*, std::pair<Frame, double>>> refs;
    for (auto& p : placed) {
        s.obstacle_pieces.push_back(std::move(p.first));
        refs.push_back({&s.obstacle_pieces.back(), p.second});
    }
    for (const auto& compiled : scene.compiled) {
        if (!compiled) throw TarvoxError(kCategory, "A compiled obstacle is missing.");
        s.compiled.push_back(compiled);
        for (const auto& piece : compiled->pieces)
            refs.push_back({&piece, {compiled->origin, compiled->safety_margin}});
    }
    s.obstacles.resize(refs.size());
    std::vector<fcl::CollisionObjectd*> objects;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        Placed& o = s.obstacles[i];
        o.place(*refs[i].first, refs[i].second.first, refs[i].second.second);
        auto object = std::make_unique<TreeObject>(o.piece->geometry, to_fcl(o.pose));
        object->set_aabb(grown(o.box(), o.margin));
        object->setUserData(&o);
        objects.push_back(object.get());
        s.tree_objects.push_back(std::move(object));
    }
    s.tree.registerObjects(objects);
    s.tree.setup();
    s.trees.push_back(&s.tree);
    if (scene.obstacle_set) {
        s.shared = scene.obstacle_set;
        s.set_version = s.shared->version();
        s.trees.push_back(&s.shared->impl_->tree);
    }

    // Every planned arm at its default position: the bases (which no joint
    // moves) and the touching of joined bodies are read from it.
    std::vector<double> rest;
    for (const Arm& arm : s.arms) {
        const auto q = arm.arm->get_default_position();
        if (q.size() != arm.dof)
            throw TarvoxError(kCategory, "The default position of robot '" + arm.arm->name +
                                             "' has the wrong number of values.");
        rest.insert(rest.end(), q.begin(), q.end());
    }
    State at_rest;
    s.place(rest, at_rest);
    for (std::size_t g = 0; g < s.groups.size(); ++g) s.place_pieces(g, at_rest);

    // The bases against the fixed robots' bodies, once.
    for (const Group& group : s.groups) {
        if (!group.fixed) continue;
        for (std::size_t b = group.first; b < group.last; ++b) {
            const Placed& base = at_rest.bodies[b];
            for (std::size_t o = fixed_robot_begin; o < fixed_robot_end; ++o) {
                const Placed& other = s.obstacles[o];
                const double margin = s.global + base.margin + other.margin;
                if (pair_within(base, other, margin, s.closed_form)) s.fixed_hit = true;
                s.fixed_clearance =
                    std::min(s.fixed_clearance, pair_distance(base, other, s.closed_form) - margin);
            }
        }
    }

    // Body pairs of the planned arms and the piece pairs under each.
    std::vector<JoinedBodies> joined;
    for (std::size_t a = 0; a < s.arms.size(); ++a) {
        std::vector<bool> present(s.arms[a].model_link.size() + 2, false);
        for (const Group& group : s.groups)
            if (group.arm == a) present[group.index] = true;
        joined.push_back(joined_bodies(*s.arms[a].arm, present));
    }
    for (std::size_t gi = 0; gi < s.groups.size(); ++gi) {
        for (std::size_t gj = gi + 1; gj < s.groups.size(); ++gj) {
            const Group& x = s.groups[gi];
            const Group& y = s.groups[gj];
            const bool one_arm = x.arm == y.arm;
            if (one_arm) {
                const Arm& arm = s.arms[x.arm];
                const std::size_t links = arm.model_link.size();
                const bool links_only = x.index < links && y.index < links;
                const bool directly = joined[x.arm].directly(x.index, y.index);
                const auto* model = arm.arm->collision_model();
                const bool as_model =
                    links_only && arm.model_link[x.index] && arm.model_link[y.index];
                bool skip = directly;
                bool if_touching = false;  // skipped when touching at rest (joined)
                if (model && as_model && !model->skips_touching_at_rest) {
                    // Both links as the model data has them: its list decides.
                    skip = model->skips(x.index, y.index);
                } else if (model && !directly) {
                    // The stand-in model's links, or a listed pair whose geometry
                    // was changed: skipped only where the links touch at rest.
                    if_touching = links_only &&
                                  (model->skips_touching_at_rest || model->skips(x.index, y.index));
                }
                for (std::size_t i = x.first; i < x.last && if_touching && !skip; ++i)
                    for (std::size_t j = y.first; j < y.last && !skip; ++j)
                        skip =
                            pair_within(at_rest.bodies[i], at_rest.bodies[j], 0.0, s.closed_form);
                if (skip) continue;
            }
            // A link's margin keeps other bodies away, not the bodies of its own
            // arm, which stay closer than a margin in many poses (RobotArm::
            // link_obstacles).
            const std::size_t links = s.arms[x.arm].model_link.size();
            const auto own = [&](const Group& g, std::size_t b) {
                return one_arm && g.index < links ? 0.0 : s.bodies[b].margin;
            };
            const double extra = one_arm ? 0.0 : s.global;
            Impl::GroupPair pair;
            pair.i = gi;
            pair.j = gj;
            pair.reach = x.radius + y.radius + extra;
            pair.first = s.pairs.size();
            pair.extra = extra;
            for (std::size_t i = x.first; i < x.last; ++i)
                for (std::size_t j = y.first; j < y.last; ++j)
                    s.pairs.push_back({i, j, own(x, i) + own(y, j) + extra});
            pair.last = s.pairs.size();
            if (one_arm) s.add_joint_table(pair);
            s.group_pairs.push_back(pair);
        }
    }

    // Motion bound per joint: the largest distance from the joint (a point on
    // its axis) to any point of the bodies it moves, along the chain of fixed
    // link offsets; 1 for a prismatic joint. No margin enters it: a clearance
    // is a distance between the bodies less the margins of their pair, so it
    // changes no faster than the bodies themselves move (a margin grown into
    // the reach would only shorten every certified step, for a global margin
    // even where no pair uses it).
    s.bound.assign(s.dimension, 0.0);
    for (std::size_t a = 0; a < s.arms.size(); ++a) {
        const Arm& arm = s.arms[a];
        const RobotArm& robot = *arm.arm;
        const std::vector<double> zero(arm.dof, 0.0);
        const auto frames = robot.calculate_link_frames(zero);
        const Frame flange = flange_of(robot, zero);
        // Offsets between consecutive link frames, then to the flange.
        std::vector<double> step(frames.size(), 0.0);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame& next = i + 1 < frames.size() ? frames[i + 1] : flange;
            step[i] = (next.translation() - frames[i].translation()).norm();
        }
        // A prismatic joint stretches the offset across it by up to its travel.
        std::vector<std::size_t> link_of_joint;  // movable joint -> link frame index
        std::vector<JointType> types;
        if (auto solver = robot.solver()) {
            const auto& joints = solver->chain().joints;
            for (std::size_t j = 0; j < joints.size(); ++j) {
                if (joints[j].type == JointType::Fixed) continue;
                link_of_joint.push_back(j + 1);
                types.push_back(joints[j].type);
            }
        } else {
            types = robot.get_joint_types();
            for (std::size_t j = 0; j < types.size(); ++j) link_of_joint.push_back(j + 1);
        }
        const auto lo = robot.get_min_position();
        const auto hi = robot.get_max_position();
        for (std::size_t k = 0; k < types.size() && k < arm.dof; ++k) {
            if (types[k] == JointType::Prismatic) {
                s.bound[arm.offset + k] = 1.0;
                const std::size_t at = link_of_joint[k] - 1;  // the offset into its frame
                const double travel = std::max(std::abs(lo[k]), std::abs(hi[k]));
                if (at < step.size()) step[at] += std::isfinite(travel) ? travel : 1e6;
            }
        }
        for (std::size_t k = 0; k < types.size() && k < arm.dof; ++k) {
            if (types[k] == JointType::Prismatic) continue;
            const std::size_t from = link_of_joint[k];
            double largest = 0.0;
            for (const Body& body : s.bodies) {
                if (body.arm != a) continue;
                std::size_t to;
                if (body.attach >= 0) {
                    if (std::size_t(body.attach) < from) continue;
                    to = std::size_t(body.attach);
                } else {
                    to = frames.size();  // the flange
                }
                double along = 0.0;
                for (std::size_t i = from; i < to; ++i) along += step[i];
                if (body.attach == -2) along += robot.get_flange_to_tcp().translation().norm();
                // The farthest point of the piece from its attach frame's origin.
                const double farthest =
                    body.piece.kind == Kind::Sphere || body.piece.kind == Kind::Capsule
                        ? std::max(body.local_a.norm(), body.local_b.norm()) + body.piece.radius
                        : body.local.translation().norm() + body.piece.farthest;
                const double reach = along + farthest;
                largest = std::max(largest, reach);
            }
            s.bound[arm.offset + k] = largest;
        }
    }
}

FclChecker::~FclChecker() = default;

std::size_t FclChecker::dimension() const { return impl_->dimension; }

std::vector<double> FclChecker::motion_bound() const { return impl_->bound; }

void FclChecker::set_closed_form(bool enabled) { impl_->closed_form = enabled; }

namespace {

void check_state(std::span<const double> q, std::size_t dimension) {
    if (q.size() != dimension) {
        throw TarvoxError(kCategory, "The joint position has " + std::to_string(q.size()) +
                                         " values, but the checked robots have " +
                                         std::to_string(dimension) + " joints.");
    }
    for (double v : q) {
        if (!std::isfinite(v)) {
            throw TarvoxError(kCategory, "The joint position holds a value that is not finite.");
        }
    }
}

// A little above x (a distance): bounding volumes are rounded otherwise than
// the exact tests, so a pair is culled only when its bound clears the limit by
// far more than rounding; culling then never changes an answer.
double with_slack(double x) { return x * (1.0 + 1e-9) + 1e-9; }

// A body's pieces against the obstacles the tree finds near the body's box.
struct CollideContext {
    const Placed* pieces;  // the body's placed pieces
    const Aabb* boxes;     // their boxes, grown by the global and their own margins
    std::size_t count;
    double global;
    bool closed_form;
    bool hit{false};
};

// Whether a body's pieces come within their margins of an obstacle of the
// tree (every object in a tree is a TreeObject holding its placed piece).
bool hits_obstacle(const fcl::CollisionObjectd* object, CollideContext& ctx) {
    const auto* entry = static_cast<const Placed*>(object->getUserData());
    const fcl::AABBd& box = static_cast<const TreeObject*>(object)->box();
    for (std::size_t k = 0; k < ctx.count && !ctx.hit; ++k) {
        const Placed& piece = ctx.pieces[k];
        if (ctx.count > 1 && !ctx.boxes[k].overlaps(box)) continue;
        if (pair_within(piece, *entry, ctx.global + piece.margin + entry->margin, ctx.closed_form))
            ctx.hit = true;
    }
    return ctx.hit;
}

struct DistanceContext {
    const Placed* pieces;
    const Aabb* boxes;  // their boxes, grown by the global and their own margins
    std::size_t count;
    double global;
    bool closed_form;
    double best{std::numeric_limits<double>::infinity()};
};

// Takes the distance of a body's pieces to an obstacle of the tree, less
// their margins, into ctx.best; true once that is zero.
bool nears_obstacle(const fcl::CollisionObjectd* object, DistanceContext& ctx) {
    const auto* entry = static_cast<const Placed*>(object->getUserData());
    const fcl::AABBd& box = static_cast<const TreeObject*>(object)->box();
    for (std::size_t k = 0; k < ctx.count; ++k) {
        const Placed& piece = ctx.pieces[k];
        const double margins = ctx.global + piece.margin + entry->margin;
        // The boxes, grown by the margins, are no farther apart than the pieces
        // less the margins.
        const double beyond = with_slack(ctx.best);
        if (ctx.boxes[k].squared_distance(box) > beyond * beyond) continue;
        if (pair_lower_bound(piece, *entry) - margins >= ctx.best) continue;
        const double d =
            pair_distance(piece, *entry, ctx.closed_form, ctx.best + margins) - margins;
        ctx.best = std::min(ctx.best, d);
        if (d <= 0.0) return true;
    }
    return false;
}

}  // namespace

// Sets the query's box to a body's: its pieces' boxes grown by their margins
// (each kept in state.boxes for the pieces' own test), the same numbers as
// grown(piece.box(), ...) and their union give. A piece with a hull is boxed
// by its bounding capsule: a few centimetres looser than the hull's own box,
// but it needs no pose, and the pair test that follows a box's overlap begins
// with that capsule anyway.
void FclChecker::Impl::set_group_box(const Group& group, State& state) const {
    Eigen::Vector3d lo = Eigen::Vector3d::Zero(), hi = Eigen::Vector3d::Zero();
    for (std::size_t b = group.first; b < group.last; ++b) {
        const Placed& piece = state.bodies[b];
        const Eigen::Vector3d by = Eigen::Vector3d::Constant(global + piece.margin);
        Aabb& box = state.boxes[b];
        if (piece.round() || piece.piece->hull) {
            const Eigen::Vector3d r = Eigen::Vector3d::Constant(
                piece.round() ? piece.piece->radius : piece.piece->bound.radius);
            box.lo = (piece.a.cwiseMin(piece.b) - r) - by;
            box.hi = (piece.a.cwiseMax(piece.b) + r) + by;
        } else {
            const fcl::AABBd world = world_box(*piece.piece, piece.get_pose());
            box.lo = world.min_ - by;
            box.hi = world.max_ + by;
        }
        lo = b == group.first ? box.lo : lo.cwiseMin(box.lo);
        hi = b == group.first ? box.hi : hi.cwiseMax(box.hi);
    }
    query.set_aabb(lo, hi);
}

namespace {

// Marks in state.near the pieces of body x that may come within `within` of
// body y (centre and radius of its bounding sphere, its pieces' margins
// included), on top of the margins of their pairs (the pieces' own and
// `extra`): a piece whose bounding sphere is farther from y's needs no test
// against any of y's pieces. A body of one piece is left to the bodies' test.
void mark_near(std::size_t first, std::size_t last, const Eigen::Vector3d& centre, double radius,
               double extra, double within, State& state) {
    if (last - first == 1) {
        state.near[first] = 1;
        return;
    }
    for (std::size_t b = first; b < last; ++b) {
        const Placed& p = state.bodies[b];
        const double reach = with_slack(p.piece->reach + p.margin + radius + extra + within);
        state.near[b] = (p.centre - centre).squaredNorm() <= reach * reach;
    }
}

}  // namespace

bool FclChecker::Impl::may_reach(std::size_t g, const State& state, const fcl::AABBd& box,
                                 double within) const {
    // The box of the sphere holds the boxes of the body's pieces grown by their
    // margins and the global one (set_group_box).
    const Eigen::Vector3d r = Eigen::Vector3d::Constant(groups[g].radius + global);
    const Eigen::Vector3d& c = state.centres[g];
    const double limit = with_slack(within);
    return Aabb{c - r, c + r}.squared_distance(box) <= limit * limit;
}

// Whether a body may come within `within` of anything in the obstacle trees
// (their boxes hold all they hold).
bool FclChecker::Impl::near_obstacles(std::size_t g, const State& state, double within) const {
    for (const auto* t : trees) {
        const auto* root = t->getTree().getRoot();
        if (root && may_reach(g, state, root->bv, within)) return true;
    }
    return false;
}

namespace {

using TreeNode = fcl::DynamicAABBTreeCollisionManagerd::DynamicAABBNode;

// Calls `visit` with each object under `node` whose box meets `box`, until it
// returns true (then true). The walk FCL's collide makes over its tree, with
// the box test inline: among the few obstacles of a cell that walk was most
// of a body's test, a call into the library per node for its box test.
template <class Visit>
bool walk(const TreeNode* node, const Aabb& box, Visit& visit) {
    if (!box.overlaps(node->bv)) return false;
    if (node->isLeaf()) return visit(static_cast<fcl::CollisionObjectd*>(node->data));
    return walk(node->children[0], box, visit) || walk(node->children[1], box, visit);
}

// Calls `visit` with each object under `node` whose box lies within
// `reach()` of `box` (asked anew at every node: the visits shrink it), the
// nearer of two subtrees first, until it returns true (then true): FCL's
// distance walk, with its box distances inline.
template <class Reach, class Visit>
bool walk_near(const TreeNode* node, const Aabb& box, Reach& reach, Visit& visit) {
    const double r = reach();
    if (box.squared_distance(node->bv) > r * r) return false;
    if (node->isLeaf()) return visit(static_cast<fcl::CollisionObjectd*>(node->data));
    const TreeNode* first = node->children[0];
    const TreeNode* second = node->children[1];
    if (box.squared_distance(second->bv) < box.squared_distance(first->bv))
        std::swap(first, second);
    return walk_near(first, box, reach, visit) || walk_near(second, box, reach, visit);
}

}  // namespace

bool FclChecker::Impl::obstacle_hit(State& state) const {
    state.boxes.resize(bodies.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        // The base: no motion changes its contacts with the obstacles.
        if (group.fixed || !near_obstacles(g, state, 0.0)) continue;
        place_pieces(g, state);
        set_group_box(group, state);
        CollideContext ctx{&state.bodies[group.first], &state.boxes[group.first],
                           group.last - group.first, global, closed_form};
        const Aabb box{query.box().min_, query.box().max_};
        auto visit = [&](fcl::CollisionObjectd* object) { return hits_obstacle(object, ctx); };
        for (const auto* t : trees) {
            const TreeNode* root = t->getTree().getRoot();
            if (root && walk(root, box, visit)) return true;
        }
    }
    return false;
}

bool FclChecker::Impl::self_hit(State& state) const {
    if (fixed_hit) return true;
    state.near.resize(bodies.size());
    for (const auto& group_pair : group_pairs) {
        const double reach = group_pair.reach;
        const Eigen::Vector3d& ci = state.centres[group_pair.i];
        const Eigen::Vector3d& cj = state.centres[group_pair.j];
        if ((ci - cj).squaredNorm() > reach * reach) continue;
        const JointTable::Bounds table =
            group_pair.table && closed_form
                ? group_pair.table->bounds_at(state.placed_at[group_pair.value])
                : JointTable::Bounds{};
        const double* bounds = table.row;
        if (bounds && bounds[0] > with_slack(group_pair.table_margin)) continue;
        // Found when a piece pair first needs it.
        std::optional<JointTable::Sector> sector;
        const Group& x = groups[group_pair.i];
        const Group& y = groups[group_pair.j];
        place_pieces(group_pair.i, state);
        place_pieces(group_pair.j, state);
        // The pairs run over x's pieces, and for each over y's.
        const std::size_t row = y.last - y.first;
        // Whether x's piece i and y's piece j, pair k of the body pair, come
        // within their margin.
        auto hit = [&](std::size_t i, std::size_t j, std::size_t k) {
            const Pair& pair = pairs[group_pair.first + k];
            const Placed& a = state.bodies[i];
            const Placed& b = state.bodies[j];
            // Two pieces' own spheres apart: a far cheaper test than FCL's
            // narrow phase, which bodies of several convex pieces would
            // otherwise meet for every pair of near bodies.
            const double reach = with_slack(a.piece->reach + b.piece->reach + pair.margin);
            if ((a.centre - b.centre).squaredNorm() > reach * reach) return false;
            if (bounds && group_pair.sectors) {
                if (!sector)
                    sector = group_pair.table->sector_at(state.placed_at[group_pair.value],
                                                         group_pair.swept_value(state.placed_at));
                if (sector->bound(k) > with_slack(pair.margin)) return false;
            }
            return pair_within(a, b, pair.margin, closed_form);
        };
        if (bounds) {
            // The pairs whose bounds may be within the largest margin, least
            // bound first.
            const std::size_t count = (x.last - x.first) * row;
            const double limit = with_slack(group_pair.table_margin);
            for (std::size_t n = 0; n < count; ++n) {
                const std::size_t k = table.order[n];
                const double bound = bounds[1 + k];
                if (bound > limit) break;
                if (bound > with_slack(pairs[group_pair.first + k].margin)) continue;
                if (hit(x.first + k / row, y.first + k % row, k)) return true;
            }
            continue;
        }
        mark_near(x.first, x.last, cj, y.radius, group_pair.extra, 0.0, state);
        mark_near(y.first, y.last, ci, x.radius, group_pair.extra, 0.0, state);
        for (std::size_t i = x.first; i < x.last; ++i) {
            if (!state.near[i]) continue;
            for (std::size_t j = y.first; j < y.last; ++j) {
                if (!state.near[j]) continue;
                if (hit(i, j, (i - x.first) * row + (j - y.first))) return true;
            }
        }
    }
    return false;
}

bool FclChecker::collides_with_obstacles(std::span<const double> q) const {
    const Impl& s = *impl_;
    check_state(q, s.dimension);
    std::lock_guard lock(s.mutex);
    s.place(q, s.scratch);
    return s.obstacle_hit(s.scratch);
}

bool FclChecker::is_valid(std::span<const double> q) const {
    const Impl& s = *impl_;
    check_state(q, s.dimension);
    std::lock_guard lock(s.mutex);
    s.place(q, s.scratch);
    if (s.obstacles_first) {
        if (s.obstacle_hit(s.scratch)) return false;
        if (!s.self_hit(s.scratch)) return true;
        s.obstacles_first = false;
        return false;
    }
    if (s.self_hit(s.scratch)) return false;
    if (!s.obstacle_hit(s.scratch)) return true;
    s.obstacles_first = true;
    return false;
}

double FclChecker::Impl::distance(std::span<const double> q, double enough) const {
    place(q, scratch);
    // Pairs at least `enough` apart need no exact distance: start from it.
    double best = std::min(enough, fixed_clearance);
    if (best <= 0.0) return best;
    scratch.near.resize(bodies.size());
    for (const auto& group_pair : group_pairs) {
        // The bounding spheres' distance less the margins bounds every piece pair.
        const Eigen::Vector3d& ci = scratch.centres[group_pair.i];
        const Eigen::Vector3d& cj = scratch.centres[group_pair.j];
        if ((ci - cj).norm() - group_pair.reach >= best) continue;
        // Nodes the checks filled only: a clearance meets pairs a check passes
        // over by their spheres, and filling their nodes would cost it more
        // than the bounds save.
        const JointTable::Bounds table =
            group_pair.table && closed_form
                ? group_pair.table->bounds_at(scratch.placed_at[group_pair.value], false)
                : JointTable::Bounds{};
        const double* bounds = table.row;
        if (bounds && bounds[0] - group_pair.table_margin >= best) continue;
        const JointTable::Sector sector =
            bounds && group_pair.sectors
                ? group_pair.table->sector_at(scratch.placed_at[group_pair.value],
                                              group_pair.swept_value(scratch.placed_at), false)
                : JointTable::Sector{};
        const Group& gx = groups[group_pair.i];
        const Group& gy = groups[group_pair.j];
        place_pieces(group_pair.i, scratch);
        place_pieces(group_pair.j, scratch);
        const std::size_t row = gy.last - gy.first;
        // The distance of x's piece i and y's piece j, pair k of the body
        // pair, taken into the best so far; false once that is zero.
        auto nearer = [&](std::size_t i, std::size_t j, std::size_t k) {
            const Pair& pair = pairs[group_pair.first + k];
            const Placed& x = scratch.bodies[i];
            const Placed& y = scratch.bodies[j];
            if (pair_lower_bound(x, y) - pair.margin >= best) return true;
            if (sector.bound(k, false) - pair.margin >= best) return true;
            // Beyond the best so far the exact value does not matter.
            best =
                std::min(best, pair_distance(x, y, closed_form, best + pair.margin) - pair.margin);
            return best > 0.0;
        };
        if (bounds) {
            // Least bound first, up to the first that no margin brings below
            // the best so far.
            const std::size_t count = (gx.last - gx.first) * row;
            for (std::size_t n = 0; n < count; ++n) {
                const std::size_t k = table.order[n];
                const double bound = bounds[1 + k];
                if (bound - group_pair.table_margin >= best) break;
                if (bound - pairs[group_pair.first + k].margin >= best) continue;
                if (!nearer(gx.first + k / row, gy.first + k % row, k)) return best;
            }
            continue;
        }
        // Pieces whose bounding sphere is at least `best` from the other body's
        // (best only shrinks below).
        mark_near(gx.first, gx.last, cj, gy.radius, group_pair.extra, best, scratch);
        mark_near(gy.first, gy.last, ci, gx.radius, group_pair.extra, best, scratch);
        for (std::size_t i = gx.first; i < gx.last; ++i) {
            if (!scratch.near[i]) continue;
            for (std::size_t j = gy.first; j < gy.last; ++j) {
                if (!scratch.near[j]) continue;
                if (!nearer(i, j, (i - gx.first) * row + (j - gy.first))) return best;
            }
        }
    }
    scratch.boxes.resize(bodies.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        if (group.fixed || !near_obstacles(g, scratch, best)) continue;
        place_pieces(g, scratch);
        // Seeded with the best so far: farther pairs need no exact distance.
        set_group_box(group, scratch);
        DistanceContext ctx{&scratch.bodies[group.first],
                            &scratch.boxes[group.first],
                            group.last - group.first,
                            global,
                            closed_form,
                            best};
        // A box farther than the best so far holds nothing nearer.
        const Aabb box{query.box().min_, query.box().max_};
        auto reach = [&] { return with_slack(ctx.best); };
        auto visit = [&](fcl::CollisionObjectd* object) { return nears_obstacle(object, ctx); };
        for (const auto* t : trees) {
            const TreeNode* root = t->getTree().getRoot();
            if (root && walk_near(root, box, reach, visit)) break;
        }
        best = std::min(best, ctx.best);
        if (best <= 0.0) return best;
    }
    return best;
}

double FclChecker::clearance(std::span<const double> q) const {
    const Impl& s = *impl_;
    check_state(q, s.dimension);
    std::lock_guard lock(s.mutex);
    return s.distance(q, std::numeric_limits<double>::infinity());
}

double FclChecker::clearance_up_to(std::span<const double> q, double enough) const {
    const Impl& s = *impl_;
    check_state(q, s.dimension);
    std::lock_guard lock(s.mutex);
    // Nothing to gain below zero (the answer is then exact anyway).
    if (!(enough > 0.0)) return s.distance(q, std::numeric_limits<double>::infinity());
    // Remembered clearances do not hold once the shared obstacles changed.
    if (s.shared && s.shared->version() != s.set_version) {
        s.cache.clear();
        s.cache_next = 0;
        s.set_version = s.shared->version();
    }
    // A recent ball that proves `enough` (newest first: the likeliest).
    for (std::size_t k = 0; k < s.cache.size(); ++k) {
        const Impl::Ball& ball = s.cache[(s.cache_next + s.cache.size() - 1 - k) % s.cache.size()];
        double moved = 0.0;
        for (std::size_t i = 0; i < q.size() && moved < ball.clearance; ++i)
            moved += std::abs(q[i] - ball.q[i]) * s.bound[i];
        const double left = ball.clearance - moved;
        if (left >= enough) return left;
    }
    // Computed to twice what is asked: the ball then also answers for the
    // states around this one.
    const double found = s.distance(q, enough * 2.0);
    if (found > 0.0 && std::isfinite(found)) {
        if (s.cache.size() < Impl::cache_size) {
            s.cache.push_back({{q.begin(), q.end()}, found});
            s.cache_next = s.cache.size() % Impl::cache_size;
        } else {
            Impl::Ball& slot = s.cache[s.cache_next];
            slot.q.assign(q.begin(), q.end());
            slot.clearance = found;
            s.cache_next = (s.cache_next + 1) % Impl::cache_size;
        }
    }
    return found;
}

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
