// Environment: its fixed robot order, lookups, snapshot collision model and the
// checkers it builds for the planner.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "error_message.hpp"
#include "tarvox/planning/environment.hpp"
#include "tarvox/robots/robot.hpp"

namespace {

using tarvox::Environment;
using tarvox::Frame;
using tarvox::Robot;

// Every robot built here is the same catalogue model, so only its name and its base offset x along
// the x axis tell robots apart; two calls with one name still give two distinct robots.
std::shared_ptr<Robot> named(const std::string& name, double x = 0.0) {
    auto robot = Robot::from_model("UniversalUR5e");
    robot->name = name;
    robot->set_base(Frame::from_translation(x, 0.0, 0.0), Frame::Identity());
    return robot;
}

TEST(Environment, RobotsInNameThenInsertionOrder) {
    // Robots of one name keep the order they were made in, whatever the set's
    // (address) order.
    auto c = named("c"), a1 = named("a"), b = named("b"), a2 = named("a");
    // The set orders by pointer, so the order written here is not what the environment receives;
    // the expected order a1, a2, b, c comes from sorting by name and then, for the two robots
    // named "a", by the order they were made in.
    Environment env(std::set<std::shared_ptr<Robot>>{c, a2, b, a1});
    const auto robots = env.get_robots();
    ASSERT_EQ(robots.size(), 4u);
    EXPECT_EQ(robots[0], a1);
    EXPECT_EQ(robots[1], a2);
    EXPECT_EQ(robots[2], b);
    EXPECT_EQ(robots[3], c);
    // With two robots named "a", lookup by name is expected to return the first in the fixed
    // order, a1.
    EXPECT_EQ(env.get_robot("a"), a1);
    // Lookup without a name is expected to fail when there is more than one robot, and its message
    // carries the count, here "4 robots".
    EXPECT_NE(tarvox_error_message("environment", [&] { env.get_robot(); }).find("4 robots"),
              std::string::npos);
    EXPECT_NE(tarvox_error_message("environment", [&] { env.get_robot("zed"); }).find("zed"),
              std::string::npos);
    // A null robot is refused at construction, whether it comes alone or inside a set.
    EXPECT_THROW(Environment(std::set<std::shared_ptr<Robot>>{a1, nullptr}), tarvox::TarvoxError);
    EXPECT_THROW(Environment(std::shared_ptr<Robot>()), tarvox::TarvoxError);
}

TEST(Environment, CheckersForRobotSetsHoldTheOthersFixed) {
    auto a = named("a"), b = named("b", 1.2);
    Environment env(std::set<std::shared_ptr<Robot>>{a, b});
    auto both = env.make_checker({a, b});
    // Each UR5e adds six joints to the checker, so two planning robots give 12 and b alone gives
    // 6.
    EXPECT_EQ(both->dimension(), 12u);
    auto only_b = env.make_checker({b});
    EXPECT_EQ(only_b->dimension(), 6u);
    // With a at the origin and b 1.2 along x, both in default pose, b's default configuration is
    // expected to be free.
    EXPECT_TRUE(only_b->is_valid(b->get_default_position()));
    // b reaches out along -x at zero; a turned round towards b meets it.
    auto q = a->get_default_position();
    // Turning a's first joint by about half a turn points it towards b.
    q[0] = 3.14159;
    a->set_state(q);
    EXPECT_TRUE(env.make_checker({b})->is_valid(b->get_default_position()));  // not updated
    // Only this call moves a in the environment's model, so a checker built after it sees a turned
    // and b's default pose now collides.
    env.update_joint_position(a, q);
    EXPECT_FALSE(env.make_checker({b})->is_valid(b->get_default_position()));
    // A robot the environment does not hold is refused, and the message quotes its name.
    auto stranger = named("s");
    EXPECT_NE(
        tarvox_error_message("environment", [&] { env.make_checker({stranger}); }).find("'s'"),
        std::string::npos);
}

TEST(Environment, ModelFollowsOnlyAfterUpdates) {
    auto arm = named("arm");
    Environment env(arm);
    const auto q = arm->get_default_position();
    // A sphere of radius 0.05 at (5, 5, 5) is far from the arm, so the first check finds no
    // collision.
    auto sphere = env.add_obstacle(tarvox::Sphere{0.05f}, Frame::from_translation(5, 5, 5));
    EXPECT_FALSE(env.check_collision(arm, q));
    auto checker = env.make_checker({arm});
    // Moving the obstacle in place is not seen by check_collision until update_fixed_obstacles is
    // called.
    sphere->origin = Frame::from_translation(0.0, 0.0, 0.1);
    EXPECT_FALSE(env.check_collision(arm, q));
    env.update_fixed_obstacles();
    EXPECT_TRUE(env.check_collision(arm, q));
    EXPECT_TRUE(checker->is_valid(q));  // a checker keeps its snapshot
    // A bad change is refused as a whole.
    sphere->collision = tarvox::Sphere{-1.0f};
    // The negative radius makes the update throw, and the next check shows the earlier moved
    // sphere is still in the model.
    EXPECT_THROW(env.update_fixed_obstacles(), tarvox::TarvoxError);
    EXPECT_TRUE(env.check_collision(arm, q));
    // Removal takes effect at once, without a further update_fixed_obstacles call.
    env.remove_obstacle(sphere);
    EXPECT_FALSE(env.check_collision(arm, q));
}

TEST(Environment, Cameras) {
    Environment env(named("arm"));
    // Without any camera the default lookup throws rather than returning null.
    EXPECT_THROW(env.get_camera(), tarvox::TarvoxError);
    const tarvox::Intrinsics intrinsics(500.0, 500.0, 320.0, 240.0, 640, 480);
    auto left = std::make_shared<tarvox::Camera>("m", "left", Frame::Identity(), intrinsics);
    left->tags = {"stereo"};
    auto right = std::make_shared<tarvox::Camera>("m", "right", Frame::Identity(), intrinsics);
    right->tags = {"stereo"};
    env.add_camera(left);
    env.add_camera(right);
    // Adding left a second time is expected to leave one entry for it, since the tag query below
    // still finds only two cameras.
    env.add_camera(left);
    EXPECT_EQ(env.get_camera(), left);
    EXPECT_EQ(env.get_camera("right"), right);
    // A tag lookup returns the first camera added with that tag, or null when none has it; the
    // plural form returns all.
    EXPECT_EQ(env.get_camera_by_tag("stereo"), left);
    EXPECT_EQ(env.get_camera_by_tag("mono"), nullptr);
    EXPECT_EQ(env.get_cameras_by_tag("stereo").size(), 2u);
    EXPECT_NE(tarvox_error_message("environment", [&] { env.get_camera("top"); }).find("top"),
              std::string::npos);
}

}  // namespace

namespace {

TEST(Environment, WaypointsByNameAndTag) {
    Environment env(named("arm"));
    EXPECT_TRUE(env.get_waypoints().empty());
    tarvox::Waypoint home(std::vector<double>{0, 0, 0, 0, 0, 0});
    home.name = "home";
    home.tags = {"start"};
    tarvox::CartesianWaypoint pick(Frame::from_translation(0.4, 0, 0.3));
    pick.name = "pick";
    pick.tags = {"start", "tool"};
    // A bare joint vector can be added as a waypoint without a name or tags.
    env.add_waypoint(std::vector<double>{1, 2, 3, 4, 5, 6});
    env.add_waypoint(home);
    env.add_waypoint(pick);
    EXPECT_EQ(env.get_waypoints().size(), 3u);
    EXPECT_EQ(std::get<tarvox::Waypoint>(env.get_waypoint("home")).position, home.position);
    // "home" and "pick" both carry "start"; the single lookup gives the earlier added one, and an
    // unknown tag gives an empty optional.
    EXPECT_EQ(std::get<tarvox::Waypoint>(*env.get_waypoint_by_tag("start")).name, "home");
    EXPECT_EQ(env.get_waypoints_by_tag("start").size(), 2u);
    EXPECT_FALSE(env.get_waypoint_by_tag("none").has_value());
    EXPECT_NE(tarvox_error_message("environment", [&] { env.get_waypoint("place"); }).find("place"),
              std::string::npos);
    // A NaN joint value is refused.
    EXPECT_THROW(env.add_waypoint(std::vector<double>{std::nan("")}), tarvox::TarvoxError);
}

}  // namespace
