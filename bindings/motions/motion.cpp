/*
 * Exposes Motion to Python; the start, goal, waypoint, initial-waypoint and linear-section
 * properties read the motion's Shared storage. They turn it into views through held_point,
 * held_points and section_view, and a joint position is always returned as a new list. Their
 * setters go through the motion's set_ methods or plain assignment. Scalars and weights are plain
 * read-write attributes, the robot is read-only, and pickling stores only the name, start and
 * goal.
 */
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.hpp"
#include "bindings/common/view.hpp"
#include "bindings/motions/point_caster.hpp"
#include "tarvox/motions/motion.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox::bindings {

namespace {

// Stored points as Python sees them: a joint list as a new list, any other
// alternative as a view into the motion's storage (see view_of). The storage is
// replaced, never re-typed in place, when the motion's member is assigned, so an
// old view keeps valid memory; it then no longer belongs to the motion.
template <class Variant>
py::object held_point(Variant& held, const std::shared_ptr<const void>& keeper, py::handle parent) {
    // One template serves both PointOrRegion and Point, since both are visited as variants. keeper
    // is a type-erased shared_ptr, so any storage pointer can be passed.
    return std::visit(
        [&](auto& alternative) -> py::object {
            using Alternative = std::decay_t<decltype(alternative)>;
            // The test uses the decayed type, so only an exact std::vector<double> alternative
            // becomes a copied list; every other alternative goes to view_of.
            if constexpr (std::is_same_v<Alternative, std::vector<double>>)
                return py::cast(alternative);
            else
                return view_of(alternative, keeper, parent);
        },
        held);
}

// A list of stored points: a new list whose class-typed items refer into `points`.
std::vector<ViewOf<Point>> held_points(std::vector<Point>& points,
                                       const std::shared_ptr<const void>& keeper,
                                       py::handle parent) {
    // Each call builds a new list, so motion.waypoints.append(p) changes only that list; the
    // motion changes only when the property is assigned.
    std::vector<ViewOf<Point>> list;
    list.reserve(points.size());
    // Every item gets the same keeper, so a view of one waypoint keeps the whole list storage
    // alive.
    for (auto& point : points) list.push_back({held_point(point, keeper, parent)});
    return list;
}

// The motion's own Python object (it exists: the motion is the call's `self`).
py::object self_of(Motion& motion) { return py::cast(&motion, py::return_value_policy::reference); }

// Shared by start and goal: the storage copy is both the visited value and the keeper, and the
// motion's Python object is the parent.
ViewOf<PointOrRegion> point_view(Motion& motion, Shared<PointOrRegion>& point) {
    const std::shared_ptr<PointOrRegion> storage = point.storage();
    return {held_point(*storage, storage, self_of(motion))};
}

std::optional<ViewOf<LinearSection>> section_view(Motion& motion,
                                                  Shared<std::optional<LinearSection>>& section) {
    const std::shared_ptr<std::optional<LinearSection>> storage = section.storage();
    // An unset section comes back to Python as None; a set one is a view into the LinearSection
    // inside the optional.
    if (!storage->has_value()) return std::nullopt;
    // **storage reaches the LinearSection through both the shared_ptr and the optional, which the
    // line above has just checked to hold a value.
    return ViewOf<LinearSection>{view_of(**storage, storage, self_of(motion))};
}

constexpr const char* kConstructWithStartGoal =
    "//! Construct a Motion with a given start and goal point. !\n\n"
    "Parameter ``start``:\n    The start point of the motion.\n\n"
    "Parameter ``goal``:\n    The goal point of the motion.";
constexpr const char* kConstructWithRobot =
    "//! Construct a Motion with a robot, start and goal point. !\n\n"
    "Parameter ``robot``:\n    The robot for the motion.\n\n"
    "Parameter ``start``:\n    The start point of the motion.\n\n"
    "Parameter ``goal``:\n    The goal point of the motion.";
constexpr const char* kConstructWithName =
    "//! Construct a Motion with a name, start and goal point. !\n\n"
    "Parameter ``name``:\n    The unique name of the motion.\n\n"
    "Parameter ``start``:\n    The start point of the motion.\n\n"
    "Parameter ``goal``:\n    The goal point of the motion.";
constexpr const char* kConstructWithNameRobot =
    "//! Construct a Motion with a name, robot, start and goal point. !\n\n"
    "Parameter ``name``:\n    The unique name of the motion.\n\n"
    "Parameter ``robot``:\n    The robot for the motion.\n\n"
    "Parameter ``start``:\n    The start point of the motion.\n\n"
    "Parameter ``goal``:\n    The goal point of the motion.";

}  // namespace

// Motion is registered without a base class. Robot, LinearSection and the point types must be
// registered before Motion values cross into Python.
void bind_motion(py::module_& m) {
    py::class_<Motion, std::shared_ptr<Motion>> cls(
        m, "Motion",
        "//! Represents a request for a collision-free point-to-point motion. !\n\n"
        "The Motion class provides an interface for general point-to-point\n"
        "motion planning with arbitrary waypoints, linear approach and\n"
        "retraction, and task constraints. It includes parameters for the\n"
        "motion name, robot, start and goal points, and additional settings for\n"
        "motion planning, such as collision checking and soft failure handling.");

    // Overloads are tried in this order (first all without, then all with
    // implicit conversions).
    cls.def(py::init([](const PointOrRegion& start, const PointOrRegion& goal) {
                // The unnamed forms pass an empty name, and pickling such a motion restores that
                // empty name.
                return std::make_shared<Motion>("", start, goal);
            }),
            py::arg("start"), py::arg("goal"), kConstructWithStartGoal);
    // With a str as the first argument this overload fails at the Robot conversion, so the (name,
    // start, goal) form below is chosen.
    cls.def(py::init([](std::shared_ptr<Robot> robot, const PointOrRegion& start,
                        const PointOrRegion& goal) {
                return std::make_shared<Motion>("", std::move(robot), start, goal);
            }),
            py::arg("robot"), py::arg("start"), py::arg("goal"), kConstructWithRobot);
    cls.def(py::init(
                [](const std::string& name, const PointOrRegion& start, const PointOrRegion& goal) {
                    return std::make_shared<Motion>(name, start, goal);
                }),
            py::arg("name"), py::arg("start"), py::arg("goal"), kConstructWithName);
    cls.def(py::init([](const std::string& name, std::shared_ptr<Robot> robot,
                        const PointOrRegion& start, const PointOrRegion& goal) {
                return std::make_shared<Motion>(name, std::move(robot), start, goal);
            }),
            py::arg("name"), py::arg("robot"), py::arg("start"), py::arg("goal"),
            kConstructWithNameRobot);

    cls.def_readwrite("name", &Motion::name, "//! The unique name of the motion.");
    cls.def_property_readonly(
        "robot", [](const Motion& motion) { return motion.robot; },
        "//! The robot for the motion (e.g. defines the kinematics and the\njoint limits).");
    cls.def_readwrite("ignore_collisions", &Motion::ignore_collisions,
                      "//! Whether to ignore collisions");
    // The getter rebuilds the view from the current storage on each call. The setter goes through
    // set_start rather than writing the member directly.
    cls.def_property(
        "start", [](Motion& motion) { return point_view(motion, motion.start); },
        [](Motion& motion, const PointOrRegion& point) { motion.set_start(point); },
        "//! Start point of the motion");
    cls.def_property(
        "goal", [](Motion& motion) { return point_view(motion, motion.goal); },
        [](Motion& motion, const PointOrRegion& point) { motion.set_goal(point); },
        "//! Goal point of the motion");
    // The setter takes any sequence that converts to a list of points and hands it to
    // set_waypoints; no length check happens in this binding.
    cls.def_property(
        "waypoints",
        [](Motion& motion) {
            const std::shared_ptr<std::vector<Point>> storage = motion.waypoints.storage();
            return held_points(*storage, storage, self_of(motion));
        },
        [](Motion& motion, const std::vector<Point>& points) { motion.set_waypoints(points); },
        "//! Intermediate waypoints that the motion passes through exactly. The\n"
        "list of waypoints is limited to less than four, otherwise please take\n"
        "a look at LowLevelMotion.");
    // Assigning None clears the section. The optional caster copies an assigned LinearSection, so
    // later edits to the Python object passed in do not reach the motion.
    cls.def_property(
        "linear_retraction",
        [](Motion& motion) { return section_view(motion, motion.linear_retraction); },
        [](Motion& motion, const std::optional<LinearSection>& section) {
            motion.linear_retraction = section;
        },
        "//! Optional relative linear cartesian motion for retracting from the\nstart pose.");
    cls.def_property(
        "linear_approach",
        [](Motion& motion) { return section_view(motion, motion.linear_approach); },
        [](Motion& motion, const std::optional<LinearSection>& section) {
            motion.linear_approach = section;
        },
        "//! Optional relative linear cartesian motion for approaching the goal\npose.");
    cls.def_readwrite("path_length_loss_weight", &Motion::path_length_loss_weight,
                      "//! Weight of the loss minimizing the path length of the trajectory.");
    cls.def_readwrite("orientation_loss_weight", &Motion::orientation_loss_weight,
                      "//! Weight of the loss minimizing the maximizing deviation of the end-\n"
                      "effector orientation to the target value.");
    // The getter returns the array by value, so Python gets a new three-item list. The setter
    // needs a sequence of exactly three numbers: [0, 0, 1] passes, while [0, 0] fails conversion.
    cls.def_property(
        "orientation_target", [](const Motion& motion) { return motion.orientation_target; },
        [](Motion& motion, const std::array<double, 3>& target) {
            motion.set_orientation_target(target);
        },
        "//! Target vector pointing in the direction of the end-effector (TCP)\n"
        "orientation in the global coordinate system.");
    cls.def_readwrite("cartesian_tcp_speed_cutoff", &Motion::cartesian_tcp_speed_cutoff,
                      "//! Optional Cartesian TCP speed (translation-only) cutoff. This is a\n"
                      "post-processing step.");
    // Mirrors waypoints, but None stands for no initial waypoints, both when read and when
    // assigned.
    cls.def_property(
        "initial_waypoints",
        [](Motion& motion) -> std::optional<std::vector<ViewOf<Point>>> {
            const std::shared_ptr<std::optional<std::vector<Point>>> storage =
                motion.initial_waypoints.storage();
            // As in section_view, an empty optional is returned as None, not as an empty list.
            if (!storage->has_value()) return std::nullopt;
            return held_points(**storage, storage, self_of(motion));
        },
        [](Motion& motion, const std::optional<std::vector<Point>>& points) {
            motion.set_initial_waypoints(points);
        },
        "//! Optional initial waypoints to start the optimization with (don\u2019t\n"
        "use with intermediate waypoints).");

    // The state is (name, start, goal): the robot and every setting are not kept,
    // and a restored motion is built like Motion(name, start, goal).
    cls.def(py::pickle(
        [](const Motion& motion) {
            // value() reads the current point out of each Shared member, and the tuple holds
            // whatever Python form the point conversion gives it.
            return py::make_tuple(motion.name, motion.start.value(), motion.goal.value());
        },
        [](const py::tuple& state) {
            // A state with fewer than three items fails at the missing index. name must be a str,
            // and start and goal must convert to PointOrRegion.
            auto name = state[0].cast<std::string>();
            auto start = state[1].cast<PointOrRegion>();
            auto goal = state[2].cast<PointOrRegion>();
            return std::make_shared<Motion>(name, start, goal);
        }));
}

}  // namespace tarvox::bindings
