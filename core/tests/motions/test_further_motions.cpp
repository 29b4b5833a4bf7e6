/*
 * Checks the constructors and setters of four motion types. It covers their defaults with and
 * without a robot, and shows that a path-following motion copies its segment list but shares the
 * segment objects. It also checks that linear motions refuse non-finite joint values and keep
 * their old state when they do, and that a bimanual motion needs a dual-arm robot. Failures are
 * checked either by exception type or by the message text that tarvox_error_message returns for a
 * throwing lambda.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <variant>

#include "error_message.hpp"
#include "tarvox/motions/bimanual_motion.hpp"
#include "tarvox/motions/linear_motion.hpp"
#include "tarvox/motions/low_level_motion.hpp"
#include "tarvox/motions/path_following_motion.hpp"
#include "tarvox/robots/abb_yumi_irb14000.hpp"
#include "tarvox/robots/catalogue_models.hpp"
#include "tarvox/robots/dual_arm.hpp"

namespace {

using tarvox::BimanualMotion;
using tarvox::Frame;
using tarvox::LinearApproximation;
using tarvox::LinearMotion;
using tarvox::LinearPath;
using tarvox::LowLevelMotion;
using tarvox::Path;
using tarvox::PathFollowingMotion;
using tarvox::Robot;

TEST(LowLevelMotion, WithoutRobotStartsAndEndsEmpty) {
    const LowLevelMotion m("m");
    EXPECT_EQ(m.name, "m");
    EXPECT_TRUE(m.start.position.empty() && m.goal.position.empty());
    EXPECT_EQ(m.control_interface, LowLevelMotion::Position);
    EXPECT_EQ(m.synchronization, LowLevelMotion::Phase);
    EXPECT_EQ(m.duration_discretization, LowLevelMotion::Continuous);
    EXPECT_FALSE(m.minimum_duration);
    // A null robot behaves like no robot, so the start stays empty.
    EXPECT_EQ(LowLevelMotion(m.name, nullptr).start.position.size(), 0u);
}

TEST(LowLevelMotion, WithRobotLeavesTheStartUnsetAndEndsAtItsCurrentPosition) {
    auto arm = Robot::from_model("UniversalUR5e");
    // Every joint is set to 0.25, so the goal can be compared with q element by element.
    std::vector<double> q(arm->get_degrees_of_freedom(), 0.25);
    arm->set_state(q);
    const LowLevelMotion m("", arm);
    EXPECT_EQ(m.robot, arm);
    // Not set: the plan starts where the robot is then, or where a list's
    // previous motion ended.
    EXPECT_TRUE(m.start.position.empty());
    EXPECT_EQ(m.goal.position, q);
    // The goal is at rest, with zero velocity for each joint.
    EXPECT_EQ(m.goal.velocity, std::vector<double>(q.size(), 0.0));
    EXPECT_EQ(m.start.origin.matrix(), Frame::Identity().matrix());
}

TEST(PathFollowingMotion, CopiesTheSegmentListAndSharesTheSegments) {
    auto segment = std::make_shared<LinearPath>(Frame(), Frame::from_translation(1, 0, 0));
    Path path(segment);
    auto arm = Robot::from_model("UniversalUR5e");
    PathFollowingMotion m("weld", arm, path, 0.05);
    // Appending the path to itself after construction shows that the motion holds its own copy.
    // Its list still has one segment, and that segment is the same shared LinearPath object.
    path += path;
    EXPECT_EQ(m.path.segments.size(), 1u);
    EXPECT_EQ(m.path.segments[0], segment);
    // A length of 1.0 follows from the single segment, which runs from the identity frame to a
    // translation of 1 along x.
    EXPECT_EQ(m.path.length, 1.0);
    EXPECT_EQ(m.feasible_velocity, 0.05);
    EXPECT_TRUE(m.soft_failure && m.check_collision);
    EXPECT_FALSE(m.reference_config);
    EXPECT_EQ(m.robot_arm(), arm);
    // A dual-arm robot is not an arm.
    const PathFollowingMotion dual("", std::make_shared<tarvox::robots::ABBYuMiIRB14000>(), path);
    EXPECT_EQ(dual.robot_arm(), nullptr);
    // With no velocity passed, this constructor sets velocity to 50.0.
    EXPECT_EQ(dual.velocity, 50.0);
}

TEST(LinearMotion, IgnoresCollisionsOnlyWithoutARobot) {
    const std::vector<double> a{0.0, 0.1}, b{0.2, 0.3};
    const LinearMotion bare("", a, b);
    // With no robot there is nothing to check collisions against, so collisions are ignored;
    // approximation stays Never in both cases.
    EXPECT_TRUE(bare.ignore_collisions);
    EXPECT_EQ(bare.approximation, LinearApproximation::Never);
    const LinearMotion with_robot("m", Robot::from_model("UniversalUR5e"), a, b);
    EXPECT_FALSE(with_robot.ignore_collisions);
    EXPECT_EQ(with_robot.approximation, LinearApproximation::Never);
    // The goal is a variant, and a joint goal is held as std::vector<double>.
    EXPECT_EQ(std::get<std::vector<double>>(*with_robot.goal), b);
}

TEST(LinearMotion, NonFiniteJointPositionsAreRefusedAndStorageIsReplaced) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> bad{nan}, good{0.0};
    // A NaN in the start vector makes the constructor throw with this exact message.
    EXPECT_EQ(tarvox_error_message("point", [&] { LinearMotion("", bad, good); }),
              "The values of a joint position must be finite.");
    LinearMotion m("", std::vector<double>{0.0}, std::vector<double>{1.0});
    // Keeping the old storage handle shows that set_start replaces the storage instead of writing
    // into it, because the old handle still reads 0.0.
    const auto old = m.start.storage();
    m.set_start(tarvox::Waypoint({2.0}));
    EXPECT_EQ(std::get<std::vector<double>>(*old), std::vector<double>{0.0});
    EXPECT_THROW(m.set_goal(std::vector<double>{nan}), tarvox::TarvoxError);
    // A rejected set_goal leaves the earlier goal of 1.0 in place.
    EXPECT_EQ(std::get<std::vector<double>>(*m.goal), std::vector<double>{1.0});
}

TEST(BimanualMotion, TakesTheDocumentedDefaultsAndNeedsARobot) {
    auto left = std::make_shared<tarvox::robots::UniversalUR5e>();
    auto right = std::make_shared<tarvox::robots::UniversalUR5e>();
    auto dual = std::make_shared<tarvox::robots::DualArm>(left, right);
    const BimanualMotion m("bi", dual, {}, {});
    EXPECT_EQ(m.robot, dual);
    EXPECT_FALSE(m.is_coordinated);
    EXPECT_EQ(m.leader_arm, nullptr);
    EXPECT_TRUE(m.waypoints.empty());
    // Both members are reached through ->, and the optionals they point to are empty.
    EXPECT_FALSE(m.linear_retraction->has_value() || m.linear_approach->has_value());
    EXPECT_EQ(m.path_length_loss_weight, 0.1);
    // A null robot is refused at construction.
    EXPECT_EQ(tarvox_error_message("motion", [] { BimanualMotion("", nullptr, {}, {}); }),
              "A bimanual motion needs a dual-arm robot.");
}

}  // namespace
