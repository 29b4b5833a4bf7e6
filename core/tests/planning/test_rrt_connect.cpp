/*
 * Exercises rrt_connect in the square [-1, 1]^2 against PointChecker scenes built from spheres and
 * boxes. Every test passes its own seeded std::mt19937_64, so results can be repeated. The tests
 * check that a free start–goal pair gives the bare segment, that paths get through wide and narrow
 * gaps with no step longer than the steering length, and that bad or unreachable inputs come back
 * as StageFailure values rather than exceptions. The last test sets sampled segment checks against
 * full ones at a 4 mm wall and checks which version of a path newest_certified keeps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "planning/point_checker.hpp"
#include "tarvox/planning/rrt_connect.hpp"

namespace {

using tarvox::planning::Configuration;
using tarvox::planning::JointPath;
using tarvox::planning::newest_certified;
using tarvox::planning::rrt_connect;
using tarvox::planning::RrtSettings;
using tarvox::planning::StageFailure;
using tarvox::planning::testing::Box;
using tarvox::planning::testing::densely_free;
using tarvox::planning::testing::PointChecker;
using tarvox::planning::testing::Sphere;

// A wall across the square [-1, 1]^2 at x = 0 with a gap of the given width
// around y = 0.6.
PointChecker wall_with_gap(double gap) {
    // Dimension 2, no spheres, and two boxes that leave a free band at x near 0; for gap 0.3 the
    // lower box ends at y = 0.45 and the upper one starts at y = 0.75, and both reach past the
    // square to y = ±2 so no route goes around them.
    return PointChecker(
        2, {},
        {Box{{-0.05, -2.0}, {0.05, 0.6 - gap / 2}}, Box{{-0.05, 0.6 + gap / 2}, {0.05, 2.0}}});
}

void expect_free_path(const PointChecker& checker, const JointPath& path,
                      const Configuration& start, const Configuration& goal) {
    // ASSERT in a void helper returns from the helper only, so front(), back() and the segment
    // loop never run on a path with fewer than two vertices.
    ASSERT_GE(path.size(), 2u);
    EXPECT_EQ(path.front(), start);
    EXPECT_EQ(path.back(), goal);
    for (std::size_t k = 1; k < path.size(); ++k) {
        // Each consecutive pair must be free along its whole length, not only at the vertices.
        EXPECT_TRUE(densely_free(checker, path[k - 1], path[k])) << "segment " << k;
    }
}

// The sampling box shared by every test here; the wall boxes reach beyond it on both sides.
const Configuration lower{-1.0, -1.0}, upper{1.0, 1.0};

TEST(RrtConnect, StraightSegmentWhenFree) {
    // The sphere spans y in [0.7, 0.9], well clear of the line y = 0 between start and goal.
    PointChecker checker(2, {Sphere{{0.0, 0.8}, 0.1}});
    std::mt19937_64 random(1);
    const auto path = rrt_connect(checker, {-0.9, 0.0}, {0.9, 0.0}, lower, upper, {}, random);
    ASSERT_TRUE(path.has_value());
    // Exactly two vertices: a free direct connection gets no intermediate vertices.
    EXPECT_EQ(*path, (JointPath{{-0.9, 0.0}, {0.9, 0.0}}));
}

TEST(RrtConnect, FindsFreePathsAroundObstacles) {
    struct Case {
        const char* what;
        PointChecker checker;
        Configuration start, goal;
    };
    const Case cases[] = {
        {"wide gap", wall_with_gap(0.3), {-0.8, -0.8}, {0.8, -0.8}},
        {"narrow gap", wall_with_gap(0.03), {-0.8, -0.8}, {0.8, -0.8}},
        {"sphere in the way", PointChecker(2, {Sphere{{0.0, 0.0}, 0.5}}), {-0.7, 0.0}, {0.7, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three seeds, so a single lucky random sequence cannot make a case pass.
        for (std::uint64_t seed : {1u, 2u, 3u}) {
            std::mt19937_64 random(seed);
            RrtSettings settings;
            settings.steering = 0.1;
            // A large step budget, because the 0.03 gap is hit rarely by samples.
            settings.max_steps = 200000;
            const auto path =
                rrt_connect(c.checker, c.start, c.goal, lower, upper, settings, random);
            ASSERT_TRUE(path.has_value()) << tarvox::planning::to_string(path.error());
            expect_free_path(c.checker, *path, c.start, c.goal);
            for (std::size_t k = 1; k < path->size(); ++k) {
                const double d = std::hypot((*path)[k][0] - (*path)[k - 1][0],
                                            (*path)[k][1] - (*path)[k - 1][1]);
                // The relative slack of 1e-12 allows for rounding in a step cut to exactly the
                // steering length.
                EXPECT_LE(d, settings.steering * (1 + 1e-12));
            }
        }
    }
}

TEST(RrtConnect, SameSeedSamePath) {
    const PointChecker checker = wall_with_gap(0.1);
    const auto plan = [&](std::uint64_t seed) {
        std::mt19937_64 random(seed);
        // Dereferencing assumes success, which the gap of 0.1 with default settings allows.
        return *rrt_connect(checker, {-0.8, -0.8}, {0.8, -0.8}, lower, upper, {}, random);
    };
    EXPECT_EQ(plan(5), plan(5));
    // A different seed must give a different path, so the generator really drives the search.
    EXPECT_NE(plan(5), plan(6));
}

TEST(RrtConnect, ReportsFailuresAsValues) {
    const PointChecker checker = wall_with_gap(0.1);
    // A goal enclosed by a box shell cannot be reached.
    const PointChecker shell(2, {},
                             {Box{{0.3, 0.3}, {0.9, 0.35}}, Box{{0.3, 0.85}, {0.9, 0.9}},
                              Box{{0.3, 0.3}, {0.35, 0.9}}, Box{{0.85, 0.3}, {0.9, 0.9}}});
    std::mt19937_64 random(1);
    RrtSettings small;
    small.max_steps = 500;
    const double nan = std::nan("");
    // With a gap of 0.1 the lower wall box covers y up to 0.55, so the start (0, 0) lies inside
    // it.
    EXPECT_EQ(rrt_connect(checker, {0.0, 0.0}, {0.8, 0.8}, lower, upper, {}, random).error(),
              StageFailure::StartInCollision);
    EXPECT_EQ(rrt_connect(checker, {0.8, 0.8}, {0.0, -0.5}, lower, upper, {}, random).error(),
              StageFailure::GoalInCollision);
    // The goal (0.6, 0.6) is sealed inside the four-box shell, and 500 steps bound the search.
    EXPECT_EQ(rrt_connect(shell, {-0.8, -0.8}, {0.6, 0.6}, lower, upper, small, random).error(),
              StageFailure::PathNotFound);
    RrtSettings expired;
    // A deadline of now has already passed by the time the search starts.
    expired.deadline = std::chrono::steady_clock::now();
    EXPECT_EQ(
        rrt_connect(checker, {-0.8, -0.8}, {0.8, -0.8}, lower, upper, expired, random).error(),
        StageFailure::PathNotFound);
    // A start with one coordinate does not match the two-dimensional bounds.
    EXPECT_EQ(rrt_connect(checker, {-0.8}, {0.8, -0.8}, lower, upper, {}, random).error(),
              StageFailure::InvalidInput);
    EXPECT_EQ(rrt_connect(checker, {-0.8, nan}, {0.8, -0.8}, lower, upper, {}, random).error(),
              StageFailure::InvalidInput);
    // The bounds are swapped, so lower exceeds upper.
    EXPECT_EQ(rrt_connect(checker, {-0.8, -0.8}, {0.8, -0.8}, upper, lower, {}, random).error(),
              StageFailure::InvalidInput);
    RrtSettings zero_step;
    zero_step.steering = 0.0;
    EXPECT_EQ(
        rrt_connect(checker, {-0.8, -0.8}, {0.8, -0.8}, lower, upper, zero_step, random).error(),
        StageFailure::InvalidInput);
}

}  // namespace

// A wall 4 mm thick at x = 0.52 lies between the states 0.05 apart that the
// sampled check visits on the straight segment, so exploration with sampled
// checks takes the straight segment; it must never be kept uncertified.
TEST(RrtConnect, SampledPathThroughThinWallIsNeverKeptUncertified) {
    // The wall spans x in [0.518, 0.522] over the whole height of the box.
    const PointChecker checker(2, {}, {Box{{0.518, -1.0}, {0.522, 1.0}}});
    const Configuration start{0.0, 0.0}, goal{1.0, 0.0};
    const Configuration low{-0.5, -2.0}, high{1.5, 2.0};
    // States 0.05 apart from x = 0 fall at 0.50 and 0.55, on either side of the wall.
    ASSERT_TRUE(checker.is_segment_valid_sampled(start, goal, 0.05));
    // The full check at the same resolution still finds the wall.
    ASSERT_FALSE(checker.is_segment_valid(start, goal, 0.05));
    // The sampled check still sees a wall on a sampled state (here the end).
    EXPECT_FALSE(checker.is_segment_valid_sampled(start, Configuration{0.52, 0.0}, 0.05));

    RrtSettings settings;
    settings.collision_resolution = 0.05;
    // Without certification the search checks segments only by sampling, so the straight segment
    // is accepted.
    settings.certified = false;
    std::mt19937_64 random(7);
    const auto explored = rrt_connect(checker, start, goal, low, high, settings, random);
    ASSERT_TRUE(explored);
    EXPECT_EQ(*explored, (JointPath{start, goal}));
    // A list whose only version fails the full check yields no path.
    EXPECT_FALSE(newest_certified(checker, {*explored}, 0.05));

    settings.certified = true;
    // The same generator goes on from its state after the first search.
    const auto certified = rrt_connect(checker, start, goal, low, high, settings, random);
    ASSERT_TRUE(certified);
    expect_free_path(checker, *certified, start, goal);
    // The older certified version is kept over the newer uncertified one
    // (with the vertices dropped that certified segments make needless).
    const auto kept = newest_certified(checker, {*certified, *explored}, 0.05);
    ASSERT_TRUE(kept);
    expect_free_path(checker, *kept, start, goal);
    for (std::size_t k = 1; k < kept->size(); ++k)
        EXPECT_TRUE(checker.is_segment_valid((*kept)[k - 1], (*kept)[k], 0.05));
    // Walks the certified version, advancing through kept as each vertex matches.
    std::size_t found = 0;  // a subsequence of the certified version
    for (const auto& q : *certified)
        if (found < kept->size() && q == (*kept)[found]) ++found;
    EXPECT_EQ(found, kept->size());
    EXPECT_LE(kept->size(), certified->size());
    // The newest version, when it is certified, is kept as it is.
    EXPECT_EQ(newest_certified(checker, {*explored, *certified}, 0.05), *certified);
    // A version the same as the newer one that failed (a stage that changed
    // nothing) is not checked again.
    checker.queries = 0;
    ASSERT_EQ(newest_certified(checker, {*certified, *explored}, 0.05), kept);
    const std::size_t once = checker.queries;
    checker.queries = 0;
    // Two more copies of the failed newest version add no checking.
    EXPECT_EQ(newest_certified(checker, {*certified, *explored, *explored, *explored}, 0.05), kept);
    EXPECT_EQ(checker.queries, once);
}
