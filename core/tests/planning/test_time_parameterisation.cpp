/*
 * Tests the timing of joint paths. JerkProfile moves one joint under velocity, acceleration and
 * jerk limits, either as fast as it can or in a given time. SynchronisedMotion stretches every
 * joint's profile to the slowest joint's minimum duration so all joints end together. BlendedPath
 * times a path of via points, either stopping at each one or overlapping neighbouring segments.
 * Each timed motion is turned into rows at a step dt by sample and checked by validate against the
 * limits, and optionally against a collision checker. Samples also become a named trajectory, and
 * a blended plan can be replanned after its vertices move and must then match a full plan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "planning/point_checker.hpp"
#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/planning/validate.hpp"

namespace {

using tarvox::planning::BlendedPath;
using tarvox::planning::BlendOptions;
using tarvox::planning::Configuration;
using tarvox::planning::JerkProfile;
using tarvox::planning::JointLimits;
using tarvox::planning::JointPath;
using tarvox::planning::sample;
using tarvox::planning::StageFailure;
using tarvox::planning::SynchronisedMotion;
using tarvox::planning::validate;
using tarvox::planning::testing::PointChecker;
using tarvox::planning::testing::Sphere;

// Dense check of a single profile against its limits: sampled velocity and
// acceleration, and the jerk by third differences of the position.
void expect_within_limits(const JerkProfile& p, double vmax, double amax, double jmax) {
    // 4000 equal steps cover the whole profile, so h is zero when the duration is zero.
    const double t_end = p.duration();
    const int steps = 4000;
    const double h = t_end / steps;
    std::vector<double> x;
    for (int k = 0; k <= steps; ++k) {
        const JerkProfile::State s = p.at(k * h);
        // The 1e-9 relative slack allows for rounding at the exact limit.
        EXPECT_LE(std::abs(s.velocity), vmax * (1 + 1e-9));
        EXPECT_LE(std::abs(s.acceleration), amax * (1 + 1e-9));
        x.push_back(s.position);
    }
    for (int k = 0; k + 3 <= steps; ++k) {
        // The third difference over three steps is a non-negative weighted average of the jerk,
        // scaled by h^3, so it stays within jmax even across a switch of jerk.
        const double jerk = (x[k + 3] - 3 * x[k + 2] + 3 * x[k + 1] - x[k]) / (h * h * h);
        // The term in |x| / h^3 covers the rounding of positions, which the division by h^3
        // magnifies; it matters for long, slow profiles far from zero.
        EXPECT_LE(std::abs(jerk), jmax * (1 + 1e-5) + 1e-6 * std::abs(x[k]) / (h * h * h));
    }
    // Exact equality: the ends must come back as the very start and goal values.
    EXPECT_EQ(p.at(0.0).position, p.start());
    EXPECT_EQ(p.at(t_end).position, p.goal());
    EXPECT_EQ(p.at(t_end).velocity, 0.0);
    // The integrated motion ends at the goal (not only the clamped end state).
    const JerkProfile::State before = p.at(t_end * (1 - 1e-12));
    EXPECT_NEAR(before.position, p.goal(), 1e-9 * std::max(1.0, std::abs(p.goal())));
    EXPECT_NEAR(before.velocity, 0.0, 1e-8 * vmax);
}

struct ProfileCase {
    const char* what;
    double start, goal, vmax, amax, jmax;
    // Worked out by hand for each regime in the comments of the cases.
    double duration;  // known optimum
};

TEST(JerkProfile, TimeOptimalInEveryRegime) {
    const ProfileCase cases[] = {
        // cruise at vmax after reaching amax: tj = 1, ta = 1, accel half 3 s,
        // accel distance 3, cruise (20 - 6) / 2 = 7 s.
        {"vmax and amax reached", 0.0, 20.0, 2.0, 1.0, 1.0, 13.0},
        // vmax = amax^2 / jmax: tj = 1, ta = 0; T = 2 + 10 / 1.
        {"vmax reached, amax just", 0.0, 10.0, 1.0, 1.0, 1.0, 12.0},
        // vmax reached before amax: tj = sqrt(v / j) = 0.5, T = 2 tj + d / v.
        {"vmax only", 1.0, -4.0, 0.25, 10.0, 1.0, 1.0 + 5.0 / 0.25},
        // neither: T = 4 cbrt(d / (2 j)).
        {"neither", 0.0, 2.0, 100.0, 100.0, 1.0, 4.0},
        // amax reached, vmax not: v^2/a + v a/j = d -> v = 2 (a = j = 1, d = 6), T = v/a + a/j +
        // d/v = 6.
        {"amax only", 0.0, 6.0, 10.0, 1.0, 1.0, 6.0},
        {"no motion", 0.5, 0.5, 1.0, 1.0, 1.0, 0.0},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.what);
        const JerkProfile p = JerkProfile::time_optimal(c.start, c.goal, c.vmax, c.amax, c.jmax);
        // The tolerance is relative to the duration, with a floor of 1e-12 for the zero-length
        // case.
        EXPECT_NEAR(p.duration(), c.duration, 1e-12 * std::max(1.0, c.duration));
        // The duration from the displacement alone must agree with the built profile.
        EXPECT_NEAR(JerkProfile::minimum_duration(c.goal - c.start, c.vmax, c.amax, c.jmax),
                    c.duration, 1e-12 * std::max(1.0, c.duration));
        // The dense check is skipped at zero duration, where h would be zero and the jerk division
        // would fail.
        if (c.duration > 0) expect_within_limits(p, c.vmax, c.amax, c.jmax);
    }
}

TEST(JerkProfile, WithDurationTakesExactlyThatLongWithinLimits) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 60; ++trial) {
        // Signed distances from 1e-3 to 10, spread evenly in log scale.
        const double d = (unit(random) < 0.5 ? -1 : 1) * std::pow(10.0, -3 + 4 * unit(random));
        const double vmax = std::pow(10.0, -1 + 2 * unit(random));
        const double amax = std::pow(10.0, -1 + 2 * unit(random));
        // Jerk limits from 1 to 1000.
        const double jmax = std::pow(10.0, 0 + 3 * unit(random));
        const double fastest = JerkProfile::minimum_duration(d, vmax, amax, jmax);
        // Factors run from exactly the optimum, and just above it, up to a thousand times slower.
        for (double factor : {1.0, 1.0 + 1e-9, 1.001, 1.3, 2.0, 10.0, 1000.0}) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " factor " << factor);
            const JerkProfile p =
                JerkProfile::with_duration(0.3, 0.3 + d, vmax, amax, jmax, fastest * factor);
            EXPECT_NEAR(p.duration(), fastest * factor, 1e-9 * fastest * factor);
            expect_within_limits(p, vmax, amax, jmax);
        }
    }
}

// The same velocity, acceleration and jerk limit for all n joints; the position bounds are left as
// default.
JointLimits limits_of(std::size_t n, double v, double a, double j) {
    JointLimits limits;
    limits.max_velocity.assign(n, v);
    limits.max_acceleration.assign(n, a);
    limits.max_jerk.assign(n, j);
    return limits;
}

TEST(SynchronisedMotion, SlowestJointSetsDurationAndAllEndTogether) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 30; ++trial) {
        const std::size_t n = 6;
        JointLimits limits;
        Configuration start(n), goal(n);
        double slowest = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            limits.max_velocity.push_back(0.5 + 3 * unit(random));
            limits.max_acceleration.push_back(1 + 20 * unit(random));
            limits.max_jerk.push_back(10 + 500 * unit(random));
            start[i] = -2 + 4 * unit(random);
            // Every fifth trial, joint 2 has no motion, so one profile has zero distance but must
            // still last the common duration.
            goal[i] = trial % 5 == 0 && i == 2 ? start[i] : -2 + 4 * unit(random);
            slowest = std::max(slowest, JerkProfile::minimum_duration(
                                            goal[i] - start[i], limits.max_velocity[i],
                                            limits.max_acceleration[i], limits.max_jerk[i]));
        }
        // The bounds match the range [-2, 2] from which start and goal are drawn.
        limits.min_position.assign(n, -2.0);
        limits.max_position.assign(n, 2.0);
        const auto motion = SynchronisedMotion::plan(start, goal, limits);
        ASSERT_TRUE(motion.has_value());
        // DOUBLE_EQ allows a few ulps around the slowest joint's minimum.
        EXPECT_DOUBLE_EQ(motion->duration(), slowest);
        for (const JerkProfile& p : motion->profiles()) {
            EXPECT_NEAR(p.duration(), slowest, 1e-9 * slowest);
        }
        // 0.0333 does not divide the durations evenly, yet the last sample must fall exactly on
        // the duration.
        for (double dt : {0.004, 0.01, 0.0333}) {
            const auto samples = sample(*motion, dt, start, goal);
            ASSERT_TRUE(samples.has_value());
            EXPECT_EQ(samples->time.back(), motion->duration());
            const auto valid = validate(*samples, dt, start, goal, limits);
            EXPECT_TRUE(valid.has_value()) << tarvox::planning::to_string(valid.error());
        }
    }
}

TEST(SynchronisedMotion, RejectsBadInput) {
    const JointLimits limits = limits_of(2, 1, 1, 1);
    const double nan = std::nan("");
    EXPECT_EQ(SynchronisedMotion::plan({0, 0}, {1}, limits).error(), StageFailure::InvalidInput);
    EXPECT_EQ(SynchronisedMotion::plan({0, nan}, {1, 1}, limits).error(),
              StageFailure::InvalidInput);
    JointLimits zero = limits;
    zero.max_jerk[1] = 0.0;
    // A zero jerk limit on one joint makes its motion impossible.
    EXPECT_EQ(SynchronisedMotion::plan({0, 0}, {1, 1}, zero).error(), StageFailure::InvalidInput);
    JointLimits infinite = limits;
    infinite.max_velocity[0] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(SynchronisedMotion::plan({0, 0}, {1, 1}, infinite).error(),
              StageFailure::InvalidInput);
    const auto motion = SynchronisedMotion::plan({0, 0}, {1, 1}, limits);
    ASSERT_TRUE(motion.has_value());
    // A zero, negative or NaN step cannot sample the motion.
    for (double dt : {0.0, -0.01, nan}) {
        EXPECT_EQ(sample(*motion, dt, {0, 0}, {1, 1}).error(), StageFailure::InvalidInput);
    }
}

JointPath random_path(std::mt19937_64& random, std::size_t n, std::size_t points) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // points configurations of n joints, each coordinate uniform in [-1, 1].
    JointPath path(points, Configuration(n));
    for (auto& q : path) {
        for (double& x : q) x = unit(random);
    }
    return path;
}

TEST(BlendedPath, PassesViaPointsWithinLimitsAndNeverSlowerThanStopping) {
    std::mt19937_64 random(3);
    for (int trial = 0; trial < 20; ++trial) {
        // Between 1 and 6 joints and between 2 and 6 via points, cycling with the trial.
        const std::size_t n = 1 + trial % 6;
        JointPath path = random_path(random, n, 2 + trial % 5);
        // Repeats path[1], so the path has a segment of zero length.
        if (trial % 4 == 0) path.insert(path.begin() + 1, path[1]);  // repeated via point
        JointLimits limits = limits_of(n, 2.0, 8.0, 200.0);
        // A slower first joint, so the joints do not all share one limit.
        limits.max_velocity[0] = 0.7;
        limits.min_position.assign(n, -1.0);
        limits.max_position.assign(n, 1.0);
        const auto timed = BlendedPath::plan(path, limits);
        ASSERT_TRUE(timed.has_value());
        const auto stop = BlendedPath::plan(path, limits, BlendOptions{.blend = false});
        ASSERT_TRUE(stop.has_value());
        // stopping_duration of the blended plan is what a plan with blending off takes.
        EXPECT_DOUBLE_EQ(stop->duration(), timed->stopping_duration());
        // Blending may only save time.
        EXPECT_LE(timed->duration(), stop->duration());
        for (const auto* trajectory : {&*timed, &*stop}) {
            const auto samples = sample(*trajectory, 0.004, path.front(), path.back());
            ASSERT_TRUE(samples.has_value());
            const auto valid = validate(*samples, 0.004, path.front(), path.back(), limits);
            EXPECT_TRUE(valid.has_value()) << tarvox::planning::to_string(valid.error());
        }
        // With blending off, no segment overlaps its neighbour in time.
        for (double tau : stop->overlaps()) EXPECT_EQ(tau, 0.0);
    }
}

TEST(BlendedPath, StoppingPassesEveryViaPointExactlyAtRest) {
    const JointPath path{{0.1, -0.2, 0.3}, {0.7, 0.4, -0.1}, {0.2, 0.9, 0.0}, {-0.3, 0.1, 0.5}};
    const JointLimits limits = limits_of(3, 1.5, 5.0, 80.0);
    const auto stop = BlendedPath::plan(path, limits, BlendOptions{.blend = false});
    ASSERT_TRUE(stop.has_value());
    // One start time per segment.
    const std::vector<double> starts = stop->start_times();
    ASSERT_EQ(starts.size(), path.size() - 1);
    EXPECT_EQ(starts[0], 0.0);
    Configuration q, v, a;
    for (std::size_t k = 1; k < starts.size(); ++k) {
        // state fills the position, velocity and acceleration at a time.
        stop->state(starts[k], q, v, a);
        // Exact equality: at rest, each via point is reached precisely.
        EXPECT_EQ(q, path[k]);
        EXPECT_EQ(v, Configuration(3, 0.0));
    }
}

TEST(BlendedPath, CollinearViaPointsCostAlmostNothing) {
    // Three collinear segments: blending should come close to the single segment.
    const JointPath path{{0.0, 0.0}, {0.5, 0.25}, {1.0, 0.5}, {2.0, 1.0}};
    const JointLimits limits = limits_of(2, 1.0, 2.0, 20.0);
    const auto timed = BlendedPath::plan(path, limits);
    ASSERT_TRUE(timed.has_value());
    // The two-point path gives the floor that no timing of the same line can beat.
    const double direct = BlendedPath::plan({path.front(), path.back()}, limits)->duration();
    EXPECT_LT(timed->duration(), 0.8 * timed->stopping_duration());
    // The 1e-9 relative slack allows for rounding.
    EXPECT_GE(timed->duration(), direct * (1 - 1e-9));
}

TEST(BlendedPath, BlendsAvoidObstaclesNearTheCorner) {
    // A 2-D corner with an obstacle inside it: the two segments move different
    // joints, so without a checker they run at once and the motion cuts the
    // corner through the obstacle; the checked blend starts the second
    // segment later, until the curve is free.
    const JointPath path{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}};
    // The sphere at (0.55, 0.45) with radius 0.1 sits inside the corner at (1, 0), near its
    // diagonal.
    PointChecker checker(2, {Sphere{{0.55, 0.45}, 0.1}});
    const JointLimits limits = limits_of(2, 1.0, 2.0, 20.0);
    const auto unchecked = BlendedPath::plan(path, limits);
    const auto checked = BlendedPath::plan(path, limits, BlendOptions{.checker = &checker});
    ASSERT_TRUE(unchecked.has_value() && checked.has_value());
    const auto loose = sample(*unchecked, 0.004, path.front(), path.back());
    const auto safe = sample(*checked, 0.004, path.front(), path.back());
    // The unchecked blend must really cut through the sphere, so the test shows the checker
    // changed something.
    EXPECT_EQ(validate(*loose, 0.004, path.front(), path.back(), limits, &checker).error(),
              StageFailure::Collision);
    const auto valid = validate(*safe, 0.004, path.front(), path.back(), limits, &checker);
    EXPECT_TRUE(valid.has_value()) << tarvox::planning::to_string(valid.error());
    // Still passing the corner without stopping, but later than the unchecked blend.
    EXPECT_GT(checked->overlaps()[0], 0.0);
    EXPECT_LT(checked->duration(), checked->stopping_duration());
    EXPECT_GT(checked->duration(), unchecked->duration());
}

// Past the blend deadline, the via points not yet placed are passed at rest:
// no blend is searched (no collision check at all), and the motion is still
// free and within the limits. A blend deadline still ahead changes nothing.
TEST(BlendedPath, PastTheBlendDeadlineViaPointsArePassedAtRest) {
    // Two corners, at (1, 0) and (1, 1), each with a sphere near it.
    const JointPath path{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.2, 1.0}};
    const PointChecker checker(2, {Sphere{{0.55, 0.45}, 0.1}, Sphere{{0.6, 0.6}, 0.1}});
    const JointLimits limits = limits_of(2, 1.0, 2.0, 20.0);
    const auto blended = BlendedPath::plan(path, limits, BlendOptions{.checker = &checker});
    ASSERT_TRUE(blended.has_value());
    // Without a blend deadline, at least one corner is blended.
    ASSERT_LT(blended->duration(), blended->stopping_duration());
    const auto ahead = BlendedPath::plan(
        path, limits,
        BlendOptions{.checker = &checker,
                     .blend_deadline = tarvox::planning::Deadline::after(3600.0)});
    ASSERT_TRUE(ahead.has_value());
    // A deadline an hour away gives exactly the same start times.
    EXPECT_EQ(ahead->start_times(), blended->start_times());

    // Resets the call count, so it counts only the plan below.
    checker.queries = 0;
    const auto rest =
        BlendedPath::plan(path, limits,
                          BlendOptions{.checker = &checker,
                                       .blend_deadline = tarvox::planning::Deadline::after(0.0)});
    ASSERT_TRUE(rest.has_value());
    // Not one collision query is made once the blend deadline has passed.
    EXPECT_EQ(checker.queries, 0u);
    EXPECT_DOUBLE_EQ(rest->duration(), rest->stopping_duration());
    for (double tau : rest->overlaps()) EXPECT_EQ(tau, 0.0);
    const auto samples = sample(*rest, 0.004, path.front(), path.back());
    ASSERT_TRUE(samples.has_value());
    const auto valid = validate(*samples, 0.004, path.front(), path.back(), limits, &checker);
    EXPECT_TRUE(valid.has_value()) << tarvox::planning::to_string(valid.error());
}

TEST(Sample, LastSampleExactlyAtDurationAndGoal) {
    const JointLimits limits = limits_of(1, 1.0, 1.0, 1.0);
    // Duration 12 s: a whole number of steps of 0.004 up to rounding.
    const auto motion = SynchronisedMotion::plan({0.0}, {10.0}, limits);
    // Steps that divide 12 s up to rounding, steps that leave a remainder, a step equal to the
    // duration, and one longer than it.
    for (double dt : {0.004, 0.005, 0.007, 0.1, 12.0, 20.0}) {
        SCOPED_TRACE(dt);
        const auto samples = sample(*motion, dt, {0.0}, {10.0});
        ASSERT_TRUE(samples.has_value());
        EXPECT_EQ(samples->time.front(), 0.0);
        EXPECT_EQ(samples->time.back(), motion->duration());
        EXPECT_EQ(samples->position.row(samples->size() - 1), Configuration{10.0});
        // The last interval; with dt = 20 it is the whole 12 s.
        const double last = samples->time.back() - samples->time[samples->size() - 2];
        // No sliver of a step may be left when dt divides the duration up to rounding, as 0.004
        // does.
        EXPECT_GT(last, 1e-9 * dt);
        EXPECT_LE(last, dt * (1 + 1e-9));
    }
}

// Samples are held in blocks of rows: rows on either side of a block's end
// read back as written (also a row appended from the set itself while its
// block grows), and the trajectory made of them holds the same rows.
TEST(Sample, RowsAcrossBlocksReadBackAndBecomeTheTrajectory) {
    using tarvox::planning::SampleRows;
    using tarvox::planning::Samples;
    // Rows spanning three blocks.
    const std::size_t count = 2 * SampleRows::kBlockRows + 3;
    // A value that differs in every cell, so misplaced rows show.
    const auto value = [](std::size_t k, std::size_t j) { return static_cast<double>(k * 3 + j); };
    Samples samples;
    // Reserves one row fewer than is written, so the last push_back must grow the storage.
    samples.reserve(count - 1, 3);  // one row more than reserved
    for (std::size_t k = 0; k + 1 < count; ++k) {
        const Configuration q{value(k, 0), value(k, 1), value(k, 2)};
        samples.push_back(static_cast<double>(k), q, q, q);
    }
    // A copy taken before the last push, to compare against afterwards.
    const Configuration again = samples.position.row(count - 2);
    // The arguments refer to the set's own row count - 2, and the push must still store those
    // values while the storage grows.
    samples.push_back(static_cast<double>(count - 1), samples.position[count - 2],
                      samples.velocity[count - 2], samples.acceleration[count - 2]);
    ASSERT_EQ(samples.position.size(), count);
    // Rows on both sides of each block end, plus the first and the last written in the loop.
    for (const std::size_t k : {std::size_t{0}, SampleRows::kBlockRows - 1, SampleRows::kBlockRows,
                                2 * SampleRows::kBlockRows, count - 2})
        EXPECT_EQ(samples.position.row(k), (Configuration{value(k, 0), value(k, 1), value(k, 2)}))
            << k;
    EXPECT_EQ(samples.position.row(count - 1), again);
    // The acceleration row was pushed as q too, so it equals the copied position row.
    EXPECT_EQ(samples.acceleration.row(count - 1), again);

    // The name given here must come back as the trajectory's motion.
    const auto trajectory = tarvox::planning::to_trajectory(samples, "rows");
    ASSERT_TRUE(trajectory.has_value());
    ASSERT_EQ(trajectory->size(), count);
    EXPECT_EQ(trajectory->motion, "rows");
    // Times were k, so the duration is the time of the last row.
    EXPECT_EQ(trajectory->duration, static_cast<double>(count - 1));
    for (std::size_t k = 0; k < count; ++k) {
        ASSERT_EQ(trajectory->positions[k], samples.position.row(k)) << k;
        ASSERT_EQ(trajectory->velocities[k], samples.velocity.row(k)) << k;
    }
}

}  // namespace

namespace {

TEST(JerkProfile, TinyAndHugeDistancesStayFinite) {
    // Distances from 1e-200 to 1e6 must give finite, positive durations that end exactly at d.
    for (double d : {1e-200, 1e-12, 1e-6, 1e6}) {
        SCOPED_TRACE(d);
        const JerkProfile p = JerkProfile::time_optimal(0.0, d, 2.0, 10.0, 100.0);
        EXPECT_TRUE(std::isfinite(p.duration()));
        EXPECT_GT(p.duration(), 0.0);
        EXPECT_EQ(p.at(p.duration()).position, d);
        const JerkProfile q =
            JerkProfile::with_duration(0.0, d, 2.0, 10.0, 100.0, 2 * p.duration());
        EXPECT_NEAR(q.duration(), 2 * p.duration(), 1e-9 * p.duration());
        // At mid-motion the velocity stays within vmax.
        EXPECT_LE(std::abs(q.at(0.5 * q.duration()).velocity), 2.0);
    }
}

}  // namespace

namespace {

// Limits spread over decades, short and long steps, repeated via points and
// position bounds that the path touches: every timed path passes validation
// (this found rounding in the validator's jerk differences once).
TEST(BlendedPath, RandomLimitsAcrossDecadesValidate) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 150; ++trial) {
        SCOPED_TRACE(trial);
        const std::size_t n = 1 + trial % 7;
        const std::size_t points = 2 + trial % 5;
        JointLimits limits;
        for (std::size_t i = 0; i < n; ++i) {
            // Velocity limits from 0.1 to 10, acceleration limits from 0.1 to about 31.6, and jerk
            // limits from 1 to about 3162.
            limits.max_velocity.push_back(std::pow(10.0, -1 + 2 * unit(random)));
            limits.max_acceleration.push_back(std::pow(10.0, -1 + 2.5 * unit(random)));
            limits.max_jerk.push_back(std::pow(10.0, 3.5 * unit(random)));
        }
        // Path scale from 1e-3 to 1, so some steps are very short for these limits.
        const double scale = std::pow(10.0, -3 + 3 * unit(random));
        JointPath path;
        for (std::size_t k = 0; k < points; ++k) {
            Configuration q(n);
            for (double& x : q) x = scale * (2 * unit(random) - 1);
            // About one point in five repeats the previous one.
            if (k > 0 && unit(random) < 0.2) q = path.back();
            path.push_back(q);
        }
        // Sentinels that the first point always replaces, so each joint's bounds become the path's
        // own minimum and maximum, and the path touches them.
        limits.min_position.assign(n, 1e9);
        limits.max_position.assign(n, -1e9);
        for (const Configuration& q : path) {
            for (std::size_t i = 0; i < n; ++i) {
                limits.min_position[i] = std::min(limits.min_position[i], q[i]);
                limits.max_position[i] = std::max(limits.max_position[i], q[i]);
            }
        }
        // The step cycles through 0.001, 0.004 and 0.0123.
        const double dt = trial % 3 == 0 ? 0.001 : trial % 3 == 1 ? 0.004 : 0.0123;
        const auto blended = BlendedPath::plan(path, limits);
        const auto synchronised = SynchronisedMotion::plan(path.front(), path.back(), limits);
        ASSERT_TRUE(blended.has_value() && synchronised.has_value());
        // Both kinds of motion are sampled through the shared JointTrajectory base.
        for (const tarvox::planning::JointTrajectory* motion :
             {static_cast<const tarvox::planning::JointTrajectory*>(&*blended),
              static_cast<const tarvox::planning::JointTrajectory*>(&*synchronised)}) {
            const auto samples = sample(*motion, dt, path.front(), path.back());
            ASSERT_TRUE(samples.has_value());
            const auto valid = validate(*samples, dt, path.front(), path.back(), limits);
            EXPECT_TRUE(valid.has_value()) << tarvox::planning::to_string(valid.error());
        }
    }
}

}  // namespace

namespace {

// Replanning after moving vertices must give the plan a full planning gives:
// one interior vertex moved by small and large steps (the tail then mostly
// runs as before, shifted), two vertices, the ends (planned in full), and the
// same path (the plan itself).
TEST(BlendedPath, ReplanMatchesFullPlan) {
    std::mt19937_64 random(11);
    std::normal_distribution<double> normal(0.0, 1.0);
    // The same options go to both the full plan and the replan, so their results are comparable.
    const BlendOptions quick{.candidates = 16, .lookahead = false, .variants = false};
    int changed = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const std::size_t n = 2 + trial % 6;
        const JointPath path = random_path(random, n, 4 + trial % 6);
        JointLimits limits = limits_of(n, 2.0, 8.0, 200.0);
        limits.max_velocity[0] = 0.7;
        if (trial % 3 == 0) {
            limits.min_position.assign(n, -1.5);
            limits.max_position.assign(n, 1.5);
        }
        const auto before = BlendedPath::plan(path, limits, quick);
        ASSERT_TRUE(before.has_value());
        JointPath moved = path;
        const double scale = trial % 2 == 0 ? 0.01 : 0.3;
        // An interior vertex from 1 to size - 2; paths have at least 4 points, so the modulus is
        // at least 2.
        std::vector<std::size_t> vertices{1 + static_cast<std::size_t>(trial) % (path.size() - 2)};
        if (trial % 5 == 0) vertices.push_back(path.size() - 1);  // the goal
        if (trial % 7 == 0) vertices.push_back(1);
        // Every eleventh trial moves nothing, and trial 0 lands here after adding the goal and
        // vertex 1.
        if (trial % 11 == 0) vertices.clear();
        for (std::size_t v : vertices)
            for (double& x : moved[v]) x = std::clamp(x + scale * normal(random), -1.4, 1.4);
        const auto full = BlendedPath::plan(moved, limits, quick);
        const auto again = before->replan(path, moved, limits, quick);
        ASSERT_TRUE(full.has_value());
        ASSERT_TRUE(again.has_value());
        EXPECT_NEAR(again->duration(), full->duration(), 1e-8) << "trial " << trial;
        const auto a = again->start_times(), b = full->start_times();
        ASSERT_EQ(a.size(), b.size());
        // Each segment's start time must match the full plan's to 1e-8.
        for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-8);
        EXPECT_DOUBLE_EQ(again->stopping_duration(), full->stopping_duration());
        const auto samples = sample(*again, 0.004, moved.front(), moved.back());
        ASSERT_TRUE(samples.has_value());
        EXPECT_TRUE(validate(*samples, 0.004, moved.front(), moved.back(), limits).has_value());
        changed += again->duration() != before->duration();
    }
    // Most trials must change the duration, so the match above is not just the old plan returned.
    EXPECT_GT(changed, 40);
    // Non-finite vertices are refused as by a full plan.
    const JointLimits limits = limits_of(2, 1.0, 1.0, 10.0);
    const JointPath path{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const auto plan = BlendedPath::plan(path, limits, quick);
    ASSERT_TRUE(plan.has_value());
    JointPath bad = path;
    bad[1][0] = std::nan("");
    // replan refuses a NaN vertex with the same failure a full plan gives.
    EXPECT_EQ(plan->replan(path, bad, limits, quick).error(), StageFailure::InvalidInput);
}

}  // namespace
