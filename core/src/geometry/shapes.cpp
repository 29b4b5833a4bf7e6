/*
 * Constructs convex and file meshes and loads them from OBJ files through read_obj. Both Convex
 * constructors convert their input and then run check_mesh, so a Convex built here holds finite
 * vertices within Convex::max_coordinate and in-range indices. MeshFile instead merges all pieces
 * of one file into a single indexed mesh and does not run check_mesh.
 */
#include "tarvox/geometry/shapes.hpp"

#include <sstream>
#include <string>

#include "geometry/mesh_reader.hpp"
#include "tarvox/base/error.hpp"

namespace tarvox {
namespace {

// Unlike check_convex in obstacle.cpp, this accepts empty vertex or triangle lists. Its errors
// carry category errors::convex and no file name.
void check_mesh(const std::vector<Eigen::Vector3d>& vertices,
                const std::vector<Convex::Triangle>& triangles) {
    for (const auto& v : vertices) {
        if (!v.allFinite()) throw TarvoxError(errors::convex, "Every vertex must be finite.");
        if (v.cwiseAbs().maxCoeff() > Convex::max_coordinate) {
            std::ostringstream text;
            text << "The vertex (" << v.x() << ", " << v.y() << ", " << v.z()
                 << ") lies more than 1e6 m from the origin along an axis, beyond what collision "
                    "checking measures reliably.";
            throw TarvoxError(errors::convex, text.str());
        }
    }
    for (const auto& t : triangles)
        for (const auto index : t)
            if (index >= vertices.size())
                throw TarvoxError(errors::convex, "Triangle index " + std::to_string(index) +
                                                      " is out of range for " +
                                                      std::to_string(vertices.size()) +
                                                      " vertices.");
}

}  // namespace

// Widens the float coordinates to double and copies the unsigned long indices into Triangle before
// checking.
Convex::Convex(const std::vector<std::array<float, 3>>& vertices_,
               const std::vector<std::array<unsigned long, 3>>& triangles_) {
    vertices.reserve(vertices_.size());
    for (const auto& v : vertices_) vertices.emplace_back(v[0], v[1], v[2]);
    triangles.reserve(triangles_.size());
    for (const auto& t : triangles_) triangles.push_back({t[0], t[1], t[2]});
    check_mesh(vertices, triangles);
}

Convex::Convex(std::vector<Eigen::Vector3d> vertices_, std::vector<Triangle> triangles_)
    : vertices(std::move(vertices_)), triangles(std::move(triangles_)) {
    check_mesh(vertices, triangles);
}

// Seeded with the first vertex so that the result is a real corner: vertices (0,2,1) and (1,-1,3)
// give (0,-1,1). With no vertices it returns the zero vector.
Eigen::Vector3d Convex::get_bounding_box_minimum() const {
    if (vertices.empty()) return Eigen::Vector3d::Zero();
    Eigen::Vector3d result = vertices.front();
    for (const auto& v : vertices) result = result.cwiseMin(v);
    return result;
}

Eigen::Vector3d Convex::get_bounding_box_maximum() const {
    if (vertices.empty()) return Eigen::Vector3d::Zero();
    Eigen::Vector3d result = vertices.front();
    for (const auto& v : vertices) result = result.cwiseMax(v);
    return result;
}

// Yields one Convex per object or group of the file, each with its own compact vertex list.
std::vector<Convex> Convex::load_from_file(const std::filesystem::path& path,
                                           std::optional<float> scale) {
    std::vector<Convex> result;
    for (auto& piece : geometry::read_obj(path, scale, errors::convex)) {
        // read_obj errors already name the path; only check_mesh errors lack it, so those are
        // rethrown with the path prepended and the same category.
        try {
            result.emplace_back(std::move(piece.vertices), std::move(piece.triangles));
        } catch (const TarvoxError& error) {  // a vertex too far out: name the file
            throw TarvoxError(error.category, path.string() + ": " + error.message);
        }
    }
    return result;
}

MeshFile::MeshFile(const std::filesystem::path& path, std::optional<float> scale)
    : MeshFile(path, path, scale) {}

MeshFile::MeshFile(const std::filesystem::path& visual_path,
                   const std::filesystem::path& collision_path, std::optional<float> scale) {
    // The collision file is read as a whole: its objects and groups together
    // make one mesh.
    for (auto& piece : geometry::read_obj(collision_path, scale, errors::mesh)) {
        // Each piece's indices start at 0, so they are shifted by the number of vertices already
        // stored: after a first piece of 4 vertices, triangle {0,1,2} of the second piece becomes
        // {4,5,6}.
        const std::size_t offset = vertices.size();
        vertices.insert(vertices.end(), piece.vertices.begin(), piece.vertices.end());
        for (const auto& t : piece.triangles)
            triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    }
    // Only the collision file is read here, so only its reference is marked checked, unless the
    // visual path is that same file.
    original_reference = FileReference{visual_path, scale, false};
    visual_reference = FileReference{visual_path, scale, false};
    collision_reference = FileReference{collision_path, scale, true};
    if (visual_path == collision_path) {
        original_reference.checked = true;
        visual_reference.checked = true;
    }
}

}  // namespace tarvox
