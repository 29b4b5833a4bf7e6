#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvox/base/shared.hpp"
#include "tarvox/motions/linear_section.hpp"
#include "tarvox/motions/point.hpp"

namespace tarvox {

class RobotArm;
namespace robots {
class DualArm;
}

//! Represents a request for a collision-free point-to-point bimanual motion
//! for dual-arm robots.
//!
//! Start, goal, waypoints and linear sections are given per arm, keyed by arm
//! name. With is_coordinated, the follower arm keeps a constant offset to the
//! leader arm (the left arm unless leader_arm is set).
//!
//! Storage: start, goal, the waypoint list and both linear sections live in
//! shared storage (Shared, SharedList), as in Motion: an assignment puts the new
//! value into new storage, so whoever still holds the old storage keeps reading
//! valid memory.
struct BimanualMotion {
    //! The unique name of the bimanual motion.
    std::string name;
    //! The dual-arm robot for the bimanual motion (e.g. defines the kinematics
    //! and the joint limits); never empty.
    std::shared_ptr<robots::DualArm> robot;
    //! Start point of the motion for both arms.
    Shared<MultiRobotPoint> start;
    //! Goal point of the motion for both arms.
    Shared<MultiRobotPoint> goal;
    //! Whether the follower arm moves with a constant offset to the leader arm.
    bool is_coordinated{false};
    //! The leader arm for the coordinated motion; empty means the left arm.
    std::shared_ptr<RobotArm> leader_arm;
    //! Intermediate waypoints for both arms that the motion passes through
    //! exactly (fewer than four).
    SharedList<MultiRobotPoint> waypoints;
    //! Optional relative linear Cartesian section for retracting from the start
    //! pose, for one or both arms.
    Shared<std::optional<MultiRobotLinearSection>> linear_retraction;
    //! Optional relative linear Cartesian section for approaching the goal pose,
    //! for one or both arms.
    Shared<std::optional<MultiRobotLinearSection>> linear_approach;
    //! Weight of the loss minimizing the path length of the trajectory.
    double path_length_loss_weight{0.1};

    //! A motion of the dual-arm `robot` from `start` to `goal`. The planner
    //! relies on these defaults for the other fields: not coordinated, no leader
    //! arm (the left arm leads when coordination is switched on), no waypoints,
    //! no linear sections, a path-length weight of 0.1 (as for Motion).
    //! An empty robot handle is a TarvoxError("motion", ...): a bimanual motion
    //! is planned with its robot's two arms and has no other robot to fall back
    //! on.
    BimanualMotion(const std::string& name, std::shared_ptr<robots::DualArm> robot,
                   const MultiRobotPoint& start, const MultiRobotPoint& goal);
};

}  // namespace tarvox
