/*
 * Constructs linear motions, with or without a robot, and checks their start and goal points with
 * check_point in the constructors, in each setter and in check().
 */
#include "tarvox/motions/linear_motion.hpp"

#include <utility>

#include "tarvox/robots/robot.hpp"

namespace tarvox {

LinearMotion::LinearMotion(const std::string& name_, const Point& start_, const Point& goal_)
    : name(name_), start(start_), goal(goal_) {
    check();
}

LinearMotion::LinearMotion(const std::string& name_, std::shared_ptr<Robot> robot_,
                           const Point& start_, const Point& goal_)
    : name(name_), start(start_), goal(goal_), robot(std::move(robot_)), ignore_collisions(false) {
    check();
}

void LinearMotion::set_start(const Point& point) {
    // Checked before assigning, so a refused point leaves the previous start in place.
    check_point(point);
    start = point;
}

void LinearMotion::set_goal(const Point& point) {
    check_point(point);
    goal = point;
}

void LinearMotion::check() const {
    check_point(start.value());
    check_point(goal.value());
}

}  // namespace tarvox
