// Native side of the planning benchmark (benchmarks/planning.py drives it).
// Reads cases from standard input, one per line, and prints one result line
// per case:
//
//   rest <n> <dt> {<start> <goal> <vmax> <amax> <jmax>} x n
//     -> "<duration> <valid>"   time-synchronised rest-to-rest motion; valid is
//        1 when its samples at dt pass validation (limits incl. jerk, exact ends)
//   path <n> <points> <dt> <vmax> <amax> <jmax> x n, then <points> x n positions
//     -> "<blended duration> <stopping duration> <valid> <seconds to plan>"
//        a polyline timed with blends at the via points against stopping at each
//   scene <model> <box edge> <seeds>
//     -> one line per seed: "<ok> <seconds> <duration> <stopping> <dense hits>"
//        the whole pipeline (RRT-Connect, shortcut, optimise, blended timing
//        with checked blends, validation) for a catalogue arm swinging its base
//        by 2 rad around a box placed at its TCP half way; ok is 1 when a
//        validated trajectory came out; dense hits counts states of the
//        trajectory found in collision when re-checked every 0.1 ms (ours: 0)
//
// Usage: planning_bench < cases.txt

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/planning/rrt_connect.hpp"
#include "tarvox/planning/shortcut.hpp"
#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/planning/validate.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using namespace tarvox::planning;

void rest(std::istringstream& in) {
    std::size_t n = 0;
    double dt = 0.0;
    in >> n >> dt;
    Configuration start(n), goal(n);
    JointLimits limits;
    limits.max_velocity.resize(n);
    limits.max_acceleration.resize(n);
    limits.max_jerk.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        in >> start[i] >> goal[i] >> limits.max_velocity[i] >> limits.max_acceleration[i] >>
            limits.max_jerk[i];
    }
    const auto motion = SynchronisedMotion::plan(start, goal, limits);
    if (!motion) {
        std::printf("nan 0\n");
        return;
    }
    const auto samples = sample(*motion, dt, start, goal);
    if (!samples) {
        std::printf("%.17g 0 %s\n", motion->duration(), to_string(samples.error()).c_str());
        return;
    }
    const auto valid = validate(*samples, dt, start, goal, limits);
    std::printf("%.17g %d %s\n", motion->duration(), valid ? 1 : 0,
                valid ? "" : to_string(valid.error()).c_str());
}

void path(std::istringstream& in) {
    std::size_t n = 0, points = 0;
    double dt = 0.0;
    in >> n >> points >> dt;
    JointLimits limits;
    limits.max_velocity.resize(n);
    limits.max_acceleration.resize(n);
    limits.max_jerk.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        in >> limits.max_velocity[i] >> limits.max_acceleration[i] >> limits.max_jerk[i];
    }
    JointPath polyline(points, Configuration(n));
    for (auto& q : polyline) {
        for (double& x : q) in >> x;
    }
    const auto begin = std::chrono::steady_clock::now();
    const auto timed = BlendedPath::plan(polyline, limits);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!timed) {
        std::printf("nan nan 0 0\n");
        return;
    }
    const auto samples = sample(*timed, dt, polyline.front(), polyline.back());
    const bool valid =
        samples && validate(*samples, dt, polyline.front(), polyline.back(), limits).has_value();
    std::printf("%.17g %.17g %d %.9g\n", timed->duration(), timed->stopping_duration(),
                valid ? 1 : 0, seconds);
}

void scene(std::istringstream& in) {
    std::string model;
    double edge = 0.15;
    int seeds = 10;
    in >> model >> edge >> seeds;
    auto robot = std::dynamic_pointer_cast<tarvox::RobotArm>(tarvox::Robot::from_model(model));
    if (!robot) {
        std::printf("skip not an arm\n");
        return;
    }
    Configuration start = robot->get_default_position();
    if (start.size() == 6) start = {0.0, -1.2, 1.5, -1.8, -1.57, 0.0};
    if (start.size() == 7) start = {0.0, -0.3, 0.0, -2.0, 0.0, 1.8, 0.8};
    Configuration goal = start, middle = start;
    start[0] = -1.0;
    goal[0] = 1.0;
    tarvox::collision::Scene scene;
    scene.robots = {robot};
    const float e = static_cast<float>(edge);
    scene.obstacles = {
        tarvox::Obstacle(tarvox::Box{e, e, e}, robot->calculate_tcp(middle), "000000", 0.0f)};
    scene.safety_margin = 0.005f;
    const tarvox::collision::FclChecker checker(scene);
    if (!checker.is_valid(start) || !checker.is_valid(goal) ||
        checker.is_segment_valid(start, goal, 0.05)) {
        std::printf("skip scene not blocking\n");
        return;
    }
    JointLimits limits;
    limits.max_velocity = robot->max_velocity;
    limits.max_acceleration = robot->max_acceleration;
    limits.max_jerk = robot->max_jerk;
    limits.min_position = robot->min_position;
    limits.max_position = robot->max_position;
    const double dt = 0.004;
    for (int seed = 0; seed < seeds; ++seed) {
        const auto begin = std::chrono::steady_clock::now();
        std::mt19937_64 random(static_cast<std::uint64_t>(seed));
        RrtSettings rrt;
        rrt.deadline = begin + std::chrono::seconds(10);
        const auto path = rrt_connect(checker, start, goal, limits.min_position,
                                      limits.max_position, rrt, random);
        if (!path) {
            std::printf("0 0 0 0 0\n");
            continue;
        }
        const auto t_path = std::chrono::steady_clock::now();
        JointPath shorter = shortcut(checker, *path, ShortcutSettings{}, random);
        const auto t_shortcut = std::chrono::steady_clock::now();
        OptimiseSettings optimise_settings;
        optimise_settings.max_steps = 60;
        shorter = optimise(checker, shorter, limits.min_position, limits.max_position,
                           duration_and_length_loss(limits, 0.1), optimise_settings, random);
        const auto t_optimise = std::chrono::steady_clock::now();
        BlendOptions options;
        options.checker = &checker;
        const auto timed = BlendedPath::plan(shorter, limits, options);
        const auto t_timed = std::chrono::steady_clock::now();
        const auto samples = sample(*timed, dt, start, goal);
        const bool ok =
            samples &&
            validate(*samples, dt, start, goal, limits, &checker, {}, &*timed).has_value();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        int hits = 0;
        for (double t = 0.0; t <= timed->duration(); t += 1e-4) {
            if (!checker.is_valid(timed->position(t))) ++hits;
        }
        const auto span = [](auto a, auto b) {
            return std::chrono::duration<double>(b - a).count();
        };
        std::printf("%d %.6f %.6f %.6f %d  %.4f %.4f %.4f %.4f %.4f\n", ok ? 1 : 0, seconds,
                    timed->duration(), timed->stopping_duration(), hits, span(begin, t_path),
                    span(t_path, t_shortcut), span(t_shortcut, t_optimise),
                    span(t_optimise, t_timed), seconds - span(begin, t_timed));
    }
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "rest")
            rest(in);
        else if (kind == "path")
            path(in);
        else if (kind == "scene")
            scene(in);
        else if (!kind.empty())
            std::printf("unknown\n");
        std::fflush(stdout);
    }
    return 0;
}
