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
//! Timing: the path speed varies along the line as the joints allow. The
//! candidates are a rest-to-rest jerk-limited profile of the path parameter
//! (seven phases, the largest speed, acceleration and jerk that keep every
//! joint within `limits`, the ramps' bounds taken where the ramps run), also
//! in a parameter warped so that one constant speed of it moves every stretch
//! of the line near its own largest speed; and the time-optimal timing under
//! the joint velocity and acceleration limits (a forward and a backward pass
//! along the line) with its speed averaged over a moving window, which bounds
//! the path jerk. Each is sampled and validated (every joint's velocity,
//! acceleration and jerk by finite differences included, the last step
//! shorter than `delta_time` where the duration asks), slowed down until it
//! passes, then run as fast as validation allows; the shortest wins. A timing
//! of more than 2 million samples at `delta_time` is never sampled (when no
//! shorter one passes: JointLimitsExceeded). Position bounds of `limits` (when
//! given) give JointLimitsExceeded, a colliding state or step with `checker`
//! gives Collision.
//!
//! With `goal_joints` (joint positions whose TCP is at `goal`), the motion
//! ends exactly there: at each point of the line, a redundant arm's joints are
//! the ones nearest (by null-space steps) to the point of the straight
//! joint-space path from start to goal at the same share of the line; where
//! the joints that follow the line cannot end at `goal_joints` (another
//! branch), InverseKinematics.
//!
//! Bad input (sizes, non-finite values, invalid limits, a non-positive time
//! step) is a TarvoxError("planning", ...).
Expected<Trajectory> plan_linear_motion(const RobotArm& arm, const Configuration& start,
                                        const Frame& goal, const JointLimits& limits,
                                        double delta_time,
                                        const collision::Checker* checker = nullptr,
                                        const Configuration* goal_joints = nullptr);

}  // namespace tarvox::planning
