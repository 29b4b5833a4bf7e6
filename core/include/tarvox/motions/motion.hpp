#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvox/base/shared.hpp"
#include "tarvox/motions/linear_section.hpp"
#include "tarvox/motions/point.hpp"

namespace tarvox {

class Robot;

//! Represents a request for a collision-free point-to-point motion.
//!
//! The Motion class provides an interface for general point-to-point
//! motion planning with arbitrary waypoints, linear approach and
//! retraction, and task constraints.
//!
//! Storage: the start, the goal, both linear sections and both waypoint lists
//! live in shared storage (Shared, SharedList). Assigning one of them puts the
//! new value into new storage, so that whoever still holds the old storage
//! (a Python object that refers into the motion) keeps reading valid memory.
//! Change them by assignment or through the setters, never by re-typing the
//! held variant in place.
//!
//! Checks: a point is stored as given; whether it fits the robot (lengths,
//! limits) is checked when the motion is planned. Values that can never be
//! valid are refused where they are stored: the constructors and the setters
//! throw TarvoxError("point", ...) for a joint position that holds a value that
//! is not finite, and TarvoxError("motion", ...) for an orientation target that
//! is not finite. The fields are plain members; check() repeats these checks
//! for a motion whose fields were assigned directly.
struct Motion {
    //! The unique name of the motion.
    std::string name;
    //! Start point of the motion.
    Shared<PointOrRegion> start;
    //! Goal point of the motion.
    Shared<PointOrRegion> goal;
    //! The robot for the motion (e.g. defines the kinematics and the joint
    //! limits); may be empty, then the planner's robot is used.
    std::shared_ptr<Robot> robot;
    //! Whether to ignore collisions.
    bool ignore_collisions{false};
    //! Intermediate waypoints that the motion passes through exactly.
    SharedList<Point> waypoints;
    //! Optional relative linear cartesian motion for retracting from the start pose.
    Shared<std::optional<LinearSection>> linear_retraction;
    //! Optional relative linear cartesian motion for approaching the goal pose.
    Shared<std::optional<LinearSection>> linear_approach;
    //! Weight of the loss minimizing the path length of the trajectory.
    double path_length_loss_weight{0.1};
    //! Weight of the loss minimizing the maximal deviation of the end-effector
    //! orientation from orientation_target.
    double orientation_loss_weight{0.0};
    //! Target vector pointing in the direction of the end-effector (TCP)
    //! orientation in the global coordinate system.
    std::array<double, 3> orientation_target{0.0, 0.0, 1.0};
    //! Optional Cartesian TCP speed (translation-only) cutoff, applied after
    //! time parameterisation.
    std::optional<double> cartesian_tcp_speed_cutoff;
    //! Optional waypoints that seed the optimisation (not to be combined with
    //! intermediate waypoints).
    Shared<std::optional<std::vector<Point>>> initial_waypoints;

    //! A motion from `start` to `goal` without a robot, every other field at
    //! its default: ignore_collisions false, no waypoints, no linear sections,
    //! path_length_loss_weight 0.1, orientation_loss_weight 0.0,
    //! orientation_target (0, 0, 1), no TCP speed cutoff, no initial waypoints.
    Motion(const std::string& name, const PointOrRegion& start, const PointOrRegion& goal);

    //! A motion of `robot` (an empty handle is allowed: the planner's robot is
    //! used then) from `start` to `goal`. The other fields take the same
    //! defaults as above; the planner relies on them: no collisions ignored, no
    //! waypoints or linear sections, a path-length weight of 0.1 and no
    //! orientation loss (weight 0.0, target (0, 0, 1)), no speed cutoff.
    Motion(const std::string& name, std::shared_ptr<Robot> robot, const PointOrRegion& start,
           const PointOrRegion& goal);

    //! Setters that check what they store (see the class comment), then store
    //! it in new storage.
    void set_start(const PointOrRegion& point);
    void set_goal(const PointOrRegion& point);
    void set_waypoints(const std::vector<Point>& points);
    void set_initial_waypoints(const std::optional<std::vector<Point>>& points);
    void set_orientation_target(const std::array<double, 3>& target);

    //! Repeats the setters' checks on the current fields.
    void check() const;
};

}  // namespace tarvox
