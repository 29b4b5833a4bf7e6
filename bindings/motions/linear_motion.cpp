/*
 * Exposes LinearMotion to Python with four constructors and properties for its fields; the forms
 * without a name pass an empty string. The start and goal getters go through point_view, which
 * reads the motion's shared storage for that point. point_view returns either a new list for a
 * joint position or a view tied to that storage and to the motion's own Python object. The setters
 * call set_start and set_goal. The robot can only be read, and approximation is read and written
 * by value.
 */
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "bindings/common/view.hpp"
#include "bindings/motions/point_caster.hpp"
#include "tarvox/motions/linear_motion.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox::bindings {

namespace {

// The motion's own Python object (it exists: the motion is the call's `self`).
py::object self_of(LinearMotion& motion) {
    // pybind11 finds the wrapper already registered for this address and returns that same object.
    // The reference policy keeps the motion from being copied or taken over by the result.
    return py::cast(&motion, py::return_value_policy::reference);
}

// The start or goal: a joint position as a new list, any other alternative as a
// view into the storage that holds it now. Assigning the property replaces that
// storage; a view read before keeps the old storage alive and stays valid.
template <Shared<Point> LinearMotion::*member>
ViewOf<Point> point_view(LinearMotion& motion) {
    // self is fetched once and passed to every non-list alternative, so each view can be tied to
    // the motion's Python object.
    const py::object self = self_of(motion);
    // This shared_ptr copy, not the member itself, is what view_of receives as the keeper of the
    // point.
    std::shared_ptr<Point> storage = (motion.*member).storage();
    // std::visit dispatches on whichever alternative the Point holds right now; the resulting
    // object is wrapped as the getter's ViewOf<Point>.
    return {std::visit(
        [&](auto& held) -> py::object {
            using Held = std::decay_t<decltype(held)>;
            // A joint position goes out through pybind11's list conversion, so it is a copy.
            // Editing or appending to that list leaves the motion unchanged until the property is
            // assigned.
            if constexpr (std::is_same_v<Held, std::vector<double>>)
                return py::cast(held);
            else
                return view_of(held, storage, self);
        },
        *storage)};
}

}  // namespace

// Unlike the region and waypoint classes, LinearMotion is registered without a base class.
// LinearApproximation must be bound for the approximation property to convert at run time.
void bind_linear_motion(py::module_& m) {
    using Motion = LinearMotion;
    py::class_<Motion, std::shared_ptr<Motion>>(
        m, "LinearMotion",
        "//! Represents a request for a linear Cartesian-space motion. !\n\n"
        "The LinearMotion struct represents a request for a linear motion in\n"
        "Cartesian space. It consists of a start and goal point, as well as a\n"
        "robot to perform the motion. It provides an interface for planning\n"
        "singularity-free linear motion in Cartesian space between any two\n"
        "waypoints.")
        .def(py::init([](const Point& start, const Point& goal) {
                 // With a str as the first argument this overload cannot match, because a str does
                 // not convert to Robot, so the named form below is chosen.
                 return std::make_shared<Motion>("", start, goal);
             }),
             py::arg("start"), py::arg("goal"),
             "//! Construct a linear motion with a given start, and goal. !\n\n"
             "Parameter ``start``:\n"
             "    The start point of the motion.\n\n"
             "Parameter ``goal``:\n"
             "    The goal point of the motion.")
        .def(py::init([](std::shared_ptr<Robot> robot, const Point& start, const Point& goal) {
                 // The robot shared_ptr is moved into the motion, which then shares ownership with
                 // the Python robot object that was passed.
                 return std::make_shared<Motion>("", std::move(robot), start, goal);
             }),
             py::arg("robot"), py::arg("start"), py::arg("goal"),
             "//! Construct a linear motion with a given robot, start, and goal. !\n\n"
             "Parameter ``robot``:\n"
             "    The robot for the motion.\n\n"
             "Parameter ``start``:\n"
             "    The start point of the motion.\n\n"
             "Parameter ``goal``:\n"
             "    The goal point of the motion.")
        .def(py::init<const std::string&, const Point&, const Point&>(), py::arg("name"),
             py::arg("start"), py::arg("goal"),
             "//! Construct a linear motion with a given name, start, and goal. !\n\n"
             "Parameter ``name``:\n"
             "    The unique name of the motion.\n\n"
             "Parameter ``start``:\n"
             "    The start point of the motion.\n\n"
             "Parameter ``goal``:\n"
             "    The goal point of the motion.")
        .def(py::init<const std::string&, std::shared_ptr<Robot>, const Point&, const Point&>(),
             py::arg("name"), py::arg("robot"), py::arg("start"), py::arg("goal"),
             "//! Construct a linear motion with a given name, robot, start, and\n"
             "goal. !\n\n"
             "Parameter ``name``:\n"
             "    The unique name of the motion.\n\n"
             "Parameter ``robot``:\n"
             "    The robot for the motion.\n\n"
             "Parameter ``start``:\n"
             "    The start point of the motion.\n\n"
             "Parameter ``goal``:\n"
             "    The goal point of the motion.")
        .def_readwrite("name", &Motion::name, "//! The unique name of the motion.")
        .def_property_readonly(
            "robot", [](const Motion& motion) { return motion.robot; },
            "//! The robot for the motion (e.g. defines the kinematics and the\n"
            "joint limits).")
        .def_readwrite("ignore_collisions", &Motion::ignore_collisions,
                       "//! Whether to ignore collisions")
        .def_property("start", &point_view<&Motion::start>, &Motion::set_start,
                      "//! Start point of the motion")
        .def_property("goal", &point_view<&Motion::goal>, &Motion::set_goal,
                      "//! Goal point of the motion.")
        // Read as a new enumeration object, not as one that refers into the motion.
        .def_property(
            "approximation", [](const Motion& motion) { return motion.approximation; },
            [](Motion& motion, LinearApproximation value) { motion.approximation = value; },
            "//! Whether to approximate the Cartesian linear motion in joint space\n"
            "for singularity-free calculation.");
}

}  // namespace tarvox::bindings
