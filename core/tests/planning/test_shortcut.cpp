#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "planning/point_checker.hpp"
#include "tarvox/planning/rrt_connect.hpp"
#include "tarvox/planning/shortcut.hpp"

namespace {

using tarvox::planning::Configuration;
using tarvox::planning::JointLimits;
using tarvox::planning::JointPath;
using tarvox::planning::OptimiseSettings;
using tarvox::planning::path_length;
using tarvox::planning::ShortcutSettings;
using tarvox::planning::testing::Box;
using tarvox::planning::testing::densely_free;
using tarvox::planning::testing::PointChecker;
using tarvox::planning::testing::Sphere;

const Configuration lower{-1.0, -1.0, -1.0}, upper{1.0, 1.0, 1.0};

// A 3-D point among a wall with a gap and a sphere, and an RRT path through them.
struct Scene {
    PointChecker checker{
        3,
        {Sphere{{0.5, 0.0, 0.0}, 0.2}},
        {Box{{-0.05, -2.0, -2.0}, {0.05, 0.3, 2.0}}, Box{{-0.05, 0.5, -2.0}, {0.05, 2.0, 2.0}}}};
    Configuration start{-0.8, -0.5, 0.1};
    Configuration goal{0.8, -0.3, -0.2};
    JointPath raw;
    JointLimits limits;

    Scene() {
        std::mt19937_64 random(4);
        tarvox::planning::RrtSettings settings;
        settings.steering = 0.1;
        raw = *tarvox::planning::rrt_connect(checker, start, goal, lower, upper, settings, random);
        limits.max_velocity.assign(3, 1.0);
        limits.max_acceleration.assign(3, 4.0);
        limits.max_jerk.assign(3, 40.0);
    }

    void expect_free(const JointPath& path) const {
        ASSERT_GE(path.size(), 2u);
        EXPECT_EQ(path.front(), start);
        EXPECT_EQ(path.back(), goal);
        for (std::size_t k = 1; k < path.size(); ++k) {
            EXPECT_TRUE(densely_free(checker, path[k - 1], path[k])) << "segment " << k;
        }
    }
};

TEST(Shortcut, ShortensKeepsEndsAndStaysFree) {
    const Scene scene;
    ASSERT_GT(scene.raw.size(), 3u);
    std::mt19937_64 random(9);
    const JointPath shorter = tarvox::planning::shortcut(scene.checker, scene.raw, {}, random);
    scene.expect_free(shorter);
    EXPECT_LT(path_length(shorter), 0.8 * path_length(scene.raw));
    EXPECT_LT(shorter.size(), scene.raw.size());
    // Reproducible from the generator state.
    std::mt19937_64 again(9);
    EXPECT_EQ(tarvox::planning::shortcut(scene.checker, scene.raw, {}, again), shorter);
}

TEST(Shortcut, DropsCollinearVerticesOfAFreeLine) {
    const PointChecker empty(3);
    JointPath line;
    for (int k = 0; k <= 10; ++k) line.push_back({0.1 * k, 0.05 * k, 0.0});
    std::mt19937_64 random(1);
    ShortcutSettings none;
    none.attempts = 0;
    EXPECT_EQ(tarvox::planning::shortcut(empty, line, none, random),
              (JointPath{line.front(), line.back()}));
}

TEST(Optimise, LowersTheLossKeepsEndsAndStaysFree) {
    const Scene scene;
    std::mt19937_64 random(2);
    ShortcutSettings few;
    few.attempts = 5;
    const JointPath rough = tarvox::planning::shortcut(scene.checker, scene.raw, few, random);
    ASSERT_GT(rough.size(), 2u);
    const auto loss = tarvox::planning::duration_and_length_loss(scene.limits, 0.1);
    OptimiseSettings settings;
    settings.max_steps = 150;
    const JointPath better =
        tarvox::planning::optimise(scene.checker, rough, lower, upper, loss, settings, random);
    scene.expect_free(better);
    EXPECT_EQ(better.size(), rough.size());
    EXPECT_LT(loss(better), loss(rough));
    // Nothing to move: a two-point path comes back as it is.
    const JointPath direct{scene.start, {-0.5, -0.5, 0.0}};
    EXPECT_EQ(
        tarvox::planning::optimise(scene.checker, direct, lower, upper, loss, settings, random),
        direct);
}

}  // namespace

namespace {

TEST(Optimise, UnusableSettingsLeaveThePathAlone) {
    const Scene scene;
    const auto loss = tarvox::planning::duration_and_length_loss(scene.limits, 0.1);
    for (double bad : {std::nan(""), -1.0, std::numeric_limits<double>::infinity()}) {
        OptimiseSettings settings;
        settings.initial_perturbation_scale = bad;
        std::mt19937_64 random(1);
        EXPECT_EQ(tarvox::planning::optimise(scene.checker, scene.raw, lower, upper, loss, settings,
                                             random),
                  scene.raw);
    }
    ShortcutSettings settings;
    settings.collision_resolution = std::nan("");
    std::mt19937_64 random(1);
    const JointPath result = tarvox::planning::shortcut(scene.checker, scene.raw, settings, random);
    scene.expect_free(result);
}

}  // namespace

namespace {

// The planner ends shortening and optimisation by `stop`, read before every
// attempt or step with the path so far, or by a deadline that has passed.
// Stopped before the first step, the optimisation returns the path without
// evaluating its loss (a timing of the whole path: wasted work once the budget
// that ends it is spent).
TEST(Optimise, AStopOrASpentDeadlineEndsTheStepsThere) {
    const Scene scene;
    std::size_t evaluations = 0;
    const auto timing = tarvox::planning::duration_and_length_loss(scene.limits, 0.1);
    const tarvox::planning::PathLoss loss = [&](const JointPath& path) {
        ++evaluations;
        return timing(path);
    };
    struct Case {
        const char* name;
        bool spent;    // a deadline that has passed
        long stop_at;  // the reading of `stop` that says stop (0: none)
    };
    for (const Case& c : {Case{"spent deadline", true, 0}, Case{"stop at once", false, 1},
                          Case{"stop at the tenth", false, 10}}) {
        SCOPED_TRACE(c.name);
        long readings = 0;
        std::size_t vertices = 0;
        const auto stop = [&](const JointPath& path) {
            vertices = path.size();
            return c.stop_at > 0 && ++readings >= c.stop_at;
        };
        const tarvox::planning::Deadline deadline =
            c.spent ? tarvox::planning::Deadline::after(0.0) : tarvox::planning::Deadline{};
        ShortcutSettings shortening;
        shortening.attempts = 1000;
        shortening.deadline = deadline;
        shortening.stop = stop;
        std::mt19937_64 random(3);
        const JointPath shortened =
            tarvox::planning::shortcut(scene.checker, scene.raw, shortening, random);
        scene.expect_free(shortened);
        if (c.stop_at > 0) {
            EXPECT_EQ(readings, c.stop_at);
            EXPECT_EQ(vertices, shortened.size());  // read with the path so far
        }
        readings = 0;
        evaluations = 0;
        OptimiseSettings optimising;
        optimising.max_steps = 1000;
        optimising.max_break_steps = 1000;
        optimising.deadline = deadline;
        optimising.stop = stop;
        const JointPath optimised = tarvox::planning::optimise(scene.checker, scene.raw, lower,
                                                               upper, loss, optimising, random);
        scene.expect_free(optimised);
        // `stop` is read before the path's first evaluation, then before each
        // step (one evaluation each).
        EXPECT_EQ(evaluations, c.stop_at > 1 ? static_cast<std::size_t>(c.stop_at - 1) : 0u);
        if (evaluations == 0) EXPECT_EQ(optimised, scene.raw);
    }
}

}  // namespace
