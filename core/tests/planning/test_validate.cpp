#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "planning/point_checker.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/planning/validate.hpp"

namespace {

using tarvox::planning::Configuration;
using tarvox::planning::JointLimits;
using tarvox::planning::Samples;
using tarvox::planning::StageFailure;
using tarvox::planning::SynchronisedMotion;
using tarvox::planning::validate;
using tarvox::planning::testing::Box;
using tarvox::planning::testing::PointChecker;
using tarvox::planning::testing::Sphere;

struct Fixture {
    Configuration start{0.0, 0.0};
    Configuration goal{1.0, 0.5};
    JointLimits limits;
    Samples samples;
    double dt = 0.01;

    Fixture() {
        limits.max_velocity = {1.0, 1.0};
        limits.max_acceleration = {3.0, 3.0};
        limits.max_jerk = {30.0, 30.0};
        limits.min_position = {-1.0, -1.0};
        limits.max_position = {1.0, 1.0};
        samples = *tarvox::planning::sample(*SynchronisedMotion::plan(start, goal, limits), dt,
                                            start, goal);
    }
};

TEST(Validate, AcceptsAPlannedTrajectory) {
    Fixture f;
    EXPECT_TRUE(validate(f.samples, f.dt, f.start, f.goal, f.limits).has_value());
    PointChecker free_space(2, {Sphere{{5.0, 5.0}, 1.0}});
    EXPECT_TRUE(validate(f.samples, f.dt, f.start, f.goal, f.limits, &free_space).has_value());
}

TEST(Validate, FindsEveryKindOfFault) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> spoil;
        StageFailure expected;
    };
    const std::size_t mid = 40;
    const Case cases[] = {
        {"time offset",
         [](Fixture& f) {
             for (double& t : f.samples.time) t += 1e-3;
         },
         StageFailure::Timing},
        {"uneven step", [=](Fixture& f) { f.samples.time[mid] += 1e-4; }, StageFailure::Timing},
        {"last step too long", [](Fixture& f) { f.samples.time.back() += f.dt; },
         StageFailure::Timing},
        {"start moved", [](Fixture& f) { f.start[0] = 1e-12; }, StageFailure::StartMismatch},
        {"goal moved", [](Fixture& f) { f.goal[1] += 1e-12; }, StageFailure::GoalMismatch},
        {"position limit", [](Fixture& f) { f.limits.max_position[0] = 0.9; },
         StageFailure::PositionLimit},
        {"velocity limit", [](Fixture& f) { f.limits.max_velocity[0] *= 0.99; },
         StageFailure::VelocityLimit},
        {"acceleration limit", [](Fixture& f) { f.limits.max_acceleration[0] *= 0.99; },
         StageFailure::AccelerationLimit},
        {"jerk limit", [](Fixture& f) { f.limits.max_jerk[0] *= 0.95; }, StageFailure::JerkLimit},
        {"position spike", [=](Fixture& f) { f.samples.position[mid][1] += 1e-4; },
         StageFailure::JerkLimit},
        {"velocity not matching positions", [=](Fixture& f) { f.samples.velocity[mid][0] *= 0.9; },
         StageFailure::InconsistentSamples},
        {"acceleration not matching velocities",
         [=](Fixture& f) { f.samples.acceleration[mid][0] += 0.5; },
         StageFailure::InconsistentSamples},
        {"NaN sample", [=](Fixture& f) { f.samples.velocity[mid][0] = std::nan(""); },
         StageFailure::InvalidInput},
        {"missing column", [=](Fixture& f) { f.samples.acceleration.pop_back(); },
         StageFailure::InvalidInput},
        {"bad time step", [](Fixture& f) { f.dt = 0.0; }, StageFailure::InvalidInput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.spoil(f);
        const auto result = validate(f.samples, f.dt, f.start, f.goal, f.limits);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected) << tarvox::planning::to_string(result.error());
    }
}

TEST(Validate, FindsCollisionsBetweenSamples) {
    // A fast straight motion sampled coarsely; a thin wall lies between two
    // samples, so every sample is free but the motion is not.
    Configuration start{0.0, 0.0}, goal{2.0, 0.0};
    JointLimits limits;
    limits.max_velocity = {4.0, 4.0};
    limits.max_acceleration = {40.0, 40.0};
    limits.max_jerk = {400.0, 400.0};
    const double dt = 0.05;
    const auto motion = SynchronisedMotion::plan(start, goal, limits);
    const Samples samples = *tarvox::planning::sample(*motion, dt, start, goal);
    // Find two consecutive samples around x = 1 and put a wall between them.
    std::size_t k = 0;
    while (samples.position[k + 1][0] < 1.0) ++k;
    const double a = samples.position[k][0], b = samples.position[k + 1][0];
    ASSERT_GT(b - a, 0.05);
    // Between the samples, and just past either of them (a walk crossing
    // samples must not step over it); judged from the samples alone and
    // from the continuous motion (one walk over the whole trajectory).
    for (const double x : {0.5 * (a + b), a + 0.0025, b - 0.0025, b + 0.0025}) {
        PointChecker wall(2, {}, {Box{{x - 0.002, -1.0}, {x + 0.002, 1.0}}});
        for (std::size_t s = 0; s < samples.size(); ++s) {
            ASSERT_TRUE(wall.is_valid(samples.position[s]));
        }
        PointChecker beside(2, {}, {Box{{x - 0.002, 0.01}, {x + 0.002, 1.0}}});
        for (const auto* continuous :
             {static_cast<const tarvox::planning::JointTrajectory*>(nullptr),
              static_cast<const tarvox::planning::JointTrajectory*>(&*motion)}) {
            EXPECT_EQ(validate(samples, dt, start, goal, limits, &wall, {}, continuous).error(),
                      StageFailure::Collision)
                << x;
            EXPECT_TRUE(
                validate(samples, dt, start, goal, limits, &beside, {}, continuous).has_value())
                << x;
        }
    }
}

}  // namespace

namespace {

// A sphere moving at constant velocity, for validation against moving bodies.
class MovingSphere : public tarvox::planning::MovingObstacles {
public:
    MovingSphere(Configuration centre, Configuration velocity, double radius)
        : centre_(std::move(centre)), velocity_(std::move(velocity)), radius_(radius) {}
    double clearance(double time, std::span<const double> q) const override {
        double sum = 0.0;
        for (std::size_t i = 0; i < q.size(); ++i) {
            const double d = q[i] - (centre_[i] + velocity_[i] * time);
            sum += d * d;
        }
        return std::sqrt(sum) - radius_;
    }
    double max_speed() const override { return std::hypot(velocity_[0], velocity_[1]); }

private:
    Configuration centre_, velocity_;
    double radius_;
};

TEST(Validate, FindsCollisionsWithMovingBodiesAtTheirTime) {
    // The point crosses x = 1 half way through; a small sphere crosses its
    // line there along y. Whether they meet depends only on when the sphere passes.
    Configuration start{0.0, 0.0}, goal{2.0, 0.0};
    JointLimits limits;
    limits.max_velocity = {2.0, 2.0};
    limits.max_acceleration = {10.0, 10.0};
    limits.max_jerk = {100.0, 100.0};
    const double dt = 0.01;
    const auto motion = SynchronisedMotion::plan(start, goal, limits);
    const Samples samples = *tarvox::planning::sample(*motion, dt, start, goal);
    const double half = 0.5 * motion->duration();
    const PointChecker empty(2);
    const double speed = 3.0;
    // At time `when` the sphere is at (1, 0).
    const auto crossing = [&](double when) {
        return MovingSphere({1.0, -speed * when}, {0.0, speed}, 0.05);
    };
    const MovingSphere meets = crossing(half);
    const MovingSphere early = crossing(half - 0.3);
    const MovingSphere late = crossing(half + 0.3);
    EXPECT_EQ(validate(samples, dt, start, goal, limits, &empty, {}, nullptr, &meets).error(),
              StageFailure::Collision);
    EXPECT_EQ(validate(samples, dt, start, goal, limits, &empty, {}, &*motion, &meets).error(),
              StageFailure::Collision);
    EXPECT_TRUE(validate(samples, dt, start, goal, limits, &empty, {}, nullptr, &early));
    EXPECT_TRUE(validate(samples, dt, start, goal, limits, &empty, {}, nullptr, &late));
    // Moving bodies need the checker's motion bound.
    EXPECT_EQ(validate(samples, dt, start, goal, limits, nullptr, {}, nullptr, &early).error(),
              StageFailure::InvalidInput);
}

// A segment passing an obstacle a micrometre off: the segment check's own
// threshold counts that as touching, while what validation accepts (and so
// the checks of a validated motion against robots moving along it) lets it
// pass; no threshold but a positive one is taken.
TEST(Validate, SegmentChecksTakeTheClearanceValidationAccepts) {
    const double gap = 1e-6;
    const PointChecker checker(2, {Sphere{{0.0, 0.5}, 0.5 - gap}});
    const std::vector<double> a{-1.0, 0.0}, b{1.0, 0.0};
    EXPECT_FALSE(checker.is_segment_valid(a, b, 0.05));
    EXPECT_TRUE(checker.is_segment_valid(a, b, 0.05, tarvox::planning::validated_clearance));
    EXPECT_FALSE(checker.is_segment_valid(a, b, 0.05, 2.0 * gap));
    for (const double bad : {0.0, -1e-7, std::nan("")})
        EXPECT_THROW(checker.is_segment_valid(a, b, 0.05, bad), tarvox::TarvoxError);
}
}  // namespace
