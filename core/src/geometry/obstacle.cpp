/*
 * Builds obstacles and checks their geometry at two strengths. require_finite only refuses
 * non-finite numbers in any geometry alternative, while validate also checks the origin, the
 * safety margin and each alternative's own rules (sizes, index ranges, grid shape, coordinate
 * limits). Both visit the geometry variant with one if-constexpr branch per alternative that ends
 * in a static_assert, so a new alternative stops compilation until each visitor handles it. Every
 * refusal throws a TarvoxError of category errors::obstacle. with_origin and with_name return
 * changed copies and leave the obstacle itself untouched.
 */
#include "tarvox/geometry/obstacle.hpp"

#include <cmath>
#include <sstream>
#include <string>
#include <type_traits>

#include "tarvox/base/error.hpp"

namespace tarvox {
namespace {

// Depends on the template argument, so the static_assert that uses it fires only when an unhandled
// branch is actually instantiated, not on every visit.
template <class>
inline constexpr bool always_false = false;

// NaN fails both tests, so it is refused together with infinities and negatives; zero passes.
bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

// Unlike the checks in Convex's constructors, this also refuses a mesh with no vertices or no
// triangles.
void check_convex(const Convex& c, const std::string& what) {
    if (c.vertices.empty() || c.triangles.empty())
        throw TarvoxError(errors::obstacle,
                          what + ": a convex mesh must have vertices and triangles.");
    for (const auto& v : c.vertices) {
        if (!v.allFinite())
            throw TarvoxError(errors::obstacle, what + ": every vertex must be finite.");
        // The largest absolute coordinate is compared with Convex::max_coordinate, so the bound
        // applies per axis, not as a distance from the origin.
        if (v.cwiseAbs().maxCoeff() > Convex::max_coordinate)
            throw TarvoxError(
                errors::obstacle,
                what + ": a vertex lies more than 1e6 m from the origin along an axis.");
    }
    // Indices are compared with the vertex count, so with 4 vertices the index 4 is already out of
    // range.
    for (const auto& t : c.triangles)
        for (const auto i : t)
            if (i >= c.vertices.size())
                throw TarvoxError(errors::obstacle, what + ": a triangle index is out of range.");
}

}  // namespace

// Delegates with an empty name, which validate then shows as "" in its messages.
Obstacle::Obstacle(Geometry collision_, const Frame& origin_, std::string color_,
                   float safety_margin_, std::vector<std::string> tags_)
    : Obstacle(std::string(), std::move(collision_), origin_, std::move(color_), safety_margin_,
               std::move(tags_)) {}

// Stores the arguments as given and checks nothing, so validate must run before the values are
// relied on.
Obstacle::Obstacle(std::string name_, Geometry collision_, const Frame& origin_, std::string color_,
                   float safety_margin_, std::vector<std::string> tags_)
    : color(std::move(color_)), collision(std::move(collision_)), safety_margin(safety_margin_) {
    name = std::move(name_);
    origin = origin_;
    tags = std::move(tags_);
}

// Checks only finiteness, so a negative radius or an empty mesh passes here; validate is the
// stricter check. refuse always throws, so the first offending value ends the check.
void Obstacle::require_finite(const Geometry& geometry) {
    const auto refuse = [](const std::string& what) {
        throw TarvoxError(errors::obstacle, "An obstacle's geometry must be finite: " + what + ".");
    };
    const auto sizes = [&](std::initializer_list<double> values, const char* shape) {
        for (double v : values)
            if (!std::isfinite(v))
                refuse(std::string("the ") + shape + " has a size of " + std::to_string(v));
    };
    const auto vertices = [&](const std::vector<Eigen::Vector3d>& list) {
        for (const auto& v : list)
            if (!v.allFinite()) refuse("a vertex is not finite");
    };
    std::visit(
        [&](const auto& g) {
            using T = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<T, Box>) {
                sizes({g.x, g.y, g.z}, "box");
            } else if constexpr (std::is_same_v<T, Capsule>) {
                sizes({g.radius, g.length}, "capsule");
            } else if constexpr (std::is_same_v<T, Cylinder>) {
                sizes({g.radius, g.length}, "cylinder");
            } else if constexpr (std::is_same_v<T, Sphere>) {
                sizes({g.radius}, "sphere");
            } else if constexpr (std::is_same_v<T, Convex>) {
                // Only vertices are checked: triangle indices are integers and cannot be
                // non-finite.
                vertices(g.vertices);
            } else if constexpr (std::is_same_v<T, ConvexVector>) {
                for (const auto& c : g) vertices(c.vertices);
            } else if constexpr (std::is_same_v<T, DepthMap>) {
                // Infinite depths are refused here as well, whereas validate refuses only NaN
                // depths.
                sizes({g.x, g.y}, "depth map");
                if (!std::isfinite(g.max_depth))
                    refuse("the depth map has a maximum depth of " + std::to_string(g.max_depth));
                for (const auto& row : g.depths)
                    for (double d : row)
                        if (!std::isfinite(d))
                            refuse("the depth map holds a depth of " + std::to_string(d));
            } else if constexpr (std::is_same_v<T, MeshFile>) {
                vertices(g.vertices);
            } else if constexpr (std::is_same_v<T, PointCloud>) {
                if (!std::isfinite(g.resolution))
                    refuse("the point cloud has a resolution of " + std::to_string(g.resolution));
                for (const auto& p : g.points)
                    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])))
                        refuse("a point of the point cloud is not finite");
            } else {
                static_assert(always_false<T>, "unhandled geometry");
            }
        },
        geometry);
}

// Returns a copy with only the origin replaced; *this is left unchanged.
Obstacle Obstacle::with_origin(const Frame& new_origin) const {
    Obstacle copy(*this);
    copy.origin = new_origin;
    return copy;
}

Obstacle Obstacle::with_name(const std::string& new_name) const {
    Obstacle copy(*this);
    copy.name = new_name;
    return copy;
}

// Checks the origin, then the safety margin, then the geometry; the first failure throws, so a
// later problem is reported only after the earlier ones are fixed.
void Obstacle::validate() const {
    const std::string what = "Obstacle \"" + name + "\"";
    if (!origin.matrix().allFinite())
        throw TarvoxError(errors::obstacle, what + ": the origin must be finite.");
    // A margin of zero is allowed. The value is written through a stream so that NaN or an
    // infinity appears in the message as the stream prints it.
    if (!finite_non_negative(safety_margin)) {
        std::ostringstream shown;
        shown << safety_margin;
        throw TarvoxError(errors::obstacle, what +
                                                ": the safety margin must be finite and not "
                                                "negative, not " +
                                                shown.str() + ".");
    }
    std::visit(
        [&](const auto& g) {
            using T = std::decay_t<decltype(g)>;
            // Zero sizes pass, so a 0 x 1 x 1 box is accepted; a negative or NaN size is refused.
            auto sizes = [&](std::initializer_list<double> values, const char* shape) {
                for (double v : values)
                    if (!finite_non_negative(v))
                        throw TarvoxError(errors::obstacle,
                                          what + ": the sizes of the " + shape +
                                              " must be finite and not negative.");
            };
            if constexpr (std::is_same_v<T, Box>) {
                sizes({g.x, g.y, g.z}, "box");
            } else if constexpr (std::is_same_v<T, Capsule>) {
                sizes({g.radius, g.length}, "capsule");
            } else if constexpr (std::is_same_v<T, Cylinder>) {
                sizes({g.radius, g.length}, "cylinder");
            } else if constexpr (std::is_same_v<T, Sphere>) {
                sizes({g.radius}, "sphere");
            } else if constexpr (std::is_same_v<T, Convex>) {
                check_convex(g, what);
            } else if constexpr (std::is_same_v<T, ConvexVector>) {
                // An empty list is refused here; each member then gets the same checks as a single
                // Convex.
                if (g.empty())
                    throw TarvoxError(errors::obstacle,
                                      what + ": the list of convex meshes is empty.");
                for (const auto& c : g) check_convex(c, what);
            } else if constexpr (std::is_same_v<T, DepthMap>) {
                // Unlike the extents of the solid shapes, the extents of a depth map must be
                // strictly positive, not merely non-negative.
                if (!(std::isfinite(g.x) && g.x > 0.0f && std::isfinite(g.y) && g.y > 0.0f))
                    throw TarvoxError(errors::obstacle,
                                      what + ": the depth map sizes must be finite and positive.");
                if (!std::isfinite(g.max_depth))
                    throw TarvoxError(errors::obstacle,
                                      what + ": the maximum depth must be finite.");
                // The first row is tested before anything else because the later size messages
                // read its length.
                if (g.depths.empty() || g.depths.front().empty())
                    throw TarvoxError(errors::obstacle, what + ": the depth map is empty.");
                // Its surface is made of the triangles between neighbouring grid
                // points: a single row or column holds none.
                if (g.depths.size() < 2 || g.depths.front().size() < 2)
                    throw TarvoxError(errors::obstacle,
                                      what + ": the depth map has " +
                                          std::to_string(g.depths.size()) + " x " +
                                          std::to_string(g.depths.front().size()) +
                                          " points; it needs at least 2 x 2 to have a surface.");
                // Counts points as rows times the length of the first row, so 3 rows of 4 give 12.
                // Rows of other lengths are refused only afterwards, by the loop below.
                if (g.depths.size() * g.depths.front().size() > DepthMap::max_points)
                    throw TarvoxError(
                        errors::obstacle,
                        what + ": the depth map has " + std::to_string(g.depths.size()) + " x " +
                            std::to_string(g.depths.front().size()) + " points, more than the " +
                            std::to_string(DepthMap::max_points) + " a depth map may have.");
                for (const auto& row : g.depths) {
                    if (row.size() != g.depths.front().size())
                        throw TarvoxError(errors::obstacle,
                                          what + ": the rows of the depth map differ in length.");
                    // Only NaN is refused: infinite depths pass validate, though require_finite
                    // refuses them.
                    for (double d : row)
                        if (std::isnan(d))
                            throw TarvoxError(errors::obstacle,
                                              what + ": a depth is not a number.");
                }
            } else if constexpr (std::is_same_v<T, MeshFile>) {
                // Mesh file vertices are not bounded by Convex::max_coordinate here. A mesh with
                // triangles but no vertices fails at the index check, since every index is at
                // least 0.
                if (g.triangles.empty())
                    throw TarvoxError(errors::obstacle, what + ": the mesh has no triangles.");
                for (const auto& v : g.vertices)
                    if (!v.allFinite())
                        throw TarvoxError(errors::obstacle,
                                          what + ": every vertex must be finite.");
                for (const auto& t : g.triangles)
                    for (const auto i : t)
                        if (i >= g.vertices.size())
                            throw TarvoxError(errors::obstacle,
                                              what + ": a triangle index is out of range.");
            } else if constexpr (std::is_same_v<T, PointCloud>) {
                // The resolution is checked first, since it sets the coordinate limit used below.
                if (!(std::isfinite(g.resolution) && g.resolution > 0.0))
                    throw TarvoxError(
                        errors::obstacle,
                        what + ": the point cloud resolution must be finite and positive.");
                // With a resolution of 0.1 the limit is 0.1 × max_cells on each axis. The test
                // uses >=, so a coordinate equal to the limit is already refused.
                const double limit = g.resolution * PointCloud::max_cells;
                for (const auto& p : g.points) {
                    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])))
                        throw TarvoxError(errors::obstacle, what + ": every point must be finite.");
                    if (std::abs(p[0]) >= limit || std::abs(p[1]) >= limit ||
                        std::abs(p[2]) >= limit)
                        throw TarvoxError(
                            errors::obstacle,
                            what + ": the point (" + std::to_string(p[0]) + ", " +
                                std::to_string(p[1]) + ", " + std::to_string(p[2]) +
                                ") lies farther than " + std::to_string(limit) +
                                " m from the cloud's origin along an axis, beyond the " +
                                std::to_string(PointCloud::max_cells) +
                                " cells of its resolution that collision checking can hold.");
                }
            } else {
                static_assert(always_false<T>, "unhandled geometry");
            }
        },
        collision.value());
}

}  // namespace tarvox
