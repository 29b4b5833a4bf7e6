#include "tarvox/planning/path_following.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "planning/cartesian_following.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::planning {

namespace {
constexpr double kCartesianStep = 5e-4;  // m between grid points, at most
constexpr std::size_t kMinCells = 64;
constexpr double kContinuity = 1e-6;  // m and rad: segments must join this closely
constexpr int kRampAttempts = 8;      // gentler ramps before the speed is lowered
constexpr int kSpeedAttempts = 40;    // lowered speeds (soft failure only)
constexpr double kSlowdown = 0.97;
constexpr double kMinVelocity = 1e-6;  // m/s: below this, no speed is feasible
// Soft failure: the shares of the highest feasible speed also tried, for a
// shorter motion.
constexpr double kBelowHighest[] = {0.99, 0.98, 0.96, 0.94, 0.92};
// Points of the joint curve along a path, at most: each holds four joint
// vectors, so this bounds what a plan holds (about 200 MB for a 7-joint arm),
// as max_samples bounds a trajectory. A path of more is refused before its
// curve is built.
constexpr double kMaxGridPoints = 500'000;
constexpr double kMaxLength = kMaxGridPoints * kCartesianStep;  // m

std::string text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
}  // namespace

void check_path_size(const Path& path) {
    double length = 0.0;
    const CircularPath* longest_arc = nullptr;
    std::size_t arc_index = 0;
    for (std::size_t k = 0; k < path.segments.size(); ++k) {
        const auto& segment = path.segments[k];
        if (!segment) throw TarvoxError("planning", "the path holds an empty segment");
        const double l = segment->length();
        length += l;
        if (const auto* arc = dynamic_cast<const CircularPath*>(segment.get());
            arc && (!longest_arc || l > longest_arc->length())) {
            longest_arc = arc;
            arc_index = k;
        }
    }
    if (length <= kMaxLength) return;
    const std::string limit = "a path to follow may be at most " + text(kMaxLength) + " m long (" +
                              text(kMaxGridPoints) + " points of its " +
                              text(kCartesianStep * 1e3) + " mm grid)";
    // An arc of many turns is the usual way to get there: say which angle is too large.
    if (longest_arc && longest_arc->length() > 0.5 * length) {
        const double radius = longest_arc->radius();
        throw TarvoxError("planning",
                          "The circular path (segment " + std::to_string(arc_index + 1) + " of " +
                              std::to_string(path.segments.size()) + ") turns by " +
                              text(longest_arc->theta) + " rad at a radius of " + text(radius) +
                              " m, " + text(length) + " m of path in all: " + limit +
                              ", so at that radius it may turn by at most " +
                              text(kMaxLength / radius) + " rad.");
    }
    throw TarvoxError("planning", "The path is " + text(length) + " m long: " + limit + ".");
}

Expected<PathFollowingResult> plan_path_following(const RobotArm& arm, const Configuration& start,
                                                  const Path& path, double velocity,
                                                  bool soft_failure, const JointLimits& limits,
                                                  double delta_time,
                                                  const collision::Checker* checker,
                                                  const Deadline& deadline) {
    cartesian::check_input(arm, start, limits, delta_time);
    if (!(std::isfinite(velocity) && velocity > 0.0)) {
        throw TarvoxError("planning", "the path velocity must be positive and finite");
    }
    if (path.segments.empty()) throw TarvoxError("planning", "the path has no segments");
    check_path_size(path);
    // The stored length may be stale (segments changed since); measure them.
    double length = 0.0;
    for (std::size_t k = 0; k < path.segments.size(); ++k) {
        const auto& segment = path.segments[k];
        if (!segment) throw TarvoxError("planning", "the path holds an empty segment");
        if (k > 0) {
            const Frame end = path.segments[k - 1]->position(path.segments[k - 1]->length());
            const Frame begin = segment->position(0.0);
            if (end.translational_distance(begin) > kContinuity ||
                end.angular_distance(begin) > kContinuity) {
                throw TarvoxError("planning", "the path's segments do not join");
            }
        }
        length += segment->length();
    }
    const Frame first = path.segments.front()->position(0.0);
    const Frame tcp = arm.forward_kinematics(start);
    if (tcp.translational_distance(first) > kContinuity ||
        tcp.angular_distance(first) > kContinuity) {
        throw TarvoxError("planning", "the start position's TCP is not at the path's start");
    }
    if (length <= 0.0) {
        throw TarvoxError("planning", "a path of length 0 cannot be followed at a speed");
    }
    // Arc length s along the segments as they are now.
    std::vector<double> ends;
    double total = 0.0;
    for (const auto& segment : path.segments) ends.push_back(total += segment->length());
    const cartesian::PoseCurve pose = [&](double s) {
        s = std::clamp(s, 0.0, length);
        std::size_t k = 0;
        while (k + 1 < ends.size() && s > ends[k]) ++k;
        const double begin = k == 0 ? 0.0 : ends[k - 1];
        return path.segments[k]->position(s - begin);
    };
    const auto cells = std::max<std::size_t>(
        kMinCells, static_cast<std::size_t>(std::ceil(length / kCartesianStep)));
    auto curve = cartesian::follow(arm, start, pose, length, cells, limits, {}, deadline);
    if (!curve) return tl::unexpected(curve.error());

    // Where segments meet, the curvature (and so the joints' second
    // derivative) may jump: the speed bounds leave the spikes of the third
    // derivative there out, and the joins are judged as the sampled motion
    // will be instead.
    std::vector<double> joins(ends.begin(), ends.end() - 1);
    cartesian::mark_joins(*curve, joins);
    const double top = cartesian::max_speed(*curve, limits);
    auto feasible = [&](double v) -> std::optional<cartesian::Bounds> {
        if (!(v <= top) || deadline.expired()) return std::nullopt;
        auto bounds = cartesian::best_ramp_bounds_at(*curve, limits, v);
        if (!bounds || !cartesian::joins_hold(arm, *curve, pose, joins, v, limits, delta_time)) {
            return std::nullopt;
        }
        return bounds;
    };
    // The requested speed, or with soft failure the highest feasible one below it.
    double v = velocity;
    // A cruise alone of more samples than a trajectory may have is refused
    // before anything is timed (soft failure only lowers the speed further).
    if (cartesian::too_many_samples(length / v, delta_time))
        return tl::unexpected(PlanningError::JointLimitsExceeded);
    auto bounds = feasible(v);
    if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
    if (!bounds) {
        if (!soft_failure) return tl::unexpected(PlanningError::JointLimitsExceeded);
        double lo = 0.0, hi = std::min(velocity, top);
        if (feasible(hi)) {
            lo = hi;
        } else {
            for (int it = 0; it < 60 && hi - lo > 1e-9 * hi; ++it) {
                const double mid = 0.5 * (lo + hi);
                (feasible(mid) ? lo : hi) = mid;
            }
        }
        if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
        if (lo < kMinVelocity || cartesian::too_many_samples(length / lo, delta_time))
            return tl::unexpected(PlanningError::JointLimitsExceeded);
        // Right at the highest feasible speed the acceleration that the joints
        // leave to the ramps goes to zero, and the ramps can take hours: of the
        // speeds a little below it, the one of the shortest motion.
        v = lo;
        bounds = feasible(v);
        if (!bounds) return tl::unexpected(PlanningError::JointLimitsExceeded);
        double shortest = JerkProfile::minimum_duration(length, bounds->velocity,
                                                        bounds->acceleration, bounds->jerk);
        for (const double share : kBelowHighest) {
            const auto b = feasible(share * lo);
            if (!b) continue;
            const double d =
                JerkProfile::minimum_duration(length, b->velocity, b->acceleration, b->jerk);
            if (d < shortest) {
                shortest = d;
                v = share * lo;
                bounds = b;
            }
        }
    }
    for (int speed = 0; speed < kSpeedAttempts; ++speed) {
        cartesian::Bounds b = *bounds;
        for (int ramp = 0; ramp < kRampAttempts; ++ramp) {
            auto trajectory = cartesian::time_and_sample(arm, *curve, pose, b, limits, delta_time,
                                                         checker, deadline);
            if (trajectory) return PathFollowingResult{std::move(*trajectory), v};
            if (!cartesian::is_limit_failure(trajectory.error())) {
                return tl::unexpected(cartesian::to_planning_error(trajectory.error()));
            }
            b.acceleration *= 0.7;
            b.jerk *= 0.5;
        }
        if (!soft_failure) break;
        v *= kSlowdown;
        bounds = feasible(v);
        if (!bounds || v < kMinVelocity) break;
    }
    if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
    return tl::unexpected(PlanningError::JointLimitsExceeded);
}

}  // namespace tarvox::planning
