// The planning stages end to end on a catalogue arm with the FCL checker: a
// box blocks the straight joint-space segment; the path goes around it and the
// timed, sampled trajectory passes validation against the same checker.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/planning/rrt_connect.hpp"
#include "tarvox/planning/shortcut.hpp"
#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/planning/validate.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using namespace tarvox::planning;
using tarvox::Box;
using tarvox::Frame;
using tarvox::Obstacle;
using tarvox::Robot;
using tarvox::RobotArm;
using tarvox::collision::FclChecker;
using tarvox::collision::Scene;

TEST(PlanningPipeline, ArmAroundABoxIsValidated) {
    // The arm model is loaded by name from the catalogue and must be an arm.
    auto robot = std::dynamic_pointer_cast<RobotArm>(Robot::from_model("UniversalUR5e"));
    ASSERT_TRUE(robot);
    const Configuration start{-1.0, -1.2, 1.5, -1.8, -1.57, 0.0};
    const Configuration goal{1.0, -1.2, 1.5, -1.8, -1.57, 0.0};
    // Only the first joint differs between start and goal; this configuration lies halfway along
    // that joint.
    Configuration middle = start;
    middle[0] = 0.0;
    const Frame tcp = robot->calculate_tcp(middle);

    Scene scene;
    scene.robots = {robot};
    // A box of side 0.15 is centred at the halfway pose's tool frame, so the straight joint-space
    // segment passes through it.
    scene.obstacles = {Obstacle(Box{0.15f, 0.15f, 0.15f}, tcp, "000000", 0.0f)};
    scene.safety_margin = 0.005f;
    const FclChecker checker(scene);
    ASSERT_TRUE(checker.is_valid(start));
    ASSERT_TRUE(checker.is_valid(goal));
    // At 0.05 resolution the straight segment must collide, so the planner is forced to go around.
    ASSERT_FALSE(checker.is_segment_valid(start, goal, 0.05));

    JointLimits limits;
    limits.max_velocity = robot->max_velocity;
    limits.max_acceleration = robot->max_acceleration;
    limits.max_jerk = robot->max_jerk;
    limits.min_position = robot->min_position;
    limits.max_position = robot->max_position;

    // Three seeds; within each, one 30 s deadline is shared by every stage.
    for (std::uint64_t seed : {42u, 7u, 2024u}) {
        SCOPED_TRACE(seed);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::mt19937_64 random(seed);
        RrtSettings rrt;
        rrt.deadline = deadline;
        const auto path = rrt_connect(checker, start, goal, limits.min_position,
                                      limits.max_position, rrt, random);
        ASSERT_TRUE(path.has_value()) << to_string(path.error());
        ShortcutSettings shortcut_settings;
        shortcut_settings.deadline = deadline;
        JointPath shorter = shortcut(checker, *path, shortcut_settings, random);
        OptimiseSettings optimise_settings;
        optimise_settings.max_steps = 40;
        optimise_settings.deadline = deadline;
        // After shortcutting and optimising, the ends must be unchanged and the path no longer
        // than the one found, within rounding.
        shorter = optimise(checker, shorter, limits.min_position, limits.max_position,
                           duration_and_length_loss(limits, 0.1), optimise_settings, random);
        EXPECT_EQ(shorter.front(), start);
        EXPECT_EQ(shorter.back(), goal);
        EXPECT_LE(path_length(shorter), path_length(*path) * (1 + 1e-12));

        BlendOptions options;
        options.checker = &checker;
        // Given the checker, the blended path is planned around the same obstacles it was
        // validated against.
        const auto timed = BlendedPath::plan(shorter, limits, options);
        ASSERT_TRUE(timed.has_value());
        // The motion's duration must not exceed its stopping duration.
        EXPECT_LE(timed->duration(), timed->stopping_duration());
        const double dt = 0.004;
        const auto samples = sample(*timed, dt, start, goal);
        ASSERT_TRUE(samples.has_value());
        // Judged along the continuous motion, and from the samples alone.
        const auto valid = validate(*samples, dt, start, goal, limits, &checker, {}, &*timed);
        EXPECT_TRUE(valid.has_value()) << to_string(valid.error());
        const auto from_samples = validate(*samples, dt, start, goal, limits, &checker);
        EXPECT_TRUE(from_samples.has_value()) << to_string(from_samples.error());
    }
}

}  // namespace
