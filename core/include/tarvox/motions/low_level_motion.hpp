#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvox/motions/waypoint.hpp"

namespace tarvox {

class Robot;

//! Represents a request for a low-level motion.
//!
//! A very fast motion between joint-space waypoints, planned without collision
//! checking and with more flexible constraints (such as a minimum duration):
//! for visual servoing and other real-time control tasks.
struct LowLevelMotion {
    //! The control interface for the motion, specifying either position
    //! or velocity control.
    enum ControlInterface : std::int32_t {
        Position = 0,  //!< Full control over the entire kinematic state (default).
        Velocity = 1,  //!< Ignores the current position, target position and velocity limits.
    };

    //! The synchronization strategy for the motion, specifying either
    //! phase, time, time if necessary, or no synchronization.
    enum Synchronization : std::int32_t {
        Phase = 0,            //!< Phase-synchronize the DoFs when possible, else as Time (default).
        Time = 1,             //!< Always synchronize the DoFs to reach the target together.
        TimeIfNecessary = 2,  //!< Only when necessary (non-zero target velocity or acceleration).
        None = 3,             //!< Calculate every DoF independently.
    };

    //! The duration discretization strategy for the motion, specifying
    //! either continuous or discrete durations.
    enum DurationDiscretization : std::int32_t {
        Continuous = 0,  //!< Every synchronization duration is allowed (default).
        Discrete = 1,    //!< Durations are multiples of the control cycle.
    };

    //! The unique name of the motion.
    std::string name;
    //! The robot for the motion; may be empty, then the planner's robot is used.
    std::shared_ptr<Robot> robot;
    //! Start waypoint of the motion.
    Waypoint start;
    //! Goal waypoint of the motion.
    Waypoint goal;
    //! Intermediate joint positions to pass on the way.
    std::vector<std::vector<double>> intermediate_positions;
    //! A minimum duration of the motion [s].
    std::optional<double> minimum_duration;
    ControlInterface control_interface{Position};
    Synchronization synchronization{Phase};
    DurationDiscretization duration_discretization{Continuous};

    //! A motion without a robot: start and goal are empty waypoints (identity
    //! origin, no joint values), no intermediate positions, no minimum duration,
    //! Position control, Phase synchronization, Continuous durations.
    explicit LowLevelMotion(const std::string& name = "");

    //! A motion of `robot` (an empty handle is allowed: then as above). With a
    //! robot, the start is left empty (not set: the planner starts from the
    //! robot's joint position when it plans, or in a list of motions from where
    //! the previous one ended) and the goal is the robot's current joint
    //! position, at rest (zero velocity and acceleration), so a goal that is not
    //! set afterwards gives a motion back to where the robot is now.
    //! The other fields take the defaults above, which the planner relies on:
    //! no intermediate positions, no minimum duration, Position control, Phase
    //! synchronization, Continuous durations.
    LowLevelMotion(const std::string& name, std::shared_ptr<Robot> robot);
};

}  // namespace tarvox
