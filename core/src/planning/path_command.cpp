/*
 * Turns a joint-space path into segment commands and measures it. get_cumulative_lengths walks
 * from start through each segment goal, checking every goal against start's size and summing
 * straight-line joint distances; get_length takes the last sum. from_trajectory keeps the samples
 * that filter_path_steps picks, makes the first kept sample the start and each later one a goal,
 * and gives each segment a relative speed and a blending radius.
 */
#include "tarvox/planning/path_command.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"

namespace tarvox {

namespace {

constexpr const char* category = errors::path_command;

// Loops over a's size only, so b must be at least as long; get_cumulative_lengths checks goal
// sizes before calling it.
double distance(const Config& a, const Config& b) {
    double sum = 0.0;
    for (std::size_t j = 0; j < a.size(); ++j) sum += (b[j] - a[j]) * (b[j] - a[j]);
    return std::sqrt(sum);
}

double norm(const Config& values) {
    double sum = 0.0;
    for (double v : values) sum += v * v;
    return std::sqrt(sum);
}

}  // namespace

std::vector<double> PathCommand::get_cumulative_lengths() const {
    check_joint_vector(start, start.size(), category, "The start");
    std::vector<double> lengths;
    lengths.reserve(segments.size());
    const Config* from = &start;
    double length = 0.0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Config& goal = segments[i].goal;
        check_joint_vector(goal, start.size(), category, "The goal of segment " + std::to_string(i),
                           "start");
        length += distance(*from, goal);
        lengths.push_back(length);
        // Each leg is measured from the previous goal. Example: start (0,0) and goals (3,4), (3,4)
        // give lengths 5 and 5.
        from = &goal;
    }
    return lengths;
}

double PathCommand::get_length() const {
    const std::vector<double> lengths = get_cumulative_lengths();
    // No segments means length 0.
    return lengths.empty() ? 0.0 : lengths.back();
}

PathCommand PathCommand::from_trajectory(const Trajectory& trajectory, const Config& max_distance) {
    const std::vector<std::size_t> steps = trajectory.filter_path_steps(max_distance);
    if (steps.empty())
        throw TarvoxError(category, "Cannot make a path command from an empty trajectory.");

    // A segment's speed: the highest joint-space speed of the samples it spans,
    // or its mean speed (length over duration) when that is higher, so that a
    // leg between two resting samples does not count as standing still.
    std::vector<double> speeds;
    double peak_speed = 0.0;
    // A single kept step leaves speeds empty, so the command has a start and no segments.
    for (std::size_t w = 1; w < steps.size(); ++w) {
        const std::size_t from = steps[w - 1];
        const std::size_t to = steps[w];
        double speed = 0.0;
        for (std::size_t k = from; k <= to; ++k)
            speed = std::max(speed, norm(trajectory.velocities[k]));
        const double duration = trajectory.times[to] - trajectory.times[from];
        if (duration > 0.0)
            speed = std::max(
                speed, distance(trajectory.positions[from], trajectory.positions[to]) / duration);
        speeds.push_back(speed);
        peak_speed = std::max(peak_speed, speed);
    }
    // The blending limit is the Euclidean norm of the per-joint max_distance vector.
    const double blend = norm(max_distance);

    PathCommand command;
    command.start = trajectory.positions[steps.front()];
    std::vector<SegmentCommand> segments;
    segments.reserve(steps.size() - 1);
    for (std::size_t w = 1; w < steps.size(); ++w) {
        SegmentCommand segment;
        segment.goal = trajectory.positions[steps[w]];
        // Speeds are scaled so the fastest segment gets 1. Example: speeds 2 and 4 give 0.5 and 1.
        // If every speed is 0, each segment gets 1.
        segment.max_speed = peak_speed > 0.0 ? speeds[w - 1] / peak_speed : 1.0;
        if (w + 1 < steps.size()) {
            const Config& before = trajectory.positions[steps[w - 1]];
            const Config& after = trajectory.positions[steps[w + 1]];
            const double shorter =
                std::min(distance(before, segment.goal), distance(segment.goal, after));
            // Blending is capped at half the shorter neighbouring leg, so the blends at both ends
            // of a leg cannot overlap. Example: blend 0.3 with legs 0.4 and 1.0 gives 0.2. The
            // last segment keeps its default.
            segment.blending = std::min(blend, 0.5 * shorter);
        }
        segments.push_back(std::move(segment));
    }
    command.segments = std::move(segments);
    return command;
}

}  // namespace tarvox
