#pragma once

#include <variant>
#include <vector>

#include "tarvox/motions/region.hpp"
#include "tarvox/motions/robot_map.hpp"
#include "tarvox/motions/waypoint.hpp"

namespace tarvox {

namespace points {

//! The value given for one robot in a MultiRobotPoint: a joint position, a
//! joint-space waypoint or a Cartesian waypoint.
using RobotPoint = std::variant<std::vector<double>, Waypoint, CartesianWaypoint>;

//! A joint position stored in a MultiRobotPoint must be finite.
template <>
struct RobotMapValue<RobotPoint> {
    static void check(const RobotPoint& value);
};

}  // namespace points

//! A point per robot, keyed by robot name (see points::RobotMap).
using MultiRobotPoint = points::RobotMap<points::RobotPoint>;

//! A point of a motion: a joint position (one value per degree of freedom of
//! the motion's robot), a joint-space or Cartesian waypoint, or a point per
//! robot. The alternatives are in this order on purpose: a value is matched
//! against them in it.
using Point = std::variant<std::vector<double>, Waypoint, CartesianWaypoint, MultiRobotPoint>;

//! The start or goal of a motion: a Point, or a joint-space or Cartesian region.
using PointOrRegion = std::variant<std::vector<double>, Waypoint, CartesianWaypoint,
                                   MultiRobotPoint, Region, CartesianRegion>;

//! Throws TarvoxError("point", ...) when the joint-position alternative holds a
//! value that is not finite. Such a value can never be valid, whatever the
//! robot; everything that depends on the robot (lengths, limits) is checked when
//! a motion is planned. The other alternatives are not looked at: waypoints and
//! regions check their values themselves, and a MultiRobotPoint checked its
//! joint positions when it was built.
void check_point(const Point& point);
void check_point(const PointOrRegion& point);

}  // namespace tarvox
