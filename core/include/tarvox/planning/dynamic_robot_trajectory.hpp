#pragma once

#include <memory>

#include "tarvox/base/shared.hpp"
#include "tarvox/planning/trajectory.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox {

//! A trajectory executed by a robot, in particular used for dynamic
//! collision checking.
struct DynamicRobotTrajectory {
    //! The execute trajectory: this object's own copy, in shared storage so that
    //! a holder of the storage keeps a valid trajectory after a replacement.
    Shared<Trajectory> trajectory;
    //! The robot that executes the trajectory
    std::shared_ptr<Robot> robot;
    //! A time offset when the robot starts executing the trajectory
    //! relative to the planning time
    double time_offset{0.0};

    DynamicRobotTrajectory(const Trajectory& trajectory, std::shared_ptr<Robot> robot,
                           double time_offset = 0.0)
        : trajectory(trajectory), robot(std::move(robot)), time_offset(time_offset) {}
};

}  // namespace tarvox
