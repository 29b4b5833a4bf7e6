/*
 * Registers the JointType enum with Python under that name in module m, with a docstring on each
 * of its four values; export_values also copies Revolute, Continuous, Prismatic and Fixed into m
 * itself, so they work without the JointType prefix.
 */
#include "tarvox/robots/joint_type.hpp"
#include "bindings/bindings.hpp"

namespace tarvox::bindings {

void bind_joint_type(py::module_& m) {
    py::enum_<JointType>(m, "JointType", "//! Types of joints that can be present in the robot.")
        .value("Revolute", JointType::Revolute, "//!< A revolute joint that allows rotation.")
        .value("Continuous", JointType::Continuous,
               "//!< A continuous joint that allows unlimited rotation.")
        .value("Prismatic", JointType::Prismatic,
               "//!< A prismatic joint that allows linear motion.")
        .value("Fixed", JointType::Fixed, "//!< A fixed joint that does not allow any motion.")
        .export_values();
}

}  // namespace tarvox::bindings
