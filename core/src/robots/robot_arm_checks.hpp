#pragma once

// Checks shared by the files of RobotArm.

#include "tarvox/geometry/frame.hpp"

namespace tarvox {
class RobotArm;
}

namespace tarvox::robots::detail {

//! TarvoxError (category "robot") naming `what` unless every entry of `frame` is finite.
void check_frame(const Frame& frame, const char* what);
//! Position limits are finite numbers (continuous joints get a wide finite range),
//! one per degree of freedom, and the lower limit may not lie above the upper one:
//! TarvoxError otherwise. Every user of the limits on the arm checks them here.
void check_position_limits(const RobotArm& arm);

}  // namespace tarvox::robots::detail
