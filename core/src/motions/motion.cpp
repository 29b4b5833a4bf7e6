/*
 * Constructs motions and checks each value they hold: start and goal with check_point, waypoint
 * lists point by point, and the orientation target for finite components. Each setter checks
 * before assigning, so a refused value leaves the motion unchanged, and check() runs every test
 * again over the stored values.
 */
#include "tarvox/motions/motion.hpp"

#include <utility>

#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox {

namespace {

// An empty list passes, and the first bad point throws from check_point.
void check_points(const std::vector<Point>& points) {
    for (const auto& point : points) check_point(point);
}

void check_orientation_target(const std::array<double, 3>& target) {
    if (!all_finite(target))
        throw TarvoxError(errors::motion, "The orientation target of a motion must be finite.");
}

}  // namespace

Motion::Motion(const std::string& name_, const PointOrRegion& start_, const PointOrRegion& goal_)
    : Motion(name_, nullptr, start_, goal_) {}

Motion::Motion(const std::string& name_, std::shared_ptr<Robot> robot_, const PointOrRegion& start_,
               const PointOrRegion& goal_)
    : name(name_), start(start_), goal(goal_), robot(std::move(robot_)) {
    check_point(start_);
    check_point(goal_);
}

void Motion::set_start(const PointOrRegion& point) {
    check_point(point);
    start = point;
}

void Motion::set_goal(const PointOrRegion& point) {
    check_point(point);
    goal = point;
}

void Motion::set_waypoints(const std::vector<Point>& points) {
    check_points(points);
    waypoints = points;
}

void Motion::set_initial_waypoints(const std::optional<std::vector<Point>>& points) {
    // An empty optional is stored without any check, leaving the initial waypoints unset.
    if (points) check_points(*points);
    initial_waypoints = points;
}

void Motion::set_orientation_target(const std::array<double, 3>& target) {
    check_orientation_target(target);
    orientation_target = target;
}

void Motion::check() const {
    check_point(start.value());
    check_point(goal.value());
    check_points(waypoints.value());
    if (const auto& points = initial_waypoints.value()) check_points(*points);
    check_orientation_target(orientation_target);
}

}  // namespace tarvox
