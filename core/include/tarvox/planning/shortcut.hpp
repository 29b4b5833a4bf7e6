#pragma once

#include <cstddef>
#include <functional>
#include <random>

#include "tarvox/planning/rrt_connect.hpp"
#include "tarvox/planning/stages.hpp"

namespace tarvox::collision {
class Checker;
}

namespace tarvox::planning {

struct ShortcutSettings {
    //! Random shortcut attempts.
    std::size_t attempts = 100;
    //! Cap on the step of every segment check (rad).
    double collision_resolution = 0.05;
    //! False: segments are checked only at sampled states (see `RrtSettings`);
    //! the caller certifies the result.
    bool certified = true;
    Deadline deadline;
    //! Read before every attempt with the path so far (when set): true ends the
    //! attempts there (the planner ends the shortening by the cost of finishing
    //! the path it has; see Planner::search).
    std::function<bool(const JointPath&)> stop;
};

//! Random shortcutting: first drops every vertex whose neighbours are joined
//! by a free segment (one pass from the start), then picks two points along the path (uniform in
//! arc length, on different segments) and replaces what lies between them by the straight segment
//! when `Checker::is_segment_valid` (or the sampled check, see `certified`) finds it free, dropping
//! vertices that lie on the straight line through their neighbours; and ends
//! with another pass dropping vertices whose neighbours see each other. The ends
//! stay exactly where they are, and every new segment is checked, so a free
//! path stays free. The same generator state gives the same result. A
//! non-positive or non-finite resolution leaves the path as it is (only the
//! collinear vertices dropped).
JointPath shortcut(const collision::Checker& checker, JointPath path,
                   const ShortcutSettings& settings, std::mt19937_64& random);

//! The loss an optimisation minimises for a path (lower is better).
using PathLoss = std::function<double(const JointPath&)>;

//! The usual loss: the duration of the path's time parameterisation
//! (`BlendedPath` without collision checks of the blends and with the
//! time-optimal segment profiles only, a slightly pessimistic estimate that is
//! quick to compute) plus
//! `length_weight` times its joint-space length. Infinite for a path that
//! cannot be parameterised.
PathLoss duration_and_length_loss(const JointLimits& limits, double length_weight);

struct OptimiseSettings {
    //! Perturbation steps at most.
    std::size_t max_steps = 200;
    //! Standard deviation (rad) of the first perturbations.
    double initial_perturbation_scale = 0.05;
    //! Steps without improvement after which the scale is multiplied by
    //! `perturbation_scale_change`.
    std::size_t perturbation_change_steps = 20;
    double perturbation_scale_change = 0.5;
    //! Stop after this many steps without a meaningful improvement.
    std::size_t max_break_steps = 60;
    //! Relative loss improvement that counts as meaningful.
    double meaningful_loss_improvement = 1e-3;
    //! Cap on the step of every segment check (rad).
    double collision_resolution = 0.05;
    //! False: segments are checked only at sampled states (see `RrtSettings`);
    //! the caller certifies the result.
    bool certified = true;
    Deadline deadline;
    //! Read before every step with the path so far (when set): true ends the
    //! optimisation there, as the deadline does.
    std::function<bool(const JointPath&)> stop;
};

//! Perturbation optimisation: moves one random interior vertex by a Gaussian
//! step (clamped to [lower, upper]), keeps the change when both segments at
//! the vertex are free and the loss drops. The scale shrinks after
//! `perturbation_change_steps` steps without improvement; the search stops
//! after `max_break_steps` steps without a meaningful improvement, after
//! `max_steps` steps, at the deadline or when `stop` says so (a deadline passed
//! or a stop before the first step leaves the path as it is without evaluating
//! its loss). The ends never move. Paths without
//! interior vertices, and settings that are negative or not finite (or bounds
//! of the wrong size), leave the path unchanged.
JointPath optimise(const collision::Checker& checker, JointPath path, const Configuration& lower,
                   const Configuration& upper, const PathLoss& loss,
                   const OptimiseSettings& settings, std::mt19937_64& random);

}  // namespace tarvox::planning
