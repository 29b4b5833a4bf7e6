/*
 * Tests the robot models: walking the sub-robots of single and dual arms, splitting one joint
 * vector between two arms, cloning, lookup by model name, and checks on speed factors and position
 * limits. They also cover how shared lists replace or rewrite their storage, and TCP acceleration
 * against a numeric derivative of TCP velocity. The rest covers where obstacles are placed and how
 * each link obstacle picks its link, plus the JSON description. Each test builds its own robots,
 * so no state carries over between tests.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tarvox/base/error.hpp"
#include "tarvox/robots/abb_yumi_irb14000.hpp"
#include "tarvox/robots/catalogue_models.hpp"
#include "tarvox/robots/dual_arm.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox {
namespace {

using robots::ABBYuMiIRB14000;
using robots::DualArm;

// A plain arm is its own single sub-robot: asking with nullptr gives the arm, and asking with the
// arm gives nullptr, so a walk over sub-robots visits it once.
TEST(RobotSubRobots, ArmIsItsOnlySubRobot) {
    auto arm = std::make_shared<robots::UniversalUR5e>();
    auto first = arm->next_sub_robot(nullptr);
    EXPECT_EQ(first, arm);
    EXPECT_EQ(arm->next_sub_robot(first), nullptr);
}

TEST(RobotSubRobots, DualArmGivesLeftThenRightThenNothing) {
    auto left = std::make_shared<robots::UniversalUR5e>();
    auto right = std::make_shared<robots::FrankaPanda>();
    auto dual = std::make_shared<DualArm>(left, right);
    auto first = dual->next_sub_robot(nullptr);
    EXPECT_EQ(first, left);
    auto second = dual->next_sub_robot(first);
    EXPECT_EQ(second, right);
    EXPECT_EQ(dual->next_sub_robot(second), nullptr);
    // The arms' shares of a joint position are as long as their degrees of freedom.
    std::uint64_t total = 0;
    // The walk starts from nullptr, passes each result back in and stops at nullptr; here it
    // visits the UR5e (6 joints) and the Panda (7), so 6 + 7 = 13.
    for (auto sub = dual->next_sub_robot(nullptr); sub; sub = dual->next_sub_robot(sub)) {
        total += sub->get_degrees_of_freedom();
    }
    EXPECT_EQ(total, dual->get_degrees_of_freedom());
    EXPECT_EQ(total, 13u);
}

// Either arm null, or the same arm object used as both sides, makes the constructor throw.
TEST(RobotDualArm, RefusesMissingOrRepeatedArms) {
    auto arm = std::make_shared<robots::UniversalUR5e>();
    EXPECT_THROW(DualArm(nullptr, arm), TarvoxError);
    EXPECT_THROW(DualArm(arm, nullptr), TarvoxError);
    EXPECT_THROW(DualArm(arm, arm), TarvoxError);
}

// YuMi has 14 joints, and the first 7 entries belong to the left arm; with q[i] = 0.01·i the left
// arm holds 0.00 to 0.06. Vectors of 13 or 15 values are refused.
TEST(RobotDualArm, SplitsJointVectors) {
    ABBYuMiIRB14000 yumi;
    std::vector<double> q(14);
    for (std::size_t i = 0; i < q.size(); ++i) q[i] = 0.01 * static_cast<double>(i);
    yumi.set_state(q);
    EXPECT_EQ(yumi.get_position(), q);
    EXPECT_EQ(yumi.left->get_position(), std::vector<double>(q.begin(), q.begin() + 7));
    EXPECT_THROW(yumi.set_state(std::vector<double>(13, 0.0)), TarvoxError);
    EXPECT_THROW(yumi.calculate_obstacles(std::vector<double>(15, 0.0)), TarvoxError);
    // The link obstacles of both arms (8 links each), left first.
    EXPECT_EQ(yumi.calculate_obstacles(q).size(),
              yumi.left->link_obstacles.size() + yumi.right->link_obstacles.size());
    // The last link obstacle of each 7-joint arm sits on link 7, one past the last joint index.
    EXPECT_EQ(yumi.left->link_obstacle_links().back(), 7u);
    EXPECT_EQ(yumi.right->link_obstacle_links().back(), 7u);
}

// The clone gets a new id and new arm objects that keep their derived type; writing the copy's
// max_velocity leaves the original unchanged, so the arms share no velocity vector.
TEST(RobotClone, CopiesAreIndependentWithNewIds) {
    ABBYuMiIRB14000 yumi;
    auto copy = std::dynamic_pointer_cast<ABBYuMiIRB14000>(yumi.clone());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->id, yumi.id);
    EXPECT_NE(copy->left, yumi.left);
    EXPECT_TRUE(std::dynamic_pointer_cast<ABBYuMiIRB14000::Arm>(copy->left));
    copy->left->max_velocity[0] = 0.1;
    EXPECT_NE(yumi.left->max_velocity[0], 0.1);
}

// Models are looked up by their class name, and an unknown name throws instead of returning null.
TEST(RobotFromModel, UnknownNameThrows) {
    EXPECT_THROW(Robot::from_model("NoSuchRobot"), TarvoxError);
    EXPECT_TRUE(
        std::dynamic_pointer_cast<robots::KukaKR6R700sixx>(Robot::from_model("KukaKR6R700sixx")));
}

// Zero, negative, just above one, NaN and infinity are each refused; max_velocity is compared
// afterwards to show a refused factor changes nothing.
TEST(RobotArmSpeed, RefusesBadFactors) {
    robots::UniversalUR5e arm;
    const auto v = arm.max_velocity;
    for (double factor :
         {0.0, -1.0, 1.0001, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(arm.set_speed(factor), TarvoxError) << factor;
    }
    EXPECT_EQ(arm.max_velocity, v);
}

// A fresh arm per case means only one joint has a bad bound at a time; indices 0, 2 and 5 lie
// within the UR5e's six joints, and both the limit check and inverse kinematics must throw.
TEST(RobotArmLimits, InfiniteOrNaNPositionLimitsAreRefusedWhereUsed) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const auto& [index, lower, upper] : std::vector<std::tuple<std::size_t, double, double>>{
             {0, -inf, 1.0}, {2, -1.0, inf}, {5, std::nan(""), 1.0}}) {
        robots::UniversalUR5e arm;
        const auto q = arm.default_position;
        arm.min_position[index] = lower;
        arm.max_position[index] = upper;
        EXPECT_THROW(arm.is_within_limits(q), TarvoxError) << index;
        EXPECT_THROW(arm.inverse_kinematics(arm.forward_kinematics(q), q), TarvoxError) << index;
    }
}

// Assigning a new list swaps in new storage: a holder of the old storage still sees its elements
// at the same address, with "link_0" first.
TEST(RobotArmSharedList, ReplacementKeepsOldStorage) {
    robots::UniversalUR5e arm;
    auto old_storage = arm.link_obstacles.storage();
    const Obstacle* first = &(*old_storage)[0];
    const std::size_t count = old_storage->size();
    arm.link_obstacles = std::vector<Obstacle>{};
    EXPECT_EQ(arm.link_obstacles.size(), 0u);
    EXPECT_EQ(&(*old_storage)[0], first);
    EXPECT_EQ(old_storage->size(), count);
    EXPECT_EQ(old_storage->at(0).name, "link_0");
    // Same-sized frame updates are written in place.
    auto frames = arm.link_frames.storage();
    // Moving the base by 1 in x rewrites the same-sized frame list in place, so the held storage
    // pointer stays valid and shows link frame 0 at x = 1.
    arm.set_base(Frame::from_translation(1, 0, 0), Frame::Identity());
    EXPECT_EQ(arm.link_frames.storage(), frames);
    EXPECT_DOUBLE_EQ((*frames)[0].translation().x(), 1.0);
}

// Central difference: TCP velocity at q ± h·qd with qd ± h·qdd, divided by 2h, approximates the
// TCP acceleration along that motion; with h = 1e-6 its error stays well under the 1e-5 tolerance.
TEST(RobotArmKinematics, TcpAccelerationMatchesDifferenceOfVelocity) {
    robots::FrankaPanda arm;
    arm.set_flange_to_tcp(Frame::from_translation(0.0, 0.05, 0.1));
    const std::vector<double> q{0.1, -0.4, 0.3, -1.8, 0.2, 1.4, 0.5};
    const std::vector<double> qd{0.3, -0.2, 0.5, 0.1, -0.4, 0.2, 0.6};
    const std::vector<double> qdd{0.5, 0.1, -0.3, 0.2, 0.4, -0.6, 0.1};
    const double h = 1e-6;
    std::vector<double> q_ahead(q), q_behind(q), qd_ahead(qd), qd_behind(qd);
    for (std::size_t i = 0; i < q.size(); ++i) {
        q_ahead[i] += h * qd[i];
        q_behind[i] -= h * qd[i];
        qd_ahead[i] += h * qdd[i];
        qd_behind[i] -= h * qdd[i];
    }
    const Eigen::Matrix<double, 6, 1> expected = (arm.calculate_tcp_velocity(q_ahead, qd_ahead) -
                                                  arm.calculate_tcp_velocity(q_behind, qd_behind)) /
                                                 (2 * h);
    const Twist actual = arm.calculate_tcp_acceleration(q, qd, qdd);
    EXPECT_LT((actual - expected).norm(), 1e-5);
    // set_state stores velocity and acceleration, and the getters must agree with the calculate_
    // functions to 1e-12.
    arm.set_state(q, qd, qdd);
    EXPECT_LT((arm.get_tcp_acceleration() - actual).norm(), 1e-12);
    EXPECT_LT((arm.get_tcp_velocity() - arm.calculate_tcp_velocity(q, qd)).norm(), 1e-12);
}

// calculate_obstacles lists the link obstacles first, then the end effector at index n, then the
// item at n+1. The arm is made with make_shared so each obstacle's weak robot pointer can lock
// back to it.
TEST(RobotArmObstacles, PlacedByLinkFramesAndAttachments) {
    auto arm = std::make_shared<robots::UniversalUR5e>();
    arm->set_end_effector(Obstacle("tool", Sphere{0.05f}));
    arm->set_item(Obstacle("item", Sphere{0.02f}));
    arm->set_flange_to_tcp(Frame::from_translation(0, 0, 0.2));
    const std::vector<double> q{0.3, -1.0, 1.2, 0.4, -0.8, 0.1};
    const auto obstacles = arm->calculate_obstacles(q);
    const std::size_t n = arm->link_obstacles.size();
    ASSERT_EQ(obstacles.size(), n + 2);
    const auto frames = arm->calculate_link_frames(q);
    const auto links = arm->link_obstacle_links();
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(obstacles[i].origin.isApprox(frames[links[i]] * arm->link_obstacles[i].origin));
        EXPECT_EQ(obstacles[i].robot.lock(), arm);
    }
    // The item sits at the TCP, and the end effector lies 0.2 from it, the length of the
    // flange-to-TCP offset set above.
    EXPECT_TRUE(obstacles[n + 1].origin.isApprox(arm->calculate_tcp(q)));
    EXPECT_NEAR((obstacles[n].origin.translation() - obstacles[n + 1].origin.translation()).norm(),
                0.2, 1e-12);
}

// Each link obstacle belongs to the link its tag "link=<i>" names, else to the
// link at its position in the list; the catalogue's carry the tag.
TEST(RobotArmObstacles, EachBelongsToTheLinkItNames) {
    // Every piece is offset 0.1 in y, so placing it with the wrong link frame changes its position
    // and fails the check.
    const auto obstacle = [](std::vector<std::string> tags) {
        return Obstacle("piece", Sphere{0.01f}, Frame::from_translation(0.0, 0.1, 0.0), "000000",
                        0.0f, std::move(tags));
    };
    struct Case {
        const char* what;
        std::vector<Obstacle> obstacles;
        std::vector<std::size_t> links;  // empty: refused
    };
    // "LINK=2" shows the tag key is matched without regard to case. The "red" tag is ignored, so
    // that obstacle takes link 1 from its position. The UR5e's links run 0 to 6, so link 7, and an
    // eighth untagged obstacle, are refused.
    const Case cases[] = {
        {"untagged, one per link", {obstacle({}), obstacle({}), obstacle({})}, {0, 1, 2}},
        {"tagged, several per link, any order",
         {obstacle({"link=4"}), obstacle({"LINK=2"}), obstacle({"link=4"}), obstacle({"link=0"})},
         {4, 2, 4, 0}},
        {"tagged and untagged", {obstacle({"link=6"}), obstacle({"red"})}, {6, 1}},
        {"a link beyond the arm", {obstacle({"link=7"})}, {}},
        {"a link that is no number", {obstacle({"link=two"})}, {}},
        {"a negative link", {obstacle({"link=-1"})}, {}},
        {"untagged beyond the last link", std::vector<Obstacle>(8, obstacle({})), {}},
    };
    const std::vector<double> q{0.3, -1.0, 1.2, 0.4, -0.8, 0.1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh arm per case, since each case replaces link_obstacles.
        auto arm = std::make_shared<robots::UniversalUR5e>();
        arm->link_obstacles = c.obstacles;
        if (c.links.empty()) {
            EXPECT_THROW(arm->link_obstacle_links(), TarvoxError);
            EXPECT_THROW(arm->calculate_obstacles(q), TarvoxError);
            continue;
        }
        EXPECT_EQ(arm->link_obstacle_links(), c.links);
        const auto frames = arm->calculate_link_frames(q);
        const auto placed = arm->calculate_obstacles(q);
        for (std::size_t k = 0; k < c.links.size(); ++k)
            EXPECT_TRUE(placed[k].origin.isApprox(frames[c.links[k]] * c.obstacles[k].origin));
    }
    // The catalogue's obstacles: named and tagged after their link, link by link.
    const robots::UniversalUR5e arm;
    // In the catalogue UR5e each obstacle is named after its link, the links never decrease, and
    // the last equals number_joints (6).
    const auto links = arm.link_obstacle_links();
    ASSERT_EQ(links.size(), arm.link_obstacles.size());
    for (std::size_t k = 0; k < links.size(); ++k) {
        EXPECT_EQ(arm.link_obstacles[k].name, "link_" + std::to_string(links[k]));
        if (k > 0) EXPECT_LE(links[k - 1], links[k]);
    }
    EXPECT_EQ(links.back(), arm.number_joints);
}

// Besides kind, name, model and 14 degrees of freedom, each arm entry has 7 positions and 8 link
// frames, one more than its joints. Its base is written as 16 numbers, a 4×4 matrix, and
// end_effector is null when none is set.
TEST(RobotJson, DescribesArmsAndDualArms) {
    ABBYuMiIRB14000 yumi;
    yumi.name = "yumi";
    nlohmann::json json;
    yumi.to_json(json);
    EXPECT_EQ(json["kind"], "dual_arm");
    EXPECT_EQ(json["name"], "yumi");
    EXPECT_EQ(json["model"], "ABBYuMiIRB14000");
    EXPECT_EQ(json["degrees_of_freedom"], 14);
    ASSERT_EQ(json["arms"].size(), 2u);
    const auto& left = json["arms"][0];
    EXPECT_EQ(left["kind"], "arm");
    EXPECT_EQ(left["position"].size(), 7u);
    EXPECT_EQ(left["link_frames"].size(), 8u);
    EXPECT_EQ(left["base"].size(), 16u);
    EXPECT_EQ(left["joint_types"][0], "revolute");
    EXPECT_TRUE(left["end_effector"].is_null());
}

}  // namespace
}  // namespace tarvox
