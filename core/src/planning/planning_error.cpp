/*
 * Defines the fixed set of PlanningError constants, each built once during static initialization
 * by a local helper from a numeric code and a description. Success alone has a positive code (1),
 * and each failure has its own negative code, from -1 through -10.
 */
#include "tarvox/planning/planning_error.hpp"

namespace tarvox {

namespace {

// Fills a default-constructed PlanningError field by field, so each constant below is one call
// with its code and text.
PlanningError make(std::int32_t code, const char* description) {
    PlanningError error;
    error.code = code;
    error.description = description;
    return error;
}

}  // namespace

// Being namespace-scope statics, these constants may still be unbuilt if read during another
// translation unit's static initialization.
const PlanningError PlanningError::Success = make(1, "The trajectory was calculated successfully.");
const PlanningError PlanningError::Internal =
    make(-1, "An internal error occurred in the planner; please report it.");
const PlanningError PlanningError::NotSupported =
    make(-2, "The request is not supported by the planner.");
const PlanningError PlanningError::MotionNotFound =
    make(-3, "No motion with the given name was found.");
const PlanningError PlanningError::WaypointRegionMismatch =
    make(-4,
         "A region was given where only a waypoint is allowed (the start must be a "
         "waypoint).");
const PlanningError PlanningError::DegreesOfFreedom =
    make(-5, "A waypoint's number of joints does not match the robot's degrees of freedom.");
const PlanningError PlanningError::PathNotFound =
    make(-6, "No collision-free path was found within the time and iteration limits.");
const PlanningError PlanningError::InverseKinematics =
    make(-7, "No inverse kinematics solution was found for a Cartesian waypoint.");
const PlanningError PlanningError::JointLimitsExceeded =
    make(-8,
         "The trajectory would exceed the robot's joint limits on its way (position, velocity, "
         "acceleration or jerk).");
const PlanningError PlanningError::GoalOutsideLimits =
    make(-9, "The start, goal or a waypoint lies outside the robot's position limits.");
const PlanningError PlanningError::Collision =
    make(-10, "The start or goal is in collision with the environment or the robot itself.");

}  // namespace tarvox
