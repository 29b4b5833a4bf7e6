#include "tarvox/planning/linear_motion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "planning/cartesian_following.hpp"
#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/checker.hpp"
#include "tarvox/kinematics/kinematics.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::planning {

namespace {
constexpr double kCartesianStep = 5e-4;  // m between grid points, at most
constexpr double kAngularStep = 5e-3;    // rad between grid points, at most
constexpr std::size_t kMinCells = 64;
// Joint positions this close [rad] in every joint are the same.
constexpr double kSameJoints = 1e-12;
// Attempts to slow the motion down when validation finds a limit broken.
constexpr int kSlowdowns = 24;
constexpr double kSlowdown = 0.85;
// Bisection steps of the time scaling above the bounds.
constexpr int kSpeedups = 7;
// Cruise speeds tried, evenly below the velocity bound.
constexpr int kSpeeds = 40;
// Shares of the acceleration and jerk limits a warped parameter leaves to the
// terms of a constant speed, and the smoothing window of the warp (a fraction
// of the grid).
constexpr double kWarpShares[] = {0.5};
constexpr std::size_t kWarpWindows = 32;
// Shares of the acceleration limits the smoothed timings plan with, and the
// share of the jerk limits their smoothing window leaves to the path jerk.
constexpr double kSmoothShares[] = {0.9};
constexpr double kSmoothJerkShare = 0.8;
// The fastest validated timing of one joint curve (limits only; the collision
// check is left to the caller, for the timing chosen).
struct Fastest {
    Trajectory trajectory;
    cartesian::Bounds bounds;
    cartesian::JointCurve curve;
    cartesian::PoseCurve pose;
    std::optional<cartesian::SmoothedTiming> timing;  // instead of the bounds' profile
};

// How much faster a validated trajectory could run by time scaling alone: the
// factor that brings its most used joint limit to the limit, as the divided
// differences at the sampling step show it (velocities scale with the factor,
// accelerations with its square, jerks with its cube; the shorter last step
// is left out). An estimate: the sampled validation decides.
double headroom(const Trajectory& trajectory, const JointLimits& limits, double delta_time) {
    const auto& q = trajectory.positions;
    if (q.size() < 5) return 1.0;
    const std::size_t n = q.size() - 1;  // uniform steps between samples 0 .. n-1
    double usage = 0.0;
    for (std::size_t j = 0; j < limits.size(); ++j) {
        double v0 = 0.0, a0 = 0.0;
        for (std::size_t k = 1; k < n; ++k) {
            const double v = (q[k][j] - q[k - 1][j]) / delta_time;
            usage = std::max(usage, std::abs(v) / limits.max_velocity[j]);
            if (k >= 2) {
                const double a = (v - v0) / delta_time;
                usage = std::max(usage, std::sqrt(std::abs(a) / limits.max_acceleration[j]));
                if (k >= 3) {
                    const double jerk = (a - a0) / delta_time;
                    usage = std::max(usage, std::cbrt(std::abs(jerk) / limits.max_jerk[j]));
                }
                a0 = a;
            }
            v0 = v;
        }
    }
    return usage > 0.0 ? 1.0 / usage : 1.0;
}

// Runs the validated motion in `found` as fast as validation allows, by a
// factor in [1, top]: first the factor its headroom suggests, then bisection
// below it. `attempt(factor)` samples and validates the motion run `factor`
// times as fast.
template <class Attempt>
void raise(std::optional<Fastest>& found, double top, double delta_time, const JointLimits& limits,
           Attempt attempt) {
    double lo = 1.0, hi = std::min(top, 0.999 * headroom(found->trajectory, limits, delta_time));
    if (!(hi > lo * 1.001)) return;
    for (int it = 0; it < kSpeedups; ++it) {
        const double mid = it == 0 ? hi : 0.5 * (lo + hi);
        if (auto faster = attempt(mid)) {
            lo = mid;
            found = std::move(faster);
            if (it == 0) break;
        } else {
            hi = mid;
        }
    }
}

std::optional<Fastest> fastest(const RobotArm& arm, const cartesian::JointCurve& curve,
                               const cartesian::PoseCurve& pose, const JointLimits& limits,
                               double delta_time) {
    // Fastest cruise: search the speed below the velocity bound, each with its
    // best acceleration and jerk split.
    const double vmax = std::min(cartesian::max_speed(curve, limits), 1e6);
    std::optional<cartesian::Bounds> best;
    double best_duration = std::numeric_limits<double>::infinity();
    for (int k = 1; k <= kSpeeds; ++k) {
        const double v = vmax * k / kSpeeds;
        const auto b = cartesian::best_ramp_bounds_at(curve, limits, v);
        if (!b) continue;
        const double d =
            JerkProfile::minimum_duration(curve.length, b->velocity, b->acceleration, b->jerk);
        if (d < best_duration) {
            best_duration = d;
            best = b;
        }
    }
    if (!best) return std::nullopt;
    // Time scaling by lambda (speed lambda, acceleration lambda^2, jerk
    // lambda^3) scales every joint's velocity, acceleration and jerk alike.
    auto scaled = [&](double lambda) {
        return cartesian::Bounds{best->velocity * lambda, best->acceleration * lambda * lambda,
                                 best->jerk * lambda * lambda * lambda};
    };
    double lambda = 1.0;
    std::optional<Fastest> found;
    for (int attempt = 0; attempt < kSlowdowns && !found; ++attempt) {
        auto trajectory = cartesian::time_and_sample(arm, curve, pose, scaled(lambda), limits,
                                                     delta_time, nullptr);
        if (trajectory) {
            found = Fastest{std::move(*trajectory), scaled(lambda), {}, {}, {}};
            break;
        }
        if (!cartesian::is_limit_failure(trajectory.error())) return std::nullopt;
        lambda *= kSlowdown;
    }
    if (!found) return std::nullopt;
    // The bounds hold every chain-rule term at its worst over the ramps (or
    // the whole curve) at once, which the actual motion rarely reaches: the
    // sampled validation (limits by the sampled values and by divided
    // differences) decides how much faster the same profile may run.
    raise(found, 2.0, delta_time, limits, [&](double f) -> std::optional<Fastest> {
        auto trajectory = cartesian::time_and_sample(arm, curve, pose, scaled(lambda * f), limits,
                                                     delta_time, nullptr);
        if (!trajectory) return std::nullopt;
        return Fastest{std::move(*trajectory), scaled(lambda * f), {}, {}, {}};
    });
    return found;
}

// The fastest validated smoothed timing of one joint curve (limits only).
std::optional<Fastest> fastest_smoothed(const RobotArm& arm, const cartesian::JointCurve& curve,
                                        const cartesian::PoseCurve& pose, const JointLimits& limits,
                                        double delta_time) {
    std::optional<Fastest> best;
    for (const double share : kSmoothShares) {
        const auto unsmoothed = cartesian::SmoothedTiming::plan(curve, limits, share, 0.0);
        if (!unsmoothed) continue;
        const double window = unsmoothed->suggested_window(curve, limits, kSmoothJerkShare);
        const auto timing = cartesian::SmoothedTiming::plan(curve, limits, share, window);
        if (!timing) continue;
        auto attempt = [&](double factor) -> std::optional<Fastest> {
            const auto scaled = timing->scaled(factor);
            auto trajectory =
                cartesian::time_and_sample(arm, curve, pose, scaled, limits, delta_time, nullptr);
            if (!trajectory) return std::nullopt;
            return Fastest{std::move(*trajectory), {}, {}, {}, scaled};
        };
        double lambda = 1.0;
        std::optional<Fastest> found;
        for (int k = 0; k < kSlowdowns && !found; ++k) {
            found = attempt(lambda);
            if (!found) lambda *= kSlowdown;
        }
        if (!found) continue;
        raise(found, 1.5, delta_time, limits, [&](double f) { return attempt(lambda * f); });
        if (!best || found->trajectory.duration < best->trajectory.duration)
            best = std::move(found);
    }
    return best;
}

}  // namespace

Expected<Trajectory> plan_linear_motion(const RobotArm& arm, const Configuration& start,
                                        const Frame& goal, const JointLimits& limits,
                                        double delta_time, const collision::Checker* checker,
                                        const Configuration* goal_joints) {
    cartesian::check_input(arm, start, limits, delta_time);
    if (!goal.matrix().allFinite()) {
        throw TarvoxError("planning", "the goal pose holds a non-finite value");
    }
    if (goal_joints && (goal_joints->size() != start.size() || !all_finite(*goal_joints))) {
        throw TarvoxError("planning", "the goal position needs one finite value per joint");
    }
    const Frame from = arm.forward_kinematics(start);
    const double distance = from.translational_distance(goal);
    const double angle = from.angular_distance(goal);
    // With goal joints other than the start's, even a line of length 0 moves
    // (the joints turn about the standing TCP); goal joints within rounding
    // (kSameJoints) of the start's are the start.
    const bool joints_stay =
        !goal_joints ||
        std::equal(start.begin(), start.end(), goal_joints->begin(),
                   [](double a, double b) { return std::abs(a - b) <= kSameJoints; });
    if (distance < 1e-12 && angle < 1e-12 && joints_stay) {
        // Already there: the one sample of the start.
        if (checker && !checker->is_valid(start)) return tl::unexpected(PlanningError::Collision);
        Trajectory trajectory(start.size());
        trajectory.times = {0.0};
        trajectory.positions = {start};
        trajectory.velocities = {Configuration(start.size(), 0.0)};
        trajectory.accelerations = {Configuration(start.size(), 0.0)};
        return trajectory;
    }
    // A goal out of reach fails at once, before the line is followed. (With a
    // reference given, inverse_kinematics reads nothing of the arm's state and
    // changes nothing; it is not const only because of its default reference.)
    if (!const_cast<RobotArm&>(arm).inverse_kinematics(goal, start)) {
        return tl::unexpected(PlanningError::InverseKinematics);
    }
    // Path parameter u in [0, 1]: position on the line, orientation by slerp.
    const cartesian::PoseCurve pose = [&](double u) {
        return from.interpolate(std::clamp(u, 0.0, 1.0), goal);
    };
    const auto cells = std::max<std::size_t>(
        kMinCells, static_cast<std::size_t>(
                       std::ceil(std::max(distance / kCartesianStep, angle / kAngularStep))));
    // Goal joints: a redundant arm's joints are drawn towards the straight
    // joint-space path from start to goal, and the curve ends at the goal.
    cartesian::JointReference reference;
    if (goal_joints) {
        reference = [&start, end = *goal_joints](double u) {
            u = std::clamp(u, 0.0, 1.0);
            Configuration q(start.size());
            // Exactly the start at 0 and the goal at 1.
            for (std::size_t j = 0; j < q.size(); ++j) q[j] = (1.0 - u) * start[j] + u * end[j];
            return q;
        };
    }
    auto curve = cartesian::follow(arm, start, pose, 1.0, cells, limits, reference);
    if (!curve) return tl::unexpected(curve.error());

    // Candidates: on the line's own parameter and on the parameter warped to
    // each stretch's largest speed, the seven-phase profile of the largest
    // bounds and the smoothed time-optimal timing; the fastest that validates
    // wins.
    std::optional<Fastest> best;
    auto consider = [&](const cartesian::JointCurve& c, const cartesian::PoseCurve& p) {
        auto found = fastest(arm, c, p, limits, delta_time);
        if (auto smoothed = fastest_smoothed(arm, c, p, limits, delta_time);
            smoothed && (!found || smoothed->trajectory.duration < found->trajectory.duration)) {
            found = std::move(smoothed);
        }
        if (found && (!best || found->trajectory.duration < best->trajectory.duration)) {
            best = std::move(found);
            best->curve = c;
            best->pose = p;
        }
    };
    consider(*curve, pose);
    for (const double share : kWarpShares) {
        auto warp = std::make_shared<cartesian::SpeedWarp>(
            *curve, limits, share, std::max<std::size_t>(2, cells / kWarpWindows));
        const cartesian::PoseCurve warped = [warp, pose](double sigma) {
            return pose(warp->s_at(sigma));
        };
        cartesian::JointReference warped_reference;
        if (reference)
            warped_reference = [warp, reference](double sigma) {
                // The warp's end is the line's end exactly (s_at may round).
                return reference(sigma >= warp->length() ? 1.0 : warp->s_at(sigma));
            };
        auto warped_curve =
            cartesian::follow(arm, start, warped, warp->length(), cells, limits, warped_reference);
        if (warped_curve) consider(*warped_curve, warped);
    }
    if (!best) return tl::unexpected(PlanningError::JointLimitsExceeded);
    if (checker) {
        auto trajectory =
            best->timing ? cartesian::time_and_sample(arm, best->curve, best->pose, *best->timing,
                                                      limits, delta_time, checker)
                         : cartesian::time_and_sample(arm, best->curve, best->pose, best->bounds,
                                                      limits, delta_time, checker);
        if (!trajectory) return tl::unexpected(cartesian::to_planning_error(trajectory.error()));
        return std::move(*trajectory);
    }
    return std::move(best->trajectory);
}

}  // namespace tarvox::planning
