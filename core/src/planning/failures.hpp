#pragma once

// Planning failures that say what failed: the named PlanningError values keep
// their codes, and their descriptions carry what the planner found (which
// point, joint, motion or bodies) and, where there is one, what to change.
#include <cstddef>
#include <span>
#include <string>

#include "tarvox/planning/planning_error.hpp"

namespace tarvox::planning {

//! `kind` (its code) with `description` in place of its general text.
PlanningError described(const PlanningError& kind, std::string description);

//! Whether `error` still carries the general description of its code.
bool is_general(const PlanningError& error);

//! GoalOutsideLimits naming the point ("The goal", "Waypoint 2"), the joint
//! (1-based, of `arm` when given), its value and its position limits.
PlanningError outside_limits(const std::string& point, std::size_t joint, double value, double min,
                             double max, const std::string& arm = {});

//! The first joint of `q` outside [min, max] (1e-9 to spare), or q.size().
std::size_t first_outside(std::span<const double> q, std::span<const double> min,
                          std::span<const double> max);

//! `kind` for a motion of `duration` seconds that, sampled every
//! `delta_time`, would hold more samples than a trajectory may: says so and
//! which delta_time would do; `what` is the subject of the sentence ("The
//! motion", "The minimum duration"), `instead` what else may be changed.
PlanningError too_many_samples_error(const PlanningError& kind, const std::string& what,
                                     double duration, double delta_time,
                                     const std::string& instead);

//! Collision of a point of a motion ("The start", "The goal", "Waypoint 1")
//! naming what touches there (`contact`, see collision::Checker::contact);
//! the general text when `contact` is empty.
PlanningError point_in_collision(const std::string& point, const std::string& contact);

//! How a robot is named in messages: "the robot \"name\"", or "the <model>
//! robot" when it has no name.
std::string robot_words(const std::string& name, const std::string& model);

}  // namespace tarvox::planning
