#include <gtest/gtest.h>

#include <memory>

#include "tarvox/motions/low_level_motion.hpp"
#include "tarvox/motions/path_following_motion.hpp"
#include "tarvox/robots/abb_yumi_irb14000.hpp"
#include "tarvox/robots/catalogue_models.hpp"

namespace {

using tarvox::Frame;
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
    EXPECT_EQ(LowLevelMotion(m.name, nullptr).start.position.size(), 0u);
}

TEST(LowLevelMotion, WithRobotStartsAndEndsAtItsCurrentPosition) {
    auto arm = Robot::from_model("UniversalUR5e");
    std::vector<double> q(arm->get_degrees_of_freedom(), 0.25);
    arm->set_state(q);
    const LowLevelMotion m("", arm);
    EXPECT_EQ(m.robot, arm);
    EXPECT_EQ(m.start.position, q);
    EXPECT_EQ(m.goal.position, q);
    EXPECT_EQ(m.start.velocity, std::vector<double>(q.size(), 0.0));
    EXPECT_EQ(m.start.origin.matrix(), Frame::Identity().matrix());
}

TEST(PathFollowingMotion, CopiesTheSegmentListAndSharesTheSegments) {
    auto segment = std::make_shared<LinearPath>(Frame(), Frame::from_translation(1, 0, 0));
    Path path(segment);
    auto arm = Robot::from_model("UniversalUR5e");
    PathFollowingMotion m("weld", arm, path, 0.05);
    path += path;
    EXPECT_EQ(m.path.segments.size(), 1u);
    EXPECT_EQ(m.path.segments[0], segment);
    EXPECT_EQ(m.path.length, 1.0);
    EXPECT_EQ(m.feasible_velocity, 0.05);
    EXPECT_TRUE(m.soft_failure && m.check_collision);
    EXPECT_FALSE(m.reference_config);
    EXPECT_EQ(m.robot_arm(), arm);
    // A dual-arm robot is not an arm.
    const PathFollowingMotion dual("", std::make_shared<tarvox::robots::ABBYuMiIRB14000>(), path);
    EXPECT_EQ(dual.robot_arm(), nullptr);
    EXPECT_EQ(dual.velocity, 50.0);
}

}  // namespace
