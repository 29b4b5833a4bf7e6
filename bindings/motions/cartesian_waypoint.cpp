/*
 * Exposes CartesianWaypoint as an Element subclass held by std::shared_ptr, built from one, two or
 * three Frames for position, velocity and acceleration plus an optional joint configuration.
 * Pickling keeps only the three frames as a tuple, and setstate rebuilds the waypoint with the
 * three-frame constructor and an empty configuration. A registered implicit conversion lets Python
 * pass a bare Frame wherever a CartesianWaypoint parameter is expected.
 */
#include <memory>
#include <optional>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "tarvox/motions/waypoint.hpp"

namespace tarvox::bindings {

// Element must be registered before this runs, since pybind11 looks up the base when the class is
// created.
void bind_cartesian_waypoint(py::module_& m) {
    using Config = std::optional<std::vector<double>>;

    // reference_config defaults to None in every constructor, and None arrives in C++ as an empty
    // optional.
    py::class_<CartesianWaypoint, Element, std::shared_ptr<CartesianWaypoint>>(
        m, "CartesianWaypoint",
        "//! A Cartesian-space waypoint with possible position, velocity,\n"
        "and/or acceleration values. !\n\n"
        "The CartesianWaypoint class represents a point in Cartesian space with\n"
        "associated position, velocity, and acceleration frames. It is used to\n"
        "define the robot state in Cartesian space at a specific instance, with\n"
        "optional reference joint positions for inverse kinematics.")
        .def(py::init<const Frame&, const Config&>(), py::arg("position"),
             py::arg("reference_config") = py::none(),
             "//! Construct a Cartesian waypoint with given position and zero\n"
             "velocity and acceleration. !\n\n"
             "Parameter ``position``:\n"
             "    The position frame to initialize the waypoint.\n\n"
             "Parameter ``reference_config``:\n"
             "    An optional joint configuration for inverse kinematics.")
        .def(py::init<const Frame&, const Frame&, const Config&>(), py::arg("position"),
             py::arg("velocity"), py::arg("reference_config") = py::none(),
             "//! Construct a Cartesian waypoint with given position and velocity\n"
             "and zero acceleration. !\n\n"
             "Parameter ``position``:\n"
             "    The position frame to initialize the waypoint.\n\n"
             "Parameter ``velocity``:\n"
             "    The velocity frame to initialize the waypoint.\n\n"
             "Parameter ``reference_config``:\n"
             "    An optional joint configuration for inverse kinematics.")
        .def(py::init<const Frame&, const Frame&, const Frame&, const Config&>(),
             py::arg("position"), py::arg("velocity"), py::arg("acceleration"),
             py::arg("reference_config") = py::none(),
             "//! Construct a Cartesian waypoint with given position, velocity, and\n"
             "acceleration. !\n\n"
             "Parameter ``position``:\n"
             "    The position frame to initialize the waypoint.\n\n"
             "Parameter ``velocity``:\n"
             "    The velocity frame to initialize the waypoint.\n\n"
             "Parameter ``acceleration``:\n"
             "    The acceleration frame to initialize the waypoint.\n\n"
             "Parameter ``reference_config``:\n"
             "    An optional joint configuration for inverse kinematics.")
        // The Frame getters hand out views into the waypoint that keep it alive;
        // assignment copies the given frame into the same storage.
        .def_readwrite("position", &CartesianWaypoint::position, "//! Frame of the position.")
        .def_readwrite("velocity", &CartesianWaypoint::velocity, "//! Frame of the velocity.")
        .def_readwrite("acceleration", &CartesianWaypoint::acceleration,
                       "//! Frame of the acceleration.")
        .def_readwrite("reference_config", &CartesianWaypoint::reference_config,
                       "//! An optional joint position that is used as a reference for inverse\n"
                       "kinematics.")
        .def(py::pickle(
            [](const CartesianWaypoint& w) -> py::tuple {
                // Frame(...) makes a separate copy of each frame, so the pickled state does not
                // refer into w.
                return py::make_tuple(Frame(w.position), Frame(w.velocity), Frame(w.acceleration));
            },
            [](const py::tuple& t) {
                // The reference configuration is not part of the state.
                auto position = t[0].cast<Frame>();
                // Items 1 and 2 are read like item 0; a tuple of fewer than three items fails at
                // the first missing index.
                auto velocity = t[1].cast<Frame>();
                auto acceleration = t[2].cast<Frame>();
                // The shared_ptr return matches the class holder, which pybind11 requires for a
                // factory used as setstate.
                return std::make_shared<CartesianWaypoint>(position, velocity, acceleration,
                                                           std::nullopt);
            }));

    // A Frame where a CartesianWaypoint is taken: the (position) constructor.
    py::implicitly_convertible<Frame, CartesianWaypoint>();
}

}  // namespace tarvox::bindings
