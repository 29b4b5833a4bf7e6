#include "tarvox/planning/planner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

#include "planning/failures.hpp"
#include "planning/linear_sections.hpp"
#include "planning/planner_access.hpp"
#include "planning/planner_limits.hpp"
#include "planning/release.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/checker.hpp"
#include "tarvox/collision/stop.hpp"
#include "tarvox/planning/job.hpp"
#include "tarvox/planning/online_trajectory.hpp"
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

double default_delta_time(const std::shared_ptr<Robot>& robot) {
    if (robot)
        if (auto rate = robot->get_control_rate(); rate && std::isfinite(*rate) && *rate > 0.0)
            return 1.0 / *rate;
    return 0.004;
}

std::string not_in_environment(const Robot& robot) {
    const std::string who = robot.name.empty() ? "The motion's " + robot.model + " robot"
                                               : "The motion's robot \"" + robot.name + "\"";
    return who +
           " is not in the planner's environment; plan it with a planner whose environment "
           "holds it.";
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

// The settings' ranges once more (the fields are public): each refusal names
// the setting and its value.
void check_settings(const PlannerSettings& s) {
    checked_setting("pre_eps_steering", s.eps_steering, SettingRange::Positive);
    checked_eps_collision(s.eps_collision);
    checked_setting("pre_max_steps", s.max_steps, SettingRange::WholeSteps);
    for (const auto& [name, value] :
         {std::pair{"initial_perturbation_scale", s.initial_perturbation_scale},
          std::pair{"perturbation_scale_change", s.perturbation_scale_change},
          std::pair{"meaningful_loss_improvement", s.meaningful_loss_improvement}})
        checked_setting(name, value, SettingRange::NonNegative);
    checked_delta_time(s.delta_time);
    for (const auto& [name, budget] :
         {std::pair{"min_calculation_duration", s.min_calculation_duration},
          std::pair{"max_calculation_duration", s.max_calculation_duration}})
        if (budget) checked_budget(name, *budget);
    check_calculation_durations(s.min_calculation_duration, s.max_calculation_duration);
}

// Parts run one after the other, each from rest to rest: the motion stops
// exactly at every joint (a waypoint the motion must pass exactly, the end of
// a linear section).
class Sequence final : public JointTrajectory {
public:
    explicit Sequence(std::vector<std::shared_ptr<const JointTrajectory>> parts)
        : parts_(std::move(parts)) {
        for (const auto& part : parts_) {
            starts_.push_back(duration_);
            duration_ += part->duration();
        }
    }
    std::size_t dimension() const override { return parts_.front()->dimension(); }
    double duration() const override { return duration_; }
    void state(double t, Configuration& p, Configuration& v, Configuration& a) const override {
        std::size_t k = 0;
        while (k + 1 < parts_.size() && t >= starts_[k + 1]) ++k;
        parts_[k]->state(t - starts_[k], p, v, a);
    }

private:
    std::vector<std::shared_ptr<const JointTrajectory>> parts_;
    std::vector<double> starts_;
    double duration_ = 0.0;
};

// The same motion run slower by `factor` (< 1): velocities scale by it,
// accelerations by its square, jerks by its cube, so every limit still holds.
class Slowed final : public JointTrajectory {
public:
    Slowed(std::shared_ptr<const JointTrajectory> inner, double factor)
        : inner_(std::move(inner)), factor_(factor) {}
    std::size_t dimension() const override { return inner_->dimension(); }
    double duration() const override { return inner_->duration() / factor_; }
    void state(double t, Configuration& p, Configuration& v, Configuration& a) const override {
        inner_->state(t * factor_, p, v, a);
        for (auto& x : v) x *= factor_;
        for (auto& x : a) x *= factor_ * factor_;
    }

private:
    std::shared_ptr<const JointTrajectory> inner_;
    double factor_;
};

// A moving robot at time t of its trajectory (its first or last state outside it).
Configuration moving_position(const PlanRequest::Moving& moving, double t) {
    return moving.trajectory.at_time(t - moving.time_offset).position;
}

// Every sample and every step between two samples free of the moving robots,
// in the joint space of the planned robots followed by the moving one, with
// the samples run `wait` later than their times. False as well once the
// deadline has passed. A pass as close as validation accepts is free: the
// samples were validated against the static scene down to that clearance,
// and a robot parked where the search went round it is part of that scene.
bool clear_of_moving(const PlanRequest& request, const Samples& samples, double wait = 0.0,
                     const Deadline& deadline = {}) {
    for (const auto& moving : request.moving) {
        Configuration previous;
        for (std::size_t k = 0; k < samples.size(); ++k) {
            if (deadline.expired()) return false;
            Configuration q = samples.position.row(k);
            const Configuration other = moving_position(moving, samples.time[k] + wait);
            q.insert(q.end(), other.begin(), other.end());
            if (k == 0
                    ? !moving.checker->is_valid(q)
                    : !moving.checker->is_segment_valid(previous, q, request.settings.eps_collision,
                                                        planning::validated_clearance))
                return false;
            previous = std::move(q);
        }
    }
    return true;
}

// The planned robots resting at `q` while the moving robots go on: how many
// steps of `delta_time` from time 0 they stay clear of them (each moving
// robot's state at every step and the steps between checked), up to `steps`.
std::size_t clear_at_rest(const PlanRequest& request, const Configuration& q, double delta_time,
                          std::size_t steps, const Deadline& deadline) {
    std::size_t clear = steps;
    for (const auto& moving : request.moving) {
        Configuration previous;
        for (std::size_t k = 0; k <= clear; ++k) {
            if (deadline.expired()) return 0;
            Configuration x = q;
            const Configuration other =
                moving_position(moving, static_cast<double>(k) * delta_time);
            x.insert(x.end(), other.begin(), other.end());
            if (k == 0
                    ? !moving.checker->is_valid(x)
                    : !moving.checker->is_segment_valid(previous, x, request.settings.eps_collision,
                                                        planning::validated_clearance)) {
                clear = k == 0 ? 0 : k - 1;
                break;
            }
            previous = std::move(x);
        }
    }
    return clear;
}

// The moving robots meet the motion. As what a user would do next: wait at
// rest at the start until the way is clear (the smallest whole number of time
// steps), when the motion starts at rest. The motion unchanged when it is
// clear already; the waiting one in its place; or the moving-robot error
// (PathNotFound once the deadline has passed).
std::optional<PlanningError> wait_for_moving(const PlanRequest& request, Samples& samples,
                                             const Deadline& deadline) {
    if (request.moving.empty() || clear_of_moving(request, samples, 0.0, deadline))
        return std::nullopt;
    const auto failed = [&]() -> std::optional<PlanningError> {
        if (deadline.expired()) return PlanningError::PathNotFound;
        return meets_moving_robot();
    };
    const double dt = request.settings.delta_time;
    for (const auto list : {samples.velocity.front(), samples.acceleration.front()})
        for (const double x : list)
            if (x != 0.0) return failed();
    // Once every moving robot has come to rest, waiting longer changes nothing.
    double settled = 0.0;
    for (const auto& moving : request.moving)
        settled = std::max(settled, moving.time_offset + moving.trajectory.duration);
    if (!(settled > 0.0) || !std::isfinite(settled)) return failed();
    const auto last = static_cast<std::size_t>(std::min(std::ceil(settled / dt), 1e7));
    const std::size_t longest = clear_at_rest(request, samples.position.row(0), dt, last, deadline);
    if (longest == 0) return failed();
    // Coarse steps first (about 64 trials), then the first clear wait after
    // the last blocked trial, step by step.
    const std::size_t stride = std::max<std::size_t>(1, (longest + 63) / 64);
    const auto clear = [&](std::size_t steps) {
        return clear_of_moving(request, samples, static_cast<double>(steps) * dt, deadline);
    };
    std::optional<std::size_t> found;
    for (std::size_t steps = stride;; steps = std::min(longest, steps + stride)) {
        if (clear(steps)) {
            found = steps;
            for (std::size_t fewer = steps >= stride ? steps - stride + 1 : 1; fewer < steps;
                 ++fewer)
                if (clear(fewer)) {
                    found = fewer;
                    break;
                }
            break;
        }
        if (steps == longest || deadline.expired()) break;
    }
    if (!found) return failed();
    Samples waiting;
    const std::size_t count = samples.size();
    const Configuration zero(samples.position.width(), 0.0);
    const std::span<const double> rest = zero;
    waiting.reserve(*found + count, rest.size());
    for (std::size_t k = 0; k < *found + count; ++k) {
        const std::size_t from = k < *found ? 0 : k - *found;
        waiting.push_back(k + 1 == *found + count
                              ? samples.time.back() + static_cast<double>(*found) * dt
                              : static_cast<double>(k) * dt,
                          samples.position[from], k < *found ? rest : samples.velocity[from],
                          k < *found ? rest : samples.acceleration[from]);
    }
    samples = std::move(waiting);
    return std::nullopt;
}

// Whether a failure is the moving-robot error.
bool met_moving_robot(const PlanningError& error) {
    static const PlanningError met = meets_moving_robot();
    return error.code == met.code && error.description == met.description;
}

// The planned space with every moving robot held where it comes to rest (its
// trajectory's last state): the static checks and each moving robot's. For
// searching a path that waiting at the start can then clear.
class WithParked final : public collision::Checker {
public:
    WithParked(std::shared_ptr<const collision::Checker> base,
               const std::vector<PlanRequest::Moving>& moving)
        : base_(std::move(base)), bound_(base_->motion_bound()) {
        for (const auto& m : moving) {
            if (m.trajectory.positions.empty()) continue;
            parked_.push_back({m.checker, m.trajectory.positions.back()});
            const auto bound = m.checker->motion_bound();
            for (std::size_t i = 0; i < bound_.size(); ++i)
                bound_[i] = std::max(bound_[i], bound[i]);
        }
    }
    std::size_t dimension() const override { return base_->dimension(); }
    bool is_valid(std::span<const double> q) const override {
        if (!base_->is_valid(q)) return false;
        for (const auto& p : parked_)
            if (!p.checker->is_valid(with(q, p))) return false;
        return true;
    }
    double clearance(std::span<const double> q) const override {
        double free = base_->clearance(q);
        for (const auto& p : parked_) free = std::min(free, p.checker->clearance(with(q, p)));
        return free;
    }
    double clearance_up_to(std::span<const double> q, double enough) const override {
        double free = base_->clearance_up_to(q, enough);
        for (const auto& p : parked_)
            free = std::min(free, p.checker->clearance_up_to(with(q, p), enough));
        return free;
    }
    std::vector<double> motion_bound() const override { return bound_; }

private:
    struct Parked {
        std::shared_ptr<const collision::Checker> checker;
        Configuration at;
    };
    static Configuration with(std::span<const double> q, const Parked& p) {
        Configuration x(q.begin(), q.end());
        x.insert(x.end(), p.at.begin(), p.at.end());
        return x;
    }
    std::shared_ptr<const collision::Checker> base_;
    std::vector<double> bound_;
    std::vector<Parked> parked_;
};

// A robot without movable joints has nothing to plan, and every stage of a
// plan needs at least one joint; the same holds for each arm of a robot made of
// several.
bool without_joints(Robot& robot) {
    if (robot.get_degrees_of_freedom() == 0) return true;
    std::shared_ptr<Robot> sub;
    while ((sub = robot.next_sub_robot(sub)) && sub.get() != &robot)
        if (sub->get_degrees_of_freedom() == 0) return true;
    return false;
}

// Appends a robot's limits and current position to those of the planned space.
void append_limits(const Robot& robot, JointLimits& limits, Configuration& current) {
    check_robot_limits(robot);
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

// The planner's moving robots that are not planned themselves (nor share an
// arm with a planned robot).
std::vector<const DynamicRobotTrajectory*> movers(
    const Planner& planner, const std::vector<std::shared_ptr<Robot>>& planned) {
    std::vector<std::shared_ptr<Robot>> planned_arms;
    for (const auto& robot : planned)
        for (const auto& arm : planning::arms_of(robot)) planned_arms.push_back(arm);
    std::vector<const DynamicRobotTrajectory*> out;
    for (const auto& entry : planner.dynamic_robot_trajectories) {
        if (!entry.robot) continue;
        bool planned_itself =
            std::find(planned.begin(), planned.end(), entry.robot) != planned.end();
        for (const auto& arm : planning::arms_of(entry.robot))
            if (std::find(planned_arms.begin(), planned_arms.end(), arm) != planned_arms.end())
                planned_itself = true;
        if (!planned_itself) out.push_back(&entry);
    }
    return out;
}

// The robots the snapshot of the planned robots leaves out: the moving ones,
// which are where their trajectories put them, not where the environment
// last saw them.
std::vector<std::shared_ptr<Robot>> moving_robots(
    const Planner& planner, const std::vector<std::shared_ptr<Robot>>& planned) {
    std::vector<std::shared_ptr<Robot>> out;
    for (const auto* entry : movers(planner, planned)) out.push_back(entry->robot);
    return out;
}

// The planner's moving robots, each checked against the planned robots in
// the planned space followed by its own joints (the obstacles are the static
// checks' business, and a moving robot's own contacts with them are not the
// plan's). A moving robot outside the environment is checked the same way.
std::optional<PlanningError> copy_moving(const Planner& planner,
                                         const std::vector<std::shared_ptr<Robot>>& planned,
                                         bool check_collisions,
                                         std::vector<PlanRequest::Moving>& moving) {
    if (!check_collisions) return std::nullopt;
    for (const auto* entry : movers(planner, planned)) {
        auto with_moving = planned;
        with_moving.push_back(entry->robot);
        moving.push_back({*entry->trajectory, entry->time_offset,
                          planner.environment->make_robots_checker(with_moving)});
    }
    return std::nullopt;
}

// The time-reverse of a motion: it ends where the other starts.
class Reversed final : public JointTrajectory {
public:
    explicit Reversed(std::shared_ptr<const JointTrajectory> inner) : inner_(std::move(inner)) {}
    std::size_t dimension() const override { return inner_->dimension(); }
    double duration() const override { return inner_->duration(); }
    void state(double t, Configuration& p, Configuration& v, Configuration& a) const override {
        inner_->state(duration() - t, p, v, a);
        for (auto& x : v) x = -x;
    }

private:
    std::shared_ptr<const JointTrajectory> inner_;
};

// The part [from, to] of a motion, from time 0.
class Window final : public JointTrajectory {
public:
    Window(std::shared_ptr<const JointTrajectory> inner, double from, double to)
        : inner_(std::move(inner)), from_(from), to_(to) {}
    std::size_t dimension() const override { return inner_->dimension(); }
    double duration() const override { return to_ - from_; }
    void state(double t, Configuration& p, Configuration& v, Configuration& a) const override {
        inner_->state(from_ + std::clamp(t, 0.0, to_ - from_), p, v, a);
    }

private:
    std::shared_ptr<const JointTrajectory> inner_;
    double from_, to_;
};

// From the state (q, v, a) to rest as fast as the limits allow, every joint
// stopping at the same time; `stop` is where it comes to rest. Position bounds
// and collisions are left to the validation of the whole motion.
Expected<std::shared_ptr<const JointTrajectory>> brake(const Configuration& q,
                                                       const Configuration& v,
                                                       const Configuration& a,
                                                       const JointLimits& limits, double delta_time,
                                                       Configuration& stop) {
    online::OnlineRequest r;
    r.start_position = q;
    r.start_velocity = v;
    r.start_acceleration = a;
    r.goal_position = q;
    r.limits = limits;
    r.control = online::ControlInterface::Velocity;
    r.synchronization = online::Synchronization::Time;
    r.delta_time = delta_time;
    auto motion = online::plan_online(r);
    if (!motion) return tl::unexpected(PlanningError::JointLimitsExceeded);
    Configuration velocity, acceleration;
    motion->goal(stop, velocity, acceleration);
    return std::make_shared<const online::OnlineTrajectory>(std::move(*motion));
}

// The jerk-limited motion from one state to another (online trajectory
// generation; the joints in proportion where the states allow). Position
// bounds and collisions are left to the validation of the whole motion.
Expected<std::shared_ptr<const JointTrajectory>> online_leg(
    const Configuration& from, const Configuration& from_velocity,
    const Configuration& from_acceleration, const Configuration& to,
    const Configuration& to_velocity, const Configuration& to_acceleration,
    const JointLimits& limits, double delta_time) {
    online::OnlineRequest r;
    r.start_position = from;
    r.start_velocity = from_velocity;
    r.start_acceleration = from_acceleration;
    r.goal_position = to;
    r.goal_velocity = to_velocity;
    r.goal_acceleration = to_acceleration;
    r.limits = limits;
    r.delta_time = delta_time;
    auto motion = online::plan_online(r);
    if (!motion) return tl::unexpected(PlanningError::JointLimitsExceeded);
    return std::make_shared<const online::OnlineTrajectory>(std::move(*motion));
}

// Whether the request starts or ends with something the joint-space search
// does not plan: a linear section, or a start or goal in motion.
bool has_special_ends(const PlanRequest& request) {
    const auto moving = [](const PointOrRegion& point) {
        const auto* waypoint = std::get_if<Waypoint>(&point);
        if (!waypoint) return false;
        for (const auto* list : {&waypoint->velocity, &waypoint->acceleration})
            for (double x : *list)
                if (x != 0.0) return true;
        return false;
    };
    return request.linear_retraction || request.linear_approach || moving(request.start) ||
           moving(request.goal);
}

// The special ends of a request (each timed on its own, from or to rest), and
// the request of the joint-space path between them.
struct Ends {
    // A start in motion brought to rest; the goal reached in motion from rest.
    std::shared_ptr<const JointTrajectory> brake, arrival;
    // The linear sections; empty when absent or of no length.
    std::shared_ptr<cartesian::SectionMotion> retraction, approach;
    Configuration start, goal;  // of the whole motion
    // Velocity and acceleration at the start and goal (zero at rest).
    Configuration start_velocity, start_acceleration, goal_velocity, goal_acceleration;
    // The request of the joint-space path between the sections (from the
    // start and to the goal themselves where they are in motion), and, when
    // braking, between where the brake stops and where the arrival begins.
    PlanRequest between, braked;
};

Expected<Ends> plan_ends(const PlanRequest& request, std::mt19937_64& random) {
    auto resolved = resolve(request, random);
    if (!resolved) return tl::unexpected(resolved.error());
    Ends out;
    out.start = resolved->start;
    out.goal = resolved->goal;
    out.start_velocity = resolved->start_velocity;
    out.start_acceleration = resolved->start_acceleration;
    out.goal_velocity = resolved->goal_velocity;
    out.goal_acceleration = resolved->goal_acceleration;
    Configuration from = resolved->start, to = resolved->goal;
    Configuration stop = from, run_up = to;
    const double dt = request.settings.delta_time;

    // For braking: a start in motion comes to rest first; the goal in motion
    // is reached from rest (the reverse of braking from the goal state run
    // backwards).
    if (resolved->start_moving()) {
        if (request.linear_retraction) return tl::unexpected(PlanningError::NotSupported);
        auto motion = brake(from, resolved->start_velocity, resolved->start_acceleration,
                            request.limits, dt, stop);
        if (!motion) return tl::unexpected(motion.error());
        out.brake = std::move(*motion);
    }
    if (resolved->goal_moving()) {
        if (request.linear_approach) return tl::unexpected(PlanningError::NotSupported);
        Configuration backwards = resolved->goal_velocity;
        for (auto& x : backwards) x = -x;
        auto motion = brake(to, backwards, resolved->goal_acceleration, request.limits, dt, run_up);
        if (!motion) return tl::unexpected(motion.error());
        out.arrival = std::make_shared<const Reversed>(std::move(*motion));
    }

    if (request.linear_retraction || request.linear_approach) {
        std::shared_ptr<RobotArm> arm;
        if (request.robots.size() == 1)
            arm = std::dynamic_pointer_cast<RobotArm>(request.robots.front());
        if (!arm) return tl::unexpected(PlanningError::NotSupported);
        const auto plan =
            [&](const LinearSection& section, const Configuration& reference,
                cartesian::SectionEnd end) -> Expected<std::shared_ptr<cartesian::SectionMotion>> {
            auto motion =
                cartesian::plan_section(arm, reference, end, section, request.limits, dt,
                                        request.checker.get(), request.settings.eps_collision);
            if (!motion) return tl::unexpected(motion.error());
            if (!(motion->duration() > 0.0)) return nullptr;
            return std::make_shared<cartesian::SectionMotion>(std::move(*motion));
        };
        if (request.linear_retraction) {
            auto section =
                plan(*request.linear_retraction, from, cartesian::SectionEnd::Retraction);
            if (!section) return tl::unexpected(section.error());
            out.retraction = std::move(*section);
            if (out.retraction) from = out.retraction->last();
        }
        if (request.linear_approach) {
            auto section = plan(*request.linear_approach, to, cartesian::SectionEnd::Approach);
            if (!section) return tl::unexpected(section.error());
            out.approach = std::move(*section);
            if (out.approach) to = out.approach->first();
        }
    }

    // Between the ends, every point already resolved.
    out.between = request;
    out.between.linear_retraction.reset();
    out.between.linear_approach.reset();
    out.between.start = PointOrRegion{from};
    out.between.goal = PointOrRegion{to};
    out.between.waypoints.clear();
    for (const auto& q : resolved->waypoints) out.between.waypoints.push_back(Point{q});
    if (request.initial_waypoints) {
        out.between.initial_waypoints.emplace();
        for (const auto& q : resolved->initial_waypoints)
            out.between.initial_waypoints->push_back(Point{q});
    }
    out.braked = out.between;
    if (out.brake) out.braked.start = PointOrRegion{stop};
    if (out.arrival) out.braked.goal = PointOrRegion{run_up};
    return out;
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
    request->linear_retraction = *motion.linear_retraction;
    request->linear_approach = *motion.linear_approach;
    for (const auto* section : {&request->linear_retraction, &request->linear_approach})
        if (*section &&
            (!(*section)->offset.is_finite() ||
             !(std::isfinite((*section)->speed) && (*section)->speed >= kMinSectionSpeed)))
            throw TarvoxError(kCategory, section_speed_message((*section)->speed));
    request->path_length_loss_weight = motion.path_length_loss_weight;
    request->orientation_loss_weight = motion.orientation_loss_weight;
    request->orientation_target = motion.orientation_target;
    request->cartesian_tcp_speed_cutoff = motion.cartesian_tcp_speed_cutoff;
    for (double v : {motion.path_length_loss_weight, motion.orientation_loss_weight})
        if (!std::isfinite(v)) throw TarvoxError(kCategory, "A loss weight is not finite.");
    if (motion.cartesian_tcp_speed_cutoff &&
        !(std::isfinite(*motion.cartesian_tcp_speed_cutoff) &&
          *motion.cartesian_tcp_speed_cutoff >= kMinCartesianSpeed))
        throw TarvoxError(kCategory,
                          "The Cartesian TCP speed cutoff must be a finite number of at "
                          "least " +
                              shown(kMinCartesianSpeed) + " m/s, not " +
                              shown(*motion.cartesian_tcp_speed_cutoff) + ".");

    // The planned robots: the motion's robot, else every robot of the environment.
    std::vector<std::shared_ptr<Robot>> planned;
    const auto robots = environment->get_robots();
    if (motion.robot) {
        // A robot made of the environment's arms (a dual-arm robot of two of
        // them) is planned in their place.
        if (std::find(robots.begin(), robots.end(), motion.robot) == robots.end() &&
            !environment->is_made_of_robots(motion.robot))
            throw TarvoxError(kCategory, not_in_environment(*motion.robot));
        planned = {motion.robot};
    } else {
        planned = robots;
    }
    if (planned.empty()) {
        request->error = PlanningError::DegreesOfFreedom;
        return request;
    }
    for (const auto& robot : planned) {
        if (without_joints(*robot)) {
            request->error = PlanningError::DegreesOfFreedom;
            return request;
        }
    }
    for (const auto& robot : planned) {
        request->robots.push_back(robot->clone());
        append_limits(*robot, request->limits, request->current);
    }
    if (!motion.ignore_collisions) {
        check_eps_collision_fits(request->limits.min_position, request->limits.max_position,
                                 s.eps_collision);
        request->checker = environment->make_checker(planned, moving_robots(*this, planned));
    }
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
        throw TarvoxError(kCategory, not_in_environment(*robot));
    }
    if (without_joints(*planned)) {
        copy.error = PlanningError::DegreesOfFreedom;
        return copy;
    }
    copy.robot = planned->clone();
    append_limits(*planned, copy.limits, copy.current);
    if (check_collisions) {
        copy.checker =
            planner.environment->make_checker({planned}, moving_robots(planner, {planned}));
        copy.error = copy_moving(planner, {planned}, true, copy.moving);
    }
    return copy;
}

bool PlannerAccess::clear_of_moving(const PlanRequest& request, const Samples& samples) {
    return tarvox::clear_of_moving(request, samples);
}

std::optional<PlanningError> PlannerAccess::wait_for_moving(const PlanRequest& request,
                                                            Samples& samples,
                                                            const Deadline& deadline) {
    return tarvox::wait_for_moving(request, samples, deadline);
}

PlanningError planning::meets_moving_robot(bool waited) {
    PlanningError error = PlanningError::Collision;
    error.description =
        waited ? "The motion meets a moving robot (a dynamic robot trajectory) on its way, and "
                 "waiting at the start does not clear the way."
               : "The motion meets a moving robot (a dynamic robot trajectory) on its way.";
    return error;
}

namespace {

// Where the optimisation that the minimum budget asks for ends: once the
// minimum (counted from the call's start) is spent, but in time for the stages
// after it (certification, timing, validation) to end within the maximum
// budget, as a rule: they are given as long as the call took up to here (the
// plan made without the minimum went through the same stages) and at least a
// tenth of the maximum. When they run out all the same, the call hands out
// the plan made without the minimum.
Clock::time_point minimum_budget_end(Clock::time_point call_started, float minimum,
                                     const Deadline& deadline) {
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    const auto until = call_started + seconds(minimum);
    if (!deadline) return until;
    const auto now = Clock::now();
    const auto reserve = std::max(now - call_started, (*deadline - call_started) / 10);
    return std::min(until, *deadline - reserve);
}

// The stages after the optimisation take about this long per sample of the
// motion [s] (sampling and validating it, about half that on a desktop).
constexpr double kFinishPerSample = 1e-6;

// A quick lower bound of the time a path takes [s]: each segment at least as
// long as its slowest joint takes at full velocity.
double travel_time(const JointPath& path, const JointLimits& limits) {
    double time = 0.0;
    for (std::size_t k = 1; k < path.size(); ++k) {
        double segment = 0.0;
        for (std::size_t i = 0; i < path[k].size(); ++i)
            segment =
                std::max(segment, std::abs(path[k][i] - path[k - 1][i]) / limits.max_velocity[i]);
        time += segment;
    }
    return time;
}

// Where the shortening and optimisation of a path end under a budget: in time
// for the stages after them (certification, timing, sampling and validation)
// to finish the path found so far, so that the budget ends the optimisation,
// not the plan. Those stages are given a quarter of the budget, at least twice
// what the call took up to here, and on top kFinishPerSample for each sample
// of the path's `duration` (a lower bound will do); but never more than three
// quarters of what is left. Without a budget, none.
Deadline optimisation_end(const Deadline& deadline, std::optional<float> budget, double duration,
                          double delta_time) {
    if (!deadline || !budget) return deadline;
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    const auto now = Deadline::now();
    const auto total = seconds(*budget);
    const auto spent = total - (*deadline - now);
    const double samples = std::isfinite(duration) ? std::max(duration, 0.0) / delta_time : 0.0;
    const auto reserve =
        std::max(total / 4, 2 * spent) + seconds(std::min(samples * kFinishPerSample, 86400.0));
    // The optimisation keeps a quarter of what is left in any case: skipped, it
    // would leave a path slower to finish (a raw search path of many vertices).
    const auto left = std::max(*deadline - now, Clock::duration::zero());
    return Deadline(*deadline - std::min(reserve, left - left / 4));
}

}  // namespace

Expected<std::vector<std::vector<double>>> Planner::search(const PlanRequest& request,
                                                           const FirstFinish& first) {
    const PlannerSettings& s = request.settings;
    const Deadline deadline = deadline_;

    auto resolved = resolve(request, random_);
    if (!resolved) return tl::unexpected(resolved.error());
    if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);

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
    const std::size_t count = stops.size() - 1;
    // Each leg's seed: the straight segment without collision checks; the
    // initial waypoints when the path is free through them; else empty (searched).
    std::vector<JointPath> seeds(count);
    for (std::size_t k = 0; k < count; ++k) {
        const auto& a = stops[k];
        const auto& b = stops[k + 1];
        if (!request.checker) {
            seeds[k] = {a, b};
        } else if (resolved->waypoints.empty() && !resolved->initial_waypoints.empty()) {
            JointPath seeded{a};
            seeded.insert(seeded.end(), resolved->initial_waypoints.begin(),
                          resolved->initial_waypoints.end());
            seeded.push_back(b);
            bool free = true;
            for (std::size_t i = 0; free && i + 1 < seeded.size(); ++i)
                free = request.checker->is_segment_valid(seeded[i], seeded[i + 1], s.eps_collision);
            if (free) seeds[k] = std::move(seeded);
        }
    }

    // The search, shortcutting and optimisation explore with the quick sampled
    // segment check; only the path kept is certified. When it cannot be
    // certified, the leg is planned again with certified checks throughout.
    using Stop = std::function<bool(const JointPath&)>;
    // A leg's path: its seed, else the search's.
    const auto find = [&](std::size_t k, bool certified) -> tl::expected<JointPath, PlanningError> {
        if (!seeds[k].empty()) return seeds[k];
        RrtSettings rrt;
        rrt.steering = s.eps_steering;
        rrt.collision_resolution = s.eps_collision;
        rrt.max_steps = static_cast<std::size_t>(std::min(s.max_steps, 1e15));
        rrt.deadline = deadline;
        rrt.certified = certified;
        auto path =
            rrt_connect(*request.checker, stops[k], stops[k + 1], lower, upper, rrt, random_);
        if (!path) return tl::unexpected(error_of(path.error()));
        return std::move(*path);
    };
    // The shortening and optimisation of a leg's path until `polish` (or until
    // `stop` says so): its versions, oldest (the path given) first.
    const auto polish_leg = [&](JointPath leg, bool certified, const Deadline& polish,
                                const Stop& stop) {
        std::vector<JointPath> versions{leg};
        if (leg.size() > 2) {
            ShortcutSettings shortcut_settings;
            shortcut_settings.attempts = s.shortcut_attempts;
            shortcut_settings.collision_resolution = s.eps_collision;
            shortcut_settings.deadline = polish;
            shortcut_settings.certified = certified;
            shortcut_settings.stop = stop;
            leg = shortcut(*request.checker, std::move(leg), shortcut_settings, random_);
            versions.push_back(leg);
        }
        if (leg.size() > 2) {
            OptimiseSettings o;
            o.max_steps = s.max_optimization_steps;
            o.initial_perturbation_scale = s.initial_perturbation_scale;
            o.perturbation_change_steps = s.perturbation_change_steps;
            o.perturbation_scale_change = s.perturbation_scale_change;
            o.max_break_steps = s.max_break_steps;
            o.meaningful_loss_improvement = s.meaningful_loss_improvement;
            o.collision_resolution = s.eps_collision;
            o.deadline = polish;
            o.certified = certified;
            o.stop = stop;
            leg = optimise(*request.checker, std::move(leg), lower, upper, loss, o, random_);
            // The minimum budget: go on optimising while it lasts.
            if (s.min_calculation_duration && !without_minimum_) {
                const auto until =
                    minimum_budget_end(call_started_, *s.min_calculation_duration, deadline);
                // Each round ends at `until` too, not only at the deadline.
                OptimiseSettings rounds = o;
                rounds.deadline = until;
                while (Clock::now() < until && !polish.expired() && !(stop && stop(leg)))
                    leg = optimise(*request.checker, std::move(leg), lower, upper, loss, rounds,
                                   random_);
            }
            versions.push_back(leg);
        }
        return versions;
    };
    // A leg found and polished; the shortening and optimisation end in time to
    // finish the path they have so far.
    const auto plan_leg =
        [&](std::size_t k, bool certified) -> tl::expected<std::vector<JointPath>, PlanningError> {
        auto leg = find(k, certified);
        if (!leg) return tl::unexpected(leg.error());
        const Deadline polish =
            deadline && leg->size() > 2
                ? optimisation_end(deadline, s.max_calculation_duration,
                                   travel_time(*leg, request.limits), s.delta_time)
                : deadline;
        return polish_leg(std::move(*leg), certified, polish, {});
    };
    // The newest certified version of a leg; else the leg planned again with
    // certified checks.
    const auto keep =
        [&](std::size_t k,
            const std::vector<JointPath>& versions) -> tl::expected<JointPath, PlanningError> {
        auto kept = newest_certified(*request.checker, versions, s.eps_collision, deadline);
        if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
        if (kept) return std::move(*kept);
        auto again = plan_leg(k, true);
        if (!again) return tl::unexpected(again.error());
        return std::move(again->back());
    };
    const auto joined = [](const std::vector<JointPath>& legs) {
        std::vector<std::vector<double>> out;
        for (const auto& leg : legs) {
            // Leg separators: an empty configuration between legs.
            if (!out.empty()) out.emplace_back();
            out.insert(out.end(), leg.begin(), leg.end());
        }
        return out;
    };

    std::vector<JointPath> legs;
    if (!request.checker) {
        legs = seeds;
    } else if (!(deadline && s.max_calculation_duration && first)) {
        for (std::size_t k = 0; k < count; ++k) {
            if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
            auto versions = plan_leg(k, false);
            if (!versions) return tl::unexpected(versions.error());
            auto kept = keep(k, *versions);
            if (!kept) return tl::unexpected(kept.error());
            legs.push_back(std::move(*kept));
        }
    } else {
        // Under a budget, a first trajectory in hand before a long polish.
        // When a leg's polish runs past a quarter of its share of the time
        // that the budget leaves it (see optimisation_end) and, at its rate so
        // far, would run past the share, a first version of the whole path (the
        // legs polished so far as kept, the rest found now where not yet,
        // with the needless vertices of their found paths dropped, each
        // certified) is handed to `first` to be finished. The
        // polish then goes on while the path it has could still be certified
        // and finished in time, by what finishing the first version cost
        // (measured: per certified edge, and the rest per vertex), and the
        // polished path is kept only when there is time to finish it. The
        // first trajectory stands when the polished one is not done in time.
        std::vector<std::optional<JointPath>> found(count);
        const auto seconds = [](double t) {
            return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
        };
        const auto elapsed = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double>(to - from).count();
        };
        // Each leg's first version, certified.
        std::vector<std::optional<JointPath>> firsts(count);
        const auto first_version = [&](std::size_t k) -> std::optional<JointPath> {
            ShortcutSettings drop;  // no attempts: the needless vertices dropped only
            drop.attempts = 0;
            drop.collision_resolution = s.eps_collision;
            drop.deadline = deadline;
            drop.certified = false;
            if (!found[k]) {
                auto leg = find(k, false);
                if (!leg) return std::nullopt;
                found[k] = std::move(*leg);
            }
            const JointPath& path = *found[k];
            std::vector<JointPath> versions{path};
            if (path.size() > 2)
                versions.push_back(shortcut(*request.checker, path, drop, random_));
            if (auto kept = newest_certified(*request.checker, versions, s.eps_collision, deadline))
                return kept;
            if (deadline.expired()) return std::nullopt;
            auto again = find(k, true);
            if (!again) return std::nullopt;
            drop.certified = true;
            return shortcut(*request.checker, std::move(*again), drop, random_);
        };
        struct FirstTrajectory {
            bool tried = false, finished = false;
            double per_edge = 0.0, finishing = 0.0;  // [s]
            std::size_t vertices = 1;
        } made;
        const auto make_first = [&](std::size_t k) {
            made.tried = true;
            const auto began = Deadline::now();
            std::vector<JointPath> whole(legs.begin(), legs.end());
            std::size_t edges = 0;
            for (std::size_t j = k; j < count; ++j) {
                if (!firsts[j]) {
                    firsts[j] = first_version(j);
                    if (!firsts[j]) return;
                    edges += firsts[j]->size() - 1;
                }
                whole.push_back(*firsts[j]);
            }
            const auto certified = Deadline::now();
            if (deadline.expired() || !first(joined(whole))) return;
            made.finished = true;
            made.per_edge =
                elapsed(began, certified) / static_cast<double>(std::max<std::size_t>(edges, 1));
            made.finishing = elapsed(certified, Deadline::now());
            made.vertices = 0;
            for (const auto& leg : whole) made.vertices += leg.size();
            first_cost_ = elapsed(began, Deadline::now());
        };
        // What certifying and finishing the whole path costs with leg k at
        // `vertices` [s].
        const auto finishing = [&](std::size_t k, std::size_t vertices) {
            std::size_t whole = vertices;
            for (std::size_t j = 0; j < count; ++j)
                if (j != k) whole += j < k ? legs[j].size() : firsts[j] ? firsts[j]->size() : 2;
            return made.per_edge * static_cast<double>(vertices - 1) +
                   made.finishing * std::max(1.0, static_cast<double>(whole) /
                                                      static_cast<double>(made.vertices));
        };
        // With a first trajectory in hand, the polish goes on while the path
        // so far could be finished in twice the time that finishing measures.
        constexpr double kFinishingMargin = 2.0;
        // The first trajectory is made early enough to cost three times what
        // the last one did (the planner's own measure, from an earlier call).
        constexpr double kFirstMargin = 3.0;
        for (std::size_t k = 0; k < count; ++k) {
            if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
            if (!found[k]) {
                auto leg = find(k, false);
                if (!leg) return tl::unexpected(leg.error());
                found[k] = std::move(*leg);
            }
            const JointPath& leg = *found[k];
            const auto began = Deadline::now();
            const Deadline polish =
                optimisation_end(deadline, s.max_calculation_duration,
                                 travel_time(leg, request.limits), s.delta_time);
            const auto legs_left = static_cast<Clock::rep>(count - k);
            const auto share = began + (*polish - began) / legs_left;
            // A quarter through the share, or earlier where the first version
            // last cost more than a third of what would be left.
            const auto checkpoint =
                std::max(began, std::min(began + (share - began) / 4,
                                         *deadline - seconds(kFirstMargin * first_cost_)));
            // The polish reads `stop` once per shortcut attempt and per
            // optimisation step: at the rate so far, would it run past its share?
            const double steps = static_cast<double>(s.shortcut_attempts) +
                                 static_cast<double>(s.max_optimization_steps);
            double read = 0.0;
            const auto runs_long = [&](Clock::time_point now) {
                return read <= 1.0 || now + (now - began) * ((steps - read) / read) > share;
            };
            const Stop stop = [&](const JointPath& path) {
                read += 1.0;
                auto now = Deadline::now();
                if (!made.tried && now >= checkpoint && runs_long(now)) {
                    make_first(k);
                    now = Deadline::now();
                }
                if (!made.finished) return now >= share;
                const auto latest =
                    *deadline - seconds(kFinishingMargin * finishing(k, path.size()));
                return now >= began + (latest - began) / legs_left;
            };
            auto versions = leg.size() > 2 ? polish_leg(leg, false, deadline, stop)
                                           : std::vector<JointPath>{leg};
            if (!firsts[k]) {
                auto kept = keep(k, versions);
                if (!kept) return tl::unexpected(kept.error());
                legs.push_back(std::move(*kept));
                continue;
            }
            // The polished path when it can still be certified and finished in
            // time; else the first version.
            versions.erase(versions.begin());
            std::optional<JointPath> kept;
            if (!versions.empty() &&
                Deadline::now() + seconds(finishing(k, versions.back().size())) < *deadline)
                kept = newest_certified(*request.checker, versions, s.eps_collision, deadline);
            if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
            legs.push_back(kept ? std::move(*kept) : *firsts[k]);
        }
    }
    return joined(legs);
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

void Planner::set_pre_eps_steering(double value) {
    pre_eps_steering = checked_setting("pre_eps_steering", value, SettingRange::Positive);
}

void Planner::set_pre_eps_collision(double value) {
    pre_eps_collision = checked_eps_collision(value);
}

void Planner::set_pre_max_steps(double value) {
    pre_max_steps = checked_setting("pre_max_steps", value, SettingRange::WholeSteps);
}

void Planner::set_initial_perturbation_scale(double value) {
    initial_perturbation_scale =
        checked_setting("initial_perturbation_scale", value, SettingRange::NonNegative);
}

void Planner::set_perturbation_scale_change(double value) {
    perturbation_scale_change =
        checked_setting("perturbation_scale_change", value, SettingRange::NonNegative);
}

void Planner::set_meaningful_loss_improvement(double value) {
    meaningful_loss_improvement =
        checked_setting("meaningful_loss_improvement", value, SettingRange::NonNegative);
}

void Planner::set_min_calculation_duration(std::optional<double> value) {
    const auto budget = checked_budget("min_calculation_duration", value);
    check_calculation_durations(budget, max_calculation_duration);
    min_calculation_duration = budget;
}

void Planner::set_max_calculation_duration(std::optional<double> value) {
    const auto budget = checked_budget("max_calculation_duration", value);
    check_calculation_durations(min_calculation_duration, budget);
    max_calculation_duration = budget;
}

Expected<Trajectory> Planner::run(const PlanRequest& request) {
    std::lock_guard lock(mutex_);
    const auto started = Clock::now();
    // The budget covers the whole call, validation included; a job's nested
    // runs keep the budget of the call they belong to.
    if (runs_++ == 0) {
        deadline_ = Deadline::after(request.settings.max_calculation_duration);
        call_started_ = started;
    }
    struct Leave {
        Planner& planner;
        ~Leave() {
            if (--planner.runs_ == 0) planner.deadline_ = {};
        }
    } leave{*this};
    // The checks read the budget too, inside a certified segment or a depth map.
    const collision::StopWhen stop([this] { return deadline_.expired(); });
    // Set when the result is a trajectory finished before the budget ran out
    // (the first trajectory of a search, handed out after a later stage ran
    // out of it).
    bool finished_in_time = false;
    const auto finish = [&](Expected<Trajectory> result) {
        // Whatever was found after the budget ran out is not handed out.
        if (deadline_.expired() && !finished_in_time) {
            if (result) {
                const std::size_t count = result->size();
                release(std::move(*result), count);
            }
            result = tl::unexpected(PlanningError::PathNotFound);
        }
        last_calculation_duration = std::chrono::duration<double>(Clock::now() - started).count();
        return result;
    };
    if (request.error) return finish(tl::unexpected(*request.error));

    // Special ends first (linear sections, a start or goal in motion); the
    // joint-space path runs between them.
    std::optional<Ends> ends;
    if (has_special_ends(request)) {
        auto planned = plan_ends(request, random_);
        if (!planned) return finish(tl::unexpected(planned.error()));
        ends = std::move(*planned);
    }
    const auto* retraction = ends ? ends->retraction.get() : nullptr;
    const auto* approach = ends ? ends->approach.get() : nullptr;

    // The searched path (its legs) timed between the ends and validated.
    // `direct`: a start in motion, or a smooth retraction's far end, goes on
    // by an online leg that joins the path on its first segment (and a goal in
    // motion, or a smooth approach, is reached likewise from its last one);
    // otherwise the motion is at rest there (a moving start braked to rest
    // before the path, which then starts where it stops).
    // `around`: the checker the legs were searched with, when not the request's.
    // `blending`: under a budget, the share of what is left that the search
    // for blends at the via points may take.
    const auto time_legs = [&](const std::vector<JointPath>& legs, bool direct,
                               const collision::Checker* around = nullptr,
                               double blending = 0.75) -> Expected<Trajectory> {
        last_intermediate_positions.clear();
        const auto keep = [&](const Configuration& q) {
            if (last_intermediate_positions.empty() || last_intermediate_positions.back() != q)
                last_intermediate_positions.push_back(q);
        };
        if (ends) keep(ends->start);
        if (retraction) keep(retraction->first());
        for (const auto& leg : legs)
            for (const auto& q : leg) keep(q);
        if (approach) keep(approach->last());
        if (ends) keep(ends->goal);

        const Configuration& start = ends ? ends->start : legs.front().front();
        const Configuration& goal = ends ? ends->goal : legs.back().back();
        const collision::Checker* checker = around ? around : request.checker.get();
        const JointLimits& limits = request.limits;
        const double dt = request.settings.delta_time;
        BlendOptions options;
        options.checker = checker;
        options.deadline = deadline_;
        // Under a budget, blends are searched in the share `blending` of what
        // is left: the via points after that are passed at rest, and sampling
        // and validation have the rest.
        if (deadline_) {
            const auto now = Deadline::now();
            options.blend_deadline = Deadline(
                now + std::chrono::duration_cast<Clock::duration>((*deadline_ - now) * blending));
        }
        const Configuration rest(start.size(), 0.0);
        // The states the path leaves and reaches in motion (direct only): a
        // smooth retraction's end or a moving start; a smooth approach's
        // start or a moving goal.
        struct Moving {
            Configuration velocity, acceleration;
        };
        std::optional<Moving> leave, reach;
        if (direct && retraction && retraction->smooth()) {
            leave.emplace();
            retraction->far_state(leave->velocity, leave->acceleration);
        } else if (direct && ends->brake) {
            leave = Moving{ends->start_velocity, ends->start_acceleration};
        }
        if (direct && approach && approach->smooth()) {
            reach.emplace();
            approach->far_state(reach->velocity, reach->acceleration);
        } else if (direct && ends->arrival) {
            reach = Moving{ends->goal_velocity, ends->goal_acceleration};
        }
        // The legs timed. A leg that leaves (reaches) a moving state starts
        // (ends) with an online leg; with `join` > 0 that leg joins the
        // blended path on its way, at that share of its first (last) segment's
        // own time, instead of at rest at its first (last) via point.
        using Parts = std::vector<std::shared_ptr<const JointTrajectory>>;
        const auto build = [&](double join) -> Expected<Parts> {
            Parts timed;
            for (std::size_t i = 0; i < legs.size(); ++i) {
                const JointPath& points = legs[i];
                const bool head = leave && i == 0 && points.size() >= 2;
                const bool tail = reach && i + 1 == legs.size() && points.size() >= 2;
                const auto push_online = [&](const Configuration& from, const Moving* out,
                                             const Configuration& to,
                                             const Moving* in) -> std::optional<PlanningError> {
                    auto leg = online_leg(
                        from, out ? out->velocity : rest, out ? out->acceleration : rest, to,
                        in ? in->velocity : rest, in ? in->acceleration : rest, limits, dt);
                    if (!leg) return leg.error();
                    timed.push_back(std::move(*leg));
                    return std::nullopt;
                };
                const JointPath body(points.begin() + (head ? 1 : 0),
                                     points.end() - (tail ? 1 : 0));
                if (body.size() < 2 && (head || tail)) {
                    // Straight from the moving state on: to the other end, or
                    // to rest at the one via point between.
                    if (body.empty()) {
                        if (auto e = push_online(points.front(), &*leave, points.back(), &*reach))
                            return tl::unexpected(*e);
                        continue;
                    }
                    if (head)
                        if (auto e = push_online(points.front(), &*leave, body.front(), nullptr))
                            return tl::unexpected(*e);
                    if (tail)
                        if (auto e = push_online(body.front(), nullptr, points.back(), &*reach))
                            return tl::unexpected(*e);
                    continue;
                }
                auto blended = BlendedPath::plan(body, limits, options);
                if (!blended) return tl::unexpected(error_of(blended.error()));
                auto path = std::make_shared<const BlendedPath>(std::move(*blended));
                const double duration = path->duration();
                const auto starts = path->start_times();
                double from = 0.0, to = duration;
                if (join > 0.0 && head) from = join * (starts.size() > 1 ? starts[1] : duration);
                if (join > 0.0 && tail && !starts.empty())
                    to = duration - join * (duration - starts.back());
                if (!(from < to)) from = 0.0, to = duration;
                Configuration p, v, a;
                if (head) {
                    path->state(from, p, v, a);
                    const Moving joined{v, a};
                    if (auto e = push_online(points.front(), &*leave, p, &joined))
                        return tl::unexpected(*e);
                }
                if (from > 0.0 || to < duration)
                    timed.push_back(std::make_shared<Window>(path, from, to));
                else
                    timed.push_back(path);
                if (tail) {
                    path->state(to, p, v, a);
                    const Moving joined{v, a};
                    if (auto e = push_online(p, &joined, points.back(), &*reach))
                        return tl::unexpected(*e);
                }
            }
            return timed;
        };

        // The sections were timed on their own sample grid; joined to the rest
        // they are sampled at other instants, which may break a limit by a
        // rounding's worth: they are run slower then.
        constexpr int kSectionSlowdowns = 8;
        constexpr double kSectionSlowdown = 0.9;
        // Joining the path on its way first, where there is a moving state;
        // stopping at the via point is the last resort.
        std::vector<double> joins{0.0};
        if (leave || reach) joins = {0.5, 0.25, 0.0};
        PlanningError failure = PlanningError::Internal;
        for (const double join : joins) {
            if (deadline_.expired()) return tl::unexpected(PlanningError::PathNotFound);
            auto built = build(join);
            if (!built) {
                failure = built.error();
                continue;
            }
            const Parts& timed = *built;
            for (int attempt = 0;; ++attempt) {
                std::vector<std::shared_ptr<const JointTrajectory>> parts;
                if (retraction) parts.push_back(ends->retraction);
                parts.insert(parts.end(), timed.begin(), timed.end());
                if (approach) parts.push_back(ends->approach);
                std::shared_ptr<const JointTrajectory> middle = std::make_shared<Sequence>(parts);

                // The TCP speed cut-off: run the motion (between a moving start's
                // and goal's own legs, whose speeds are given) slower where needed.
                if (request.cartesian_tcp_speed_cutoff && request.robots.size() == 1) {
                    if (auto arm = std::dynamic_pointer_cast<RobotArm>(request.robots.front())) {
                        const double duration = middle->duration();
                        const double step = std::min(dt, duration / 200.0);
                        double fastest = 0.0;
                        Configuration p, v, a;
                        std::size_t looked = 0;
                        for (double t = 0.0; t <= duration + step; t += step > 0 ? step : 1.0) {
                            // A million states at the finest step: the budget is read as they go.
                            if (++looked % 1024 == 0 && deadline_.expired())
                                return tl::unexpected(PlanningError::PathNotFound);
                            middle->state(std::min(t, duration), p, v, a);
                            fastest = std::max(fastest, arm->calculate_tcp_speed(p, v));
                            if (step <= 0) break;
                        }
                        // Sampled speeds can miss the peak by a little: keep 2 % in hand.
                        const double factor =
                            *request.cartesian_tcp_speed_cutoff / (fastest * 1.02);
                        if (fastest > 0.0 && factor < 1.0)
                            middle = std::make_shared<Slowed>(std::move(middle), factor);
                    }
                }
                std::shared_ptr<const JointTrajectory> motion = middle;
                if (!direct && ends && (ends->brake || ends->arrival)) {
                    std::vector<std::shared_ptr<const JointTrajectory>> whole;
                    if (ends->brake) whole.push_back(ends->brake);
                    whole.push_back(middle);
                    if (ends->arrival) whole.push_back(ends->arrival);
                    motion = std::make_shared<Sequence>(std::move(whole));
                }

                auto samples = sample(*motion, dt, start, goal, deadline_);
                if (!samples) {
                    failure = samples.error() == StageFailure::TooManySamples
                                  ? too_many_samples_error(PlanningError::NotSupported,
                                                           "The motion", motion->duration(), dt,
                                                           "split it into shorter motions")
                                  : error_of(samples.error());
                    break;
                }
                const auto valid = validate(*samples, dt, start, goal, limits, checker, {},
                                            motion.get(), nullptr, deadline_);
                if (!valid) {
                    const std::size_t count = samples->size();
                    release(std::move(*samples), count);
                    if ((retraction || approach) && cartesian::is_limit_failure(valid.error()) &&
                        attempt < kSectionSlowdowns) {
                        if (retraction) ends->retraction->slow_down(kSectionSlowdown);
                        if (approach) ends->approach->slow_down(kSectionSlowdown);
                        continue;
                    }
                    failure = ends && valid.error() == StageFailure::InconsistentSamples
                                  ? PlanningError::InverseKinematics
                                  : error_of(valid.error());
                    break;
                }
                if (const auto met = wait_for_moving(request, *samples, deadline_)) {
                    failure = *met;
                    break;
                }
                // Built within the budget, or not at all.
                auto trajectory =
                    to_trajectory(std::move(*samples), request.motion_name, deadline_);
                if (!trajectory) return tl::unexpected(PlanningError::PathNotFound);
                return std::move(*trajectory);
            }
        }
        return tl::unexpected(failure);
    };

    // `with_first`: under a budget, the search may hand over a first version
    // of its path before a long polish (see `search`); finished here, that
    // trajectory is handed out when the polished one is not finished in time,
    // or not faster.
    const auto plan_between = [&](bool direct, bool with_first = true) -> Expected<Trajectory> {
        finished_in_time = false;
        const PlanRequest& searched = !ends ? request : direct ? ends->between : ends->braked;
        std::optional<Trajectory> first;
        std::vector<std::vector<double>> first_joined;
        std::vector<Configuration> first_path;
        const auto finish_first = [&](const std::vector<std::vector<double>>& path) {
            // Quickly: the optimised path is to be finished after it.
            auto timed = time_legs(legs_of(path), direct, nullptr, 0.5);
            if (!timed || deadline_.expired()) {
                if (timed) {
                    const std::size_t count = timed->size();
                    release(std::move(*timed), count);
                }
                return false;
            }
            first = std::move(*timed);
            first_joined = path;
            first_path = last_intermediate_positions;
            return true;
        };
        auto joined = with_first ? search(searched, finish_first) : search(searched);
        if (first) {
            const auto hand_out_first = [&]() -> Expected<Trajectory> {
                last_intermediate_positions = first_path;
                finished_in_time = true;
                return std::move(*first);
            };
            if (!joined || *joined == first_joined) return hand_out_first();
            auto timed = time_legs(legs_of(*joined), direct);
            if (timed && !deadline_.expired() && timed->duration < first->duration) {
                const std::size_t count = first->size();
                release(std::move(*first), count);
                finished_in_time = true;
                return timed;
            }
            if (timed) {
                const std::size_t count = timed->size();
                release(std::move(*timed), count);
            }
            return hand_out_first();
        }
        if (!joined) return tl::unexpected(joined.error());
        auto timed = time_legs(legs_of(*joined), direct);
        if (timed || !searched.checker || !met_moving_robot(timed.error())) return timed;
        // No wait clears the way: search again around where the moving
        // robots come to rest (a robot that parks in the way), then wait for
        // them to pass; the first failure stands when that does not do.
        PlanRequest around = searched;
        around.checker = std::make_shared<WithParked>(searched.checker, request.moving);
        auto again = search(around);
        if (!again) return timed;
        auto retimed = time_legs(legs_of(*again), direct, around.checker.get());
        return retimed ? std::move(retimed) : std::move(timed);
    };

    // A minimum budget: first a plan without it, then one whose optimisation
    // goes on until the minimum is spent (and ends in time for its last stages,
    // which may still run out of budget); the faster valid one is handed out.
    // The first, found in time, is handed out even when the second runs out:
    // a minimum equal to the maximum plans, and returns at the maximum.
    const auto finish_with_minimum = [&]() -> Expected<Trajectory> {
        without_minimum_ = true;
        auto first = plan_between(false);
        without_minimum_ = false;
        if (!first || deadline_.expired()) return finish(std::move(first));
        // A straight segment (free, so searched no further) has nothing to optimise.
        const auto first_path = last_intermediate_positions;
        if (first_path.size() <= 2) return finish(std::move(first));
        // The first plan stands when this one runs out.
        auto second = plan_between(false, false);
        const bool in_time = !deadline_.expired();
        if (!second || !in_time || second->duration >= first->duration) {
            second = std::move(first);
            last_intermediate_positions = first_path;
        }
        last_calculation_duration = std::chrono::duration<double>(Clock::now() - started).count();
        return second;
    };

    // A start or goal in motion is first left or reached directly; where that
    // breaks a limit or collides, the motion comes to rest there instead, and
    // the path is searched from where it stops. (With a TCP speed cut-off,
    // which slows everything but a given start or goal state, a moving start
    // or goal is always braked.)
    const bool moving_point = ends && (ends->brake || ends->arrival);
    const bool smooth = (retraction && retraction->smooth()) || (approach && approach->smooth());
    const auto rest_at_sections = [&] {
        if (retraction) ends->retraction->set_smooth(false);
        if (approach) ends->approach->set_smooth(false);
    };
    if (moving_point && !request.cartesian_tcp_speed_cutoff) {
        auto direct = plan_between(true);
        if (direct) return finish(std::move(direct));
    }
    if (moving_point || !smooth) {
        rest_at_sections();
        if (!ends && request.settings.min_calculation_duration) return finish_with_minimum();
        return finish(plan_between(false));
    }
    // Smooth transitions at the sections: on the same path, the motion that
    // passes the sections' far ends in motion and the one that stops there;
    // the shorter valid one is kept (going on in motion pays unless the path
    // turns back).
    auto joined = search(ends->between);
    if (!joined) return finish(tl::unexpected(joined.error()));
    const auto legs = legs_of(*joined);
    auto passing = time_legs(legs, true);
    const auto passing_path = last_intermediate_positions;
    rest_at_sections();
    auto stopping = time_legs(legs, false);
    if (passing && (!stopping || passing->duration <= stopping->duration)) {
        last_intermediate_positions = passing_path;
        return finish(std::move(passing));
    }
    return finish(std::move(stopping));
}

Expected<PathCommand> Planner::run_path(const PlanRequest& request) {
    // Held across the plan and the read of its path: another plan on this
    // planner cannot replace the path in between.
    std::lock_guard lock(mutex_);
    auto trajectory = run(request);
    if (!trajectory) return tl::unexpected(trajectory.error());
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
