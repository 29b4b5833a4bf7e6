#include "planning/linear_sections.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvox/base/error.hpp"
#include "tarvox/collision/checker.hpp"
#include "tarvox/planning/validate.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::planning::cartesian {

namespace {

constexpr double kCartesianStep = 5e-4;  // m between grid points, at most
constexpr double kAngularStep = 5e-3;    // rad between grid points, at most
constexpr std::size_t kMinCells = 64;
// Slowing down when the sampled section breaks a limit, and speeding up
// (bisection) while it keeps them, as the linear motion does.
constexpr int kSlowdowns = 24;
constexpr double kSlowdown = 0.85;
constexpr int kSpeedups = 7;
constexpr int kInconsistentSlowdowns = 4;
// The wrist counts as singular below this angle of joint 5.
constexpr double kWristSingular = 1.0 * 3.14159265358979323846 / 180.0;

Bounds scaled(const Bounds& b, double lambda) {
    return {b.velocity * lambda, b.acceleration * lambda * lambda,
            b.jerk * lambda * lambda * lambda};
}

// Whether the section, sampled on its own at `delta_time`, keeps the limits.
tl::expected<void, StageFailure> fits(const SectionMotion& section, const JointLimits& limits,
                                      double delta_time) {
    auto samples = sample(section, delta_time, section.first(), section.last());
    if (!samples) return tl::unexpected(samples.error());
    return validate(*samples, delta_time, section.first(), section.last(), limits);
}

// Whether the wrist is near its singularity on the joint-space segment a-b.
bool wrist_near_singular(const Configuration& a, const Configuration& b) {
    if (a.size() < 6) return false;
    const double x = a[4], y = b[4];
    return std::abs(x) < kWristSingular || std::abs(y) < kWristSingular || (x < 0) != (y < 0);
}

}  // namespace

SectionMotion::PathState SectionMotion::path_at(double tau) const {
    if (smooth_) {
        const auto st = moving_.at(tau);
        return {st.position, st.velocity, st.acceleration};
    }
    const auto st = profile_.at(tau);
    return {st.position, st.velocity, st.acceleration};
}

void SectionMotion::state(double t, Configuration& q, Configuration& v, Configuration& a) const {
    const double duration = this->duration();
    const std::size_t dof = first_.size();
    q.resize(dof);
    v.assign(dof, 0.0);
    a.assign(dof, 0.0);
    t = std::clamp(t, 0.0, duration);
    const double tau = reversed_ ? duration - t : t;
    // The reference end exactly, at rest.
    if (tau <= 0.0 || duration <= 0.0) {
        q = curve_.q.front();
        return;
    }
    // The far end exactly: at rest, or (smooth) at the cruise speed.
    const bool far = tau >= duration;
    if (far && !smooth_) {
        q = curve_.q.back();
        return;
    }
    const auto st = path_at(tau);
    const double s = far ? 1.0 : std::clamp(st.position, 0.0, 1.0);
    const double sign = reversed_ ? -1.0 : 1.0;
    if (!exact_) {
        const auto& q0 = curve_.q.front();
        const auto& q1 = curve_.q.back();
        for (std::size_t j = 0; j < dof; ++j) {
            const double d = q1[j] - q0[j];
            q[j] = far ? q1[j] : q0[j] + s * d;
            v[j] = sign * d * st.velocity;
            a[j] = d * st.acceleration;
        }
        return;
    }
    if (far) {
        q = curve_.q.back();
        for (std::size_t j = 0; j < dof; ++j) {
            const double d1 = curve_.d1.back()[j], d2 = curve_.d2.back()[j];
            v[j] = sign * d1 * st.velocity;
            a[j] = d2 * st.velocity * st.velocity + d1 * st.acceleration;
        }
        return;
    }
    // Cubic Hermite on the grid as the seed, Newton puts the TCP on the line.
    const std::size_t cells = curve_.q.size() - 1;
    const std::size_t i =
        std::min(cells - 1, static_cast<std::size_t>(std::max(0.0, s / curve_.step)));
    const double h = curve_.step;
    const double u = std::clamp((s - h * static_cast<double>(i)) / h, 0.0, 1.0);
    const double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u,
                 h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
    for (std::size_t j = 0; j < dof; ++j) {
        q[j] = h00 * curve_.q[i][j] + h10 * h * curve_.d1[i][j] + h01 * curve_.q[i + 1][j] +
               h11 * h * curve_.d1[i + 1][j];
        const double d1 = (1 - u) * curve_.d1[i][j] + u * curve_.d1[i + 1][j];
        const double d2 = (1 - u) * curve_.d2[i][j] + u * curve_.d2[i + 1][j];
        v[j] = sign * d1 * st.velocity;
        a[j] = d2 * st.velocity * st.velocity + d1 * st.acceleration;
    }
    // The seed is within a grid cell of the solution, where Newton converges;
    // should it not, the seed (off the line by at most the interpolation
    // error) is kept rather than a state off the curve.
    Configuration solved = q;
    if (solve_pose(*arm_, from_.interpolate(s, to_), solved)) q = std::move(solved);
}

void SectionMotion::far_state(Configuration& velocity, Configuration& acceleration) const {
    Configuration q;
    state(reversed_ ? 0.0 : duration(), q, velocity, acceleration);
}

void SectionMotion::retime(const Bounds& bounds) {
    bounds_ = bounds;
    profile_ =
        JerkProfile::time_optimal(0.0, 1.0, bounds.velocity, bounds.acceleration, bounds.jerk);
    if (smooth_) {
        // From rest to a speed at the far end with no acceleration left: the
        // rest-to-rest profile's top speed, which it reaches within half the
        // way (so the parameter never runs backwards), kept to the end.
        const double top = profile_.at(profile_.acceleration_time()).velocity;
        online::JointProblem problem;
        problem.goal = {1.0, top, 0.0};
        problem.max_velocity = top;
        problem.max_acceleration = bounds.acceleration;
        problem.max_jerk = bounds.jerk;
        auto profile = online::time_optimal(problem);
        const auto forwards = [](const online::JointProfile& p) {
            return !p.phases().empty() && p.phases().front().jerk >= 0.0 && p.brake_phases() == 0;
        };
        if (top > 0.0 && profile && forwards(*profile))
            moving_ = std::move(*profile);
        else
            smooth_ = false;
    }
}

void SectionMotion::slow_down(double factor) {
    if (duration() > 0.0) retime(scaled(bounds_, factor));
}

bool SectionMotion::set_smooth(bool smooth) {
    if (profile_.duration() <= 0.0) return false;
    smooth_ = smooth;
    retime(bounds_);
    return smooth_;
}

Expected<SectionMotion> plan_section(const std::shared_ptr<RobotArm>& arm,
                                     const Configuration& reference, SectionEnd end,
                                     const LinearSection& section, const JointLimits& limits,
                                     double delta_time, const collision::Checker* checker,
                                     double collision_resolution) {
    if (!arm) throw TarvoxError("planning", "a linear section needs a robot arm");
    check_input(*arm, reference, limits, delta_time);
    if (!section.offset.is_finite())
        throw TarvoxError("planning", "the offset of a linear section is not finite");
    if (!(std::isfinite(section.speed) && section.speed > 0.0))
        throw TarvoxError("planning", "the speed of a linear section must be finite and positive");

    SectionMotion out;
    out.arm_ = arm;
    out.reversed_ = end == SectionEnd::Approach;
    out.from_ = arm->forward_kinematics(reference);
    out.to_ = out.from_ * section.offset;
    const double distance = out.from_.translational_distance(out.to_);
    const double angle = out.from_.angular_distance(out.to_);
    out.curve_.q = {reference, reference};
    out.first_ = out.last_ = reference;
    if (distance < 1e-12 && angle < 1e-12) return out;  // nothing to move

    // The joint curve: along the line, or the joint-space segment.
    const auto approximate = [&]() -> Expected<JointCurve> {
        auto far = arm->inverse_kinematics(out.to_, reference);
        if (!far) return tl::unexpected(PlanningError::InverseKinematics);
        JointCurve curve;
        curve.length = 1.0;
        curve.step = 1.0;
        curve.q = {reference, *far};
        return curve;
    };
    // With a joint curve: checked for collisions, then timed.
    const auto complete = [&](JointCurve curve, bool exact) -> Expected<SectionMotion> {
        out.exact_ = exact;
        out.smooth_ = false;
        out.curve_ = std::move(curve);
        const auto& q = out.curve_.q;
        out.first_ = out.reversed_ ? q.back() : q.front();
        out.last_ = out.reversed_ ? q.front() : q.back();
        if (checker) {
            for (std::size_t i = 0; i + 1 < q.size(); ++i)
                if (!checker->is_segment_valid(q[i], q[i + 1], collision_resolution))
                    return tl::unexpected(PlanningError::Collision);
        }
        return time_section(out, section, limits, delta_time);
    };
    if (section.approximation == LinearApproximation::Always) {
        auto segment = approximate();
        if (!segment) return tl::unexpected(segment.error());
        return complete(std::move(*segment), false);
    }
    const PoseCurve pose = [&](double u) {
        return out.from_.interpolate(std::clamp(u, 0.0, 1.0), out.to_);
    };
    const auto cells = std::max<std::size_t>(
        kMinCells, static_cast<std::size_t>(
                       std::ceil(std::max(distance / kCartesianStep, angle / kAngularStep))));
    auto curve = follow(*arm, reference, pose, 1.0, cells, limits);
    Expected<SectionMotion> exact =
        curve ? complete(std::move(*curve), true) : tl::unexpected(curve.error());
    // Near the wrist singularity the line may leave the branch or ask for more
    // than the limits give: the joint-space segment instead, where allowed.
    if (!exact && section.approximation == LinearApproximation::NearSingularity &&
        (exact.error() == PlanningError::InverseKinematics ||
         exact.error() == PlanningError::JointLimitsExceeded)) {
        auto segment = approximate();
        if (segment && wrist_near_singular(segment->q.front(), segment->q.back()))
            return complete(std::move(*segment), false);
    }
    return exact;
}

Expected<SectionMotion> time_section(SectionMotion& out, const LinearSection& section,
                                     const JointLimits& limits, double delta_time) {
    const auto& q = out.curve_.q;
    // Bounds of the path parameter.
    std::optional<Bounds> best;
    if (out.exact_) {
        // The cruise speed with the shortest profile: a coarse scan below the
        // velocity bound, then a finer one around the best (the duration is
        // close to unimodal in the speed; each candidate costs a pass over the
        // curve per acceleration share).
        const double vmax = std::min(max_speed(out.curve_, limits), 1e6);
        double best_duration = std::numeric_limits<double>::infinity(), best_v = vmax;
        const auto consider = [&](double v) {
            const auto b = best_bounds_at(out.curve_, limits, v);
            if (!b) return;
            const double d =
                JerkProfile::minimum_duration(1.0, b->velocity, b->acceleration, b->jerk);
            if (d < best_duration) {
                best_duration = d;
                best = b;
                best_v = v;
            }
        };
        constexpr int kCoarse = 8, kFine = 4;  // fine: kFine steps either side of the best
        for (int k = 1; k <= kCoarse; ++k) consider(vmax * k / kCoarse);
        const double centre = best_v, fine = vmax / kCoarse / kFine;
        for (int k = -kFine + 1; k < kFine; ++k) {
            const double v = centre + fine * k;
            if (k != 0 && v > 0.0 && v <= vmax) consider(v);
        }
    } else {
        // All joints in proportion: the tightest joint bounds the parameter
        // (a share of each limit left for rounding in the sampled differences).
        constexpr double kShare = 0.995;
        Bounds b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                 std::numeric_limits<double>::infinity()};
        for (std::size_t j = 0; j < q.front().size(); ++j) {
            const double d = std::abs(q.back()[j] - q.front()[j]);
            if (d == 0.0) continue;
            b.velocity = std::min(b.velocity, kShare * limits.max_velocity[j] / d);
            b.acceleration = std::min(b.acceleration, kShare * limits.max_acceleration[j] / d);
            b.jerk = std::min(b.jerk, kShare * limits.max_jerk[j] / d);
        }
        if (!std::isfinite(b.velocity)) return out;  // the same configuration: nothing to move
        best = b;
    }
    if (!best) return tl::unexpected(PlanningError::JointLimitsExceeded);

    // Slow down until the sampled section keeps the limits, then as much faster
    // as it still does (the bounds hold every chain-rule term at its worst).
    double lambda = 1.0;
    bool found = false;
    int inconsistent = 0;
    for (int attempt = 0; attempt < kSlowdowns && !found; ++attempt) {
        out.retime(scaled(*best, lambda));
        const auto ok = fits(out, limits, delta_time);
        if (ok) {
            found = true;
        } else if (!is_limit_failure(ok.error())) {
            return tl::unexpected(to_planning_error(ok.error()));
        } else {
            // Sampled velocities that keep disagreeing with the positions
            // however slowly: the joint curve changes faster than its grid
            // resolves (close to a singularity), which no timing mends.
            if (ok.error() == StageFailure::InconsistentSamples &&
                ++inconsistent >= kInconsistentSlowdowns)
                return tl::unexpected(PlanningError::InverseKinematics);
            lambda *= kSlowdown;
        }
    }
    if (!found) return tl::unexpected(PlanningError::JointLimitsExceeded);
    double lo = 1.0, hi = 2.0;
    for (int it = 0; it < kSpeedups; ++it) {
        const double mid = it == 0 ? hi : 0.5 * (lo + hi);
        out.retime(scaled(*best, lambda * mid));
        if (fits(out, limits, delta_time)) {
            lo = mid;
            if (it == 0) break;
        } else {
            hi = mid;
        }
    }
    out.retime(scaled(*best, lambda * lo * std::min(section.speed, 1.0)));
    // A smooth transition: the far end is passed at the cruise speed (the
    // planner goes on from that state), where the limits allow.
    if (section.smooth_transition && out.set_smooth(true) && !fits(out, limits, delta_time))
        out.set_smooth(false);
    return out;
}

}  // namespace tarvox::planning::cartesian
