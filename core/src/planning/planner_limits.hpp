#pragma once

// The ranges of a plan's inputs within which the planning stages compute
// reliably (listed in the README). A value outside them is refused with a
// TarvoxError (category "planner") that names it, before any stage runs.

#include <string>

namespace tarvox {
class Robot;
}

namespace tarvox::planning {

//! Every velocity, acceleration and jerk limit of a joint lies in
//! [kMinJointLimit, kMaxJointLimit] (rad/s, rad/s², rad/s³; m for linear joints).
//! A joint also takes at least kMinRampTime to reach its full velocity from rest
//! (velocity / acceleration limit) and its full acceleration (acceleration /
//! jerk limit): the time-optimal profiles are not computed reliably for
//! shorter ramps.
inline constexpr double kMinJointLimit = 1e-3;
inline constexpr double kMaxJointLimit = 1e6;
inline constexpr double kMinRampTime = 1e-3;  // s
//! The planner's time step is at least this [s] (a control rate of 1 MHz).
inline constexpr double kMinDeltaTime = 1e-6;
//! A low-level motion's minimum duration is at most this [s] (one day).
inline constexpr double kMaxMinimumDuration = 86400.0;
//! A motion's Cartesian TCP speed cut-off is at least this [m/s].
inline constexpr double kMinCartesianSpeed = 1e-4;
//! A linear section's speed, a factor on the fastest timing the joint limits
//! allow (values above 1 are taken as 1), is at least this.
inline constexpr double kMinSectionSpeed = 1e-4;

//! The robot's limits: one position range (finite, ordered) and one velocity,
//! acceleration and jerk limit within the range above per degree of freedom.
//! TarvoxError naming the robot, the joint and the value otherwise.
void check_robot_limits(const Robot& robot);

//! The refusal of a linear section whose offset is not finite or whose speed
//! factor is not a finite number of at least kMinSectionSpeed.
std::string section_speed_message(double speed);

//! A value as the messages about these ranges write it (such as 1e-06).
std::string shown(double value);

//! TarvoxError naming the value unless it is a finite time step of at least
//! kMinDeltaTime; returns it.
double checked_delta_time(double delta_time);

}  // namespace tarvox::planning
