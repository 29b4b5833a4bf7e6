/*
 * Turns an obstacle's geometry variant into a list of Piece records, each holding an FCL geometry
 * together with the bounds the pair tests read. Those bounds are a local box, a `reach` (the
 * radius of a sphere around `centre` holding the piece) and `farthest` (the same measured from the
 * piece's origin). Vertex shapes go through add_convex: convex ones through convex_parts, which
 * also yields a hull and a bound, and mesh files into a bounding-volume tree marked large. Point
 * clouds become octomap trees, also marked large, and depth maps become HeightField pieces.
 * check_obstacle validates an obstacle and its safety margin.
 */
#include "pieces.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/geometry/octree/octree.h>
#include <fcl/geometry/shape/box.h>
#include <fcl/geometry/shape/capsule.h>
#include <fcl/geometry/shape/convex.h>
#include <fcl/geometry/shape/cylinder.h>
#include <fcl/geometry/shape/sphere.h>

#include "convex_parts.hpp"
#include "tarvox/base/error.hpp"

namespace tarvox::collision::detail {
namespace {

// FCL's convex shape takes its faces as one flat list in which each face is its vertex count
// followed by its indices, so each triangle takes four ints; two triangles give [3,i,j,k,3,l,m,n].
// The vertices are copied into a shared vector that the shape is given.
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

// Builds an OBBRSS bounding-volume tree over the triangles. FCL needs beginModel, addSubModel and
// endModel in that order, and each return code is checked through `require`, which throws with the
// step's name.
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
    // Checked before the casts to int below, so neither count can overflow them.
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

// The largest distance from `centre` to any vertex, which is the radius of a sphere about `centre`
// holding them all; it is zero for no vertices.
double vertex_reach(const std::vector<Eigen::Vector3d>& vertices, const Eigen::Vector3d& centre) {
    double reach = 0.0;
    for (const auto& v : vertices) reach = std::max(reach, (v - centre).norm());
    return reach;
}

// Needs at least one vertex, since front() on an empty vector is undefined. The box starts at the
// first vertex and grows by each vertex in turn (the first is added twice, which changes nothing).
fcl::AABBd vertex_box(const std::vector<Eigen::Vector3d>& vertices) {
    fcl::AABBd box(vertices.front());
    for (const auto& v : vertices) box += fcl::AABBd(v);
    return box;
}

}  // namespace

// Gives one piece per shape, one per convex of a ConvexVector, and none for a depth map with
// nothing in range or an empty point cloud.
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
            // Marked large so that pair tests route it through hierarchy_distance rather than
            // treating it as one convex shape.
            p.large = true;
        }
        p.local_box = vertex_box(v);
        // `centre` is the middle of the vertex box, and `reach` is measured from it while
        // `farthest` is measured from the origin. For vertices (0,0,0) and (2,0,0), centre is
        // (1,0,0), reach is 1 and farthest is 2.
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
                // The sizes are full edge lengths: a 2×4×6 box has half extents (1,2,3) and a
                // reach of √14 ≈ 3.74, its corner.
                p.half = Eigen::Vector3d(g.x, g.y, g.z) * 0.5;
                p.geometry = std::make_shared<fcl::Boxd>(g.x, g.y, g.z);
                p.reach = p.half.norm();
                p.local_box = fcl::AABBd(-p.half, p.half);
                pieces.push_back(std::move(p));
            } else if constexpr (std::is_same_v<T, Capsule>) {
                Piece p;
                p.kind = Kind::Capsule;
                p.radius = g.radius;
                // `length` is the capsule's segment only, so the caps add the radius along z. A
                // radius of 0.5 with length 2 gives half_length 1 and reach 1.5.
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
                // The corner of its box bounds every point of the cylinder: radius 1 and length 2
                // give a reach of √3 ≈ 1.73.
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
                // Every point is checked before any is inserted, so an out-of-range cloud throws
                // before the tree is filled.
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
                // The box is seeded with the first point, which exists because an empty cloud
                // returned above.
                fcl::AABBd box(Eigen::Vector3d(g.points[0][0], g.points[0][1], g.points[0][2]));
                double reach = 0.0;
                for (const auto& pt : g.points) {
                    // The third argument defers updates of the inner nodes, so
                    // updateInnerOccupancy must follow the loop before the tree is queried.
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
                // The reach is measured from the origin (centre stays zero) and widened by one
                // cell diagonal: a resolution of 0.1 adds about 0.173.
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

// The obstacle's own validation comes first. A NaN or infinite margin fails isfinite and a
// negative one fails the second test, while zero is accepted.
void check_obstacle(const Obstacle& obstacle) {
    obstacle.validate();
    if (!std::isfinite(obstacle.safety_margin) || obstacle.safety_margin < 0.0f) {
        throw TarvoxError(kCategory, "The safety margin of obstacle '" + obstacle.name +
                                         "' must be finite and not negative.");
    }
}

}  // namespace tarvox::collision::detail
