#include "planning/cartesian_following.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Dense>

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
// Share of every limit the speed bounds use; validation decides on the rest.
constexpr double kMargin = 0.995;

Eigen::Matrix<double, 6, 1> pose_error(const Frame& target, const Frame& actual) {
    Eigen::Matrix<double, 6, 1> e;
    e.head<3>() = target.translation() - actual.translation();
    const Eigen::AngleAxisd turn(target.linear() * actual.linear().transpose());
    e.tail<3>() = turn.angle() * turn.axis();
    return e;
}

}  // namespace

bool solve_pose(const RobotArm& arm, const Frame& target, Configuration& q) {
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

// From q (at s0) to the pose at s1, in 2^depth equal parts; each part must be
// a small, converged Newton continuation.
bool continue_to(const RobotArm& arm, const PoseCurve& pose, double s0, double s1, Configuration& q,
                 double allowed_step) {
    for (int depth = 0; depth <= kMaxSubdivision; ++depth) {
        const int parts = 1 << depth;
        Configuration x = q;
        bool ok = true;
        for (int k = 1; k <= parts && ok; ++k) {
            Configuration before = x;
            const double s = k == parts ? s1 : s0 + (s1 - s0) * k / parts;
            ok = solve_pose(arm, pose(s), x) && max_abs_diff(before, x) <= allowed_step;
        }
        if (ok) {
            q = std::move(x);
            return true;
        }
    }
    return false;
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
                            double length, std::size_t cells, const JointLimits& limits) {
    JointCurve curve;
    curve.length = length;
    const std::size_t n = std::max<std::size_t>(cells, 8);
    curve.step = length / static_cast<double>(n);
    curve.q.reserve(n + 1);
    curve.q.push_back(start);
    Configuration q = start;
    for (std::size_t i = 1; i <= n; ++i) {
        const double s0 = curve.step * static_cast<double>(i - 1);
        const double s1 = i == n ? length : curve.step * static_cast<double>(i);
        // Predictor: the joint velocity of the last step carried on.
        Configuration guess = q;
        if (i >= 2) {
            const auto& p = curve.q[i - 2];
            for (std::size_t j = 0; j < q.size(); ++j) guess[j] += q[j] - p[j];
        }
        Configuration x = guess;
        if (!(solve_pose(arm, pose(s1), x) && max_abs_diff(q, x) <= kMaxJointStep &&
              max_abs_diff(guess, x) <= 0.25 * kMaxJointStep)) {
            x = q;
            if (!continue_to(arm, pose, s0, s1, x, kMaxJointStep)) {
                return tl::unexpected(PlanningError::InverseKinematics);
            }
        }
        q = x;
        curve.q.push_back(q);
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

Bounds bounds_at(const JointCurve& curve, const JointLimits& limits, double v, double beta) {
    // Worst case of the chain rule, point by point, neighbours included (the
    // grid values are samples of a continuous curve):
    //   |q''| v^2 + |q'| a <= amax,  |q'''| v^3 + 3 |q''| v a + |q'| j <= jmax.
    Bounds b{v, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    const std::size_t m = curve.q.size();
    auto worst = [&](const std::vector<Configuration>& d, std::size_t i, std::size_t j) {
        double w = std::abs(d[i][j]);
        if (i > 0) w = std::max(w, std::abs(d[i - 1][j]));
        if (i + 1 < m) w = std::max(w, std::abs(d[i + 1][j]));
        return w;
    };
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < curve.dof(); ++j) {
            const double d1 = worst(curve.d1, i, j), d2 = worst(curve.d2, i, j);
            const double room = kMargin * limits.max_acceleration[j] - d2 * v * v;
            if (room <= 0.0) return {v, -1.0, -1.0};
            if (d1 > 0.0) b.acceleration = std::min(b.acceleration, room / d1);
        }
    }
    if (!std::isfinite(b.acceleration)) b.acceleration = 1e12;
    b.acceleration *= beta;
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < curve.dof(); ++j) {
            const double d1 = worst(curve.d1, i, j), d2 = worst(curve.d2, i, j),
                         d3 = worst(curve.d3, i, j);
            const double room =
                kMargin * limits.max_jerk[j] - d3 * v * v * v - 3.0 * d2 * v * b.acceleration;
            if (room <= 0.0) return {v, b.acceleration, -1.0};
            if (d1 > 0.0) b.jerk = std::min(b.jerk, room / d1);
        }
    }
    if (!std::isfinite(b.jerk)) b.jerk = 1e15;
    return b;
}

std::optional<Bounds> best_bounds_at(const JointCurve& curve, const JointLimits& limits, double v) {
    std::optional<Bounds> best;
    double best_duration = std::numeric_limits<double>::infinity();
    for (int k = 1; k <= 19; ++k) {
        const Bounds b = bounds_at(curve, limits, v, 0.05 * k);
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

tl::expected<Trajectory, StageFailure> time_and_sample(const RobotArm& arm, const JointCurve& curve,
                                                       const PoseCurve& pose, const Bounds& bounds,
                                                       const JointLimits& limits, double delta_time,
                                                       const collision::Checker* checker) {
    const JerkProfile profile = JerkProfile::time_optimal(0.0, curve.length, bounds.velocity,
                                                          bounds.acceleration, bounds.jerk);
    const double duration = profile.duration();
    Samples samples;
    const std::size_t dof = curve.dof();
    const std::size_t cells = curve.q.size() - 1;
    for (std::size_t k = 0;; ++k) {
        double t = static_cast<double>(k) * delta_time;
        const bool last = t >= duration - 1e-9 * delta_time;
        if (last) t = duration;
        const auto st = profile.at(t);
        const double s = std::clamp(st.position, 0.0, curve.length);
        Configuration q(dof), v(dof), a(dof);
        if (k == 0) {
            q = curve.q.front();
        } else if (last) {
            q = curve.q.back();
        }
        // Cubic Hermite on the grid as the seed, Newton puts the TCP on the curve.
        const std::size_t i =
            std::min(cells - 1, static_cast<std::size_t>(std::max(0.0, s / curve.step)));
        const double u =
            std::clamp((s - curve.step * static_cast<double>(i)) / curve.step, 0.0, 1.0);
        const double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u,
                     h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
        for (std::size_t j = 0; j < dof; ++j) {
            if (k != 0 && !last) {
                q[j] = h00 * curve.q[i][j] + h10 * curve.step * curve.d1[i][j] +
                       h01 * curve.q[i + 1][j] + h11 * curve.step * curve.d1[i + 1][j];
            }
            const double d1 = (1 - u) * curve.d1[i][j] + u * curve.d1[i + 1][j];
            const double d2 = (1 - u) * curve.d2[i][j] + u * curve.d2[i + 1][j];
            v[j] = d1 * st.velocity;
            a[j] = d2 * st.velocity * st.velocity + d1 * st.acceleration;
        }
        if (k != 0 && !last && !solve_pose(arm, pose(s), q)) {
            return tl::unexpected(StageFailure::InconsistentSamples);
        }
        if (k == 0 || last) {
            std::fill(v.begin(), v.end(), 0.0);
            std::fill(a.begin(), a.end(), 0.0);
        }
        samples.time.push_back(t);
        samples.position.push_back(std::move(q));
        samples.velocity.push_back(std::move(v));
        samples.acceleration.push_back(std::move(a));
        if (last) break;
    }
    if (auto ok = validate(samples, delta_time, curve.q.front(), curve.q.back(), limits, checker);
        !ok) {
        return tl::unexpected(ok.error());
    }
    Trajectory trajectory(dof);
    trajectory.duration = duration;
    trajectory.times = std::move(samples.time);
    trajectory.positions = std::move(samples.position);
    trajectory.velocities = std::move(samples.velocity);
    trajectory.accelerations = std::move(samples.acceleration);
    return trajectory;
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
        throw TarvoxError("planning", "delta_time must be positive and finite");
    }
}

PlanningError to_planning_error(StageFailure failure) {
    switch (failure) {
        case StageFailure::PositionLimit:
        case StageFailure::VelocityLimit:
        case StageFailure::AccelerationLimit:
        case StageFailure::JerkLimit:
            return PlanningError::JointLimitsExceeded;
        case StageFailure::Collision:
        case StageFailure::StartInCollision:
        case StageFailure::GoalInCollision:
            return PlanningError::Collision;
        case StageFailure::InconsistentSamples:
            return PlanningError::InverseKinematics;
        default:
            return PlanningError::Internal;
    }
}

bool is_limit_failure(StageFailure failure) {
    return failure == StageFailure::VelocityLimit || failure == StageFailure::AccelerationLimit ||
           failure == StageFailure::JerkLimit || failure == StageFailure::InconsistentSamples;
}

}  // namespace tarvox::planning::cartesian
