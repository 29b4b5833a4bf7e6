#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvox/motions/path.hpp"

namespace tarvox {

class Robot;
class RobotArm;

//! Represents a request for a Cartesian-space motion to be followed by the
//! end-effector.
//!
//! The tool centre point follows `path` at the constant speed `velocity`, for
//! tasks such as welding, painting, dispensing and deburring. The path is held
//! by value: its list of segments is the motion's own, the segments themselves
//! are shared with the path the motion was given.
struct PathFollowingMotion {
    //! The unique name of the motion.
    std::string name;
    //! The robot for the motion (e.g. defines the kinematics and the joint
    //! limits); may be empty, then the planner's robot is used.
    std::shared_ptr<Robot> robot;
    //! The Cartesian path to follow.
    Path path;
    //! The desired velocity of the end-effector [m/s].
    double velocity{50.0};
    //! If true, the planner will lower the path velocity until the velocity
    //! limits are satisfied (and report it in feasible_velocity).
    bool soft_failure{true};
    //! If true, the planner will check for collisions during the motion.
    bool check_collision{true};
    //! Optional reference configuration for the start state of the motion.
    std::optional<std::vector<double>> reference_config;
    //! The feasible velocity of the end-effector achieved after planning [m/s]
    //! (only used if soft_failure is true).
    double feasible_velocity{50.0};

    //! A motion along `path` without a robot: soft_failure and check_collision
    //! true, no reference configuration, feasible_velocity equal to velocity.
    PathFollowingMotion(const std::string& name, const Path& path, double velocity = 50.0);

    //! A motion of `robot` (an empty handle is allowed: the planner's robot is
    //! used then) along `path`. The other fields take the defaults that the
    //! planner relies on: soft_failure true (the planner lowers the speed to
    //! what the robot's limits allow instead of failing, and reports it in
    //! feasible_velocity), check_collision true, no reference configuration
    //! (the planner starts from the robot's current position), and
    //! feasible_velocity equal to velocity until a plan says otherwise.
    PathFollowingMotion(const std::string& name, std::shared_ptr<Robot> robot, const Path& path,
                        double velocity = 50.0);

    //! The robot, if it is a single arm; empty otherwise.
    std::shared_ptr<RobotArm> robot_arm() const;
};

}  // namespace tarvox
