#pragma once

#include "tarvox/motions/path.hpp"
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

struct PathFollowingResult {
    Trajectory trajectory;
    //! The TCP speed of the cruise [m/s]: the requested one, or the lowered one
    //! with soft failure.
    double feasible_velocity = 0.0;
};

//! The arm's TCP follows `path` (arc-length parametrised; every sample's TCP
//! on the path within a micrometre) at `velocity` [m/s]: a constant speed
//! between jerk-limited ramps from and to rest at the ends (a path too short to
//! reach that speed never cruises). `start` is the joint position at the path's
//! start (its TCP there within a micrometre, else a TarvoxError). Joint
//! positions by inverse kinematics continued from the start, as for
//! plan_linear_motion (InverseKinematics on a branch change, a singularity or a
//! point out of reach).
//!
//! When the requested speed needs more than the joint velocity, acceleration
//! or jerk limits allow anywhere on the path: with `soft_failure` the speed is
//! lowered to the highest one that keeps them (or one up to 8% lower whose
//! ramps leave more acceleration, when that motion is shorter) and reported
//! as `feasible_velocity`; without it, JointLimitsExceeded. Where segments of
//! different curvature meet (a line and a blend arc), the joints' accelerations
//! jump at any constant speed: the limits are then kept as the motion sampled
//! every `delta_time` shows them (divided differences), so the feasible speed
//! there grows with the time step (about as its square root). A path whose
//! orientation rate jumps (two straight segments of different rates of turn
//! meeting without a blend, or a user's arc that turns the tool next to a
//! line) makes the joint velocities jump, which only a very low speed keeps
//! within the jerk limits; the blends of Path::from_waypoints take over their
//! neighbours' rates of turn and have no such jumps.
//!
//! A motion that would take more than 2 million samples at `delta_time` (over
//! 2 hours at 4 ms: a very slow speed, requested or found by soft failure)
//! is refused with JointLimitsExceeded before it is sampled, so a trajectory
//! never grows beyond that. Position bounds give JointLimitsExceeded, a
//! collision with `checker` gives Collision, and once `deadline` has passed
//! (read between steps of bounded work) the plan is PathNotFound.
//! Throws TarvoxError for a path longer than a plan can hold (its joint curve
//! on a grid of 0.5 mm has at most 500,000 points: 250 m of path), naming the
//! angle of a circular path of many turns and the largest one its radius allows.
void check_path_size(const Path& path);

Expected<PathFollowingResult> plan_path_following(const RobotArm& arm, const Configuration& start,
                                                  const Path& path, double velocity,
                                                  bool soft_failure, const JointLimits& limits,
                                                  double delta_time,
                                                  const collision::Checker* checker = nullptr,
                                                  const Deadline& deadline = {});

}  // namespace tarvox::planning
