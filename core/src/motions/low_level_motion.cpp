#include "tarvox/motions/low_level_motion.hpp"

#include <utility>

#include "tarvox/robots/robot.hpp"

namespace tarvox {

LowLevelMotion::LowLevelMotion(const std::string& name) : name(name) {}

LowLevelMotion::LowLevelMotion(const std::string& name, std::shared_ptr<Robot> robot)
    : name(name), robot(std::move(robot)) {
    if (this->robot) {
        start = Waypoint(this->robot->get_position());
        goal = start;
    }
}

}  // namespace tarvox
