// The obstacle side of the collision model: depth maps as height fields against
// the same triangles as an FCL mesh, FCL's build failures, and the obstacle set
// that checkers share with their environment.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tarvox/base/error.hpp"
#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/collision/height_field.hpp"
#include "tarvox/planning/environment.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using Eigen::Vector3d;
using tarvox::Frame;
using tarvox::Obstacle;
using tarvox::collision::FclChecker;
using tarvox::collision::Scene;

std::shared_ptr<tarvox::RobotArm> ur5e() {
    return std::dynamic_pointer_cast<tarvox::RobotArm>(tarvox::Robot::from_model("UniversalUR5e"));
}

// The surface of a depth map as a plain triangle mesh, built as the height field
// describes it.
tarvox::MeshFile as_mesh(const tarvox::DepthMap& map) {
    tarvox::MeshFile mesh;
    const std::size_t rows = map.depths.size(), cols = map.depths.front().size();
    auto coord = [](std::size_t i, std::size_t n, double size) {
        return -0.5 * size + size * double(i) / double(n - 1);
    };
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
            mesh.vertices.emplace_back(coord(i, rows, map.x), coord(j, cols, map.y),
                                       map.depths[i][j]);
    auto usable = [&](std::size_t i, std::size_t j) { return map.depths[i][j] <= map.max_depth; };
    for (std::size_t i = 0; i + 1 < rows; ++i) {
        for (std::size_t j = 0; j + 1 < cols; ++j) {
            const std::size_t v = i * cols + j;
            if (usable(i, j) && usable(i, j + 1) && usable(i + 1, j))
                mesh.triangles.push_back({v, v + 1, v + cols});
            if (usable(i + 1, j + 1) && usable(i + 1, j) && usable(i, j + 1))
                mesh.triangles.push_back({v + cols + 1, v + cols, v + 1});
        }
    }
    return mesh;
}

TEST(HeightField, TriangleDistancesAgreeWithSampling) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const Vector3d p0(u(rng), u(rng), u(rng)), p1(u(rng), u(rng), u(rng)),
            p2(u(rng), u(rng), u(rng)), a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
        // Dense samples of the segment and the triangle bound the distance from above.
        double sampled = std::numeric_limits<double>::infinity();
        const int n = 60;
        for (int s = 0; s <= n; ++s) {
            const Vector3d q = a + (b - a) * (double(s) / n);
            for (int i = 0; i <= n; ++i)
                for (int j = 0; i + j <= n; ++j)
                    sampled = std::min(sampled, (p0 + (p1 - p0) * (double(i) / n) +
                                                 (p2 - p0) * (double(j) / n) - q)
                                                    .norm());
        }
        const double d = tarvox::collision::segment_triangle_distance(a, b, p0, p1, p2);
        EXPECT_LE(d, sampled + 1e-12) << trial;
        EXPECT_GE(d, sampled - 0.05) << trial;
        EXPECT_LE(tarvox::collision::point_triangle_distance(a, p0, p1, p2),
                  (a - p0).norm() + 1e-12);
    }
    // Through the middle, and in the plane.
    const Vector3d p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
    EXPECT_EQ(
        tarvox::collision::segment_triangle_distance({0.2, 0.2, -1}, {0.2, 0.2, 1}, p0, p1, p2),
        0.0);
    EXPECT_NEAR(tarvox::collision::segment_triangle_distance({2, 0, 0}, {2, 1, 0}, p0, p1, p2), 1.0,
                1e-15);
}

// Random depth maps (some depths beyond the maximum) beside an arm of
// capsules and one of convex pieces: the checker with the height field
// answers as with the same triangles as an FCL mesh, in its closed-form path
// and in FCL's general narrow phase.
TEST(HeightField, CheckerAgreesWithTheSameMesh) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> depth(-0.15, 0.15), unit(0.0, 1.0);
    int hits = 0, total = 0;
    for (int map_index = 0; map_index < 8; ++map_index) {
        SCOPED_TRACE(map_index);
        auto robot = std::dynamic_pointer_cast<tarvox::RobotArm>(
            tarvox::Robot::from_model(map_index < 4 ? "UniversalUR5e" : "ABBIRB1600612"));
        tarvox::DepthMap map;
        map.x = 0.8f;
        map.y = 0.6f;
        map.max_depth = 0.12f;
        const std::size_t rows = 9 + map_index * 7, cols = 7 + map_index * 5;
        map.depths.assign(rows, std::vector<double>(cols));
        for (auto& row : map.depths)
            for (auto& d : row) d = unit(rng) < 0.1 ? 1.0 : depth(rng);
        const Frame pose = Frame::from_euler(0.3, 0.1 * map_index, 0.3, 0.3, 1.2, 0.2);
        Scene with_field, with_mesh;
        with_field.robots = with_mesh.robots = {robot};
        with_field.obstacles = {Obstacle(map, pose, "000000", 0.01f * float(map_index % 2))};
        with_mesh.obstacles = {
            Obstacle(as_mesh(map), pose, "000000", 0.01f * float(map_index % 2))};
        FclChecker field(with_field), mesh(with_mesh), field_general(with_field);
        field_general.set_closed_form(false);
        for (int trial = 0; trial < 300; ++trial) {
            std::vector<double> q(6);
            for (std::size_t i = 0; i < 6; ++i) q[i] = (unit(rng) * 2.0 - 1.0) * 2.5;
            const double expected = mesh.clearance(q);
            EXPECT_NEAR(std::max(field.clearance(q), 0.0), std::max(expected, 0.0), 1e-5);
            // FCL's general narrow phase (GJK) on either side agrees to about 1e-4.
            EXPECT_NEAR(std::max(field_general.clearance(q), 0.0), std::max(expected, 0.0), 2e-4);
            if (std::abs(expected) < 1e-5) continue;
            EXPECT_EQ(field.is_valid(q), mesh.is_valid(q)) << map_index << " " << trial;
            EXPECT_EQ(field_general.is_valid(q), mesh.is_valid(q)) << map_index << " " << trial;
            hits += mesh.is_valid(q) ? 0 : 1;
            ++total;
        }
    }
    EXPECT_GT(hits, 30);
    EXPECT_LT(hits, total - 30);
}

TEST(HeightField, TooLargeAMapIsRefusedByName) {
    tarvox::DepthMap map;
    map.x = map.y = 1.0f;
    map.depths.assign(4097, std::vector<double>(4096, 0.0));
    Obstacle o("floor", map);
    try {
        o.validate();
        FAIL() << "accepted";
    } catch (const tarvox::TarvoxError& e) {
        EXPECT_NE(e.message.find("\"floor\""), std::string::npos) << e.message;
        EXPECT_NE(e.message.find("4097 x 4096"), std::string::npos) << e.message;
    }
}

// A mesh whose bounding volumes cannot be allocated (an address-space limit in
// a child process): an error, never a model that a query would read past.
TEST(MeshModel, AllocationFailureIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
#endif
#endif
    tarvox::MeshFile mesh;
    const std::size_t n = 1000;  // a grid of n x n vertices, 2 (n - 1)^2 triangles
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) mesh.vertices.emplace_back(double(i), double(j), 0.0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t j = 0; j + 1 < n; ++j) {
            mesh.triangles.push_back({i * n + j, i * n + j + 1, (i + 1) * n + j});
            mesh.triangles.push_back({(i + 1) * n + j + 1, (i + 1) * n + j, i * n + j + 1});
        }
    }
    Obstacle obstacle("big", std::move(mesh));
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for the triangles and vertices, not for about 1 GB of bounding volumes.
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(300) << 20);
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_AS, &r);
        try {
            auto compiled = tarvox::collision::compile_obstacle(obstacle);
            _exit(1);  // built: the limit did not bite
        } catch (const tarvox::TarvoxError& e) {
            _exit(e.message.find("memory") != std::string::npos ? 0 : 2);
        } catch (const std::bad_alloc&) {
            _exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A checker made for a plan keeps the obstacles it was made with while the
// environment changes; the environment's own checks see every change.
TEST(ObstacleModel, CheckersKeepTheirSnapshot) {
    auto robot = ur5e();
    tarvox::Environment env{std::shared_ptr<tarvox::Robot>(robot)};
    const auto q = robot->get_default_position();
    const Frame at_tcp = robot->forward_kinematics(q);
    auto far = env.add_obstacle(tarvox::Sphere{0.05f}, Frame::from_translation(5, 5, 5));
    auto held = env.make_checker({robot});
    EXPECT_FALSE(env.check_collision(robot, q));
    auto near = env.add_obstacle(tarvox::Sphere{0.05f}, at_tcp);
    EXPECT_TRUE(env.check_collision(robot, q));
    EXPECT_TRUE(held->is_valid(q));  // made before
    auto later = env.make_checker({robot});
    env.remove_obstacle(near);
    EXPECT_FALSE(env.check_collision(robot, q));
    EXPECT_FALSE(later->is_valid(q));
    EXPECT_TRUE(env.make_checker({robot})->is_valid(q));
    // Changes while no checker is held elsewhere, then one again.
    held.reset();
    later.reset();
    for (int i = 0; i < 50; ++i) {
        auto o = env.add_obstacle(tarvox::Box{0.02f, 0.02f, 0.02f},
                                  Frame::from_translation(3.0 + 0.1 * i, 0, 0));
        EXPECT_FALSE(env.check_collision(robot, q));
        if (i % 2) env.remove_obstacle(o);
    }
    far->origin = at_tcp;
    env.update_fixed_obstacles();
    EXPECT_TRUE(env.check_collision(robot, q));
    EXPECT_FALSE(env.make_checker({robot})->is_valid(q));
}

}  // namespace
