/*
 * Builds PlanningError values for planner failures: copies of the general kinds carrying a
 * specific description, plus helpers that word messages about limits, sample counts and
 * collisions. is_general tells whether an error still carries the general description of its code.
 * first_outside finds the joint that outside_limits reports on.
 */
#include "planning/failures.hpp"

#include <cmath>
#include <utility>

#include "planning/planner_limits.hpp"
#include "tarvox/base/checks.hpp"

namespace tarvox::planning {

namespace {

// The general descriptions of the codes, looked up by code.
const PlanningError* general_of(std::int32_t code) {
    // Linear search over the eleven general kinds; a code not among them gives nullptr.
    for (const auto* error :
         {&PlanningError::Success, &PlanningError::Internal, &PlanningError::NotSupported,
          &PlanningError::MotionNotFound, &PlanningError::WaypointRegionMismatch,
          &PlanningError::DegreesOfFreedom, &PlanningError::PathNotFound,
          &PlanningError::InverseKinematics, &PlanningError::JointLimitsExceeded,
          &PlanningError::GoalOutsideLimits, &PlanningError::Collision})
        if (error->code == code) return error;
    return nullptr;
}

}  // namespace

PlanningError described(const PlanningError& kind, std::string description) {
    // The copy keeps the kind's code, and only the description is replaced.
    PlanningError error = kind;
    error.description = std::move(description);
    return error;
}

bool is_general(const PlanningError& error) {
    const auto* general = general_of(error.code);
    // An unknown code, or a description that differs from the general one, counts as specific.
    return general && general->description == error.description;
}

PlanningError outside_limits(const std::string& point, std::size_t joint, double value, double min,
                             double max, const std::string& arm) {
    // Example: for point "The goal", joint 2 and an empty arm, the message reads "The goal lies
    // outside the robot's position limits: joint 2 is at …", with no "of" clause.
    return described(PlanningError::GoalOutsideLimits,
                     point + " lies outside the robot's position limits: joint " +
                         std::to_string(joint) + (arm.empty() ? "" : " of " + arm) + " is at " +
                         shown(value) + ", outside its limits [" + shown(min) + ", " + shown(max) +
                         "].");
}

std::size_t first_outside(std::span<const double> q, std::span<const double> min,
                          std::span<const double> max) {
    // Allows 1e-9 beyond each bound, and stops at the shortest of the three spans. Returns
    // q.size() when no joint is outside.
    for (std::size_t i = 0; i < q.size() && i < min.size() && i < max.size(); ++i)
        if (q[i] < min[i] - 1e-9 || q[i] > max[i] + 1e-9) return i;
    return q.size();
}

PlanningError too_many_samples_error(const PlanningError& kind, const std::string& what,
                                     double duration, double delta_time,
                                     const std::string& instead) {
    // A time step at which it fits (the count is duration / delta_time + 2), kept
    // above the exact one by more than its printed digits may lose.
    const double fitting = duration / (static_cast<double>(max_samples) - 2.0) * (1.0 + 1e-5);
    return described(kind, what + " takes " + shown(duration) + " s, which at delta_time " +
                               shown(delta_time) + " s is more than the " +
                               std::to_string(max_samples) +
                               " samples a trajectory may hold: plan it with a delta_time of at "
                               "least " +
                               shown(fitting) + " s, or " + instead + ".");
}

PlanningError point_in_collision(const std::string& point, const std::string& contact) {
    // An empty contact returns the general Collision unchanged, so is_general holds for it.
    if (contact.empty()) return PlanningError::Collision;
    return described(PlanningError::Collision, point + " is in collision: " + contact + ".");
}

std::string robot_words(const std::string& name, const std::string& model) {
    // An empty name gives "the <model> robot"; otherwise the name is quoted.
    return name.empty() ? "the " + model + " robot" : "the robot \"" + name + "\"";
}

}  // namespace tarvox::planning
