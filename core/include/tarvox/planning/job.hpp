#pragma once

#include <optional>

#include "tarvox/planning/path_command.hpp"
#include "tarvox/planning/planning_error.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace tarvox {
class Planner;
}

namespace tarvox::planning {

//! One prepared plan: copies of everything the plan reads (the motion, its
//! points, the planner's settings, clones of the robots, a snapshot of the
//! collision model), and the work on them. `Planner::prepare` makes jobs
//! where the inputs may not change; `run` may then be called on any thread and
//! reads nothing but the job's copies. Runs on one planner are serialised.
class Job {
public:
    virtual ~Job() = default;
    //! Plans the motion.
    virtual Expected<Trajectory> run(Planner& planner) = 0;
    //! The planned motion as a path command; NotSupported for kinds without one.
    virtual Expected<PathCommand> run_path(Planner& planner);
    //! In a list of motions: a start without values (an empty joint list or
    //! waypoint) becomes the state in which the previous motion ended. Jobs of
    //! a kind whose start is always given ignore it.
    virtual void continue_from(const Trajectory& previous);
    //! The TCP speed reached by the last run of a path-following job.
    virtual std::optional<double> feasible_velocity() const { return std::nullopt; }
};

}  // namespace tarvox::planning
