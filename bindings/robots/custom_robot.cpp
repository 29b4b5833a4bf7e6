#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <pybind11/typing.h>

#include "bindings/bindings.hpp"
#include "bindings/common/view.hpp"
#include "tarvox/geometry/frame.hpp"
#include "tarvox/robots/custom_robot.hpp"
#include "tarvox/robots/joint_type.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::bindings {

namespace {

using robots::CustomRobot;
using FrameStorage = std::shared_ptr<std::vector<Frame>>;

// The frames of link_translations as views into the robot's list (see
// bindings/common/view.hpp): each keeps the robot and the very storage it points
// into alive, so a frame read before the list was replaced stays valid.
py::typing::List<Frame> link_translation_views(CustomRobot& robot) {
    // The robot's own Python object (it exists: the robot is the call's `self`).
    const py::object self = py::cast(&robot, py::return_value_policy::reference);
    const FrameStorage storage = robot.link_translations.storage();
    py::typing::List<Frame> frames;
    for (auto& frame : *storage) frames.append(view_of(frame, storage, self));
    return frames;
}

}  // namespace

void bind_custom_robot(py::module_& m) {
    py::class_<CustomRobot, RobotArm, std::shared_ptr<CustomRobot>> cls(
        m, "CustomRobot",
        "//! A custom robot arm that can be loaded from a URDF file. !\n\nThe `CustomRobot` class "
        "extends the `RobotArm` class and provides the\nfunctionality to load a robot's "
        "configuration from a URDF (Unified\nRobot Description Format) file. It also includes "
        "methods for handling\ninverse kinematics and filtering relevant configurations.");
    cls.def(py::init<const std::vector<JointType>&>(), py::arg("joint_types"));
    // A setter of our own instead of a plain member write: it refuses a child
    // that would make the robot its own (grand)child.
    cls.def_property(
        "child",
        py::cpp_function([](const CustomRobot& self) { return self.child; }, py::is_method(cls)),
        py::cpp_function([](CustomRobot& self,
                            std::shared_ptr<RobotArm> child) { self.set_child(std::move(child)); },
                         py::is_method(cls)),
        "//! Possible child robot.");
    cls.def_property("link_translations",
                     py::cpp_function(&link_translation_views, py::is_method(cls)),
                     py::cpp_function(
                         [](CustomRobot& self, std::vector<Frame> frames) {
                             self.link_translations = std::move(frames);
                         },
                         py::is_method(cls)));
    cls.def_readwrite("joint_axes", &CustomRobot::joint_axes,
                      "//! Axes of the joints in the robot.");
    cls.def_readwrite("joint_names", &CustomRobot::joint_names,
                      "//! Names of the joints in the robot.");
    cls.def_readwrite("config_joint_names", &CustomRobot::config_joint_names,
                      "//! Names of the joints corresponding to a specific joint\nconfiguration.");
    cls.def_readwrite("map_dofs_to_joints", &CustomRobot::map_dofs_to_joints);
    cls.def_readwrite("map_joints_to_dofs", &CustomRobot::map_joints_to_dofs);
    cls.def_static(
        "load_from_urdf_file", &CustomRobot::load_from_urdf_file, py::arg("file"),
        py::arg("base_link") = "base_link", py::arg("end_link") = "flange",
        "//! Load the robot from a URDF file !\n\nLoads a custom robot from a *.urdf file, "
        "and sets the robot arm to the\nkinematic chain between the given base_link and "
        "the end_link.\n\nParameter ``file``:\n    The path to the URDF file.\n\nParameter "
        "``base_link``:\n    The name of the base link in the URDF.\n\nParameter "
        "``end_link``:\n    The name of the end link in the URDF.\n\nReturns:\n    A "
        "shared pointer to the loaded robot.");
}

}  // namespace tarvox::bindings
