#pragma once

// What the jobs of the motion kinds need of the planner beyond its public
// interface: its lock and random generator, and the copies every job takes.
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "tarvox/planning/planner.hpp"
#include "tarvox/planning/resolve.hpp"
#include "tarvox/planning/time_parameterisation.hpp"

namespace tarvox::planning {

//! The copies a job of one robot takes when it is prepared.
struct RobotCopy {
    //! Set when the robot cannot be planned in this planner's environment.
    std::optional<PlanningError> error;
    //! A clone of the planned robot (its own position and limits).
    std::shared_ptr<Robot> robot;
    JointLimits limits;
    //! The robot's current joint position.
    Configuration current;
    //! Snapshot of the collision model over the robot's joints; empty when
    //! collisions are not checked.
    std::shared_ptr<const collision::Checker> checker;
    //! The planner's moving robots, when collisions are checked.
    std::vector<PlanRequest::Moving> moving;
    double delta_time{0.004};
};

struct PlannerAccess {
    static std::unique_lock<std::recursive_mutex> lock(Planner& planner) {
        return std::unique_lock(planner.mutex_);
    }
    static std::mt19937_64& random(Planner& planner) { return planner.random_; }

    //! The copies for planning `robot` (empty: the environment's only robot).
    //! A robot outside the environment is a TarvoxError naming it when
    //! collisions are checked and allowed otherwise; an environment with no robot
    //! or several and no robot named is DegreesOfFreedom / NotSupported. Limits
    //! outside the planning range (planner_limits.hpp) are a TarvoxError.
    static RobotCopy copy_robot(const Planner& planner, const std::shared_ptr<Robot>& robot,
                                bool check_collisions);

    //! Every sample of a trajectory of the request's planned space, and every
    //! step between two samples, free of the request's moving robots.
    static bool clear_of_moving(const PlanRequest& request, const Samples& samples);
    //! Makes the samples clear of the request's moving robots: leaves them as
    //! they are, or puts a wait at rest at the start before them until the way
    //! is clear (a motion that starts at rest); else `meets_moving_robot()`,
    //! or PathNotFound once the deadline has passed.
    static std::optional<PlanningError> wait_for_moving(const PlanRequest& request,
                                                        Samples& samples, const Deadline& deadline);
};

//! The error of a motion that meets a moving robot however it goes: the
//! Collision code, with a description that says so (and, when `waited`, that
//! waiting at the start did not help either).
PlanningError meets_moving_robot(bool waited = true);

//! A robot's arms: its sub-robots, or the robot itself when it has none.
std::vector<std::shared_ptr<Robot>> arms_of(const std::shared_ptr<Robot>& robot);

}  // namespace tarvox::planning
