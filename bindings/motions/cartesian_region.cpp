/*
 * Exposes CartesianRegion to Python as a subclass of Element held by std::shared_ptr. Its three
 * constructors take the position bounds, the position and velocity bounds, or all six bounds, each
 * with an optional reference configuration. Every bound and the configuration are read-write
 * attributes. Pickling stores the six bounds and the configuration as a seven-item tuple, and
 * setstate reads it back by position. pybind11/stl.h is what lets the
 * std::optional<std::vector<double>> configuration cross as None or a list of floats.
 */
#include <memory>
#include <optional>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "tarvox/motions/region.hpp"

namespace tarvox::bindings {

// Element must already be registered when this runs, since pybind11 looks up the base type when
// the class is created. CartesianRegionBound must be registered before any bound is converted at
// run time.
void bind_cartesian_region(py::module_& m) {
    using Bound = CartesianRegionBound;
    using Config = std::optional<std::vector<double>>;

    // The shared_ptr holder matches the pointer returned by setstate below, which pybind11
    // requires of a factory.
    py::class_<CartesianRegion, Element, std::shared_ptr<CartesianRegion>>(
        m, "CartesianRegion",
        "//! A Cartesian-space region with possible minimum and maximum\n"
        "position, velocity, and/or acceleration values. !\n\n"
        "The CartesianRegion class defines a region in Cartesian space with\n"
        "optional boundaries for position, velocity, and acceleration. It is\n"
        "used to describe constraints on a Cartesian region within which the\n"
        "robot end-effector operates. The region can also have an associated\n"
        "reference configuration.")
        .def(py::init<const Bound&, const Bound&, const Config&>(), py::arg("min_position"),
             py::arg("max_position"), py::arg("reference_config") = py::none())
        .def(py::init<const Bound&, const Bound&, const Bound&, const Bound&, const Config&>(),
             py::arg("min_position"), py::arg("max_position"), py::arg("min_velocity"),
             py::arg("max_velocity"), py::arg("reference_config") = py::none())
        .def(py::init<const Bound&, const Bound&, const Bound&, const Bound&, const Bound&,
                      const Bound&, const Config&>(),
             py::arg("min_position"), py::arg("max_position"), py::arg("min_velocity"),
             py::arg("max_velocity"), py::arg("min_acceleration"), py::arg("max_acceleration"),
             py::arg("reference_config") = py::none())
        // The bound getters hand out views into the region that keep it alive.
        .def_readwrite("min_position", &CartesianRegion::min_position,
                       "//! Minimum position boundary of the region.")
        .def_readwrite("max_position", &CartesianRegion::max_position,
                       "//! Maximum position boundary of the region.")
        .def_readwrite("min_velocity", &CartesianRegion::min_velocity,
                       "//! Minimum velocity boundary of the region.")
        .def_readwrite("max_velocity", &CartesianRegion::max_velocity,
                       "//! Maximum velocity boundary of the region.")
        .def_readwrite("min_acceleration", &CartesianRegion::min_acceleration,
                       "//! Minimum acceleration boundary of the region.")
        .def_readwrite("max_acceleration", &CartesianRegion::max_acceleration,
                       "//! Maximum acceleration boundary of the region.")
        .def_readwrite("reference_config", &CartesianRegion::reference_config,
                       "//! Reference configuration for the region, if any.")
        .def(py::pickle(
            [](const CartesianRegion& r) -> py::tuple {
                // Each bound is wrapped in a fresh Bound value, so the state tuple owns its own
                // objects instead of referring into r. The optional configuration becomes None or
                // a list.
                return py::make_tuple(Bound(r.min_position), Bound(r.max_position),
                                      Bound(r.min_velocity), Bound(r.max_velocity),
                                      Bound(r.min_acceleration), Bound(r.max_acceleration),
                                      r.reference_config);
            },
            [](const py::tuple& t) {
                // Read by position: a short tuple raises IndexError, extra items are ignored.
                auto min_position = t[0].cast<Bound>();
                // Each of items 0 to 5 must convert to CartesianRegionBound; anything else makes
                // cast throw, and the unpickle fails.
                auto max_position = t[1].cast<Bound>();
                auto min_velocity = t[2].cast<Bound>();
                auto max_velocity = t[3].cast<Bound>();
                auto min_acceleration = t[4].cast<Bound>();
                auto max_acceleration = t[5].cast<Bound>();
                // Item 6 is kept as a plain object so that None can be told apart from a list
                // before any conversion.
                const py::object config = t[6];
                Config reference_config;
                // A list such as [0.0, 1.5, 0.0] becomes a three-element vector. A non-None item
                // that is not a sequence of numbers makes the cast throw.
                if (!config.is_none()) reference_config = config.cast<std::vector<double>>();
                // All six bounds go to the seven-argument constructor, so the restored velocity
                // and acceleration bounds come from the state.
                return std::make_shared<CartesianRegion>(min_position, max_position, min_velocity,
                                                         max_velocity, min_acceleration,
                                                         max_acceleration, reference_config);
            }));
}

}  // namespace tarvox::bindings
