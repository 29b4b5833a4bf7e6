// The calculation budget bounds the whole plan: with a clock that passes the
// deadline at a chosen reading, every stage (search, shortcutting,
// optimisation, timing, validation, the moving-robot checks) stops at its next
// reading and the plan is PathNotFound, never a trajectory finished late.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvox/motions/motion.hpp"
#include "tarvox/planning/deadline.hpp"
#include "tarvox/planning/environment.hpp"
#include "tarvox/planning/planner.hpp"
#include "tarvox/planning/validate.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using tarvox::Box;
using tarvox::Environment;
using tarvox::Planner;
using tarvox::PlanningError;
using tarvox::Robot;
using tarvox::RobotArm;
using tarvox::planning::Deadline;
using Clock = Deadline::Clock;

// A clock that stands still until its `expire_at`-th reading, then jumps an
// hour ahead.
std::atomic<long> readings{0};
std::atomic<long> expire_at{0};
const Clock::time_point epoch = Clock::now();

Clock::time_point fake_clock() {
    const long n = ++readings;
    return n >= expire_at.load() ? epoch + std::chrono::hours(1) : epoch;
}

struct FakeClock {
    FakeClock() { Deadline::set_clock_for_testing(&fake_clock); }
    ~FakeClock() { Deadline::set_clock_for_testing(nullptr); }
};

const std::vector<double> kStart{-1.0, -1.2, 1.5, -1.8, -1.57, 0.0};
const std::vector<double> kGoal{1.0, -1.2, 1.5, -1.8, -1.57, 0.0};

// A UR5e whose straight joint-space motion a box blocks: search,
// shortcutting, optimisation and blending all run.
std::shared_ptr<Planner> blocked_planner() {
    auto robot = Robot::from_model("UniversalUR5e");
    auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    auto environment = std::make_shared<Environment>(robot);
    std::vector<double> middle = kStart;
    middle[0] = 0.0;
    environment->add_obstacle(Box{0.15f, 0.15f, 0.15f}, arm->calculate_tcp(middle), "000000", 0.0f);
    auto planner = std::make_shared<Planner>(environment, 0.004);
    planner->max_calculation_duration = 60.0f;
    return planner;
}

TEST(CalculationBudget, EveryReadingOfTheClockCanEndThePlan) {
    FakeClock clock;
    auto planner = blocked_planner();
    // Readings of a whole plan that the budget does not cut short.
    planner->set_seed(3);
    readings = 0;
    expire_at = 1L << 60;
    ASSERT_TRUE(planner->plan(kStart, kGoal).has_value());
    const long total = readings.load();
    ASSERT_GT(total, 20);

    // The deadline passes at readings spread over the whole plan (the last
    // one included, after validation): each time PathNotFound, and no stage
    // goes on reading the clock for long once it has passed.
    std::vector<long> cuts;
    for (long cut = 2; cut < total; cut = cut * 5 / 4 + 1) cuts.push_back(cut);
    cuts.push_back(total - 1);
    cuts.push_back(total);
    for (const long cut : cuts) {
        SCOPED_TRACE(cut);
        planner->set_seed(3);
        readings = 0;
        expire_at = cut;
        const auto result = planner->plan(kStart, kGoal);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), PlanningError::PathNotFound);
        EXPECT_LE(readings.load() - cut, 40);
    }
}

// Validating the samples of the finest time step (a million for a motion of a
// second) reads the clock between samples, not only before and after: once the
// deadline passes, validation stops at its next reading with PathNotFound.
TEST(CalculationBudget, ValidationReadsTheClockBetweenSamples) {
    using namespace tarvox::planning;
    constexpr std::size_t count = 200000;
    constexpr double dt = 1e-6;
    const Configuration q{0.1, -0.2, 0.3};
    const Configuration rest(q.size(), 0.0);
    Samples samples;
    for (std::size_t k = 0; k < count; ++k) {
        samples.time.push_back(static_cast<double>(k) * dt);
        samples.position.push_back(q);
        samples.velocity.push_back(rest);
        samples.acceleration.push_back(rest);
    }
    JointLimits limits;
    limits.min_position.assign(q.size(), -1.0);
    limits.max_position.assign(q.size(), 1.0);
    limits.max_velocity.assign(q.size(), 1.0);
    limits.max_acceleration.assign(q.size(), 1.0);
    limits.max_jerk.assign(q.size(), 1.0);

    FakeClock clock;
    expire_at = 1L << 60;
    const Deadline deadline = Deadline::after(60.0);
    readings = 0;
    ASSERT_TRUE(validate(samples, dt, q, q, limits, nullptr, {}, nullptr, nullptr, deadline));
    const long total = readings.load();
    EXPECT_GT(total, 100);  // between samples, not only at the ends
    for (const long cut : {2L, total / 2, total - 1}) {
        SCOPED_TRACE(cut);
        readings = 0;
        expire_at = cut;
        const auto valid =
            validate(samples, dt, q, q, limits, nullptr, {}, nullptr, nullptr, deadline);
        ASSERT_FALSE(valid.has_value());
        EXPECT_EQ(valid.error(), StageFailure::PathNotFound);
        EXPECT_EQ(readings.load(), cut);  // no reading after the one that passed it
    }
}

// A budget ends the optimisation, not the plan. With a clock that moves on by
// a microsecond at each reading, a stage's cost as the budget sees it is how
// often it reads the clock, the same on every machine and under any load.
// Asked for far more shortening than the budget allows, the planner used to
// spend all but a fixed share of the budget on it and then had to certify and
// time a path of many vertices hugging the obstacle: when that path failed
// certification, its fallback (the search's path) did not fit in what was
// left either, and the plan ended with PathNotFound. Now a first trajectory
// is finished early enough and handed out when the polished one is not done
// in time. A table of budgets, with one waypoint (two searched legs) or none;
// a fresh planner for each, then ten seeds in a row.
std::atomic<long> ticks{0};

Clock::time_point ticking_clock() { return epoch + std::chrono::microseconds(++ticks); }

struct TickingClock {
    TickingClock() { Deadline::set_clock_for_testing(&ticking_clock); }
    ~TickingClock() { Deadline::set_clock_for_testing(nullptr); }
};

struct LongPolishCase {
    float budget;
    bool waypoint;
};

class LongPolish : public testing::TestWithParam<LongPolishCase> {};

TEST_P(LongPolish, HandsOutATrajectoryFoundInTime) {
    const auto [budget, waypoint] = GetParam();
    TickingClock clock;
    auto planner = blocked_planner();
    planner->pre_optimization_steps = 1000000;
    planner->max_calculation_duration = budget;
    tarvox::Motion motion("", kStart, waypoint ? kStart : kGoal);
    if (waypoint) motion.set_waypoints({kGoal});
    for (unsigned seed = 0; seed < 10; ++seed) {
        SCOPED_TRACE(seed);
        planner->set_seed(seed);
        ticks = 0;
        const auto result = planner->plan(motion);
        ASSERT_TRUE(result.has_value()) << result.error().description;
        EXPECT_EQ(result->positions.front(), kStart);
        EXPECT_EQ(result->positions.back(), waypoint ? kStart : kGoal);
        // Handed out within the budget, or a few readings after a later
        // stage ran out of it.
        EXPECT_LE(ticks.load(), static_cast<long>(budget * 1e6) + 40);
    }
}

INSTANTIATE_TEST_SUITE_P(CalculationBudget, LongPolish,
                         testing::Values(LongPolishCase{0.02f, false}, LongPolishCase{0.1f, false},
                                         LongPolishCase{0.1f, true}),
                         [](const testing::TestParamInfo<LongPolishCase>& info) {
                             return "Budget" +
                                    std::to_string(std::lround(info.param.budget * 1000)) + "ms" +
                                    (info.param.waypoint ? "TwoLegs" : "OneLeg");
                         });

}  // namespace

// The TCP speed cut-off looks for the motion's fastest TCP speed at every time
// step (over a million states at the finest step, seconds of work): it reads
// the clock as it goes, so a budget spent there ends the plan there. A cut-off
// too high to slow anything leaves the motion, and every other reading, as
// they were: the readings it adds are its own.
TEST(CalculationBudget, SpeedCutOffReadsTheClock) {
    FakeClock clock;
    constexpr double dt = 2e-5;
    auto robot = Robot::from_model("UniversalUR5e");
    auto planner = std::make_shared<Planner>(std::make_shared<Environment>(robot), dt);
    planner->max_calculation_duration = 60.0f;
    expire_at = 1L << 60;
    const auto readings_of = [&](std::optional<double> cutoff, double& duration) {
        tarvox::Motion motion("cut-off", robot, kStart, kGoal);
        motion.cartesian_tcp_speed_cutoff = cutoff;
        planner->set_seed(3);
        readings = 0;
        const auto result = planner->plan(motion);
        EXPECT_TRUE(result.has_value());
        duration = result ? result->duration : 0.0;
        return readings.load();
    };
    double plain = 0.0, cut = 0.0;
    const long without = readings_of(std::nullopt, plain);
    const long with = readings_of(1e3, cut);
    ASSERT_EQ(cut, plain);  // nothing slowed down
    // One reading per 1024 states looked at, at least.
    EXPECT_GE(with - without, static_cast<long>(plain / dt / 1024.0) - 1);
}
