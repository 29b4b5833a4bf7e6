#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "tarvox/base/shared.hpp"
#include "tarvox/geometry/frame.hpp"
#include "tarvox/motions/bimanual_motion.hpp"
#include "tarvox/motions/linear_motion.hpp"
#include "tarvox/motions/low_level_motion.hpp"
#include "tarvox/motions/motion.hpp"
#include "tarvox/motions/path_following_motion.hpp"
#include "tarvox/motions/point.hpp"
#include "tarvox/planning/deadline.hpp"
#include "tarvox/planning/dynamic_robot_trajectory.hpp"
#include "tarvox/planning/environment.hpp"
#include "tarvox/planning/path_command.hpp"
#include "tarvox/planning/planning_error.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace tarvox {

class RobotArm;

namespace planning {
struct PlanRequest;
class Job;
struct PlannerAccess;

}  // namespace planning

//! Any motion request, as an item of a list of motions.
using AnyMotion =
    std::variant<BimanualMotion, LinearMotion, LowLevelMotion, Motion, PathFollowingMotion>;

//! A planning result that a worker thread of the core fills later.
using FutureExpectedTrajectory = std::shared_future<Expected<Trajectory>>;

//! The motion planner: collision-free, time-optimised, jerk-limited motions in
//! an Environment.
//!
//! A plan runs through these stages: resolve the start and goal into joint
//! positions of the planned robot(s) (resolve.hpp); take the straight joint-space
//! segment when it is free, else search a path with RRT-Connect; shorten it by
//! shortcutting and perturbation steps on the motion's loss (these three
//! explore with the quick sampled segment check; every edge of the path they
//! keep is then certified with the clearance-bounded check, and a leg that
//! cannot be certified falls back to its newest certified version or is
//! searched again with certified checks throughout); time it with the
//! jerk-limited parameterisation (blending through via points); sample it every
//! `delta_time`; and validate the samples (limits including jerk, exact ends,
//! collisions between samples, moving robots). A trajectory that fails
//! validation is never returned: the plan returns the matching PlanningError.
//! A trajectory of more than tarvox::max_samples (2 million) samples at
//! `delta_time` is never sampled: NotSupported (LinearMotion and
//! PathFollowingMotion: JointLimitsExceeded, as their speed search reports it).
//!
//! Inputs are copied before the search starts: `prepare` (called with the
//! interpreter lock held by the module) copies the points, the motion, the
//! settings, clones of the robots and a snapshot of the collision model into a
//! request; `run` plans on that request only. `plan` and `plan_path` are the two
//! steps together.
//!
//! Every other kind of motion goes through the same two steps: `prepare`
//! copies the motion and everything its plan reads into a job, and the job runs
//! on those copies (one file per kind in src/planning/, plan_<kind>.cpp).
//!
//! Concurrency: planning calls on one planner are serialised by a mutex inside
//! the planner (the random generator and the `last_*` fields are the planner's
//! shared state); settings may be changed meanwhile, a running plan already
//! holds its copies. `plan_async` prepares the job on the calling thread and
//! runs it on a worker thread of the core: a pool of `async_workers()` threads
//! (the number of cores, at least two) shared by all planners. The plans of one
//! planner run one after another in launch order, those of different planners
//! side by side; the rest wait in a queue. The plan keeps the
//! planner alive (when it is owned by a shared_ptr, as every planner made from
//! Python is; otherwise the caller keeps it alive until the result is ready).
//! At process exit, the core drops the plans still queued (their futures report
//! a broken promise) and waits a bounded time (10 s) for running plans to end.
//!
//! Defaults, chosen so that a planner made with nothing else plans well on the
//! catalogue arms (a few milliseconds obstacle-free, well under a second around
//! obstacles):
//! - delta_time: the robot's control period when it has a control rate, else 0.004 s;
//! - pre_eps_steering 0.2 rad: RRT extension step; larger steps connect open
//!   scenes in fewer nodes, the clearance rule keeps every step safe anyway;
//! - pre_eps_collision 0.05 rad: spacing of the sampled checks while exploring,
//!   cap on a certified checking step (the clearance bound decides the actual
//!   steps); within [1e-4, 1] rad;
//! - pre_max_steps 20000: tree extensions before PathNotFound;
//! - pre_optimization_steps 100: random shortcut attempts;
//! - initial_perturbation_scale 0.05 rad, perturbation_change_steps 20,
//!   perturbation_scale_change 0.5, max_optimization_steps 100,
//!   max_break_steps 40, meaningful_loss_improvement 1e-3: the perturbation
//!   optimisation, which stops early once it stops paying;
//! - min_calculation_duration: unset (no minimum); max_calculation_duration:
//!   unset (the step budgets bound the work); the minimum not above the maximum.
class Planner : public std::enable_shared_from_this<Planner> {
public:
    //! The environment to plan robot motions in.
    std::shared_ptr<Environment> environment;
    //! The time step for sampling the trajectories [s].
    double delta_time{0.004};
    //! The calculation duration of the last full trajectory computation [s].
    double last_calculation_duration{0.0};
    //! The joint-space path (its vertices) of the last calculation.
    std::vector<std::vector<double>> last_intermediate_positions;
    //! Steering epsilon in the pre-planning stage [rad].
    double pre_eps_steering{0.2};
    //! Resolution of the collision checking in the pre-planning stage [rad].
    double pre_eps_collision{0.05};
    //! Maximum number of steps in the pre-planning stage (a whole number).
    double pre_max_steps{20000.0};
    //! Number of shortcut attempts after the pre-planning stage found a path.
    std::uint64_t pre_optimization_steps{100};
    //! Initial perturbation for the trajectory optimisation [rad].
    double initial_perturbation_scale{0.05};
    //! Steps without improvement after which the perturbation scale is adapted.
    std::uint64_t perturbation_change_steps{20};
    //! Factor on the perturbation scale when no improvement was found recently.
    double perturbation_scale_change{0.5};
    //! Maximum number of optimisation steps.
    std::uint64_t max_optimization_steps{100};
    //! Steps without improvement before early stopping.
    std::uint64_t max_break_steps{40};
    //! A meaningful relative improvement to avoid stopping.
    double meaningful_loss_improvement{1e-3};
    //! The minimum compute budget [s]: the optimisation goes on until it is spent
    //! (for a point-to-point motion in a second plan, made after one without
    //! it; the faster one is kept, the first when the second runs out of the
    //! maximum budget). Not above the maximum.
    std::optional<float> min_calculation_duration;
    //! The maximum compute budget [s] of a whole call, validation included:
    //! every stage reads the deadline between steps of bounded work and gives
    //! up once it has passed; a call that ran out of it is PathNotFound. It
    //! ends the optimisation of a point-to-point path, not the plan: a long
    //! optimisation first has a trajectory of the path found made and kept in
    //! hand, which is handed out when the optimised one is not finished in time.
    std::optional<float> max_calculation_duration;
    //! Moving robots with their trajectories, checked at their time offsets
    //! (inside the environment or not). A motion they meet waits at rest at
    //! its start until the way is clear; a point-to-point motion that no wait
    //! clears is searched again around where they come to rest. Otherwise
    //! the plan is Collision, with a description that says a moving robot is
    //! in the way.
    SharedList<DynamicRobotTrajectory> dynamic_robot_trajectories;

    //! A missing environment, or a delta time that is not finite or under 1 µs
    //! (the least that the planner samples at): TarvoxError naming it.
    Planner(std::shared_ptr<Environment> environment, double delta_time);
    //! The robot inside a new empty environment.
    Planner(std::shared_ptr<Robot> robot, double delta_time);
    //! With the default delta time (the robot's control period, else 0.004 s).
    explicit Planner(std::shared_ptr<Environment> environment);
    explicit Planner(std::shared_ptr<Robot> robot);

    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;
    ~Planner();

    //! Setters that keep the settings within what a plan accepts (a plan
    //! checks the fields again; the project loader keeps the same ranges):
    //! `pre_eps_steering` finite and positive; `pre_eps_collision` within
    //! [1e-4, 1] rad; `pre_max_steps` a finite whole number, not negative;
    //! `initial_perturbation_scale`, `perturbation_scale_change` and
    //! `meaningful_loss_improvement` finite and not negative; a calculation
    //! duration none, or finite, not negative and within a 32-bit float, the
    //! minimum not above the maximum. TarvoxError naming the setting(s) and
    //! value(s) otherwise; nothing is changed then.
    void set_pre_eps_steering(double value);
    void set_pre_eps_collision(double value);
    void set_pre_max_steps(double value);
    void set_initial_perturbation_scale(double value);
    void set_perturbation_scale_change(double value);
    void set_meaningful_loss_improvement(double value);
    void set_min_calculation_duration(std::optional<double> value);
    void set_max_calculation_duration(std::optional<double> value);

    //! Seeds the random generator; no seed: a random one.
    void set_seed(std::optional<unsigned int> seed);

    //! Plans a time-optimised, collision-free, jerk-limited motion from start to goal.
    Expected<Trajectory> plan(const PointOrRegion& start, const PointOrRegion& goal);
    //! Plans a motion; a given start or goal replaces the motion's.
    Expected<Trajectory> plan(const Motion& motion,
                              const std::optional<Point>& start = std::nullopt,
                              const std::optional<Point>& goal = std::nullopt);
    //! The planned path as a path command.
    Expected<PathCommand> plan_path(const Motion& motion,
                                    const std::optional<Point>& start = std::nullopt,
                                    const std::optional<Point>& goal = std::nullopt);

    //! Plans a linear Cartesian motion of the TCP. Start and goal are joint
    //! positions, waypoints at rest or Cartesian waypoints (inverse kinematics
    //! from their reference configuration, else from the current position); the
    //! TCP moves on the straight line to the goal's pose (plan_linear_motion),
    //! checked for collisions unless the motion ignores them.
    //!
    //! Approximation: with NearSingularity, a line that inverse kinematics
    //! cannot follow (a singularity on or near it) is approximated in joint
    //! space; with Always, the line always is. The approximation is a joint
    //! path of inverse-kinematics points on the line, timed through them, whose
    //! every sample has the TCP within 1 mm of the line and its orientation
    //! within 0.01 rad of the line's at the nearest point of the line (the
    //! orientation the exact line has there); InverseKinematics when no such
    //! path is found.
    Expected<Trajectory> plan(const LinearMotion& motion);
    //! Plans a low-level motion (online trajectory generation, no collision checks).
    Expected<Trajectory> plan(const LowLevelMotion& motion);
    //! Plans a path-following motion; with soft failure the speed reached is
    //! written to `feasible_velocity` when given.
    Expected<Trajectory> plan(const PathFollowingMotion& motion,
                              double* feasible_velocity = nullptr);
    //! Plans a bimanual motion of a dual-arm robot.
    Expected<Trajectory> plan(const BimanualMotion& motion);
    //! Plans the motions in order; an empty start (a joint list or waypoint
    //! without values) continues from where the previous motion ended. The
    //! first failure is the result of the whole list.
    Expected<std::vector<Trajectory>> plan(const std::vector<AnyMotion>& motions);
    //! The bimanual motion's path as a path command.
    Expected<PathCommand> plan_path(const BimanualMotion& motion);

    //! Plans on a worker thread of the core; every input is copied before the
    //! call returns. An exception of the plan is stored in the result.
    FutureExpectedTrajectory plan_async(const PointOrRegion& start, const PointOrRegion& goal);
    FutureExpectedTrajectory plan_async(const Motion& motion,
                                        const std::optional<Point>& start = std::nullopt,
                                        const std::optional<Point>& goal = std::nullopt);
    FutureExpectedTrajectory plan_async(const LinearMotion& motion);

    //! Jobs of the other motion kinds: `prepare` copies (call it where the
    //! inputs may not change), the job's `run` plans on the copies only.
    std::shared_ptr<planning::Job> prepare(const LinearMotion& motion) const;
    std::shared_ptr<planning::Job> prepare(const LowLevelMotion& motion) const;
    std::shared_ptr<planning::Job> prepare(const PathFollowingMotion& motion) const;
    std::shared_ptr<planning::Job> prepare(const BimanualMotion& motion) const;
    std::shared_ptr<planning::Job> prepare(const AnyMotion& motion) const;
    std::vector<std::shared_ptr<planning::Job>> prepare(
        const std::vector<AnyMotion>& motions) const;
    //! Runs prepared jobs in order (see plan for a list of motions).
    Expected<std::vector<Trajectory>> run_sequence(
        const std::vector<std::shared_ptr<planning::Job>>& jobs);
    //! A job of the point-to-point planner.
    std::shared_ptr<planning::Job> prepare_job(const Motion& motion,
                                               const std::optional<Point>& start,
                                               const std::optional<Point>& goal) const;
    //! Runs a prepared job on a worker thread of the core (queued while every
    //! worker is busy).
    FutureExpectedTrajectory launch(std::shared_ptr<planning::Job> job);
    //! The number of worker threads that run asynchronous plans.
    static std::size_t async_workers();

    //! The two steps of a plan: `prepare` copies everything the plan needs (call
    //! it where the inputs may not change, e.g. with the interpreter lock held),
    //! `run` plans on the copies only. An error found while preparing is kept
    //! in the request and returned by run.
    std::shared_ptr<planning::PlanRequest> prepare(const PointOrRegion& start,
                                                   const PointOrRegion& goal) const;
    std::shared_ptr<planning::PlanRequest> prepare(const Motion& motion,
                                                   const std::optional<Point>& start,
                                                   const std::optional<Point>& goal) const;
    Expected<Trajectory> run(const planning::PlanRequest& request);
    Expected<PathCommand> run_path(const planning::PlanRequest& request);

    //! Follows the source robot's TCP (times the offset) with the target robot,
    //! sample by sample, each inverse kinematics seeded by the previous result.
    //! InverseKinematics when a sample has no solution. Limits of the new robot
    //! are not checked.
    Expected<Trajectory> transfer_trajectory(const Trajectory& trajectory,
                                             const std::shared_ptr<RobotArm>& robot_from,
                                             const std::shared_ptr<RobotArm>& robot_to,
                                             const Frame& offset = Frame::Identity()) const;

    //! Loaders of the planner JSON format (see the README). They check what a
    //! plan would refuse; failures: TarvoxLoadProjectError naming the file, the
    //! key and the reason. A Scenio project may name no files.
    static std::shared_ptr<Planner> load_from_json_file(const std::filesystem::path& file,
                                                        const std::filesystem::path& base_path);
    static std::shared_ptr<Planner> load_from_project_file(const std::filesystem::path& file);
    static std::shared_ptr<Planner> load_from_scenio(const std::string& name);

private:
    friend struct planning::PlannerAccess;
    // Serialises planning calls and guards random_ and the last_* fields; a
    // job may hold it across a nested run and the read of its results.
    std::recursive_mutex mutex_;
    std::mt19937_64 random_{std::random_device{}()};
    // The budget of the running call: set by the outermost `run` (a job's
    // nested runs keep it), read by every stage.
    planning::Deadline deadline_;
    int runs_ = 0;
    // Set while the first of the two plans of a minimum budget runs (search
    // then leaves out the optimisation that the minimum asks for).
    bool without_minimum_ = false;
    // What certifying and finishing the first version of a path last cost
    // [s] (see `search`), 0 before the first: a search under a budget makes
    // its first trajectory early enough to afford that cost again.
    double first_cost_ = 0.0;
    // When the running call started (the minimum budget counts from there).
    planning::Deadline::Clock::time_point call_started_;

    // Finishes (times, samples and validates) the first version of a path
    // that a search under a budget hands over before a long polish (see
    // `search`); true when that made a trajectory, kept by the caller.
    using FirstFinish = std::function<bool(const std::vector<std::vector<double>>&)>;
    Expected<std::vector<std::vector<double>>> search(const planning::PlanRequest& request,
                                                      const FirstFinish& first = {});
};

}  // namespace tarvox
