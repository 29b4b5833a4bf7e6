/*
 * Registers PathFollowingMotion with Python. It has four constructors that take a path and,
 * optionally, a name and a robot, with velocity defaulting to 50.0. Most fields are plain
 * read-write attributes. The four constructor docstrings are assembled by one helper, which always
 * appends the velocity paragraph last. The robot is stored as a shared handle, so assigning it
 * shares the caller's robot. The path property hands out a view tied to the motion's own Python
 * object instead of a copy, while setting it copies the given path in.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "bindings/common/view.hpp"
#include "bindings/motions/point_caster.hpp"
#include "tarvox/motions/path_following_motion.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::bindings {

namespace {

// Appended after every parameter list, so the velocity parameter is always the last one documented
// in each of the four constructor docstrings.
constexpr const char* velocity_text =
    "Parameter ``velocity``:\n"
    "    The desired velocity of the end-effector [m/s]. If not provided,\n"
    "    the robot will move as fast as possible while respecting velocity\n"
    "    limits.";

// Builds brief, a blank line, the parameter paragraphs and then the velocity paragraph. Nothing is
// inserted between parameters and velocity_text, so parameters must end in a blank line itself:
// doc("B", "P\n\n") yields "B\n\nP\n\n" followed by the velocity text.
std::string doc(const char* brief, const char* parameters) {
    return std::string(brief) + "\n\n" + parameters + velocity_text;
}

}  // namespace

void bind_path_following_motion(py::module_& m) {
    using Motion = PathFollowingMotion;
    // The docstrings are built once and live as long as the module.
    static const std::string docs[] = {
        doc("//! Construct a PathFollowingMotion with a given path type and\n"
            "optional velocity. !",
            "Parameter ``path``:\n    The Cartesian path type to follow.\n\n"),
        doc("//! Construct a PathFollowingMotion with a name, path type, and\n"
            "optional velocity. !",
            "Parameter ``name``:\n    The unique name of the motion.\n\n"
            "Parameter ``path``:\n    The Cartesian path type to follow.\n\n"),
        doc("//! Construct a PathFollowingMotion with a robot, path type, and\n"
            "optional velocity. !",
            "Parameter ``robot``:\n    The robot for the motion.\n\n"
            "Parameter ``path``:\n    The Cartesian path type to follow.\n\n"),
        doc("//! Construct a PathFollowingMotion with a name, robot, path type, and\n"
            "optional velocity. !",
            "Parameter ``name``:\n    The unique name of the motion.\n\n"
            "Parameter ``robot``:\n    The robot for the motion.\n\n"
            "Parameter ``path``:\n    The Cartesian path type to follow.\n\n"),
    };

    // Each docs entry belongs to the constructor at the same position (docs[0] is path only,
    // docs[3] is name, robot and path), so reordering either list mismatches the docstrings.
    py::class_<Motion, std::shared_ptr<Motion>>(
        m, "PathFollowingMotion",
        "//! Represents a request for a Cartesian-space motion to be followed\n"
        "by the end-effector. !\n\n"
        "The PathFollowingMotion class provides an interface for Cartesian-\n"
        "space paths to be accurately followed by the robot end-effector with a\n"
        "constant velocity. There are currently three different path types that\n"
        "are supported: linear, circular and blended. The path-following motion\n"
        "is suitable for use cases such as welding, painting, dispensing and\n"
        "deburring, where constant end-effector velocity is required for\n"
        "successful task execution. It includes parameters for the motion name,\n"
        "robot, path type, velocity, and additional settings for motion\n"
        "planning, such as collision checking and soft failure handling.")
        .def(py::init([](const Path& path, double velocity) {
                 // The constructors without a name argument store an empty string as the name.
                 return std::make_shared<Motion>("", path, velocity);
             }),
             py::arg("path"), py::arg("velocity") = 50.0, docs[0].c_str())
        .def(py::init([](const std::string& name, const Path& path, double velocity) {
                 return std::make_shared<Motion>(name, path, velocity);
             }),
             py::arg("name"), py::arg("path"), py::arg("velocity") = 50.0, docs[1].c_str())
        .def(py::init([](std::shared_ptr<Robot> robot, const Path& path, double velocity) {
                 // The robot handle is moved into the motion, so the motion ends up sharing the
                 // caller's robot rather than owning a separate copy.
                 return std::make_shared<Motion>("", std::move(robot), path, velocity);
             }),
             py::arg("robot"), py::arg("path"), py::arg("velocity") = 50.0, docs[2].c_str())
        .def(py::init<const std::string&, std::shared_ptr<Robot>, const Path&, double>(),
             py::arg("name"), py::arg("robot"), py::arg("path"), py::arg("velocity") = 50.0,
             docs[3].c_str())
        .def_readwrite("name", &Motion::name, "//! The unique name of the motion.")
        .def_property(
            "robot", [](const Motion& motion) { return motion.robot; },
            [](Motion& motion, std::shared_ptr<Robot> robot) { motion.robot = std::move(robot); },
            "//! The robot for the motion (e.g. defines the kinematics and the\n"
            "joint limits).")
        // The path as a view into the motion; assignment copies the given path's
        // segment list and length into the same storage, so earlier views stay
        // valid and show the motion's current path.
        .def_property(
            "path",
            [](Motion& motion) -> ViewOf<Path> {
                // The motion's own Python object (the call's `self`) and its handle.
                const py::object self = py::cast(&motion, py::return_value_policy::reference);
                // The view is built from the motion's path together with the motion's shared
                // handle, which is taken from the registered Python object, and that object
                // itself. This ties the returned Path to the motion's storage and keeps the motion
                // alive while the view exists.
                return {view_of(motion.path, self.cast<std::shared_ptr<Motion>>(), self)};
            },
            [](Motion& motion, const Path& path) { motion.path = path; },
            "//! The Cartesian path to follow.")
        .def_readwrite("velocity", &Motion::velocity,
                       "//! The desired velocity of the end-effector [m/s].")
        .def_readwrite("feasible_velocity", &Motion::feasible_velocity,
                       "//! The feasible velocity of the end-effector achieved after planning\n"
                       "[m/s] (only used if soft_failure is true).")
        .def_readwrite("soft_failure", &Motion::soft_failure,
                       "//! If true, the planner will adjust path velocity until a solution\n"
                       "until velocity limits are satisfied.")
        .def_readwrite("check_collision", &Motion::check_collision,
                       "//! If true, the planner will check for collisions during the motion.")
        .def_readwrite("reference_config", &Motion::reference_config,
                       "//! Optional reference configuration for the start state of the\n"
                       "motion.")
        .def_property_readonly("robot_arm", &Motion::robot_arm);
}

}  // namespace tarvox::bindings
