/*
 * Tests for Motion. Both constructors store the name, robot, start and goal, and leave the fields
 * read by the helper below at their defaults. Non-finite joint positions and orientation targets
 * are refused with TarvoxError by the constructors and setters, and a refused value leaves the
 * stored state unchanged. Fields assigned directly are caught only by check(). Setters swap in new
 * storage, so a shared_ptr taken earlier from storage() still sees the old value.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "error_message.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/motions/motion.hpp"
#include "tarvox/robots/robot.hpp"

namespace {

using tarvox::Motion;
using tarvox::Point;
using tarvox::PointOrRegion;
using tarvox::Region;
using tarvox::Robot;
using tarvox::Waypoint;
using V = std::vector<double>;

const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf_ = std::numeric_limits<double>::infinity();

// The three fields read through -> and then has_value() wrap an optional, so these checks look at
// the optional held inside.
void expect_defaults_apart_from_robot(const Motion& motion) {
    EXPECT_FALSE(motion.ignore_collisions);
    EXPECT_TRUE(motion.waypoints.empty());
    EXPECT_FALSE(motion.linear_retraction->has_value());
    EXPECT_FALSE(motion.linear_approach->has_value());
    EXPECT_EQ(motion.path_length_loss_weight, 0.1);
    EXPECT_EQ(motion.orientation_loss_weight, 0.0);
    EXPECT_EQ(motion.orientation_target, (std::array<double, 3>{0.0, 0.0, 1.0}));
    EXPECT_FALSE(motion.cartesian_tcp_speed_cutoff.has_value());
    EXPECT_FALSE(motion.initial_waypoints->has_value());
}

// The first constructor takes no robot and leaves it null. The second takes the robot as its
// second argument and accepts a Region as the start.
TEST(Motion, BothConstructorsTakeTheDocumentedDefaults) {
    const Motion plain("m", V{0.0}, Waypoint(V{1.0}));
    EXPECT_EQ(plain.name, "m");
    EXPECT_EQ(plain.robot, nullptr);
    EXPECT_EQ(std::get<V>(*plain.start), V{0.0});
    EXPECT_EQ(std::get<Waypoint>(*plain.goal).position, V{1.0});
    expect_defaults_apart_from_robot(plain);

    const auto robot = Robot::from_model("UniversalUR5e");
    const Motion with_robot("", robot, Region(V{0.0}, V{1.0}), V{1.0});
    EXPECT_EQ(with_robot.robot, robot);
    EXPECT_TRUE(std::holds_alternative<Region>(*with_robot.start));
    expect_defaults_apart_from_robot(with_robot);
    // Passing nullptr explicitly gives the same null robot as the constructor without one.
    EXPECT_EQ(Motion("", nullptr, V{}, V{}).robot, nullptr);
}

// Each bad value is run through every path that stores joint positions or the orientation target.
TEST(Motion, NonFiniteJointPositionsAndOrientationTargetsAreRefusedWhereStored) {
    for (double bad : {nan_, inf_, -inf_}) {
        EXPECT_THROW(Motion("", V{bad}, V{0.0}), tarvox::TarvoxError);
        EXPECT_THROW(Motion("", nullptr, V{0.0}, V{0.0, bad}), tarvox::TarvoxError);

        Motion motion("", V{0.0}, V{1.0});
        EXPECT_EQ(tarvox_error_message("point", [&] { motion.set_start(V{bad}); }),
                  "The values of a joint position must be finite.");
        // Only a non-empty message is required here; its wording is checked once, on set_start.
        EXPECT_NE(tarvox_error_message("point", [&] { motion.set_goal(V{bad}); }), "");
        EXPECT_NE(tarvox_error_message("point",
                                       [&] {
                                           // The bad value sits in the second waypoint, after a
                                           // valid one, and the whole list is still refused.
                                           motion.set_waypoints({V{0.0}, Point(V{bad})});
                                       }),
                  "");
        EXPECT_NE(tarvox_error_message(
                      "point", [&] { motion.set_initial_waypoints(std::vector<Point>{V{bad}}); }),
                  "");
        // Orientation errors use the "motion" category, while joint-position errors use "point".
        EXPECT_EQ(tarvox_error_message("motion",
                                       [&] {
                                           motion.set_orientation_target({0.0, bad, 1.0});
                                       }),
                  "The orientation target of a motion must be finite.");
        // Nothing was stored.
        EXPECT_EQ(std::get<V>(*motion.start), V{0.0});
        // Every failed setter above left its field as it was before the call.
        EXPECT_EQ(std::get<V>(*motion.goal), V{1.0});
        EXPECT_TRUE(motion.waypoints.empty());
        EXPECT_FALSE(motion.initial_waypoints->has_value());
        EXPECT_EQ(motion.orientation_target, (std::array<double, 3>{0.0, 0.0, 1.0}));

        // Fields assigned directly are checked by check().
        motion.orientation_target = {bad, 0.0, 0.0};
        // Direct assignment bypasses the setter's check, so the value is stored and only check()
        // throws.
        EXPECT_THROW(motion.check(), tarvox::TarvoxError);
    }
}

TEST(Motion, AssignmentPutsValuesIntoNewStorage) {
    Motion motion("", Waypoint(V{1.0}), V{0.0});
    // Keeps the shared_ptr to the current storage so it can be inspected after the setters run.
    const std::shared_ptr<PointOrRegion> old_start = motion.start.storage();
    const auto old_waypoints = motion.waypoints.storage();
    motion.set_start(V{2.0});
    motion.set_waypoints({V{3.0}});
    // The old storage still holds the old value, untouched.
    EXPECT_EQ(std::get<Waypoint>(*old_start).position, V{1.0});
    // The old waypoints storage is still the empty list the constructor made.
    EXPECT_TRUE(old_waypoints->empty());
    EXPECT_EQ(std::get<V>(*motion.start), V{2.0});
    EXPECT_EQ(std::get<V>(motion.waypoints[0]), V{3.0});
}

}  // namespace
