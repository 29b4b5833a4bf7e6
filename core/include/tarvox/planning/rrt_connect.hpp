#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <random>

#include <tl/expected.hpp>

#include "tarvox/planning/deadline.hpp"
#include "tarvox/planning/stages.hpp"

namespace tarvox::collision {
class Checker;
}

namespace tarvox::planning {

struct RrtSettings {
    //! Largest joint-space step of one tree extension (Euclidean norm, rad).
    double steering = 0.2;
    //! Cap on the step of every segment check (rad); the clearance rule of
    //! `Checker::is_segment_valid` decides the actual steps.
    double collision_resolution = 0.05;
    //! False: edges are checked only at states `collision_resolution` apart
    //! (`Checker::is_segment_valid_sampled`), much quicker; the caller must
    //! then certify the path it keeps with `Checker::is_segment_valid`.
    bool certified = true;
    //! Tree extensions (including the steps of a connection) before giving up.
    std::size_t max_steps = 20000;
    //! Optional wall-clock limit; reaching it counts as a spent budget.
    Deadline deadline;
};

//! A collision-free joint-space polyline from `start` to `goal`: the straight
//! segment when it is free, otherwise bidirectional RRT (RRT-Connect, Kuffner
//! and LaValle 2000): random configurations within [lower, upper] are drawn
//! from `random`, one tree extends towards each by one step and the other tree
//! then tries to connect to the new node step by step; the trees swap roles
//! every round. Every edge is checked with `Checker::is_segment_valid`
//! (`is_segment_valid_sampled` when `settings.certified` is false). The same
//! generator state gives the same path.
//! Failures: InvalidInput (sizes, non-finite values, bounds, settings),
//! StartInCollision, GoalInCollision, PathNotFound (budget or deadline spent).
tl::expected<JointPath, StageFailure> rrt_connect(
    const collision::Checker& checker, const Configuration& start, const Configuration& goal,
    const Configuration& lower, const Configuration& upper, const RrtSettings& settings,
    std::mt19937_64& random);

//! The newest of `versions` (oldest first) whose every edge
//! `Checker::is_segment_valid` certifies at the resolution cap `max_step`;
//! nullopt when none is. Paths explored with sampled checks are kept only
//! through this. When a newer version failed, the older one returned has every
//! vertex dropped whose neighbours a certified segment joins (greedily from
//! the start), so a fallback to the search's own path does not keep a vertex
//! at every tree node. A version the same as the newer one that failed is
//! not checked again. Nullopt as well once `deadline` has passed.
std::optional<JointPath> newest_certified(const collision::Checker& checker,
                                          const std::vector<JointPath>& versions, double max_step,
                                          const Deadline& deadline = {});

//! Joint-space length of a polyline (sum of Euclidean segment lengths).
double path_length(const JointPath& path);

}  // namespace tarvox::planning
