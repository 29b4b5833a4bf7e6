#pragma once

#include <span>

#include <tl/expected.hpp>

#include "tarvox/planning/deadline.hpp"
#include "tarvox/planning/stages.hpp"
#include "tarvox/planning/time_parameterisation.hpp"

namespace tarvox::collision {
class Checker;
}

namespace tarvox::planning {

//! Bodies that move on their own clock, such as other robots following their
//! trajectories (each at its time offset), for validating against them.
class MovingObstacles {
public:
    virtual ~MovingObstacles() = default;
    //! Distance (m) between the planned robot(s) at q and the moving bodies at
    //! time t of the validated trajectory; a lower bound, zero or negative when
    //! they touch.
    virtual double clearance(double time, std::span<const double> q) const = 0;
    //! Upper bound on the speed (m/s) of any point of the moving bodies.
    virtual double max_speed() const = 0;
};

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
//!   obstacle are judged as the path planner judged them). With moving
//!   obstacles (which need the checker, for its motion bound), each step also
//!   stays below their clearance at that time, their speed added to ours.
//! The first failure found is returned. Once `deadline` has passed, PathNotFound
//! (the budget is spent; the collision walk reads the clock at every step).
//! The least clearance (m) validation accepts between the states the planning
//! stages checked (they keep `Checker::segment_clearance` there): a grazing pass
//! the planner proved free is free. Checks of a validated motion against other
//! things (robots moving along it) accept it too.
inline constexpr double validated_clearance = 1e-7;

tl::expected<void, StageFailure> validate(const Samples& samples, double delta_time,
                                          const Configuration& start, const Configuration& goal,
                                          const JointLimits& limits,
                                          const collision::Checker* checker = nullptr,
                                          const ValidationTolerance& tolerance = {},
                                          const JointTrajectory* continuous = nullptr,
                                          const MovingObstacles* moving = nullptr,
                                          const Deadline& deadline = {});

}  // namespace tarvox::planning
