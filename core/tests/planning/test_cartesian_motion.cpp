// Linear and path-following motions on catalogue arms, checked independently
// of the planner: forward kinematics of every sample against the Cartesian
// line or path, the TCP speed and every joint limit (jerk included) by finite
// differences with the real time steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "planning/cartesian_following.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/planning/linear_motion.hpp"
#include "tarvox/planning/path_following.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using namespace tarvox::planning;
using tarvox::Frame;
using tarvox::PlanningError;
using tarvox::Robot;
using tarvox::RobotArm;

std::shared_ptr<RobotArm> arm_of(const std::string& model) {
    auto arm = std::dynamic_pointer_cast<RobotArm>(Robot::from_model(model));
    EXPECT_TRUE(arm) << model;
    return arm;
}

JointLimits limits_of(const RobotArm& arm) {
    JointLimits limits;
    limits.max_velocity = arm.max_velocity;
    limits.max_acceleration = arm.max_acceleration;
    limits.max_jerk = arm.max_jerk;
    limits.min_position = arm.min_position;
    limits.max_position = arm.max_position;
    return limits;
}

// Velocity, acceleration and jerk of every joint by divided differences of the
// positions over the actual sample times (so a shorter last step counts right).
void expect_within_limits(const tarvox::Trajectory& trajectory, const JointLimits& limits,
                          double delta_time) {
    const auto& t = trajectory.times;
    const auto& q = trajectory.positions;
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t.front(), 0.0);
    for (std::size_t k = 1; k < t.size(); ++k) {
        const double step = t[k] - t[k - 1];
        ASSERT_GT(step, 0.0);
        if (k + 1 < t.size()) EXPECT_NEAR(step, delta_time, 1e-9);
        ASSERT_LE(step, delta_time * (1 + 1e-9));
    }
    const double slack = 1.0 + 1e-6;
    for (std::size_t j = 0; j < limits.size(); ++j) {
        std::vector<double> v, tv, a, ta, jerk;
        for (std::size_t k = 1; k < t.size(); ++k) {
            v.push_back((q[k][j] - q[k - 1][j]) / (t[k] - t[k - 1]));
            tv.push_back(0.5 * (t[k] + t[k - 1]));
        }
        for (std::size_t k = 1; k < v.size(); ++k) {
            a.push_back((v[k] - v[k - 1]) / (tv[k] - tv[k - 1]));
            ta.push_back(0.5 * (tv[k] + tv[k - 1]));
        }
        for (std::size_t k = 1; k < a.size(); ++k) {
            jerk.push_back((a[k] - a[k - 1]) / (ta[k] - ta[k - 1]));
        }
        for (double x : v) ASSERT_LE(std::abs(x), limits.max_velocity[j] * slack) << j;
        for (double x : a) ASSERT_LE(std::abs(x), limits.max_acceleration[j] * slack) << j;
        for (double x : jerk) ASSERT_LE(std::abs(x), limits.max_jerk[j] * slack) << j;
        for (const auto& c : q) {
            ASSERT_GE(c[j], limits.min_position[j]);
            ASSERT_LE(c[j], limits.max_position[j]);
        }
    }
    for (std::size_t j = 0; j < limits.size(); ++j) {
        EXPECT_EQ(trajectory.velocities.front()[j], 0.0);
        EXPECT_EQ(trajectory.velocities.back()[j], 0.0);
    }
}

// The largest share of a joint limit (velocity, acceleration or jerk) the
// samples [from, to) of a trajectory use, by divided differences of the
// positions over the real steps.
double limit_usage(const tarvox::Trajectory& trajectory, const JointLimits& limits,
                   std::size_t from, std::size_t to) {
    const auto& t = trajectory.times;
    const auto& q = trajectory.positions;
    double usage = 0.0;
    for (std::size_t j = 0; j < limits.size(); ++j) {
        std::vector<double> v, tv, a, ta;
        for (std::size_t k = from + 1; k < std::min(to, t.size()); ++k) {
            v.push_back((q[k][j] - q[k - 1][j]) / (t[k] - t[k - 1]));
            tv.push_back(0.5 * (t[k] + t[k - 1]));
            usage = std::max(usage, std::abs(v.back()) / limits.max_velocity[j]);
        }
        for (std::size_t k = 1; k < v.size(); ++k) {
            a.push_back((v[k] - v[k - 1]) / (tv[k] - tv[k - 1]));
            ta.push_back(0.5 * (tv[k] + tv[k - 1]));
            usage = std::max(usage, std::abs(a.back()) / limits.max_acceleration[j]);
        }
        for (std::size_t k = 1; k < a.size(); ++k) {
            usage = std::max(
                usage, std::abs((a[k] - a[k - 1]) / (ta[k] - ta[k - 1])) / limits.max_jerk[j]);
        }
    }
    return usage;
}

// Distance of p from the segment a-b and the parameter of its foot point.
std::pair<double, double> from_segment(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                                       const Eigen::Vector3d& b) {
    const Eigen::Vector3d d = b - a;
    const double u =
        d.squaredNorm() > 0 ? std::clamp((p - a).dot(d) / d.squaredNorm(), 0.0, 1.0) : 0.0;
    return {(a + u * d - p).norm(), u};
}

struct LinearCase {
    const char* model;
    Configuration start;
    Frame offset;  // goal = offset (world) * start TCP
};

class LinearMotionOnArm : public ::testing::TestWithParam<LinearCase> {};

TEST_P(LinearMotionOnArm, TcpStaysOnTheLineWithinTheLimits) {
    const auto& param = GetParam();
    auto arm = arm_of(param.model);
    ASSERT_TRUE(arm);
    const JointLimits limits = limits_of(*arm);
    const Frame from = arm->calculate_tcp(param.start);
    Frame goal = from;
    goal.translation() += param.offset.translation();
    goal.linear() = param.offset.linear() * from.linear();
    const double dt = 0.004;
    auto result = plan_linear_motion(*arm, param.start, goal, limits, dt);
    ASSERT_TRUE(result) << result.error().description;
    const auto& trajectory = *result;
    EXPECT_EQ(trajectory.positions.front(), param.start);
    const Frame end = arm->calculate_tcp(trajectory.positions.back());
    EXPECT_LT(end.translational_distance(goal), 1e-6);
    EXPECT_LT(end.angular_distance(goal), 1e-6);
    double previous = 0.0;
    const double angle = from.angular_distance(goal);
    for (const auto& q : trajectory.positions) {
        const Frame tcp = arm->calculate_tcp(q);
        const auto [distance, u] =
            from_segment(tcp.translation(), from.translation(), goal.translation());
        ASSERT_LE(distance, 1e-6);
        ASSERT_GE(u, previous - 1e-9);  // never back along the line
        previous = u;
        // The orientation is the slerp at the same fraction of the way.
        if (from.translational_distance(goal) > 1e-3) {
            ASSERT_LT(tcp.angular_distance(from.interpolate(u, goal)), 1e-5);
        }
    }
    if (angle > 0) EXPECT_GT(trajectory.positions.size(), 2u);
    expect_within_limits(trajectory, limits, dt);
}

Frame shifted(double x, double y, double z, double a = 0, double b = 0, double c = 0) {
    return Frame::from_euler(x, y, z, a, b, c);
}

INSTANTIATE_TEST_SUITE_P(
    Arms, LinearMotionOnArm,
    ::testing::Values(
        LinearCase{"UniversalUR5e", {-1.0, -1.2, 1.5, -1.8, -1.57, 0.0}, shifted(0.2, 0.1, -0.1)},
        LinearCase{"UniversalUR5e",
                   {0.3, -1.4, 1.7, -1.9, -1.57, 0.4},
                   shifted(-0.05, 0.25, 0.05, 0.3, -0.2, 0.5)},
        LinearCase{"UniversalUR5e",
                   {0.3, -1.4, 1.7, -1.9, -1.57, 0.4},
                   shifted(0, 0, 0, 0.0, 0.0, 0.8)},  // a pure turn of the tool
        // Past the base axis at about 0.14 m: the base joint turns fast, and
        // the joints' curvature peaks, in the middle of the line only.
        LinearCase{"UniversalUR5e", {0.3, -1.4, 1.7, -1.9, -1.57, 0.4}, shifted(0.45, 0.45, 0.0)},
        LinearCase{"FrankaPanda",
                   {0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785},
                   shifted(0.1, -0.15, 0.1, 0.2, 0.0, 0.3)}),
    [](const auto& info) { return std::string(info.param.model) + std::to_string(info.index); });

// The most by which the third differences of a smoothed timing's position,
// sampled `step` apart, leave the range of its jerk over their span (of
// which they are averages): what rounding adds.
double jerk_rounding(const tarvox::planning::cartesian::SmoothedTiming& timing, double step) {
    const auto breaks = timing.jerk_breaks();
    const double duration = timing.duration();
    std::size_t next_break = 0;
    double excess = 0.0;
    for (int k = 0; (k + 3) * step < duration; ++k) {
        const double t0 = k * step, t3 = (k + 3) * step;
        const double p0 = timing.at(t0).position, p1 = timing.at(t0 + step).position,
                     p2 = timing.at(t0 + 2 * step).position, p3 = timing.at(t3).position;
        const double third = (p3 - 3 * p2 + 3 * p1 - p0) / (step * step * step);
        double low = timing.jerk_at(t0 + 1e-12), high = low;
        while (next_break < breaks.size() && breaks[next_break] <= t0) ++next_break;
        for (std::size_t b = next_break; b < breaks.size() && breaks[b] < t3; ++b) {
            const double j = timing.jerk_at(breaks[b] + 1e-12);
            low = std::min(low, j);
            high = std::max(high, j);
        }
        excess = std::max({excess, low - third, third - high});
    }
    return excess;
}

// The timings of the path parameter on the joint curves of real lines: the
// smoothed time-optimal timing runs from rest at 0 to rest exactly at the
// curve's end, never backwards, its speed and acceleration the derivatives of
// its position and its jerk bounded by the window; the warped parameter maps
// its range onto the whole curve, monotonically.
class CartesianTimingOnLine : public ::testing::TestWithParam<LinearCase> {};

TEST_P(CartesianTimingOnLine, SmoothedTimingAndWarpAreSound) {
    namespace cartesian = tarvox::planning::cartesian;
    const auto& param = GetParam();
    auto arm = arm_of(param.model);
    ASSERT_TRUE(arm);
    const JointLimits limits = limits_of(*arm);
    const Frame from = arm->calculate_tcp(param.start);
    Frame goal = from;
    goal.translation() += param.offset.translation();
    goal.linear() = param.offset.linear() * from.linear();
    const cartesian::PoseCurve pose = [&](double u) {
        return from.interpolate(std::clamp(u, 0.0, 1.0), goal);
    };
    auto curve = cartesian::follow(*arm, param.start, pose, 1.0, 400, limits);
    ASSERT_TRUE(curve);

    const auto unsmoothed = cartesian::SmoothedTiming::plan(*curve, limits, 0.8, 0.0);
    ASSERT_TRUE(unsmoothed);
    const double window = unsmoothed->suggested_window(*curve, limits, 0.8);
    ASSERT_GT(window, 0.0);
    const auto timing = cartesian::SmoothedTiming::plan(*curve, limits, 0.8, window);
    ASSERT_TRUE(timing);
    const double duration = timing->duration();
    ASSERT_GT(duration, window);
    const auto first = timing->at(0.0), last = timing->at(duration);
    EXPECT_EQ(first.position, 0.0);
    EXPECT_EQ(first.velocity, 0.0);
    EXPECT_EQ(first.acceleration, 0.0);
    EXPECT_EQ(last.position, 1.0);
    EXPECT_EQ(last.velocity, 0.0);
    EXPECT_EQ(last.acceleration, 0.0);
    // The unsmoothed timing's accelerations (a window of a microsecond): their
    // range over the window bounds the smoothed timing's jerk.
    double lowest = 0.0, highest = 0.0;
    for (int k = 0; k <= 20000; ++k) {
        const double a = unsmoothed->at(unsmoothed->duration() * k / 20000).acceleration;
        lowest = std::min(lowest, a);
        highest = std::max(highest, a);
    }
    const double jmax = (highest - lowest) / window * (1 + 1e-6) + 1e-9;
    const int steps = 4000;
    const double dt = duration / steps;
    for (int k = 0; k < steps; ++k) {
        const auto a = timing->at(k * dt), b = timing->at((k + 1) * dt);
        ASSERT_GE(b.position, a.position) << k;
        ASSERT_GE(a.velocity, 0.0) << k;
        // Trapezoid rules, exact up to what the jerk bound allows.
        ASSERT_NEAR((b.position - a.position) / dt, 0.5 * (a.velocity + b.velocity),
                    jmax * dt * dt / 12.0 + 1e-12)
            << k;
        ASSERT_NEAR((b.velocity - a.velocity) / dt, 0.5 * (a.acceleration + b.acceleration),
                    jmax * dt / 2.0 + 1e-12)
            << k;
        ASSERT_LE(std::abs(b.acceleration - a.acceleration) / dt, jmax) << k;
    }
    // Sampled 50 us apart, the third differences of the position are averages
    // of the jerk over their span, up to rounding far below the jerk bound.
    EXPECT_LE(jerk_rounding(*timing, 5e-5), 1e-3 * jmax);
    // Twice as fast: half the duration, the same path.
    const auto faster = timing->scaled(2.0);
    EXPECT_NEAR(faster.duration(), 0.5 * duration, 1e-12 * duration);
    EXPECT_NEAR(faster.at(0.25 * duration).position, timing->at(0.5 * duration).position, 1e-12);

    const cartesian::SpeedWarp warp(*curve, limits, 0.5, 400 / 32);
    ASSERT_GT(warp.length(), 0.0);
    EXPECT_EQ(warp.s_at(0.0), 0.0);
    EXPECT_NEAR(warp.s_at(warp.length()), 1.0, 1e-12);
    double previous = 0.0;
    for (int k = 1; k <= 1000; ++k) {
        const double s = warp.s_at(warp.length() * k / 1000.0);
        ASSERT_GT(s, previous) << k;
        previous = s;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CartesianTimingOnLine,
    ::testing::Values(
        LinearCase{"UniversalUR5e", {-1.0, -1.2, 1.5, -1.8, -1.57, 0.0}, shifted(0.2, 0.1, -0.1)},
        LinearCase{"UniversalUR5e", {0.3, -1.4, 1.7, -1.9, -1.57, 0.4}, shifted(0.45, 0.45, 0.0)},
        LinearCase{"FrankaPanda",
                   {0.0, -0.785, 0.0, -2.356, 0.0, 1.571, 0.785},
                   shifted(0.0, 0.4, 0.0, 0.0, 0.0, 0.3)}),
    [](const auto& info) { return std::string(info.param.model) + std::to_string(info.index); });

TEST(SmoothedTiming, FineSamplesOfALongMotionShowItsJerkNotItsRounding) {
    // One joint along 2 rad at 0.5 rad/s: a motion of seconds, whose positions
    // are averages over a short window of an integral that has grown large.
    namespace cartesian = tarvox::planning::cartesian;
    cartesian::JointCurve curve;
    curve.length = 1.0;
    const std::size_t cells = 5000;
    curve.step = 1.0 / cells;
    for (std::size_t i = 0; i <= cells; ++i) curve.q.push_back({2.0 * i / cells});
    cartesian::differentiate(curve);
    JointLimits limits;
    limits.max_velocity = {0.5};
    limits.max_acceleration = {5.0};
    limits.max_jerk = {150.0};
    const auto unsmoothed = cartesian::SmoothedTiming::plan(curve, limits, 0.9, 0.0);
    ASSERT_TRUE(unsmoothed);
    const double window = unsmoothed->suggested_window(curve, limits, 0.8);
    const auto timing = cartesian::SmoothedTiming::plan(curve, limits, 0.9, window);
    ASSERT_TRUE(timing);
    ASSERT_GT(timing->duration(), 4.0);
    // The path jerk reaches 75 (150 rad/s^3 over 2 rad per unit of path).
    // Positions off by 1e-14 (the integral's rounding, or a jump where the
    // window passes from one cell to the next) would move the third
    // differences of samples 20 us apart by several units.
    EXPECT_LE(jerk_rounding(*timing, 2e-5), 0.5);
    // What is left of the path (exact to its own rounding near the end, not
    // to that of the path parameter near 1) agrees with the position.
    const double duration = timing->duration();
    for (int k = 0; k <= 1000; ++k) {
        const double t = duration * k / 1000;
        const auto [position, rest] = timing->position_and_rest(t);
        EXPECT_NEAR(position, timing->at(t).position, 1e-13) << k;
        EXPECT_NEAR(position + rest, 1.0, 1e-15) << k;
    }
}

TEST(LinearMotion, FailuresAreValues) {
    auto arm = arm_of("UniversalUR5e");
    ASSERT_TRUE(arm);
    const Configuration start{-1.0, -1.2, 1.5, -1.8, -1.57, 0.0};
    const JointLimits limits = limits_of(*arm);
    const Frame from = arm->calculate_tcp(start);
    {
        SCOPED_TRACE("goal out of reach");
        Frame goal = from;
        goal.translation() += Eigen::Vector3d(3.0, 0.0, 0.0);
        auto result = plan_linear_motion(*arm, start, goal, limits, 0.004);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), PlanningError::InverseKinematics);
    }
    {
        SCOPED_TRACE("position bounds left on the way");
        JointLimits narrow = limits;
        narrow.min_position[0] = start[0] - 0.05;
        narrow.max_position[0] = start[0] + 0.05;
        Frame goal = from;
        goal.translation() += Eigen::Vector3d(0.2, 0.1, 0.0);
        auto result = plan_linear_motion(*arm, start, goal, narrow, 0.004);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), PlanningError::JointLimitsExceeded);
    }
    {
        SCOPED_TRACE("an obstacle on the line");
        Frame goal = from;
        goal.translation() += Eigen::Vector3d(0.3, 0.0, 0.0);
        Frame middle = from;
        middle.translation() += Eigen::Vector3d(0.15, 0.0, 0.0);
        tarvox::collision::Scene scene;
        scene.robots = {arm};
        scene.obstacles = {
            tarvox::Obstacle(tarvox::Box{0.05f, 0.05f, 0.05f}, middle, "000000", 0.0f)};
        const tarvox::collision::FclChecker checker(scene);
        ASSERT_TRUE(checker.is_valid(start));
        auto result = plan_linear_motion(*arm, start, goal, limits, 0.004, &checker);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), PlanningError::Collision);
        // Far away, the box lets the same line pass.
        middle.translation() = Eigen::Vector3d(3.0, 3.0, 3.0);
        scene.obstacles = {
            tarvox::Obstacle(tarvox::Box{0.05f, 0.05f, 0.05f}, middle, "000000", 0.0f)};
        const tarvox::collision::FclChecker aside(scene);
        EXPECT_TRUE(plan_linear_motion(*arm, start, goal, limits, 0.004, &aside));
    }
    {
        SCOPED_TRACE("already at the goal");
        auto result = plan_linear_motion(*arm, start, from, limits, 0.004);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->positions, std::vector<Configuration>{start});
    }
}

// TCP speeds by differences of the TCP positions over the real time steps.
std::vector<double> tcp_speeds(RobotArm& arm, const tarvox::Trajectory& trajectory) {
    std::vector<double> speeds;
    for (std::size_t k = 1; k < trajectory.size(); ++k) {
        const Frame a = arm.calculate_tcp(trajectory.positions[k - 1]);
        const Frame b = arm.calculate_tcp(trajectory.positions[k]);
        speeds.push_back(a.translational_distance(b) /
                         (trajectory.times[k] - trajectory.times[k - 1]));
    }
    return speeds;
}

TEST(PathFollowing, ArcAtTheRequestedSpeed) {
    auto arm = arm_of("UniversalUR5e");
    ASSERT_TRUE(arm);
    const Configuration start{0.3, -1.4, 1.7, -1.9, -1.57, 0.4};
    const JointLimits limits = limits_of(*arm);
    const Frame a = arm->calculate_tcp(start);
    const Eigen::Vector3d centre = a.translation() + Eigen::Vector3d(0.0, 0.15, 0.0);
    // A quarter turn of radius 0.15 m about a vertical axis, the tool turning with it.
    const tarvox::Path path(std::make_shared<tarvox::CircularPath>(
        a, 1.5, std::array<double, 3>{centre.x(), centre.y(), centre.z()},
        std::array<double, 3>{0.0, 0.0, 1.0}, true));
    const double dt = 0.002, velocity = 0.1;
    auto result = plan_path_following(*arm, start, path, velocity, false, limits, dt);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(result->feasible_velocity, velocity);
    const auto& trajectory = result->trajectory;
    EXPECT_EQ(trajectory.positions.front(), start);
    const Frame goal = path.position(path.length);
    const Frame end = arm->calculate_tcp(trajectory.positions.back());
    EXPECT_LT(end.translational_distance(goal), 1e-6);
    EXPECT_LT(end.angular_distance(goal), 1e-6);
    for (const auto& q : trajectory.positions) {
        const Eigen::Vector3d p = arm->calculate_tcp(q).translation();
        ASSERT_LE(std::hypot((p - centre).head<2>().norm() - 0.15, p.z() - centre.z()), 1e-6);
    }
    // The speed: never above the requested one, exactly it in the middle of the
    // motion (between the ramps; a chord of the arc is shorter by far less).
    const auto speeds = tcp_speeds(*arm, trajectory);
    for (double s : speeds) ASSERT_LE(s, velocity * (1 + 1e-6));
    const std::size_t n = speeds.size();
    for (std::size_t k = n / 4; k < 3 * n / 4; ++k) EXPECT_NEAR(speeds[k], velocity, 1e-6) << k;
    expect_within_limits(trajectory, limits, dt);
}

TEST(PathFollowing, SoftFailureLowersTheSpeed) {
    auto arm = arm_of("UniversalUR5e");
    ASSERT_TRUE(arm);
    const Configuration start{0.3, -1.4, 1.7, -1.9, -1.57, 0.4};
    JointLimits limits = limits_of(*arm);
    for (auto& v : limits.max_velocity) v *= 0.2;
    const Frame a = arm->calculate_tcp(start);
    Frame b = a;
    b.translation() += Eigen::Vector3d(0.0, 0.4, 0.1);
    const tarvox::Path path(std::make_shared<tarvox::LinearPath>(a, b));
    const double dt = 0.004, velocity = 1.0;

    auto strict = plan_path_following(*arm, start, path, velocity, false, limits, dt);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), PlanningError::JointLimitsExceeded);

    auto soft = plan_path_following(*arm, start, path, velocity, true, limits, dt);
    ASSERT_TRUE(soft) << soft.error().description;
    const double feasible = soft->feasible_velocity;
    EXPECT_GT(feasible, 0.0);
    EXPECT_LT(feasible, velocity);
    expect_within_limits(soft->trajectory, limits, dt);
    const auto speeds = tcp_speeds(*arm, soft->trajectory);
    const auto fastest = *std::max_element(speeds.begin(), speeds.end());
    EXPECT_NEAR(fastest, feasible, 1e-6 * feasible);
    // Some joint runs at (nearly) its velocity limit at that speed: the speed
    // was lowered no further than the limits ask.
    double ratio = 0.0;
    const auto& t = soft->trajectory;
    for (std::size_t k = 1; k < t.size(); ++k) {
        for (std::size_t j = 0; j < limits.size(); ++j) {
            const double v =
                std::abs(t.positions[k][j] - t.positions[k - 1][j]) / (t.times[k] - t.times[k - 1]);
            ratio = std::max(ratio, v / limits.max_velocity[j]);
        }
    }
    EXPECT_GT(ratio, 0.9);
    // The feasible speed itself, asked for without soft failure, is planned as is.
    auto again = plan_path_following(*arm, start, path, feasible, false, limits, dt);
    EXPECT_TRUE(again);
}

// Blended paths: straight segments joined by arcs (the tool's orientation
// kept), so the curvature (and the joints' second derivative) jumps at every
// join. A speed the joins cannot
// take is lowered with soft failure to the highest one that keeps every limit
// as the samples show it, and planned as is without soft failure.
struct BlendedCase {
    const char* name;
    double velocity, delta_time, blend_radius;
};

class BlendedPathFollowing : public ::testing::TestWithParam<BlendedCase> {};

TEST_P(BlendedPathFollowing, FeasibleSpeedKeepsTheLimitsAtTheJoins) {
    const auto& param = GetParam();
    auto arm = arm_of("UniversalUR5e");
    ASSERT_TRUE(arm);
    const Configuration start{0.3, -1.4, 1.7, -1.9, -1.57, 0.4};
    const JointLimits limits = limits_of(*arm);
    const Frame a = arm->calculate_tcp(start);
    auto at = [&](double x, double y, double z) {
        Frame f = a;
        f.translation() += Eigen::Vector3d(x, y, z);
        return f;
    };
    const auto path = tarvox::Path::from_waypoints(
        {a, at(0.15, 0.0, 0.0), at(0.15, 0.2, 0.0), at(0.0, 0.25, 0.05)}, param.blend_radius,
        false);
    ASSERT_GT(path.segments.size(), 3u);  // lines and arcs
    const double dt = param.delta_time;
    auto soft = plan_path_following(*arm, start, path, param.velocity, true, limits, dt);
    ASSERT_TRUE(soft) << soft.error().description;
    const double feasible = soft->feasible_velocity;
    EXPECT_GT(feasible, 0.0);
    EXPECT_LE(feasible, param.velocity);
    const auto& trajectory = soft->trajectory;
    EXPECT_EQ(trajectory.positions.front(), start);
    const Frame goal = path.position(path.length);
    const Frame end = arm->calculate_tcp(trajectory.positions.back());
    EXPECT_LT(end.translational_distance(goal), 1e-6);
    expect_within_limits(trajectory, limits, dt);
    // Constant speed between the ramps (chords of the arcs a little shorter).
    const auto speeds = tcp_speeds(*arm, trajectory);
    for (double s : speeds) ASSERT_LE(s, feasible * (1 + 1e-6));
    const std::size_t n = speeds.size();
    for (std::size_t k = n / 3; k < 2 * n / 3; ++k) EXPECT_NEAR(speeds[k], feasible, 1e-4) << k;
    // Lowered no further than the limits ask: in the cruise (which runs
    // through joins) some joint uses a good part of a limit. (At a join the
    // validation's check of the sampled velocities against the positions, by
    // the error the jerk limit allows the trapezoid rule, binds before the
    // divided differences reach the limits: at about half of them.)
    if (feasible < param.velocity) {
        const std::size_t m = trajectory.size();
        EXPECT_GT(limit_usage(trajectory, limits, m / 4, 3 * m / 4), 0.3);
    }
    // The feasible speed plans without soft failure; a tenth more does not.
    EXPECT_TRUE(plan_path_following(*arm, start, path, feasible, false, limits, dt));
    if (feasible < param.velocity) {
        auto faster = plan_path_following(*arm, start, path, 1.1 * feasible, false, limits, dt);
        ASSERT_FALSE(faster);
        EXPECT_EQ(faster.error(), PlanningError::JointLimitsExceeded);
    }
}

INSTANTIATE_TEST_SUITE_P(Joins, BlendedPathFollowing,
                         ::testing::Values(BlendedCase{"slow", 0.1, 0.004, 0.05},
                                           BlendedCase{"fast_fine_steps", 1.0, 0.001, 0.05},
                                           BlendedCase{"fast_coarse_steps", 1.0, 0.004, 0.05},
                                           BlendedCase{"fast_tight_blends", 1.0, 0.002, 0.01},
                                           BlendedCase{"wide_blends", 3.0, 0.004, 0.1},
                                           BlendedCase{"very_fine_steps", 2.0, 0.0005, 0.05}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathFollowing, BadInputThrows) {
    auto arm = arm_of("UniversalUR5e");
    ASSERT_TRUE(arm);
    const Configuration start{0.3, -1.4, 1.7, -1.9, -1.57, 0.4};
    const JointLimits limits = limits_of(*arm);
    const Frame a = arm->calculate_tcp(start);
    Frame b = a, elsewhere = a;
    b.translation() += Eigen::Vector3d(0.1, 0.0, 0.0);
    elsewhere.translation() += Eigen::Vector3d(0.0, 0.0, 0.1);
    const tarvox::Path path(std::make_shared<tarvox::LinearPath>(a, b));
    const tarvox::Path away(std::make_shared<tarvox::LinearPath>(elsewhere, b));
    EXPECT_THROW(plan_path_following(*arm, start, away, 0.1, false, limits, 0.004),
                 tarvox::TarvoxError);
    EXPECT_THROW(plan_path_following(*arm, start, path, 0.0, false, limits, 0.004),
                 tarvox::TarvoxError);
    EXPECT_THROW(plan_path_following(*arm, start, path, 0.1, false, limits, 0.0),
                 tarvox::TarvoxError);
    EXPECT_THROW(plan_path_following(*arm, start, tarvox::Path{}, 0.1, false, limits, 0.004),
                 tarvox::TarvoxError);
}

}  // namespace
