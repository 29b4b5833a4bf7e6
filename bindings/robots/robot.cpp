/*
 * Exposes Robot to Python as a subclass of Element held by shared_ptr. model is writable, id is
 * read-only, and the limits and joint types are read through virtual getters. base, set_speed,
 * from_model and a repr complete the class. Element must already be registered when bind_robot
 * runs, because pybind11 looks up the base type when the class is created.
 */
#include <memory>
#include <string>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox::bindings {

void bind_robot(py::module_& m) {
    py::class_<Robot, Element, std::shared_ptr<Robot>> cls(m, "Robot", "");
    cls.def_readwrite("model", &Robot::model, "//! The model name of the robot");
    cls.def_readonly("id", &Robot::id);
    // The getters go through the virtual table, so every robot answers with its
    // own values; each read gives new objects.
    cls.def_property_readonly("control_rate", &Robot::get_control_rate);
    cls.def_property_readonly("degrees_of_freedom", &Robot::get_degrees_of_freedom);
    cls.def_property_readonly("joint_types", &Robot::get_joint_types);
    cls.def_property_readonly("min_position", &Robot::get_min_position);
    cls.def_property_readonly("max_position", &Robot::get_max_position);
    cls.def_property_readonly("max_velocity", &Robot::get_max_velocity);
    cls.def_property_readonly("max_acceleration", &Robot::get_max_acceleration);
    cls.def_property_readonly("max_jerk", &Robot::get_max_jerk);
    // Assigning base calls set_base with the given frame and Frame::Identity() as its second
    // argument; reading base returns what base() gives.
    cls.def_property(
        "base", [](const Robot& robot) { return robot.base(); },
        [](Robot& robot, const Frame& base) { robot.set_base(base, Frame::Identity()); });
    cls.def("set_speed", &Robot::set_speed, py::arg("speed"));
    cls.def_static("from_model", &Robot::from_model, py::arg("model"));
    cls.def("__repr__", [](const Robot& robot) {
        return "<tarvox.Robot model=" + robot.model + " with name=" + robot.name + ">";
    });
}

}  // namespace tarvox::bindings
