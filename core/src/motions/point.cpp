/*
 * Validates points: a point holding a joint position (a vector of doubles) must have only finite
 * values, and any other alternative of the variant passes unchecked. The robot-map value check and
 * both check_point overloads share this one test through check_alternative.
 */
#include "tarvox/motions/point.hpp"

#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"

namespace tarvox {

namespace {

void check_joint_position(const std::vector<double>& position) {
    if (!all_finite(position))
        throw TarvoxError(errors::point, "The values of a joint position must be finite.");
}

template <class Variant>
void check_alternative(const Variant& point) {
    if (const auto* position = std::get_if<std::vector<double>>(&point))
        check_joint_position(*position);
}

}  // namespace

void points::RobotMapValue<points::RobotPoint>::check(const RobotPoint& value) {
    check_alternative(value);
}

void check_point(const Point& point) { check_alternative(point); }

void check_point(const PointOrRegion& point) { check_alternative(point); }

}  // namespace tarvox
