/*
 * Builds a named bimanual motion between two multi-robot points, refusing construction without a
 * dual-arm robot.
 */
#include "tarvox/motions/bimanual_motion.hpp"

#include <utility>

#include "tarvox/base/error.hpp"
#include "tarvox/robots/dual_arm.hpp"

namespace tarvox {

BimanualMotion::BimanualMotion(const std::string& name_, std::shared_ptr<robots::DualArm> robot_,
                               const MultiRobotPoint& start_, const MultiRobotPoint& goal_)
    : name(name_), robot(std::move(robot_)), start(start_), goal(goal_) {
    // The moved-to member is tested, so a null argument always throws.
    if (!robot) throw TarvoxError("motion", "A bimanual motion needs a dual-arm robot.");
}

}  // namespace tarvox
