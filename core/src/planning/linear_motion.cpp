#include "tarvox/planning/linear_motion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "planning/cartesian_following.hpp"
#include "planning/release.hpp"
#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/checker.hpp"
#include "tarvox/kinematics/kinematics.hpp"
#include "tarvox/planning/validate.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::planning {

namespace {
constexpr double kCartesianStep = 5e-4;  // m between grid points, at most
constexpr double kAngularStep = 5e-3;    // rad between grid points, at most
constexpr std::size_t kMinCells = 64;
// Slowdowns of the timing found, and their factor, when sampled at a finer
// time step than it was judged at, it breaks a limit.
constexpr int kFineSlowdowns = 4;
constexpr double kFineSlowdown = 0.99;
// Cells of the coarse pass that checks a line steered towards goal joints.
constexpr std::size_t kCoarseCells = 16;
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
// How many times its first timing the local slowing may make a line before
// the warped parameter is tried as well.
constexpr double kCrawl = 1.5;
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
                               double delta_time, const Deadline& deadline) {
    // Fastest cruise: search the speed below the velocity bound, each with its
    // best acceleration and jerk split.
    const double vmax = std::min(cartesian::max_speed(curve, limits), 1e6);
    std::optional<cartesian::Bounds> best;
    double best_duration = std::numeric_limits<double>::infinity();
    for (int k = 1; k <= kSpeeds; ++k) {
        if (deadline.expired()) return std::nullopt;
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
        if (deadline.expired()) return std::nullopt;
        auto trajectory = cartesian::time_and_sample(arm, curve, pose, scaled(lambda), limits,
                                                     delta_time, nullptr, deadline);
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
                                                     delta_time, nullptr, deadline);
        if (!trajectory) return std::nullopt;
        return Fastest{std::move(*trajectory), scaled(lambda * f), {}, {}, {}};
    });
    return found;
}

// The fastest validated smoothed timing of one joint curve (limits only).
std::optional<Fastest> fastest_smoothed(const RobotArm& arm, const cartesian::JointCurve& curve,
                                        const cartesian::PoseCurve& pose, const JointLimits& limits,
                                        double delta_time, const Deadline& deadline) {
    std::optional<Fastest> best;
    for (const double share : kSmoothShares) {
        if (deadline.expired()) return best;
        const auto unsmoothed = cartesian::SmoothedTiming::plan(curve, limits, share, 0.0);
        if (!unsmoothed) continue;
        const double window = unsmoothed->suggested_window(curve, limits, kSmoothJerkShare);
        const auto timing = cartesian::SmoothedTiming::plan(curve, limits, share, window);
        if (!timing) continue;
        auto attempt = [&](double factor) -> std::optional<Fastest> {
            const auto scaled = timing->scaled(factor);
            auto trajectory = cartesian::time_and_sample(arm, curve, pose, scaled, limits,
                                                         delta_time, nullptr, deadline);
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

// The timing along the path: time-optimal under the joint velocity limits
// and a share of the acceleration limits (a forward and a backward pass over
// the grid), its speed averaged over a short window for the jerk; where the
// chain rule on the grid shows a joint beyond kAim of a limit, the shares of
// the stretch of path behind it are lowered by the excess, and the timing is
// planned again. Local slowing keeps the rest of the path at its own top
// speed: a single scale for the whole motion would be set by its worst point
// (near a singularity, where the joints' derivatives along the path grow,
// many times slower than the rest needs).
constexpr double kLocalShare = 0.95;  // of the acceleration and jerk limits, to start with
constexpr double kAim = 0.98;         // of every limit
// Rounds of lowering, of them the first ones judged on the grid alone
// (cheap) before the samples judge; each round lowers by kLeastCut at least.
constexpr int kLocalRounds = 24;
constexpr int kGridRounds = 8;
constexpr double kLeastCut = 0.95;
// Cells either side of a point of the path lowered for the point alone.
constexpr double kNear = 3.0;
// Windows tried, in units of the longest time a joint takes to reach its full
// acceleration (acceleration / jerk limit).
constexpr double kWindows[] = {2.0, 1.0};
// Slowdown of every share when the validation still finds a limit broken.
constexpr double kFinalSlowdown = 0.97;
// Largest joint change [rad] between grid points of the line before the grid
// is refined, and the most the refinement multiplies the cells by.
constexpr double kFineJointStep = 0.004;
constexpr double kMaxRefinement = 8.0;

// Whether, at time t of the timing, the joint limit most used (on the grid)
// is used mostly by the path's own shape at the speed there (the terms
// q'' v^2 and q''' v^3) rather than by the path acceleration and jerk: then
// only the speed there needs to come down, not the timing of the window
// around it.
bool shape_dominates(const cartesian::JointCurve& curve, const cartesian::SmoothedTiming& timing,
                     const JointLimits& limits, double t) {
    const std::size_t m = curve.q.size();
    const auto st = timing.at(t);
    const double v = st.velocity, a = st.acceleration, jerk = timing.jerk_at(t);
    const double x = std::clamp(st.position / curve.step, 0.0, static_cast<double>(m - 1));
    const std::size_t i = std::min(m - 2, static_cast<std::size_t>(x));
    const double u = x - static_cast<double>(i);
    double worst = -1.0;
    bool shape = false;
    for (std::size_t j = 0; j < curve.dof(); ++j) {
        const double d1 = (1 - u) * curve.d1[i][j] + u * curve.d1[i + 1][j];
        const double d2 = (1 - u) * curve.d2[i][j] + u * curve.d2[i + 1][j];
        const bool smooth = curve.kink.empty() || !(curve.kink[i] || curve.kink[i + 1]);
        const double d3 = smooth ? (1 - u) * curve.d3[i][j] + u * curve.d3[i + 1][j] : 0.0;
        const double shape_a = std::abs(d2 * v * v), path_a = std::abs(d1 * a);
        const double shape_j = std::abs(d3 * v * v * v),
                     path_j = std::abs(3.0 * d2 * v * a + d1 * jerk);
        const double use_a = (shape_a + path_a) / limits.max_acceleration[j];
        const double use_j = (shape_j + path_j) / limits.max_jerk[j];
        if (use_a > worst) {
            worst = use_a;
            shape = shape_a >= path_a;
        }
        if (use_j > worst) {
            worst = use_j;
            shape = shape_j >= path_j;
        }
    }
    return shape;
}

// Marks where the timing is to be lowered for a joint at `use` of its
// acceleration or jerk limit and `velocity_use` of its velocity limit at time
// t: the point of the path there (a few cells either side) when the path's
// shape asks it (shape_dominates) or a velocity limit, else the stretch of
// path whose timing the state at t averages (and a cell either side).
void lower_span(const cartesian::SmoothedTiming& timing, const cartesian::JointCurve& curve,
                const JointLimits& limits, double t, double use, double velocity_use,
                std::vector<double>& share_cut, std::vector<double>& speed_cut) {
    const std::size_t m = curve.q.size();
    const double h = curve.step;
    const auto cell = [&](double s, double shift) {
        return static_cast<std::size_t>(
            std::clamp(std::floor(s / h) + shift, 0.0, static_cast<double>(m - 1)));
    };
    // By a few percent at least, to settle in few rounds.
    const double share_factor = use > kAim ? std::clamp(kAim / use, 0.2, kLeastCut) : 1.0;
    const double speed_factor =
        velocity_use > kAim ? std::clamp(kAim / velocity_use, 0.5, kLeastCut) : 1.0;
    const double here = timing.at(t).position;
    for (std::size_t c = cell(here, -kNear); c <= cell(here, kNear + 1.0); ++c)
        speed_cut[c] = std::min(speed_cut[c], speed_factor);
    auto [from, to] = timing.span_at(t);
    if (shape_dominates(curve, timing, limits, t)) from = to = here;
    const double reach = from == to ? kNear : 1.0;
    for (std::size_t c = cell(from, -reach); c <= cell(to, reach + 1.0); ++c)
        share_cut[c] = std::min(share_cut[c], share_factor);
}

// Lowers the shares where the timing asks too much of a joint on the grid;
// false when nothing was lowered (every joint within kAim of its limits).
bool lower_where_exceeded(const cartesian::JointCurve& curve,
                          const cartesian::SmoothedTiming& timing, const JointLimits& limits,
                          double step, std::vector<double>& shares, std::vector<double>& speeds) {
    const std::size_t m = curve.q.size(), dof = curve.dof();
    const double h = curve.step, duration = timing.duration();
    std::vector<double> share_cut(m, 1.0), speed_cut(m, 1.0);
    bool lowered = false;
    const auto steps = static_cast<std::size_t>(std::ceil(duration / step));
    for (std::size_t k = 0; k <= steps; ++k) {
        const double t = std::min(duration, static_cast<double>(k) * step);
        const auto st = timing.at(t);
        const double v = st.velocity, a = st.acceleration, jerk = timing.jerk_at(t);
        const double x = std::clamp(st.position / h, 0.0, static_cast<double>(m - 1));
        const std::size_t i = std::min(m - 2, static_cast<std::size_t>(x));
        const double u = x - static_cast<double>(i);
        double velocity_use = 0.0, use = 0.0;
        for (std::size_t j = 0; j < dof; ++j) {
            const double d1 = (1 - u) * curve.d1[i][j] + u * curve.d1[i + 1][j];
            const double d2 = (1 - u) * curve.d2[i][j] + u * curve.d2[i + 1][j];
            const bool smooth = curve.kink.empty() || !(curve.kink[i] || curve.kink[i + 1]);
            const double d3 = smooth ? (1 - u) * curve.d3[i][j] + u * curve.d3[i + 1][j] : 0.0;
            velocity_use = std::max(velocity_use, std::abs(d1 * v) / limits.max_velocity[j]);
            use = std::max(use, std::abs(d2 * v * v + d1 * a) / limits.max_acceleration[j]);
            use = std::max(
                use, std::abs(d3 * v * v * v + 3.0 * d2 * v * a + d1 * jerk) / limits.max_jerk[j]);
        }
        if (velocity_use <= kAim && use <= kAim) continue;
        lower_span(timing, curve, limits, t, use, velocity_use, share_cut, speed_cut);
        lowered = true;
    }
    for (std::size_t c = 0; c < m; ++c) {
        shares[c] *= share_cut[c];
        speeds[c] *= speed_cut[c];
    }
    return lowered;
}

// The largest change of a joint between two grid points of a curve.
double largest_joint_step(const cartesian::JointCurve& curve) {
    double largest = 0.0;
    for (std::size_t i = 1; i < curve.q.size(); ++i)
        for (std::size_t j = 0; j < curve.dof(); ++j)
            largest = std::max(largest, std::abs(curve.q[i][j] - curve.q[i - 1][j]));
    return largest;
}

// Lowers the shares where the sampled motion asks too much of a joint, as the
// validation judges it (divided differences of the positions, and the sampled
// velocities and accelerations against them); false when nothing was lowered.
bool lower_where_samples_exceed(const Samples& samples, const cartesian::SmoothedTiming& timing,
                                const cartesian::JointCurve& curve, const JointLimits& limits,
                                std::vector<double>& shares, std::vector<double>& speeds) {
    const std::size_t count = samples.size(), dof = curve.dof(), m = curve.q.size();
    if (count < 2) return false;
    const auto& t = samples.time;
    const auto& q = samples.position;
    std::vector<double> use(count, 0.0), velocity_use(count, 0.0);
    std::vector<double> d1(count - 1), d2(count > 2 ? count - 2 : 0);
    for (std::size_t j = 0; j < dof; ++j) {
        const double vmax = limits.max_velocity[j], amax = limits.max_acceleration[j],
                     jmax = limits.max_jerk[j];
        for (std::size_t k = 0; k + 1 < count; ++k) {
            const double h = t[k + 1] - t[k];
            d1[k] = (q[k + 1][j] - q[k][j]) / h;
            const double v = std::abs(d1[k]) / vmax;
            velocity_use[k] = std::max(velocity_use[k], v);
            velocity_use[k + 1] = std::max(velocity_use[k + 1], v);
            const double mean_v = 0.5 * (samples.velocity[k][j] + samples.velocity[k + 1][j]);
            const double dv = (samples.velocity[k + 1][j] - samples.velocity[k][j]) / h;
            const double mean_a =
                0.5 * (samples.acceleration[k][j] + samples.acceleration[k + 1][j]);
            const double off = std::max(std::abs(d1[k] - mean_v) / (jmax * h * h / 12.0),
                                        std::abs(dv - mean_a) / (jmax * h / 2.0));
            use[k] = std::max(use[k], off);
            use[k + 1] = std::max(use[k + 1], off);
        }
        for (std::size_t k = 0; k + 2 < count; ++k) {
            d2[k] = 2.0 * (d1[k + 1] - d1[k]) / (t[k + 2] - t[k]);
            use[k + 1] = std::max(use[k + 1], std::abs(d2[k]) / amax);
        }
        for (std::size_t k = 0; k + 3 < count; ++k) {
            const double d3 = 3.0 * (d2[k + 1] - d2[k]) / (t[k + 3] - t[k]);
            const double r = std::abs(d3) / jmax;
            use[k + 1] = std::max(use[k + 1], r);
            use[k + 2] = std::max(use[k + 2], r);
        }
    }
    std::vector<double> share_cut(m, 1.0), speed_cut(m, 1.0);
    bool lowered = false;
    for (std::size_t k = 0; k < count; ++k) {
        if (use[k] <= kAim && velocity_use[k] <= kAim) continue;
        lower_span(timing, curve, limits, t[k], use[k], velocity_use[k], share_cut, speed_cut);
        lowered = true;
    }
    for (std::size_t c = 0; c < m; ++c) {
        shares[c] *= share_cut[c];
        speeds[c] *= speed_cut[c];
    }
    return lowered;
}

// Lowers the shares where the motion's instantaneous derivatives ask too much
// of a joint (between the samples too); false when nothing was lowered.
bool lower_where_instants_exceed(const std::vector<cartesian::InstantUse>& uses,
                                 const cartesian::SmoothedTiming& timing,
                                 const cartesian::JointCurve& curve, const JointLimits& limits,
                                 std::vector<double>& shares, std::vector<double>& speeds) {
    const std::size_t m = curve.q.size();
    std::vector<double> share_cut(m, 1.0), speed_cut(m, 1.0);
    bool lowered = false;
    for (const auto& use : uses) {
        if (use.other <= kAim && use.velocity <= kAim) continue;
        lower_span(timing, curve, limits, use.t, use.other, use.velocity, share_cut, speed_cut);
        lowered = true;
    }
    for (std::size_t c = 0; c < m; ++c) {
        shares[c] *= share_cut[c];
        speeds[c] *= speed_cut[c];
    }
    return lowered;
}

// The timing of kLocalShare lowered where the grid, then the samples, show a
// joint beyond kAim of a limit, for each window of kWindows; the shortest that
// validates. With a `crawl` factor, the lowering gives up (sets `crawled` and
// returns what it found so far) once a timing of either window takes more
// than that many times the first timing, before any lowering.
std::optional<Fastest> fastest_local(const RobotArm& arm, const cartesian::JointCurve& curve,
                                     const cartesian::PoseCurve& pose, const JointLimits& limits,
                                     double delta_time, const Deadline& deadline, double crawl,
                                     bool& crawled) {
    double ramp = 0.0;  // longest time to full acceleration
    for (std::size_t j = 0; j < limits.size(); ++j)
        ramp = std::max(ramp, limits.max_acceleration[j] / limits.max_jerk[j]);
    std::optional<Fastest> best;
    double unslowed = 0.0;
    crawled = false;
    for (const double windows : kWindows) {
        const double window = windows * ramp;
        std::vector<double> shares(curve.q.size(), kLocalShare), speeds(curve.q.size(), 1.0);
        int grid_rounds = 0;
        for (int round = 0; round < kLocalRounds; ++round) {
            if (deadline.expired()) return std::nullopt;
            const auto timing =
                cartesian::SmoothedTiming::plan(curve, limits, shares, speeds, window);
            if (!timing) break;
            if (unslowed == 0.0) unslowed = timing->duration();
            if (timing->duration() > crawl * unslowed) {
                // The shorter window crawls as well.
                crawled = true;
                return best;
            }
            // A timing no shorter than the best found cannot win.
            if (best && timing->duration() >= best->trajectory.duration) break;
            if (grid_rounds < kGridRounds &&
                lower_where_exceeded(curve, *timing, limits, std::min(delta_time, 0.25 * window),
                                     shares, speeds)) {
                ++grid_rounds;
                continue;
            }
            grid_rounds = kGridRounds;
            const auto uses = cartesian::instant_uses(arm, curve, pose, *timing, limits,
                                                      cartesian::kInstantStep, deadline);
            if (!uses) break;
            if (lower_where_instants_exceed(*uses, *timing, curve, limits, shares, speeds))
                continue;
            auto samples =
                cartesian::sample_timing(arm, curve, pose, *timing, delta_time, deadline);
            if (!samples) {
                break;
            }
            // Samples not handed out are freed away from the plan (see release).
            const auto drop = [&] { release(std::move(*samples), samples->size()); };
            if (lower_where_samples_exceed(*samples, *timing, curve, limits, shares, speeds)) {
                drop();
                continue;
            }
            if (const auto valid = validate(*samples, delta_time, curve.q.front(), curve.q.back(),
                                            limits, nullptr, {}, nullptr, nullptr, deadline);
                !valid) {
                drop();
                if (!cartesian::is_limit_failure(valid.error())) break;
                for (double& share : shares) share *= kFinalSlowdown;
                continue;
            }
            auto trajectory = to_trajectory(std::move(*samples), {}, deadline);
            if (!trajectory) return best;  // the budget is spent
            best = Fastest{std::move(*trajectory), {}, {}, {}, *timing};
            break;
        }
    }
    return best;
}

// The line timed as judged by its samples every `judge` seconds, sampled every
// delta_time.
Expected<Trajectory> plan_judged(const RobotArm& arm, const Configuration& start, const Frame& goal,
                                 const JointLimits& limits, double delta_time,
                                 const collision::Checker* checker,
                                 const Configuration* goal_joints, const Deadline& deadline,
                                 double judge) {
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
    // Steered towards goal joints, every grid point takes the null-space
    // iterations, and a line whose joints cannot end at the goal (another
    // branch) shows it only at its end: a coarse pass first (continued by
    // halving where it needs smaller steps) finds that out at a few percent
    // of the cost.
    if (reference) {
        const auto coarse =
            cartesian::follow(arm, start, pose, 1.0, kCoarseCells, limits, reference, deadline);
        if (!coarse && coarse.error() != PlanningError::JointLimitsExceeded)
            return tl::unexpected(coarse.error());
    }
    auto curve = cartesian::follow(arm, start, pose, 1.0, cells, limits, reference, deadline);
    if (!curve) return tl::unexpected(curve.error());
    // Near a singularity the joints move fast along the line, and their
    // derivatives change within a few cells: a finer grid, so that the
    // timing's chain rule on the grid and the sampled motion agree.
    if (const double finer = std::ceil(largest_joint_step(*curve) / kFineJointStep); finer > 1.0) {
        const auto refined = static_cast<std::size_t>(std::min(finer, kMaxRefinement)) * cells;
        curve = cartesian::follow(arm, start, pose, 1.0, refined, limits, reference, deadline);
        if (!curve) return tl::unexpected(curve.error());
    }
    constexpr double kNoCrawl = std::numeric_limits<double>::infinity();
    bool crawled = false;
    std::optional<Fastest> best =
        fastest_local(arm, *curve, pose, limits, judge, deadline, kCrawl, crawled);
    if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
    if (best) {
        best->curve = *curve;
        best->pose = pose;
    }

    // The line's parameter warped to each stretch's largest speed (a share of
    // the limits for the terms of a constant speed): the joint curve in the
    // warped parameter has bounded derivatives even where, on the line's own
    // parameter, they grow without bound near a singularity.
    struct Warped {
        cartesian::JointCurve curve;
        cartesian::PoseCurve pose;
    };
    auto warped_curve = [&](double share) -> std::optional<Warped> {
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
        auto c = cartesian::follow(arm, start, warped, warp->length(), cells, limits,
                                   warped_reference, deadline);
        if (!c) return std::nullopt;
        return Warped{std::move(*c), warped};
    };
    // Where the local slowing has to slow the motion far below its first
    // timing (kCrawl), the goal or a point of the line lies near a
    // singularity: the joints there move as the square root of the distance
    // along the line, so a stop that is smooth on the line's parameter is not
    // smooth for them, and the slowing crawls over the stretch before it.
    // There the same local slowing runs on the warped parameter, on which the
    // joint curve stays smooth; where that finds nothing either, the line's
    // own parameter is slowed as far as it takes.
    std::optional<Warped> warped;
    if (!best) {
        warped = warped_curve(kWarpShares[0]);
        if (warped) {
            bool unused = false;
            best = fastest_local(arm, warped->curve, warped->pose, limits, judge, deadline,
                                 kNoCrawl, unused);
            if (best) {
                best->curve = warped->curve;
                best->pose = warped->pose;
            }
        }
        if (!best && crawled) {
            best = fastest_local(arm, *curve, pose, limits, judge, deadline, kNoCrawl, crawled);
            if (best) {
                best->curve = *curve;
                best->pose = pose;
            }
        }
        if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
    }

    // Where the local slowing finds no timing, the candidates of a single
    // scale: on the line's own parameter and on the parameter warped to each
    // stretch's largest speed, the seven-phase profile of the largest bounds
    // and the smoothed time-optimal timing; the fastest that validates wins.
    auto consider = [&](const cartesian::JointCurve& c, const cartesian::PoseCurve& p) {
        auto found = fastest(arm, c, p, limits, judge, deadline);
        if (auto smoothed = fastest_smoothed(arm, c, p, limits, judge, deadline);
            smoothed && (!found || smoothed->trajectory.duration < found->trajectory.duration)) {
            found = std::move(smoothed);
        }
        if (found && (!best || found->trajectory.duration < best->trajectory.duration)) {
            best = std::move(found);
            best->curve = c;
            best->pose = p;
        }
    };
    if (!best) consider(*curve, pose);
    for (const double share : kWarpShares) {
        if (best) break;
        if (!warped || share != kWarpShares[0]) warped = warped_curve(share);
        if (warped) consider(warped->curve, warped->pose);
    }
    if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
    if (!best) return tl::unexpected(PlanningError::JointLimitsExceeded);
    if (!checker && judge == delta_time) return std::move(best->trajectory);
    // The timing found, sampled at delta_time (and checked for collisions).
    // Sampled more finely than it was judged, its divided differences come
    // closer to the joints' instantaneous jerk, which may lie a little above
    // what the coarser samples showed: then the same timing a little slower.
    double factor = 1.0;
    for (int attempt = 0;; ++attempt) {
        const double f = factor, f2 = f * f;
        const cartesian::Bounds bounds{best->bounds.velocity * f, best->bounds.acceleration * f2,
                                       best->bounds.jerk * f2 * f};
        auto trajectory =
            best->timing
                ? cartesian::time_and_sample(arm, best->curve, best->pose, best->timing->scaled(f),
                                             limits, delta_time, checker, deadline)
                : cartesian::time_and_sample(arm, best->curve, best->pose, bounds, limits,
                                             delta_time, checker, deadline);
        if (trajectory) return std::move(*trajectory);
        // Still over a limit, or the sampled rates off the positions by more
        // than the jerk limit allows between samples (InconsistentSamples, no
        // failure of the inverse kinematics): judged again at delta_time.
        if (judge != delta_time && attempt + 1 >= kFineSlowdowns &&
            cartesian::is_limit_failure(trajectory.error()))
            return tl::unexpected(PlanningError::JointLimitsExceeded);
        if (judge == delta_time || attempt + 1 >= kFineSlowdowns ||
            !cartesian::is_limit_failure(trajectory.error()))
            return tl::unexpected(cartesian::to_planning_error(trajectory.error()));
        factor *= kFineSlowdown;
    }
}

}  // namespace

Expected<Trajectory> plan_linear_motion(const RobotArm& arm, const Configuration& start,
                                        const Frame& goal, const JointLimits& limits,
                                        double delta_time, const collision::Checker* checker,
                                        const Configuration* goal_joints,
                                        const Deadline& deadline) {
    cartesian::check_input(arm, start, limits, delta_time);
    // The timing is judged by its samples every cartesian::kJudgeStep and by
    // its instantaneous derivatives, whatever the time step: sampled at any
    // step, the motion is the same. Where a time step's samples still break a
    // limit that a little slowing does not mend, the timing is judged at
    // delta_time itself.
    const double judge = cartesian::kJudgeStep;
    auto trajectory =
        plan_judged(arm, start, goal, limits, delta_time, checker, goal_joints, deadline, judge);
    if (!trajectory && trajectory.error() == PlanningError::JointLimitsExceeded &&
        judge != delta_time && !deadline.expired())
        return plan_judged(arm, start, goal, limits, delta_time, checker, goal_joints, deadline,
                           delta_time);
    return trajectory;
}

}  // namespace tarvox::planning
