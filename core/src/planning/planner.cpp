#include "tarvox/planning/planner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "planning/planner_access.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/checker.hpp"
#include "tarvox/planning/job.hpp"
#include "tarvox/planning/resolve.hpp"
#include "tarvox/planning/rrt_connect.hpp"
#include "tarvox/planning/shortcut.hpp"
#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/planning/validate.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox {

using namespace planning;

namespace {

constexpr const char* kCategory = "planner";
using Clock = std::chrono::steady_clock;

double checked_delta_time(double delta_time) {
    if (!std::isfinite(delta_time) || delta_time <= 0.0)
        throw TarvoxError(kCategory, "The delta time must be finite and positive.");
    return delta_time;
}

double default_delta_time(const std::shared_ptr<Robot>& robot) {
    if (robot)
        if (auto rate = robot->get_control_rate(); rate && std::isfinite(*rate) && *rate > 0.0)
            return 1.0 / *rate;
    return 0.004;
}

std::shared_ptr<Robot> only_robot(const std::shared_ptr<Environment>& environment) {
    if (!environment) throw TarvoxError(kCategory, "A planner needs an environment.");
    const auto robots = environment->get_robots();
    return robots.size() == 1 ? robots.front() : nullptr;
}

std::shared_ptr<Environment> environment_of(std::shared_ptr<Robot> robot) {
    if (!robot) throw TarvoxError(kCategory, "A planner needs a robot.");
    return std::make_shared<Environment>(std::move(robot));
}

// A stage failure of the time parameterisation or the validation, as the
// public error it stands for.
PlanningError error_of(StageFailure failure) {
    switch (failure) {
        case StageFailure::StartInCollision:
        case StageFailure::GoalInCollision:
        case StageFailure::Collision:
            return PlanningError::Collision;
        case StageFailure::PathNotFound:
            return PlanningError::PathNotFound;
        case StageFailure::PositionLimit:
        case StageFailure::VelocityLimit:
        case StageFailure::AccelerationLimit:
        case StageFailure::JerkLimit:
            return PlanningError::JointLimitsExceeded;
        default:
            return PlanningError::Internal;
    }
}

void check_settings(const PlannerSettings& s) {
    const auto finite_non_negative = [](double v) { return std::isfinite(v) && v >= 0.0; };
    if (!finite_non_negative(s.eps_steering) || s.eps_steering == 0.0 ||
        !finite_non_negative(s.eps_collision) || s.eps_collision == 0.0)
        throw TarvoxError(kCategory, "The pre-planning epsilons must be finite and positive.");
    if (!finite_non_negative(s.max_steps))
        throw TarvoxError(kCategory, "pre_max_steps must be finite and not negative.");
    if (!finite_non_negative(s.initial_perturbation_scale) ||
        !finite_non_negative(s.perturbation_scale_change) ||
        !finite_non_negative(s.meaningful_loss_improvement))
        throw TarvoxError(kCategory, "The optimisation settings must be finite and not negative.");
    checked_delta_time(s.delta_time);
    for (const auto& budget : {s.min_calculation_duration, s.max_calculation_duration})
        if (budget && !(std::isfinite(*budget) && *budget >= 0.0f))
            throw TarvoxError(kCategory, "A calculation budget must be finite and not negative.");
}

// Rest-to-rest legs one after the other: the motion stops exactly at each
// joint (a waypoint the motion must pass exactly).
class Legs final : public JointTrajectory {
public:
    explicit Legs(std::vector<BlendedPath> legs) : legs_(std::move(legs)) {
        for (const auto& leg : legs_) {
            starts_.push_back(duration_);
            duration_ += leg.duration();
        }
    }
    std::size_t dimension() const override { return legs_.front().dimension(); }
    double duration() const override { return duration_; }
    void state(double t, Configuration& p, Configuration& v, Configuration& a) const override {
        std::size_t k = 0;
        while (k + 1 < legs_.size() && t >= starts_[k + 1]) ++k;
        legs_[k].state(t - starts_[k], p, v, a);
    }

private:
    std::vector<BlendedPath> legs_;
    std::vector<double> starts_;
    double duration_ = 0.0;
};

// The same motion run slower by `factor` (< 1): velocities scale by it,
// accelerations by its square, jerks by its cube, so every limit still holds.
class Slowed final : public JointTrajectory {
public:
    Slowed(const JointTrajectory& inner, double factor) : inner_(inner), factor_(factor) {}
    std::size_t dimension() const override { return inner_.dimension(); }
    double duration() const override { return inner_.duration() / factor_; }
    void state(double t, Configuration& p, Configuration& v, Configuration& a) const override {
        inner_.state(t * factor_, p, v, a);
        for (auto& x : v) x *= factor_;
        for (auto& x : a) x *= factor_ * factor_;
    }

private:
    const JointTrajectory& inner_;
    double factor_;
};

Trajectory to_trajectory(const Samples& samples, const std::string& motion) {
    Trajectory trajectory(samples.position.front().size());
    trajectory.motion = motion;
    trajectory.times = samples.time;
    trajectory.positions = samples.position;
    trajectory.velocities = samples.velocity;
    trajectory.accelerations = samples.acceleration;
    trajectory.duration = samples.time.back();
    return trajectory;
}

// A moving robot at time t of its trajectory (its first or last state outside it).
Configuration moving_position(const PlanRequest::Moving& moving, double t) {
    return moving.trajectory.at_time(t - moving.time_offset).position;
}

// Every sample and every step between two samples free of the moving robots,
// in the joint space of the planned robots followed by the moving one.
bool clear_of_moving(const PlanRequest& request, const Samples& samples) {
    for (const auto& moving : request.moving) {
        Configuration previous;
        for (std::size_t k = 0; k < samples.size(); ++k) {
            Configuration q = samples.position[k];
            const Configuration other = moving_position(moving, samples.time[k]);
            q.insert(q.end(), other.begin(), other.end());
            if (k == 0 ? !moving.checker->is_valid(q)
                       : !moving.checker->is_segment_valid(previous, q,
                                                           request.settings.eps_collision))
                return false;
            previous = std::move(q);
        }
    }
    return true;
}

// Appends a robot's limits and current position to those of the planned space.
void append_limits(const Robot& robot, JointLimits& limits, Configuration& current) {
    const auto append = [](std::vector<double>& to, const std::vector<double>& from) {
        to.insert(to.end(), from.begin(), from.end());
    };
    append(limits.min_position, robot.get_min_position());
    append(limits.max_position, robot.get_max_position());
    append(limits.max_velocity, robot.get_max_velocity());
    append(limits.max_acceleration, robot.get_max_acceleration());
    append(limits.max_jerk, robot.get_max_jerk());
    append(current, robot.get_position());
}

// The planner's moving robots, each checked in the planned space followed by
// its own joints. A moving robot outside the environment: NotSupported.
std::optional<PlanningError> copy_moving(const Planner& planner,
                                         const std::vector<std::shared_ptr<Robot>>& planned,
                                         bool check_collisions,
                                         std::vector<PlanRequest::Moving>& moving) {
    const auto robots = planner.environment->get_robots();
    for (const auto& entry : planner.dynamic_robot_trajectories) {
        if (!entry.robot) continue;
        if (std::find(planned.begin(), planned.end(), entry.robot) != planned.end()) continue;
        if (std::find(robots.begin(), robots.end(), entry.robot) == robots.end())
            return PlanningError::NotSupported;
        if (!check_collisions) continue;
        auto with_moving = planned;
        with_moving.push_back(entry.robot);
        moving.push_back(
            {*entry.trajectory, entry.time_offset, planner.environment->make_checker(with_moving)});
    }
    return std::nullopt;
}

}  // namespace

Planner::Planner(std::shared_ptr<Environment> environment_, double delta_time_)
    : environment(std::move(environment_)), delta_time(checked_delta_time(delta_time_)) {
    if (!environment) throw TarvoxError(kCategory, "A planner needs an environment.");
}

Planner::Planner(std::shared_ptr<Robot> robot, double delta_time_)
    : Planner(environment_of(std::move(robot)), delta_time_) {}

Planner::Planner(std::shared_ptr<Environment> environment_)
    : Planner(environment_, default_delta_time(only_robot(environment_))) {}

Planner::Planner(std::shared_ptr<Robot> robot)
    : Planner(environment_of(robot), default_delta_time(robot)) {}

Planner::~Planner() = default;

void Planner::set_seed(std::optional<unsigned int> seed) {
    std::lock_guard lock(mutex_);
    random_.seed(seed ? *seed : std::random_device{}());
}

std::shared_ptr<PlanRequest> Planner::prepare(const PointOrRegion& start,
                                              const PointOrRegion& goal) const {
    return prepare(Motion("", start, goal), std::nullopt, std::nullopt);
}

std::shared_ptr<PlanRequest> Planner::prepare(const Motion& motion,
                                              const std::optional<Point>& start,
                                              const std::optional<Point>& goal) const {
    if (!environment) throw TarvoxError(kCategory, "The planner has no environment.");
    auto request = std::make_shared<PlanRequest>();
    PlannerSettings& s = request->settings;
    s.delta_time = delta_time;
    s.eps_steering = pre_eps_steering;
    s.eps_collision = pre_eps_collision;
    s.max_steps = pre_max_steps;
    s.shortcut_attempts = pre_optimization_steps;
    s.initial_perturbation_scale = initial_perturbation_scale;
    s.perturbation_change_steps = perturbation_change_steps;
    s.perturbation_scale_change = perturbation_scale_change;
    s.max_optimization_steps = max_optimization_steps;
    s.max_break_steps = max_break_steps;
    s.meaningful_loss_improvement = meaningful_loss_improvement;
    s.min_calculation_duration = min_calculation_duration;
    s.max_calculation_duration = max_calculation_duration;
    check_settings(s);

    request->start =
        start ? std::visit([](const auto& v) { return PointOrRegion{v}; }, *start) : *motion.start;
    request->goal =
        goal ? std::visit([](const auto& v) { return PointOrRegion{v}; }, *goal) : *motion.goal;
    check_point(request->start);
    check_point(request->goal);
    request->waypoints = motion.waypoints.value();
    request->initial_waypoints = *motion.initial_waypoints;
    request->motion_name = motion.name;
    request->linear_sections =
        motion.linear_retraction->has_value() || motion.linear_approach->has_value();
    request->path_length_loss_weight = motion.path_length_loss_weight;
    request->orientation_loss_weight = motion.orientation_loss_weight;
    request->orientation_target = motion.orientation_target;
    request->cartesian_tcp_speed_cutoff = motion.cartesian_tcp_speed_cutoff;
    for (double v : {motion.path_length_loss_weight, motion.orientation_loss_weight})
        if (!std::isfinite(v)) throw TarvoxError(kCategory, "A loss weight is not finite.");
    if (motion.cartesian_tcp_speed_cutoff && !(std::isfinite(*motion.cartesian_tcp_speed_cutoff) &&
                                               *motion.cartesian_tcp_speed_cutoff > 0.0))
        throw TarvoxError(kCategory, "The Cartesian TCP speed cutoff must be finite and positive.");

    // The planned robots: the motion's robot, else every robot of the environment.
    std::vector<std::shared_ptr<Robot>> planned;
    const auto robots = environment->get_robots();
    if (motion.robot) {
        if (std::find(robots.begin(), robots.end(), motion.robot) == robots.end()) {
            request->error = PlanningError::MotionNotFound;
            return request;
        }
        planned = {motion.robot};
    } else {
        planned = robots;
    }
    if (planned.empty()) {
        request->error = PlanningError::DegreesOfFreedom;
        return request;
    }
    for (const auto& robot : planned) {
        request->robots.push_back(robot->clone());
        append_limits(*robot, request->limits, request->current);
    }
    if (!motion.ignore_collisions) request->checker = environment->make_checker(planned);
    request->error = copy_moving(*this, planned, !motion.ignore_collisions, request->moving);
    return request;
}

RobotCopy PlannerAccess::copy_robot(const Planner& planner, const std::shared_ptr<Robot>& robot,
                                    bool check_collisions) {
    if (!planner.environment) throw TarvoxError(kCategory, "The planner has no environment.");
    RobotCopy copy;
    copy.delta_time = checked_delta_time(planner.delta_time);
    const auto robots = planner.environment->get_robots();
    std::shared_ptr<Robot> planned = robot;
    const bool inside = std::find(robots.begin(), robots.end(), robot) != robots.end();
    if (!planned) {
        if (robots.empty()) copy.error = PlanningError::DegreesOfFreedom;
        if (robots.size() > 1) copy.error = PlanningError::NotSupported;
        if (copy.error) return copy;
        planned = robots.front();
    } else if (!inside && check_collisions) {
        copy.error = PlanningError::MotionNotFound;
        return copy;
    }
    copy.robot = planned->clone();
    append_limits(*planned, copy.limits, copy.current);
    if (check_collisions) {
        copy.checker = planner.environment->make_checker({planned});
        copy.error = copy_moving(planner, {planned}, true, copy.moving);
    }
    return copy;
}

bool PlannerAccess::clear_of_moving(const PlanRequest& request, const Samples& samples) {
    return tarvox::clear_of_moving(request, samples);
}

Expected<std::vector<std::vector<double>>> Planner::search(const PlanRequest& request) {
    const auto started = Clock::now();
    const PlannerSettings& s = request.settings;
    Deadline deadline;
    if (s.max_calculation_duration)
        deadline = started + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(*s.max_calculation_duration));

    if (request.linear_sections) return tl::unexpected(PlanningError::NotSupported);
    auto resolved = resolve(request, random_);
    if (!resolved) return tl::unexpected(resolved.error());

    // Bounds of the search: the limits, and the held joints at their value.
    Configuration lower = request.limits.min_position, upper = request.limits.max_position;
    for (std::size_t i = 0; i < lower.size(); ++i)
        if (resolved->fixed[i]) lower[i] = upper[i] = resolved->start[i];

    // Loss: the time-parameterised duration plus the weighted length, plus the
    // weighted largest deviation of the TCP from the orientation target.
    PathLoss loss = duration_and_length_loss(request.limits, request.path_length_loss_weight);
    std::shared_ptr<RobotArm> arm;
    if (request.robots.size() == 1)
        arm = std::dynamic_pointer_cast<RobotArm>(request.robots.front());
    if (request.orientation_loss_weight > 0.0 && arm) {
        const double weight = request.orientation_loss_weight;
        const auto target = request.orientation_target;
        loss = [base = loss, arm, weight, target](const JointPath& path) {
            double worst = 0.0;
            for (const auto& q : path)
                worst = std::max(worst, arm->calculate_orientation_deviation(q, target));
            return base(path) + weight * worst;
        };
    }

    // Legs between the points the motion passes exactly.
    std::vector<Configuration> stops{resolved->start};
    stops.insert(stops.end(), resolved->waypoints.begin(), resolved->waypoints.end());
    stops.push_back(resolved->goal);
    JointPath full{resolved->start};
    std::vector<JointPath> legs;
    for (std::size_t k = 0; k + 1 < stops.size(); ++k) {
        JointPath leg;
        const auto& a = stops[k];
        const auto& b = stops[k + 1];
        if (!request.checker) {
            leg = {a, b};
        } else if (resolved->waypoints.empty() && !resolved->initial_waypoints.empty()) {
            // The initial waypoints seed the path when it is free through them.
            JointPath seeded{a};
            seeded.insert(seeded.end(), resolved->initial_waypoints.begin(),
                          resolved->initial_waypoints.end());
            seeded.push_back(b);
            bool free = true;
            for (std::size_t i = 0; free && i + 1 < seeded.size(); ++i)
                free = request.checker->is_segment_valid(seeded[i], seeded[i + 1], s.eps_collision);
            leg = free ? seeded : JointPath{};
        }
        // The search, shortcutting and optimisation explore with the quick
        // sampled segment check; only the path kept is certified. When it
        // cannot be certified, the leg is planned again with certified checks
        // throughout.
        const JointPath seed = leg;
        const auto plan_leg =
            [&](bool certified) -> tl::expected<std::vector<JointPath>, PlanningError> {
            JointPath leg = seed;
            std::vector<JointPath> versions;  // newest last
            if (leg.empty()) {
                RrtSettings rrt;
                rrt.steering = s.eps_steering;
                rrt.collision_resolution = s.eps_collision;
                rrt.max_steps = static_cast<std::size_t>(std::min(s.max_steps, 1e15));
                rrt.deadline = deadline;
                rrt.certified = certified;
                auto path = rrt_connect(*request.checker, a, b, lower, upper, rrt, random_);
                if (!path) return tl::unexpected(error_of(path.error()));
                leg = std::move(*path);
            }
            versions.push_back(leg);
            if (request.checker && leg.size() > 2) {
                ShortcutSettings shortcut_settings;
                shortcut_settings.attempts = s.shortcut_attempts;
                shortcut_settings.collision_resolution = s.eps_collision;
                shortcut_settings.deadline = deadline;
                shortcut_settings.certified = certified;
                leg = shortcut(*request.checker, std::move(leg), shortcut_settings, random_);
                versions.push_back(leg);
            }
            if (request.checker && leg.size() > 2) {
                OptimiseSettings o;
                o.max_steps = s.max_optimization_steps;
                o.initial_perturbation_scale = s.initial_perturbation_scale;
                o.perturbation_change_steps = s.perturbation_change_steps;
                o.perturbation_scale_change = s.perturbation_scale_change;
                o.max_break_steps = s.max_break_steps;
                o.meaningful_loss_improvement = s.meaningful_loss_improvement;
                o.collision_resolution = s.eps_collision;
                o.deadline = deadline;
                o.certified = certified;
                leg = optimise(*request.checker, std::move(leg), lower, upper, loss, o, random_);
                // The minimum budget: go on optimising while it lasts.
                if (s.min_calculation_duration) {
                    const auto until =
                        started + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(*s.min_calculation_duration));
                    while (Clock::now() < until && (!deadline || Clock::now() < *deadline))
                        leg = optimise(*request.checker, std::move(leg), lower, upper, loss, o,
                                       random_);
                }
                versions.push_back(leg);
            }
            return versions;
        };
        if (request.checker) {
            auto versions = plan_leg(false);
            if (!versions) return tl::unexpected(versions.error());
            auto kept = newest_certified(*request.checker, *versions, s.eps_collision);
            if (!kept) {
                versions = plan_leg(true);
                if (!versions) return tl::unexpected(versions.error());
                kept = std::move(versions->back());
            }
            leg = std::move(*kept);
        }
        legs.push_back(leg);
        full.insert(full.end(), leg.begin() + 1, leg.end());
    }
    std::vector<std::vector<double>> out;
    for (auto& leg : legs) {
        // Leg separators: an empty configuration between legs.
        if (!out.empty()) out.emplace_back();
        out.insert(out.end(), leg.begin(), leg.end());
    }
    return out;
}

namespace {

// Splits the search result at its separators into legs.
std::vector<JointPath> legs_of(const std::vector<std::vector<double>>& joined) {
    std::vector<JointPath> legs(1);
    for (const auto& q : joined) {
        if (q.empty())
            legs.emplace_back();
        else
            legs.back().push_back(q);
    }
    return legs;
}

}  // namespace

Expected<Trajectory> Planner::run(const PlanRequest& request) {
    std::lock_guard lock(mutex_);
    const auto started = Clock::now();
    const auto finish = [&](auto result) {
        last_calculation_duration = std::chrono::duration<double>(Clock::now() - started).count();
        return result;
    };
    if (request.error) return finish(Expected<Trajectory>(tl::unexpected(*request.error)));
    auto joined = search(request);
    if (!joined) return finish(Expected<Trajectory>(tl::unexpected(joined.error())));
    const auto legs = legs_of(*joined);
    last_intermediate_positions.clear();
    for (const auto& leg : legs)
        for (const auto& q : leg)
            if (last_intermediate_positions.empty() || last_intermediate_positions.back() != q)
                last_intermediate_positions.push_back(q);

    const Configuration& start = legs.front().front();
    const Configuration& goal = legs.back().back();
    const collision::Checker* checker = request.checker.get();
    BlendOptions options;
    options.checker = checker;
    std::vector<BlendedPath> timed;
    for (const auto& leg : legs) {
        auto path = BlendedPath::plan(leg, request.limits, options);
        if (!path) return finish(Expected<Trajectory>(tl::unexpected(error_of(path.error()))));
        timed.push_back(std::move(*path));
    }
    const Legs motion(std::move(timed));
    const JointTrajectory* continuous = &motion;

    // The TCP speed cut-off: run the whole motion slower where needed.
    std::optional<Slowed> slowed;
    if (request.cartesian_tcp_speed_cutoff && request.robots.size() == 1) {
        if (auto arm = std::dynamic_pointer_cast<RobotArm>(request.robots.front())) {
            const double dt = std::min(request.settings.delta_time, motion.duration() / 200.0);
            double fastest = 0.0;
            Configuration p, v, a;
            for (double t = 0.0; t <= motion.duration() + dt; t += dt > 0 ? dt : 1.0) {
                motion.state(std::min(t, motion.duration()), p, v, a);
                fastest = std::max(fastest, arm->calculate_tcp_speed(p, v));
                if (dt <= 0) break;
            }
            // Sampled speeds can miss the peak by a little: keep 2 % in hand.
            const double factor = *request.cartesian_tcp_speed_cutoff / (fastest * 1.02);
            if (fastest > 0.0 && factor < 1.0) {
                slowed.emplace(motion, factor);
                continuous = &*slowed;
            }
        }
    }

    auto samples = sample(*continuous, request.settings.delta_time, start, goal);
    if (!samples) return finish(Expected<Trajectory>(tl::unexpected(error_of(samples.error()))));
    const auto valid = validate(*samples, request.settings.delta_time, start, goal, request.limits,
                                checker, {}, continuous);
    if (!valid) return finish(Expected<Trajectory>(tl::unexpected(error_of(valid.error()))));
    if (!clear_of_moving(request, *samples))
        return finish(Expected<Trajectory>(tl::unexpected(PlanningError::Collision)));
    return finish(Expected<Trajectory>(to_trajectory(*samples, request.motion_name)));
}

Expected<PathCommand> Planner::run_path(const PlanRequest& request) {
    auto trajectory = run(request);
    if (!trajectory) return tl::unexpected(trajectory.error());
    std::lock_guard lock(mutex_);
    PathCommand command;
    const auto& path = last_intermediate_positions;
    command.start = path.front();
    std::vector<SegmentCommand> segments;
    for (std::size_t k = 1; k < path.size(); ++k) segments.push_back(SegmentCommand{path[k]});
    command.segments = std::move(segments);
    return command;
}

Expected<Trajectory> Planner::plan(const PointOrRegion& start, const PointOrRegion& goal) {
    return run(*prepare(start, goal));
}

Expected<Trajectory> Planner::plan(const Motion& motion, const std::optional<Point>& start,
                                   const std::optional<Point>& goal) {
    return run(*prepare(motion, start, goal));
}

Expected<PathCommand> Planner::plan_path(const Motion& motion, const std::optional<Point>& start,
                                         const std::optional<Point>& goal) {
    return run_path(*prepare(motion, start, goal));
}

namespace planning {

Expected<PathCommand> Job::run_path(Planner&) {
    return tl::unexpected(PlanningError::NotSupported);
}

void Job::continue_from(const Trajectory&) {}

namespace {

// A point-to-point motion: the prepared request and the planner's two steps.
class MotionJob final : public Job {
public:
    explicit MotionJob(std::shared_ptr<PlanRequest> request) : request_(std::move(request)) {}
    Expected<Trajectory> run(Planner& planner) override { return planner.run(*request_); }
    Expected<PathCommand> run_path(Planner& planner) override {
        return planner.run_path(*request_);
    }
    void continue_from(const Trajectory& previous) override {
        const auto* joints = std::get_if<std::vector<double>>(&request_->start);
        const auto* waypoint = std::get_if<Waypoint>(&request_->start);
        const bool empty = (joints && joints->empty()) || (waypoint && waypoint->position.empty());
        if (!empty || previous.positions.empty()) return;
        Waypoint start;
        start.position = previous.positions.back();
        start.velocity = previous.velocities.back();
        start.acceleration = previous.accelerations.back();
        request_->start = start;
    }

private:
    std::shared_ptr<PlanRequest> request_;
};

}  // namespace
}  // namespace planning

std::shared_ptr<Job> Planner::prepare_job(const Motion& motion, const std::optional<Point>& start,
                                          const std::optional<Point>& goal) const {
    return std::make_shared<MotionJob>(prepare(motion, start, goal));
}

std::shared_ptr<Job> Planner::prepare(const AnyMotion& motion) const {
    return std::visit(
        [this](const auto& m) -> std::shared_ptr<Job> {
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, Motion>)
                return prepare_job(m, std::nullopt, std::nullopt);
            else
                return prepare(m);
        },
        motion);
}

Expected<Trajectory> Planner::plan(const LinearMotion& motion) {
    return prepare(motion)->run(*this);
}

Expected<Trajectory> Planner::plan(const LowLevelMotion& motion) {
    return prepare(motion)->run(*this);
}

Expected<Trajectory> Planner::plan(const PathFollowingMotion& motion, double* feasible_velocity) {
    const auto job = prepare(motion);
    auto result = job->run(*this);
    if (feasible_velocity)
        if (const auto reached = job->feasible_velocity()) *feasible_velocity = *reached;
    return result;
}

Expected<Trajectory> Planner::plan(const BimanualMotion& motion) {
    return prepare(motion)->run(*this);
}

Expected<PathCommand> Planner::plan_path(const BimanualMotion& motion) {
    return prepare(motion)->run_path(*this);
}

Expected<Trajectory> Planner::transfer_trajectory(const Trajectory& trajectory,
                                                  const std::shared_ptr<RobotArm>& robot_from,
                                                  const std::shared_ptr<RobotArm>& robot_to,
                                                  const Frame& offset) const {
    if (!robot_from || !robot_to) throw TarvoxError(kCategory, "Both robots are needed.");
    if (!offset.is_finite()) throw TarvoxError(kCategory, "The offset is not finite.");
    trajectory.check();
    if (trajectory.degrees_of_freedom != robot_from->get_degrees_of_freedom())
        return tl::unexpected(PlanningError::DegreesOfFreedom);
    Trajectory out(robot_to->get_degrees_of_freedom());
    out.id = trajectory.id;
    out.motion = trajectory.motion;
    out.times = trajectory.times;
    out.duration = trajectory.duration;
    std::optional<std::vector<double>> reference = robot_to->get_position();
    for (const auto& q : trajectory.positions) {
        const Frame tcp = robot_from->forward_kinematics(q) * offset;
        auto solution = robot_to->inverse_kinematics(tcp, reference);
        if (!solution) return tl::unexpected(PlanningError::InverseKinematics);
        reference = *solution;
        out.positions.push_back(*solution);
    }
    // Velocities and accelerations by central differences of the positions
    // (one-sided at the ends).
    const std::size_t n = out.positions.size(), dofs = out.degrees_of_freedom;
    const auto derive = [&](const std::vector<Config>& x) {
        std::vector<Config> d(n, Config(dofs, 0.0));
        for (std::size_t k = 0; n > 1 && k < n; ++k) {
            const std::size_t a = k == 0 ? 0 : k - 1, b = k + 1 == n ? k : k + 1;
            const double h = out.times[b] - out.times[a];
            if (h > 0)
                for (std::size_t j = 0; j < dofs; ++j) d[k][j] = (x[b][j] - x[a][j]) / h;
        }
        return d;
    };
    out.velocities = derive(out.positions);
    out.accelerations = derive(out.velocities);
    return out;
}

}  // namespace tarvox
