#pragma once

#include <memory>
#include <string>

#include "tarvox/base/shared.hpp"
#include "tarvox/motions/linear_section.hpp"
#include "tarvox/motions/point.hpp"

namespace tarvox {

class Robot;

//! Represents a request for a linear Cartesian-space motion.
//!
//! The tool centre point moves on a straight line from `start` to `goal`,
//! singularity-free as `approximation` allows.
//!
//! Storage: start and goal live in shared storage (Shared), as in Motion: an
//! assignment puts the new point into new storage, so whoever still holds the
//! old storage keeps reading valid memory. Joint positions that are not finite
//! are refused where they are stored (TarvoxError("point", ...)).
struct LinearMotion {
    //! The unique name of the motion.
    std::string name;
    //! Start point of the motion.
    Shared<Point> start;
    //! Goal point of the motion.
    Shared<Point> goal;
    //! The robot for the motion; may be empty, then the planner's robot is used.
    std::shared_ptr<Robot> robot;
    //! Whether to ignore collisions.
    bool ignore_collisions{true};
    //! Whether to approximate the Cartesian linear motion in joint space for
    //! singularity-free calculation.
    LinearApproximation approximation{LinearApproximation::Never};

    //! A motion without a robot: ignore_collisions true (there is no robot whose
    //! bodies could be checked) and approximation Never.
    LinearMotion(const std::string& name, const Point& start, const Point& goal);

    //! A motion of `robot` (an empty handle is allowed: the planner's robot is
    //! used then). The planner relies on these defaults: ignore_collisions false
    //! (the line is checked for collisions with the robot's bodies) and
    //! approximation Never (an exact Cartesian line).
    LinearMotion(const std::string& name, std::shared_ptr<Robot> robot, const Point& start,
                 const Point& goal);

    //! Setters that check what they store, then store it in new storage.
    void set_start(const Point& point);
    void set_goal(const Point& point);

    //! Repeats the setters' checks on the current fields.
    void check() const;
};

}  // namespace tarvox
