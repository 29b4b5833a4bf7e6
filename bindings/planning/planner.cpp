/*
 * Exposes the Planner to Python: its constructors, its stored settings as properties, and the
 * plan, plan_async and plan_path overloads. Each synchronous plan first builds a job from the
 * inputs with the interpreter lock held. It then runs the job with the lock released, so other
 * Python threads keep running while the core plans. Results come back as a trajectory, a path
 * command or a PlanningError through the Expected caster. Real-valued settings go through the
 * Planner's setters, counts are written directly, and dynamic robot trajectories are handed out as
 * views into shared storage. Overloads with the same name are tried in the order they are
 * registered.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings/bindings.hpp"
#include "bindings/common/view.hpp"
#include "bindings/motions/point_caster.hpp"
#include "bindings/planning/any_motion_caster.hpp"
#include "bindings/planning/expected.hpp"
#include "bindings/planning/shared_holders.hpp"
#include "tarvox/planning/job.hpp"
#include "tarvox/planning/planner.hpp"
#include "tarvox/planning/resolve.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::bindings {

namespace {

// Docstring sections shared by several constructors and joined by doc().
constexpr const char* kEnvironment =
    "Parameter ``environment``:\n    The environment to plan the robot motions in.";
constexpr const char* kRobot = "Parameter ``robot``:\n    The robot to plan the motions for.";
constexpr const char* kDeltaTime =
    "Parameter ``delta_time``:\n    The time step for sampling the trajectories in [s].";

// Joins a brief and its sections with a blank line between each. For example, doc("A", {"B", "C"})
// gives "A\n\nB\n\nC".
std::string doc(const char* brief, std::initializer_list<const char*> sections) {
    std::string out = brief;
    for (const char* section : sections) out += std::string("\n\n") + section;
    return out;
}

// The stored moving robots as views into the planner's current storage; an
// assignment replaces the storage, and old views keep theirs alive.
py::list dynamic_trajectories(const py::object& self) {
    // Cast to a reference, so the views below point into this planner's storage, not into a copy.
    auto& planner = self.cast<Planner&>();
    // Each view shares this pointer, which keeps the vector alive after an assignment replaces it.
    const auto storage = planner.dynamic_robot_trajectories.storage();
    py::list items;
    for (auto& item : *storage) items.append(view_of(item, storage, self));
    return items;
}

// A plan: the job (copies of every input) prepared with the interpreter lock
// held, the planning without it.
Expected<Trajectory> run_released(Planner& planner, const std::shared_ptr<planning::Job>& job) {
    // The lock is released only while the job runs. The job was built beforehand under the lock,
    // and the lock is taken back when release goes out of scope, before the result is converted to
    // Python.
    py::gil_scoped_release release;
    return job->run(planner);
}

// Works like run_released, but asks the job for a path command instead of a trajectory.
Expected<PathCommand> run_path_released(Planner& planner,
                                        const std::shared_ptr<planning::Job>& job) {
    py::gil_scoped_release release;
    return job->run_path(planner);
}

// Shared docstring for the single-motion plan overloads: the brief, the motion parameter and the
// return section.
std::string motion_doc(const char* brief) {
    return doc(brief, {"Parameter ``motion``:\n    The motion to plan.",
                       "Returns:\n    The computed trajectory, or nothing when planning failed."});
}

}  // namespace

void bind_planner(py::module_& m) {
    // The shared-pointer holder lets Python and the core hold the same planner. The class
    // docstring is left empty.
    py::class_<Planner, std::shared_ptr<Planner>> cls(m, "Planner", "");
    // Four constructors, tried in this order: environment with delta_time, robot with delta_time,
    // environment alone, robot alone.
    cls.def(py::init<std::shared_ptr<Environment>, double>(), py::arg("environment"),
            py::arg("delta_time"),
            doc("//! Create a planner with an environment and a specific delta time\nparameter. !",
                {kEnvironment, kDeltaTime})
                .c_str());
    cls.def(py::init<std::shared_ptr<Robot>, double>(), py::arg("robot"), py::arg("delta_time"),
            doc("//! Create a planner with the robot inside an empty environment and a\n"
                "specific delta time parameter. !",
                {kRobot, kDeltaTime})
                .c_str());
    cls.def(py::init<std::shared_ptr<Environment>>(), py::arg("environment"),
            doc("//! Create a planner with an environment. !", {kEnvironment}).c_str());
    cls.def(py::init<std::shared_ptr<Robot>>(), py::arg("robot"),
            doc("//! Create a planner with the robot inside an empty environment. !", {kRobot})
                .c_str());

    // Assigning from Python replaces the planner's environment pointer directly, with no setter in
    // between.
    cls.def_readwrite("environment", &Planner::environment,
                      "//! The current environment to plan robot motions in");
    // delta_time cannot be changed from Python; it is set only through a constructor.
    cls.def_readonly("delta_time", &Planner::delta_time,
                     "//! The time step for sampling the trajectories in [s]. Usually, this\n"
                     "should correspond to the control rate of the robot.");
    cls.def_readonly("last_calculation_duration", &Planner::last_calculation_duration,
                     "//! The calculation duration of the last full trajectory computation");
    // The lambda returns the member by value, so each read gives a newly converted copy, and
    // editing that copy does not change the planner.
    cls.def_property_readonly("last_intermediate_positions", [](const Planner& planner) {
        return planner.last_intermediate_positions;
    });
    // Each setting is kept within the range a plan accepts by its setter
    // (Planner::set_*), which names the setting and the value it refuses.
    const auto real = [&cls](const char* name, double Planner::*field, void (Planner::*set)(double),
                             const char* doc) {
        // The getter reads the member through the pointer-to-member. Assignment calls the
        // Planner's own set_* method, so the value only reaches the member through that method.
        cls.def_property(
            name, [field](const Planner& planner) { return planner.*field; }, set, doc);
    };
    // A count takes any unsigned 64-bit integer; anything else (a negative
    // number, a float) fails the argument conversion with TypeError, whose
    // standard text names the setter, here the setting itself.
    const auto count = [&cls](const char* name, std::uint64_t Planner::*field, const char* doc) {
        // The setter is built as a cpp_function carrying the property's name, is_method and
        // is_setter, so pybind11 uses it as the property setter and its messages carry the
        // setting's name. It stores the value with no further check, so 0 and the largest 64-bit
        // value are both accepted.
        cls.def_property(
            name, [field](const Planner& planner) { return planner.*field; },
            py::cpp_function(
                [field](Planner& planner, std::uint64_t value) { planner.*field = value; },
                py::name(name), py::is_method(cls), py::arg("value"), py::is_setter()),
            doc);
    };
    // Real settings: each read returns the stored double, and each write calls the matching set_*
    // method.
    real("pre_eps_steering", &Planner::pre_eps_steering, &Planner::set_pre_eps_steering,
         "//! Steering epsilon in the pre-planning stage [rad]");
    real("pre_eps_collision", &Planner::pre_eps_collision, &Planner::set_pre_eps_collision,
         "//! Resolution of the collision checking in the pre-planning stage\n[rad]");
    real("pre_max_steps", &Planner::pre_max_steps, &Planner::set_pre_max_steps,
         "//! Maximum number of steps in the pre-planning stage before a\n"
         "solution is not found");
    // Count settings: each write stores the converted unsigned value as given.
    count("pre_optimization_steps", &Planner::pre_optimization_steps,
          "//! Number of samples for optimization after finding a solution in the\n"
          "pre-plannning stage");
    real("initial_perturbation_scale", &Planner::initial_perturbation_scale,
         &Planner::set_initial_perturbation_scale,
         "//! Initial perturbation for the trajectory optimization");
    count("perturbation_change_steps", &Planner::perturbation_change_steps,
          "//! Steps without improvement after which the perturbation scale is\n"
          "adapted");
    real("perturbation_scale_change", &Planner::perturbation_scale_change,
         &Planner::set_perturbation_scale_change,
         "//! Change of the perturbation if no improvement could be found\n"
         "recently");
    count("max_optimization_steps", &Planner::max_optimization_steps,
          "//! Maximum number of optimization steps");
    count("max_break_steps", &Planner::max_break_steps,
          "//! Max number of steps without improvement before early stopping");
    real("meaningful_loss_improvement", &Planner::meaningful_loss_improvement,
         &Planner::set_meaningful_loss_improvement,
         "//! A meaningful relative improvement to avoid stopping");
    // The compute budgets follow the same pattern: a lambda copies the member on read, and the
    // Planner's setter handles writes.
    cls.def_property(
        "min_calculation_duration",
        [](const Planner& planner) { return planner.min_calculation_duration; },
        &Planner::set_min_calculation_duration,
        "//! The minimum compute budget (that the planner can use regardless)");
    cls.def_property(
        "max_calculation_duration",
        [](const Planner& planner) { return planner.max_calculation_duration; },
        &Planner::set_max_calculation_duration,
        "//! The maximum compute budget (that won't be exceeded)");
    // Reads hand out views into the current storage.
    cls.def_property(
        "dynamic_robot_trajectories", &dynamic_trajectories,
        [](Planner& planner, std::vector<DynamicRobotTrajectory> items) {
            // The setter takes the converted list by value and moves it in, which gives the
            // planner new storage. Views read before the assignment keep the old storage.
            planner.dynamic_robot_trajectories = std::move(items);
        },
        "//! Pairs of robot-trajectories that are used for dynamic collision\n"
        "checking (e.g. of moving robots)");
    cls.def("set_seed", &Planner::set_seed, py::arg("seed"),
            "//! Set the seed of the planner's random number generator !\n\n"
            "Parameter ``seed``:\n"
            "    The seed to set. If no seed is provided, the generator will be\n"
            "    seeded with a random value.");

    // Unlike the plan overloads, this call keeps the interpreter lock while the core computes.
    cls.def(
        "transfer_trajectory",
        [](const Planner& planner, const Trajectory& trajectory,
           const std::shared_ptr<RobotArm>& robot_from, const std::shared_ptr<RobotArm>& robot_to,
           const Frame& offset) {
            return planner.transfer_trajectory(trajectory, robot_from, robot_to, offset);
        },
        py::arg("trajectory"), py::arg("robot_from"), py::arg("robot_to"), frame_arg("offset"),
        "//! Transfers a trajectory from one robot to another. !\n\n"
        "Calculate a trajectory for another robot that follows the TCP of the\n"
        "original robot given the trajectory. This method does not check for\n"
        "constraints of the new robot.\n\n"
        "Parameter ``trajectory``:\n    The trajectory to follow.\n\n"
        "Parameter ``robot_from``:\n    The robot the trajectory belongs to.\n\n"
        "Parameter ``robot_to``:\n    The new robot.\n\n"
        "Parameter ``offset``:\n"
        "    An optional offset between the two robots' tool centre points.\n\n"
        "Returns:\n    The computed trajectory, or nothing when the transfer failed.");
    cls.def(
        "plan",
        [](Planner& planner, const PointOrRegion& start, const PointOrRegion& goal) {
            // The start and goal are wrapped in an unnamed Motion with no exact start or goal, so
            // this overload takes the same job path as the Motion overload below.
            return run_released(
                planner, planner.prepare_job(Motion("", start, goal), std::nullopt, std::nullopt));
        },
        py::arg("start"), py::arg("goal"),
        "//! Plans a time-optimized, collision-free, and jerk-limited motion\n"
        "from start to goal. !\n\n"
        "Parameter ``start``:\n    The start point of the motion.\n\n"
        "Parameter ``goal``:\n    The goal point of the motion.\n\n"
        "Returns:\n    The computed trajectory, or nothing when planning failed.");
    cls.def(
        "plan",
        [](Planner& planner, const Motion& motion, const std::optional<Point>& start,
           const std::optional<Point>& goal) {
            // When start or goal is None, the job receives an empty optional for it.
            return run_released(planner, planner.prepare_job(motion, start, goal));
        },
        py::arg("motion"), py::arg("start") = py::none(), py::arg("goal") = py::none(),
        "//! Plans a collision-free point-to-point motion. !\n\n"
        "Parameter ``motion``:\n    The motion to plan.\n\n"
        "Parameter ``start``:\n    The exact start position of the motion.\n\n"
        "Parameter ``goal``:\n    The exact goal position of the motion.\n\n"
        "Returns:\n    The computed trajectory, or nothing when planning failed.");
    cls.def(
        "plan",
        [](Planner& planner, const LinearMotion& motion) {
            // The linear, low-level and bimanual overloads each build their job through the
            // matching prepare overload and then run it with the lock released.
            return run_released(planner, planner.prepare(motion));
        },
        py::arg("motion"), motion_doc("//! Plans a linear motion. !").c_str());
    cls.def(
        "plan",
        [](Planner& planner, const LowLevelMotion& motion) {
            return run_released(planner, planner.prepare(motion));
        },
        py::arg("motion"), motion_doc("//! Plans a low-level motion. !").c_str());
    cls.def(
        "plan",
        [](Planner& planner, PathFollowingMotion& motion) {
            // The job is kept so the velocity it reached can be read after the run.
            const auto job = planner.prepare(motion);
            // The trajectory or error is kept and returned unchanged after the velocity is written
            // back.
            auto trajectory = run_released(planner, job);
            // Written back with the interpreter lock held again.
            if (const auto reached = job->feasible_velocity()) motion.feasible_velocity = *reached;
            return trajectory;
        },
        py::arg("motion"), motion_doc("//! Plans a path-following motion. !").c_str());
    cls.def(
        "plan",
        [](Planner& planner, const BimanualMotion& motion) {
            return run_released(planner, planner.prepare(motion));
        },
        py::arg("motion"), motion_doc("//! Plans a bimanual motion. !").c_str());
    cls.def(
        "plan",
        [](Planner& planner, const std::vector<AnyMotion>& motions) {
            // All jobs are prepared under the lock first. If preparing any of them throws, the
            // exception propagates before the lock is released, and no motion is run.
            const auto jobs = planner.prepare(motions);
            // The lock stays released until the lambda returns, so the sequence result is
            // converted to Python only after the lock is retaken.
            py::gil_scoped_release release;
            return planner.run_sequence(jobs);
        },
        py::arg("motions"),
        "//! Plans a feasible sequence of motions. !\n\n"
        "Parameter ``motions``:\n    The motions to plan, in order.\n\n"
        "Returns:\n    The computed sequence of trajectories, or nothing when planning "
        "failed.");
    cls.def(
        "plan_async",
        [](Planner& planner, const PointOrRegion& start, const PointOrRegion& goal) {
            // The three plan_async overloads (start and goal, Motion, LinearMotion) call the
            // planner's plan_async directly. They build no job here and do not release the lock in
            // this binding.
            return planner.plan_async(start, goal);
        },
        py::arg("start"), py::arg("goal"));
    cls.def(
        "plan_async",
        [](Planner& planner, const Motion& motion, const std::optional<Point>& start,
           const std::optional<Point>& goal) { return planner.plan_async(motion, start, goal); },
        py::arg("motion"), py::arg("start") = py::none(), py::arg("goal") = py::none());
    cls.def(
        "plan_async",
        [](Planner& planner, const LinearMotion& motion) { return planner.plan_async(motion); },
        py::arg("motion"));
    cls.def(
        "plan_path",
        [](Planner& planner, const Motion& motion, const std::optional<Point>& start,
           const std::optional<Point>& goal) {
            // Path planning takes the same route as plan, building the job under the lock and
            // running it without the lock, but yields a PathCommand.
            return run_path_released(planner, planner.prepare_job(motion, start, goal));
        },
        py::arg("motion"), py::arg("start") = py::none(), py::arg("goal") = py::none());
    cls.def(
        "plan_path",
        [](Planner& planner, const BimanualMotion& motion) {
            return run_path_released(planner, planner.prepare(motion));
        },
        py::arg("motion"));

    // Static loaders called on the class. The JSON loader also takes base_path, which is passed to
    // the core with the file.
    cls.def_static("load_from_json_file", &Planner::load_from_json_file, py::arg("file"),
                   py::arg("base_path"),
                   "Returns:\n    A shared pointer to the loaded Planner object.");
    cls.def_static("load_from_project_file", &Planner::load_from_project_file, py::arg("file"),
                   "//! Loads a planner from a project file. !\n\n"
                   "Parameter ``file``:\n    The path of the project file.\n\n"
                   "Returns:\n    A shared pointer to the loaded Planner object.");
    cls.def_static("load_from_scenio", &Planner::load_from_scenio, py::arg("name"),
                   "//! Loads a planner from a Scenio project. Make sure to have the\n"
                   "access token set as an environment variable. !\n\n"
                   "Parameter ``name``:\n    The name of the Scenio project.");
}

}  // namespace tarvox::bindings
