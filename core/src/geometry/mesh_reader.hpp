#pragma once

// Reading triangle meshes from OBJ files (through tinyobjloader).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "tarvox/geometry/shapes.hpp"

namespace tarvox::geometry {

//! One object or group of an OBJ file, with its own compact vertex list.
struct MeshPiece {
    std::string name;
    std::vector<Eigen::Vector3d> vertices;
    std::vector<Convex::Triangle> triangles;
};

//! Reads the faces of an OBJ file, triangulated, one piece per object or group
//! that has faces; vertices are multiplied by `scale` when given.
//! Throws TarvoxError (category `category`) naming the path when the file is
//! missing or unreadable, malformed (bad or out-of-range indices, degenerate
//! faces, non-finite coordinates), holds no faces, or when the scale is not
//! finite and positive.
std::vector<MeshPiece> read_obj(const std::filesystem::path& path, std::optional<float> scale,
                                const std::string& category);

}  // namespace tarvox::geometry
