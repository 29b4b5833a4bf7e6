#pragma once

#include <cstdint>

#include "tarvox/geometry/frame.hpp"
#include "tarvox/motions/robot_map.hpp"

namespace tarvox {

//! Whether to approximate the Cartesian linear motion in joint space
//! for singularity-free calculation.
enum class LinearApproximation : std::int32_t {
    //! Always uses exact Cartesian linear motion.
    Never = 0,
    //! Approximates on spherical wrist singularity (joint 5 < 1 deg).
    NearSingularity = 1,
    //! Always approximates the linear motion in joint space.
    Always = 2,
};

//! Represents a linear Cartesian section for either the approach to
//! the goal or the retraction from the start.
//!
//! A plain value: the planner reads the fields when it plans. The offset is
//! relative to the reference pose (the goal pose for an approach, the start
//! pose for a retraction), expressed in that pose's frame.
struct LinearSection {
    //! Relative linear cartesian offset from the reference pose.
    Frame offset{Frame::Identity()};
    //! Speed of the sub-motion, relative to the overall motion's speed (a factor).
    double speed{1.0};
    //! Whether to approximate the Cartesian linear motion in joint space
    //! for singularity-free calculation.
    LinearApproximation approximation{LinearApproximation::Never};
    //! Whether to use a smooth transition between this and the next or
    //! previous section. If false, the robot will come to a complete stop at
    //! the transition point.
    bool smooth_transition{true};
};

//! Represents a mapping of robot arms and Cartesian section for
//! either the approach to the goal or the retraction from the start.
//!
//! Keyed by robot name; see points::RobotMap for how it is built from a map
//! keyed by robots.
using MultiRobotLinearSection = points::RobotMap<LinearSection>;

}  // namespace tarvox
