/*
 * Holds the shared pieces of the planning stages: the deadline clock, text and error kinds for
 * stage failures, and input checks. Deadline::after clamps a budget and adds it to now(), which
 * reads a clock installed by set_clock_for_testing when one is set, and the system clock
 * otherwise. JointLimits::is_valid requires n positive finite velocity, acceleration and jerk
 * limits, plus either no position limits or n finite, ordered pairs. error_of folds the detailed
 * failures into coarser PlanningError kinds.
 */
#include "tarvox/planning/stages.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "tarvox/planning/deadline.hpp"

namespace tarvox::planning {

namespace {

// Null means the real Clock; atomic so a test can swap it while other threads read deadlines
// through now().
std::atomic<Deadline::Clock::time_point (*)()> test_clock{nullptr};

}  // namespace

Deadline Deadline::after(const std::optional<double>& seconds) {
    // No budget yields a default-constructed Deadline.
    if (!seconds) return {};
    // Beyond a day is no limit worth a clock (and keeps the sum from overflowing).
    const double budget = std::min(std::max(*seconds, 0.0), 86400.0);
    return Deadline(
        now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget)));
}

Deadline::Clock::time_point Deadline::now() {
    const auto clock = test_clock.load(std::memory_order_relaxed);
    // A relaxed load is enough because only the pointer itself is read.
    return clock ? clock() : Clock::now();
}

void Deadline::set_clock_for_testing(Clock::time_point (*clock)()) { test_clock.store(clock); }

std::string to_string(StageFailure failure) {
    switch (failure) {
        case StageFailure::InvalidInput:
            return "invalid input";
        case StageFailure::StartInCollision:
            return "start in collision";
        case StageFailure::GoalInCollision:
            return "goal in collision";
        case StageFailure::PathNotFound:
            return "path not found";
        case StageFailure::PositionLimit:
            return "position limit exceeded";
        case StageFailure::VelocityLimit:
            return "velocity limit exceeded";
        case StageFailure::AccelerationLimit:
            return "acceleration limit exceeded";
        case StageFailure::JerkLimit:
            return "jerk limit exceeded";
        case StageFailure::StartMismatch:
            return "start mismatch";
        case StageFailure::GoalMismatch:
            return "goal mismatch";
        case StageFailure::Timing:
            return "bad sample timing";
        case StageFailure::InconsistentSamples:
            return "inconsistent samples";
        case StageFailure::Collision:
            return "collision";
        case StageFailure::TooManySamples:
            return "too many samples";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "unknown";
}

bool all_finite(const std::vector<double>& values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

bool JointLimits::is_valid(std::size_t n) const {
    const auto positive = [n](const std::vector<double>& values) {
        if (values.size() != n) return false;
        for (double v : values) {
            // The negated comparison also rejects NaN and zero; infinity fails isfinite.
            if (!(v > 0.0) || !std::isfinite(v)) return false;
        }
        return true;
    };
    if (!positive(max_velocity) || !positive(max_acceleration) || !positive(max_jerk)) {
        return false;
    }
    // Both lists empty means no position limits; exactly one empty fails the size check below.
    if (min_position.empty() && max_position.empty()) return true;
    if (min_position.size() != n || max_position.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(min_position[i]) || !std::isfinite(max_position[i]) ||
            min_position[i] > max_position[i]) {
            return false;
        }
    }
    return true;
}

PlanningError error_of(StageFailure failure) {
    switch (failure) {
        case StageFailure::StartInCollision:
        case StageFailure::GoalInCollision:
        case StageFailure::Collision:
            return PlanningError::Collision;
        case StageFailure::PathNotFound:
            return PlanningError::PathNotFound;
        case StageFailure::TooManySamples:
            return PlanningError::NotSupported;
        case StageFailure::PositionLimit:
        case StageFailure::VelocityLimit:
        case StageFailure::AccelerationLimit:
        case StageFailure::JerkLimit:
            return PlanningError::JointLimitsExceeded;
        // InvalidInput, StartMismatch, GoalMismatch, Timing and InconsistentSamples all land here.
        default:
            return PlanningError::Internal;
    }
}

}  // namespace tarvox::planning
