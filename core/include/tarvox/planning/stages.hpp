#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tarvox/planning/planning_error.hpp"

namespace tarvox::planning {

//! One joint configuration of the planned joint space.
using Configuration = std::vector<double>;

//! A joint-space polyline: the configurations a motion passes through, in order.
using JointPath = std::vector<Configuration>;

//! Why a planning stage gave no result. Stages return these as values (never
//! throw for a planning failure); the planner maps them onto its public errors.
enum class StageFailure {
    InvalidInput,         //!< wrong sizes, non-finite values, non-positive limits or time step
    StartInCollision,     //!< the start configuration is not free
    GoalInCollision,      //!< the goal configuration is not free
    PathNotFound,         //!< the search budget was spent without connecting start and goal
    PositionLimit,        //!< a position outside the joint limits
    VelocityLimit,        //!< a velocity above its limit
    AccelerationLimit,    //!< an acceleration above its limit
    JerkLimit,            //!< a jerk above its limit
    StartMismatch,        //!< the first sample is not the start
    GoalMismatch,         //!< the last sample is not the goal
    Timing,               //!< sample times do not start at 0 and step by the time step
    InconsistentSamples,  //!< sampled velocities or accelerations do not match the positions
    Collision,            //!< a state between or at the samples is not free
    TooManySamples,       //!< the trajectory would take more than tarvox::max_samples samples
};

//! A short English name of the failure, for logs and messages.
std::string to_string(StageFailure failure);

//! The public error a stage failure stands for: collisions as Collision, limits
//! as JointLimitsExceeded, PathNotFound as itself, too many samples as
//! NotSupported, anything else as Internal.
PlanningError error_of(StageFailure failure);

//! Kinematic limits per joint. Velocity, acceleration and jerk limits must be
//! positive and finite; position bounds are optional (both empty: unchecked).
struct JointLimits {
    std::vector<double> max_velocity;
    std::vector<double> max_acceleration;
    std::vector<double> max_jerk;
    std::vector<double> min_position;
    std::vector<double> max_position;

    std::size_t size() const { return max_velocity.size(); }
    //! True when the velocity, acceleration and jerk limits have `n` positive,
    //! finite values each and the position bounds are empty or `n` ordered finite pairs.
    bool is_valid(std::size_t n) const;
    bool has_position_limits() const { return !min_position.empty(); }
};

//! True when every value is finite.
bool all_finite(const std::vector<double>& values);

}  // namespace tarvox::planning
