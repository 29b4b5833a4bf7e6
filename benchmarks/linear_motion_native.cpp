// Native side of benchmarks/linear_motion.py: plans linear motions and
// path-following motions on catalogue arms and prints, per case, the duration
// and the joint positions along the motion (every sample), so that the script
// can time the same joint path with TOPP-RA.
//
// The random lines of four arms are planned at a time step of 4 ms, as the
// module plans by default.
//
// Output per case: "case <name> <status> <duration> <samples> <dof> <seconds>
// <bound>", then one line of joint values per sample; then "limits" lines
// (velocity, acceleration). <bound> is a lower bound on any jerk-limited
// rest-to-rest motion between the same joint positions: the slowest joint's
// shortest one-axis profile over its own displacement under its velocity,
// acceleration and jerk limits.
//
// The rows "ur5e-line-j1-dt<step>" and "ur5e-follow-0.1-dt<step>" plan the same
// line and path at time steps from 4 ms down to 20 us.
//
// Arguments: names of cases; when given, only the cases of those names are
// planned (say, one random line to look into). With "--time-steps" first, each
// random line is planned again at time steps of 1 ms, 0.1 ms and 20 us (a
// budget of 30 s each): "steps <name> <duration at 4 ms> <at 1 ms> <at 0.1 ms>
// <at 20 us>", 0 for a plan that failed; the durations should agree.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/SVD>

#include "tarvox/planning/linear_motion.hpp"
#include "tarvox/planning/path_following.hpp"
#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

using namespace tarvox;
using namespace tarvox::planning;

namespace {

JointLimits limits_of(const RobotArm& arm) {
    JointLimits limits;
    limits.max_velocity = arm.max_velocity;
    limits.max_acceleration = arm.max_acceleration;
    limits.max_jerk = arm.max_jerk;
    limits.min_position = arm.min_position;
    limits.max_position = arm.max_position;
    return limits;
}

void print(const std::string& name, const Expected<Trajectory>& result, double seconds,
           const JointLimits& limits) {
    if (!result) {
        std::printf("case %s fail 0 0 0 %s\n", name.c_str(), result.error().description.c_str());
        return;
    }
    const auto& t = *result;
    double bound = 0.0;
    for (std::size_t j = 0; j < t.degrees_of_freedom; ++j) {
        const double d = t.positions.back()[j] - t.positions.front()[j];
        bound = std::max(
            bound, JerkProfile::minimum_duration(d, limits.max_velocity[j],
                                                 limits.max_acceleration[j], limits.max_jerk[j]));
    }
    std::printf("case %s ok %.17g %zu %zu %.6f %.17g\n", name.c_str(), t.duration, t.size(),
                t.degrees_of_freedom, seconds, bound);
    for (const auto& q : t.positions) {
        for (double x : q) std::printf("%.17g ", x);
        std::printf("\n");
    }
    for (double x : limits.max_velocity) std::printf("%.17g ", x);
    std::printf("\n");
    for (double x : limits.max_acceleration) std::printf("%.17g ", x);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const bool time_steps = argc > 1 && std::string(argv[1]) == "--time-steps";
    const std::vector<std::string> only(argv + 1 + (time_steps ? 1 : 0), argv + argc);
    const auto wanted = [&](const std::string& name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
    struct Case {
        std::string name, model;
        std::vector<double> start;
        Eigen::Vector3d shift;
        double turn;
        bool follow;
    };
    std::vector<Case> cases{
        {"ur5e-line-30cm",
         "UniversalUR5e",
         {-1.0, -1.2, 1.5, -1.8, -1.57, 0.0},
         {0.2, 0.2, -0.1},
         0.0,
         false},
        {"ur5e-line-turn",
         "UniversalUR5e",
         {0.3, -1.4, 1.7, -1.9, -1.57, 0.4},
         {-0.05, 0.25, 0.05},
         0.6,
         false},
        {"ur5e-line-short",
         "UniversalUR5e",
         {0.3, -1.4, 1.7, -1.9, -1.57, 0.4},
         {0.03, 0.0, 0.02},
         0.0,
         false},
        {"panda-line",
         "FrankaPanda",
         {0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785},
         {0.1, -0.15, 0.1},
         0.3,
         false},
        {"panda-line-long",
         "FrankaPanda",
         {0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785},
         {0.0, 0.4, 0.0},
         0.0,
         false},
        {"ur5e-follow-0.25",
         "UniversalUR5e",
         {0.3, -1.4, 1.7, -1.9, -1.57, 0.4},
         {0.0, 0.4, 0.1},
         0.0,
         true},
    };
    // Lines of random direction, length and turn from a few starts (a fixed
    // seed, so every run plans the same lines).
    std::mt19937 random(7);
    struct RandomLine {
        std::string name, model;
        std::vector<double> start, goal;
        bool to_joints;
    };
    std::vector<RandomLine> random_lines;
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const std::vector<std::pair<std::string, std::vector<double>>> starts{
        {"UniversalUR5e", {-1.0, -1.2, 1.5, -1.8, -1.57, 0.0}},
        {"UniversalUR5e", {0.3, -1.4, 1.7, -1.9, -1.57, 0.4}},
        {"FrankaPanda", {0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785}},
        {"FrankaPanda", {0.5, -0.3, -0.2, -2.0, 0.1, 1.9, 0.3}},
    };
    for (int k = 0; k < 24; ++k) {
        const auto& [model, start] = starts[static_cast<std::size_t>(k) % starts.size()];
        Eigen::Vector3d direction(unit(random), unit(random), unit(random));
        direction.normalize();
        const double length = 0.05 + 0.3 * (0.5 + 0.5 * unit(random));
        const double turn = 0.4 * unit(random);
        cases.push_back(
            {"random-" + std::to_string(k) + (model == "FrankaPanda" ? "-panda" : "-ur5e"), model,
             start, direction * length, turn, false});
    }
    // Random lines on four arms ("line-<model>-<k>", 50 per arm): from a random
    // joint position in the middle half of the position range to the TCP of
    // the same joints moved by up to 0.3 rad each, given as joints (where the
    // motion ends exactly) for every other line and as a pose for the rest;
    // every fourth line starts near a singularity (the TCP Jacobian's smallest
    // singular value under 0.01, found by sampling).
    for (const std::string model :
         {"FrankaPanda", "KinovaGen37DoF", "UfactoryXArm7", "UniversalUR5e"}) {
        auto arm = std::dynamic_pointer_cast<RobotArm>(Robot::from_model(model));
        std::uniform_real_distribution<double> share(0.25, 0.75), delta(-0.3, 0.3);
        auto random_position = [&] {
            std::vector<double> q(arm->degrees_of_freedom);
            for (std::size_t j = 0; j < q.size(); ++j) {
                q[j] = arm->min_position[j] +
                       share(random) * (arm->max_position[j] - arm->min_position[j]);
            }
            return q;
        };
        for (int k = 0; k < 50; ++k) {
            std::vector<double> start = random_position();
            const bool singular = k % 4 == 3;
            for (int tries = 0; singular && tries < 100000; ++tries) {
                const Eigen::JacobiSVD<Eigen::MatrixXd> svd(arm->calculate_tcp_jacobian(start));
                if (svd.singularValues().minCoeff() < 0.01) break;
                start = random_position();
            }
            std::vector<double> goal = start;
            for (std::size_t j = 0; j < goal.size(); ++j) {
                goal[j] =
                    std::clamp(goal[j] + delta(random), arm->min_position[j], arm->max_position[j]);
            }
            random_lines.push_back(
                {"line-" + model + "-" + std::to_string(k) + (singular ? "-singular" : ""), model,
                 start, goal, k % 2 == 0});
        }
    }
    for (const auto& c : cases) {
        if (!wanted(c.name)) continue;
        auto arm = std::dynamic_pointer_cast<RobotArm>(Robot::from_model(c.model));
        const JointLimits limits = limits_of(*arm);
        const Frame from = arm->calculate_tcp(c.start);
        Frame goal = from;
        goal.translation() += c.shift;
        goal.linear() = Eigen::AngleAxisd(c.turn, Eigen::Vector3d::UnitZ()) * from.linear();
        const auto begin = std::chrono::steady_clock::now();
        Expected<Trajectory> result = tl::unexpected(PlanningError::Internal);
        if (c.follow) {
            const Path path(std::make_shared<LinearPath>(from, goal));
            auto followed = plan_path_following(*arm, c.start, path, 0.25, true, limits, 0.001);
            if (followed) {
                result = std::move(followed->trajectory);
            } else {
                result = tl::unexpected(followed.error());
            }
        } else {
            result = plan_linear_motion(*arm, c.start, goal, limits, 0.001);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        print(c.name, result, seconds, limits);
    }
    for (const auto& line : random_lines) {
        if (!wanted(line.name)) continue;
        auto arm = std::dynamic_pointer_cast<RobotArm>(Robot::from_model(line.model));
        const JointLimits limits = limits_of(*arm);
        const Frame goal = arm->calculate_tcp(line.goal);
        const auto begin = std::chrono::steady_clock::now();
        const auto result = plan_linear_motion(*arm, line.start, goal, limits, 0.004, nullptr,
                                               line.to_joints ? &line.goal : nullptr);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        print(line.name, result, seconds, limits);
        if (!time_steps || !result) continue;
        std::printf("steps %s %.17g", line.name.c_str(), result->duration);
        for (const double step : {1e-3, 1e-4, 2e-5}) {
            const auto finer =
                plan_linear_motion(*arm, line.start, goal, limits, step, nullptr,
                                   line.to_joints ? &line.goal : nullptr, Deadline::after(30.0));
            std::printf(" %.17g", finer ? finer->duration : 0.0);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // One line and one path followed at a series of time steps down to 20 us:
    // the duration should stay that of 4 ms, and the planning time grow no
    // faster than the samples ("dt<step>" in the case's name). A budget of 30 s
    // keeps a build whose timing falls apart at fine steps from hanging here.
    for (const double step : {0.004, 1e-4, 5e-5, 2e-5}) {
        auto arm = std::dynamic_pointer_cast<RobotArm>(Robot::from_model("UniversalUR5e"));
        const JointLimits limits = limits_of(*arm);
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "-dt%g", step);
        const std::string line_name = std::string("ur5e-line-j1") + suffix;
        if (wanted(line_name)) {
            const std::vector<double> start{-1.0, -1.2, 1.5, -1.8, -1.57, 0.0};
            const std::vector<double> end{1.0, -1.2, 1.5, -1.8, -1.57, 0.0};
            const auto begin = std::chrono::steady_clock::now();
            const auto result = plan_linear_motion(*arm, start, arm->calculate_tcp(end), limits,
                                                   step, nullptr, &end, Deadline::after(30.0));
            print(line_name, result,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
                  limits);
        }
        const std::string follow_name = std::string("ur5e-follow-0.1") + suffix;
        if (wanted(follow_name)) {
            const std::vector<double> start{0.3, -1.7, 1.6, -1.5, -1.57, 0.2};
            const Frame a = arm->calculate_tcp(start);
            const Path path(
                std::make_shared<LinearPath>(a, Frame::from_translation(0.1, 0, 0) * a));
            const auto begin = std::chrono::steady_clock::now();
            auto followed = plan_path_following(*arm, start, path, 0.1, false, limits, step,
                                                nullptr, Deadline::after(30.0));
            Expected<Trajectory> result = tl::unexpected(PlanningError::Internal);
            if (followed) {
                result = std::move(followed->trajectory);
            } else {
                result = tl::unexpected(followed.error());
            }
            print(follow_name, result,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
                  limits);
        }
    }
    // Blended paths (lines joined by arcs, the tool's orientation kept) asked
    // for at a speed their joins cannot take: the feasible speed soft failure
    // finds, per time step ("feasible <name> <speed> <status> <seconds>
    // <duration> <top TCP speed>").
    for (const double step : {0.004, 0.001}) {
        if (!only.empty()) break;
        auto arm = std::dynamic_pointer_cast<RobotArm>(Robot::from_model("UniversalUR5e"));
        const JointLimits limits = limits_of(*arm);
        const std::vector<double> start{0.3, -1.4, 1.7, -1.9, -1.57, 0.4};
        const Frame a = arm->calculate_tcp(start);
        auto at = [&](double x, double y, double z) {
            Frame f = a;
            f.translation() += Eigen::Vector3d(x, y, z);
            return f;
        };
        const auto path = Path::from_waypoints(
            {a, at(0.15, 0.0, 0.0), at(0.15, 0.2, 0.0), at(0.0, 0.25, 0.05)}, 0.05, false);
        const auto begin = std::chrono::steady_clock::now();
        auto followed = plan_path_following(*arm, start, path, 1.0, true, limits, step);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // The TCP's top speed, by differences of its positions: the cruise
        // should run at the feasible speed.
        double top = 0.0;
        if (followed) {
            const auto& q = followed->trajectory.positions;
            const auto& t = followed->trajectory.times;
            for (std::size_t k = 1; k < q.size(); ++k) {
                top = std::max(top, arm->calculate_tcp(q[k]).translational_distance(
                                        arm->calculate_tcp(q[k - 1])) /
                                        (t[k] - t[k - 1]));
            }
        }
        std::printf("feasible ur5e-blended-dt%g %.6g %s %.6f %.6g %.6g\n", step,
                    followed ? followed->feasible_velocity : 0.0, followed ? "ok" : "fail", seconds,
                    followed ? followed->trajectory.duration : 0.0, top);
    }
}
