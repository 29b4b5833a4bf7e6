/*
 * Builds a motion that follows a path at a requested velocity, optionally bound to a robot; the
 * robot-less constructor delegates with a null robot, and feasible_velocity starts equal to the
 * requested velocity.
 */
#include "tarvox/motions/path_following_motion.hpp"

#include <utility>

#include "tarvox/robots/robot_arm.hpp"

namespace tarvox {

PathFollowingMotion::PathFollowingMotion(const std::string& name, const Path& path, double velocity)
    : PathFollowingMotion(name, nullptr, path, velocity) {}

PathFollowingMotion::PathFollowingMotion(const std::string& name, std::shared_ptr<Robot> robot,
                                         const Path& path, double velocity)
    : name(name),
      robot(std::move(robot)),
      path(path),
      velocity(velocity),
      feasible_velocity(velocity) {}

// Returns null when no robot is set or when the robot is not a RobotArm.
std::shared_ptr<RobotArm> PathFollowingMotion::robot_arm() const {
    return std::dynamic_pointer_cast<RobotArm>(robot);
}

}  // namespace tarvox
