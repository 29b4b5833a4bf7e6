// Native speed of joint-position collision checks (FclChecker::is_valid) for a
// 6-joint and a 7-joint catalogue arm among 10 and 100 boxes and against a
// 100,000-point cloud, next to the raw cost of FCL's narrow phase on the same
// link-obstacle pairs (every link piece against every obstacle through
// fcl::collide, no broad phase: the floor of a checker that only calls FCL),
// the checker with its closed-form paths switched off, and the median cost of
// `clearance` (asked at every step of a segment check) on free positions.
//
// The scenes are made by scene() below from a fixed seed; benchmarks/collision.py
// builds the same scenes for its Python figures.
//
// With --obstacle-set: the UR5e among a grid of spheres (a floor under the
// arm, 2 cm apart) in an ObstacleSet put in one by one, in one go, and put in
// one by one then half of them taken out and put back one by one (in random
// order): the median of is_valid at random positions and at the free ones among them, and of
// clearance at free ones, in each.
//
// Usage: collision_bench [checks per scene, default 20000]
//        collision_bench --file PATH   (a scene written by benchmarks/collision.py:
//        lines "model NAME", "box x y z a b c sx sy sz", "point x y z" (one
//        cloud of resolution 0.01), "q v1 v2 ...")
//        collision_bench --obstacle-set COUNT [checks, default 20000]
// Output: one line per scene: "scene <model> <obstacles> median_us=... p95_us=...
//         free=... fcl_only_median_us=... fcl_pairs_median_us=..."; with
//         --obstacle-set one line per way of filling the set: "set <way> <count>
//         put_s=... median_us=... free_median_us=... clearance_median_us=..."

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcl/geometry/octree/octree.h>
#include <fcl/geometry/shape/box.h>
#include <fcl/geometry/shape/capsule.h>
#include <fcl/geometry/shape/convex.h>
#include <fcl/narrowphase/collision.h>
#include <octomap/OcTree.h>

#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using tarvox::Frame;
using tarvox::Obstacle;
using Clock = std::chrono::steady_clock;

// Boxes of 5-20 cm edges with random orientations around the arm (x, y in
// [-1.2, 1.2], z in [0, 1.2], none within 0.4 m of the base's axis); or a cloud
// of points in a 0.4 x 1.0 x 0.3 m block in front of the arm.
std::vector<Obstacle> scene(const std::string& kind, int count) {
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Obstacle> obstacles;
    if (kind == "boxes") {
        while (int(obstacles.size()) < count) {
            const double x = -1.2 + 2.4 * u(rng), y = -1.2 + 2.4 * u(rng), z = 1.2 * u(rng);
            const double a = 6.3 * u(rng), b = 6.3 * u(rng), c = 6.3 * u(rng);
            if (x * x + y * y < 0.4 * 0.4) continue;
            const Frame pose = Frame::from_euler(x, y, z, a, b, c);
            obstacles.emplace_back(
                tarvox::Box{float(0.05 + 0.15 * u(rng)), float(0.05 + 0.15 * u(rng)),
                            float(0.05 + 0.15 * u(rng))},
                pose);
        }
    } else {
        tarvox::PointCloud cloud;
        cloud.resolution = 0.01;
        for (int i = 0; i < count; ++i)
            cloud.points.push_back(
                {float(0.3 + 0.4 * u(rng)), float(-0.5 + u(rng)), float(0.3 * u(rng))});
        obstacles.emplace_back(cloud);
    }
    return obstacles;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::size_t(p * double(v.size() - 1))];
}

std::vector<std::vector<double>> positions(const tarvox::RobotArm& arm, int n) {
    std::mt19937_64 rng(7);
    std::vector<std::vector<double>> result;
    for (int k = 0; k < n; ++k) {
        std::vector<double> q(arm.degrees_of_freedom);
        for (std::size_t i = 0; i < q.size(); ++i) {
            const double lo = std::max(arm.min_position[i], -3.14159);
            const double hi = std::min(arm.max_position[i], 3.14159);
            q[i] = std::uniform_real_distribution<double>(lo, hi)(rng);
        }
        result.push_back(std::move(q));
    }
    return result;
}

template <class F>
std::vector<double> time_each(const std::vector<std::vector<double>>& qs, F&& f) {
    std::vector<double> us;
    us.reserve(qs.size());
    for (const auto& q : qs) {
        const auto t0 = Clock::now();
        f(q);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return us;
}

// FCL geometry of the obstacles (as the checker would build it, minus its
// bounding boxes and closed forms).
struct FclObstacle {
    std::shared_ptr<fcl::CollisionGeometryd> geometry;
    fcl::Transform3d tf;
};

fcl::Transform3d to_fcl(const Frame& f) {
    fcl::Transform3d tf = fcl::Transform3d::Identity();
    tf.linear() = f.linear();
    tf.translation() = f.translation();
    return tf;
}

std::vector<FclObstacle> fcl_obstacles(const std::vector<Obstacle>& obstacles) {
    std::vector<FclObstacle> result;
    for (const auto& o : obstacles) {
        if (const auto* b = o.collision.get_if<tarvox::Box>()) {
            result.push_back({std::make_shared<fcl::Boxd>(b->x, b->y, b->z), to_fcl(o.origin)});
        } else if (const auto* c = o.collision.get_if<tarvox::PointCloud>()) {
            auto tree = std::make_shared<octomap::OcTree>(c->resolution);
            for (const auto& p : c->points)
                tree->updateNode(octomap::point3d(p[0], p[1], p[2]), true);
            result.push_back({std::make_shared<fcl::OcTreed>(tree), to_fcl(o.origin)});
        }
    }
    return result;
}

void run(const std::string& model, const std::string& label, std::vector<Obstacle> obstacles,
         std::vector<std::vector<double>> qs) {
    auto arm = std::dynamic_pointer_cast<tarvox::RobotArm>(tarvox::Robot::from_model(model));
    if (qs.empty()) qs = positions(*arm, 20000);
    tarvox::collision::Scene s;
    s.robots = {arm};
    s.obstacles = std::move(obstacles);
    tarvox::collision::FclChecker checker(s);
    tarvox::collision::FclChecker fcl_only(s);
    fcl_only.set_closed_form(false);
    std::vector<std::vector<double>> free_qs;
    for (const auto& q : qs)
        if (checker.is_valid(q)) free_qs.push_back(q);
    // A second pass fills the rest of what the timed ones meet: which part of
    // the scene a check asks first follows the answer before it, so a pass
    // in the same order can still ask for bounds the first did not fill.
    for (const auto& q : qs) (void)checker.is_valid(q);
    const auto fast = time_each(qs, [&](const auto& q) { (void)checker.is_valid(q); });
    const auto fast_free = time_each(free_qs, [&](const auto& q) { (void)checker.is_valid(q); });
    const auto slow = time_each(qs, [&](const auto& q) { (void)fcl_only.is_valid(q); });
    // Clearance (what a segment check asks at every step), on the free positions.
    std::vector<std::vector<double>> some_free(
        free_qs.begin(), free_qs.begin() + std::min<std::ptrdiff_t>(free_qs.size(), 500));
    const auto distance = time_each(some_free, [&](const auto& q) { (void)checker.clearance(q); });
    // Raw FCL: every link piece (capsule or convex) against every obstacle,
    // placed from the arm's own obstacle list (not timed) and collided through
    // fcl::collide (timed).
    const auto obstacles_fcl = fcl_obstacles(s.obstacles);
    const std::size_t sample = std::min<std::size_t>(qs.size(), 2000);
    std::vector<double> raw;
    for (std::size_t k = 0; k < sample; ++k) {
        std::vector<std::pair<std::shared_ptr<fcl::CollisionGeometryd>, fcl::Transform3d>> links;
        for (const auto& o : arm->calculate_obstacles(qs[k])) {
            if (const auto* c = o.collision.get_if<tarvox::Capsule>()) {
                links.push_back(
                    {std::make_shared<fcl::Capsuled>(c->radius, c->length), to_fcl(o.origin)});
            } else if (const auto* c = o.collision.get_if<tarvox::Convex>()) {
                auto faces = std::make_shared<std::vector<int>>();
                for (const auto& t : c->triangles)
                    faces->insert(faces->end(), {3, int(t[0]), int(t[1]), int(t[2])});
                links.push_back(
                    {std::make_shared<fcl::Convexd>(
                         std::make_shared<const std::vector<Eigen::Vector3d>>(c->vertices),
                         int(c->triangles.size()), faces),
                     to_fcl(o.origin)});
            }
        }
        const auto t0 = Clock::now();
        int hits = 0;
        for (const auto& [piece, tf] : links) {
            for (const auto& o : obstacles_fcl) {
                fcl::CollisionRequestd request;
                fcl::CollisionResultd result;
                hits += int(fcl::collide(piece.get(), tf, o.geometry.get(), o.tf, request, result));
            }
        }
        raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (hits < 0) std::printf("?");
    }
    std::printf(
        "scene %s %s median_us=%.3f p95_us=%.3f free=%.3f free_median_us=%.3f "
        "fcl_only_median_us=%.3f fcl_pairs_median_us=%.3f clearance_median_us=%.3f\n",
        model.c_str(), label.c_str(), percentile(fast, 0.5), percentile(fast, 0.95),
        double(free_qs.size()) / double(qs.size()),
        free_qs.empty() ? 0.0 : percentile(fast_free, 0.5), percentile(slow, 0.5),
        percentile(raw, 0.5), distance.empty() ? 0.0 : percentile(distance, 0.5));
    std::fflush(stdout);
}

// The UR5e among `count` spheres in a grid, in an ObstacleSet filled three ways.
void obstacle_set(int count, int checks) {
    namespace collision = tarvox::collision;
    auto arm =
        std::dynamic_pointer_cast<tarvox::RobotArm>(tarvox::Robot::from_model("UniversalUR5e"));
    const auto qs = positions(*arm, checks);
    const int side = int(std::ceil(std::sqrt(double(count))));
    std::vector<Obstacle> spheres;
    spheres.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        spheres.emplace_back(tarvox::Sphere{0.004f},
                             Frame::from_translation(0.02 * (i % side) - 0.01 * side,
                                                     0.02 * (i / side) - 0.01 * side, -0.03));
    std::vector<std::shared_ptr<const collision::CompiledObstacle>> compiled(spheres.size());
    // One by one: each obstacle prepared and put in before the next, as an
    // environment does (their allocations interleave).
    const auto one_by_one = [&](collision::ObstacleSet& set, const std::vector<int>& which) {
        for (int i : which) {
            compiled[std::size_t(i)] = collision::compile_obstacle(spheres[std::size_t(i)]);
            set.put(&spheres[std::size_t(i)], compiled[std::size_t(i)]);
        }
    };
    std::vector<int> all(spheres.size());
    for (int i = 0; i < count; ++i) all[std::size_t(i)] = i;
    const auto timed = [](auto&& f) {
        const auto t0 = Clock::now();
        f();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    std::vector<std::pair<std::string, std::shared_ptr<const collision::ObstacleSet>>> sets;
    std::vector<double> put_s;

    // put_s: the time to fill it.
    const auto fill = [&](const char* way, auto&& how) {
        auto set = std::make_shared<collision::ObstacleSet>();
        put_s.push_back(timed([&] { how(*set); }));
        sets.emplace_back(way, set);
    };
    fill("single", [&](collision::ObstacleSet& set) { one_by_one(set, all); });
    fill("bulk", [&](collision::ObstacleSet& set) {
        std::vector<std::pair<const void*, std::shared_ptr<const collision::CompiledObstacle>>>
            many;
        many.reserve(spheres.size());
        for (std::size_t i = 0; i < spheres.size(); ++i)
            many.emplace_back(&spheres[i], collision::compile_obstacle(spheres[i]));
        set.put(many);
    });
    std::vector<int> half = all;
    std::shuffle(half.begin(), half.end(), std::mt19937_64(5));
    half.resize(half.size() / 2);
    fill("churned", [&](collision::ObstacleSet& set) {
        one_by_one(set, all);
        for (int i : half) set.erase(&spheres[std::size_t(i)]);
        one_by_one(set, half);
    });

    // Each set's checks in turn, round after round, the least median of each
    // over the rounds: this machine's noise comes in bursts that lift a whole
    // run, never lower it, and would otherwise fall on one set alone.
    std::vector<std::unique_ptr<collision::FclChecker>> checkers;
    std::vector<std::vector<std::vector<double>>> free_qs(sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k) {
        collision::Scene scene;
        scene.robots = {arm};
        scene.obstacle_set = sets[k].second;
        checkers.push_back(std::make_unique<collision::FclChecker>(scene));
        for (const auto& q : qs)
            if (checkers[k]->is_valid(q) && free_qs[k].size() < 2000) free_qs[k].push_back(q);
    }
    constexpr int rounds = 10;
    std::vector<double> valid_us(sets.size(), 1e300), free_us(sets.size(), 1e300),
        clearance_us(sets.size(), 1e300);
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < sets.size(); ++k) {
            const auto& checker = *checkers[k];
            const auto fast = time_each(qs, [&](const auto& q) { (void)checker.is_valid(q); });
            const auto fast_free =
                time_each(free_qs[k], [&](const auto& q) { (void)checker.is_valid(q); });
            const auto distance =
                time_each(free_qs[k], [&](const auto& q) { (void)checker.clearance(q); });
            valid_us[k] = std::min(valid_us[k], percentile(fast, 0.5));
            if (free_qs[k].empty()) continue;
            free_us[k] = std::min(free_us[k], percentile(fast_free, 0.5));
            clearance_us[k] = std::min(clearance_us[k], percentile(distance, 0.5));
        }
    }
    for (std::size_t k = 0; k < sets.size(); ++k)
        std::printf(
            "set %s %d put_s=%.3f median_us=%.3f free_median_us=%.3f clearance_median_us=%.3f\n",
            sets[k].first.c_str(), count, put_s[k], valid_us[k],
            free_qs[k].empty() ? 0.0 : free_us[k], free_qs[k].empty() ? 0.0 : clearance_us[k]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--obstacle-set") {
        obstacle_set(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 20000);
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--file") {
        std::ifstream in(argv[2]);
        std::string line, model, label = "file";
        std::vector<Obstacle> obstacles;
        tarvox::PointCloud cloud;
        cloud.resolution = 0.01;
        std::vector<std::vector<double>> qs;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "model") {
                words >> model >> label;
            } else if (kind == "box") {
                double v[9];
                for (double& x : v) words >> x;
                obstacles.emplace_back(tarvox::Box{float(v[6]), float(v[7]), float(v[8])},
                                       Frame::from_euler(v[0], v[1], v[2], v[3], v[4], v[5]));
            } else if (kind == "point") {
                float x, y, z;
                words >> x >> y >> z;
                cloud.points.push_back({x, y, z});
            } else if (kind == "q") {
                std::vector<double> q;
                for (double x; words >> x;) q.push_back(x);
                qs.push_back(std::move(q));
            }
        }
        if (!cloud.points.empty()) obstacles.emplace_back(cloud);
        run(model, label, std::move(obstacles), std::move(qs));
        return 0;
    }
    const int checks = argc > 1 ? std::atoi(argv[1]) : 20000;
    for (const std::string model : {"UniversalUR5e", "KukaIiwa7"}) {
        for (const auto& [kind, count] :
             {std::pair<std::string, int>{"boxes", 10}, {"boxes", 100}, {"cloud", 100000}}) {
            auto arm =
                std::dynamic_pointer_cast<tarvox::RobotArm>(tarvox::Robot::from_model(model));
            run(model, kind + "-" + std::to_string(count), scene(kind, count),
                positions(*arm, checks));
        }
    }
    return 0;
}
