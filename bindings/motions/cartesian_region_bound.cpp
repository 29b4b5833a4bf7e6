/*
 * Registers CartesianRegionBound as a Python class with a five-number constructor, where x, y and
 * z are required and gamma and alpha default to 0.0, and with each of the five doubles as a
 * read-write attribute.
 */
#include "bindings/bindings.hpp"
#include "tarvox/motions/region.hpp"

namespace tarvox::bindings {

// With no holder given, pybind11 uses its default unique_ptr holder. CartesianRegion's
// constructors and attributes convert through this registration, so it must run before a region's
// bounds are read or passed.
void bind_cartesian_region_bound(py::module_& m) {
    // A plain value of five doubles: no pickled form, no printable form, no comparison.
    py::class_<CartesianRegionBound>(
        m, "CartesianRegionBound",
        "//! The min or max boundary of a Cartesian region. !\n\n"
        "The CartesianRegionBound struct represents the boundaries of a region\n"
        "in Cartesian space. It defines both positional (x, y, z) and\n"
        "orientational (gamma, alpha) limits. These boundaries are used to\n"
        "constrain the movement or state of an object within a specified\n"
        "region.")
        .def(py::init<double, double, double, double, double>(), py::arg("x"), py::arg("y"),
             py::arg("z"), py::arg("gamma") = 0.0, py::arg("alpha") = 0.0)
        .def_readwrite("x", &CartesianRegionBound::x, "//! The x-coordinate of the boundary.")
        .def_readwrite("y", &CartesianRegionBound::y, "//! The y-coordinate of the boundary.")
        .def_readwrite("z", &CartesianRegionBound::z, "//! The z-coordinate of the boundary.")
        .def_readwrite("gamma", &CartesianRegionBound::gamma,
                       "//! The rotational component around the z-axis (yaw).")
        .def_readwrite("alpha", &CartesianRegionBound::alpha,
                       "//! The rotational component around the x-axis (roll).");
}

}  // namespace tarvox::bindings
