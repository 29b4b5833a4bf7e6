// A list of motions, planned one after the other.
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "tarvox/planning/job.hpp"
#include "tarvox/planning/planner.hpp"

namespace tarvox {

namespace {

// How far a motion's given start may lie from the state in which the previous
// motion ended and still be that state [rad, rad/s, rad/s^2 in each joint].
constexpr double kJoinTolerance = 1e-9;

bool near(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::abs(a[i] - b[i]) <= kJoinTolerance)) return false;
    return true;
}

// Whether `next` starts where `previous` ended (position, velocity and
// acceleration); if so, its first state is made exactly that end.
Expected<void> join(const Trajectory& previous, Trajectory& next) {
    if (previous.empty() || next.empty()) return {};
    if (next.positions.front().size() != previous.positions.back().size())
        return tl::unexpected(PlanningError::DegreesOfFreedom);
    if (!near(next.positions.front(), previous.positions.back()) ||
        !near(next.velocities.front(), previous.velocities.back()) ||
        !near(next.accelerations.front(), previous.accelerations.back()))
        return tl::unexpected(PlanningError::NotSupported);
    next.positions.front() = previous.positions.back();
    next.velocities.front() = previous.velocities.back();
    next.accelerations.front() = previous.accelerations.back();
    return {};
}

}  // namespace

std::vector<std::shared_ptr<planning::Job>> Planner::prepare(
    const std::vector<AnyMotion>& motions) const {
    std::vector<std::shared_ptr<planning::Job>> jobs;
    jobs.reserve(motions.size());
    for (const auto& motion : motions) jobs.push_back(prepare(motion));
    return jobs;
}

// Each trajectory continues the one before: a motion without a start starts
// where the previous one ended, and one whose start was given elsewhere (a
// jump) fails the list.
Expected<std::vector<Trajectory>> Planner::run_sequence(
    const std::vector<std::shared_ptr<planning::Job>>& jobs) {
    std::vector<Trajectory> trajectories;
    trajectories.reserve(jobs.size());
    for (const auto& job : jobs) {
        if (!trajectories.empty()) job->continue_from(trajectories.back());
        auto trajectory = job->run(*this);
        if (!trajectory) return tl::unexpected(trajectory.error());
        if (!trajectories.empty())
            if (auto joined = join(trajectories.back(), *trajectory); !joined)
                return tl::unexpected(joined.error());
        trajectories.push_back(std::move(*trajectory));
    }
    return trajectories;
}

Expected<std::vector<Trajectory>> Planner::plan(const std::vector<AnyMotion>& motions) {
    return run_sequence(prepare(motions));
}

}  // namespace tarvox
