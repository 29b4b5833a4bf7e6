// A list of motions, planned one after the other.
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "planning/failures.hpp"
#include "planning/planner_limits.hpp"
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

// Motion k (0-based) of a list of `count`, as the failures name it.
std::string motion_words(std::size_t k, std::size_t count) {
    return "Motion " + std::to_string(k + 1) + " of " + std::to_string(count);
}

// Whether `next` (motion k of `count`) starts where `previous` ended
// (position, velocity and acceleration); if so, its first state is made
// exactly that end. Otherwise the failure says where they part.
Expected<void> join(const Trajectory& previous, Trajectory& next, std::size_t k,
                    std::size_t count) {
    if (previous.empty() || next.empty()) return {};
    const std::string which = motion_words(k, count);
    if (next.positions.front().size() != previous.positions.back().size())
        return tl::unexpected(
            planning::described(PlanningError::DegreesOfFreedom,
                                which + " moves " + std::to_string(next.positions.front().size()) +
                                    " joints, the motion before it " +
                                    std::to_string(previous.positions.back().size()) + "."));
    const struct {
        const char* what;
        const std::vector<double>& start;
        const std::vector<double>& end;
    } states[] = {{"position", next.positions.front(), previous.positions.back()},
                  {"velocity", next.velocities.front(), previous.velocities.back()},
                  {"acceleration", next.accelerations.front(), previous.accelerations.back()}};
    for (const auto& [what, start, end] : states) {
        if (near(start, end)) continue;
        std::size_t i = 0;
        while (i + 1 < start.size() && std::abs(start[i] - end[i]) <= kJoinTolerance) ++i;
        return tl::unexpected(planning::described(
            PlanningError::NotSupported,
            which + " starts elsewhere than motion " + std::to_string(k) + " ended: the " + what +
                " of joint " + std::to_string(i + 1) + " is " + planning::shown(start[i]) +
                " at its start and " + planning::shown(end[i]) +
                " at the end of the motion before (more than " + planning::shown(kJoinTolerance) +
                " apart). Leave its start empty to go on from where the motion before ended, "
                "or start it exactly there."));
    }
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
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        const auto& job = jobs[k];
        if (!trajectories.empty()) job->continue_from(trajectories.back());
        auto trajectory = job->run(*this);
        // Which motion failed (of several), and why.
        if (!trajectory && jobs.size() == 1) return tl::unexpected(trajectory.error());
        if (!trajectory)
            return tl::unexpected(planning::described(
                trajectory.error(),
                motion_words(k, jobs.size()) + " failed: " + trajectory.error().description));
        if (!trajectories.empty())
            if (auto joined = join(trajectories.back(), *trajectory, k, jobs.size()); !joined)
                return tl::unexpected(joined.error());
        trajectories.push_back(std::move(*trajectory));
    }
    return trajectories;
}

Expected<std::vector<Trajectory>> Planner::plan(const std::vector<AnyMotion>& motions) {
    return run_sequence(prepare(motions));
}

}  // namespace tarvox
