#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "bindings/motions/point_caster.hpp"
#include "tarvox/motions/path.hpp"

namespace tarvox::bindings {

namespace {

// A segment as the Python class of its kind, sharing it with the path. The base
// class is not registered, so the handle is cast down here rather than left to
// pybind11's polymorphic lookup.
py::object segment_object(const std::shared_ptr<PathSegment>& segment) {
    if (auto linear = std::dynamic_pointer_cast<LinearPath>(segment)) return py::cast(linear);
    if (auto circular = std::dynamic_pointer_cast<CircularPath>(segment)) return py::cast(circular);
    return py::none();
}

}  // namespace

void bind_linear_path(py::module_& m) {
    py::class_<LinearPath, std::shared_ptr<LinearPath>>(m, "LinearPath", "")
        .def(py::init<const Frame&, const Frame&>(), py::arg("start"), py::arg("goal"),
             "//! Construct a LinearPath with a given start and goal pose. !\n\n"
             "Parameter ``start``:\n"
             "    The starting pose of the linear path.\n\n"
             "Parameter ``goal``:\n"
             "    The ending pose of the linear path.")
        // The Frame getters hand out views into the segment that keep it alive;
        // assignment copies the given frame into the same storage.
        .def_readwrite("start", &LinearPath::start, "//! The start pose of the linear path.")
        .def_readwrite("goal", &LinearPath::goal, "//! The goal pose of the linear path.");
}

void bind_circular_path(py::module_& m) {
    using Vector = std::array<double, 3>;
    py::class_<CircularPath, std::shared_ptr<CircularPath>>(m, "CircularPath", "")
        .def(py::init<const Frame&, double, const Vector&, const Vector&, bool>(), py::arg("start"),
             py::arg("theta"), py::arg("center"), py::arg("normal"),
             py::arg("keep_tool_to_surface_orientation") = true)
        .def(py::init<const Frame&, const Frame&, const Vector&, bool>(), py::arg("start"),
             py::arg("goal"), py::arg("center"), py::arg("keep_tool_to_surface_orientation") = true)
        .def_readwrite("start", &CircularPath::start, "//! The start pose of the circular path.")
        .def_readwrite("theta", &CircularPath::theta,
                       "//! The rotation angle of the circular path [rad].")
        .def_readwrite("center", &CircularPath::center, "//! The center of the circle.")
        .def_readwrite("normal", &CircularPath::normal,
                       "//! The normal of the plane in which to create a circular path.")
        .def_readwrite("keep_tool_to_surface_orientation",
                       &CircularPath::keep_tool_to_surface_orientation,
                       "//! Whether to maintain the tool-to-surface orientation.");
}

void bind_path(py::module_& m) {
    py::class_<Path, std::shared_ptr<Path>>(
        m, "Path",
        "//! Abstract base class representing a type of path. !\n\n"
        "The PathType class provides an abstract interface for different types\n"
        "of paths.")
        .def(py::init<>(), "//! Default constructor")
        // Unnamed arguments: the segment is given by position only.
        .def(py::init<std::shared_ptr<LinearPath>>())
        .def(py::init<std::shared_ptr<CircularPath>>())
        .def_static("from_waypoints", &Path::from_waypoints, py::arg("waypoints"),
                    py::arg("blend_radius") = py::none(),
                    py::arg("keep_tool_to_surface_orientation") = true,
                    "//! Construct a path from a list of waypoints and a blend radius !\n\n"
                    "Parameter ``waypoints``:\n"
                    "    The Cartesian waypoints defining the path.\n\n"
                    "Parameter ``blend_radius``:\n"
                    "    The radius of the circular blend between waypoints.\n\n"
                    "Parameter ``keep_tool_to_surface_orientation``:\n"
                    "    Whether to maintain the tool-to-surface orientation.")
        .def(py::self + py::self)
        // The left operand is extended in place and returned itself: casting it back
        // finds its registered Python object. It is taken by reference, not as a
        // shared handle, so that a path that refers into a motion (which has no
        // handle of its own) can be extended too.
        .def(
            "__iadd__",
            [](Path& self, const Path& other) -> ViewOf<Path> {
                self += other;
                return {py::cast(&self, py::return_value_policy::reference)};
            },
            py::is_operator())
        .def_property_readonly(
            "segments",
            [](const Path& path) {
                py::list segments;
                for (const auto& segment : path.segments) segments.append(segment_object(segment));
                return segments;
            },
            "//! Get the individual segments of the path")
        .def_readonly("length", &Path::length, "//! Get the overall length of the path")
        .def("position", &Path::position, py::arg("s"),
             "//! Calculate the position at the path parameter s !\n\n"
             "Parameter ``s``:\n"
             "    The path parameter (0.0 to length).")
        .def("sample_positions", &Path::sample_positions, py::arg("velocity"),
             py::arg("delta_time"),
             "//! Sample positions along the path with a given constant velocity and\n"
             "time step !\n\n"
             "Parameter ``velocity``:\n"
             "    The constant velocity of the end-effector [m/s].\n\n"
             "Parameter ``delta_time``:\n"
             "    The time step for sampling [s].\n\n"
             "Returns:\n"
             "    The sampled positions along the path.");
}

void bind_path_conversions(py::module_&) {
    // A segment where a Path is taken: the one-segment constructors.
    py::implicitly_convertible<LinearPath, Path>();
    py::implicitly_convertible<CircularPath, Path>();
}

}  // namespace tarvox::bindings
