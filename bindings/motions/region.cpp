/*
 * Exposes Region to Python as a subclass of Element, held by shared_ptr. It is built from minimum
 * and maximum position lists, and all six boundary lists are read-write attributes. Pickling
 * writes the six lists as a tuple in a fixed order, and unpickling reads them back by the same
 * indices into the six-argument constructor, so the two lambdas must keep that order in step.
 */
#include <memory>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "tarvox/motions/region.hpp"

namespace tarvox::bindings {

// Every boundary is a list of doubles, converted to and from Python sequences by pybind11's stl
// casters.
void bind_region(py::module_& m) {
    using List = std::vector<double>;

    // Element must already be registered before this call, because pybind11 rejects a derived
    // class whose base type is unknown to it.
    py::class_<Region, Element, std::shared_ptr<Region>>(
        m, "Region",
        "//! A joint-space region with possible position, velocity, and/or\n"
        "acceleration values. !\n\n"
        "The Region class defines a region in joint space with boundaries on\n"
        "position, velocity, and acceleration. It is used to specify an area\n"
        "within which a the robot end-effector operates. The class provides\n"
        "methods to construct the region with varying levels of detail and to\n"
        "check if a given waypoint falls within the region's boundaries.")
        .def(py::init<const List&, const List&>(), py::arg("min_position"), py::arg("max_position"))
        .def_readwrite("min_position", &Region::min_position,
                       "//! Minimum position boundary of the region.")
        .def_readwrite("max_position", &Region::max_position,
                       "//! Maximum position boundary of the region.")
        .def_readwrite("min_velocity", &Region::min_velocity,
                       "//! Minimum velocity boundary of the region.")
        .def_readwrite("max_velocity", &Region::max_velocity,
                       "//! Maximum velocity boundary of the region.")
        .def_readwrite("min_acceleration", &Region::min_acceleration,
                       "//! Minimum acceleration boundary of the region.")
        .def_readwrite("max_acceleration", &Region::max_acceleration,
                       "//! Maximum acceleration boundary of the region.")
        .def("is_within", &Region::is_within, py::arg("other"),
             "//! Check if a given waypoint is within the region. !\n\n"
             "Parameter ``other``:\n"
             "    The waypoint to check.\n\n"
             "Returns:\n"
             "    true If the waypoint is within the region's boundaries.\n\n"
             "Returns:\n"
             "    false If the waypoint is not within the region's boundaries.\n\n"
             "This method checks if the given waypoint's position, velocity, and\n"
             "acceleration fall within the respective boundaries defined by the\n"
             "region.")
        .def(py::pickle(
            [](const Region& r) -> py::tuple {
                // Order is min then max for position, velocity and acceleration; the unpickling
                // lambda below reads these exact indices.
                return py::make_tuple(r.min_position, r.max_position, r.min_velocity,
                                      r.max_velocity, r.min_acceleration, r.max_acceleration);
            },
            [](const py::tuple& t) {
                // Read by position: a short tuple raises IndexError, extra items are ignored.
                auto min_position = t[0].cast<List>();
                // Any item that does not convert to a list of floats makes the cast throw, so
                // unpickling fails instead of producing a partial region.
                auto max_position = t[1].cast<List>();
                auto min_velocity = t[2].cast<List>();
                auto max_velocity = t[3].cast<List>();
                auto min_acceleration = t[4].cast<List>();
                auto max_acceleration = t[5].cast<List>();
                // The six-argument constructor is used even though Python only exposes the
                // two-list one, so velocity and acceleration bounds survive a pickle round trip.
                return std::make_shared<Region>(min_position, max_position, min_velocity,
                                                max_velocity, min_acceleration, max_acceleration);
            }));
}

}  // namespace tarvox::bindings
