// Tables of distance bounds between link bodies over one joint
// (joint_table.hpp): a bound never above the distance of the pieces placed
// as the joints put them, for every way a table is made (no sweep, the second
// body swept, the first, both); and catalogue arms, whose checkers use such
// tables, answering as the checker that does not.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Geometry>

#include "tarvox/base/error.hpp"
#include "tarvox/collision/convex_distance.hpp"
#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/collision/joint_table.hpp"
#include "tarvox/collision/primitives.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using tarvox::collision::ConvexShape;
using tarvox::collision::Hull;
using tarvox::collision::JointFrame;
using tarvox::collision::JointTable;
using tarvox::collision::LinkPiece;

Matrix3d random_rotation(std::mt19937& rng) {
    std::normal_distribution<double> n;
    return Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng)).normalized().toRotationMatrix();
}

Vector3d random_vector(std::mt19937& rng, double size) {
    std::uniform_real_distribution<double> u(-size, size);
    return {u(rng), u(rng), u(rng)};
}

JointFrame random_joint(std::mt19937& rng) {
    return {random_rotation(rng), random_vector(rng, 0.15), random_vector(rng, 1.0).normalized()};
}

// A body of a few pieces near its frame's origin: two hulls of random
// points (searched vertex by vertex) and a capsule.
std::vector<LinkPiece> random_body(std::mt19937& rng) {
    std::vector<LinkPiece> body;
    for (int k = 0; k < 2; ++k) {
        std::vector<Vector3d> points;
        for (int i = 0; i < 12; ++i) points.push_back(random_vector(rng, 0.08));
        LinkPiece p;
        p.hull = std::make_shared<const Hull>(points);
        p.rotation = random_rotation(rng);
        p.translation = random_vector(rng, 0.2);
        body.push_back(p);
    }
    LinkPiece capsule;
    capsule.a = random_vector(rng, 0.2);
    capsule.b = random_vector(rng, 0.2);
    capsule.radius = 0.03;
    body.push_back(capsule);
    return body;
}

// A frame's pose turned by `value` about its axis: the pose of the link after it.
Eigen::Isometry3d after(const JointFrame& joint, double value) {
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.linear() = joint.rotation * Eigen::AngleAxisd(value, joint.axis).toRotationMatrix();
    pose.translation() = joint.translation;
    return pose;
}

// The distance of two pieces at their poses in one frame (zero when they meet).
double distance(const LinkPiece& x, const Eigen::Isometry3d& at_x, const LinkPiece& y,
                const Eigen::Isometry3d& at_y) {
    auto shape = [](const LinkPiece& p, const Eigen::Isometry3d& at) {
        if (p.hull)
            return ConvexShape::of_hull(*p.hull, at.linear() * p.rotation, at * p.translation);
        return ConvexShape::of_segment(at * p.a, at * p.b);
    };
    Vector3d direction = Vector3d::Zero();
    const auto found =
        tarvox::collision::convex_distance(shape(x, at_x), shape(y, at_y), direction);
    EXPECT_TRUE(found.settled);
    return std::max(0.0, found.upper - x.radius - y.radius);
}

struct Layout {
    const char* name;
    bool sweep_second, sweep_first;
};

class JointTableLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(JointTableLayouts, BoundsNeverExceedTheDistance) {
    const Layout layout = GetParam();
    std::mt19937 rng(91);
    int close = 0, sectors_close = 0, sectors_tighter = 0;
    for (int arm = 0; arm < 6; ++arm) {
        // A chain: [sweep_first axis] -> first body's frame F -> joint ->
        // [sweep_second joint] -> the second body.
        const auto first = random_body(rng);
        const auto second = random_body(rng);
        const JointFrame joint = random_joint(rng);
        JointFrame before = random_joint(rng);
        before.rotation = Matrix3d::Identity();
        before.translation = Vector3d::Zero();
        const JointFrame next = random_joint(rng);
        const double lower = -2.0, upper = 1.5;
        const JointTable table(first, joint, lower, upper, second,
                               layout.sweep_second ? std::optional(next) : std::nullopt,
                               layout.sweep_first ? std::optional(before) : std::nullopt);
        // Sectors where one body alone is swept.
        EXPECT_EQ(table.has_sectors(), layout.sweep_first != layout.sweep_second);
        std::uniform_real_distribution<double> value(lower, upper), turn(-4.0, 4.0);
        for (int trial = 0; trial < 300; ++trial) {
            const double q = value(rng);
            // The first body turned about the axis before F (a sweep holds
            // every turn), the second after the joint and the next one.
            const double turn_first = turn(rng), turn_second = turn(rng);
            const Eigen::Isometry3d at_first =
                layout.sweep_first ? after(before, turn_first) : Eigen::Isometry3d::Identity();
            Eigen::Isometry3d at_second = after(joint, q);
            if (layout.sweep_second) at_second = at_second * after(next, turn_second);
            const double swept = layout.sweep_first ? turn_first : turn_second;
            const double* bounds = table.lower_bounds(q);
            ASSERT_NE(bounds, nullptr);
            double least = std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < first.size(); ++i) {
                for (std::size_t j = 0; j < second.size(); ++j) {
                    const double d = distance(first[i], at_first, second[j], at_second);
                    const std::size_t pair = i * second.size() + j;
                    EXPECT_LE(bounds[1 + pair], d + 1e-9)
                        << "arm " << arm << " trial " << trial << " pieces " << i << ", " << j;
                    least = std::min(least, d);
                    if (!table.has_sectors()) continue;
                    const double sector = table.sector_bound(q, swept, pair);
                    EXPECT_LE(sector, d + 1e-9)
                        << "arm " << arm << " trial " << trial << " pieces " << i << ", " << j;
                    if (d >= 0.1) continue;
                    // Not trivially low: the hull of the swept piece at a
                    // sector's ends reaches at most its chord (the bodies
                    // reach under 0.6 m from an axis) nearer, and mostly it
                    // is tighter than the whole turn's sweep.
                    EXPECT_GE(sector, d - 0.6 * 2.0 * std::numbers::pi / JointTable::sectors -
                                          0.6 * JointTable::step - 1e-5);
                    if (d < 0.02) continue;
                    ++sectors_close;
                    sectors_tighter += sector > bounds[1 + pair];
                }
            }
            EXPECT_LE(bounds[0], least + 1e-9);
            if (least < 0.1) {
                ++close;
                // Not trivially low: without a sweep, within the half step's
                // motion (the bodies reach about half a metre from the axis)
                // and a micrometre of the distance.
                if (!layout.sweep_first && !layout.sweep_second)
                    EXPECT_GE(bounds[0], least - 0.6 * JointTable::step - 1e-5) << trial;
            }
        }
    }
    EXPECT_GT(close, 300);
    if (layout.sweep_first != layout.sweep_second) {
        EXPECT_GT(sectors_close, 300);
        EXPECT_GE(sectors_tighter, 0.95 * sectors_close);
    }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, JointTableLayouts,
                         ::testing::Values(Layout{"plain", false, false},
                                           Layout{"second", true, false},
                                           Layout{"first", false, true},
                                           Layout{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JointTable, ValuesOutsideTheRangeHaveNoBound) {
    std::mt19937 rng(5);
    const JointTable table(random_body(rng), random_joint(rng), -1.0, 1.0, random_body(rng));
    // Asked not to fill: nothing until a node is filled, then the node.
    EXPECT_EQ(table.lower_bounds(0.3, false), nullptr);
    EXPECT_EQ(table.lower_bounds(0.3, false), nullptr);
    const double* filled = table.lower_bounds(0.3);
    ASSERT_NE(filled, nullptr);
    EXPECT_EQ(table.lower_bounds(0.3, false), filled);
    EXPECT_NE(table.lower_bounds(-1.0), nullptr);
    EXPECT_NE(table.lower_bounds(1.0), nullptr);
    EXPECT_NE(table.lower_bounds(1.0 + 0.4 * JointTable::step), nullptr);  // the last half step
    EXPECT_EQ(table.lower_bounds(1.1), nullptr);
    EXPECT_EQ(table.lower_bounds(-1.1), nullptr);
    EXPECT_EQ(table.lower_bounds(std::numeric_limits<double>::quiet_NaN()), nullptr);
    EXPECT_EQ(table.lower_bounds(std::numeric_limits<double>::infinity()), nullptr);
    // A range of one value: its single node.
    const JointTable point(random_body(rng), random_joint(rng), 0.5, 0.5, random_body(rng));
    EXPECT_EQ(point.nodes(), 1u);
    EXPECT_NE(point.lower_bounds(0.5), nullptr);
    for (const auto& [lower, upper] : {std::pair{1.0, -1.0},
                                       {0.0, std::nan("")},
                                       {-std::numeric_limits<double>::infinity(), 0.0}}) {
        EXPECT_THROW(
            JointTable(random_body(rng), random_joint(rng), lower, upper, random_body(rng)),
            tarvox::TarvoxError);
    }
}

TEST(JointTable, SectorBoundsOnlyWhereOneBodyIsSwept) {
    std::mt19937 rng(6);
    const auto first = random_body(rng), second = random_body(rng);
    const JointFrame joint = random_joint(rng), sweep = random_joint(rng);
    constexpr double none = -std::numeric_limits<double>::infinity();
    const JointTable plain(first, joint, -1.0, 1.0, second);
    const JointTable both(first, joint, -1.0, 1.0, second, sweep, sweep);
    for (const JointTable* table : {&plain, &both}) {
        EXPECT_FALSE(table->has_sectors());
        EXPECT_EQ(table->sector_bound(0.2, 0.3, 0), none);
    }
    const JointTable table(first, joint, -1.0, 1.0, second, sweep);
    ASSERT_TRUE(table.has_sectors());
    const std::size_t pairs = first.size() * second.size();
    // Not filled until asked with filling.
    EXPECT_EQ(table.sector_bound(0.2, 0.3, 1, false), none);
    const double bound = table.sector_bound(0.2, 0.3, 1);
    EXPECT_GT(bound, none);
    EXPECT_EQ(table.sector_bound(0.2, 0.3, 1, false), bound);
    // A whole turn more or less is the same sector.
    EXPECT_EQ(table.sector_bound(0.2, 0.3 + 2.0 * std::numbers::pi, 1), bound);
    EXPECT_EQ(table.sector_bound(0.2, 0.3 - 4.0 * std::numbers::pi, 1), bound);
    // Nothing outside the range, for no angle, or for no such pair.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(table.sector_bound(1.5, 0.3, 1), none);
    EXPECT_EQ(table.sector_bound(nan, 0.3, 1), none);
    EXPECT_EQ(table.sector_bound(0.2, nan, 1), none);
    EXPECT_EQ(table.sector_bound(0.2, inf, 1), none);
    EXPECT_EQ(table.sector_bound(0.2, 0.3, pairs), none);
    EXPECT_GT(table.sector_bound(0.2, 0.3, pairs - 1), none);
}

// A sphere swept round an axis at half a metre, and a wall just outside its
// circle at the middle of a sector: halfway through the sector the sphere
// bulges past the chord between the sector's ends towards the wall, and the
// bound must allow for it.
TEST(JointTable, SectorBoundsHoldHalfwayThroughASector) {
    const double reach = 0.5, radius = 0.01, gap = 1e-4;
    const double middle = std::numbers::pi / JointTable::sectors;  // of the first sector
    const Vector3d out(std::cos(middle), std::sin(middle), 0.0);
    const Vector3d along(-out.y(), out.x(), 0.0);
    // The wall: a thin slab facing the axis, its face at reach + radius + gap.
    std::vector<Vector3d> corners;
    for (const double a : {-0.1, 0.1})
        for (const double b : {-0.1, 0.1})
            for (const double c : {0.0, 0.01})
                corners.push_back((reach + radius + gap + c) * out + a * along +
                                  b * Vector3d::UnitZ());
    LinkPiece wall;
    wall.hull = std::make_shared<const Hull>(corners);
    LinkPiece sphere;
    sphere.a = sphere.b = Vector3d(reach, 0.0, 0.0);
    sphere.radius = radius;
    // The table's joint held at one value; the sphere swept about z.
    const JointFrame joint{Matrix3d::Identity(), Vector3d::Zero(), Vector3d::UnitX()};
    const JointFrame sweep{Matrix3d::Identity(), Vector3d::Zero(), Vector3d::UnitZ()};
    const JointTable table({wall}, joint, 0.0, 0.0, {sphere}, sweep);
    ASSERT_TRUE(table.has_sectors());
    double least = std::numeric_limits<double>::infinity();
    for (int k = 0; k <= 20; ++k) {
        const double angle = 2.0 * middle * k / 20.0;
        least = std::min(
            least, distance(wall, Eigen::Isometry3d::Identity(), sphere, after(sweep, angle)));
        EXPECT_LE(table.sector_bound(0.0, angle, 0), least + 1e-9) << k;
    }
    EXPECT_NEAR(least, gap, 1e-9);
    // And tight: a micrometre or so below.
    EXPECT_GE(table.sector_bound(0.0, middle, 0), gap - 5e-6);
}

// A body of closed hulls (a box and a twelve-sided prism, each with its
// triangles) and a capsule, near its frame's origin: pieces a table can
// find overlapping throughout a sector.
std::vector<LinkPiece> closed_body(std::mt19937& rng) {
    std::uniform_real_distribution<double> size(0.03, 0.1);
    std::vector<LinkPiece> body;
    std::vector<Vector3d> corners;
    const Vector3d half(size(rng), size(rng), size(rng));
    for (int k = 0; k < 8; ++k)
        corners.push_back(half.cwiseProduct(
            Vector3d(k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0)));
    std::vector<std::array<std::size_t, 3>> box;
    for (const std::size_t axis : {1u, 2u, 4u}) {
        const std::size_t u = axis == 1 ? 2 : 1, v = axis == 4 ? 2 : 4;
        for (const std::size_t side : {std::size_t(0), axis})
            box.insert(box.end(), {{side, side + u, side + u + v}, {side, side + u + v, side + v}});
    }
    std::vector<Vector3d> ring;
    std::vector<std::array<std::size_t, 3>> prism;
    const std::size_t sides = 12;
    const double radius = size(rng), length = 1.5 * size(rng);
    for (const double z : {-length, length})
        for (std::size_t k = 0; k < sides; ++k) {
            const double angle = 2.0 * std::numbers::pi * double(k) / double(sides);
            ring.emplace_back(radius * std::cos(angle), radius * std::sin(angle), z);
        }
    for (std::size_t k = 1; k + 1 < sides; ++k)
        prism.insert(prism.end(), {{0, k, k + 1}, {sides, sides + k, sides + k + 1}});
    for (std::size_t k = 0; k < sides; ++k) {
        const std::size_t next = (k + 1) % sides;
        prism.insert(prism.end(), {{k, next, sides + next}, {k, sides + next, sides + k}});
    }
    for (const auto& [vertices, triangles] : {std::pair{corners, box}, std::pair{ring, prism}}) {
        LinkPiece p;
        p.hull = std::make_shared<const Hull>(vertices, triangles);
        EXPECT_FALSE(p.hull->planes().empty());
        p.rotation = random_rotation(rng);
        p.translation = random_vector(rng, 0.15);
        body.push_back(p);
    }
    LinkPiece capsule;
    capsule.a = random_vector(rng, 0.15);
    capsule.b = random_vector(rng, 0.15);
    capsule.radius = 0.04;
    body.push_back(capsule);
    return body;
}

// Pieces a sector finds overlapping (JointTable::overlapping) overlap wherever
// in that sector and node the joints are: at its corners and at random
// values within, the swept body either body. And the finding is no rarity:
// most cells whose samples all overlap are found so.
TEST(JointTable, PiecesFoundOverlappingOverlapThroughoutTheSector) {
    const double turn = 2.0 * std::numbers::pi, width = turn / JointTable::sectors;
    for (const bool sweep_first : {false, true}) {
        SCOPED_TRACE(sweep_first ? "first swept" : "second swept");
        std::mt19937 rng(sweep_first ? 31 : 37);
        int found = 0, overlapping = 0, found_overlapping = 0;
        for (int arm = 0; arm < 8; ++arm) {
            const auto first = closed_body(rng), second = closed_body(rng);
            const JointFrame joint = random_joint(rng);
            JointFrame before = random_joint(rng);
            before.rotation = Matrix3d::Identity();
            before.translation = Vector3d::Zero();
            const JointFrame next = random_joint(rng);
            const double lower = -1.5, upper = 1.5;
            const JointTable table(first, joint, lower, upper, second,
                                   sweep_first ? std::nullopt : std::optional(next),
                                   sweep_first ? std::optional(before) : std::nullopt);
            const double spacing = (upper - lower) / double(table.nodes() - 1);
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            // The pieces' distance with the table's joint at q and the
            // swept one at `swept`.
            auto apart = [&](std::size_t i, std::size_t j, double q, double swept) {
                const Eigen::Isometry3d at_first =
                    sweep_first ? after(before, swept) : Eigen::Isometry3d::Identity();
                Eigen::Isometry3d at_second = after(joint, q);
                if (!sweep_first) at_second = at_second * after(next, swept);
                return distance(first[i], at_first, second[j], at_second);
            };
            for (int trial = 0; trial < 150; ++trial) {
                const std::size_t node = std::size_t(unit(rng) * double(table.nodes()));
                const std::size_t sector = std::size_t(unit(rng) * JointTable::sectors);
                const double middle = lower + double(node) * spacing;
                const double half = 0.5 * spacing;
                // The node's values (within the range) and the sector's turns.
                const double from = std::max(lower, middle - half),
                             to = std::min(upper, middle + half);
                const double start = double(sector) * width;
                std::vector<std::pair<double, double>> samples;
                for (const double q : {from, to})
                    for (const double a : {start, start + width}) samples.emplace_back(q, a);
                for (int k = 0; k < 12; ++k)
                    samples.emplace_back(
                        from + (to - from) * unit(rng),
                        start + width * unit(rng) + turn * double(int(4 * unit(rng)) - 2));
                for (std::size_t i = 0; i < first.size(); ++i) {
                    for (std::size_t j = 0; j < second.size(); ++j) {
                        const std::size_t pair = i * second.size() + j;
                        const double bound = table.sector_bound(middle, start + 0.5 * width, pair);
                        bool all = true;
                        for (const auto& [q, swept] : samples) {
                            const double d = apart(i, j, q, swept);
                            all = all && d <= 0.0;
                            if (JointTable::overlapping(bound))
                                EXPECT_EQ(d, 0.0) << "arm " << arm << " trial " << trial
                                                  << " pieces " << i << ", " << j;
                        }
                        found += JointTable::overlapping(bound);
                        overlapping += all;
                        found_overlapping += all && JointTable::overlapping(bound);
                    }
                }
            }
        }
        EXPECT_GT(found, 100);
        EXPECT_GE(found_overlapping, 0.6 * overlapping);
    }
}

TEST(JointTable, EqualArgumentsShareOneTable) {
    std::mt19937 rng(8);
    const auto first = random_body(rng), second = random_body(rng);
    const JointFrame joint = random_joint(rng);
    const auto a = JointTable::shared(first, joint, -1.0, 1.0, second, std::nullopt, std::nullopt);
    const auto b = JointTable::shared(first, joint, -1.0, 1.0, second, std::nullopt, std::nullopt);
    const auto c = JointTable::shared(first, joint, -1.0, 1.2, second, std::nullopt, std::nullopt);
    const auto d = JointTable::shared(first, joint, -1.0, 1.0, second, joint, std::nullopt);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    // Tables are told apart by their hulls' addresses: a kept table keeps the
    // hulls it was asked about alive, swept ones too, so that no other hull
    // can take an address over.
    auto swept = random_body(rng);
    const std::weak_ptr<const Hull> hull = swept[0].hull;
    const auto e = JointTable::shared(first, joint, -1.0, 1.0, swept, joint, joint);
    swept.clear();
    EXPECT_FALSE(hull.expired());
}

// Catalogue arms whose close link pairs go through tables (the wrist's flange
// and forearm, the base and the upper arm), as often with the tables filled as
// not: every answer as the checker without them (FCL alone) gives.
TEST(JointTable, CatalogueArmsAnswerAsWithoutTables) {
    using tarvox::Robot;
    using tarvox::RobotArm;
    using tarvox::collision::FclChecker;
    for (const std::string model :
         {"ABBIRB1600612", "ABBIRB6640185280", "UniversalUR10", "FanucM20iB25", "FanucM20iD25"}) {
        SCOPED_TRACE(model);
        auto arm = std::dynamic_pointer_cast<RobotArm>(Robot::from_model(model));
        tarvox::collision::Scene scene;
        scene.robots = {arm};
        const FclChecker checker(scene);
        FclChecker reference(scene);
        reference.set_closed_form(false);
        std::mt19937 rng(17);
        const auto lo = arm->get_min_position(), hi = arm->get_max_position();
        std::vector<std::vector<double>> qs;
        for (int k = 0; k < 150; ++k) {
            std::vector<double> q;
            for (std::size_t j = 0; j < lo.size(); ++j)
                q.push_back(std::uniform_real_distribution<double>(lo[j], hi[j])(rng));
            qs.push_back(q);
            // A neighbour: the same nodes again, another value within them.
            for (std::size_t j = 0; j < q.size(); ++j) q[j] = std::min(q[j] + 0.004, hi[j]);
            qs.push_back(q);
        }
        int hits = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& q : qs) {
                const double expected = reference.clearance(q);
                EXPECT_NEAR(std::max(checker.clearance(q), 0.0), std::max(expected, 0.0), 1e-5);
                // Zero for bodies that meet; just above, too close to judge.
                if (expected > 0.0 && expected < 1e-4) continue;
                EXPECT_EQ(checker.is_valid(q), expected > 0.0);
                hits += expected <= 0.0;
            }
        }
        EXPECT_GT(hits, 10);
    }
}

// Checkers of one arm share its tables: threads checking at once, each
// filling nodes as it needs them, answer as one checker alone does.
TEST(JointTable, CheckersInSeveralThreadsShareTheTables) {
    using tarvox::Robot;
    using tarvox::RobotArm;
    using tarvox::collision::FclChecker;
    // An arm no other test here checks: its tables start empty.
    auto arm = std::dynamic_pointer_cast<RobotArm>(Robot::from_model("ABBIRB1200770"));
    tarvox::collision::Scene scene;
    scene.robots = {arm};
    std::mt19937 rng(23);
    const auto lo = arm->get_min_position(), hi = arm->get_max_position();
    std::vector<std::vector<double>> qs(2000);
    for (auto& q : qs)
        for (std::size_t j = 0; j < lo.size(); ++j)
            q.push_back(std::uniform_real_distribution<double>(lo[j], hi[j])(rng));
    std::vector<std::vector<char>> found(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < found.size(); ++t) {
        threads.emplace_back([&, t] {
            const FclChecker checker(scene);
            found[t].resize(qs.size());
            // Each thread its own order: they meet unfilled nodes at once.
            for (std::size_t k = 0; k < qs.size(); ++k) {
                const std::size_t shifted = (k + 500 * t) % qs.size();
                const std::size_t at = t % 2 ? qs.size() - 1 - shifted : shifted;
                found[t][at] = checker.is_valid(qs[at]);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The tables' values do not depend on who filled them.
    std::vector<char> expected;
    const FclChecker alone(scene);
    for (const auto& q : qs) expected.push_back(alone.is_valid(q));
    for (const auto& answers : found) EXPECT_EQ(answers, expected);
}

}  // namespace
