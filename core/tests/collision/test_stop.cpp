// A spent budget (StopWhen) ends the checks that can take long: the certified
// and the sampled segment walk between states, a depth map's distance query
// between triangles, a mesh's and a point cloud's between the triangles and
// cells they measure. Each answers on the safe side once told to stop, and does
// not go on reading.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/collision/stop.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using tarvox::Frame;
using tarvox::Obstacle;
using tarvox::collision::FclChecker;
using tarvox::collision::Scene;
using tarvox::collision::StopWhen;

// A test that says stop from its `at`-th reading on, counting readings.
struct Counter {
    long readings{0};
    long at{0};
    StopWhen guard() {
        return StopWhen([this] { return ++readings >= at; });
    }
};

std::shared_ptr<tarvox::RobotArm> arm(const char* model) {
    return std::dynamic_pointer_cast<tarvox::RobotArm>(tarvox::Robot::from_model(model));
}

TEST(StopWhen, GuardsNestAndEnd) {
    EXPECT_FALSE(StopWhen::requested());
    {
        StopWhen outer([] { return true; });
        EXPECT_TRUE(StopWhen::requested());
        {
            StopWhen inner([] { return false; });
            EXPECT_FALSE(StopWhen::requested());
        }
        EXPECT_TRUE(StopWhen::requested());
    }
    EXPECT_FALSE(StopWhen::requested());
}

// A long free segment at a fine resolution: thousands of steps without a
// stop; told to stop at the tenth reading, the walk answers "not free" there.
TEST(StopWhen, SegmentChecksEndAtTheReadingThatSaysStop) {
    auto robot = arm("UniversalUR5e");
    Scene scene;
    scene.robots = {robot};
    FclChecker checker(scene);
    const std::vector<double> a{-1.0, -1.2, 1.5, -1.8, -1.57, 0.0};
    const std::vector<double> b{1.0, -1.2, 1.5, -1.8, -1.57, 0.0};
    for (const bool certified : {true, false}) {
        SCOPED_TRACE(certified ? "certified" : "sampled");
        const auto check = [&] {
            return certified ? checker.is_segment_valid(a, b, 1e-4)
                             : checker.is_segment_valid_sampled(a, b, 1e-4);
        };
        Counter never{0, 1L << 60};
        {
            const StopWhen guard = never.guard();
            EXPECT_TRUE(check());
        }
        EXPECT_GT(never.readings, 1000);
        Counter soon{0, 10};
        {
            const StopWhen guard = soon.guard();
            EXPECT_FALSE(check());
        }
        EXPECT_EQ(soon.readings, 10);  // the test's readings: every kStride-th check
        EXPECT_TRUE(check());          // no guard: no budget
    }
}

// An arm with a convex end effector just above a fine depth map: its
// clearance query measures hundreds of triangles, reading the test between
// them; told to stop, it answers zero (not free) at once.
TEST(StopWhen, DepthMapQueriesEndBetweenTriangles) {
    auto robot = arm("UniversalUR5e");
    const tarvox::Convex block(
        std::vector<Eigen::Vector3d>{
            {-0.03, -0.03, 0.0}, {0.03, -0.03, 0.0}, {0.0, 0.03, 0.0}, {0.0, 0.0, 0.1}},
        std::vector<tarvox::Convex::Triangle>{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
    robot->set_end_effector(Obstacle(block, Frame()));
    const std::vector<double> q{0.0, -1.2, 1.5, -1.8, -1.57, 0.0};  // the tool down
    // The map's highest points 1 cm below the end effector's lowest corner.
    const Frame flange = robot->calculate_tcp(q) * robot->get_flange_to_tcp().inverse();
    Eigen::Vector3d low = flange * block.vertices.front();
    for (const auto& v : block.vertices)
        if ((flange * v).z() < low.z()) low = flange * v;
    tarvox::DepthMap map;
    map.x = map.y = 0.2f;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> height(0.0, 0.02);
    map.depths.assign(400, std::vector<double>(400));
    for (auto& row : map.depths)
        for (auto& d : row) d = height(rng);
    Scene alone, scene;
    alone.robots = scene.robots = {robot};
    scene.obstacles = {Obstacle(map, Frame::from_translation(low.x(), low.y(), low.z() - 0.03))};
    const FclChecker self(alone), checker(scene);
    for (const bool closed_form : {true, false}) {
        SCOPED_TRACE(closed_form ? "closed form" : "FCL's shapes");
        FclChecker checker(scene);
        checker.set_closed_form(closed_form);
        const double clearance = checker.clearance(q);
        ASSERT_GT(clearance, 0.0);
        ASSERT_LT(clearance, self.clearance(q));  // the map is nearest
        Counter never{0, 1L << 60};
        {
            const StopWhen guard = never.guard();
            EXPECT_DOUBLE_EQ(checker.clearance(q), clearance);
        }
        EXPECT_GT(never.readings, 20);
        Counter soon{0, 3};
        {
            const StopWhen guard = soon.guard();
            EXPECT_LE(checker.clearance(q), 0.0);
        }
        EXPECT_LT(soon.readings, never.readings / 4);
    }
}

// A convex end effector just above a fine mesh and a dense point cloud: a
// clearance query reads the test before each triangle or cell it measures;
// told to stop, it answers zero (not free) at once.
TEST(StopWhen, MeshAndCloudQueriesEndBetweenLeaves) {
    auto robot = arm("UniversalUR5e");
    const tarvox::Convex block(
        std::vector<Eigen::Vector3d>{
            {-0.03, -0.03, 0.0}, {0.03, -0.03, 0.0}, {0.0, 0.03, 0.0}, {0.0, 0.0, 0.1}},
        std::vector<tarvox::Convex::Triangle>{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
    const std::vector<double> q{0.0, -1.2, 1.5, -1.8, -1.57, 0.0};  // the tool down
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> height(0.0, 0.01);
    // 0.2 x 0.2 m of bumps up to 1 cm, in triangles of 2 mm and points 2 mm apart.
    constexpr int side = 100;
    tarvox::MeshFile mesh;
    tarvox::PointCloud cloud;
    cloud.resolution = 0.002f;
    for (int i = 0; i <= side; ++i) {
        for (int j = 0; j <= side; ++j) {
            const Eigen::Vector3d p(0.002 * i - 0.1, 0.002 * j - 0.1, height(rng));
            mesh.vertices.push_back(p);
            cloud.points.push_back({float(p.x()), float(p.y()), float(p.z())});
        }
    }
    const auto at = [](int i, int j) { return std::size_t(i * (side + 1) + j); };
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    const std::vector<std::pair<const char*, Obstacle::Geometry>> shapes = {{"mesh", mesh},
                                                                            {"cloud", cloud}};
    robot->set_end_effector(Obstacle(block, Frame()));
    // The surface's highest points 1 cm below the lowest point of the tool.
    const Frame flange = robot->calculate_tcp(q) * robot->get_flange_to_tcp().inverse();
    Eigen::Vector3d low = flange * block.vertices.front();
    for (const auto& v : block.vertices)
        if ((flange * v).z() < low.z()) low = flange * v;
    {
        for (const auto& [name, shape] : shapes) {
            SCOPED_TRACE(name);
            Scene alone, scene;
            alone.robots = scene.robots = {robot};
            scene.obstacles = {
                Obstacle(shape, Frame::from_translation(low.x(), low.y(), low.z() - 0.02))};
            const FclChecker self(alone), checker(scene);
            const double clearance = checker.clearance(q);
            ASSERT_GT(clearance, 0.0);
            ASSERT_LT(clearance, self.clearance(q));  // the surface is nearest
            Counter never{0, 1L << 60};
            {
                const StopWhen guard = never.guard();
                EXPECT_DOUBLE_EQ(checker.clearance(q), clearance);
            }
            EXPECT_GE(never.readings, 1);
            // Told to stop at the first reading, the query ends there.
            Counter first{0, 1};
            {
                const StopWhen guard = first.guard();
                EXPECT_LE(checker.clearance(q), 0.0);
            }
            EXPECT_EQ(first.readings, 1);
        }
    }
}

}  // namespace
