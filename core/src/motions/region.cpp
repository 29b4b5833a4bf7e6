/*
 * Defines joint-space and Cartesian regions as min/max bounds on position, velocity and
 * acceleration, and tests whether a waypoint lies inside one. Shorter joint constructors fill the
 * omitted bounds with zeros, and shorter Cartesian ones leave them at their member defaults. Every
 * constructor ends with check(), and each is_within calls it again before comparing. A joint
 * waypoint is inside when every value lies between the matching min and max. A Cartesian waypoint
 * is compared on x, y, z, yaw and roll of each frame, and pitch is never read. Failures are thrown
 * as TarvoxError in the region category.
 */
#include "tarvox/motions/region.hpp"

#include <array>
#include <cmath>
#include <string>

#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"

namespace tarvox {
namespace {

// Tests for NaN only, so infinite bounds are accepted and leave that axis open.
bool any_nan(const std::vector<double>& values) {
    for (double v : values)
        if (std::isnan(v)) return true;
    return false;
}

// min <= value <= max for every entry; all three have been checked to have one length.
bool between(const std::vector<double>& min, const std::vector<double>& value,
             const std::vector<double>& max) {
    // Iterates over value's length and indexes min and max with it; is_within has already ensured
    // that all three have equal lengths.
    for (std::size_t i = 0; i < value.size(); ++i)
        if (!(min[i] <= value[i] && value[i] <= max[i])) return false;
    return true;
}

bool any_nan(const CartesianRegionBound& b) {
    return std::isnan(b.x) || std::isnan(b.y) || std::isnan(b.z) || std::isnan(b.gamma) ||
           std::isnan(b.alpha);
}

// The frame read as bound values: translation, yaw (about z) and roll (about x).
CartesianRegionBound as_bound(const Frame& frame) {
    // Yaw (e[5]) is passed before roll (e[3]) after the translation, and pitch (e[4]) is dropped,
    // so no Cartesian region can constrain pitch.
    const auto e = frame.to_euler();  // x, y, z, roll a, pitch b, yaw c
    return CartesianRegionBound(e[0], e[1], e[2], e[5], e[3]);
}

// The velocity and acceleration frames are read through the same Euler conversion as the position
// frame.
bool between(const CartesianRegionBound& min, const Frame& frame, const CartesianRegionBound& max) {
    const CartesianRegionBound v = as_bound(frame);
    const auto in = [](double lo, double x, double hi) { return lo <= x && x <= hi; };
    return in(min.x, v.x, max.x) && in(min.y, v.y, max.y) && in(min.z, v.z, max.z) &&
           in(min.gamma, v.gamma, max.gamma) && in(min.alpha, v.alpha, max.alpha);
}

}  // namespace

// The velocity and acceleration bounds become zeros of min_position's length, so only waypoints at
// rest (zero velocity and zero acceleration) can be within such a region.
Region::Region(const std::vector<double>& min_position_, const std::vector<double>& max_position_)
    : Region(min_position_, max_position_, std::vector<double>(min_position_.size(), 0.0),
             std::vector<double>(min_position_.size(), 0.0)) {}

// The acceleration bounds default to zeros, so only waypoints with zero acceleration fit.
Region::Region(const std::vector<double>& min_position_, const std::vector<double>& max_position_,
               const std::vector<double>& min_velocity_, const std::vector<double>& max_velocity_)
    : Region(min_position_, max_position_, min_velocity_, max_velocity_,
             std::vector<double>(min_position_.size(), 0.0),
             std::vector<double>(min_position_.size(), 0.0)) {}

Region::Region(const std::vector<double>& min_position_, const std::vector<double>& max_position_,
               const std::vector<double>& min_velocity_, const std::vector<double>& max_velocity_,
               const std::vector<double>& min_acceleration_,
               const std::vector<double>& max_acceleration_)
    : min_position(min_position_),
      max_position(max_position_),
      min_velocity(min_velocity_),
      max_velocity(max_velocity_),
      min_acceleration(min_acceleration_),
      max_acceleration(max_acceleration_) {
    // Rejects mismatched lengths or NaN at once, so a constructed Region starts out consistent.
    check();
}

void Region::check() const {
    // Every length is compared against min_position's, so min_position always passes the size
    // test. For example, sizes 3 and 2 give the message "(3 and 2 values given)".
    const std::array<const std::vector<double>*, 6> bounds{&min_position,     &max_position,
                                                           &min_velocity,     &max_velocity,
                                                           &min_acceleration, &max_acceleration};
    for (const auto* b : bounds) {
        if (b->size() != min_position.size())
            throw TarvoxError(errors::region,
                              "The bounds of a region must all have the same length (" +
                                  std::to_string(min_position.size()) + " and " +
                                  std::to_string(b->size()) + " values given).");
        if (any_nan(*b))
            throw TarvoxError(errors::region, "The bounds of a region must not be NaN.");
    }
}

bool Region::is_within(const Waypoint& other) const {
    // Validates again before each test, so the comparisons below can rely on equal lengths and no
    // NaN.
    check();
    try {
        // A waypoint failure is rethrown under the region category; only its message is kept.
        other.check();
    } catch (const TarvoxError& e) {
        throw TarvoxError(errors::region, e.message);
    }
    // A mismatch in degrees of freedom throws rather than returning false.
    if (other.size() != size())
        throw TarvoxError(errors::region,
                          "A waypoint with " + std::to_string(other.size()) +
                              " degrees of freedom cannot be within a region with " +
                              std::to_string(size()) + ".");
    // Short-circuits: velocity is not compared once position is outside, and acceleration is not
    // compared once velocity is outside.
    return between(min_position, other.position, max_position) &&
           between(min_velocity, other.velocity, max_velocity) &&
           between(min_acceleration, other.acceleration, max_acceleration);
}

CartesianRegion::CartesianRegion(const CartesianRegionBound& min_position_,
                                 const CartesianRegionBound& max_position_,
                                 const std::optional<std::vector<double>>& reference_config_)
    : min_position(min_position_),
      max_position(max_position_),
      reference_config(reference_config_) {
    check();
}

CartesianRegion::CartesianRegion(const CartesianRegionBound& min_position_,
                                 const CartesianRegionBound& max_position_,
                                 const CartesianRegionBound& min_velocity_,
                                 const CartesianRegionBound& max_velocity_,
                                 const std::optional<std::vector<double>>& reference_config_)
    : min_position(min_position_),
      max_position(max_position_),
      min_velocity(min_velocity_),
      max_velocity(max_velocity_),
      reference_config(reference_config_) {
    check();
}

CartesianRegion::CartesianRegion(const CartesianRegionBound& min_position_,
                                 const CartesianRegionBound& max_position_,
                                 const CartesianRegionBound& min_velocity_,
                                 const CartesianRegionBound& max_velocity_,
                                 const CartesianRegionBound& min_acceleration_,
                                 const CartesianRegionBound& max_acceleration_,
                                 const std::optional<std::vector<double>>& reference_config_)
    : min_position(min_position_),
      max_position(max_position_),
      min_velocity(min_velocity_),
      max_velocity(max_velocity_),
      min_acceleration(min_acceleration_),
      max_acceleration(max_acceleration_),
      reference_config(reference_config_) {
    check();
}

void CartesianRegion::check() const {
    for (const auto* b : {&min_position, &max_position, &min_velocity, &max_velocity,
                          &min_acceleration, &max_acceleration})
        if (any_nan(*b))
            throw TarvoxError(errors::region, "The bounds of a region must not be NaN.");
    // Only an engaged reference configuration is checked; an empty optional passes.
    if (reference_config && !all_finite(*reference_config))
        throw TarvoxError(errors::region, "The reference configuration must be finite.");
}

bool CartesianRegion::is_within(const CartesianWaypoint& other) const {
    check();
    // Only the finiteness of the waypoint's frames is checked. Its reference configuration is
    // neither validated nor compared here.
    if (!other.position.is_finite() || !other.velocity.is_finite() ||
        !other.acceleration.is_finite())
        throw TarvoxError(errors::region, "The frames of a Cartesian waypoint must be finite.");
    return between(min_position, other.position, max_position) &&
           between(min_velocity, other.velocity, max_velocity) &&
           between(min_acceleration, other.acceleration, max_acceleration);
}

}  // namespace tarvox
