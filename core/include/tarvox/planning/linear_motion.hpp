#pragma once

#include <optional>

#include "tarvox/geometry/frame.hpp"
#include "tarvox/planning/planning_error.hpp"
#include "tarvox/planning/stages.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace tarvox {
class RobotArm;
}
namespace tarvox::collision {
class Checker;
}

namespace tarvox::planning {

//! A straight Cartesian motion of the arm's TCP from its pose at `start` (forward
//! kinematics) to `goal` (world coordinates): the position moves along the
//! line, the orientation turns by slerp in step with it, and every sample's TCP
//! lies on that line (within a micrometre). The joint positions come from
//! inverse kinematics continued from the start, each point seeded by the one
//! before, so the motion stays on the start's branch; a joint that would have
//! to move further between two neighbouring path points than the Cartesian step
//! explains (a branch change or a singularity on the line) is an
//! InverseKinematics failure, as is a goal out of reach.
//!
//! Timing: the path parameter follows a rest-to-rest jerk-limited profile
//! (seven phases, a constant-speed cruise between the ramps) whose speed,
//! acceleration and jerk are the largest that keep every joint's velocity,
//! acceleration and jerk within `limits` over the whole line; the sampled
//! trajectory is then validated (finite differences included, the last step
//! shorter than `delta_time` where the duration asks) and slowed down until it
//! passes. Position bounds of `limits` (when given) give JointLimitsExceeded,
//! a colliding state or step with `checker` gives Collision.
//!
//! Bad input (sizes, non-finite values, invalid limits, a non-positive time
//! step) is a TarvoxError("planning", ...).
Expected<Trajectory> plan_linear_motion(const RobotArm& arm, const Configuration& start,
                                        const Frame& goal, const JointLimits& limits,
                                        double delta_time,
                                        const collision::Checker* checker = nullptr);

}  // namespace tarvox::planning
