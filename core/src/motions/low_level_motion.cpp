#include "tarvox/motions/low_level_motion.hpp"

#include <utility>

#include "tarvox/robots/robot.hpp"

namespace tarvox {

LowLevelMotion::LowLevelMotion(const std::string& name) : name(name) {}

LowLevelMotion::LowLevelMotion(const std::string& name, std::shared_ptr<Robot> robot)
    : name(name), robot(std::move(robot)) {
    // The start stays empty: "not set", so that a list of motions continues
    // from the previous end (a robot's position would be a start like any other).
    if (this->robot) goal = Waypoint(this->robot->get_position());
}

}  // namespace tarvox
