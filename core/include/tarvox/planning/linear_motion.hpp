#pragma once

#include <optional>

#include "tarvox/geometry/frame.hpp"
#include "tarvox/planning/deadline.hpp"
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
//! timing is time-optimal under the joint velocity limits and a share of the
//! acceleration limits (a forward and a backward pass along the line), its
//! speed averaged over a short moving window, which bounds the path jerk;
//! where a joint would come within 2% of a velocity, acceleration or jerk
//! limit (by the chain rule on the grid, then as the sampled motion shows it),
//! the shares of that stretch of the line are lowered and the timing planned
//! again, so that only the stretches that need it (near a singularity) run
//! slower. The grid is refined where the joints move fast along the line. When
//! this finds no timing, a rest-to-rest jerk-limited profile of the path
//! parameter (possibly warped) is searched instead. Each is sampled and
//! validated (every joint's velocity, acceleration and jerk by finite
//! differences included, the last step shorter than `delta_time` where the
//! duration asks). A timing
//! of more than 2 million samples at `delta_time` is never sampled (when no
//! shorter one passes: JointLimitsExceeded). Position bounds of `limits` (when
//! given) give JointLimitsExceeded, a colliding state or step with `checker`
//! gives Collision; once `deadline` has passed (read between steps of bounded
//! work), PathNotFound.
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
                                        const Configuration* goal_joints = nullptr,
                                        const Deadline& deadline = {});

}  // namespace tarvox::planning
