// Environment's auto-sync: the changes it sends to an attached Scenio client.
// Kept in the scenio area, which may use planning (not the other way round).

#include "tarvox/planning/environment.hpp"
#include "tarvox/robots/robot_arm.hpp"
#include "tarvox/scenio/scenio.hpp"

namespace tarvox {

void Environment::sync_added(const Obstacle& obstacle) const {
    if (scenio && scenio->auto_sync) scenio->add_obstacle(obstacle);
}

void Environment::sync_removed(const Obstacle& obstacle) const {
    if (scenio && scenio->auto_sync) scenio->remove_obstacle(obstacle);
}

void Environment::sync_removed_tag(const std::string& tag) const {
    if (scenio && scenio->auto_sync) scenio->remove_obstacles_by_tag(tag);
}

void Environment::sync_joint_position(const std::shared_ptr<Robot>& robot,
                                      const std::vector<double>& joint_position) const {
    if (scenio && scenio->auto_sync) scenio->set_joint_position(joint_position, robot);
}

void Environment::sync_robot(const std::shared_ptr<Robot>& robot) const {
    if (!scenio || !scenio->auto_sync) return;
    // Each arm's end effector and item (an arm of a two-armed robot by itself).
    for (auto sub = robot->next_sub_robot(nullptr); sub; sub = robot->next_sub_robot(sub)) {
        if (auto arm = std::dynamic_pointer_cast<RobotArm>(sub)) {
            scenio->set_end_effector(arm->get_end_effector(), sub);
            scenio->set_item(arm->get_item(), sub);
        }
        if (sub == robot) break;  // an arm is its own only sub-robot
    }
}

}  // namespace tarvox
