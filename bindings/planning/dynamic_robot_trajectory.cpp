#include <memory>

#include "bindings/bindings.hpp"
#include "bindings/planning/shared_holders.hpp"
#include "tarvox/planning/dynamic_robot_trajectory.hpp"

namespace tarvox::bindings {

namespace {

// A view of the stored trajectory. The setter copies into the same storage, so
// a view read before an assignment shows the new content.
py::object get_trajectory(const py::object& self) {
    auto& dynamic = self.cast<DynamicRobotTrajectory&>();
    return view_of(*dynamic.trajectory, dynamic.trajectory.storage(), self);
}

void set_trajectory(DynamicRobotTrajectory& dynamic, const Trajectory& trajectory) {
    *dynamic.trajectory = trajectory;
}

}  // namespace

void bind_dynamic_robot_trajectory(py::module_& m) {
    py::class_<DynamicRobotTrajectory>(m, "DynamicRobotTrajectory",
                                       "//! A trajectory executed by a robot, in particular used "
                                       "for dynamic\ncollision checking.")
        // A robot must be given: None does not fit (TypeError).
        .def(py::init<const Trajectory&, std::shared_ptr<Robot>, double>(), py::arg("trajectory"),
             py::arg("robot").none(false), py::arg("time_offset") = 0.0, "")
        .def_property("trajectory", &get_trajectory, &set_trajectory, "//! The execute trajectory")
        .def_readonly("robot", &DynamicRobotTrajectory::robot,
                      "//! The robot that executes the trajectory")
        .def_readwrite("time_offset", &DynamicRobotTrajectory::time_offset,
                       "//! A time offset when the robot starts executing the trajectory\n"
                       "relative to the planning time");
}

}  // namespace tarvox::bindings
