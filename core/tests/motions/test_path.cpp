#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "error_message.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/motions/path.hpp"

namespace {

using tarvox::CircularPath;
using tarvox::Frame;
using tarvox::LinearPath;
using tarvox::Path;
using tarvox::TarvoxError;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Eigen::Vector3d at(const Frame& f) { return f.translation(); }

Frame pose(double x, double y, double z, double a = 0, double b = 0, double c = 0) {
    return Frame::from_euler(x, y, z, a, b, c);
}

TEST(LinearPath, InterpolatesPositionLinearlyAndOrientationBySlerp) {
    const Frame a = pose(0, 0, 0), b = pose(3, 4, 0, 0, 0, 1.2);
    const LinearPath p(a, b);
    EXPECT_DOUBLE_EQ(p.length(), 5.0);
    for (double s : {0.0, 1.0, 2.5, 5.0}) {
        const Frame f = p.position(s);
        EXPECT_NEAR((at(f) - Eigen::Vector3d(0.6 * s, 0.8 * s, 0)).norm(), 0.0, 1e-12);
        // A turn about z at a constant rate: the angle grows linearly in s.
        EXPECT_NEAR(f.to_euler()[5], 1.2 * s / 5.0, 1e-12);
    }
    EXPECT_NEAR((p.tangent(1.0) - Eigen::Vector3d(0.6, 0.8, 0)).norm(), 0.0, 1e-15);
    // The parameter is clamped to the segment.
    EXPECT_NEAR((at(p.position(7.0)) - at(b)).norm(), 0.0, 1e-12);
}

TEST(CircularPath, TurnsTheStartAboutTheAxis) {
    // Quarter circle of radius 2 about (1, 0, 0.5), counter-clockwise about z.
    const CircularPath p(pose(3, 0, 0.5), std::numbers::pi / 2, {1, 0, 0.5}, {0, 0, 2});
    EXPECT_DOUBLE_EQ(p.radius(), 2.0);
    EXPECT_NEAR(p.length(), std::numbers::pi, 1e-15);
    EXPECT_NEAR((at(p.position(p.length())) - Eigen::Vector3d(1, 2, 0.5)).norm(), 0.0, 1e-12);
    EXPECT_NEAR((p.tangent(0.0) - Eigen::Vector3d(0, 1, 0)).norm(), 0.0, 1e-12);
    // The tool turns with the arc, or keeps the start orientation.
    EXPECT_NEAR(p.position(p.length()).to_euler()[5], std::numbers::pi / 2, 1e-12);
    CircularPath fixed = p;
    fixed.keep_tool_to_surface_orientation = false;
    EXPECT_NEAR(fixed.position(fixed.length()).angular_distance(Frame()), 0.0, 1e-12);
    // A negative angle goes the other way.
    fixed.theta = -std::numbers::pi / 2;
    EXPECT_NEAR((at(fixed.position(fixed.length())) - Eigen::Vector3d(1, -2, 0.5)).norm(), 0.0,
                1e-12);
}

TEST(CircularPath, FromStartGoalAndCenterTakesTheShorterArc) {
    const CircularPath p(pose(1, 0, 0), pose(0, -1, 0, 0, 0, 3.0), {0, 0, 0});
    EXPECT_NEAR(p.theta, std::numbers::pi / 2, 1e-15);
    EXPECT_NEAR(p.normal[2], -1.0, 1e-15);
    EXPECT_NEAR((at(p.position(p.length())) - Eigen::Vector3d(0, -1, 0)).norm(), 0.0, 1e-12);
}

struct BadCircle {
    const char* name;
    std::function<void()> build;
    const char* message;
};

TEST(CircularPath, RefusesCirclesThatDoNotExist) {
    const BadCircle cases[] = {
        {"zero normal",
         [] {
             CircularPath(pose(1, 0, 0), 1.0, {0, 0, 0}, {0, 0, 0});
         },
         "The normal must not be zero."},
        {"start on the axis",
         [] {
             CircularPath(pose(0, 0, 3), 1.0, {0, 0, 0}, {0, 0, 1});
         },
         "The start position lies on the axis of the circle (radius 0)."},
        {"nan angle",
         [] {
             CircularPath(pose(1, 0, 0), nan, {0, 0, 0}, {0, 0, 1});
         },
         "The angle theta must be finite."},
        {"inf center",
         [] {
             CircularPath(pose(1, 0, 0), 1.0, {inf, 0, 0}, {0, 0, 1});
         },
         "The center must hold finite values."},
        {"start is goal",
         [] {
             CircularPath(pose(1, 0, 0), pose(1, 0, 0), {0, 0, 0});
         },
         "The start, goal and center must not lie on one line (no plane for the arc)."},
        {"opposite points",
         [] {
             CircularPath(pose(1, 0, 0), pose(-1, 0, 0), {0, 0, 0});
         },
         "The start, goal and center must not lie on one line (no plane for the arc)."},
        {"start at center",
         [] {
             CircularPath(pose(0, 0, 0), pose(1, 0, 0), {0, 0, 0});
         },
         "The start and goal positions must differ from the center."},
        {"goal off the circle",
         [] {
             CircularPath(pose(1, 0, 0), pose(0, 2, 0), {0, 0, 0});
         },
         "The goal position must lie on the circle through the start position about the "
         "center."},
        {"nan goal",
         [] {
             CircularPath(pose(1, 0, 0), pose(nan, 1, 0), {0, 0, 0});
         },
         "The goal pose must hold finite values."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarvox_error_message("path", c.build), c.message) << c.name;
}

TEST(CircularPath, ChangedFieldsAreCheckedAtUse) {
    CircularPath p(pose(1, 0, 0), 1.0, {0, 0, 0}, {0, 0, 1});
    p.normal = {0, 0, 0};
    EXPECT_THROW(p.position(0.1), TarvoxError);
    p.normal = {0, 0, 1};
    p.theta = inf;
    EXPECT_THROW(p.length(), TarvoxError);
    // Finite values whose length overflows.
    p.theta = 1e308;
    p.start = pose(10, 0, 0);
    EXPECT_EQ(tarvox_error_message("path", [&] { p.position(0.0); }),
              "The length of a path segment must be finite.");
    EXPECT_EQ(
        tarvox_error_message(
            "path",
            [] { Path(std::make_shared<LinearPath>(pose(-1e308, 0, 0), pose(1e308, 0, 0))); }),
        "The length of a path segment must be finite.");
}

TEST(Path, RefusesBadInputWithTarvoxError) {
    const Frame bad = Frame::from_matrix({1, 0, 0, nan, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    const Path one(std::make_shared<LinearPath>(pose(0, 0, 0), pose(1, 0, 0)));
    const struct {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"non-finite start", [&] { LinearPath(bad, pose(0, 0, 0)); },
         "The start pose must hold finite values."},
        {"non-finite waypoint",
         [&] {
             Path::from_waypoints({pose(0, 0, 0), bad});
         },
         "Every waypoint must hold finite values."},
        {"one waypoint", [] { Path::from_waypoints({pose(0, 0, 0)}); },
         "A path needs at least two waypoints."},
        {"negative blend",
         [] {
             Path::from_waypoints({pose(0, 0, 0), pose(1, 0, 0)}, -0.1);
         },
         "The blend radius must be finite and not negative."},
        {"nan blend",
         [] {
             Path::from_waypoints({pose(0, 0, 0), pose(1, 0, 0)}, nan);
         },
         "The blend radius must be finite and not negative."},
        {"reversal",
         [] {
             Path::from_waypoints({pose(0, 0, 0), pose(1, 0, 0), pose(0.5, 0, 0)}, 0.1);
         },
         "The path turns back on itself at waypoint 1; no blend can join the legs."},
        {"coincident waypoints",
         [] {
             Path::from_waypoints({pose(0, 0, 0), pose(0, 0, 0), pose(1, 0, 0)}, 0.1);
         },
         "Consecutive waypoints 0 and 1 lie at one place; a blend needs a direction."},
        {"zero step", [&] { one.sample_positions(0.0, 0.1); },
         "The velocity must be positive and finite."},
        {"negative time step", [&] { one.sample_positions(-1.0, -0.1); },
         "The velocity must be positive and finite."},
        {"nan time step", [&] { one.sample_positions(1.0, nan); },
         "The time step must be positive and finite."},
        {"step underflows", [&] { one.sample_positions(1e-200, 1e-200); },
         "The sampling step must be positive and finite."},
        {"too many samples", [&] { one.sample_positions(1e-9, 1e-3); },
         "Sampling the path at a step of 1e-12 m would take more than 10000000 poses."},
        {"empty path position", [] { Path().position(0.0); }, "The path has no segments."},
        {"parameter beyond the end", [&] { one.position(1.5); },
         "The path parameter 1.5 lies outside [0, 1]."},
        {"nan parameter", [&] { one.position(nan); }, "The path parameter must be finite."},
        {"empty segment", [] { Path(std::shared_ptr<LinearPath>()); },
         "A path segment must not be None."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarvox_error_message("path", c.call), c.message) << c.name;
}

TEST(Path, SamplesAreEvenlySpacedInArcLengthAndEndAtTheGoal) {
    const Path p(std::make_shared<LinearPath>(pose(0, 0, 0), pose(1, 0, 0)));
    const auto samples = p.sample_positions(0.3, 1.0);
    ASSERT_EQ(samples.size(), 5u);  // 0, 0.3, 0.6, 0.9 and the end
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(at(samples[i]).x(), 0.3 * i, 1e-12);
    EXPECT_EQ(at(samples.back()).x(), 1.0);
    // A step that divides the length exactly does not repeat the end.
    EXPECT_EQ(p.sample_positions(0.25, 1.0).size(), 5u);
    EXPECT_TRUE(Path().sample_positions(1.0, 1.0).empty());
}

TEST(Path, AdditionSharesSegmentsAndAddsLengths) {
    auto a = std::make_shared<LinearPath>(pose(0, 0, 0), pose(1, 0, 0));
    auto b = std::make_shared<CircularPath>(pose(1, 0, 0), std::numbers::pi,
                                            std::array{1.0, 1.0, 0.0}, std::array{0.0, 0.0, 1.0});
    Path p(a);
    const Path q = p + Path(b);
    EXPECT_EQ(p.segments.size(), 1u);
    ASSERT_EQ(q.segments.size(), 2u);
    EXPECT_EQ(q.segments[1], b);
    EXPECT_NEAR(q.length, 1.0 + std::numbers::pi, 1e-15);
    // At the joint the earlier segment's end; then along the half circle.
    EXPECT_NEAR((at(q.position(1.0)) - Eigen::Vector3d(1, 0, 0)).norm(), 0.0, 1e-12);
    EXPECT_NEAR((at(q.position(q.length)) - Eigen::Vector3d(1, 2, 0)).norm(), 0.0, 1e-12);
    p += p;  // adding a path to itself doubles it
    EXPECT_EQ(p.segments.size(), 2u);
    EXPECT_DOUBLE_EQ(p.length, 2.0);
}

// Position and tangent along a blended path, checked numerically.
TEST(Path, BlendsAreTangentContinuousAndLengthIsArcLength) {
    const std::vector<Frame> waypoints{pose(0, 0, 0), pose(1, 0, 0, 0, 0, 0.5), pose(1, 1, 0.5),
                                       pose(2, 1, 0.5, 0.3, 0, 0)};
    for (const bool keep : {true, false}) {
        const Path p = Path::from_waypoints(waypoints, 0.2, keep);
        ASSERT_EQ(p.segments.size(), 5u);  // three legs, two arcs
        const auto samples = p.sample_positions(1e-4, 1.0);
        double polyline = 0.0;
        double largest_jump = 0.0, largest_turn = 0.0;
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const double step = samples[i].translational_distance(samples[i - 1]);
            polyline += step;
            largest_jump = std::max(largest_jump, step);
            largest_turn = std::max(largest_turn, samples[i].angular_distance(samples[i - 1]));
        }
        EXPECT_NEAR(polyline, p.length, 1e-7);
        EXPECT_LE(largest_jump, 1e-4 + 1e-12);
        EXPECT_LT(largest_turn, 1e-3);  // the orientation never jumps either
        EXPECT_NEAR((at(samples.front()) - at(waypoints.front())).norm(), 0.0, 1e-12);
        EXPECT_NEAR(samples.back().angular_distance(waypoints.back()), 0.0, 1e-12);
        // In the middle of each arc the tool has its corner waypoint's orientation;
        // without keep_tool_to_surface_orientation, all along the arc.
        for (std::size_t corner : {1u, 2u}) {
            const auto& arc = *p.segments[2 * corner - 1];
            for (double f : keep ? std::vector{0.5} : std::vector{0.0, 0.5, 1.0})
                EXPECT_NEAR(arc.position(f * arc.length()).angular_distance(waypoints[corner]), 0.0,
                            1e-12)
                    << "corner " << corner << " at " << f;
        }
        // The tangent at each end of each arc is that of the leg it meets.
        double s = 0.0;
        for (std::size_t k = 0; k + 1 < p.segments.size(); ++k) {
            s += p.segments[k]->length();
            const auto out = p.segments[k]->tangent(p.segments[k]->length());
            const auto in = p.segments[k + 1]->tangent(0.0);
            EXPECT_NEAR((out - in).norm(), 0.0, 1e-12) << "joint " << k;
            EXPECT_NEAR(
                (at(p.segments[k]->position(1e9)) - at(p.segments[k + 1]->position(0))).norm(), 0.0,
                1e-12);
        }
    }
}

TEST(Path, WithoutBlendItIsThePolylineAndABlendTooLargeIsMadeSmaller) {
    const std::vector<Frame> waypoints{pose(0, 0, 0), pose(1, 0, 0), pose(1, 1, 0)};
    const Path corners = Path::from_waypoints(waypoints);
    EXPECT_EQ(corners.segments.size(), 2u);
    EXPECT_DOUBLE_EQ(corners.length, 2.0);
    // A radius of 10 would need 10 m of each leg; half a leg (0.5 m) is taken.
    const Path wide = Path::from_waypoints(waypoints, 10.0);
    ASSERT_EQ(wide.segments.size(), 3u);
    const auto* arc = dynamic_cast<const CircularPath*>(wide.segments[1].get());
    ASSERT_NE(arc, nullptr);
    EXPECT_NEAR(arc->radius(), 0.5, 1e-12);
    EXPECT_NEAR(wide.length, 1.0 + std::numbers::pi / 4, 1e-12);
    // Two waypoints have no corner: a blend radius changes nothing, even for a
    // turn of the tool in place.
    const Path turn = Path::from_waypoints({pose(0, 0, 0), pose(0, 0, 0, 0, 0, 1)}, 0.1);
    ASSERT_EQ(turn.segments.size(), 1u);
    EXPECT_EQ(turn.length, 0.0);
    // Going straight on needs no arc.
    EXPECT_EQ(
        Path::from_waypoints({pose(0, 0, 0), pose(1, 0, 0), pose(2, 0, 0)}, 0.1).segments.size(),
        2u);
}

// The tool's rate of turn [rad/m] on a path, by one-sided differences of the
// orientation over `h` from s forwards (h > 0) or backwards (h < 0).
Eigen::Vector3d rate_of_turn(const Path& p, double s, double h) {
    const Eigen::Matrix3d a = p.position(s).linear(), b = p.position(s + h).linear();
    const Eigen::AngleAxisd turn(h > 0 ? Eigen::Matrix3d(b * a.transpose())
                                       : Eigen::Matrix3d(a * b.transpose()));
    return turn.angle() / std::abs(h) * turn.axis();
}

// Blends take over the rate of turn of the segments they join, whatever the
// corner: the rate just before each join is the rate just after it (a tool
// that turned with the arc from its first point would make the joint
// velocities jump there at any speed).
struct BlendCase {
    const char* name;
    std::vector<Frame> waypoints;
    double radius;
    bool keep;
};

class BlendOrientation : public ::testing::TestWithParam<BlendCase> {};

TEST_P(BlendOrientation, RateOfTurnIsContinuousAtEveryJoin) {
    const auto& param = GetParam();
    const Path p = Path::from_waypoints(param.waypoints, param.radius, param.keep);
    std::size_t arcs = 0;
    for (const auto& segment : p.segments) arcs += dynamic_cast<CircularPath*>(segment.get()) != 0;
    ASSERT_GT(arcs, 0u);
    constexpr double h = 1e-6;
    double s = 0.0, largest = 0.0;
    for (std::size_t k = 0; k + 1 < p.segments.size(); ++k) {
        s += p.segments[k]->length();
        const Eigen::Vector3d before = rate_of_turn(p, s, -h), after = rate_of_turn(p, s, h);
        largest = std::max(largest, before.norm());
        EXPECT_LT((before - after).norm(), 1e-3 * std::max(1.0, before.norm()))
            << "join " << k << ": " << before.transpose() << " then " << after.transpose();
    }
    // Every arc still starts, passes its corner and ends as the path's
    // orientation rule says: ends shared with the legs, the corner waypoint's
    // orientation in the middle.
    for (std::size_t k = 0; k < p.segments.size(); ++k) {
        const auto* arc = dynamic_cast<const CircularPath*>(p.segments[k].get());
        if (!arc) continue;
        CircularPath plain = *arc;
        plain.blend_rates.reset();
        for (double f : {0.0, 0.5, 1.0})
            EXPECT_NEAR(arc->position(f * arc->length())
                            .angular_distance(plain.position(f * plain.length())),
                        0.0, 1e-12)
                << "arc " << k << " at " << f;
    }
    // The turn inside a blend stays moderate: no faster than a few times the
    // fastest arc's own rate or the largest rate at a join.
    double fastest = largest;
    for (const auto& segment : p.segments)
        if (const auto* arc = dynamic_cast<const CircularPath*>(segment.get()))
            fastest = std::max(fastest, 1.0 / arc->radius());
    for (double u = 0.0; u < p.length - 2 * h; u += p.length / 997)
        EXPECT_LT(rate_of_turn(p, u, h).norm(), 2.5 * fastest) << "at " << u;
}

INSTANTIATE_TEST_SUITE_P(
    Corners, BlendOrientation,
    ::testing::Values(
        BlendCase{"right_angle", {pose(0, 0, 0), pose(0.2, 0, 0), pose(0.2, 0.2, 0)}, 0.05, true},
        BlendCase{"sharp_turn", {pose(0, 0, 0), pose(0.3, 0, 0), pose(0.0, 0.08, 0)}, 0.05, true},
        BlendCase{"shallow_turn", {pose(0, 0, 0), pose(0.3, 0, 0), pose(0.6, 0.02, 0)}, 0.05, true},
        BlendCase{"turning_waypoints",
                  {pose(0, 0, 0), pose(0.2, 0, 0, 0.3, 0, 0), pose(0.2, 0.1, 0.1, 0, 0.4, 1)},
                  0.03,
                  true},
        BlendCase{"turning_waypoints_kept_orientation",
                  {pose(0, 0, 0), pose(0.2, 0, 0, 0.3, 0, 0), pose(0.2, 0.1, 0.1, 0, 0.4, 1)},
                  0.03,
                  false},
        // The middle leg is used up by its two blends: arc meets arc.
        BlendCase{"arc_meets_arc",
                  {pose(0, 0, 0), pose(0.2, 0, 0), pose(0.2, 0.04, 0.01, 0.2, 0, 0),
                   pose(0.4, 0.1, 0.05)},
                  0.5,
                  true},
        BlendCase{"tight_blend_many_corners",
                  {pose(0, 0, 0), pose(0.15, 0, 0), pose(0.15, 0.2, 0), pose(0, 0.25, 0.05),
                   pose(-0.1, 0.1, 0.1)},
                  0.01,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
