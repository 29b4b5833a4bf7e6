#pragma once

// The ranges of a plan's inputs within which the planning stages compute
// reliably (listed in the README). A value outside them is refused with a
// TarvoxError (category "planner") that names it, before any stage runs.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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

//! The collision-checking resolution of the search (`pre_eps_collision`, rad)
//! lies in [kMinEpsCollision, kMaxEpsCollision]: finer, a sampled check of one
//! segment takes millions of states; coarser, it sees little but the ends.
inline constexpr double kMinEpsCollision = 1e-4;
inline constexpr double kMaxEpsCollision = 1.0;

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

//! TarvoxError naming `pre_eps_collision` and the value unless it lies in
//! [kMinEpsCollision, kMaxEpsCollision]; returns it.
double checked_eps_collision(double eps_collision);

//! The ranges of the planner's other numeric settings, kept by its setters
//! and checked again by a plan and by the project loader (one definition for
//! all three): TarvoxError naming the setting and its value outside them.
//! - Positive (pre_eps_steering): finite and above 0;
//! - NonNegative (initial_perturbation_scale, perturbation_scale_change,
//!   meaningful_loss_improvement): finite and not below 0;
//! - WholeSteps (pre_max_steps, a count held as a float): as NonNegative, and
//!   a whole number.
//! The counts held as integers (pre_optimization_steps,
//! perturbation_change_steps, max_optimization_steps, max_break_steps) take
//! any unsigned 64-bit integer, up to kMaxStepCount.
enum class SettingRange { Positive, NonNegative, WholeSteps };
double checked_setting(const char* name, double value, SettingRange range);
inline constexpr std::uint64_t kMaxStepCount = std::numeric_limits<std::uint64_t>::max();

//! A calculation budget (`name` is min_ or max_calculation_duration) as the
//! planner keeps it: none, or a finite value of at least 0 s that a 32-bit
//! float holds. TarvoxError naming the setting and the value otherwise.
std::optional<float> checked_budget(const char* name, std::optional<double> seconds);

//! TarvoxError naming `pre_eps_collision` and its value when a joint's
//! position range (from `min` to `max`) holds more than kMaxChecksAcross of its
//! steps: a sampled check of a segment across it (at a quarter of the
//! resolution, as two arms are searched) would take more than the checker
//! takes (1e9 states).
inline constexpr double kMaxChecksAcross = 2.5e8;
void check_eps_collision_fits(const std::vector<double>& min, const std::vector<double>& max,
                              double eps_collision);

//! TarvoxError naming both budgets (and their values) when the minimum
//! calculation duration is above the maximum.
void check_calculation_durations(const std::optional<float>& min, const std::optional<float>& max);

}  // namespace tarvox::planning
