#pragma once

// Small pieces the jobs of the motion kinds share (plan_linear.cpp,
// plan_low_level.cpp, plan_path_following.cpp).
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "planning/planner_access.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/checker.hpp"
#include "tarvox/planning/planner.hpp"
#include "tarvox/planning/resolve.hpp"
#include "tarvox/planning/trajectory.hpp"
#include "tarvox/planning/validate.hpp"

namespace tarvox::planning::kinds {

inline constexpr const char* kCategory = "planner";

//! Measures a run into the planner's `last_calculation_duration` when it ends
//! (the planner's lock is held by the caller for the whole run).
class RunTimer {
public:
    explicit RunTimer(Planner& planner)
        : planner_(planner), started_(std::chrono::steady_clock::now()) {}
    ~RunTimer() {
        planner_.last_calculation_duration =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    RunTimer(const RunTimer&) = delete;
    RunTimer& operator=(const RunTimer&) = delete;

private:
    Planner& planner_;
    std::chrono::steady_clock::time_point started_;
};

//! Throws TarvoxError unless every value is finite.
inline void require_finite(const std::vector<double>& values, const std::string& what) {
    for (double v : values)
        if (!std::isfinite(v)) throw TarvoxError(kCategory, "The " + what + " is not finite.");
}

//! Every sample, and every step between two samples, clear of the moving
//! robots (each at its time offset), in the planned joints followed by the
//! moving robot's; a pass as close as validation accepts counts as clear.
inline bool clear_of_moving(const std::vector<PlanRequest::Moving>& moving,
                            const Trajectory& trajectory, double resolution) {
    for (const auto& other : moving) {
        Configuration previous;
        for (std::size_t k = 0; k < trajectory.size(); ++k) {
            Configuration q = trajectory.positions[k];
            const auto& at =
                other.trajectory.at_time(trajectory.times[k] - other.time_offset).position;
            q.insert(q.end(), at.begin(), at.end());
            if (k == 0 ? !other.checker->is_valid(q)
                       : !other.checker->is_segment_valid(previous, q, resolution,
                                                          planning::validated_clearance))
                return false;
            previous = std::move(q);
        }
    }
    return true;
}

//! Whether a start given in a list of motions is empty (continues from the
//! previous motion's end).
inline bool is_empty_point(const Point& point) {
    if (const auto* joints = std::get_if<std::vector<double>>(&point)) return joints->empty();
    if (const auto* waypoint = std::get_if<Waypoint>(&point)) return waypoint->position.empty();
    return false;
}

//! The state in which `trajectory` ends, as a waypoint.
inline Waypoint end_of(const Trajectory& trajectory) {
    return Waypoint(trajectory.positions.back(), trajectory.velocities.back(),
                    trajectory.accelerations.back());
}

}  // namespace tarvox::planning::kinds
