#include "tarvox/planning/validate.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "tarvox/collision/checker.hpp"

namespace tarvox::planning {

namespace {

// Walks part of the interval between two samples by clearance-bounded steps,
// from sample `from` over a time `length` in `direction` (+1 forward, -1
// backward). Without the continuous trajectory, the position at time h from
// the sample lies within jmax h^3 / 6 of the polynomial q + v (+-h) + a h^2 / 2
// (the jerk limit bounds the remainder), and each joint's speed there is at
// most |v| + |a| h + jmax h^2 / 2.
bool part_free(const collision::Checker& checker, const MovingObstacles* moving,
               const std::vector<double>& bound, const Samples& samples, std::size_t from,
               double direction, double length, const JointLimits& limits,
               const JointTrajectory* continuous, const Deadline& deadline, bool& out_of_time) {
    const std::size_t n = bound.size();
    const auto q0 = samples.position[from];
    const auto v0 = samples.velocity[from];
    const auto a0 = samples.acceleration[from];
    double speed = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        speed += bound[i] * (std::abs(v0[i]) + std::abs(a0[i]) * length +
                             limits.max_jerk[i] * length * length / 2.0);
    }
    // Moving bodies close in at most at their own speed on top of ours.
    if (moving != nullptr) speed += moving->max_speed();
    // The planning stages keep 1e-5 m at every state they check (the segment
    // check's threshold), and between those states only "more than zero":
    // validation follows other states of the same curve, so it accepts down to
    // a smaller clearance, or a grazing pass the planner proved free would fail.
    constexpr double min_clearance = validated_clearance;
    constexpr int max_checks = 100000;
    Configuration q(n);
    double h = 0.0;
    for (int check = 0; check < max_checks; ++check) {
        if (deadline.expired()) {
            out_of_time = true;
            return false;
        }
        double remainder = 0.0;
        if (continuous != nullptr) {
            q = continuous->position(samples.time[from] + direction * h);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                q[i] = q0[i] + h * (direction * v0[i] + h * a0[i] / 2.0);
                remainder += bound[i] * limits.max_jerk[i] * h * h * h / 6.0;
            }
        }
        // The clearance that would finish this part in one step is enough.
        const double wanted =
            std::max(2.0 * min_clearance, speed * (length - h)) + remainder + min_clearance;
        double free = checker.clearance_up_to(q, wanted) - remainder;
        if (moving != nullptr) {
            free = std::min(free,
                            moving->clearance(samples.time[from] + direction * h, q) - remainder);
        }
        if (!(free > min_clearance)) return false;
        if (h >= length) return true;
        h = speed > 0.0 ? std::min(length, h + free / speed) : length;
    }
    return false;
}

// The interval from sample k to k + 1: its first half walked from sample k,
// its second half back from sample k + 1 (the remainder bound grows with the
// distance from the sample, so each half is judged from its nearer end).
bool interval_free(const collision::Checker& checker, const MovingObstacles* moving,
                   const std::vector<double>& bound, const Samples& samples, std::size_t k,
                   const JointLimits& limits, const JointTrajectory* continuous,
                   const Deadline& deadline, bool& out_of_time) {
    const double half = 0.5 * (samples.time[k + 1] - samples.time[k]);
    return part_free(checker, moving, bound, samples, k, 1.0, half, limits, continuous, deadline,
                     out_of_time) &&
           part_free(checker, moving, bound, samples, k + 1, -1.0, half, limits, continuous,
                     deadline, out_of_time);
}

// With the continuous trajectory, one walk over the whole of it by
// clearance-bounded steps: between samples k and k + 1 no joint moves faster
// than the sample's speed plus what its acceleration and the jerk limit add
// over the interval (from either end; the smaller bound holds), so a step
// whose body motion, by the larger bound of the intervals it spans, stays
// below the clearance at its start reaches no obstacle. Unlike walking each
// interval in two halves from its samples, a step may cross samples, so a
// trajectory far from obstacles costs about one clearance per interval.
bool trajectory_free(const collision::Checker& checker, const MovingObstacles* moving,
                     const std::vector<double>& bound, const Samples& samples,
                     const JointLimits& limits, const JointTrajectory& continuous,
                     const Deadline& deadline, bool& out_of_time) {
    const std::size_t n = bound.size();
    const std::vector<double>& t = samples.time;
    const std::size_t count = t.size();
    if (count < 2) return true;
    std::vector<double> speed(count - 1);
    for (std::size_t k = 0; k + 1 < count; ++k) {
        // A million samples: the clock is read as they go.
        if (k % 1024 == 1023 && deadline.expired()) {
            out_of_time = true;
            return false;
        }
        const double h = t[k + 1] - t[k];
        double forward = 0.0, backward = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double jerk = limits.max_jerk[i] * h * h / 2.0;
            forward += bound[i] * (std::abs(samples.velocity[k][i]) +
                                   std::abs(samples.acceleration[k][i]) * h + jerk);
            backward += bound[i] * (std::abs(samples.velocity[k + 1][i]) +
                                    std::abs(samples.acceleration[k + 1][i]) * h + jerk);
        }
        speed[k] = std::min(forward, backward);
        if (moving != nullptr) speed[k] += moving->max_speed();
    }
    // As in `part_free`.
    constexpr double min_clearance = validated_clearance;
    const std::size_t max_checks = 200000 * count;
    const double end = t.back();
    std::size_t k = 0;  // interval holding the walk's time
    double time = 0.0;
    for (std::size_t check = 0; check < max_checks; ++check) {
        if (deadline.expired()) {
            out_of_time = true;
            return false;
        }
        while (k + 2 < count && time >= t[k + 1]) ++k;
        const Configuration q = continuous.position(time);
        // Enough to carry the walk over this interval and the next.
        const std::size_t reach = std::min(k + 2, count - 1);
        double fastest = speed[k];
        if (reach > k + 1) fastest = std::max(fastest, speed[k + 1]);
        const double wanted =
            std::max(2.0 * min_clearance, fastest * (t[reach] - time)) + min_clearance;
        double free = checker.clearance_up_to(q, wanted);
        if (moving != nullptr) free = std::min(free, moving->clearance(time, q));
        if (!(free > min_clearance)) return false;
        if (time >= end) return true;
        // The largest step whose motion stays below `free`, spanning at most
        // the rest of this interval and the next.
        double next = t[reach];
        if (fastest > 0.0) next = std::min(next, time + free / fastest);
        if (speed[k] > 0.0 && time + free / speed[k] <= t[k + 1]) next = time + free / speed[k];
        time = next;
    }
    return false;
}

}  // namespace

tl::expected<void, StageFailure> validate(const Samples& samples, double delta_time,
                                          const Configuration& start, const Configuration& goal,
                                          const JointLimits& limits,
                                          const collision::Checker* checker,
                                          const ValidationTolerance& tolerance,
                                          const JointTrajectory* continuous,
                                          const MovingObstacles* moving, const Deadline& deadline) {
    if (deadline.expired()) return tl::unexpected(StageFailure::PathNotFound);
    const std::size_t n = start.size();
    const std::size_t count = samples.time.size();
    if (!(delta_time > 0.0) || !std::isfinite(delta_time) || goal.size() != n ||
        !limits.is_valid(n) || count == 0 || samples.position.size() != count ||
        samples.velocity.size() != count || samples.acceleration.size() != count ||
        samples.position.width() != n || samples.velocity.width() != n ||
        samples.acceleration.width() != n || (checker != nullptr && checker->dimension() != n) ||
        (continuous != nullptr && continuous->dimension() != n) ||
        (moving != nullptr && (checker == nullptr || !(moving->max_speed() >= 0.0) ||
                               !std::isfinite(moving->max_speed())))) {
        return tl::unexpected(StageFailure::InvalidInput);
    }
    // The clock is read every kClockStride samples in the loops over every
    // sample below (a million samples take a good part of a second).
    constexpr std::size_t kClockStride = 1024;
    const auto spent = [&](std::size_t k) { return k % kClockStride == 0 && deadline.expired(); };
    const auto finite = [](std::span<const double> values) {
        return std::ranges::all_of(values, [](double x) { return std::isfinite(x); });
    };
    for (std::size_t k = 0; k < count; ++k) {
        if (spent(k)) return tl::unexpected(StageFailure::PathNotFound);
        if (!finite(samples.position[k]) || !finite(samples.velocity[k]) ||
            !finite(samples.acceleration[k]) || !std::isfinite(samples.time[k])) {
            return tl::unexpected(StageFailure::InvalidInput);
        }
    }
    // Timing.
    const double slack = 1e-9 * delta_time;
    if (samples.time[0] != 0.0) return tl::unexpected(StageFailure::Timing);
    for (std::size_t k = 1; k < count; ++k) {
        const double step = samples.time[k] - samples.time[k - 1];
        const bool last = k + 1 == count;
        if (!(step > 0.0) || step > delta_time + slack ||
            (!last && std::abs(step - delta_time) > slack)) {
            return tl::unexpected(StageFailure::Timing);
        }
    }
    if (!samples.position.row_equals(0, start)) return tl::unexpected(StageFailure::StartMismatch);
    if (!samples.position.row_equals(count - 1, goal))
        return tl::unexpected(StageFailure::GoalMismatch);

    const auto over = [&](double value, double limit) {
        return std::abs(value) > limit * (1.0 + tolerance.relative) + tolerance.absolute;
    };
    const std::vector<double>& t = samples.time;
    const SampleRows& q = samples.position;
    for (std::size_t k = 0; k < count; ++k) {
        if (spent(k)) return tl::unexpected(StageFailure::PathNotFound);
        const auto position = q[k], velocity = samples.velocity[k],
                   acceleration = samples.acceleration[k];
        for (std::size_t i = 0; i < n; ++i) {
            if (limits.has_position_limits() &&
                (position[i] < limits.min_position[i] - tolerance.absolute ||
                 position[i] > limits.max_position[i] + tolerance.absolute)) {
                return tl::unexpected(StageFailure::PositionLimit);
            }
            if (over(velocity[i], limits.max_velocity[i])) {
                return tl::unexpected(StageFailure::VelocityLimit);
            }
            if (over(acceleration[i], limits.max_acceleration[i])) {
                return tl::unexpected(StageFailure::AccelerationLimit);
            }
        }
    }
    // Divided differences: f[t0..tm] * m! is a mean of the m-th derivative, so
    // each stays within the limit of that derivative. Written as
    // sum_k f(t_k) / prod_{l != k} (t_k - t_l), which also bounds what rounding
    // of the positions (a few units in the last place) can add to it: that
    // matters for small jerk limits and short (last) steps.
    // The products, and the weights of the rounding, depend on the times
    // alone: made once per sample k for all joints, and their inverses
    // multiply (a division per value costs several times a product over a
    // million samples; the rounding allowance covers the one more rounding).
    double inverses[4];
    double weights = 0.0;
    const auto time_products = [&](std::size_t k, std::size_t order) {
        weights = 0.0;
        for (std::size_t a = k; a <= k + order; ++a) {
            double product = 1.0;
            for (std::size_t b = k; b <= k + order; ++b) {
                if (b != a) product *= t[a] - t[b];
            }
            inverses[a - k] = 1.0 / product;
            weights += std::abs(inverses[a - k]);
        }
    };
    const double factorial[4] = {1.0, 1.0, 2.0, 6.0};
    const std::vector<double>* bounds[4] = {nullptr, &limits.max_velocity, &limits.max_acceleration,
                                            &limits.max_jerk};
    const StageFailure failures[4] = {StageFailure::InvalidInput, StageFailure::VelocityLimit,
                                      StageFailure::AccelerationLimit, StageFailure::JerkLimit};
    std::vector<double> allowed(n);
    // Sample by sample, each sample's joints together (they lie side by side
    // in memory; joint by joint over a million samples is mostly cache misses).
    for (std::size_t order = 1; order <= 3; ++order) {
        for (std::size_t i = 0; i < n; ++i)
            allowed[i] = (*bounds[order])[i] * (1.0 + tolerance.relative) + tolerance.absolute;
        std::span<const double> rows[4];
        for (std::size_t k = 0; k + order < count; ++k) {
            if (spent(k)) return tl::unexpected(StageFailure::PathNotFound);
            time_products(k, order);
            for (std::size_t a = 0; a <= order; ++a) rows[a] = q[k + a];
            for (std::size_t i = 0; i < n; ++i) {
                double value = 0.0, largest = 0.0;
                for (std::size_t a = 0; a <= order; ++a) {
                    value += rows[a][i] * inverses[a];
                    largest = std::max(largest, std::abs(rows[a][i]));
                }
                const double rounding = 4e-15 * (1.0 + largest) * weights;
                if (std::abs(factorial[order] * value) > allowed[i] + factorial[order] * rounding) {
                    return tl::unexpected(failures[order]);
                }
            }
        }
    }
    // The sampled velocities and accelerations integrate to the positions and
    // velocities: the trapezoid rule errs by at most jmax h^2 / 12 on the mean
    // velocity (the velocity's second derivative is the jerk) and by at most
    // jmax h / 2 on the mean acceleration (a piecewise-linear acceleration
    // whose slopes stay within the jerk limit).
    for (std::size_t k = 0; k + 1 < count; ++k) {
        if (spent(k)) return tl::unexpected(StageFailure::PathNotFound);
        const double h = t[k + 1] - t[k];
        const double inverse_h = 1.0 / h;
        const auto q0 = q[k], q1 = q[k + 1];
        const auto v0 = samples.velocity[k], v1 = samples.velocity[k + 1];
        const auto a0 = samples.acceleration[k], a1 = samples.acceleration[k + 1];
        for (std::size_t i = 0; i < n; ++i) {
            const double jmax = limits.max_jerk[i];
            const double d1 = (q1[i] - q0[i]) * inverse_h;
            const double mean_v = 0.5 * (v0[i] + v1[i]);
            // Rounding of the positions themselves, magnified by a short last step.
            const double rounding = 1e-14 * (1.0 + std::abs(q0[i]) + std::abs(q1[i])) * inverse_h;
            if (std::abs(d1 - mean_v) >
                jmax * h * h / 12.0 * (1.0 + tolerance.relative) + tolerance.absolute + rounding) {
                return tl::unexpected(StageFailure::InconsistentSamples);
            }
            const double dv = (v1[i] - v0[i]) * inverse_h;
            const double mean_a = 0.5 * (a0[i] + a1[i]);
            if (std::abs(dv - mean_a) >
                jmax * h / 2.0 * (1.0 + tolerance.relative) + tolerance.absolute) {
                return tl::unexpected(StageFailure::InconsistentSamples);
            }
        }
    }
    if (deadline.expired()) return tl::unexpected(StageFailure::PathNotFound);
    if (checker != nullptr) {
        bool out_of_time = false;
        const auto blocked = [&] {
            return tl::unexpected(out_of_time ? StageFailure::PathNotFound
                                              : StageFailure::Collision);
        };
        const std::vector<double> bound = checker->motion_bound();
        if (!(checker->clearance(q.front()) > 1e-7) ||
            (moving != nullptr && !(moving->clearance(0.0, q.front()) > 1e-7))) {
            return tl::unexpected(StageFailure::Collision);
        }
        if (continuous != nullptr) {
            if (!trajectory_free(*checker, moving, bound, samples, limits, *continuous, deadline,
                                 out_of_time))
                return blocked();
            return {};
        }
        for (std::size_t k = 0; k + 1 < count; ++k) {
            if (!interval_free(*checker, moving, bound, samples, k, limits, continuous, deadline,
                               out_of_time)) {
                return blocked();
            }
        }
    }
    return {};
}

}  // namespace tarvox::planning
