/*
 * Exposes BimanualMotion to Python with four constructors, taking either two RobotArm objects or a
 * ready DualArm, each with or without a name. Start, goal, waypoints and the optional linear
 * sections are read as views into storage held by the motion, tied to the motion's Python object
 * through self_of. Assigning any of them copies the new value into fresh storage, so views read
 * earlier keep the old values. The other members are plain fields or shared_ptr properties.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "bindings/common/view.hpp"
#include "bindings/motions/point_caster.hpp"
#include "tarvox/motions/bimanual_motion.hpp"
#include "tarvox/robots/dual_arm.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::bindings {

namespace {

using Sections = std::optional<MultiRobotLinearSection>;

// The motion of constructors 1 and 2: a new dual-arm robot made of the two arms.
// The dual-arm constructor refuses a missing arm and the same arm twice
// (TarvoxError), before any motion is built.
std::shared_ptr<BimanualMotion> from_arms(const std::string& name, std::shared_ptr<RobotArm> left,
                                          std::shared_ptr<RobotArm> right,
                                          const MultiRobotPoint& start,
                                          const MultiRobotPoint& goal) {
    // left and right are moved into the DualArm, so the robot shares ownership of both arms with
    // the caller, and the motion then owns the robot through its shared_ptr.
    auto robot = std::make_shared<robots::DualArm>(std::move(left), std::move(right));
    return std::make_shared<BimanualMotion>(name, std::move(robot), start, goal);
}

// The motion's own Python object (it exists: the motion is the call's `self`).
py::object self_of(BimanualMotion& motion) {
    // Because the motion is already bound, pybind11 finds and returns its existing Python object.
    // The reference policy takes no ownership.
    return py::cast(&motion, py::return_value_policy::reference);
}

// Start or goal as a view into the storage that holds it now; assigning the
// property replaces that storage, and a view read before keeps the old one.
template <Shared<MultiRobotPoint> BimanualMotion::*member>
ViewOf<MultiRobotPoint> point_view(BimanualMotion& motion) {
    // storage() yields the shared_ptr of the current value. The view holds it, which keeps this
    // value alive even after the member is reassigned.
    auto storage = (motion.*member).storage();
    return {view_of(*storage, storage, self_of(motion))};
}

// Works like point_view, but for an optional section: an empty optional reads as None, otherwise
// the result is a view into the contained value. Setting the property to None stores an empty
// optional through the stl.h optional caster.
template <Shared<Sections> BimanualMotion::*member>
ViewOf<Sections> sections_view(BimanualMotion& motion) {
    auto storage = (motion.*member).storage();
    // The emptiness check happens at read time. A view fetched while a section exists keeps that
    // section even if the property is later set to None.
    if (!storage->has_value()) return {py::none()};
    // **storage unwraps the shared_ptr and then the optional, while the view still holds the
    // storage of the whole optional.
    return {view_of(**storage, storage, self_of(motion))};
}

}  // namespace

void bind_bimanual_motion(py::module_& m) {
    using Motion = BimanualMotion;
    // Constructors are tried in registration order: the two arm forms first, then the two DualArm
    // forms. The forms without a name store an empty string as the name.
    py::class_<Motion, std::shared_ptr<Motion>>(
        m, "BimanualMotion",
        "//! Represents a request for a collision-free point-to-point bimanual\n"
        "motion for dual-arm robots. !\n\n"
        "The BimanualMotion class provides an interface for general point-to-\n"
        "point motion planning for dual-arm robots with arbitrary waypoints,\n"
        "linear approach and retraction, and task constraints. It includes\n"
        "parameters for the motion name, robot, start and goal points, and\n"
        "additional settings for motion planning, such as intermediate\n"
        "waypoints, setting if the bimanual motion should be coordinated, and\n"
        "soft failure handling.")
        .def(py::init([](std::shared_ptr<RobotArm> arm_left, std::shared_ptr<RobotArm> arm_right,
                         const MultiRobotPoint& start, const MultiRobotPoint& goal) {
                 // Delegates to from_arms with an empty name, so both arm forms go through the
                 // same DualArm checks.
                 return from_arms("", std::move(arm_left), std::move(arm_right), start, goal);
             }),
             py::arg("arm_left"), py::arg("arm_right"), py::arg("start"), py::arg("goal"),
             "//! Construct a BimanualMotion with left and right robot arms, start\n"
             "and goal point. !\n\n"
             "Parameter ``arm_left``:\n"
             "    The left robot arm for the motion.\n\n"
             "Parameter ``arm_right``:\n"
             "    The right robot arm for the motion.\n\n"
             "Parameter ``start``:\n"
             "    The start point of the motion.\n\n"
             "Parameter ``goal``:\n"
             "    The goal point of the motion.")
        .def(py::init(&from_arms), py::arg("name"), py::arg("arm_left"), py::arg("arm_right"),
             py::arg("start"), py::arg("goal"),
             "//! Construct a BimanualMotion with a name, left and right robot arms,\n"
             "start and goal point. !\n\n"
             "Parameter ``name``:\n"
             "    The unique name of the motion.\n\n"
             "Parameter ``arm_left``:\n"
             "    The left robot arm for the motion.\n\n"
             "Parameter ``arm_right``:\n"
             "    The right robot arm for the motion.\n\n"
             "Parameter ``start``:\n"
             "    The start point of the motion.\n\n"
             "Parameter ``goal``:\n"
             "    The goal point of the motion.")
        .def(py::init([](std::shared_ptr<robots::DualArm> robot, const MultiRobotPoint& start,
                         const MultiRobotPoint& goal) {
                 // No DualArm is built here; the given robot is stored as it is.
                 return std::make_shared<Motion>("", std::move(robot), start, goal);
             }),
             py::arg("robot"), py::arg("start"), py::arg("goal"),
             "//! Construct a BimanualMotion with a robot, start and goal point. !\n\n"
             "Parameter ``robot``:\n"
             "    The dual-arm robot for the motion.\n\n"
             "Parameter ``start``:\n"
             "    The start point of the motion.\n\n"
             "Parameter ``goal``:\n"
             "    The goal point of the motion.")
        .def(py::init<const std::string&, std::shared_ptr<robots::DualArm>, const MultiRobotPoint&,
                      const MultiRobotPoint&>(),
             py::arg("name"), py::arg("robot"), py::arg("start"), py::arg("goal"),
             "//! Construct a BimanualMotion with a name, robot, start and goal\n"
             "point. !\n\n"
             "Parameter ``name``:\n"
             "    The unique name of the motion.\n\n"
             "Parameter ``robot``:\n"
             "    The dual-arm robot for the motion.\n\n"
             "Parameter ``start``:\n"
             "    The start point of the motion.\n\n"
             "Parameter ``goal``:\n"
             "    The goal point of the motion.")
        .def_readwrite("name", &Motion::name, "//! The unique name of the bimanual motion.")
        .def_property_readonly(
            "robot", [](const Motion& motion) { return motion.robot; },
            "//! The dual-arm robot for the bimanual motion (e.g. defines the\n"
            "kinematics and the joint limits).")
        .def_property(
            "start", &point_view<&Motion::start>,
            [](Motion& motion, const MultiRobotPoint& point) { motion.start = point; },
            "//! Start point of the motion for both arms.")
        .def_property(
            "goal", &point_view<&Motion::goal>,
            [](Motion& motion, const MultiRobotPoint& point) { motion.goal = point; },
            "//! Goal point of the motion for both arms.")
        .def_readwrite("is_coordinated", &Motion::is_coordinated,
                       "//! Flag to indicate if the motion is coordinated, in which case the\n"
                       "follower arm moves with a constant offset to the leader arm.")
        .def_property(
            "leader_arm", [](const Motion& motion) { return motion.leader_arm; },
            [](Motion& motion, std::shared_ptr<RobotArm> arm) {
                // The arm is moved in, and the getter returns that same shared_ptr, so Python gets
                // back the same arm object it assigned.
                motion.leader_arm = std::move(arm);
            },
            "//! The leader arm for the coordinated motion. Left arm is used by\n"
            "default if this variable is not set.")
        .def_property(
            "linear_retraction", &sections_view<&Motion::linear_retraction>,
            [](Motion& motion, const Sections& sections) { motion.linear_retraction = sections; },
            "//! Optional relative linear cartesian motion for retracting from the\n"
            "start pose, specified for one or both arms.")
        .def_property(
            "linear_approach", &sections_view<&Motion::linear_approach>,
            [](Motion& motion, const Sections& sections) { motion.linear_approach = sections; },
            "//! Optional relative linear cartesian motion for approaching the goal\n"
            "pose, specified for one or both arms.")
        .def_readwrite("path_length_loss_weight", &Motion::path_length_loss_weight,
                       "//! Weight of the loss minimizing the path length of the trajectory.")
        // A new list whose items refer into the motion's stored list; assigning
        // replaces the whole list (in new storage, so items read before stay valid).
        .def_property(
            "waypoints",
            [](Motion& motion) -> ViewOf<std::vector<MultiRobotPoint>> {
                // self is fetched once and passed to every item view, which ties all items to the
                // motion's Python object.
                const py::object self = self_of(motion);
                // One storage pointer serves the whole list, so every item view keeps the entire
                // vector alive, not only its own point.
                auto storage = motion.waypoints.storage();
                py::list items;
                // Each item refers to its own MultiRobotPoint in the stored vector. Appending to
                // or removing from the returned Python list leaves the motion's waypoints
                // unchanged.
                for (auto& point : *storage) items.append(view_of(point, storage, self));
                return {std::move(items)};
            },
            [](Motion& motion, const std::vector<MultiRobotPoint>& points) {
                // After this, an item view read earlier still refers to the old vector. The
                // property must be read again to get views of the new points.
                motion.waypoints = points;
            },
            "//! Intermediate waypoints for both arms that the motion passes\n"
            "through exactly. The list of waypoints is limited to less than four.");
}

}  // namespace tarvox::bindings
