/*
 * Creates the robots submodule of m and registers in it DualArm, one class per catalogue model,
 * ABBYuMiIRB14000 with its nested Arm type, and CustomRobot.
 */
#include <memory>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "tarvox/robots/abb_yumi_irb14000.hpp"
#include "tarvox/robots/catalogue_models.hpp"
#include "tarvox/robots/custom_robot.hpp"
#include "tarvox/robots/dual_arm.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::bindings {

void bind_robots_module(py::module_& m) {
    py::module_ robots = m.def_submodule("robots", "Robots sub-module of the Tarvox Library.");

    py::class_<robots::DualArm, Robot, std::shared_ptr<robots::DualArm>> dual_arm(robots, "DualArm",
                                                                                  "");
    // The arms are handed over as the very objects given (shared, not copied).
    dual_arm.def(py::init<std::shared_ptr<RobotArm>, std::shared_ptr<RobotArm>>(), py::arg("left"),
                 py::arg("right"));
    // left and right are read-only attributes that return the shared arms themselves, so changes
    // made through them reach the arms the DualArm holds.
    dual_arm.def_readonly("left", &robots::DualArm::left, "//! The left arm of the robot");
    dual_arm.def_readonly("right", &robots::DualArm::right, "//! The right arm of the robot");

    // The catalogue: one class per model, each with its one constructor.
#define TARVOX_BIND_CATALOGUE_MODEL(Name)                                                \
    py::class_<robots::Name, RobotArm, std::shared_ptr<robots::Name>>(robots, #Name, "") \
        .def(py::init<>(), "");
    // Expands the helper once for each name that TARVOX_CATALOGUE_MODELS supplies, so every model
    // becomes robots.Name, a RobotArm subclass built with no arguments. The #undef keeps the
    // helper from leaking past this point.
    TARVOX_CATALOGUE_MODELS(TARVOX_BIND_CATALOGUE_MODEL)
#undef TARVOX_BIND_CATALOGUE_MODEL

    py::class_<robots::ABBYuMiIRB14000, robots::DualArm, std::shared_ptr<robots::ABBYuMiIRB14000>>
        yumi(robots, "ABBYuMiIRB14000", "");
    // No constructor is bound for Arm, so Python can receive an Arm but cannot create one.
    py::class_<robots::ABBYuMiIRB14000::Arm, RobotArm,
               std::shared_ptr<robots::ABBYuMiIRB14000::Arm>>(yumi, "Arm", "");
    yumi.def(py::init<>());

    bind_custom_robot(robots);
}

}  // namespace tarvox::bindings
