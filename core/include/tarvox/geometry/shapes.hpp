#pragma once

// Collision shapes. The primitive shapes are plain aggregates: they carry their
// sizes and nothing checks them on construction; validate() (obstacle.hpp) and
// the collision checker reject what cannot be used.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include <Eigen/Core>

namespace tarvox {

//! A box of size x, y, z along the axes [m], centred at its origin.
struct Box {
    float x{0.0f};
    float y{0.0f};
    float z{0.0f};
};

//! A capsule: a cylinder of `length` along the z-axis with hemispherical ends of
//! `radius`, centred at its origin; `length` excludes the caps [m].
struct Capsule {
    float radius{0.0f};
    float length{0.0f};
};

//! A cylinder of `radius` and `length` along the z-axis, centred at its origin [m].
struct Cylinder {
    float radius{0.0f};
    float length{0.0f};
};

//! A sphere of `radius` [m] around its origin.
struct Sphere {
    float radius{0.0f};
};

//! A height field: depths[i][j] is the depth at grid point (i, j), the rows
//! spread evenly over `x` and the columns over `y` [m]. Depths beyond
//! `max_depth` are ignored.
struct DepthMap {
    //! The most grid points (rows times columns) a depth map may have, 4096 x
    //! 4096: collision checking keeps a copy of the grid (8 bytes a point).
    static constexpr std::size_t max_points = std::size_t(1) << 24;

    std::vector<std::vector<double>> depths;
    float x{0.0f};
    float y{0.0f};
    float max_depth{100.0f};
};

//! A set of points; each point is a cube of edge `resolution` [m] for collision
//! checking: the cell of a grid of that edge (aligned with the cloud's origin)
//! that holds the point.
struct PointCloud {
    //! How far a point may lie from the origin along each axis, in cells (the
    //! octree that collision checking builds spans 2^16 cells a side).
    static constexpr double max_cells = 32767.0;

    std::vector<std::array<float, 3>> points;
    double resolution{0.01};
};

//! A reference to a file used in the application.
struct FileReference {
    std::filesystem::path path;
    std::optional<float> scale;
    //! Whether the file was read and checked by the library when the reference was made.
    bool checked{false};
};

//! A convex mesh given by its vertices and triangles (indices into the vertices).
struct Convex {
    using Triangle = std::array<std::size_t, 3>;
    //! How far a vertex may lie from the mesh's origin along each axis, 1000 km
    //! [m]: the convex distance of collision checking (GJK) works in absolute
    //! terms and misses contacts by millimetres at 10^8 m and by centimetres
    //! at 10^14 m.
    static constexpr double max_coordinate = 1e6;  // (messages say "1e6 m")

    std::vector<Eigen::Vector3d> vertices;
    std::vector<Triangle> triangles;

    Convex() = default;
    //! Throws TarvoxError for a non-finite vertex, a vertex beyond
    //! max_coordinate or a triangle index not below the number of vertices.
    Convex(const std::vector<std::array<float, 3>>& vertices,
           const std::vector<std::array<unsigned long, 3>>& triangles);
    //! The same checks as above.
    Convex(std::vector<Eigen::Vector3d> vertices, std::vector<Triangle> triangles);

    //! Corners of the axis-aligned bounding box; (0, 0, 0) for an empty mesh.
    Eigen::Vector3d get_bounding_box_minimum() const;
    Eigen::Vector3d get_bounding_box_maximum() const;

    //! One convex piece per object or group ("o"/"g") of an OBJ file, vertices
    //! multiplied by `scale` when given. A file that cannot be read, is malformed
    //! or holds no faces, or a scale that is not finite and positive: TarvoxError.
    static std::vector<Convex> load_from_file(const std::filesystem::path& path,
                                              std::optional<float> scale = std::nullopt);
};

//! A collision object loaded from a mesh file (OBJ for collision). The
//! collision file is read and checked when the object is made.
struct MeshFile {
    FileReference original_reference;
    FileReference visual_reference;
    FileReference collision_reference;
    //! The collision mesh as read from the collision file, scaled.
    std::vector<Eigen::Vector3d> vertices;
    std::vector<Convex::Triangle> triangles;
    //! Whether the file is part of a Scenio project (its content is then not uploaded).
    bool inside_project{false};

    MeshFile() = default;
    //! One file for visualisation and collision.
    explicit MeshFile(const std::filesystem::path& path, std::optional<float> scale = std::nullopt);
    //! A visual file (any format, not read here) and a collision file (OBJ).
    MeshFile(const std::filesystem::path& visual_path, const std::filesystem::path& collision_path,
             std::optional<float> scale = std::nullopt);
};

}  // namespace tarvox
