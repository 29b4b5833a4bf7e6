// Native side of benchmarks/linear_motion.py: plans linear motions and
// path-following motions on catalogue arms and prints, per case, the duration
// and the joint positions along the motion (every sample), so that the script
// can time the same joint path with TOPP-RA.
//
// Output per case: "case <name> <status> <duration> <samples> <dof>", then one
// line of joint values per sample; then "limits" lines (velocity, acceleration).

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tarvox/planning/linear_motion.hpp"
#include "tarvox/planning/path_following.hpp"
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
    std::printf("case %s ok %.17g %zu %zu %.6f\n", name.c_str(), t.duration, t.size(),
                t.degrees_of_freedom, seconds);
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

int main() {
    struct Case {
        std::string name, model;
        std::vector<double> start;
        Eigen::Vector3d shift;
        double turn;
        bool follow;
    };
    const std::vector<Case> cases{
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
    for (const auto& c : cases) {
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
}
