/*
 * Checks robot limits and planner settings against the ranges declared in planner_limits.hpp,
 * throwing a TarvoxError in the "planner" category whose message names the offending value. Each
 * message writes numbers through shown(), so limits and values appear in the same form. The
 * setting checkers return their input unchanged when it passes, so a caller can check and assign
 * in one expression. Most range tests are negated conjunctions, so a NaN fails them as well as an
 * out-of-range number.
 */
#include "planning/planner_limits.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tarvox/base/error.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox::planning {

namespace {

// The category of every error thrown here.
constexpr const char* kCategory = "planner";

}  // namespace

// Default stream formatting with six significant digits: 1e-6 becomes "1e-06" and 0.004 stays
// "0.004".
std::string shown(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string section_speed_message(double speed) {
    return "A linear section needs a finite offset and a finite speed factor (of the fastest "
           "timing the joint limits allow) of at least " +
           shown(kMinSectionSpeed) + ", not " + shown(speed) + ".";
}

// The order matters: vector sizes are checked before any element is indexed, and each limit is
// checked against kMinJointLimit before the ramp-time divisions use it, so no divisor is zero or
// negative.
void check_robot_limits(const Robot& robot) {
    const std::size_t n = robot.get_degrees_of_freedom();
    // An unnamed robot is identified by its model instead.
    const std::string who =
        robot.name.empty() ? "The " + robot.model + " robot" : "The robot \"" + robot.name + "\"";
    const auto sized = [&](const std::vector<double>& values, const char* what) {
        if (values.size() != n)
            throw TarvoxError(kCategory, who + " has " + std::to_string(n) + " joints, but " +
                                             std::to_string(values.size()) + " " + what + ".");
    };
    // sized() runs before the position loop reads min[i] and max[i], so a short vector throws
    // instead of being read past its end.
    const auto min = robot.get_min_position(), max = robot.get_max_position();
    sized(min, "minimum positions");
    sized(max, "maximum positions");
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(min[i]) || !std::isfinite(max[i]) || min[i] > max[i])
            throw TarvoxError(kCategory, who + ": the position limits of joint " +
                                             std::to_string(i + 1) + " are [" + shown(min[i]) +
                                             ", " + shown(max[i]) +
                                             "], not a finite, ordered range.");
    // Copies of the velocity, acceleration and jerk limits in this order; the ramp loop below
    // reads them by index 0, 1 and 2.
    const struct {
        std::vector<double> values;
        const char* what;
    } kinds[] = {{robot.get_max_velocity(), "velocity"},
                 {robot.get_max_acceleration(), "acceleration"},
                 {robot.get_max_jerk(), "jerk"}};
    for (const auto& [values, what] : kinds) {
        sized(values, (std::string(what) + " limits").c_str());
        // Written as a negated range so that NaN is refused; infinity exceeds kMaxJointLimit.
        for (std::size_t i = 0; i < n; ++i)
            if (!(values[i] >= kMinJointLimit && values[i] <= kMaxJointLimit))
                throw TarvoxError(kCategory, who + ": the " + what + " limit of joint " +
                                                 std::to_string(i + 1) + " is " + shown(values[i]) +
                                                 ", but it must lie in [" + shown(kMinJointLimit) +
                                                 ", " + shown(kMaxJointLimit) + "].");
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Example: velocity 2 and acceleration 10 give 0.2 s, which passes; acceleration 10 and
        // jerk 1e5 give 1e-4 s, which is below kMinRampTime and is refused as an acceleration
        // ramp.
        const double to_velocity = kinds[0].values[i] / kinds[1].values[i];
        const double to_acceleration = kinds[1].values[i] / kinds[2].values[i];
        if (to_velocity < kMinRampTime || to_acceleration < kMinRampTime)
            throw TarvoxError(kCategory,
                              who + ": joint " + std::to_string(i + 1) + " would reach its full " +
                                  (to_velocity < kMinRampTime ? "velocity" : "acceleration") +
                                  " within " + shown(std::min(to_velocity, to_acceleration)) +
                                  " s, but a ramp must take at least " + shown(kMinRampTime) +
                                  " s (velocity / acceleration and acceleration / jerk limit).");
    }
}

double checked_delta_time(double delta_time) {
    // Refuses NaN, infinity, and any step below 1e-6 s, including zero and negative steps.
    if (!(std::isfinite(delta_time) && delta_time >= kMinDeltaTime))
        throw TarvoxError(kCategory, "The delta time must be a finite number of at least " +
                                         shown(kMinDeltaTime) + " s, not " + shown(delta_time) +
                                         ".");
    return delta_time;
}

double checked_eps_collision(double eps_collision) {
    // NaN fails both comparisons; infinity fails the upper bound, so no separate finiteness test
    // is needed.
    if (!(eps_collision >= kMinEpsCollision && eps_collision <= kMaxEpsCollision))
        throw TarvoxError(kCategory, "pre_eps_collision must lie in [" + shown(kMinEpsCollision) +
                                         ", " + shown(kMaxEpsCollision) + "] rad, not " +
                                         shown(eps_collision) + ".");
    return eps_collision;
}

// Positive returns early; NonNegative and WholeSteps share the non-negative test, and WholeSteps
// then needs an integral value, so 40.0 passes and 40.5 is refused.
double checked_setting(const char* name, double value, SettingRange range) {
    const auto refuse = [&](const std::string& must) {
        throw TarvoxError(kCategory,
                          std::string(name) + " " + must + ", not " + shown(value) + ".");
    };
    if (range == SettingRange::Positive) {
        if (!(std::isfinite(value) && value > 0.0)) refuse("must be positive and finite");
        return value;
    }
    if (!(std::isfinite(value) && value >= 0.0)) refuse("must not be negative and must be finite");
    if (range == SettingRange::WholeSteps && value != std::floor(value))
        refuse("is a number of steps: it must be a whole number");
    return value;
}

// An unset budget stays unset; a set one must be finite, non-negative and at most FLT_MAX, so the
// cast below never yields infinity.
std::optional<float> checked_budget(const char* name, std::optional<double> seconds) {
    if (!seconds) return std::nullopt;
    const double value = *seconds;
    if (!(std::isfinite(value) && value >= 0.0))
        throw TarvoxError(kCategory, std::string(name) +
                                         " must not be negative and must be finite (or unset), "
                                         "not " +
                                         shown(value) + ".");
    if (value > FLT_MAX)
        throw TarvoxError(kCategory, std::string(name) +
                                         " is too large for a 32-bit float: it must be at most " +
                                         shown(FLT_MAX) + " s, not " + shown(value) + ".");
    return static_cast<float>(value);
}

void check_eps_collision_fits(const std::vector<double>& min, const std::vector<double>& max,
                              double eps_collision) {
    // Only joints present in both vectors are compared. Example: a span of 6.28 rad at 1e-4 rad
    // gives 62800 checks, far below kMaxChecksAcross.
    for (std::size_t i = 0; i < min.size() && i < max.size(); ++i) {
        const double span = max[i] - min[i];
        if (span / eps_collision > kMaxChecksAcross)
            throw TarvoxError(kCategory, "pre_eps_collision of " + shown(eps_collision) +
                                             " is too fine for joint " + std::to_string(i + 1) +
                                             ", whose position range of " + shown(span) +
                                             " would take more than " + shown(kMaxChecksAcross) +
                                             " checks across; use a coarser one.");
    }
}

// Compared only when both budgets are set; equal values pass.
void check_calculation_durations(const std::optional<float>& min, const std::optional<float>& max) {
    if (min && max && *min > *max)
        throw TarvoxError(kCategory, "min_calculation_duration (" + shown(*min) +
                                         " s) must not be above max_calculation_duration (" +
                                         shown(*max) + " s).");
}

}  // namespace tarvox::planning
