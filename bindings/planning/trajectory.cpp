/*
 * Exposes robot states and trajectories to Python, including their text forms, JSON loading and
 * saving, queries, slicing, scaling and pickling. The id and motion strings are checked to be
 * UTF-8 on every assignment and on unpickling, so any value stored from Python can be read back as
 * a str. Pickling writes the degrees of freedom, id, motion, duration and the four sample lists as
 * an eight-item tuple. Unpickling reads these items by the same indices into a new shared
 * Trajectory and runs the trajectory's own check before returning it.
 */
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings/bindings.hpp"
#include "bindings/planning/printing.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace tarvox::bindings {

namespace {

// Shows only the time and the positions, with four significant digits. For example, time 0.5 with
// positions 0 and 1.5708 gives "<tarvox.State at time=0.5 [s] with position= 0, 1.571>".
std::string state_repr(const State& state) {
    std::ostringstream text;
    text << "<tarvox.State at time=" << state.time
         << " [s] with position= " << joint_values_text(state.position) << ">";
    return text.str();
}

// Shows only the duration. For example, a duration of 2.5 gives "<tarvox.Trajectory with
// duration=2.5 [s]>".
std::string trajectory_repr(const Trajectory& trajectory) {
    std::ostringstream text;
    text << "<tarvox.Trajectory with duration=" << trajectory.duration << " [s]>";
    return text.str();
}

// A str always arrives as UTF-8, but bytes arrive as they are: bytes that are
// not UTF-8 could be stored, yet never read back as a str (nor pickled).
std::string text_of(std::string value, const char* what) {
    // The bytes are decoded only to test them. Strict mode fails on the first invalid sequence,
    // and the decoded object itself is never used.
    PyObject* decoded =
        PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "strict");
    if (!decoded) {
        // Clears the pending UnicodeDecodeError, so the trajectory error thrown next is the one
        // Python sees.
        PyErr_Clear();
        // Thrown before any member is assigned, so a rejected value leaves the old id or motion in
        // place.
        throw TarvoxError(errors::trajectory,
                          std::string("The trajectory's ") + what + " must be UTF-8 text.");
    }
    // Releases the trial object. The original bytes are returned unchanged; they are taken by
    // value, so callers can move their string in.
    Py_DECREF(decoded);
    return value;
}

// The item order is the contract with trajectory_from_state: indices 0 to 7 must mean the same
// fields in both functions.
py::tuple trajectory_state(const Trajectory& t) {
    return py::make_tuple(t.degrees_of_freedom, t.id, t.motion, t.duration, t.times, t.positions,
                          t.velocities, t.accelerations);
}

// Read by position: a short tuple raises IndexError at its first missing item,
// an item of the wrong type the cast error, and extra items are ignored. The
// trajectory is then checked as a loaded file is.
std::shared_ptr<Trajectory> trajectory_from_state(const py::tuple& state) {
    // The trajectory is created with the stored degrees of freedom, and then each field is
    // overwritten from the tuple.
    auto trajectory = std::make_shared<Trajectory>(state[0].cast<std::size_t>());
    // id and motion pass through the same UTF-8 check as the property setters, so a pickle
    // carrying non-UTF-8 bytes is refused.
    trajectory->id = text_of(state[1].cast<std::string>(), "id");
    trajectory->motion = text_of(state[2].cast<std::string>(), "motion");
    // The remaining items are assigned as given. Their agreement with each other is only checked
    // at the end.
    trajectory->duration = state[3].cast<double>();
    trajectory->times = state[4].cast<std::vector<double>>();
    trajectory->positions = state[5].cast<std::vector<Config>>();
    trajectory->velocities = state[6].cast<std::vector<Config>>();
    trajectory->accelerations = state[7].cast<std::vector<Config>>();
    // The check runs last, once every field has been restored. If it throws, unpickling fails and
    // the partly built trajectory is released with its shared pointer.
    trajectory->check();
    return trajectory;
}

}  // namespace

void bind_state(py::module_& m) {
    // Plain holder, so a State is held by value. Reading position, velocity or acceleration gives
    // a newly converted list, and changing an item of that list does not change the state; only
    // assigning the whole attribute does.
    py::class_<State>(m, "State",
                      "//! The complete kinematic state of a robot along a trajectory !\n\n"
                      "The State struct contains the kinematic information of a robot at a\n"
                      "given time along a trajectory. It includes the joint positions,\n"
                      "velocities, and accelerations.")
        .def(py::init<>())
        .def_readwrite("time", &State::time, "//! The unscaled time")
        .def_readwrite("position", &State::position, "//! Joint position [rad]")
        .def_readwrite("velocity", &State::velocity, "//! Joint velocity [rad/s]")
        .def_readwrite("acceleration", &State::acceleration, "//! Joint acceleration [rad/s^2]")
        .def("__len__", &State::size,
             "//! Get the degrees of freedom of the joint space !\n\n"
             "Returns:\n"
             "    The degrees of freedom of the joint space.")
        .def("__repr__", &state_repr);
}

// Shared-pointer holder, matching the registered_with_shared_holder flag for Trajectory, so
// trajectories held inside other objects' storage can be handed out as views.
void bind_trajectory(py::module_& m) {
    py::class_<Trajectory, std::shared_ptr<Trajectory>>(
        m, "Trajectory",
        "//! A robot's trajectory as a list of positions, velocities and\n"
        "accelerations at specific times. !\n\n"
        "The Trajectory class represents a sequence of kinematic states of a\n"
        "robot over a specified duration. It maintains lists of positions,\n"
        "velocities, and accelerations at particular time stamps.")
        .def(py::init<std::size_t>(), py::arg("degrees_of_freedom"),
             "//! Create an empty trajectory with the given degrees of freedom !\n\n"
             "Parameter ``dofs``:\n"
             "    The degrees of freedom of the joint space.")
        .def_property(
            "id", [](const Trajectory& t) { return t.id; },
            [](Trajectory& t, std::string id) { t.id = text_of(std::move(id), "id"); },
            "//! Field for identifying trajectories (for the user)")
        .def_property(
            "motion", [](const Trajectory& t) { return t.motion; },
            [](Trajectory& t, std::string motion) {
                // Both setters take the string by value and move it through text_of. text_of
                // throws before the assignment, so a rejected value leaves the member as it was.
                t.motion = text_of(std::move(motion), "motion");
            },
            "//! Name of the motion this trajectory was planned for")
        .def_readonly("duration", &Trajectory::duration, "//! The total duration in [s]")
        .def_readonly("times", &Trajectory::times,
                      "//! The exact time stamps for the position, velocity, and acceleration\n"
                      "values. The times will usually be sampled at the delta_time distance\n"
                      "of the Planner class, but might deviate at the final step.")
        .def_readonly("positions", &Trajectory::positions,
                      "//! The joint positions along the trajectory.")
        .def_readonly("velocities", &Trajectory::velocities,
                      "//! The joint velocities along the trajectory.")
        .def_readonly("accelerations", &Trajectory::accelerations,
                      "//! The joint accelerations along the trajectory.")
        .def_static("from_json", &Trajectory::from_json, py::arg("json"),
                    "//! Loads a trajectory from a json string.")
        .def_static("from_json_file", &Trajectory::from_json_file, py::arg("file"),
                    "//! Loads a trajectory from a *.json file. !\n\n"
                    "Parameter ``file``:\n"
                    "    The path to the *.json file.\n\n"
                    "Returns:\n"
                    "    Trajectory The loaded trajectory.")
        .def("front", &Trajectory::front,
             "//! Access the first state at t=0 of the trajectory !\n\n"
             "Returns:\n"
             "    The first state at t=0 of the trajectory.")
        .def("back", &Trajectory::back,
             "//! Access the last state at t=duration of the trajectory !\n\n"
             "Returns:\n"
             "    The last state at t=duration of the trajectory.")
        .def(
            "at_time",
            [](const Trajectory& t, double time) -> py::tuple {
                // The three outputs are sized to the degrees of freedom and zero-filled before
                // at_time writes into them. For example, a trajectory with six degrees of freedom
                // gives three six-element lists.
                Config position(t.degrees_of_freedom, 0.0);
                Config velocity(t.degrees_of_freedom, 0.0);
                Config acceleration(t.degrees_of_freedom, 0.0);
                t.at_time(time, position, velocity, acceleration);
                // Returned as the tuple (position, velocity, acceleration); each item is a new
                // list converted from the filled Config.
                return py::make_tuple(position, velocity, acceleration);
            },
            py::arg("time"))
        .def_property_readonly(
            "min_position", &Trajectory::get_min_position,
            "//! Get the minimum position along the trajectory for each degree of\n"
            "freedom individually !\n\n"
            "Returns:\n"
            "    Config The minimum position value for each degree of freedom\n"
            "    across the trajectory.")
        .def_property_readonly(
            "max_position", &Trajectory::get_max_position,
            "//! Get the maximum position along the trajectory for each degree of\n"
            "freedom individually !\n\n"
            "Returns:\n"
            "    Config The maximum position value for each degree of freedom\n"
            "    across the trajectory.")
        .def_property_readonly(
            "min_velocity", &Trajectory::get_min_velocity,
            "//! Get the minimum velocity along the trajectory for each degree of\n"
            "freedom individually !\n\n"
            "Returns:\n"
            "    Config The minimum velocity value for each degree of freedom\n"
            "    across the trajectory.")
        .def_property_readonly(
            "max_velocity", &Trajectory::get_max_velocity,
            "//! Get the maximum velocity along the trajectory for each degree of\n"
            "freedom individually !\n\n"
            "Returns:\n"
            "    Config The maximum velocity value for each degree of freedom\n"
            "    across the trajectory.")
        .def_property_readonly(
            "min_acceleration", &Trajectory::get_min_acceleration,
            "//! Get the minimum acceleration along the trajectory for each degree\n"
            "of freedom individually !\n\n"
            "Returns:\n"
            "    Config The minimum acceleration value for each degree of\n"
            "    freedom across the trajectory.")
        .def_property_readonly(
            "max_acceleration", &Trajectory::get_max_acceleration,
            "//! Get the maximum acceleration along the trajectory for each degree\n"
            "of freedom individually !\n\n"
            "Returns:\n"
            "    Config The maximum acceleration value for each degree of\n"
            "    freedom across the trajectory.")
        .def("get_step_closest_to", &Trajectory::get_step_closest_to, py::arg("position"),
             "//! Get step at which the trajectory is closest (in terms of the L2\n"
             "norm in joint space) to the reference position !\n\n"
             "Returns:\n"
             "    size_t The step index of the closest position.")
        .def("reverse", &Trajectory::reverse,
             "//! Reverse the trajectory's start and goal !\n\n"
             "Returns:\n"
             "    Trajectory A new trajectory with the start and end points\n"
             "    reversed.")
        .def("append", &Trajectory::append, py::arg("other"),
             "//! Append another trajectory to the current one. !\n\n"
             "Parameter ``other``:\n"
             "    The trajectory to append. Its first time step is ignored if it\n"
             "    starts at zero and the current trajectory is not empty.")
        // The returned reference is the receiver, whose Python object is found
        // and returned: `t += u` keeps `t`'s identity.
        .def(
            "__iadd__",
            [](Trajectory& self, const Trajectory& other) -> Trajectory& { return self += other; },
            py::is_operator())
        .def("slice", &Trajectory::slice, py::arg("start"), py::arg("steps"),
             "//! Slice a trajectory starting from step start for a length of steps.\n"
             "!\n\n"
             "Parameter ``start``:\n"
             "    The starting index of the slice.\n\n"
             "Parameter ``steps``:\n"
             "    The number of steps to include in the slice.\n\n"
             "Returns:\n"
             "    Trajectory A new trajectory containing the specified slice of the\n"
             "    original.")
        .def("scale", &Trajectory::scale, py::arg("speed"), py::arg("keep_delta_time") = true,
             "//! Temporally scale the trajectory by a given speed factor. !\n\n"
             "Parameter ``speed``:\n"
             "    Factor to scale the trajectory speed (greater than 1 speeds up,\n"
             "    less than 1 slows down).\n\n"
             "Parameter ``keep_delta_time``:\n"
             "    If true (default), maintains the original time intervals between\n"
             "    trajectory points.\n\n"
             "Returns:\n"
             "    Trajectory A new scaled Trajectory object.")
        .def("filter_path", &Trajectory::filter_path, py::arg("max_distance"),
             "//! Filter a path of sparse waypoints from the trajectory !\n\n"
             "The path has a maximum distance per degree of freedom between the\n"
             "linear interpolation of the sparse waypoints and the original\n"
             "trajectory.\n\n"
             "Parameter ``max_distance``:\n"
             "    The maximum allowable distance between joint positions.\n\n"
             "Returns:\n"
             "    std::vector<Config> The list of sparse waypoints.")
        .def("to_json", &Trajectory::to_json, "//! Serializes a trajectory to a json string.")
        .def("to_json_file", &Trajectory::to_json_file, py::arg("file"),
             "//! Saves a trajectory to a *.json file. !\n\n"
             "Parameter ``file``:\n"
             "    The path to the *.json file.")
        .def("as_table", &Trajectory::as_table,
             "//! To pretty print the trajectory as a table of positions")
        .def("__len__", &Trajectory::size,
             "//! The number of time steps within the trajectory. !\n\n"
             "Returns:\n"
             "    The number of time steps within the trajectory.")
        .def("__repr__", &trajectory_repr)
        .def(py::pickle(&trajectory_state, &trajectory_from_state));
}

}  // namespace tarvox::bindings
