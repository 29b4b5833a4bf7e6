/*
 * Exposes RobotArm to Python as a Robot subclass held by shared_ptr, covering its limits, link
 * lists, end effector, item, TCP state, forward kinematics and two inverse kinematics overloads.
 * control_rate, degrees_of_freedom, joint_types and the limits are defined again on RobotArm, so
 * Python finds these before the Robot properties of the same names and reads the arm's members
 * directly. The link_obstacles and link_frames getters take the arm's Python object rather than a
 * C++ reference, so each element they return can keep both that object and the storage it points
 * into alive.
 */
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "bindings/bindings.hpp"
#include "bindings/common/view.hpp"
#include "tarvox/motions/waypoint.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::bindings {
namespace {

// A list read from link_obstacles or link_frames holds views into the arm's
// current storage of that list (see bindings/common/view.hpp).

py::typing::List<Obstacle> get_link_obstacles(const py::object& self) {
    // Casts back to the arm without copying; self stays a py::object because view_of needs it to
    // tie each view to the arm's lifetime.
    auto& arm = self.cast<RobotArm&>();
    // Holding the shared storage here means a later set_link_obstacles can swap in new storage
    // without invalidating the views made in this loop.
    const std::shared_ptr<std::vector<Obstacle>> storage = arm.link_obstacles.storage();
    py::list list;
    for (auto& obstacle : *storage) list.append(view_of(obstacle, storage, self));
    return list;
}

void set_link_obstacles(RobotArm& arm, std::vector<Obstacle> obstacles) {
    arm.set_link_obstacles(std::move(obstacles));  // new storage, copies of the given obstacles
}

py::typing::List<Frame> get_link_frames(const py::object& self) {
    auto& arm = self.cast<RobotArm&>();
    // Refreshes link_frames first and takes the storage only afterwards, so the views point into
    // the storage as it stands after update_link_frames.
    arm.update_link_frames();
    const std::shared_ptr<std::vector<Frame>> storage = arm.link_frames.storage();
    py::list list;
    for (auto& frame : *storage) list.append(view_of(frame, storage, self));
    return list;
}

}  // namespace

void bind_robot_arm(py::module_& m) {
    static constexpr const char* tool_doc =
        "//! Get the (optional) end effector attached to the robot\u2019s flange. !\n\n"
        "Returns:\n    An (optional) end effector attached to the robot\u2019s flange.";
    static constexpr const char* item_doc =
        "//! \\internal An (optional) obstacle attached to the robot\u2019s TCP.";
    static constexpr const char* tcp_doc =
        "//! Retrieves the frame of the robot\u2019s TCP. !\n\n"
        "Returns:\n    A `Frame` representing the frame of the robot\u2019s TCP.";
    static constexpr const char* ik_result_doc =
        "Returns:\n    An optional `Config` object representing the joint positions of\n"
        "    the robot.";

    // Robot must already be registered, since pybind11 looks up the base type when this class is
    // created.
    py::class_<RobotArm, Robot, std::shared_ptr<RobotArm>> cls(m, "RobotArm", "");
    // This is a read-only attribute on RobotArm itself, so Python finds it before Robot's
    // control_rate property; an arm therefore reports its member rather than the result of
    // get_control_rate.
    cls.def_readonly("control_rate", &RobotArm::control_rate,
                     "//! The (optional) default control rate. [Hz]");
    cls.def_readonly("degrees_of_freedom", &RobotArm::degrees_of_freedom,
                     "//! The degrees of freedom (or number of axis) of the robot.");
    cls.def_readonly("number_joints", &RobotArm::number_joints,
                     "//! The number of joints with links in between.");
    // A new list of new JointType objects (not references into the arm).
    cls.def_property_readonly(
        "joint_types", [](const RobotArm& arm) { return arm.joint_types; }, "");
    cls.def_readonly("default_position", &RobotArm::default_position,
                     "//! The default robot position - used for initializing the current\n"
                     "robot position.");
    // Writable here, although read-only on Robot. With stl.h the value crosses as a new list, so
    // arm.min_position[0] = x changes only that list; to change the arm, assign the whole list.
    cls.def_readwrite("min_position", &RobotArm::min_position,
                      "//! Minimum position for each joint. [rad]");
    cls.def_readwrite("max_position", &RobotArm::max_position,
                      "//! Maximum position for each joint. [rad]");
    cls.def_readwrite("max_velocity", &RobotArm::max_velocity,
                      "//! Maximum absolute velocity for each joint. [rad/s]");
    cls.def_readwrite("max_acceleration", &RobotArm::max_acceleration,
                      "//! Maximum absolute acceleration for each joint. [rad/s^2]");
    cls.def_readwrite("max_jerk", &RobotArm::max_jerk,
                      "//! Maximum absolute jerk for each joint. [rad/s^3]");
    // Assigning a list goes through set_link_obstacles, which gives the arm new storage; views
    // read earlier keep pointing into the old storage and so keep their old values.
    cls.def_property("link_obstacles", &get_link_obstacles, &set_link_obstacles,
                     "//! The obstacles for each robot link.");
    // Read-only: each read calls update_link_frames and returns a new list of views.
    cls.def_property_readonly("link_frames", &get_link_frames, "");
    // tool and end_effector are two names for the same getter and setter, so a write through
    // either one is seen through both.
    cls.def_property("tool", &RobotArm::get_end_effector, &RobotArm::set_end_effector, tool_doc);
    cls.def_property("end_effector", &RobotArm::get_end_effector, &RobotArm::set_end_effector,
                     tool_doc);
    // item and item_obstacle likewise share one getter and setter.
    cls.def_property("item", &RobotArm::get_item, &RobotArm::set_item, item_doc);
    cls.def_property("item_obstacle", &RobotArm::get_item, &RobotArm::set_item, item_doc);
    cls.def_property("flange_to_tcp", &RobotArm::get_flange_to_tcp, &RobotArm::set_flange_to_tcp,
                     "//! \\internal The transformation from the robot\u2019s flange to the\n"
                     "robot\u2019s TCP, e.g., for using inverse kinematics or an item obstacle.");
    // tcp and tcp_position share a docstring but call different methods, tcp and get_tcp_position.
    cls.def_property_readonly("tcp", &RobotArm::tcp, tcp_doc);
    cls.def_property_readonly("tcp_position", &RobotArm::get_tcp_position, tcp_doc);
    cls.def_property_readonly(
        "tcp_velocity", &RobotArm::get_tcp_velocity,
        "//! Retrieves the Cartesian velocity of the robot\u2019s TCP. !\n\n"
        "Returns:\n    A `Twist` representing the Cartesian velocity of the robot\u2019s TCP.");
    cls.def_property_readonly(
        "tcp_acceleration", &RobotArm::get_tcp_acceleration,
        "//! Retrieves the Cartesian acceleration of the robot\u2019s TCP. !\n\n"
        "Returns:\n    A `Twist` representing the Cartesian acceleration of the robot\u2019s\n"
        "    TCP.");
    // Bound again on RobotArm, so Python calls RobotArm::set_speed through this lambda instead of
    // the Robot binding of the same name.
    cls.def(
        "set_speed", [](RobotArm& arm, double speed) { arm.set_speed(speed); }, py::arg("speed"),
        "//! Sets the velocity, acceleration, and jerk limits to a factor [0,\n"
        "1] of their respective default (maximum) values. !\n\n"
        "Parameter ``speed``:\n    A double representing the speed to be set for the robot.");
    cls.def("calculate_tcp", &RobotArm::calculate_tcp, py::arg("joint_position"),
            "//! Calculates the forward_kinematics and returns the frame of the\n"
            "robot\u2019s TCP. !\n\n"
            "Parameter ``joint_position``:\n    The joint position of the robot.\n\n"
            "Returns:\n    The frame of the robot\u2019s TCP.");
    cls.def("calculate_tcp_speed", &RobotArm::calculate_tcp_speed, py::arg("joint_position"),
            py::arg("joint_velocity"),
            "//! Calculates the forward_kinematics and returns the norm of the\n"
            "Cartesian velocity of the robot\u2019s TCP. !\n\n"
            "Parameter ``joint_position``:\n    The joint position of the robot.\n\n"
            "Parameter ``joint_velocity``:\n    The joint velocity of the robot.\n\n"
            "Returns:\n    The Cartesian speed of the TCP.");
    // When no target argument is given, the vector (0, 0, 1) is passed.
    cls.def("calculate_orientation_deviation", &RobotArm::calculate_orientation_deviation,
            py::arg("joint_position"), py::arg("target") = std::array<double, 3>{0.0, 0.0, 1.0},
            "//! Calculates the orientation deviation between the robot\u2019s TCP and a\n"
            "target vector. !\n\n"
            "Parameter ``joint_position``:\n    The joint position of the robot.\n\n"
            "Parameter ``target``:\n    The target vector to compare against.\n\n"
            "Returns:\n    The orientation deviation in radians.");
    // The docstring is a temporary std::string that lives until this statement ends; def keeps its
    // own copy of the text, so the pointer from c_str() is not used afterwards.
    cls.def("inverse_kinematics",
            py::overload_cast<const CartesianWaypoint&>(&RobotArm::inverse_kinematics),
            py::arg("waypoint"),
            (std::string("//! Computes the inverse kinematics for a Cartesian waypoint. !\n\n"
                         "Parameter ``waypoint``:\n"
                         "    The Cartesian waypoint to compute the inverse kinematics for.\n\n") +
             ik_result_doc)
                .c_str());
    // Second overload with the same name. pybind11 tries overloads in the order they were added,
    // so a CartesianWaypoint matches the first one, while a Frame, with or without
    // reference_config, falls through to this one. None for reference_config passes an empty
    // optional.
    cls.def(
        "inverse_kinematics",
        py::overload_cast<const Frame&, const std::optional<std::vector<double>>&>(
            &RobotArm::inverse_kinematics),
        py::arg("tcp"), py::arg("reference_config") = py::none(),
        (std::string("//! Computes the inverse kinematics for a Cartesian position and a\n"
                     "reference configuration. !\n\n"
                     "Finds a joint position so that the robot\u2019s TCP is at the given frame,\n"
                     "which is defined in the world coordinate system. In general, the\n"
                     "solution will try to stay close to the reference_config parameter. We\n"
                     "use a numerical optimization for robots with more than 6 degrees of\n"
                     "freedom. Then, the reference configuration is used as a starting point\n"
                     "for the optimization. This method does not take the environment\u2019s\n"
                     "collision model into account.\n\n"
                     "Parameter ``tcp``:\n"
                     "    The Cartesian position to compute the inverse kinematics for.\n\n"
                     "Parameter ``reference_config``:\n"
                     "    The reference configuration to use for the inverse kinematics.\n\n") +
         ik_result_doc)
            .c_str());
}

}  // namespace tarvox::bindings
