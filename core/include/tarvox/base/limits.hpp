#pragma once

// The rule for joint limits that a robot's data does not give (core/data/LIMITS.md):
// full speed within 0.25 s, full acceleration within 40 ms, and a range of one turn
// either way for continuous joints.

#include <numbers>

namespace tarvox::limits {

inline constexpr double acceleration_per_velocity = 4.0;            // 1/s
inline constexpr double jerk_per_acceleration = 25.0;               // 1/s
inline constexpr double continuous_range = 2.0 * std::numbers::pi;  // rad, either way

//! The acceleration limit for a joint with velocity limit `max_velocity`.
constexpr double default_acceleration(double max_velocity) {
    return acceleration_per_velocity * max_velocity;
}
//! The jerk limit for a joint with acceleration limit `max_acceleration`.
constexpr double default_jerk(double max_acceleration) {
    return jerk_per_acceleration * max_acceleration;
}

}  // namespace tarvox::limits
