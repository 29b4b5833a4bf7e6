// A list of motions, planned one after the other.
#include <memory>
#include <vector>

#include "tarvox/planning/job.hpp"
#include "tarvox/planning/planner.hpp"

namespace tarvox {

std::vector<std::shared_ptr<planning::Job>> Planner::prepare(
    const std::vector<AnyMotion>& motions) const {
    std::vector<std::shared_ptr<planning::Job>> jobs;
    jobs.reserve(motions.size());
    for (const auto& motion : motions) jobs.push_back(prepare(motion));
    return jobs;
}

Expected<std::vector<Trajectory>> Planner::run_sequence(
    const std::vector<std::shared_ptr<planning::Job>>& jobs) {
    std::vector<Trajectory> trajectories;
    trajectories.reserve(jobs.size());
    for (const auto& job : jobs) {
        if (!trajectories.empty()) job->continue_from(trajectories.back());
        auto trajectory = job->run(*this);
        if (!trajectory) return tl::unexpected(trajectory.error());
        trajectories.push_back(std::move(*trajectory));
    }
    return trajectories;
}

Expected<std::vector<Trajectory>> Planner::plan(const std::vector<AnyMotion>& motions) {
    return run_sequence(prepare(motions));
}

}  // namespace tarvox
