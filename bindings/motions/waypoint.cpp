/*
 * Exposes the joint-space Waypoint to Python as an Element subclass held by shared_ptr. It has
 * constructors that take one, two or three lists of joint values, read-write position, velocity
 * and acceleration fields, an is_within check against another waypoint, and pickle support. The
 * three-list constructor and unpickling both build the object through make_waypoint_in_place, so
 * both give the identity origin and copies of the lists. A float sequence passed where a Waypoint
 * parameter is expected becomes one through the one-argument constructor.
 */
#include <memory>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "bindings/common/conversions.hpp"
#include "tarvox/motions/waypoint.hpp"

namespace tarvox::bindings {

namespace {

// The three-list form is built here, without the core's checks: an Element part
// as a default element has it, then copies of the three lists.
std::shared_ptr<Waypoint> make_waypoint_in_place(const std::vector<double>& position,
                                                 const std::vector<double>& velocity,
                                                 const std::vector<double>& acceleration) {
    auto waypoint = std::make_shared<Waypoint>();
    // Set here rather than left to the default constructor, so a waypoint built or unpickled
    // through this path always starts at the identity frame.
    waypoint->origin = Frame::Identity();
    // The lists are stored with no length comparison between them, so a position of six values
    // next to an empty velocity is kept as is.
    waypoint->position = position;
    waypoint->velocity = velocity;
    waypoint->acceleration = acceleration;
    return waypoint;
}

}  // namespace

void bind_waypoint(py::module_& m) {
    py::class_<Waypoint, Element, std::shared_ptr<Waypoint>>(
        m, "Waypoint",
        "//! A joint-space waypoint with possible position, velocity, and/or\n"
        "acceleration values. !\n\n"
        "The Waypoint class represents a point in the joint space of a robot\n"
        "with associated position, velocity, and acceleration values.")
        .def(py::init<const std::vector<double>&>(), py::arg("position"),
             "//! Construct a waypoint with given position and zero velocity and\n"
             "acceleration. !\n\n"
             "Parameter ``position``:\n"
             "    The joint position to initialize the waypoint.")
        .def(py::init<const std::vector<double>&, const std::vector<double>&>(),
             py::arg("position"), py::arg("velocity"),
             "//! Construct a waypoint with given position and velocity and zero\n"
             "acceleration. !\n\n"
             "Parameter ``position``:\n"
             "    The joint position to initialize the waypoint.\n\n"
             "Parameter ``velocity``:\n"
             "    The joint velocity to initialize the waypoint.")
        .def(py::init(&make_waypoint_in_place), py::arg("position"), py::arg("velocity"),
             py::arg("acceleration"))
        .def_readwrite("position", &Waypoint::position, "//! The joint position at the waypoint.")
        .def_readwrite("velocity", &Waypoint::velocity, "//! The joint velocity at the waypoint.")
        .def_readwrite("acceleration", &Waypoint::acceleration,
                       "//! The joint acceleration at the waypoint.")
        .def("is_within", &Waypoint::is_within, py::arg("other"))
        .def(py::pickle(
            [](const Waypoint& w) -> py::tuple {
                // Only the three lists go into the state; the origin and any other field are left
                // out and come back as the helper sets them on load.
                return py::make_tuple(w.position, w.velocity, w.acceleration);
            },
            [](const py::tuple& t) {
                // Read by position: a short tuple raises IndexError, extra items are ignored.
                auto position = t[0].cast<std::vector<double>>();
                auto velocity = t[1].cast<std::vector<double>>();
                auto acceleration = t[2].cast<std::vector<double>>();
                // Unpickling reuses the three-argument constructor's path, so a restored waypoint
                // matches one built from Python with the same three lists.
                return make_waypoint_in_place(position, velocity, acceleration);
            }));

    // A sequence of floats where a Waypoint is taken: the one-argument constructor.
    py::implicitly_convertible<FloatSequence, Waypoint>();
}

}  // namespace tarvox::bindings
