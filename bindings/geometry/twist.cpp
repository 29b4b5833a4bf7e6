/*
 * Registers Twist with one constructor that takes six numbers: linear x, y and z, then angular rx,
 * ry and rz. It exposes no readable fields and no pickling.
 */
#include "tarvox/geometry/twist.hpp"
#include "bindings/bindings.hpp"

namespace tarvox::bindings {

void bind_twist(py::module_& m) {
    // All six arguments are required, and their order decides the meaning: Twist(1, 0, 0, 0, 0,
    // 0.5) sets x to 1 and rz to 0.5.
    py::class_<Twist>(m, "Twist",
                      "//! Represents a velocity in 3D Cartesian space. !\n\n"
                      "The Twist struct represents a 6-dimensional vector used to describe\n"
                      "velocity in 3D Cartesian space. It consists of linear velocities in\n"
                      "the x, y, and z directions, and angular velocities around these axes.")
        .def(py::init<double, double, double, double, double, double>(), py::arg("x"), py::arg("y"),
             py::arg("z"), py::arg("rx"), py::arg("ry"), py::arg("rz"), "//! Default constructor.");
}

}  // namespace tarvox::bindings
