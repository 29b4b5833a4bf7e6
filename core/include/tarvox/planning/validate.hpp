#pragma once

#include <tl/expected.hpp>

#include "tarvox/planning/stages.hpp"
#include "tarvox/planning/time_parameterisation.hpp"

namespace tarvox::collision {
class Checker;
}

namespace tarvox::planning {

struct ValidationTolerance {
    //! Slack on every limit, relative to the limit, for rounding in the differences.
    double relative = 1e-6;
    //! Absolute slack on limits (in the limit's unit).
    double absolute = 1e-9;
};

//! Checks a sampled trajectory before it is handed out:
//! - times start at 0 and step by `delta_time`, the last step at most `delta_time`
//!   (up to 1e-9 of it);
//! - the first position is exactly `start`, the last exactly `goal`;
//! - positions within the position bounds (when given);
//! - velocities, accelerations and jerks within their limits, both the sampled
//!   values and the divided differences of the positions (first, second and
//!   third order, so uneven last steps are judged correctly);
//! - the sampled velocities and accelerations agree with the positions (the
//!   trapezoid rule within the error that the jerk limit allows);
//! - with a checker, every state between the samples is free: from each sample
//!   the motion is bounded by its Taylor expansion with the jerk limit as the
//!   remainder, and the interval is walked by steps whose displacement bound
//!   stays below the clearance (as `Checker::is_segment_valid` does). With the
//!   continuous trajectory the samples came from, the walk follows its exact
//!   positions instead (no remainder to subtract, so states close to an
//!   obstacle are judged as the path planner judged them).
//! The first failure found is returned.
tl::expected<void, StageFailure> validate(const Samples& samples, double delta_time,
                                          const Configuration& start, const Configuration& goal,
                                          const JointLimits& limits,
                                          const collision::Checker* checker = nullptr,
                                          const ValidationTolerance& tolerance = {},
                                          const JointTrajectory* continuous = nullptr);

}  // namespace tarvox::planning
