/*
 * Defines joint-space and Cartesian waypoints and their validation. A joint waypoint holds
 * position, velocity and acceleration vectors. Shorter constructors zero-fill the omitted vectors
 * to the position's length, and check() demands equal lengths and finite values. is_within
 * compares two joint waypoints entry by entry within Waypoint::tolerance. Cartesian waypoints hold
 * frames plus an optional reference configuration, and every constructor checks them through one
 * shared helper.
 */
#include "tarvox/motions/waypoint.hpp"

#include <cmath>
#include <string>

#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"

namespace tarvox {
namespace {

// Runs in every CartesianWaypoint constructor, so frames left out by a shorter constructor are
// checked at their default values.
void check_frames(const CartesianWaypoint& w) {
    if (!w.position.is_finite() || !w.velocity.is_finite() || !w.acceleration.is_finite())
        throw TarvoxError(errors::waypoint, "The frames of a Cartesian waypoint must be finite.");
    // An empty optional passes; only a supplied configuration must be finite.
    if (w.reference_config && !all_finite(*w.reference_config))
        throw TarvoxError(errors::waypoint, "The reference configuration must be finite.");
}

// Uses the absolute difference per entry, so the test is symmetric. A difference exactly equal to
// tolerance still counts as close, and a NaN difference fails because the comparison is negated.
bool close(const std::vector<double>& a, const std::vector<double>& b) {
    // Both lists have been checked to have one length.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::abs(a[i] - b[i]) <= Waypoint::tolerance)) return false;
    return true;
}

}  // namespace

// Velocity and acceleration become zero vectors with the same length as position.
Waypoint::Waypoint(const std::vector<double>& position_)
    : position(position_), velocity(position_.size(), 0.0), acceleration(position_.size(), 0.0) {
    check();
}

// Velocity is taken as given; a length mismatch with position is caught by check().
Waypoint::Waypoint(const std::vector<double>& position_, const std::vector<double>& velocity_)
    : position(position_), velocity(velocity_), acceleration(position_.size(), 0.0) {
    check();
}

Waypoint::Waypoint(const std::vector<double>& position_, const std::vector<double>& velocity_,
                   const std::vector<double>& acceleration_)
    : position(position_), velocity(velocity_), acceleration(acceleration_) {
    check();
}

void Waypoint::check() const {
    // Lengths are tested before finiteness, so a mismatch is reported with all three counts.
    if (velocity.size() != position.size() || acceleration.size() != position.size())
        throw TarvoxError(errors::waypoint,
                          "The velocity (" + std::to_string(velocity.size()) +
                              " values) and acceleration (" + std::to_string(acceleration.size()) +
                              " values) of a waypoint must be as long as its position (" +
                              std::to_string(position.size()) + " values).");
    if (!all_finite(position) || !all_finite(velocity) || !all_finite(acceleration))
        throw TarvoxError(errors::waypoint, "The values of a waypoint must be finite.");
}

// Validates both waypoints first, and a length mismatch throws instead of returning false. The
// result is a symmetric closeness test over position, velocity and acceleration.
bool Waypoint::is_within(const Waypoint& other) const {
    check();
    other.check();
    if (other.size() != size())
        throw TarvoxError(errors::waypoint,
                          "Cannot compare a waypoint with " + std::to_string(other.size()) +
                              " degrees of freedom to one with " + std::to_string(size()) + ".");
    return close(position, other.position) && close(velocity, other.velocity) &&
           close(acceleration, other.acceleration);
}

CartesianWaypoint::CartesianWaypoint(const Frame& position_,
                                     const std::optional<std::vector<double>>& reference_config_)
    : position(position_), reference_config(reference_config_) {
    check_frames(*this);
}

CartesianWaypoint::CartesianWaypoint(const Frame& position_, const Frame& velocity_,
                                     const std::optional<std::vector<double>>& reference_config_)
    : position(position_), velocity(velocity_), reference_config(reference_config_) {
    check_frames(*this);
}

CartesianWaypoint::CartesianWaypoint(const Frame& position_, const Frame& velocity_,
                                     const Frame& acceleration_,
                                     const std::optional<std::vector<double>>& reference_config_)
    : position(position_),
      velocity(velocity_),
      acceleration(acceleration_),
      reference_config(reference_config_) {
    check_frames(*this);
}

}  // namespace tarvox
