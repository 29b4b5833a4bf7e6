// The planner's settings: a value that its stages cannot use is refused by the
// plan with a TarvoxError that names the setting.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "error_message.hpp"
#include "tarvox/planning/planner.hpp"
#include "tarvox/robots/robot.hpp"

namespace {

using tarvox::Planner;
using tarvox::PointOrRegion;
using tarvox::Robot;

TEST(Planner, StepCountHeldAsAFloatMustBeWhole) {
    Planner planner(Robot::from_model("UniversalUR5e"), 0.004);
    const PointOrRegion start = std::vector<double>{-1.0, -1.2, 1.5, -1.8, -1.57, 0.0};
    const PointOrRegion goal = std::vector<double>{1.0, -1.2, 1.5, -1.8, -1.57, 0.0};
    planner.pre_max_steps = 100.5;
    const std::string message =
        tarvox_error_message("planner", [&] { (void)planner.plan(start, goal); });
    EXPECT_NE(message.find("pre_max_steps is a number of steps: it must be a whole number, "
                           "not 100.5"),
              std::string::npos)
        << message;
    planner.pre_max_steps = 100.0;
    EXPECT_TRUE(planner.plan(start, goal).has_value());
}

}  // namespace
