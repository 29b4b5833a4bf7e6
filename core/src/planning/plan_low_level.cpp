// Low-level motions: online trajectory generation between joint-space states,
// without collision checks (the robot need not be part of the environment).
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "planning/failures.hpp"
#include "planning/motion_kinds.hpp"
#include "planning/planner_access.hpp"
#include "planning/planner_limits.hpp"
#include "tarvox/base/checks.hpp"
#include "tarvox/planning/job.hpp"
#include "tarvox/planning/online_trajectory.hpp"
#include "tarvox/planning/planner.hpp"

namespace tarvox {

namespace {

using namespace planning;

online::ControlInterface control_of(LowLevelMotion::ControlInterface value) {
    switch (value) {
        case LowLevelMotion::Position:
            return online::ControlInterface::Position;
        case LowLevelMotion::Velocity:
            return online::ControlInterface::Velocity;
    }
    throw TarvoxError(kinds::kCategory, "Unknown control interface of a low-level motion.");
}

online::Synchronization synchronization_of(LowLevelMotion::Synchronization value) {
    switch (value) {
        case LowLevelMotion::Phase:
            return online::Synchronization::Phase;
        case LowLevelMotion::Time:
            return online::Synchronization::Time;
        case LowLevelMotion::TimeIfNecessary:
            return online::Synchronization::TimeIfNecessary;
        case LowLevelMotion::None:
            return online::Synchronization::None;
    }
    throw TarvoxError(kinds::kCategory, "Unknown synchronization of a low-level motion.");
}

online::DurationDiscretization discretization_of(LowLevelMotion::DurationDiscretization value) {
    switch (value) {
        case LowLevelMotion::Continuous:
            return online::DurationDiscretization::Continuous;
        case LowLevelMotion::Discrete:
            return online::DurationDiscretization::Discrete;
    }
    throw TarvoxError(kinds::kCategory, "Unknown duration discretization of a low-level motion.");
}

// A failure of the online generator as the planning error it stands for. Bad
// values were refused while preparing and sizes are checked before the
// generator runs, so InvalidInput left here means a request it cannot take.
PlanningError low_level_error_of(StageFailure failure) {
    return failure == StageFailure::InvalidInput ? PlanningError::NotSupported : error_of(failure);
}

// Largest rounding in a state integrated to the end of a motion [rad or m].
constexpr double kRounding = 1e-9;

bool within(const JointLimits& limits, std::span<const double> q) {
    for (std::size_t i = 0; i < q.size(); ++i)
        if (q[i] < limits.min_position[i] - 1e-9 || q[i] > limits.max_position[i] + 1e-9)
            return false;
    return true;
}

// Samples of the moving joints, with the resting ones put back in at `rest`.
Samples expand(Samples samples, const std::vector<std::size_t>& moving, const Configuration& rest) {
    if (moving.size() == rest.size()) return samples;
    const auto widen = [&](SampleRows& rows, bool positions) {
        SampleRows wide;
        wide.reserve(rows.size(), rest.size());
        Configuration full = positions ? rest : Configuration(rest.size(), 0.0);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t k = 0; k < moving.size(); ++k) full[moving[k]] = rows[r][k];
            wide.push_back(full);
        }
        rows = std::move(wide);
    };
    widen(samples.position, true);
    widen(samples.velocity, false);
    widen(samples.acceleration, false);
    return samples;
}

// Standing still at `rest` for `duration` (only the start when it is 0).
Samples at_rest(const Configuration& rest, double duration, double delta_time, bool discrete) {
    Samples samples;
    const Configuration zero(rest.size(), 0.0);
    const auto add = [&](double t) { samples.push_back(t, rest, zero, zero); };
    if (discrete) duration = std::ceil(duration / delta_time - 1e-9) * delta_time;
    add(0.0);
    for (std::size_t k = 1; k * delta_time < duration * (1.0 - 1e-9); ++k) add(k * delta_time);
    if (duration > 0.0) add(duration);
    return samples;
}

// Up to this many intermediate positions are passed exactly; from this
// number on they are filtered first.
constexpr std::size_t kExactIntermediates = 16;
// How far (rad, in every joint) a dropped intermediate position may lie from
// the polyline through the ones kept.
constexpr double kFilterTolerance = 0.01;

// Largest joint distance of q from the segment a-b (in the max norm, at the
// segment's parameter closest to q in the Euclidean sense).
double distance_to_segment(const Configuration& q, const Configuration& a, const Configuration& b) {
    double dot = 0.0, length2 = 0.0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        dot += (q[i] - a[i]) * (b[i] - a[i]);
        length2 += (b[i] - a[i]) * (b[i] - a[i]);
    }
    const double s = length2 > 0.0 ? std::clamp(dot / length2, 0.0, 1.0) : 0.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < q.size(); ++i)
        worst = std::max(worst, std::abs(q[i] - (a[i] + s * (b[i] - a[i]))));
    return worst;
}

// Many intermediate positions (a densely sampled path) are thinned out with
// the Ramer-Douglas-Peucker simplification of the polyline from the start
// through them to the goal: a position is kept where dropping it would move
// the path by more than the tolerance, so the motion stays close to all of
// them while stopping at far fewer. A handful is taken as given.
JointPath filtered(const Configuration& start, const JointPath& intermediate,
                   const Configuration& goal) {
    if (intermediate.size() < kExactIntermediates) return intermediate;
    JointPath points{start};
    points.insert(points.end(), intermediate.begin(), intermediate.end());
    points.push_back(goal);
    std::vector<bool> keep(points.size(), false);
    keep.front() = keep.back() = true;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, points.size() - 1}};
    while (!stack.empty()) {
        const auto [first, last] = stack.back();
        stack.pop_back();
        double worst = 0.0;
        std::size_t index = first;
        for (std::size_t k = first + 1; k < last; ++k) {
            const double d = distance_to_segment(points[k], points[first], points[last]);
            if (d > worst) {
                worst = d;
                index = k;
            }
        }
        if (worst > kFilterTolerance) {
            keep[index] = true;
            stack.emplace_back(first, index);
            stack.emplace_back(index, last);
        }
    }
    JointPath out;
    for (std::size_t k = 1; k + 1 < points.size(); ++k)
        if (keep[k]) out.push_back(points[k]);
    return out;
}

// The copies a low-level motion plans on: the robot's limits and current
// position, the two waypoints, the intermediate positions and the strategies.
class LowLevelMotionJob final : public Job {
public:
    LowLevelMotionJob(const Planner& planner, const LowLevelMotion& motion)
        : copy_(PlannerAccess::copy_robot(planner, motion.robot, false)),
          name_(motion.name),
          start_(motion.start),
          goal_(motion.goal),
          intermediate_(motion.intermediate_positions),
          minimum_duration_(motion.minimum_duration),
          control_(control_of(motion.control_interface)),
          synchronization_(synchronization_of(motion.synchronization)),
          discretization_(discretization_of(motion.duration_discretization)) {
        start_.check();
        goal_.check();
        for (const auto& q : intermediate_) kinds::require_finite(q, "intermediate position");
        if (minimum_duration_ &&
            !(*minimum_duration_ >= 0.0 && *minimum_duration_ <= planning::kMaxMinimumDuration)) {
            throw TarvoxError(kinds::kCategory, "The minimum duration must lie in [0, " +
                                                    planning::shown(planning::kMaxMinimumDuration) +
                                                    "] s, not " +
                                                    planning::shown(*minimum_duration_) + ".");
        }
    }

    Expected<Trajectory> run(Planner& planner) override {
        const auto lock = PlannerAccess::lock(planner);
        const kinds::RunTimer timer(planner);
        if (copy_.error) return tl::unexpected(*copy_.error);
        const std::size_t n = copy_.limits.size();
        const JointLimits& limits = copy_.limits;
        const bool position = control_ == online::ControlInterface::Position;

        // No start: the robot's current position, at rest.
        const Waypoint start = start_.position.empty() ? Waypoint(copy_.current) : start_;
        const auto sized = [n](const std::vector<double>& v) { return v.empty() || v.size() == n; };
        if (start.position.size() != n || !sized(start.velocity) || !sized(start.acceleration) ||
            (position && goal_.position.size() != n) || !sized(goal_.position) ||
            !sized(goal_.velocity) || !sized(goal_.acceleration))
            return tl::unexpected(PlanningError::DegreesOfFreedom);
        for (const auto& q : intermediate_)
            if (q.size() != n) return tl::unexpected(PlanningError::DegreesOfFreedom);
        // A point outside the position limits, named with its first joint outside them.
        const auto outside = [&](const Configuration& q,
                                 const std::string& point) -> std::optional<PlanningError> {
            const std::size_t i = first_outside(q, limits.min_position, limits.max_position);
            if (i >= q.size()) return std::nullopt;
            return outside_limits(point, i + 1, q[i], limits.min_position[i],
                                  limits.max_position[i]);
        };
        if (auto error = outside(start.position, "The start")) return tl::unexpected(*error);
        if (position) {
            for (std::size_t k = 0; k < intermediate_.size(); ++k)
                if (auto error =
                        outside(intermediate_[k], "Intermediate position " + std::to_string(k + 1)))
                    return tl::unexpected(*error);
            if (auto error = outside(goal_.position, "The goal")) return tl::unexpected(*error);
        }

        const JointPath intermediate =
            position ? filtered(start.position, intermediate_, goal_.position) : JointPath{};

        // Joints that rest where they are throughout (at rest at the start, at
        // every intermediate position and at the goal) stay out of the
        // generator; they keep their position exactly.
        const auto at = [](const std::vector<double>& v, std::size_t i) {
            return v.empty() ? 0.0 : v[i];
        };
        std::vector<std::size_t> moving;
        for (std::size_t i = 0; i < n; ++i) {
            bool still = at(start.velocity, i) == 0.0 && at(start.acceleration, i) == 0.0 &&
                         at(goal_.velocity, i) == 0.0 && at(goal_.acceleration, i) == 0.0;
            if (position) {
                still = still && goal_.position[i] == start.position[i];
                for (const auto& q : intermediate) still = still && q[i] == start.position[i];
            }
            if (!still) moving.push_back(i);
        }
        const auto pick = [&](const std::vector<double>& v) {
            std::vector<double> out;
            if (!v.empty())
                for (std::size_t i : moving) out.push_back(v[i]);
            return out;
        };
        online::OnlineRequest request;
        request.start_position = pick(start.position);
        request.start_velocity = pick(start.velocity);
        request.start_acceleration = pick(start.acceleration);
        if (position) request.goal_position = pick(goal_.position);
        request.goal_velocity = pick(goal_.velocity);
        request.goal_acceleration = pick(goal_.acceleration);
        for (const auto& q : intermediate) request.intermediate_positions.push_back(pick(q));
        request.limits.max_velocity = pick(limits.max_velocity);
        request.limits.max_acceleration = pick(limits.max_acceleration);
        request.limits.max_jerk = pick(limits.max_jerk);
        request.minimum_duration = minimum_duration_;
        request.control = control_;
        request.synchronization = synchronization_;
        request.discretization = discretization_;
        request.delta_time = copy_.delta_time;
        // However long the motion, no more samples than a trajectory may have
        // are taken (checked before they are allocated).
        Samples samples;
        if (moving.empty()) {
            if (too_many_samples(minimum_duration_.value_or(0.0), copy_.delta_time))
                return tl::unexpected(too_many_samples_error(
                    PlanningError::NotSupported, "The minimum duration of the low-level motion",
                    *minimum_duration_, copy_.delta_time, "give a shorter minimum_duration"));
            samples = at_rest(start.position, minimum_duration_.value_or(0.0), copy_.delta_time,
                              discretization_ == online::DurationDiscretization::Discrete);
        } else {
            const auto motion = online::plan_online(request);
            if (!motion) return tl::unexpected(low_level_error_of(motion.error()));
            if (too_many_samples(motion->duration(), copy_.delta_time))
                return tl::unexpected(too_many_samples_error(
                    PlanningError::NotSupported, "The low-level motion", motion->duration(),
                    copy_.delta_time,
                    minimum_duration_ && *minimum_duration_ >= motion->duration()
                        ? "give a shorter minimum_duration"
                        : "split it into shorter motions"));
            samples = expand(motion->sample(copy_.delta_time), moving, start.position);
        }
        if (samples.size() == 0) return tl::unexpected(PlanningError::Internal);
        // A joint that reaches its goal before the motion ends (without
        // synchronisation) keeps its goal state, carried to the end by
        // integration, which can miss it by rounding: put it exactly there.
        for (std::size_t i = 0; i < n; ++i) {
            double& p = samples.position.back()[i];
            double& v = samples.velocity.back()[i];
            double& a = samples.acceleration.back()[i];
            const double goal_velocity = at(goal_.velocity, i);
            if (at(goal_.acceleration, i) != 0.0 || std::abs(a) > kRounding ||
                std::abs(v - goal_velocity) > kRounding)
                continue;
            if (position && goal_velocity == 0.0 && std::abs(p - goal_.position[i]) <= kRounding)
                p = goal_.position[i];
            v = goal_velocity;
            a = 0.0;
        }
        // The generator keeps velocity, acceleration and jerk within their
        // limits but knows no position bounds (with velocity control nothing
        // bounds where the motion ends up).
        for (std::size_t k = 0; k < samples.size(); ++k)
            if (!within(limits, samples.position[k]))
                return tl::unexpected(PlanningError::JointLimitsExceeded);

        Trajectory trajectory = *to_trajectory(std::move(samples), name_);

        planner.last_intermediate_positions.clear();
        planner.last_intermediate_positions.push_back(start.position);
        for (const auto& q : intermediate) planner.last_intermediate_positions.push_back(q);
        planner.last_intermediate_positions.push_back(trajectory.positions.back());
        return trajectory;
    }

    void continue_from(const Trajectory& previous) override {
        if (start_.position.empty() && !previous.empty()) start_ = kinds::end_of(previous);
    }

private:
    RobotCopy copy_;
    std::string name_;
    Waypoint start_, goal_;
    JointPath intermediate_;
    std::optional<double> minimum_duration_;
    online::ControlInterface control_;
    online::Synchronization synchronization_;
    online::DurationDiscretization discretization_;
};

}  // namespace

std::shared_ptr<planning::Job> Planner::prepare(const LowLevelMotion& motion) const {
    return std::make_shared<LowLevelMotionJob>(*this, motion);
}

}  // namespace tarvox
