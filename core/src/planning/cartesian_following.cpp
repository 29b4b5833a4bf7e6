#include "planning/cartesian_following.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Dense>

#include "planning/release.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/planning/validate.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::planning::cartesian {

namespace {

// Newton stops below these errors (m, rad); a point counts as reached below the
// accepted ones.
constexpr double kConverged = 1e-12;
constexpr double kAccepted = 1e-9;
// Largest joint change [rad] between two neighbouring grid points: the grid is
// fine enough (kMaxCartesianStep, kMaxAngularStep) that a continuous branch
// moves far less, except close to a singularity, which the motion must not pass.
constexpr double kMaxJointStep = 0.05;
constexpr double kMaxCartesianStep = 5e-4;  // m
constexpr double kMaxAngularStep = 5e-3;    // rad
constexpr int kMaxSubdivision = 10;         // a step is split in at most 2^10 parts
// How far [rad] the end of a curve may lie from the end its reference asks for
// and still be set there exactly.
constexpr double kEndTolerance = 1e-6;
// Share of every limit the speed bounds use; validation decides on the rest.
constexpr double kMargin = 0.995;
// Grid points on either side of a join whose third derivative the bounds leave out.
constexpr std::ptrdiff_t kJoinReach = 3;

Eigen::Matrix<double, 6, 1> pose_error(const Frame& target, const Frame& actual) {
    Eigen::Matrix<double, 6, 1> e;
    e.head<3>() = target.translation() - actual.translation();
    const Eigen::AngleAxisd turn(target.linear() * actual.linear().transpose());
    e.tail<3>() = turn.angle() * turn.axis();
    return e;
}

}  // namespace

namespace {

// Largest null-space correction of one Newton step [rad in any joint], and the
// size below which the null-space offset to the reference counts as settled.
constexpr double kNullStep = 0.05;
constexpr double kNullSettled = 1e-12;

// solve_pose with a reference: each step corrects the pose error by the
// minimum-norm step and removes the null-space part of the offset to the
// reference, so the iteration settles where the target is reached and the
// offset lies in the Jacobian's row space (the first-order condition of the
// nearest solution).
bool solve_pose_near(const RobotArm& arm, const Frame& target, Configuration& q,
                     const Configuration& reference) {
    const auto n = static_cast<Eigen::Index>(q.size());
    Eigen::Map<Eigen::VectorXd> x(q.data(), n);
    const Eigen::Map<const Eigen::VectorXd> ref(reference.data(), n);
    double ep = 0.0, ea = 0.0, offset = 0.0;
    for (int it = 0; it < 60; ++it) {
        const auto e = pose_error(target, arm.forward_kinematics(q));
        ep = e.head<3>().norm();
        ea = e.tail<3>().norm();
        if (!std::isfinite(ep) || !std::isfinite(ea)) return false;
        const Eigen::MatrixXd jac = arm.calculate_tcp_jacobian(q);
        const auto inverse = jac.completeOrthogonalDecomposition();
        const Eigen::VectorXd r = ref - x;
        Eigen::VectorXd null = r - inverse.solve(jac * r);
        offset = null.lpNorm<Eigen::Infinity>();
        if (ep < kConverged && ea < kConverged && offset < kNullSettled) return true;
        if (offset > kNullStep) null *= kNullStep / offset;
        const Eigen::VectorXd dq = inverse.solve(e) + null;
        if (!dq.allFinite() || dq.lpNorm<Eigen::Infinity>() > 0.5) return false;
        x += dq;
    }
    const auto e = pose_error(target, arm.forward_kinematics(q));
    return e.head<3>().norm() < kAccepted && e.tail<3>().norm() < kAccepted && offset < kAccepted;
}

}  // namespace

bool solve_pose(const RobotArm& arm, const Frame& target, Configuration& q,
                const Configuration* reference) {
    // Only an arm with more joints than the pose has dimensions has a null space
    // to move in (away from singularities).
    if (reference && q.size() > 6) return solve_pose_near(arm, target, q, *reference);
    Eigen::Map<Eigen::VectorXd> x(q.data(), static_cast<Eigen::Index>(q.size()));
    for (int it = 0; it < 30; ++it) {
        const auto e = pose_error(target, arm.forward_kinematics(q));
        const double ep = e.head<3>().norm(), ea = e.tail<3>().norm();
        if (!std::isfinite(ep) || !std::isfinite(ea)) return false;
        if (ep < kConverged && ea < kConverged) return true;
        const Eigen::MatrixXd jac = arm.calculate_tcp_jacobian(q);
        const Eigen::VectorXd dq = jac.completeOrthogonalDecomposition().solve(e);
        if (!dq.allFinite() || dq.lpNorm<Eigen::Infinity>() > 0.5) return false;
        x += dq;
        if (it >= 3 && ep < kAccepted && ea < kAccepted) {
            // Rounding may keep the last digits from settling; one more check.
            const auto f = pose_error(target, arm.forward_kinematics(q));
            if (f.head<3>().norm() < kAccepted && f.tail<3>().norm() < kAccepted) return true;
        }
    }
    const auto e = pose_error(target, arm.forward_kinematics(q));
    return e.head<3>().norm() < kAccepted && e.tail<3>().norm() < kAccepted;
}

namespace {

double max_abs_diff(const Configuration& a, const Configuration& b) {
    double m = 0.0;
    for (std::size_t j = 0; j < a.size(); ++j) m = std::max(m, std::abs(a[j] - b[j]));
    return m;
}

// From q (at s0) to the pose at s1 by steps that are each a small, converged
// Newton continuation: a step that fails is halved (down to 2^-kMaxSubdivision
// of the whole), one that succeeds lets the next one double. Where the curve
// cannot be followed (out of reach, a singularity) it gives up after about
// kMaxSubdivision solves, not after solving every part of every halving.
// False also once `deadline` has passed.
bool continue_to(const RobotArm& arm, const PoseCurve& pose, double s0, double s1, Configuration& q,
                 double allowed_step, const JointReference& reference, const Deadline& deadline) {
    const double whole = s1 - s0;
    const double least = whole / static_cast<double>(1 << kMaxSubdivision);
    double s = s0, h = whole;
    Configuration x = q, near;
    while (s < s1) {
        if (deadline.expired()) return false;
        const bool to_end = s1 - s <= h * (1.0 + 1e-9);
        const double next = to_end ? s1 : s + h;
        Configuration y = x;
        if (reference) near = reference(next);
        if (solve_pose(arm, pose(next), y, reference ? &near : nullptr) &&
            max_abs_diff(x, y) <= allowed_step) {
            x = std::move(y);
            s = next;
            h = std::min(2.0 * h, whole);
        } else {
            h *= 0.5;
            if (h < least * (1.0 - 1e-9)) return false;
        }
    }
    q = std::move(x);
    return true;
}

}  // namespace

void differentiate(JointCurve& curve) {
    // Derivatives: central differences inside, one-sided of the same order at the ends.
    const std::size_t m = curve.q.size(), dof = curve.q.front().size();
    const double h = curve.step;
    curve.d1.assign(m, Configuration(dof));
    curve.d2.assign(m, Configuration(dof));
    curve.d3.assign(m, Configuration(dof));
    const auto& Q = curve.q;
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t c = std::clamp<std::size_t>(i, 2, m - 3);  // 5-point stencil centre
        for (std::size_t j = 0; j < dof; ++j) {
            if (i == 0) {
                curve.d1[i][j] = (-3 * Q[0][j] + 4 * Q[1][j] - Q[2][j]) / (2 * h);
                curve.d2[i][j] = (2 * Q[0][j] - 5 * Q[1][j] + 4 * Q[2][j] - Q[3][j]) / (h * h);
            } else if (i == m - 1) {
                curve.d1[i][j] = (3 * Q[i][j] - 4 * Q[i - 1][j] + Q[i - 2][j]) / (2 * h);
                curve.d2[i][j] =
                    (2 * Q[i][j] - 5 * Q[i - 1][j] + 4 * Q[i - 2][j] - Q[i - 3][j]) / (h * h);
            } else {
                curve.d1[i][j] = (Q[i + 1][j] - Q[i - 1][j]) / (2 * h);
                curve.d2[i][j] = (Q[i + 1][j] - 2 * Q[i][j] + Q[i - 1][j]) / (h * h);
            }
            curve.d3[i][j] =
                (Q[c + 2][j] - 2 * Q[c + 1][j] + 2 * Q[c - 1][j] - Q[c - 2][j]) / (2 * h * h * h);
        }
    }
}

Expected<JointCurve> follow(const RobotArm& arm, const Configuration& start, const PoseCurve& pose,
                            double length, std::size_t cells, const JointLimits& limits,
                            const JointReference& reference, const Deadline& deadline) {
    JointCurve curve;
    curve.length = length;
    const std::size_t n = std::max<std::size_t>(cells, 8);
    curve.step = length / static_cast<double>(n);
    curve.q.reserve(n + 1);
    curve.q.push_back(start);
    Configuration q = start;
    for (std::size_t i = 1; i <= n; ++i) {
        if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
        const double s0 = curve.step * static_cast<double>(i - 1);
        const double s1 = i == n ? length : curve.step * static_cast<double>(i);
        // Predictor: the joint velocity of the last step carried on.
        Configuration guess = q;
        if (i >= 2) {
            const auto& p = curve.q[i - 2];
            for (std::size_t j = 0; j < q.size(); ++j) guess[j] += q[j] - p[j];
        }
        Configuration x = guess, near;
        if (reference) near = reference(s1);
        if (!(solve_pose(arm, pose(s1), x, reference ? &near : nullptr) &&
              max_abs_diff(q, x) <= kMaxJointStep &&
              max_abs_diff(guess, x) <= 0.25 * kMaxJointStep)) {
            x = q;
            if (!continue_to(arm, pose, s0, s1, x, kMaxJointStep, reference, deadline)) {
                if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
                return tl::unexpected(PlanningError::InverseKinematics);
            }
        }
        q = x;
        curve.q.push_back(q);
    }
    if (reference) {
        // The end the reference asks for: reached up to the Newton tolerance, it
        // is taken exactly; elsewhere (another branch) the curve cannot end there.
        const Configuration end = reference(length);
        if (max_abs_diff(curve.q.back(), end) > kEndTolerance)
            return tl::unexpected(PlanningError::InverseKinematics);
        curve.q.back() = end;
    }
    if (limits.has_position_limits()) {
        for (const auto& c : curve.q) {
            for (std::size_t j = 0; j < c.size(); ++j) {
                if (c[j] < limits.min_position[j] || c[j] > limits.max_position[j]) {
                    return tl::unexpected(PlanningError::JointLimitsExceeded);
                }
            }
        }
    }
    differentiate(curve);
    return curve;
}

double max_speed(const JointCurve& curve, const JointLimits& limits) {
    double v = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < curve.q.size(); ++i) {
        for (std::size_t j = 0; j < curve.dof(); ++j) {
            const double d = std::abs(curve.d1[i][j]);
            if (d > 0.0) v = std::min(v, kMargin * limits.max_velocity[j] / d);
        }
    }
    return v;
}

namespace {

// Every derivative's magnitude at its worst over each grid point and its
// neighbours (the grid values are samples of a continuous curve), point-major;
// the third derivative leaves out the points next to a join.
struct Envelope {
    std::size_t points = 0, dof = 0;
    std::vector<double> d1, d2, d3;
};

Envelope envelope_of(const JointCurve& curve) {
    Envelope e;
    e.points = curve.q.size();
    e.dof = curve.dof();
    const std::size_t m = e.points;
    e.d1.resize(m * e.dof);
    e.d2.resize(m * e.dof);
    e.d3.resize(m * e.dof);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < e.dof; ++j) {
            double w1 = 0.0, w2 = 0.0, w3 = 0.0;
            for (std::size_t k = i > 0 ? i - 1 : 0; k <= std::min(m - 1, i + 1); ++k) {
                w1 = std::max(w1, std::abs(curve.d1[k][j]));
                w2 = std::max(w2, std::abs(curve.d2[k][j]));
                if (curve.kink.empty() || !curve.kink[k]) {
                    w3 = std::max(w3, std::abs(curve.d3[k][j]));
                }
            }
            e.d1[i * e.dof + j] = w1;
            e.d2[i * e.dof + j] = w2;
            e.d3[i * e.dof + j] = w3;
        }
    }
    return e;
}

// Bounds for speed v with the ramp terms (those of a non-zero path
// acceleration or jerk) taken over the grid points [0, ramp_up] and
// [ramp_down, last] only; the cruise terms hold everywhere. The chain rule at
// its worst, point by point:
//   |q''| v^2 + |q'| a <= amax,  |q'''| v^3 + 3 |q''| v a + |q'| j <= jmax.
Bounds bounds_over(const Envelope& e, const JointLimits& limits, double v, double beta,
                   std::size_t ramp_up, std::size_t ramp_down) {
    Bounds b{v, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    auto ramps = [&](std::size_t i) { return i <= ramp_up || i >= ramp_down; };
    for (std::size_t i = 0; i < e.points; ++i) {
        for (std::size_t j = 0; j < e.dof; ++j) {
            const double d1 = e.d1[i * e.dof + j], d2 = e.d2[i * e.dof + j];
            const double room = kMargin * limits.max_acceleration[j] - d2 * v * v;
            if (room <= 0.0) return {v, -1.0, -1.0};
            if (d1 > 0.0 && ramps(i)) b.acceleration = std::min(b.acceleration, room / d1);
        }
    }
    if (!std::isfinite(b.acceleration)) b.acceleration = 1e12;
    b.acceleration *= beta;
    for (std::size_t i = 0; i < e.points; ++i) {
        const double a = ramps(i) ? b.acceleration : 0.0;
        for (std::size_t j = 0; j < e.dof; ++j) {
            const double d1 = e.d1[i * e.dof + j], d2 = e.d2[i * e.dof + j],
                         d3 = e.d3[i * e.dof + j];
            const double room = kMargin * limits.max_jerk[j] - d3 * v * v * v - 3.0 * d2 * v * a;
            if (room <= 0.0) return {v, b.acceleration, -1.0};
            if (d1 > 0.0 && ramps(i)) b.jerk = std::min(b.jerk, room / d1);
        }
    }
    if (!std::isfinite(b.jerk)) b.jerk = 1e15;
    return b;
}

// Path length the rest-to-rest profile of `b` needs to reach its speed.
double ramp_length(const Bounds& b) {
    const double v = b.velocity, a = b.acceleration, j = b.jerk;
    const bool reaches = v * j >= a * a;  // the acceleration limit is reached
    const double tj = reaches ? a / j : std::sqrt(v / j);
    const double ta = reaches ? v / a - a / j : 0.0;
    return 0.5 * v * (2.0 * tj + ta);
}

}  // namespace

Bounds bounds_at(const JointCurve& curve, const JointLimits& limits, double v, double beta) {
    return bounds_over(envelope_of(curve), limits, v, beta, curve.q.size(), 0);
}

std::optional<Bounds> best_bounds_at(const JointCurve& curve, const JointLimits& limits, double v) {
    std::optional<Bounds> best;
    double best_duration = std::numeric_limits<double>::infinity();
    const Envelope e = envelope_of(curve);
    for (int k = 1; k <= 19; ++k) {
        const Bounds b = bounds_over(e, limits, v, 0.05 * k, curve.q.size(), 0);
        if (!(b.acceleration > 0.0 && b.jerk > 0.0)) continue;
        const double d =
            JerkProfile::minimum_duration(curve.length, b.velocity, b.acceleration, b.jerk);
        if (d < best_duration) {
            best_duration = d;
            best = b;
        }
    }
    return best;
}

std::optional<Bounds> best_ramp_bounds_at(const JointCurve& curve, const JointLimits& limits,
                                          double v) {
    std::optional<Bounds> best;
    double best_duration = std::numeric_limits<double>::infinity();
    const std::size_t m = curve.q.size();
    const Envelope e = envelope_of(curve);
    for (int k = 1; k <= 19; ++k) {
        Bounds b = bounds_over(e, limits, v, 0.05 * k, m, 0);
        if (!(b.acceleration > 0.0 && b.jerk > 0.0)) continue;
        // Bounds taken over a stretch that holds the ramps are at least those
        // of the whole curve, so the ramps they give are no longer and still
        // run inside it: each round is safe, and shortens the ramps.
        for (int round = 0; round < 4; ++round) {
            const double ramp = ramp_length(b);
            if (2.0 * ramp >= curve.length) break;  // no cruise: ramps everywhere
            const auto cells = static_cast<std::size_t>(std::ceil(ramp / curve.step)) + 2;
            if (2 * cells + 1 >= m) break;
            const Bounds next = bounds_over(e, limits, v, 0.05 * k, cells, m - 1 - cells);
            if (!(next.acceleration > 0.0 && next.jerk > 0.0)) break;
            b = next;
        }
        const double d =
            JerkProfile::minimum_duration(curve.length, b.velocity, b.acceleration, b.jerk);
        if (d < best_duration) {
            best_duration = d;
            best = b;
        }
    }
    return best;
}

SpeedWarp::SpeedWarp(const JointCurve& curve, const JointLimits& limits, double share,
                     std::size_t window)
    : step_(curve.step) {
    const std::size_t m = curve.q.size();
    // Time per unit of path at the largest speed of every point.
    std::vector<double> pace(m, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        double v = 1e6;
        for (std::size_t j = 0; j < curve.dof(); ++j) {
            const double d1 = std::abs(curve.d1[i][j]), d2 = std::abs(curve.d2[i][j]),
                         d3 = std::abs(curve.d3[i][j]);
            if (d1 > 0.0) v = std::min(v, kMargin * limits.max_velocity[j] / d1);
            if (d2 > 0.0) v = std::min(v, std::sqrt(share * limits.max_acceleration[j] / d2));
            const bool smooth = curve.kink.empty() || !curve.kink[i];
            if (d3 > 0.0 && smooth) v = std::min(v, std::cbrt(share * limits.max_jerk[j] / d3));
        }
        pace[i] = 1.0 / v;
    }
    // Smoothed from above: the largest value within `window` points, then
    // averaged twice over windows of half that width on either side (the
    // average at a point only sees maxima that include the point's own value).
    const std::size_t r = std::max<std::size_t>(window, 2);
    std::vector<double> upper(m);
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t lo = i >= r ? i - r : 0, hi = std::min(m - 1, i + r);
        upper[i] = *std::max_element(pace.begin() + static_cast<std::ptrdiff_t>(lo),
                                     pace.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
    }
    auto average = [&](const std::vector<double>& x, std::size_t half) {
        std::vector<double> sum(m + 1, 0.0), out(m);
        for (std::size_t i = 0; i < m; ++i) sum[i + 1] = sum[i] + x[i];
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t lo = i >= half ? i - half : 0, hi = std::min(m - 1, i + half);
            out[i] = (sum[hi + 1] - sum[lo]) / static_cast<double>(hi - lo + 1);
        }
        return out;
    };
    rate_ = average(average(upper, r / 2), r - r / 2);
    sigma_.assign(m, 0.0);
    for (std::size_t i = 1; i < m; ++i) {
        sigma_[i] = sigma_[i - 1] + 0.5 * step_ * (rate_[i - 1] + rate_[i]);
    }
}

double SpeedWarp::s_at(double sigma) const {
    const std::size_t m = sigma_.size();
    if (!(sigma > 0.0)) return 0.0;
    if (sigma >= sigma_.back()) return step_ * static_cast<double>(m - 1);
    const auto next_point = std::upper_bound(sigma_.begin(), sigma_.end(), sigma);
    const auto i = static_cast<std::size_t>(next_point - sigma_.begin()) - 1;
    // sigma(s) in the cell: the cubic Hermite through the values and rates at
    // its ends (monotone: each rate is at most twice the secant). Newton on u,
    // kept inside a shrinking bracket.
    const double s0 = sigma_[i], s1 = sigma_[i + 1], r0 = step_ * rate_[i],
                 r1 = step_ * rate_[i + 1];
    double lo = 0.0, hi = 1.0, u = (sigma - s0) / (s1 - s0);
    for (int it = 0; it < 60; ++it) {
        const double u2 = u * u, u3 = u2 * u;
        const double f = (2 * u3 - 3 * u2 + 1) * s0 + (u3 - 2 * u2 + u) * r0 +
                         (-2 * u3 + 3 * u2) * s1 + (u3 - u2) * r1 - sigma;
        const double df = (6 * u2 - 6 * u) * s0 + (3 * u2 - 4 * u + 1) * r0 +
                          (-6 * u2 + 6 * u) * s1 + (3 * u2 - 2 * u) * r1;
        (f > 0.0 ? hi : lo) = u;
        if (std::abs(f) <= 1e-15 * std::max(1.0, std::abs(sigma))) break;
        double next = df > 0.0 ? u - f / df : 0.5 * (lo + hi);
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (next == u) break;
        u = next;
    }
    return step_ * (static_cast<double>(i) + u);
}

namespace {

// The curve at s by cubic Hermite interpolation of the grid: the positions and
// their rate (the interpolant's derivative, so that a redundant arm's
// null-space rate agrees with the positions), and the second derivative by
// linear interpolation.
void interpolate(const JointCurve& curve, double s, Configuration& q, Configuration& d1,
                 Configuration& d2) {
    const std::size_t cells = curve.q.size() - 1;
    const std::size_t i =
        std::min(cells - 1, static_cast<std::size_t>(std::max(0.0, s / curve.step)));
    const double u = std::clamp((s - curve.step * static_cast<double>(i)) / curve.step, 0.0, 1.0);
    const double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u,
                 h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
    // Their derivatives by u (h01' = -h00'), so that d1 is the rate of q.
    const double g00 = 6 * u - 6 * u * u, g10 = 3 * u * u - 4 * u + 1, g11 = 3 * u * u - 2 * u;
    const std::size_t dof = curve.dof();
    q.resize(dof);
    d1.resize(dof);
    d2.resize(dof);
    for (std::size_t j = 0; j < dof; ++j) {
        q[j] = h00 * curve.q[i][j] + h10 * curve.step * curve.d1[i][j] + h01 * curve.q[i + 1][j] +
               h11 * curve.step * curve.d1[i + 1][j];
        d1[j] = (g00 * (curve.q[i + 1][j] - curve.q[i][j]) / curve.step + g10 * curve.d1[i][j] +
                 g11 * curve.d1[i + 1][j]);
        d2[j] = (1 - u) * curve.d2[i][j] + u * curve.d2[i + 1][j];
    }
}

// dq/ds at the point s of the curve whose joint position is q: the pose
// curve's twist (central differences over a step far below the grid's) mapped
// by the Jacobian's minimum-norm inverse, plus the null-space part of the
// interpolated rate `near` (a redundant arm's continuation also moves there).
// The joint rate at q that moves the TCP by `twist`: `near` with its
// task-space part replaced, guess - J+ (J guess - twist).
Configuration rate_for(const RobotArm& arm, const Configuration& q, const Configuration& near,
                       const Eigen::Matrix<double, 6, 1>& twist) {
    const Eigen::MatrixXd jac = arm.calculate_tcp_jacobian(q);
    const Eigen::Map<const Eigen::VectorXd> guess(near.data(),
                                                  static_cast<Eigen::Index>(near.size()));
    const Eigen::VectorXd dq =
        guess - jac.completeOrthogonalDecomposition().solve(jac * guess - twist);
    return Configuration(dq.data(), dq.data() + dq.size());
}

Configuration joint_rate(const RobotArm& arm, const PoseCurve& pose, double length, double s,
                         const Configuration& q, const Configuration& near) {
    const double eps = 1e-7 * length;
    const double lo = std::max(0.0, s - eps), hi = std::min(length, s + eps);
    const Frame a = pose(lo), b = pose(hi);
    Eigen::Matrix<double, 6, 1> twist;
    twist.head<3>() = (b.translation() - a.translation()) / (hi - lo);
    const Eigen::AngleAxisd turn(b.linear() * a.linear().transpose());
    twist.tail<3>() = turn.angle() * turn.axis() / (hi - lo);
    return rate_for(arm, q, near, twist);
}

}  // namespace

void mark_joins(JointCurve& curve, const std::vector<double>& joins) {
    const std::size_t m = curve.q.size();
    curve.joins = joins;
    curve.spline.reset();  // fitted again with its points at the joins
    curve.kink.assign(m, false);
    for (const double s : joins) {
        const auto centre = static_cast<std::ptrdiff_t>(std::llround(s / curve.step));
        for (std::ptrdiff_t i = centre - kJoinReach; i <= centre + kJoinReach; ++i) {
            if (i >= 0 && i < static_cast<std::ptrdiff_t>(m)) {
                curve.kink[static_cast<std::size_t>(i)] = true;
            }
        }
    }
}

bool joins_hold(const RobotArm& arm, const JointCurve& curve, const PoseCurve& pose,
                const std::vector<double>& joins, double v, const JointLimits& limits,
                double delta_time) {
    // Samples at a constant speed v, a time step apart, on either side of each
    // join, at several offsets of the join between two samples: the divided
    // differences of their exact positions are what the validation of the
    // sampled motion judges, and the sampled velocities and accelerations
    // (from the grid) must agree with the positions as it asks.
    constexpr int kOffsets = 4, kSamples = 9;
    const double dt = delta_time, step = v * dt;
    const std::size_t dof = curve.dof();
    std::vector<Configuration> q(kSamples), d1(kSamples), d2(kSamples);
    for (const double join : joins) {
        for (int offset = 0; offset < kOffsets; ++offset) {
            const double first = join - (kSamples / 2 - (offset + 0.5) / kOffsets) * step;
            if (first < 0.0 || first + (kSamples - 1) * step > curve.length) continue;
            for (int k = 0; k < kSamples; ++k) {
                const double s = first + k * step;
                interpolate(curve, s, q[k], d1[k], d2[k]);
                if (!solve_pose(arm, pose(s), q[k])) return false;
                d1[k] = joint_rate(arm, pose, curve.length, s, q[k], d1[k]);
            }
            for (std::size_t j = 0; j < dof; ++j) {
                const double vmax = kMargin * limits.max_velocity[j],
                             amax = kMargin * limits.max_acceleration[j],
                             jmax = kMargin * limits.max_jerk[j];
                std::array<double, kSamples - 1> vel{};
                for (int k = 0; k + 1 < kSamples; ++k) {
                    vel[k] = (q[k + 1][j] - q[k][j]) / dt;
                    if (std::abs(vel[k]) > vmax) return false;
                    const double mean_v = 0.5 * (d1[k][j] + d1[k + 1][j]) * v;
                    if (std::abs(vel[k] - mean_v) > jmax * dt * dt / 12.0) return false;
                    const double mean_a = 0.5 * (d2[k][j] + d2[k + 1][j]) * v * v;
                    const double dv = (d1[k + 1][j] - d1[k][j]) * v / dt;
                    if (std::abs(dv - mean_a) > jmax * dt / 2.0) return false;
                }
                std::array<double, kSamples - 2> acc{};
                for (int k = 0; k + 2 < kSamples; ++k) {
                    acc[k] = (vel[k + 1] - vel[k]) / dt;
                    if (std::abs(acc[k]) > amax) return false;
                }
                for (int k = 0; k + 3 < kSamples; ++k) {
                    if (std::abs(acc[k + 1] - acc[k]) / dt > jmax) return false;
                }
            }
        }
    }
    return true;
}

namespace {

// The path acceleration's range at grid point i for the squared speed x:
// every joint keeps |q' sdd + q'' x| <= share * amax. Empty (lo > hi) when x
// is too fast there.
std::pair<double, double> acceleration_range(const JointCurve& curve, const JointLimits& limits,
                                             double share, std::size_t i, double x) {
    double lo = -std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t j = 0; j < curve.dof(); ++j) {
        const double c = curve.d1[i][j], b = curve.d2[i][j] * x;
        const double a = share * limits.max_acceleration[j];
        if (std::abs(c) < 1e-12) {
            if (std::abs(b) > a) return {1.0, -1.0};
            continue;
        }
        double l = (-a - b) / c, h = (a - b) / c;
        if (c < 0.0) std::swap(l, h);
        lo = std::max(lo, l);
        hi = std::min(hi, h);
    }
    return {lo, hi};
}

}  // namespace

std::optional<SmoothedTiming> SmoothedTiming::plan(const JointCurve& curve,
                                                   const JointLimits& limits, double share,
                                                   double window) {
    const std::vector<double> shares(curve.q.size(), share), speeds(curve.q.size(), 1.0);
    return plan(curve, limits, shares, speeds, window);
}

std::optional<SmoothedTiming> SmoothedTiming::plan(const JointCurve& curve,
                                                   const JointLimits& limits,
                                                   const std::vector<double>& shares,
                                                   const std::vector<double>& speeds,
                                                   double window) {
    const std::size_t m = curve.q.size();
    const double h = curve.step;
    // Largest squared speed of every point: velocity limits, the acceleration
    // a constant speed needs (bisection: the feasible squared speeds form an
    // interval from 0), the jerk of the constant-speed term.
    std::vector<double> top(m);
    for (std::size_t i = 0; i < m; ++i) {
        double x = 1e12;
        const double share = shares[i];
        for (std::size_t j = 0; j < curve.dof(); ++j) {
            const double d1 = std::abs(curve.d1[i][j]), d3 = std::abs(curve.d3[i][j]);
            if (d1 > 0.0)
                x = std::min(x, std::pow(speeds[i] * kMargin * limits.max_velocity[j] / d1, 2));
            const bool smooth = curve.kink.empty() || !curve.kink[i];
            if (d3 > 0.0 && smooth) {
                x = std::min(x, std::pow(share * limits.max_jerk[j] / d3, 2.0 / 3.0));
            }
        }
        auto [lo, hi] = acceleration_range(curve, limits, share, i, x);
        if (lo > hi) {
            double a = 0.0, b = x;
            for (int it = 0; it < 50; ++it) {
                const double mid = 0.5 * (a + b);
                const auto [l, u] = acceleration_range(curve, limits, share, i, mid);
                (l <= u ? a : b) = mid;
            }
            x = a;
        }
        top[i] = x;
    }
    // Forward (fastest acceleration) and backward (fastest deceleration) passes.
    std::vector<double> x(m, 0.0);
    for (std::size_t i = 0; i + 1 < m; ++i) {
        const auto [lo, hi] = acceleration_range(curve, limits, shares[i], i, x[i]);
        x[i + 1] = std::min(top[i + 1], std::max(0.0, x[i] + 2.0 * h * std::max(hi, 0.0)));
    }
    x.back() = 0.0;
    for (std::size_t i = m - 1; i-- > 0;) {
        const auto [lo, hi] = acceleration_range(curve, limits, shares[i + 1], i + 1, x[i + 1]);
        x[i] = std::min(x[i], x[i + 1] - 2.0 * h * std::min(lo, 0.0));
    }
    x.front() = 0.0;
    SmoothedTiming timing;
    timing.length_ = curve.length;
    timing.window_ = std::max(window, 1e-6);
    timing.times_.assign(m, 0.0);
    timing.positions_.assign(m, 0.0);
    timing.speeds_.assign(m, 0.0);
    timing.integrals_.assign(m, 0.0);
    timing.integral_errors_.assign(m, 0.0);
    timing.accelerations_.assign(m - 1, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        timing.speeds_[i] = std::sqrt(std::max(0.0, x[i]));
        timing.positions_[i] = i + 1 == m ? curve.length : h * static_cast<double>(i);
    }
    for (std::size_t i = 0; i + 1 < m; ++i) {
        const double v0 = timing.speeds_[i], v1 = timing.speeds_[i + 1];
        if (!(v0 + v1 > 0.0)) return std::nullopt;  // standing still inside
        const double dt = 2.0 * (timing.positions_[i + 1] - timing.positions_[i]) / (v0 + v1);
        const double a = (v1 - v0) / dt;
        timing.accelerations_[i] = a;
        timing.times_[i + 1] = timing.times_[i] + dt;
        // The cell's integral over the cell as its times hold it (their
        // rounding would otherwise make the integral jump where the window
        // passes from one cell to the next), summed with the rounding of
        // every sum kept (Knuth's two-sum).
        const double held = timing.times_[i + 1] - timing.times_[i];
        const double cell =
            timing.positions_[i] * held + v0 * held * held / 2.0 + a * held * held * held / 6.0;
        const double sum = timing.integrals_[i] + cell, back = sum - cell;
        const double rounding = (timing.integrals_[i] - back) + (cell - (sum - back));
        timing.integrals_[i + 1] = sum;
        timing.integral_errors_[i + 1] = timing.integral_errors_[i] + rounding;
    }
    if (!std::isfinite(timing.times_.back())) return std::nullopt;
    timing.tails_.assign(m, 0.0);
    timing.tail_errors_.assign(m, 0.0);
    for (std::size_t i = m - 1; i-- > 0;) {
        const double held = timing.times_[i + 1] - timing.times_[i];
        const double cell = (curve.length - timing.positions_[i]) * held -
                            timing.speeds_[i] * held * held / 2.0 -
                            timing.accelerations_[i] * held * held * held / 6.0;
        const double sum = timing.tails_[i + 1] + cell, back = sum - cell;
        timing.tails_[i] = sum;
        timing.tail_errors_[i] =
            timing.tail_errors_[i + 1] + (timing.tails_[i + 1] - back) + (cell - (sum - back));
    }
    return timing;
}

SmoothedTiming SmoothedTiming::scaled(double factor) const {
    SmoothedTiming copy = *this;
    copy.factor_ *= factor;
    return copy;
}

double SmoothedTiming::suggested_window(const JointCurve& curve, const JointLimits& limits,
                                        double share) const {
    // The averaging gives each joint's jerk a part q' s''', where s''' is the
    // difference of the original accelerations at the two ends of the window
    // over the window: at most their range within it. Start from the range
    // over the whole motion and the steepest point; then narrow: with range
    // and steepness taken over each window only, a window shortened to what
    // they ask keeps every bound (a shorter window sees no larger range).
    const std::size_t cells = accelerations_.size();
    std::vector<double> steep(curve.q.size(), 0.0);  // max |q'| / jmax at each grid point
    for (std::size_t i = 0; i < curve.q.size(); ++i) {
        for (std::size_t j = 0; j < curve.dof(); ++j) {
            steep[i] = std::max(steep[i], std::abs(curve.d1[i][j]) / limits.max_jerk[j]);
        }
    }
    const auto [lo, hi] = std::minmax_element(accelerations_.begin(), accelerations_.end());
    const double range = std::max(*hi, 0.0) - std::min(*lo, 0.0);
    double window = *std::max_element(steep.begin(), steep.end()) * range / share;
    for (int round = 0; round < 6 && window > 0.0; ++round) {
        double next = 0.0;
        std::size_t end = 0;
        for (std::size_t first = 0; first < cells; ++first) {
            // Cells [first - 1, end) hold every window that ends in cell first.
            end = std::max(end, first + 1);
            while (end < cells && times_[end] < times_[first + 1] + window) ++end;
            const std::size_t from = first > 0 ? first - 1 : 0;
            double a_lo = accelerations_[from], a_hi = a_lo, g = 0.0;
            for (std::size_t c = from; c < end; ++c) {
                a_lo = std::min(a_lo, accelerations_[c]);
                a_hi = std::max(a_hi, accelerations_[c]);
                g = std::max({g, steep[c], steep[c + 1]});
            }
            // At rest before the start and after the end.
            if (first == 0 || end == cells) {
                a_lo = std::min(a_lo, 0.0);
                a_hi = std::max(a_hi, 0.0);
            }
            next = std::max(next, g * (a_hi - a_lo) / share);
        }
        if (!(next < window)) break;
        window = next;
    }
    return window;
}

SmoothedTiming::Original SmoothedTiming::original(double u) const {
    if (u <= 0.0) return {0.0, 0.0, 0.0, 0, 0.0};
    const double end = times_.back();
    if (u >= end) return {length_, 0.0, 0.0, times_.size() - 1, length_ * (u - end)};
    const auto next = std::upper_bound(times_.begin(), times_.end(), u);
    const auto i = static_cast<std::size_t>(next - times_.begin()) - 1;
    const double t = u - times_[i], v = speeds_[i], a = accelerations_[i];
    return {positions_[i] + v * t + a * t * t / 2.0, v + a * t, a, i,
            positions_[i] * t + v * t * t / 2.0 + a * t * t * t / 6.0};
}

std::pair<double, double> SmoothedTiming::span_at(double t) const {
    const double u = std::clamp(t * factor_, 0.0, times_.back() + window_);
    return {original(u - window_).position, original(u).position};
}

std::pair<std::size_t, double> SmoothedTiming::tail(double u) const {
    if (u <= 0.0) return {0, -length_ * u};  // at rest at 0 before the start
    if (u >= times_.back()) return {times_.size() - 1, 0.0};
    const auto next = std::upper_bound(times_.begin(), times_.end(), u);
    const auto i = static_cast<std::size_t>(next - times_.begin()) - 1;
    // The cell's share from u to its end, of what is still to go.
    const double held = times_[i + 1] - times_[i], t = u - times_[i], left = held - t;
    return {i + 1, (length_ - positions_[i]) * left - speeds_[i] * left * (held + t) / 2.0 -
                       accelerations_[i] * left * (held * held + held * t + t * t) / 6.0};
}

double SmoothedTiming::remaining_at(double t) const {
    const double u = std::clamp(t * factor_, 0.0, times_.back() + window_);
    const auto [early, early_part] = tail(u - window_);
    const auto [late, late_part] = tail(u);
    // As in at(): the two sums at the boundaries are close, their difference exact.
    const double integral = (tails_[early] - tails_[late]) +
                            (tail_errors_[early] - tail_errors_[late]) + (early_part - late_part);
    return std::clamp(integral / window_, 0.0, length_);
}

std::pair<double, double> SmoothedTiming::position_and_rest(double t) const {
    const double s = at(t).position, rest = remaining_at(t);
    const double x = std::clamp((t / duration() - 0.25) * 2.0, 0.0, 1.0);
    const double share = x * x * x * (10.0 - 15.0 * x + 6.0 * x * x);  // from s to the rest
    const double gap = (s - length_) + rest;
    return {s - share * gap, rest - (1.0 - share) * gap};
}

std::vector<double> SmoothedTiming::jerk_breaks() const {
    // Where the window's late or early end passes from one cell to the next.
    std::vector<double> late(times_.size()), early(times_.size()), out(2 * times_.size());
    for (std::size_t c = 0; c < times_.size(); ++c) {
        late[c] = times_[c] / factor_;
        early[c] = (times_[c] + window_) / factor_;
    }
    std::merge(late.begin(), late.end(), early.begin(), early.end(), out.begin());
    return out;
}

double SmoothedTiming::jerk_at(double t) const {
    const double u = std::clamp(t * factor_, 0.0, times_.back() + window_);
    return (original(u).acceleration - original(u - window_).acceleration) / window_ * factor_ *
           factor_ * factor_;
}

JerkProfile::State SmoothedTiming::at(double t) const {
    // The averages over the window [u - window, u] of the original motion.
    const double u = std::clamp(t * factor_, 0.0, times_.back() + window_);
    if (u >= times_.back() + window_) return {length_, 0.0, 0.0};
    const Original late = original(u), early = original(u - window_);
    const double w = window_;
    // The two sums at the cell boundaries are close: their difference is exact.
    const double integral = (integrals_[late.cell] - integrals_[early.cell]) +
                            (integral_errors_[late.cell] - integral_errors_[early.cell]) +
                            (late.partial - early.partial);
    return {std::clamp(integral / w, 0.0, length_), (late.position - early.position) / w * factor_,
            (late.velocity - early.velocity) / w * factor_ * factor_};
}

namespace {

// Positions, rates and second derivatives of a redundant arm's grid along the
// path parameter come from the grid itself (its null-space motion has no other
// definition): differences of fourth order inside, those of the curve at the
// two points next to either end.
Configuration grid_rate(const JointCurve& curve, std::size_t i) {
    const std::size_t m = curve.q.size();
    if (i < 2 || i + 2 >= m) return curve.d1[i];
    const auto& Q = curve.q;
    Configuration r(curve.dof());
    for (std::size_t j = 0; j < r.size(); ++j)
        r[j] = (-Q[i + 2][j] + 8.0 * Q[i + 1][j] - 8.0 * Q[i - 1][j] + Q[i - 2][j]) /
               (12.0 * curve.step);
    return r;
}

// The pose curve's twist at s by differences of second order over a step of
// 1e-5 of the curve (rounding and truncation then err by about 1e-11 of the
// twist): central ones (side 0), or one-sided ones after (+1) or before (-1)
// s, as at the ends of the curve and at a join of two segments.
Eigen::Matrix<double, 6, 1> twist_at(const PoseCurve& pose, double length, double s, double side) {
    const double eps = 1e-5 * length;
    if (side == 0.0 && (s - eps < 0.0 || s + eps > length)) side = s < 0.5 * length ? 1.0 : -1.0;
    Eigen::Matrix<double, 6, 1> twist;
    const Frame here = pose(s);
    auto delta = [&](double at) {
        const Frame f = pose(at);
        Eigen::Matrix<double, 6, 1> d;
        d.head<3>() = f.translation() - here.translation();
        const Eigen::AngleAxisd turn(f.linear() * here.linear().transpose());
        d.tail<3>() = turn.angle() * turn.axis();
        return d;
    };
    if (side == 0.0) return (delta(s + eps) - delta(s - eps)) / (2.0 * eps);
    const double e = side * eps;
    twist = (4.0 * delta(s + e) - delta(s + 2.0 * e)) / (2.0 * e);
    return twist;
}

}  // namespace

// A point of the joint curve the samples lie on, with dq/ds and d2q/ds2 there
// (before and after it: different at a join).
struct Knot {
    double s = 0.0;
    Configuration q, d1, d2_before, d2_after;
};

// The joint curve every timing is sampled on, whatever its time step: the
// quintics through the grid's points (and the joins of the curve's segments,
// solved there), each with its exact rate along the path (the pose curve's
// twist by the Jacobian's inverse; a redundant arm's null-space part from the
// grid's own differences) and a second derivative from the rates of its
// neighbours (on either side of a join apart). Positions, rates and second
// derivatives are continuous and the third derivative is bounded, so the
// divided differences of samples at any time step are averages of the
// motion's own derivatives: sampled more finely, a motion asks no more of the
// joints than its instantaneous derivatives, by which the timings are judged
// (instant_uses). Between the points the TCP lies within far below a
// micrometre of the path. Written by hand: the pieces need each point's first
// and second derivatives, which come from the arm, not from a fit.
struct KnotSpline {
    std::vector<Knot> knots;
};

namespace {

// d/ds at x[1] of the parabola through (x[k], f[k]), k = 0..2, as weights of
// the f[k]; `at` is 0, 1 or 2.
std::array<double, 3> derivative_weights(const std::array<double, 3>& x, int at) {
    const double h0 = x[1] - x[0], h1 = x[2] - x[1], h = h0 + h1;
    if (at == 0) return {-(2.0 * h0 + h1) / (h0 * h), h / (h0 * h1), -h0 / (h1 * h)};
    if (at == 2) return {h1 / (h0 * h), -h / (h0 * h1), (2.0 * h1 + h0) / (h1 * h)};
    return {-h1 / (h0 * h), (h1 - h0) / (h0 * h1), h0 / (h1 * h)};
}

// The second derivatives of the knots [first, last] (a run between joins, or
// the whole curve): at its two ends from the rates next to them; inside, those
// that make the third derivative continuous at every knot (with the
// positions and rates given, one linear equation per knot, tridiagonal and
// diagonally dominant). Second derivatives taken from the rates alone would
// make the third jump at every knot wherever the grid barely resolves the
// curve (next to a singularity), and the joints jerk there by far more than
// the curve does. Knot k's d2_after is set when k starts the run, d2_before
// when it ends it, both inside it.
void second_derivatives(std::vector<Knot>& knots, std::size_t first, std::size_t last) {
    const std::size_t dof = knots[first].q.size(), n = last - first + 1;
    std::vector<Configuration> d2(n, Configuration(dof));
    for (const std::size_t k : {first, last}) {
        auto& out = d2[k - first];
        if (n == 2) {
            const double h = knots[last].s - knots[first].s;
            for (std::size_t j = 0; j < dof; ++j)
                out[j] = (knots[last].d1[j] - knots[first].d1[j]) / h;
            continue;
        }
        const std::size_t c = k == first ? first + 1 : last - 1;
        const auto w =
            derivative_weights({knots[c - 1].s, knots[c].s, knots[c + 1].s}, k == first ? 0 : 2);
        for (std::size_t j = 0; j < dof; ++j)
            out[j] = w[0] * knots[c - 1].d1[j] + w[1] * knots[c].d1[j] + w[2] * knots[c + 1].d1[j];
    }
    if (n > 2) {
        // Continuity of the third derivative at knot k (between the quintic
        // of width hl before it and that of width hr after it):
        //   -3/hl d2[k-1] + (9/hl + 9/hr) d2[k] - 3/hr d2[k+1]
        //     = (60 dq_r - 36 hr d1[k] - 24 hr d1[k+1]) / hr^3
        //     - (60 dq_l - 24 hl d1[k-1] - 36 hl d1[k]) / hl^3,
        // solved by elimination from the first inner knot on.
        const std::size_t inner = n - 2;
        std::vector<double> diag(inner), upper(inner), lower(inner), rhs(inner);
        for (std::size_t j = 0; j < dof; ++j) {
            for (std::size_t r = 0; r < inner; ++r) {
                const std::size_t k = first + 1 + r;
                const Knot &l = knots[k - 1], &m = knots[k], &u = knots[k + 1];
                const double hl = m.s - l.s, hr = u.s - m.s;
                lower[r] = -3.0 / hl;
                diag[r] = 9.0 / hl + 9.0 / hr;
                upper[r] = -3.0 / hr;
                rhs[r] = (60.0 * (u.q[j] - m.q[j]) - 36.0 * hr * m.d1[j] - 24.0 * hr * u.d1[j]) /
                             (hr * hr * hr) -
                         (60.0 * (m.q[j] - l.q[j]) - 24.0 * hl * l.d1[j] - 36.0 * hl * m.d1[j]) /
                             (hl * hl * hl);
            }
            rhs.front() -= lower.front() * d2.front()[j];
            rhs.back() -= upper.back() * d2.back()[j];
            for (std::size_t r = 1; r < inner; ++r) {
                const double f = lower[r] / diag[r - 1];
                diag[r] -= f * upper[r - 1];
                rhs[r] -= f * rhs[r - 1];
            }
            for (std::size_t r = inner; r-- > 0;) {
                const double next = r + 1 < inner ? d2[r + 2][j] : 0.0;
                d2[r + 1][j] = (rhs[r] - (r + 1 < inner ? upper[r] * next : 0.0)) / diag[r];
            }
        }
    }
    for (std::size_t k = first; k <= last; ++k) {
        if (k != last) knots[k].d2_after = d2[k - first];
        if (k != first) knots[k].d2_before = d2[k - first];
    }
}

tl::expected<std::shared_ptr<const KnotSpline>, StageFailure> fit(const RobotArm& arm,
                                                                  const JointCurve& curve,
                                                                  const PoseCurve& pose,
                                                                  const Deadline& deadline) {
    const std::size_t m = curve.q.size();
    const double h = curve.step, close = 0.25 * h;
    std::vector<double> joins;  // inside the curve, away from its ends
    for (const double s : curve.joins)
        if (s > close && s < curve.length - close) joins.push_back(s);
    std::sort(joins.begin(), joins.end());
    auto spline = std::make_shared<KnotSpline>();
    auto& knots = spline->knots;
    knots.reserve(m + joins.size());
    std::vector<std::size_t> runs{0};  // knots that end a run (joins), then the last
    auto rate = [&](double s, const Configuration& q, const Configuration& near, double side) {
        return rate_for(arm, q, near, twist_at(pose, curve.length, s, side));
    };
    Configuration d1, d2;
    auto add_join = [&](double s) -> bool {
        Knot knot;
        knot.s = s;
        interpolate(curve, s, knot.q, d1, d2);
        if (!solve_pose(arm, pose(s), knot.q)) return false;
        // The tangent is the same on both sides; the twist's change is not.
        knot.d1 = rate(s, knot.q, d1, 1.0);
        runs.push_back(knots.size());
        knots.push_back(std::move(knot));
        return true;
    };
    std::size_t next = 0;
    for (std::size_t i = 0; i < m; ++i) {
        if (i % 64 == 0 && deadline.expired()) return tl::unexpected(StageFailure::PathNotFound);
        const double s = i + 1 == m ? curve.length : h * static_cast<double>(i);
        while (next < joins.size() && joins[next] < s) {
            if (!add_join(joins[next++])) return tl::unexpected(StageFailure::InconsistentSamples);
        }
        // A grid point next to a join gives way to it.
        const bool near_join = (next < joins.size() && joins[next] - s < close) ||
                               (next > 0 && s - joins[next - 1] < close);
        if (near_join && i > 0 && i + 1 < m) continue;
        Knot knot;
        knot.s = s;
        knot.q = curve.q[i];
        knot.d1 = rate(s, knot.q, grid_rate(curve, i), 0.0);
        knots.push_back(std::move(knot));
    }
    runs.push_back(knots.size() - 1);
    for (std::size_t r = 0; r + 1 < runs.size(); ++r)
        second_derivatives(knots, runs[r], runs[r + 1]);
    knots.front().d2_before = knots.front().d2_after;
    knots.back().d2_after = knots.back().d2_before;
    return spline;
}

// The curve's spline, fitted at its first use.
tl::expected<std::shared_ptr<const KnotSpline>, StageFailure> spline_of(const RobotArm& arm,
                                                                        const JointCurve& curve,
                                                                        const PoseCurve& pose,
                                                                        const Deadline& deadline) {
    if (curve.spline) return curve.spline;
    auto fitted = fit(arm, curve, pose, deadline);
    if (fitted) curve.spline = *fitted;
    return fitted;
}

// q, dq/ds, d2q/ds2 (and, given d3, d3q/ds3) at s on the quintic between two
// knots (s within them).
void between_at(const Knot& a, const Knot& b, double u, Configuration& q, Configuration& d1,
                Configuration& d2, Configuration* d3 = nullptr) {
    const double h = b.s - a.s;
    u = std::clamp(u, 0.0, 1.0);
    const double u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
    // The quintic Hermite basis (the one of the start's position is 1 minus
    // that of the end's, so the start's position is added as it is).
    const double p1 = u - 6 * u3 + 8 * u4 - 3 * u5, p2 = 0.5 * (u2 - 3 * u3 + 3 * u4 - u5),
                 p3 = 10 * u3 - 15 * u4 + 6 * u5, p4 = -4 * u3 + 7 * u4 - 3 * u5,
                 p5 = 0.5 * (u3 - 2 * u4 + u5);
    const double v1 = 1 - 18 * u2 + 32 * u3 - 15 * u4,
                 v2 = 0.5 * (2 * u - 9 * u2 + 12 * u3 - 5 * u4), v3 = 30 * u2 - 60 * u3 + 30 * u4,
                 v4 = -12 * u2 + 28 * u3 - 15 * u4, v5 = 0.5 * (3 * u2 - 8 * u3 + 5 * u4);
    const double a1 = -36 * u + 96 * u2 - 60 * u3, a2 = 0.5 * (2 - 18 * u + 36 * u2 - 20 * u3),
                 a3 = 60 * u - 180 * u2 + 120 * u3, a4 = -24 * u + 84 * u2 - 60 * u3,
                 a5 = 0.5 * (6 * u - 24 * u2 + 20 * u3);
    const double j1 = -36 + 192 * u - 180 * u2, j2 = 0.5 * (-18 + 72 * u - 60 * u2),
                 j3 = 60 - 360 * u + 360 * u2, j4 = -24 + 168 * u - 180 * u2,
                 j5 = 0.5 * (6 - 48 * u + 60 * u2);
    const std::size_t dof = a.q.size();
    q.resize(dof);
    d1.resize(dof);
    d2.resize(dof);
    if (d3) d3->resize(dof);
    for (std::size_t j = 0; j < dof; ++j) {
        const double dq = b.q[j] - a.q[j], r0 = h * a.d1[j], r1 = h * b.d1[j],
                     c0 = h * h * a.d2_after[j], c1 = h * h * b.d2_before[j];
        q[j] = a.q[j] + (p1 * r0 + p2 * c0 + p3 * dq + p4 * r1 + p5 * c1);
        d1[j] = (v1 * r0 + v2 * c0 + v3 * dq + v4 * r1 + v5 * c1) / h;
        d2[j] = (a1 * r0 + a2 * c0 + a3 * dq + a4 * r1 + a5 * c1) / (h * h);
        if (d3) (*d3)[j] = (j1 * r0 + j2 * c0 + j3 * dq + j4 * r1 + j5 * c1) / (h * h * h);
    }
}

void between(const Knot& a, const Knot& b, double s, Configuration& q, Configuration& d1,
             Configuration& d2, Configuration* d3 = nullptr) {
    between_at(a, b, (s - a.s) / (b.s - a.s), q, d1, d2, d3);
}

// The knot interval of s, from the one of the last s looked up (`i`).
std::size_t interval_of(const std::vector<Knot>& knots, double s, std::size_t& i) {
    while (i + 2 < knots.size() && knots[i + 1].s < s) ++i;
    while (i > 0 && s < knots[i].s) --i;
    return i;
}

// The point of a curve of length `length` with `rest` of it still to go,
// from the knot interval of the last one looked up (`i`): in the second half
// of the curve the knots are told apart by what is left after them, so that
// the point's rounding is that of the rest, not of the length.
void place_near_end(const std::vector<Knot>& knots, double length, double rest, std::size_t& i,
                    Configuration& q, Configuration& d1, Configuration& d2) {
    const auto left = [&](std::size_t k) { return length - knots[k].s; };
    while (i + 2 < knots.size() && left(i + 1) > rest) ++i;
    while (i > 0 && rest > left(i)) --i;
    between_at(knots[i], knots[i + 1], (left(i) - rest) / (left(i) - left(i + 1)), q, d1, d2);
}

// The path parameter at time t of a timing in state `st`, and what is still
// to go of the curve of length `length`.
std::pair<double, double> position_and_rest(const SmoothedTiming& timing, double t,
                                            const JerkProfile::State&, double) {
    return timing.position_and_rest(t);
}
std::pair<double, double> position_and_rest(const JerkProfile&, double,
                                            const JerkProfile::State& st, double length) {
    return {st.position, length - st.position};
}

// Walks the timing `profile` every delta_time from the curve's first point to
// its last: `place(s, rest, q, d1, d2)` puts an inner sample at arc length s
// (with `rest` of the curve still to go, see place_near_end) and gives
// its first and second derivatives along the curve (false: it cannot), the
// profile's speed and acceleration turn them into joint velocities and
// accelerations.
template <class Profile, class Place>
tl::expected<Samples, StageFailure> walk_profile(const JointCurve& curve, const Profile& profile,
                                                 double delta_time, const Deadline& deadline,
                                                 Place&& place) {
    const double duration = profile.duration();
    const std::size_t dof = curve.dof();
    const auto count = static_cast<std::size_t>(std::ceil(duration / delta_time - 1e-9)) + 1;
    Samples samples;
    samples.reserve(count, dof);
    Configuration d1, d2, q(dof), v(dof), a(dof);
    for (std::size_t k = 0;; ++k) {
        if (k % 64 == 0 && deadline.expired()) {
            release(std::move(samples), k);  // away from the plan
            return tl::unexpected(StageFailure::PathNotFound);
        }
        double t = static_cast<double>(k) * delta_time;
        const bool last = t >= duration - 1e-9 * delta_time;
        if (last) t = duration;
        std::fill(v.begin(), v.end(), 0.0);
        std::fill(a.begin(), a.end(), 0.0);
        if (k == 0) {
            q = curve.q.front();
        } else if (last) {
            q = curve.q.back();
        } else {
            const auto st = profile.at(t);
            auto [s, rest] = position_and_rest(profile, t, st, curve.length);
            s = std::clamp(s, 0.0, curve.length);
            if (!place(s, rest, q, d1, d2))
                return tl::unexpected(StageFailure::InconsistentSamples);
            for (std::size_t j = 0; j < dof; ++j) {
                v[j] = d1[j] * st.velocity;
                a[j] = d2[j] * st.velocity * st.velocity + d1[j] * st.acceleration;
            }
        }
        samples.push_back(t, q, v, a);
        if (last) break;
    }
    return samples;
}

// Samples the timing `profile` (its at(t) and duration()) every delta_time on
// the curve's spline.
template <class Profile>
tl::expected<Samples, StageFailure> sample_only(const RobotArm& arm, const JointCurve& curve,
                                                const PoseCurve& pose, const Profile& profile,
                                                double delta_time, const Deadline& deadline) {
    if (too_many_samples(profile.duration(), delta_time))
        return tl::unexpected(StageFailure::Timing);
    const auto spline = spline_of(arm, curve, pose, deadline);
    if (!spline) return tl::unexpected(spline.error());
    const auto& knots = (*spline)->knots;
    std::size_t i = 0;
    return walk_profile(
        curve, profile, delta_time, deadline,
        [&](double s, double rest, Configuration& q, Configuration& d1, Configuration& d2) {
            if (rest < 0.5 * curve.length) {
                place_near_end(knots, curve.length, rest, i, q, d1, d2);
            } else {
                interval_of(knots, s, i);
                between(knots[i], knots[i + 1], s, q, d1, d2);
            }
            return true;
        });
}

std::vector<double> jerk_breaks(const SmoothedTiming& timing) { return timing.jerk_breaks(); }
std::vector<double> jerk_breaks(const JerkProfile& profile) {
    const auto& phases = profile.phase_times();
    return {phases.begin(), phases.end()};
}

// The instantaneous uses of a timing (instant_uses) every `step` of its time.
template <class Profile>
tl::expected<std::vector<InstantUse>, StageFailure> uses_of(
    const RobotArm& arm, const JointCurve& curve, const PoseCurve& pose, const Profile& profile,
    const JointLimits& limits, double step, const Deadline& deadline) {
    const auto spline = spline_of(arm, curve, pose, deadline);
    if (!spline) return tl::unexpected(spline.error());
    const auto& knots = (*spline)->knots;
    const double duration = profile.duration();
    std::vector<InstantUse> uses;
    uses.reserve(static_cast<std::size_t>(std::ceil(duration / step)) + 1);
    const std::size_t dof = curve.dof();
    Configuration q, d1, d2, d3;
    std::size_t i = 0;
    // Every `step`, at least twice in every piece of the curve (where the
    // motion passes them quickly, its derivatives change within less), and
    // at every change of the path jerk, with the jerk on either side of it
    // (a short pulse of the path jerk falls between the steps).
    const auto breaks = jerk_breaks(profile);
    std::size_t next_break = 0;
    constexpr double kSide = 1e-9;  // s, either side of a change of the path jerk
    double t = 0.0;
    for (std::size_t k = 0;; ++k) {
        if (k % 256 == 0 && deadline.expired()) return tl::unexpected(StageFailure::PathNotFound);
        const auto st = profile.at(t);
        const double s = std::clamp(st.position, 0.0, curve.length);
        const double v = st.velocity, acc = st.acceleration;
        const double before = profile.jerk_at(t - kSide), after = profile.jerk_at(t + kSide);
        interval_of(knots, s, i);
        between(knots[i], knots[i + 1], s, q, d1, d2, &d3);
        InstantUse use{t, 0.0, 0.0};
        for (std::size_t j = 0; j < dof; ++j) {
            use.velocity = std::max(use.velocity, std::abs(d1[j] * v) / limits.max_velocity[j]);
            use.other = std::max(
                use.other, std::abs(d2[j] * v * v + d1[j] * acc) / limits.max_acceleration[j]);
            const double shape = d3[j] * v * v * v + 3.0 * d2[j] * v * acc;
            use.other = std::max(use.other, std::max(std::abs(shape + d1[j] * before),
                                                     std::abs(shape + d1[j] * after)) /
                                                limits.max_jerk[j]);
        }
        uses.push_back(use);
        if (t >= duration) break;
        const double piece = 0.5 * (knots[i + 1].s - knots[i].s) / std::max(v, 1e-12);
        double next = std::min(duration, t + std::clamp(piece, 1e-3 * step, step));
        while (next_break < breaks.size() && breaks[next_break] <= t) ++next_break;
        if (next_break < breaks.size()) next = std::min(next, breaks[next_break]);
        t = next;
    }
    return uses;
}

template <class Profile>
tl::expected<Trajectory, StageFailure> sample(const RobotArm& arm, const JointCurve& curve,
                                              const PoseCurve& pose, const Profile& profile,
                                              const JointLimits& limits, double delta_time,
                                              const collision::Checker* checker,
                                              const Deadline& deadline) {
    // The motion's own derivatives, between the samples too (which a finer
    // time step would show).
    const auto uses = uses_of(arm, curve, pose, profile, limits, kInstantStep, deadline);
    if (!uses) return tl::unexpected(uses.error());
    for (const auto& use : *uses) {
        if (use.velocity > kInstantTolerance) return tl::unexpected(StageFailure::VelocityLimit);
        if (use.other > kInstantTolerance) return tl::unexpected(StageFailure::JerkLimit);
    }
    auto sampled = sample_only(arm, curve, pose, profile, delta_time, deadline);
    if (!sampled) return tl::unexpected(sampled.error());
    Samples& samples = *sampled;
    if (auto ok = validate(samples, delta_time, curve.q.front(), curve.q.back(), limits, checker,
                           {}, nullptr, nullptr, deadline);
        !ok) {
        release(std::move(samples), samples.size());  // away from the plan
        return tl::unexpected(ok.error());
    }
    auto trajectory = to_trajectory(std::move(samples), {}, deadline);
    if (!trajectory) return tl::unexpected(StageFailure::PathNotFound);
    return std::move(*trajectory);
}

}  // namespace

tl::expected<Trajectory, StageFailure> time_and_sample(const RobotArm& arm, const JointCurve& curve,
                                                       const PoseCurve& pose, const Bounds& bounds,
                                                       const JointLimits& limits, double delta_time,
                                                       const collision::Checker* checker,
                                                       const Deadline& deadline) {
    const JerkProfile profile = JerkProfile::time_optimal(0.0, curve.length, bounds.velocity,
                                                          bounds.acceleration, bounds.jerk);
    return sample(arm, curve, pose, profile, limits, delta_time, checker, deadline);
}

tl::expected<Trajectory, StageFailure> time_and_sample(const RobotArm& arm, const JointCurve& curve,
                                                       const PoseCurve& pose,
                                                       const SmoothedTiming& timing,
                                                       const JointLimits& limits, double delta_time,
                                                       const collision::Checker* checker,
                                                       const Deadline& deadline) {
    return sample(arm, curve, pose, timing, limits, delta_time, checker, deadline);
}

tl::expected<Samples, StageFailure> sample_timing(const RobotArm& arm, const JointCurve& curve,
                                                  const PoseCurve& pose,
                                                  const SmoothedTiming& timing, double delta_time,
                                                  const Deadline& deadline) {
    return sample_only(arm, curve, pose, timing, delta_time, deadline);
}

tl::expected<std::vector<InstantUse>, StageFailure> instant_uses(
    const RobotArm& arm, const JointCurve& curve, const PoseCurve& pose,
    const SmoothedTiming& timing, const JointLimits& limits, double step,
    const Deadline& deadline) {
    return uses_of(arm, curve, pose, timing, limits, step, deadline);
}

void check_input(const RobotArm& arm, const Configuration& start, const JointLimits& limits,
                 double delta_time) {
    const std::size_t dof = arm.degrees_of_freedom;
    if (start.size() != dof || !all_finite(start)) {
        throw TarvoxError("planning", "the start position needs one finite value per joint");
    }
    if (!limits.is_valid(dof)) {
        throw TarvoxError("planning", "the joint limits do not fit the arm");
    }
    if (!(std::isfinite(delta_time) && delta_time > 0.0)) {
        throw TarvoxError("planning", "delta_time must be positive and finite, not " +
                                          std::to_string(delta_time));
    }
}

PlanningError to_planning_error(StageFailure failure) {
    switch (failure) {
        case StageFailure::PositionLimit:
        case StageFailure::VelocityLimit:
        case StageFailure::AccelerationLimit:
        case StageFailure::JerkLimit:
        case StageFailure::Timing:  // only ever a timing too long to sample
            return PlanningError::JointLimitsExceeded;
        case StageFailure::TooManySamples:
            return PlanningError::NotSupported;
        case StageFailure::Collision:
        case StageFailure::StartInCollision:
        case StageFailure::GoalInCollision:
            return PlanningError::Collision;
        case StageFailure::InconsistentSamples:
            return PlanningError::InverseKinematics;
        case StageFailure::PathNotFound:  // the budget is spent
            return PlanningError::PathNotFound;
        default:
            return PlanningError::Internal;
    }
}

bool is_limit_failure(StageFailure failure) {
    return failure == StageFailure::VelocityLimit || failure == StageFailure::AccelerationLimit ||
           failure == StageFailure::JerkLimit || failure == StageFailure::InconsistentSamples;
}

}  // namespace tarvox::planning::cartesian
