/*
 * Tests for maps keyed by robot. A RobotKeyedMap keyed by robot pointer is turned into a
 * MultiRobotPoint or MultiRobotLinearSection keyed by robot name, and iteration follows byte-wise
 * name order. Two robots with the same name collapse into one entry, holding the value of the
 * robot at the lower address. A null robot and non-finite joint positions are refused. The file
 * also pins the LinearSection defaults and two LinearApproximation values.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "error_message.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/motions/linear_section.hpp"
#include "tarvox/motions/point.hpp"
#include "tarvox/robots/robot.hpp"

namespace {

using tarvox::CartesianWaypoint;
using tarvox::Frame;
using tarvox::LinearSection;
using tarvox::MultiRobotLinearSection;
using tarvox::MultiRobotPoint;
using tarvox::Robot;
using tarvox::TarvoxError;
using tarvox::Waypoint;
using tarvox::points::RobotKeyedMap;
using tarvox::points::RobotPoint;
using V = std::vector<double>;

// Each call builds a separate UR5e robot object, so tests can give different robots the same name.
std::shared_ptr<Robot> robot_named(const std::string& name) {
    auto robot = Robot::from_model("UniversalUR5e");
    robot->name = name;
    return robot;
}

TEST(RobotMap, StoresValuesUnderRobotNamesInNameOrder) {
    // Names compare byte-wise: "B" < "a" < "ab" (a shorter name before a longer one).
    const RobotKeyedMap<RobotPoint> by_robot{
        {robot_named("ab"), V{1.0}},
        {robot_named("B"), Waypoint(V{2.0})},
        {robot_named("a"), CartesianWaypoint(Frame::from_translation(0.0, 0.0, 3.0))},
    };
    // Joint positions, a Waypoint and a CartesianWaypoint can each be stored under a robot.
    const MultiRobotPoint point(by_robot);
    std::vector<std::string> names;
    for (const auto& [name, value] : point) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab"}));
    EXPECT_EQ(std::get<V>(point.entries().at("ab")), V{1.0});
    EXPECT_EQ(std::get<Waypoint>(point.entries().at("B")).position, V{2.0});
    EXPECT_DOUBLE_EQ(
        std::get<CartesianWaypoint>(point.entries().at("a")).position.translation().z(), 3.0);
    // A default-constructed point holds no entries.
    EXPECT_TRUE(MultiRobotPoint().empty());
}

TEST(RobotMap, RobotsWithOneNameKeepTheValueOfTheLowerAddress) {
    auto first = robot_named("arm");
    auto second = robot_named("arm");
    RobotKeyedMap<LinearSection> by_robot;
    by_robot[first].speed = 0.25;
    by_robot[second].speed = 0.75;
    // Which robot wins depends on where the two objects were allocated, so the expected speed is
    // worked out at run time.
    const double expected = first.get() < second.get() ? 0.25 : 0.75;
    const MultiRobotLinearSection sections(by_robot);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections.begin()->first, "arm");
    EXPECT_EQ(sections.begin()->second.speed, expected);
}

TEST(RobotMap, RefusesAnEmptyRobotAndNonFiniteJointPositions) {
    // The key is a null robot pointer; the conversion below must throw.
    RobotKeyedMap<RobotPoint> no_robot{{nullptr, V{1.0}}};
    EXPECT_NE(tarvox_error_message("point", [&] { MultiRobotPoint{no_robot}; }), "");
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        RobotKeyedMap<RobotPoint> by_robot{{robot_named("a"), V{0.0, bad}}};
        // The error message is the same one Motion gives for bad joint positions.
        EXPECT_EQ(tarvox_error_message("point", [&] { MultiRobotPoint{by_robot}; }),
                  "The values of a joint position must be finite.");
    }
}

// With no arguments, a section has an identity offset, speed 1.0, approximation Never and smooth
// transitions on.
TEST(LinearSection, Defaults) {
    const LinearSection section;
    EXPECT_TRUE(section.offset.isApprox(Frame::Identity()));
    EXPECT_EQ(section.speed, 1.0);
    EXPECT_EQ(section.approximation, tarvox::LinearApproximation::Never);
    EXPECT_TRUE(section.smooth_transition);
    // The numeric values of the enumerators are fixed: NearSingularity is 1 and Always is 2.
    EXPECT_EQ(static_cast<int>(tarvox::LinearApproximation::Always), 2);
    EXPECT_EQ(static_cast<int>(tarvox::LinearApproximation::NearSingularity), 1);
}

}  // namespace
