#include <memory>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "tarvox/robots/robot_arm.hpp"
#include "tarvox/robots/abb_yumi_irb14000.hpp"
#include "tarvox/robots/catalogue_models.hpp"
#include "tarvox/robots/custom_robot.hpp"
#include "tarvox/robots/dual_arm.hpp"

namespace tarvox::bindings {
namespace {

// True when a Derived object and its Base part start at the same address, so
// that the value pointer of a Derived instance may be used as a Base pointer.
template <class Derived, class Base>
bool base_at_same_address() {
    alignas(Derived) static unsigned char storage[sizeof(Derived)];
    auto* derived = reinterpret_cast<Derived*>(storage);
    return static_cast<const void*>(static_cast<Base*>(derived)) ==
           static_cast<const void*>(derived);
}

// Loading a robot as `self` of a RobotArm or Robot member. RobotArm is registered
// with the multiple-inheritance marker, which (rightly) makes Robot and Element
// "non-simple": Element is not the first part of a Robot, so a Robot instance
// must be cast, not reinterpreted, to reach its Element. pybind11 then also treats
// RobotArm and Robot as non-simple, and loads an arm as RobotArm by trying the
// implicit casts of every class derived from RobotArm in turn; each failing try
// costs about a microsecond, so a call on a model late in the catalogue costs
// some 40 us. Every class derived from RobotArm and Robot here begins with its
// RobotArm (Robot) part, so reinterpreting the value pointer is exact for them;
// once all of them are registered, their loads are put back on that fast path.
// Element keeps its casts. Nothing is changed unless every layout confirms it.
void use_direct_loads_for_robot_bases() {
    bool same_address = base_at_same_address<RobotArm, Robot>() &&
                        base_at_same_address<robots::DualArm, Robot>() &&
                        base_at_same_address<robots::ABBYuMiIRB14000, Robot>() &&
                        base_at_same_address<robots::ABBYuMiIRB14000::Arm, RobotArm>() &&
                        base_at_same_address<robots::CustomRobot, RobotArm>();
#define TARVOX_CHECK_CATALOGUE_MODEL(Name) \
    same_address = same_address && base_at_same_address<robots::Name, RobotArm>();
    TARVOX_CATALOGUE_MODELS(TARVOX_CHECK_CATALOGUE_MODEL)
#undef TARVOX_CHECK_CATALOGUE_MODEL
    if (!same_address) return;
    for (const std::type_info* type : {&typeid(RobotArm), &typeid(Robot)}) {
        if (auto* info = py::detail::get_type_info(*type)) info->simple_type = true;
    }
}

}  // namespace

void bind_robots_module(py::module_& m) {
    py::module_ robots = m.def_submodule("robots", "Robots sub-module of the Tarvox Library.");

    py::class_<robots::DualArm, Robot, std::shared_ptr<robots::DualArm>> dual_arm(robots, "DualArm",
                                                                                  "");
    // The arms are handed over as the very objects given (shared, not copied).
    dual_arm.def(py::init<std::shared_ptr<RobotArm>, std::shared_ptr<RobotArm>>(), py::arg("left"),
                 py::arg("right"));
    dual_arm.def_readonly("left", &robots::DualArm::left, "//! The left arm of the robot");
    dual_arm.def_readonly("right", &robots::DualArm::right, "//! The right arm of the robot");

    // The catalogue: one class per model, each with its one constructor.
#define TARVOX_BIND_CATALOGUE_MODEL(Name)                                           \
    py::class_<robots::Name, RobotArm, std::shared_ptr<robots::Name>>(robots, #Name, "") \
        .def(py::init<>(), "");
    TARVOX_CATALOGUE_MODELS(TARVOX_BIND_CATALOGUE_MODEL)
#undef TARVOX_BIND_CATALOGUE_MODEL

    py::class_<robots::ABBYuMiIRB14000, robots::DualArm, std::shared_ptr<robots::ABBYuMiIRB14000>>
        yumi(robots, "ABBYuMiIRB14000", "");
    py::class_<robots::ABBYuMiIRB14000::Arm, RobotArm,
               std::shared_ptr<robots::ABBYuMiIRB14000::Arm>>(yumi, "Arm", "");
    yumi.def(py::init<>());

    bind_custom_robot(robots);

    use_direct_loads_for_robot_bases();
}

}  // namespace tarvox::bindings
