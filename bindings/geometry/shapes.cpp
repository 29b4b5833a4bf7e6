// The collision shapes: the primitive ones (Box, Capsule, Cylinder, Sphere,
// DepthMap, PointCloud) and the mesh ones (FileReference, Convex, MeshFile).
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings/bindings.hpp"
#include "tarvox/geometry/shapes.hpp"

namespace tarvox::bindings {
namespace {

// Sizes are kept as 32-bit floats: a Python number goes through a double to the
// nearest float (beyond the float range: an infinity).
float narrow(double value) { return static_cast<float>(value); }

// Reads one tuple item through double and narrows it. A value that is not a number raises a cast
// error, and an index past the end raises as well, so a short tuple fails the unpickle rather than
// filling in defaults.
float float_item(const py::tuple& state, std::size_t index) {
    return narrow(state[index].cast<double>());
}

}  // namespace

// Box has only readonly fields, so Python code cannot change its sizes after construction; a
// different size needs a new Box.
void bind_box(py::module_& m) {
    py::class_<Box> cls(m, "Box",
                        "//! A box collision object. !\n\n"
                        "The Box struct represents a simple 3D rectangular collision object. It\n"
                        "is defined by its dimensions along the x, y, and z axes, which\n"
                        "correspond to the width, depth, and height of the box, respectively.");
    // The factory takes doubles, so Python ints and floats both convert. Each value is narrowed,
    // for example 0.1 becomes the float 0.100000001490116..., and that is the value x reads back.
    cls.def(py::init([](double x, double y, double z) {
                return Box{narrow(x), narrow(y), narrow(z)};
            }),
            py::arg("x"), py::arg("y"), py::arg("z"),
            "//! Construct a box of size x, y, z along the respective axes. !\n\n"
            "Parameter ``x``:\n    The width of the box along the x-axis.\n\n"
            "Parameter ``y``:\n    The depth of the box along the y-axis.\n\n"
            "Parameter ``z``:\n    The height of the box along the z-axis.");
    cls.def_readonly("x", &Box::x, "//! Dimensions of the box [m]");
    cls.def_readonly("y", &Box::y, "//! Dimensions of the box [m]");
    cls.def_readonly("z", &Box::z, "//! Dimensions of the box [m]");
    // Pickled as three Python floats. Each float widens to double exactly and float_item narrows
    // it back to the same value, so a round trip keeps the sizes bit for bit.
    cls.def(py::pickle([](const Box& b) -> py::tuple { return py::make_tuple(b.x, b.y, b.z); },
                       [](const py::tuple& state) {
                           // All three items are read before the Box is built, so a bad item
                           // raises before any object exists.
                           const float x = float_item(state, 0), y = float_item(state, 1),
                                       z = float_item(state, 2);
                           return Box{x, y, z};
                       }));
}

// Capsule follows the same pattern as Box: double arguments narrowed to float, readonly fields,
// and a (radius, length) state that is read back by position.
void bind_capsule(py::module_& m) {
    py::class_<Capsule> cls(
        m, "Capsule",
        "//! A capsule collision object. !\n\n"
        "The Capsule struct represents a simple 3D collision object shaped like\n"
        "a capsule (a cylinder with hemispherical ends). It is defined by its\n"
        "radius and length along the z-axis. Capsules are commonly used in\n"
        "collision detection due to their computational efficiency.");
    cls.def(py::init([](double radius, double length) {
                return Capsule{narrow(radius), narrow(length)};
            }),
            py::arg("radius"), py::arg("length"),
            "//! Construct a capsule with the given radius and length. !\n\n"
            "Parameter ``radius``:\n    The radius of the capsule.\n\n"
            "Parameter ``length``:\n    The length of the capsule along the z-axis.");
    cls.def_readonly("radius", &Capsule::radius, "//! Radius of the capsule [m]");
    cls.def_readonly("length", &Capsule::length, "//! Length of the capsule along the z-axis [m]");
    cls.def(
        py::pickle([](const Capsule& c) -> py::tuple { return py::make_tuple(c.radius, c.length); },
                   [](const py::tuple& state) {
                       const float radius = float_item(state, 0), length = float_item(state, 1);
                       return Capsule{radius, length};
                   }));
}

// No constructor is bound, so a FileReference reaches Python only as a value that another binding
// returns, such as MeshFile's references.
void bind_file_reference(py::module_& m) {
    py::class_<FileReference> cls(m, "FileReference",
                                  "//! A reference to a file used in the application.");
    // path goes through the stl filesystem caster, which accepts str or os.PathLike values and
    // reads back as a pathlib.Path.
    cls.def_readwrite("path", &FileReference::path,
                      "//! Path of the object (if loaded from file).");
    cls.def_readwrite("scale", &FileReference::scale,
                      "//! \\deprecated Scale for loading from file.");
}

void bind_convex(py::module_& m) {
    py::class_<Convex> cls(
        m, "Convex",
        "//! A convex mesh collision object. !\n\n"
        "The Convex struct represents a 3D convex mesh, often used for\n"
        "collision detection. It supports loading from files, vertices and\n"
        "triangles given directly, and provides utility functions like bounding\n"
        "box computation.");
    // Vertices arrive as float triples and triangles as triples of unsigned integers. pybind11
    // converts the Python sequences into vectors before the constructor sees them by const
    // reference.
    cls.def(py::init<const std::vector<std::array<float, 3>>&,
                     const std::vector<std::array<unsigned long, 3>>&>(),
            py::arg("vertices"), py::arg("triangles"));
    // Builds a new list of double triples from the stored vertices on each read, so editing the
    // returned list does not change the mesh. The reserve sizes it once to the vertex count.
    cls.def_property_readonly("vertices", [](const Convex& c) {
        std::vector<std::array<double, 3>> result;
        result.reserve(c.vertices.size());
        for (const auto& v : c.vertices) result.push_back({v.x(), v.y(), v.z()});
        return result;
    });
    // The lambda returns triangles by value, so Python also gets a fresh copy here.
    cls.def_property_readonly("triangles", [](const Convex& c) { return c.triangles; });
    cls.def_property_readonly(
        "bounding_box_minimum",
        [](const Convex& c) {
            // Computed by the C++ method on each access, then flattened from an Eigen vector to a
            // plain triple, so Python needs no Eigen conversion.
            const Eigen::Vector3d v = c.get_bounding_box_minimum();
            return std::array<double, 3>{v.x(), v.y(), v.z()};
        },
        "//! Get the minimum bounding box corner. !\n\n"
        "Returns:\n    A 3D vector representing the minimum corner of the bounding box.\n    */");
    cls.def_property_readonly(
        "bounding_box_maximum",
        [](const Convex& c) {
            const Eigen::Vector3d v = c.get_bounding_box_maximum();
            return std::array<double, 3>{v.x(), v.y(), v.z()};
        },
        "//! Get the maximum bounding box corner. !\n\n"
        "Returns:\n    A 3D vector representing the maximum corner of the bounding box.\n    */");
    // Static, so it is called on the class as Convex.load_from_file(path). The scale default is
    // None.
    cls.def_static("load_from_file", &Convex::load_from_file, py::arg("path"),
                   py::arg("scale") = py::none(),
                   "//! $.. deprecated::\n\n"
                   "Load convex objects from a file. !\n\n"
                   "Parameter ``path``:\n    The path to the file (*.obj).\n\n"
                   "Parameter ``scale``:\n    Optional scale to apply when loading the object.\n\n"
                   "Returns:\n    A vector of Convex objects loaded from the file.");
}

// The two constructors are tried in this order. MeshFile("a.obj", 2.0) matches the first with
// scale 2.0. MeshFile("v.obj", "c.obj") fails the first, because "c.obj" is neither a float nor
// None, and falls through to the visual/collision form.
void bind_mesh_file(py::module_& m) {
    py::class_<MeshFile> cls(m, "MeshFile", "//! A collision object loaded from a file.");
    // A scale of None becomes an empty std::optional<float>, and the C++ constructor decides what
    // an empty scale means.
    cls.def(py::init<const std::filesystem::path&, std::optional<float>>(), py::arg("path"),
            py::arg("scale") = py::none(),
            "//! Load a file obstacle. !\n\n"
            "Parameter ``path``:\n    The path to the collision file (*.obj).\n\n"
            "Parameter ``scale``:\n    Optional scale to apply when loading the object.");
    cls.def(py::init<const std::filesystem::path&, const std::filesystem::path&,
                     std::optional<float>>(),
            py::arg("visual_path"), py::arg("collision_path"), py::arg("scale") = py::none(),
            "//! Load a file obstacle. !\n\n"
            "Parameter ``visual_path``:\n    The path to the visual file.\n\n"
            "Parameter ``collision_path``:\n    The path to the collision file (*.obj).\n\n"
            "Parameter ``scale``:\n    Optional scale to apply when loading the object.");
    // The references are views into the mesh and keep it alive.
    cls.def_readonly("original_reference", &MeshFile::original_reference,
                     "//! The reference to the original file");
    cls.def_readonly("visual_reference", &MeshFile::visual_reference,
                     "//! The reference to a visual file");
    cls.def_readonly("collision_reference", &MeshFile::collision_reference,
                     "//! The reference to the collision file");
    cls.def_readwrite("inside_project", &MeshFile::inside_project,
                      "//! Indicates if the file is part of a Tarvox Scenio project. Then,\n"
                      "the file content is not uploaded when referencing the file in Scenio\n"
                      "live.");
}

// Cylinder uses the Capsule pattern: double arguments are narrowed to float, and the pickled state
// is (radius, length) in that order.
void bind_cylinder(py::module_& m) {
    py::class_<Cylinder> cls(
        m, "Cylinder",
        "//! A cylinder collision object. !\n\n"
        "The Cylinder struct represents a 3D cylindrical collision object. It\n"
        "is defined by its radius and length along the z-axis.");
    cls.def(py::init([](double radius, double length) {
                return Cylinder{narrow(radius), narrow(length)};
            }),
            py::arg("radius"), py::arg("length"),
            "//! Construct a cylinder with the given radius and length. !\n\n"
            "Parameter ``radius``:\n    The radius of the cylinder.\n\n"
            "Parameter ``length``:\n    The length of the cylinder along the z-axis.");
    cls.def_readonly("radius", &Cylinder::radius, "//! Radius of the cylinder [m].");
    cls.def_readonly("length", &Cylinder::length,
                     "//! Length of the cylinder along the z-axis [m].");
    cls.def(py::pickle(
        [](const Cylinder& c) -> py::tuple { return py::make_tuple(c.radius, c.length); },
        [](const py::tuple& state) {
            // Both values are narrowed before the Cylinder exists, so a bad item raises without
            // building anything.
            const float radius = float_item(state, 0), length = float_item(state, 1);
            return Cylinder{radius, length};
        }));
}

// A depth map is a nested vector of doubles plus sizes x and y, which are narrowed to float.
void bind_depth_map(py::module_& m) {
    using Depths = std::vector<std::vector<double>>;
    py::class_<DepthMap> cls(
        m, "DepthMap",
        "//! A depth map collision object. !\n\n"
        "The DepthMap struct represents a 3D collision object based on a depth\n"
        "map, which is essentially a grid of depth values.");
    cls.def(py::init([](Depths depths, double x, double y) {
                // max_depth is set to 100.0f here. It has no constructor parameter and is readonly
                // below, so a map built in Python always carries 100. Only a map that comes from
                // C++ or from a pickle can hold another value.
                return DepthMap{std::move(depths), narrow(x), narrow(y), 100.0f};
            }),
            py::arg("depths"), py::arg("x"), py::arg("y"),
            "//! Construct a depth map with the given data. !\n\n"
            "Parameter ``depths``:\n    The matrix of depth values.\n\n"
            "Parameter ``x``:\n    The size of the depth map along the x-axis.\n\n"
            "Parameter ``y``:\n    The size of the depth map along the y-axis.");
    // def_readwrite on a vector goes through stl.h by value. Reading gives a new nested list, so
    // d.depths[0][0] = 1 changes only that copy; assigning a whole matrix changes the map.
    cls.def_readwrite("depths", &DepthMap::depths,
                      "//! Matrix containing the depth values at evenly spaced grid points.");
    cls.def_readonly("x", &DepthMap::x, "//! Size along the x-axis [m].");
    cls.def_readonly("y", &DepthMap::y, "//! Size along the y-axis [m].");
    cls.def_readonly("max_depth", &DepthMap::max_depth,
                     "//! Maximum depth to check for collisions [m]. !\n\n"
                     "This value sets the maximum depth that will be considered during\n"
                     "collision checking. Any depth greater than this value will be ignored.\n"
                     "The default value is 100 meters.");
    // Pickled as (depths, x, y, max_depth). setstate reads the items in that order and moves the
    // converted matrix in without another copy.
    cls.def(py::pickle([](const DepthMap& d)
                           -> py::tuple { return py::make_tuple(d.depths, d.x, d.y, d.max_depth); },
                       [](const py::tuple& state) {
                           auto depths = state[0].cast<Depths>();
                           const float x = float_item(state, 1), y = float_item(state, 2),
                                       max_depth = float_item(state, 3);
                           return DepthMap{std::move(depths), x, y, max_depth};
                       }));
}

// Points are float triples and resolution defaults to 0.01. Unlike the other shapes here,
// resolution is passed on without narrow, and both fields are writable from Python.
void bind_point_cloud(py::module_& m) {
    using Points = std::vector<std::array<float, 3>>;
    py::class_<PointCloud> cls(m, "PointCloud");
    cls.def(py::init([](Points points, double resolution) {
                return PointCloud{std::move(points), resolution};
            }),
            py::arg("points"), py::arg("resolution") = 0.01);
    // As with depths, reading points gives a copied list, and assigning a new list replaces the
    // stored points.
    cls.def_readwrite("points", &PointCloud::points);
    cls.def_readwrite("resolution", &PointCloud::resolution);
}

// A single readonly radius, and the pickled state is a one-item tuple (radius,).
void bind_sphere(py::module_& m) {
    py::class_<Sphere> cls(m, "Sphere",
                           "//! A sphere collision object. !\n\n"
                           "The Sphere struct represents a 3D spherical collision object, defined\n"
                           "by its radius, which determines its size in all directions.");
    cls.def(py::init([](double radius) { return Sphere{narrow(radius)}; }), py::arg("radius"),
            "//! Construct a sphere with the given radius. !\n\n"
            "Parameter ``radius``:\n    The radius of the sphere.\n\n"
            "Initializes the sphere with the specified radius.");
    cls.def_readonly("radius", &Sphere::radius, "//! Radius of the sphere [m]");
    cls.def(py::pickle([](const Sphere& s) -> py::tuple { return py::make_tuple(s.radius); },
                       [](const py::tuple& state) { return Sphere{float_item(state, 0)}; }));
}

}  // namespace tarvox::bindings
