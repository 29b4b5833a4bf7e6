#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tarvox/collision/checker.hpp"
#include "tarvox/motions/linear_section.hpp"
#include "tarvox/motions/motion.hpp"
#include "tarvox/motions/point.hpp"
#include "tarvox/planning/dynamic_robot_trajectory.hpp"
#include "tarvox/planning/planning_error.hpp"
#include "tarvox/planning/stages.hpp"

namespace tarvox {
class Environment;
}

namespace tarvox::planning {

//! The planner's settings as one plan uses them (a copy taken before planning).
struct PlannerSettings {
    double delta_time{0.004};
    double eps_steering{0.2};
    double eps_collision{0.05};
    double max_steps{20000.0};
    std::size_t shortcut_attempts{100};
    double initial_perturbation_scale{0.05};
    std::size_t perturbation_change_steps{20};
    double perturbation_scale_change{0.5};
    std::size_t max_optimization_steps{100};
    std::size_t max_break_steps{40};
    double meaningful_loss_improvement{1e-3};
    std::optional<float> min_calculation_duration;
    std::optional<float> max_calculation_duration;
};

//! Everything one plan reads, copied from the planner, the motion, the points and
//! the environment before the plan runs: the plan reads nothing else.
struct PlanRequest {
    //! Set when preparing found the request unplannable.
    std::optional<PlanningError> error;
    PlannerSettings settings;
    //! Clones of the planned robots (environment order), and the robots' joint
    //! offsets in the planned joint space.
    std::vector<std::shared_ptr<Robot>> robots;
    //! Planned joint space: limits per joint.
    JointLimits limits;
    //! Current joint position of the planned robots (for Cartesian references
    //! and the joints held fixed by a MultiRobotPoint).
    Configuration current;
    //! Snapshot of the collision model over the planned joint space; empty
    //! when collisions are ignored.
    std::shared_ptr<const collision::Checker> checker;
    PointOrRegion start;
    PointOrRegion goal;
    std::vector<Point> waypoints;
    std::optional<std::vector<Point>> initial_waypoints;
    std::string motion_name;
    //! Straight Cartesian sections leaving the start and reaching the goal
    //! (a single arm only).
    std::optional<LinearSection> linear_retraction;
    std::optional<LinearSection> linear_approach;
    double path_length_loss_weight{0.1};
    double orientation_loss_weight{0.0};
    std::array<double, 3> orientation_target{0.0, 0.0, 1.0};
    std::optional<double> cartesian_tcp_speed_cutoff;
    //! Moving robots: their trajectories and a checker over the planned joint
    //! space followed by the moving robot's joints.
    struct Moving {
        Trajectory trajectory;
        double time_offset{0.0};
        std::shared_ptr<const collision::Checker> checker;
    };
    std::vector<Moving> moving;
};

//! Start and goal (and the waypoints between) as joint positions of the
//! planned space, with the joints that stay where they are.
struct Resolved {
    Configuration start;
    Configuration goal;
    std::vector<Configuration> waypoints;
    std::vector<Configuration> initial_waypoints;
    //! Per joint: held at its value (a joint of a robot that a MultiRobotPoint leaves out).
    std::vector<bool> fixed;
    //! Velocity and acceleration at the start and at the goal (a Waypoint in
    //! motion); all zero when at rest.
    Configuration start_velocity, start_acceleration;
    Configuration goal_velocity, goal_acceleration;
    bool start_moving() const;
    bool goal_moving() const;
};

//! Resolves the request's points: joint lists (length checked), Waypoints
//! (the start and the goal may be in motion: their velocity and acceleration,
//! within the limits, else JointLimitsExceeded; waypoints between at rest
//! only), CartesianWaypoints (inverse kinematics with their
//! reference, else the current position), MultiRobotPoints (named robots;
//! the others held at their current position) and, as the goal, Regions and
//! CartesianRegions (the in-bounds configuration nearest the start that is
//! free). Errors: DegreesOfFreedom, JointLimitsExceeded (start),
//! GoalOutsideLimits, InverseKinematics, WaypointRegionMismatch (a region as
//! start or waypoint), Collision (start, goal or waypoint not free),
//! NotSupported (a moving waypoint between start and goal or in a
//! MultiRobotPoint, Cartesian points of a robot that is no arm).
//! Non-finite values: TarvoxError.
Expected<Resolved> resolve(const PlanRequest& request, std::mt19937_64& random);

}  // namespace tarvox::planning
