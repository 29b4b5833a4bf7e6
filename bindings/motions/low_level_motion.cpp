/*
 * Exposes LowLevelMotion with three nested enumerations and properties for its fields. Start and
 * goal are read as views into the motion through waypoint_view and written by copying into the
 * existing member. Each nested enumeration is passed to compare_by_integer, which records its type
 * in a shared registry and replaces its __eq__ and __ne__. The new operators make values compare
 * by their integer with numbers and with each other. Values of any other enumeration compare
 * unequal to them.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "bindings/common/view.hpp"
#include "bindings/motions/point_caster.hpp"
#include "tarvox/motions/low_level_motion.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox::bindings {

namespace {

// A waypoint of the motion as a view: it keeps the motion alive and changes it.
// Assignment copies into the same storage, so a view read earlier stays valid
// and shows the motion's current waypoint.
template <Waypoint LowLevelMotion::*member>
ViewOf<Waypoint> waypoint_view(LowLevelMotion& motion) {
    // The motion's own Python object (it exists: the motion is the call's `self`).
    const py::object self = py::cast(&motion, py::return_value_policy::reference);
    // The holder taken from self shares ownership of the motion and serves as the keeper, so the
    // view keeps the whole motion alive, not just one waypoint.
    return {view_of(motion.*member, self.cast<std::shared_ptr<LowLevelMotion>>(), self)};
}

// The enumerations of a low-level motion compare by their integer: a value equals
// whatever equals its integer (1, 1.0, numpy.float64(1.0), another of these values),
// but never a value of an enumeration that does not compare to integers (JointType,
// LinearApproximation, CameraStream), since those are equal to no integer.
// pybind11's own operators only take an integer argument: a float never matched,
// while a strict value was converted through its __index__.
std::vector<py::handle>& integer_enumerations() {
    // Holds non-owning handles to the enumeration types given to compare_by_integer. It is created
    // on first use and only grows.
    static std::vector<py::handle> types;
    return types;
}

// A value is strict when its type has __members__ and is not in the registry. Plain numbers fail
// the first test, and the three enumerations registered below fail the second, so any other
// enumeration type counts as strict.
bool is_strict_enumeration(const py::handle& value) {
    const py::handle type = py::type::handle_of(value);
    if (!py::hasattr(type, "__members__")) return false;
    // Types are compared by identity, so the registry must hold the exact type objects that
    // compare_by_integer recorded.
    for (const py::handle& known : integer_enumerations()) {
        if (known.is(type)) return false;
    }
    return true;
}

// Replaces the __eq__ and __ne__ that the py::enum_ constructor installed. Taking the built enum_
// object guarantees this runs after that constructor.
template <class Enum>
void compare_by_integer(py::enum_<Enum>& enumeration) {
    // Stored as a handle only; the type stays alive through its attribute on the enclosing class,
    // not through this list.
    integer_enumerations().push_back(enumeration);
    const auto equal = [](const py::object& self, const py::object& other) {
        // py::int_(self) takes the value's integer and equal() uses Python's ==. If Velocity's
        // integer is n, Velocity == float(n) is true. A strict value is rejected before that
        // comparison.
        return !is_strict_enumeration(other) && py::int_(self).equal(other);
    };
    // is_method binds the function to the enumeration so Python passes the value as self, and
    // pos_only makes other positional-only.
    enumeration.attr("__eq__") = py::cpp_function(
        equal, py::name("__eq__"), py::is_method(enumeration), py::arg("other"), py::pos_only());
    // equal is captured by copy, so __ne__ is its exact negation, including True for every strict
    // enumeration value.
    enumeration.attr("__ne__") = py::cpp_function(
        [equal](const py::object& self, const py::object& other) { return !equal(self, other); },
        py::name("__ne__"), py::is_method(enumeration), py::arg("other"), py::pos_only());
}

}  // namespace

// The enumerations are created with cls as scope, so they appear as
// LowLevelMotion.ControlInterface and so on, and export_values puts their values on LowLevelMotion
// itself.
void bind_low_level_motion(py::module_& m) {
    using Motion = LowLevelMotion;
    py::class_<Motion, std::shared_ptr<Motion>> cls(
        m, "LowLevelMotion",
        "//! Represents a request for a low-level motion. !\n\n"
        "The LowLevelMotion class provides an interface for very efficient\n"
        "planning of motion between joint-space waypoints. While low-level\n"
        "motions are not checked for collisions, they are much faster to\n"
        "compute and allow for more flexible constraints such as a minimum\n"
        "duration parameter. This motion type is suitable for visual servoing\n"
        "tasks and other real-time control tasks.");

    py::enum_<Motion::ControlInterface> control_interface(
        cls, "ControlInterface",
        "//! The control interface for the motion, specifying either position\n"
        "or velocity control.");
    control_interface
        .value("Position", Motion::Position,
               "< Position-control: Full control over the entire kinematic state\n(Default)")
        .value("Velocity", Motion::Velocity,
               "< Velocity-control: Ignores the current position, target position, and\n"
               "velocity limits")
        .export_values();
    // Because all three enumerations end up in the registry, a ControlInterface value also equals
    // a Synchronization or DurationDiscretization value with the same integer.
    compare_by_integer(control_interface);
    py::enum_<Motion::Synchronization> synchronization(
        cls, "Synchronization",
        "//! The synchronization strategy for the motion, specifying either\n"
        "phase, time, time if necessary, or no synchronization.");
    synchronization
        .value("Phase", Motion::Phase,
               "< Phase synchronize the DoFs when possible, else fallback to \"Time\"\n"
               "strategy (Default)")
        .value("Time", Motion::Time,
               "< Always synchronize the DoFs to reach the target at the same time")
        .value("TimeIfNecessary", Motion::TimeIfNecessary,
               "< Synchronize only when necessary (e.g. for non-zero target velocity\n"
               "or acceleration)")
        .value("None", Motion::None, "< Calculate every DoF independently")
        .export_values();
    compare_by_integer(synchronization);
    py::enum_<Motion::DurationDiscretization> duration_discretization(
        cls, "DurationDiscretization",
        "//! The duration discretization strategy for the motion, specifying\n"
        "either continuous or discrete durations.");
    duration_discretization
        .value("Continuous", Motion::Continuous,
               "< Every trajectory synchronization duration is allowed (Default)")
        .value("Discrete", Motion::Discrete,
               "< The trajectory synchronization duration must be a multiple of the\n"
               "control cycle")
        .export_values();
    compare_by_integer(duration_discretization);

    // Overloads are tried in order; a single str argument fails the Robot conversion here and
    // matches the name-only form next.
    cls.def(py::init([](std::shared_ptr<Robot> robot) {
                return std::make_shared<Motion>("", std::move(robot));
            }),
            py::arg("robot"),
            "//! Construct a low-level motion with a given robot. !\n\n"
            "Parameter ``robot``:\n"
            "    The robot for the motion.")
        .def(py::init([](const std::string& name) { return std::make_shared<Motion>(name); }),
             py::arg("name"),
             "//! Construct a low-level motion with a given name. !\n\n"
             "Parameter ``name``:\n"
             "    The unique name of the motion.")
        .def(py::init<const std::string&, std::shared_ptr<Robot>>(), py::arg("name"),
             py::arg("robot"),
             "//! Construct a low-level motion with a given name and robot. !\n\n"
             "Parameter ``name``:\n"
             "    The unique name of the motion.\n\n"
             "Parameter ``robot``:\n"
             "    The robot for the motion.")
        .def(py::init([] { return std::make_shared<Motion>(); }), "//! Default constructor.")
        .def_readwrite("name", &Motion::name, "//! The unique name of the motion.")
        .def_property_readonly(
            "robot", [](const Motion& motion) { return motion.robot; },
            "//! The robot for the motion (e.g. defines the kinematics and the\n"
            "joint limits).")
        .def_property(
            "start", &waypoint_view<&Motion::start>,
            [](Motion& motion, const Waypoint& waypoint) { motion.start = waypoint; },
            "//! Start waypoint of the motion.")
        .def_property(
            "goal", &waypoint_view<&Motion::goal>,
            [](Motion& motion, const Waypoint& waypoint) { motion.goal = waypoint; },
            "//! Goal waypoint of the motion.")
        .def_readwrite("intermediate_positions", &Motion::intermediate_positions,
                       "//! List of intermediate positions. !\n\n"
                       "For a small number of waypoints (less than 16), the trajectory goes\n"
                       "exactly through the intermediate waypoints. For a larger number of\n"
                       "waypoints, first a filtering algorithm is used to keep the resulting\n"
                       "trajectory close to the original waypoints.")
        .def_readwrite("minimum_duration", &Motion::minimum_duration,
                       "//! A minimum duration of the motion.")
        // Enumerations come back as new objects, not as views into the motion.
        .def_property(
            "control_interface", [](const Motion& motion) { return motion.control_interface; },
            [](Motion& motion, Motion::ControlInterface value) {
                motion.control_interface = value;
            },
            "//! The control interface for the motion.")
        .def_property(
            "synchronization", [](const Motion& motion) { return motion.synchronization; },
            [](Motion& motion, Motion::Synchronization value) { motion.synchronization = value; },
            "//! The synchronization strategy for the motion.")
        .def_property(
            "duration_discretization",
            [](const Motion& motion) { return motion.duration_discretization; },
            [](Motion& motion, Motion::DurationDiscretization value) {
                motion.duration_discretization = value;
            },
            "//! The duration discretization strategy for the motion.");
}

}  // namespace tarvox::bindings
