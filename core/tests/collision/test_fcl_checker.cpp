// The FCL checker against distances computed here, independently of the
// checker's own code paths: capsule axes from the arm's own obstacles, and a
// plain point-to-segment projection; for convex pieces, FCL's narrow phase
// called directly on every pair.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <list>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fcl/geometry/shape/box.h>
#include <fcl/geometry/shape/capsule.h>
#include <fcl/geometry/shape/convex.h>
#include <fcl/geometry/shape/sphere.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/distance.h>
#include <Eigen/Geometry>

#include "error_message.hpp"
#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/collision/primitives.hpp"
#include "tarvox/robots/catalogue.hpp"
#include "tarvox/robots/custom_robot.hpp"
#include "tarvox/robots/dual_arm.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using Eigen::Vector3d;
using tarvox::Box;
using tarvox::Capsule;
using tarvox::Frame;
using tarvox::Obstacle;
using tarvox::Robot;
using tarvox::RobotArm;
using tarvox::Sphere;
using tarvox::collision::FclChecker;
using tarvox::collision::Scene;
using tarvox::robots::CollisionCapsule;
using tarvox::robots::CollisionModel;
using tarvox::robots::CollisionPiece;
using tarvox::robots::ModelData;

std::shared_ptr<RobotArm> arm(const std::string& model) {
    return std::dynamic_pointer_cast<RobotArm>(Robot::from_model(model));
}

std::vector<double> random_position(const RobotArm& robot, std::mt19937& rng) {
    std::vector<double> q;
    for (std::size_t i = 0; i < robot.degrees_of_freedom; ++i) {
        const double lo = std::max(robot.min_position[i], -std::numbers::pi);
        const double hi = std::min(robot.max_position[i], std::numbers::pi);
        q.push_back(std::uniform_real_distribution<double>(lo, hi)(rng));
    }
    return q;
}

struct LinkCapsule {
    Vector3d a, b;
    double radius;
};

// The link capsules of an arm at q that obstacles are checked against (all but
// the base's), from its own obstacle list (world poses).
std::vector<LinkCapsule> link_capsules(const RobotArm& robot, const std::vector<double>& q) {
    std::vector<LinkCapsule> result;
    const auto obstacles = robot.calculate_obstacles(q);
    const auto links = robot.link_obstacle_links();
    for (std::size_t k = 0; k < obstacles.size(); ++k) {
        const Obstacle& o = obstacles[k];
        const auto* c = o.collision.get_if<Capsule>();
        if (!c || (k < links.size() && links[k] == 0)) continue;
        const Vector3d axis = o.origin.linear().col(2) * (0.5 * c->length);
        result.push_back({o.origin.translation() - axis, o.origin.translation() + axis, c->radius});
    }
    return result;
}

// A UR5e whose model data has the given pieces per body and skipped pairs
// (the data is kept for the life of the program: arms point into it).
std::shared_ptr<RobotArm> arm_with_model(std::vector<std::vector<CollisionPiece>> bodies,
                                         std::vector<std::pair<std::size_t, std::size_t>> skips) {
    static std::list<ModelData> kept;
    ModelData data = tarvox::robots::catalogue_model("UniversalUR5e");
    data.collision = CollisionModel{"meshes", "test", std::move(bodies), std::move(skips)};
    kept.push_back(std::move(data));
    return std::make_shared<RobotArm>(kept.back());
}

std::shared_ptr<RobotArm> arm_with_model(const std::vector<std::vector<CollisionCapsule>>& capsules,
                                         std::vector<std::pair<std::size_t, std::size_t>> skips) {
    std::vector<std::vector<CollisionPiece>> bodies;
    for (const auto& body : capsules) bodies.emplace_back(body.begin(), body.end());
    return arm_with_model(std::move(bodies), std::move(skips));
}

// Every pair of the UR5e's seven bodies.
std::vector<std::pair<std::size_t, std::size_t>> all_pairs() {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < 7; ++i)
        for (std::size_t j = i + 1; j < 7; ++j) pairs.emplace_back(i, j);
    return pairs;
}

// Up to four capsules per body around the link origins, the base's above its
// mounting plane.
std::vector<std::vector<CollisionCapsule>> random_bodies(std::mt19937& rng) {
    std::uniform_real_distribution<double> offset(-0.15, 0.15), radius(0.02, 0.05);
    std::vector<std::vector<CollisionCapsule>> bodies(7);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        for (std::size_t k = 0; k < 1 + (i + k) % 4 && k < 4; ++k) {
            CollisionCapsule c;
            c.a = Vector3d(offset(rng), offset(rng), offset(rng));
            c.b = k == 2 ? c.a : Vector3d(offset(rng), offset(rng), offset(rng));  // a sphere
            c.radius = radius(rng);
            if (i == 0) {
                c.a.z() = std::abs(c.a.z()) + c.radius;
                c.b.z() = std::abs(c.b.z()) + c.radius;
            }
            bodies[i].push_back(c);
        }
    }
    return bodies;
}

// The triangles of a box whose corner k has the upper x when bit 0 of k is
// set, y for bit 1, z for bit 2: outward when the corners keep that handedness.
const std::vector<tarvox::Convex::Triangle> box_triangles = {
    {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4},
    {2, 6, 7}, {2, 7, 3}, {0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};

// A convex polytope around `centre`: a box of 4 to 14 cm edges turned at
// random, or a tetrahedron of corners within 7 cm of it; triangles outward.
tarvox::Convex random_convex(const Vector3d& centre, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0), half(0.02, 0.07);
    std::normal_distribution<double> n;
    std::vector<Vector3d> vertices;
    if (rng() % 2) {
        const Eigen::Matrix3d turn =
            Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng)).normalized().toRotationMatrix();
        const Vector3d h(half(rng), half(rng), half(rng));
        for (int k = 0; k < 8; ++k)
            vertices.push_back(centre + turn * Vector3d((k & 1) ? h.x() : -h.x(),
                                                        (k & 2) ? h.y() : -h.y(),
                                                        (k & 4) ? h.z() : -h.z()));
        return tarvox::Convex(vertices, box_triangles);
    }
    double volume = 0.0;
    while (std::abs(volume) < 2e-5) {
        vertices.clear();
        for (int k = 0; k < 4; ++k)
            vertices.push_back(centre + 0.07 * Vector3d(u(rng), u(rng), u(rng)));
        volume = (vertices[1] - vertices[0])
                     .cross(vertices[2] - vertices[0])
                     .dot(vertices[3] - vertices[0]);
    }
    if (volume < 0.0) std::swap(vertices[1], vertices[2]);
    return tarvox::Convex(vertices, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
}

// random_bodies with every other piece a convex polytope around the capsule's
// middle (the base's lifted to 1 mm above its mounting plane), and a body of
// one piece a convex one: bodies of a convex piece alone and of both kinds.
std::vector<std::vector<CollisionPiece>> mixed_bodies(std::mt19937& rng) {
    std::vector<std::vector<CollisionPiece>> bodies;
    const auto capsules = random_bodies(rng);
    for (std::size_t i = 0; i < capsules.size(); ++i) {
        auto& body = bodies.emplace_back();
        for (std::size_t k = 0; k < capsules[i].size(); ++k) {
            const CollisionCapsule& c = capsules[i][k];
            if ((i + k) % 2 == 1 && capsules[i].size() > 1) {
                body.push_back(c);
                continue;
            }
            tarvox::Convex convex = random_convex(0.5 * (c.a + c.b), rng);
            if (i == 0) {
                double lowest = std::numeric_limits<double>::infinity();
                for (const auto& v : convex.vertices) lowest = std::min(lowest, v.z());
                for (auto& v : convex.vertices) v.z() += std::max(0.0, 0.001 - lowest);
            }
            body.push_back(std::move(convex));
        }
    }
    return bodies;
}

double projection_distance(const Vector3d& p, const Vector3d& a, const Vector3d& b) {
    // Sampled dense enough to be exact to well below the tolerance used.
    double best = std::numeric_limits<double>::infinity();
    const int n = 4000;
    for (int i = 0; i <= n; ++i) best = std::min(best, (a + (b - a) * (double(i) / n) - p).norm());
    return best;
}

TEST(FclChecker, SpheresAgreeWithSegmentPointDistance) {
    std::mt19937 rng(7);
    for (const char* model : {"UniversalUR5e", "KukaIiwa7"}) {
        SCOPED_TRACE(model);
        auto robot = arm(model);
        const float margin = 0.02f;
        std::vector<Obstacle> spheres;
        std::uniform_real_distribution<double> coordinate(-0.8, 0.8);
        for (int i = 0; i < 12; ++i) {
            const float radius = 0.05f + 0.01f * i;
            spheres.emplace_back(
                Sphere{radius},
                Frame::from_translation(coordinate(rng), coordinate(rng), coordinate(rng) + 0.4),
                "000000", 0.005f * (i % 3));
        }
        Scene scene;
        scene.robots = {robot};
        scene.obstacles = spheres;
        scene.safety_margin = margin;
        FclChecker checker(scene);
        int hits = 0, misses = 0;
        for (int trial = 0; trial < 150; ++trial) {
            const auto q = random_position(*robot, rng);
            bool expected = false;
            double nearest = std::numeric_limits<double>::infinity();
            for (const auto& c : link_capsules(*robot, q)) {
                for (const auto& s : spheres) {
                    const double gap = projection_distance(s.origin.translation(), c.a, c.b) -
                                       c.radius - s.collision.get_if<Sphere>()->radius - margin -
                                       s.safety_margin;
                    nearest = std::min(nearest, std::abs(gap));
                    if (gap <= 0.0) expected = true;
                }
            }
            if (nearest < 1e-4) continue;  // too close to the boundary to judge
            EXPECT_EQ(checker.collides_with_obstacles(q), expected) << "trial " << trial;
            (expected ? hits : misses) += 1;
        }
        EXPECT_GT(hits, 10);
        EXPECT_GT(misses, 10);
    }
}

// Twelve boxes, capsules and spheres (in turn) at random poses around an arm's
// base; the i-th with its own safety margin own(i).
std::vector<Obstacle> scattered_primitives(std::mt19937& rng,
                                           const std::function<float(int)>& own) {
    std::uniform_real_distribution<double> coordinate(-0.7, 0.7), angle(-3.0, 3.0);
    std::vector<Obstacle> obstacles;
    for (int i = 0; i < 12; ++i) {
        const Frame pose =
            Frame::from_euler(coordinate(rng), coordinate(rng), coordinate(rng) + 0.3, angle(rng),
                              angle(rng), angle(rng));
        if (i % 3 == 0) obstacles.emplace_back(Box{0.1f, 0.2f, 0.05f}, pose, "000000", own(i));
        if (i % 3 == 1) obstacles.emplace_back(Capsule{0.04f, 0.2f}, pose, "000000", own(i));
        if (i % 3 == 2) obstacles.emplace_back(Sphere{0.06f}, pose, "000000", own(i));
    }
    return obstacles;
}

// The closed-form paths and FCL's narrow phase agree on boxes, capsules and spheres.
TEST(FclChecker, ClosedFormAgreesWithFcl) {
    std::mt19937 rng(11);
    auto robot = arm("UniversalUR5e");
    const auto obstacles =
        scattered_primitives(rng, [](int i) { return i % 3 == 0 ? 0.01f : 0.0f; });
    Scene scene;
    scene.robots = {robot};
    scene.obstacles = obstacles;
    scene.safety_margin = 0.01f;
    FclChecker fast(scene), reference(scene);
    reference.set_closed_form(false);
    int differ = 0, hits = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const auto q = random_position(*robot, rng);
        const double d_fast = fast.clearance(q);
        const double d_ref = reference.clearance(q);
        EXPECT_NEAR(std::max(d_fast, 0.0), std::max(d_ref, 0.0), 2e-4) << "trial " << trial;
        if (std::abs(d_ref) < 1e-3) continue;
        if (fast.is_valid(q) != reference.is_valid(q)) ++differ;
        if (!fast.is_valid(q)) ++hits;
        EXPECT_EQ(fast.is_valid(q), d_fast > 0.0);
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(hits, 20);
}

// The octree descent of the clearance against FCL's own octree distance.
TEST(FclChecker, PointCloudClearanceAgreesWithFcl) {
    std::mt19937 rng(13);
    auto robot = arm("UniversalUR5e");
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    tarvox::PointCloud cloud;
    cloud.resolution = 0.02;
    for (int i = 0; i < 300; ++i)
        cloud.points.push_back(
            {float(0.5 + 0.2 * u(rng)), float(0.4 * u(rng)), float(0.3 + 0.2 * u(rng))});
    Scene scene;
    scene.robots = {robot};
    scene.obstacles = {Obstacle(cloud, Frame::from_euler(0.0, 0.1, 0.0, 0.2, 0.0, 0.3))};
    FclChecker fast(scene), reference(scene);
    reference.set_closed_form(false);
    int near = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const auto q = random_position(*robot, rng);
        const double d_ref = reference.clearance(q);
        EXPECT_NEAR(std::max(fast.clearance(q), 0.0), std::max(d_ref, 0.0), 1e-4) << trial;
        EXPECT_EQ(fast.is_valid(q), reference.is_valid(q)) << trial;
        if (d_ref > 0.0 && d_ref < 0.2) ++near;
    }
    EXPECT_GT(near, 5);
}

TEST(FclChecker, PrimitiveDistancesAgreeWithFcl) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    const Vector3d half(0.1, 0.2, 0.05);
    for (int trial = 0; trial < 2000; ++trial) {
        const Vector3d a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
        // Box: the closed form against a sampled minimum over the segment.
        double sampled = std::numeric_limits<double>::infinity();
        for (int i = 0; i <= 2000; ++i)
            sampled = std::min(
                sampled, tarvox::collision::point_box_distance(a + (b - a) * (i / 2000.0), half));
        const double exact = tarvox::collision::segment_box_distance(a, b, half);
        EXPECT_LE(exact, sampled + 1e-12);
        EXPECT_NEAR(exact, sampled, 1e-3);
        for (double r : {0.01, 0.05, 0.2}) {
            if (std::abs(exact - r) < 1e-9) continue;
            EXPECT_EQ(tarvox::collision::segment_box_within(a, b, half, r), exact <= r);
            // The filter never passes over a segment within the radius, and
            // passes over one that misses the box grown by the radius along
            // its axes (at least r from it), whose distance the sampled
            // points bound.
            const bool may = tarvox::collision::segment_box_may_be_within(a, b, half, r);
            if (exact <= r) EXPECT_TRUE(may) << trial;
            if (exact > std::sqrt(3.0) * r + 1e-3) EXPECT_FALSE(may) << trial;
        }
    }
}

// The box distance measures only the edges that may come nearer than the best
// so far; the answer must be the minimum over both ends and all twelve edges,
// to the last bit, also where a passed-over edge is barely farther: segments
// grazing the planes of the faces, parallel to them, and far away.
TEST(FclChecker, SegmentBoxDistanceIsTheMinimumOverEveryEdge) {
    using tarvox::collision::point_box_distance;
    using tarvox::collision::segment_box_distance;
    using tarvox::collision::segment_segment_distance;
    const Vector3d half(0.1, 0.2, 0.05);
    auto every_edge = [&](const Vector3d& a, const Vector3d& b) {
        double best = std::min(point_box_distance(a, half), point_box_distance(b, half));
        for (int axis = 0; axis < 3; ++axis) {
            for (int corner = 0; corner < 4; ++corner) {
                Vector3d e0, e1;
                const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                e0[axis] = -half[axis];
                e0[u] = (corner & 1 ? 1 : -1) * half[u];
                e0[v] = (corner & 2 ? 1 : -1) * half[v];
                e1 = e0;
                e1[axis] = half[axis];
                best = std::min(best, segment_segment_distance(a, b, e0, e1));
            }
        }
        return best;
    };
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Each coordinate: on a face's plane, a hair to either side, a little
    // off, or anywhere (near or far).
    const double offsets[] = {0.0, 1e-12, -1e-12, 1e-7, -1e-7, 0.01, -0.01};
    auto coordinate = [&](int k, int scale) {
        const int pick = int(rng() % 10);
        if (pick < 7) return (rng() % 2 ? 1.0 : -1.0) * half[k] + offsets[pick];
        return u(rng) * (scale == 0 ? 0.3 : 30.0);
    };
    int measured = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        const int scale = trial % 5 == 0 ? 1 : 0;
        Vector3d a, b;
        for (int k = 0; k < 3; ++k) {
            a[k] = coordinate(k, scale);
            // Half the segments parallel to a coordinate plane.
            b[k] = trial % 2 == 0 && k == trial % 3 ? a[k] : coordinate(k, scale);
        }
        const double d = segment_box_distance(a, b, half);
        if (d == 0.0) continue;  // meets the box
        ++measured;
        ASSERT_EQ(d, every_edge(a, b)) << "a " << a.transpose() << " b " << b.transpose();
    }
    EXPECT_GT(measured, 10000);
}

TEST(FclChecker, MarginsAreExactToAMillimetre) {
    auto robot = arm("UniversalUR5e");
    const auto q = robot->default_position;
    const auto capsules = link_capsules(*robot, q);
    const double sphere = 0.05, global = 0.03, own = 0.02;
    // A sphere beside the middle of a long piece, on a side where no other piece
    // is nearer (a link has several pieces): the longest such piece.
    std::vector<std::size_t> order(capsules.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return (capsules[x].b - capsules[x].a).norm() > (capsules[y].b - capsules[y].a).norm();
    });
    const LinkCapsule* chosen = nullptr;
    Vector3d side = Vector3d::Zero();
    for (std::size_t k = 0; k < order.size() && !chosen; ++k) {
        const auto& c = capsules[order[k]];
        Vector3d s = (c.b - c.a).cross(Vector3d::UnitZ());
        if (s.norm() < 1e-6) s = (c.b - c.a).cross(Vector3d::UnitX());
        s.normalize();
        for (const double sign : {1.0, -1.0}) {
            const Vector3d centre =
                0.5 * (c.a + c.b) + sign * s * (c.radius + sphere + global + own);
            double others = std::numeric_limits<double>::infinity();
            for (std::size_t j = 0; j < capsules.size(); ++j)
                if (j != order[k])
                    others = std::min(others, tarvox::collision::point_segment_distance(
                                                  centre, capsules[j].a, capsules[j].b) -
                                                  capsules[j].radius);
            if (others - (sphere + global + own) > 0.005) {
                chosen = &c;
                side = sign * s;
                break;
            }
        }
    }
    ASSERT_NE(chosen, nullptr);
    const auto& link = *chosen;
    const Vector3d middle = 0.5 * (link.a + link.b);
    struct Case {
        const char* shape;
        double offset;  // gap beyond the margins [m]
        bool collides;
    };
    for (const Case& c : {Case{"sphere", 0.001, false}, Case{"sphere", -0.001, true},
                          Case{"box", 0.001, false}, Case{"box", -0.001, true},
                          Case{"cylinder", 0.001, false}, Case{"cylinder", -0.001, true}}) {
        SCOPED_TRACE(std::string(c.shape) + " " + std::to_string(c.offset));
        const double gap = link.radius + sphere + global + own + c.offset;
        // Check the nearest other link does not interfere: the obstacle sits outward.
        Frame pose = Frame::from_translation(middle.x(), middle.y(), middle.z());
        pose.translation() += side * gap;
        // The box and cylinder face the link with a flat side at the sphere's radius.
        Frame oriented = pose;
        oriented.linear() =
            Frame::from_two_vectors({0, 0, 1}, {side.x(), side.y(), side.z()}).linear();
        Obstacle obstacle;
        if (std::string(c.shape) == "sphere")
            obstacle = Obstacle(Sphere{float(sphere)}, pose, "000000", float(own));
        else if (std::string(c.shape) == "box")
            obstacle =
                Obstacle(Box{0.02f, 0.02f, float(2 * sphere)}, oriented, "000000", float(own));
        else
            obstacle = Obstacle(tarvox::Cylinder{0.01f, float(2 * sphere)}, oriented, "000000",
                                float(own));
        // Margins are single precision: place relative to the stored values.
        Scene scene;
        scene.robots = {robot};
        scene.obstacles = {obstacle};
        scene.safety_margin = float(global);
        FclChecker checker(scene);
        EXPECT_EQ(checker.collides_with_obstacles(q), c.collides);
        EXPECT_NEAR(checker.clearance(q), c.offset, 2e-6);
    }
}

TEST(FclChecker, EveryCatalogueArmIsFreeAtItsDefaultPosition) {
    for (const auto& name : tarvox::robots::catalogue_names()) {
        SCOPED_TRACE(name);
        auto robot = Robot::from_model(name);
        Scene scene;
        scene.robots = {robot};
        FclChecker checker(scene);
        EXPECT_TRUE(checker.is_valid(robot->get_default_position()));
    }
    // Each YuMi arm is free of itself at zero, but there the two wrists meet in
    // front of the body.
    auto yumi =
        std::dynamic_pointer_cast<tarvox::robots::DualArm>(Robot::from_model("ABBYuMiIRB14000"));
    ASSERT_TRUE(yumi);
    for (const auto& side : {yumi->left, yumi->right}) {
        Scene scene;
        scene.robots = {side};
        EXPECT_TRUE(FclChecker(scene).is_valid(side->get_default_position()));
    }
    Scene scene;
    scene.robots = {yumi};
    FclChecker checker(scene);
    EXPECT_EQ(checker.dimension(), 14u);
    EXPECT_FALSE(checker.is_valid(yumi->get_default_position()));
    auto apart = yumi->get_default_position();
    apart[0] = 1.0;  // left arm swung outward
    apart[7] = -1.0;
    EXPECT_TRUE(checker.is_valid(apart));
}

TEST(FclChecker, FoldedArmCollidesWithItself) {
    auto robot = arm("UniversalUR5e");
    Scene scene;
    scene.robots = {robot};
    FclChecker checker(scene);
    auto q = robot->default_position;
    // The elbow turned back onto the upper arm.
    q[2] = 3.1;
    EXPECT_FALSE(checker.is_valid(q));
    EXPECT_LE(checker.clearance(q), 0.0);
    q[2] = 1.0;
    EXPECT_TRUE(checker.is_valid(q));
    EXPECT_GT(checker.clearance(q), 0.0);
}

// What touches, in words for failure messages: two bodies of one arm, of two
// arms, or a body and an obstacle by its name; nothing at a free state.
TEST(FclChecker, ContactNamesWhatTouches) {
    auto robot = arm("UniversalUR5e");
    auto other = arm("UniversalUR5e");
    other->name = "other";
    other->set_base(Frame::from_translation(0.05, 0.0, 0.0), Frame::Identity());
    auto folded = robot->default_position;
    folded[2] = 3.1;  // the elbow turned back onto the upper arm
    auto both = robot->default_position;
    both.insert(both.end(), other->default_position.begin(), other->default_position.end());
    Scene alone, pair, boxed;
    alone.robots = {robot};
    pair.robots = {robot, other};
    boxed.robots = {robot};
    boxed.compiled = {tarvox::collision::compile_obstacle(
        Obstacle("crate", Box{0.1f, 0.1f, 0.1f}, robot->calculate_tcp(robot->default_position)))};
    struct Case {
        const char* name;
        const Scene& scene;
        std::vector<double> q;
        std::vector<std::string> words;  // none: free
    };
    const Case cases[] = {
        {"free", alone, robot->default_position, {}},
        {"folded", alone, folded, {"link ", " and ", " of the UniversalUR5e robot"}},
        {"two robots", pair, both, {" of the UniversalUR5e robot and ", " of the robot \"other\""}},
        {"an obstacle",
         boxed,
         robot->default_position,
         {"of the UniversalUR5e robot and the obstacle \"crate\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FclChecker checker(c.scene);
        const std::string contact = checker.contact(c.q);
        EXPECT_EQ(contact.empty(), checker.is_valid(c.q)) << contact;
        EXPECT_EQ(contact.empty(), c.words.empty()) << contact;
        for (const auto& word : c.words)
            EXPECT_NE(contact.find(word), std::string::npos) << contact;
    }
}

TEST(FclChecker, TwoRobotsTouching) {
    auto a = arm("UniversalUR5e");
    auto b = arm("UniversalUR5e");
    struct Case {
        double distance;
        bool free;
    };
    for (const Case& c : {Case{0.05, false}, Case{3.0, true}}) {
        SCOPED_TRACE(c.distance);
        b->set_base(Frame::from_translation(c.distance, 0.0, 0.0), Frame::Identity());
        Scene both;
        both.robots = {a, b};
        FclChecker checker(both);
        std::vector<double> q = a->default_position;
        q.insert(q.end(), b->default_position.begin(), b->default_position.end());
        EXPECT_EQ(checker.dimension(), 12u);
        EXPECT_EQ(checker.is_valid(q), c.free);
        // The other robot held fixed at its current position.
        Scene one;
        one.robots = {a};
        one.fixed_robots = {b};
        FclChecker fixed(one);
        EXPECT_EQ(fixed.is_valid(a->default_position), c.free);
    }
}

TEST(FclChecker, MotionBoundCoversEveryBodyPoint) {
    std::mt19937 rng(5);
    const std::pair<const char*, std::function<std::shared_ptr<RobotArm>()>> arms[] = {
        {"UniversalUR5e", [] { return arm("UniversalUR5e"); }},
        {"KukaIiwa7", [] { return arm("KukaIiwa7"); }},
        {"FrankaPanda", [] { return arm("FrankaPanda"); }},
        {"several capsules per link", [&rng] { return arm_with_model(random_bodies(rng), {}); }},
        {"capsules and convex pieces", [&rng] { return arm_with_model(mixed_bodies(rng), {}); }},
        {"a convex piece far from its link's origin",
         [&rng] {
             auto bodies = mixed_bodies(rng);
             bodies.back() = {random_convex(Vector3d(0.3, 0.1, 0.0), rng)};
             return arm_with_model(bodies, {});
         }},
    };
    for (const auto& [name, make] : arms) {
        SCOPED_TRACE(name);
        auto robot = make();
        robot->set_end_effector(
            Obstacle(Box{0.1f, 0.05f, 0.2f}, Frame::from_translation(0.0, 0.0, 0.1)));
        Scene scene;
        scene.robots = {robot};
        FclChecker checker(scene);
        const auto bound = checker.motion_bound();
        ASSERT_EQ(bound.size(), robot->degrees_of_freedom);
        for (int trial = 0; trial < 50; ++trial) {
            const auto q = random_position(*robot, rng);
            for (std::size_t j = 0; j < q.size(); ++j) {
                auto q2 = q;
                q2[j] += 1e-4;
                const auto before = robot->calculate_obstacles(q);
                const auto after = robot->calculate_obstacles(q2);
                for (std::size_t o = 0; o < before.size(); ++o) {
                    // The far ends of each body: a capsule's tips and rims, else
                    // points around the origin.
                    std::vector<Vector3d> points = {Vector3d(0, 0, 0.1), Vector3d(0, 0, -0.1),
                                                    Vector3d(0.1, 0, 0)};
                    if (const auto* c = before[o].collision.get_if<Capsule>()) {
                        const double h = 0.5 * c->length, r = c->radius;
                        points = {Vector3d(0, 0, h + r), Vector3d(0, 0, -h - r), Vector3d(r, 0, h),
                                  Vector3d(0, -r, -h)};
                    }
                    if (const auto* c = before[o].collision.get_if<tarvox::Convex>())
                        points = c->vertices;
                    for (const Vector3d& local : points) {
                        const double moved =
                            (after[o].origin * local - before[o].origin * local).norm();
                        EXPECT_LE(moved, bound[j] * 1e-4 * 1.0001 + 1e-12);
                    }
                }
            }
        }
    }
}

// A clearance is a distance less the margins of its pair, so it changes no
// faster than the bodies move: no margin (the global one, which self pairs do
// not even use, or a body's own) may shrink the certified steps.
TEST(FclChecker, MotionBoundHoldsNoMargin) {
    auto robot = arm("UniversalUR5e");
    robot->set_end_effector(Obstacle(Box{0.1f, 0.05f, 0.2f}, Frame::from_translation(0, 0, 0.1)));
    Scene plain;
    plain.robots = {robot};
    const auto bound = FclChecker(plain).motion_bound();
    auto margined = arm("UniversalUR5e");
    margined->set_end_effector(
        Obstacle(Box{0.1f, 0.05f, 0.2f}, Frame::from_translation(0, 0, 0.1), "000000", 0.5f));
    for (const float global : {0.01f, 10.0f}) {
        Scene scene;
        scene.robots = {margined};
        scene.obstacles = {Obstacle(Sphere{0.1f}, Frame::from_translation(2.0, 0.0, 0.0))};
        scene.safety_margin = global;
        EXPECT_EQ(FclChecker(scene).motion_bound(), bound) << global;
    }
}

// Bodies of several pieces: a check passes over a piece whose bounding sphere
// is far from the other body's, and over body pairs whose spheres are apart.
// Those spheres hold the pieces' own margins, and the global margin between
// two robots; a sphere too tight, or a margin forgotten, would pass over a pair
// that touches. Checked against every pair measured here: the catalogue
// arm's own pairs that its data does not skip, and every pair against a second
// robot whose pieces carry margins (its own pairs: those apart at its
// default position, since its links, grown by a millimetre, no longer match
// its data; the margins of an arm's links apply against the other robot, not
// among them).
TEST(FclChecker, BodiesOfSeveralPiecesMissNoPair) {
    struct Piece {
        Vector3d a, b;
        double radius, margin;
        std::size_t link;
    };
    auto pieces_of = [](const RobotArm& robot, const std::vector<double>& q) {
        std::vector<Piece> pieces;
        const auto obstacles = robot.calculate_obstacles(q);
        const auto links = robot.link_obstacle_links();
        for (std::size_t k = 0; k < links.size(); ++k) {
            const Obstacle& o = obstacles[k];
            const auto* c = o.collision.get_if<Capsule>();
            if (!c) {
                ADD_FAILURE() << "this brute force measures capsule arms only";
                continue;
            }
            const Vector3d axis = o.origin.linear().col(2) * (0.5 * double(c->length));
            pieces.push_back({o.origin.translation() - axis, o.origin.translation() + axis,
                              c->radius, o.safety_margin, links[k]});
        }
        return pieces;
    };
    // `global` < 0: two pieces of one arm, without margins.
    auto gap = [](const Piece& x, const Piece& y, double global) {
        const double margins = global < 0.0 ? 0.0 : x.margin + y.margin + global;
        return tarvox::collision::segment_segment_distance(x.a, x.b, y.a, y.b) - x.radius -
               y.radius - margins;
    };
    // The smallest gap of the pairs of links (i, j) that `checked` allows.
    auto smallest = [&](const std::vector<Piece>& xs, const std::vector<Piece>& ys, double global,
                        const std::function<bool(std::size_t, std::size_t)>& checked) {
        double best = std::numeric_limits<double>::infinity();
        for (const auto& x : xs)
            for (const auto& y : ys)
                if (checked(x.link, y.link)) best = std::min(best, gap(x, y, global));
        return best;
    };
    struct Case {
        const char* model;
        float global;
    };
    std::mt19937 rng(41);
    for (const Case& c :
         {Case{"UniversalUR5e", 0.02f}, Case{"FrankaPanda", 0.0f}, Case{"YaskawaGP12", 0.05f}}) {
        SCOPED_TRACE(c.model);
        auto first = arm(c.model);
        auto second = arm_with_model(random_bodies(rng), all_pairs());
        std::size_t k = 0;
        for (auto& o : second->link_obstacles) {
            o.safety_margin = 0.04f * float(k++ % 4);
            auto capsule = *o.collision.get_if<Capsule>();
            capsule.radius += 0.001f;
            o.collision = capsule;
        }
        second->set_base(Frame::from_translation(1.2, 0.1, 0.0), Frame::Identity());
        const auto* model = first->collision_model();
        ASSERT_TRUE(model);
        // The second robot's pairs: neighbours joined, the rest checked unless
        // touching at its default position.
        const auto rest = pieces_of(*second, second->default_position);
        auto second_checks = [&](std::size_t i, std::size_t j) {
            if (j <= i + 1) return false;
            return smallest(rest, rest, -1.0,
                            [&](std::size_t x, std::size_t y) { return x == i && y == j; }) > 0.0;
        };
        Scene scene;
        scene.robots = {first, second};
        scene.safety_margin = c.global;
        FclChecker checker(scene);
        int free = 0, touching = 0;
        for (int trial = 0; trial < 400; ++trial) {
            const auto qa = random_position(*first, rng);
            // The second robot near its default position, where its own pairs
            // are mostly apart.
            auto qb = second->default_position;
            for (double& v : qb) v += std::uniform_real_distribution<double>(-0.4, 0.4)(rng);
            const auto xs = pieces_of(*first, qa);
            const auto ys = pieces_of(*second, qb);
            const double expected = std::min(
                {smallest(
                     xs, xs, -1.0,
                     [&](std::size_t i, std::size_t j) { return i < j && !model->skips(i, j); }),
                 smallest(ys, ys, -1.0, second_checks),
                 smallest(xs, ys, c.global, [](std::size_t, std::size_t) { return true; })});
            std::vector<double> q = qa;
            q.insert(q.end(), qb.begin(), qb.end());
            // Overlaps are not measured: any clearance at or below zero is a collision.
            EXPECT_NEAR(std::max(checker.clearance(q), 0.0), std::max(expected, 0.0), 1e-9)
                << "trial " << trial;
            EXPECT_NEAR(std::clamp(checker.clearance_up_to(q, 0.03), 0.0, 0.03),
                        std::min(std::max(expected, 0.0), 0.03), 1e-9)
                << "trial " << trial;
            if (std::abs(expected) < 1e-9) continue;
            EXPECT_EQ(checker.is_valid(q), expected > 0.0) << "trial " << trial;
            (expected > 0.0 ? free : touching) += 1;
        }
        EXPECT_GT(free, 30);
        EXPECT_GT(touching, 30);
    }
}

// A body far from every obstacle tree is not placed at all; its bounding box
// must hold its margin and the global one. An end effector that is one sphere
// has a bounding sphere no larger than itself, so a box without the margins
// would miss an obstacle that only they reach.
TEST(FclChecker, BodyBoundsHoldTheMargins) {
    struct Case {
        float global, own;  // the global margin, the end effector's own
        double gap;         // between the end effector and the obstacle
        bool hit;
    };
    const Case cases[] = {
        {0.1f, 0.0f, 0.03, true},   {0.1f, 0.0f, 0.09, true},   {0.1f, 0.0f, 0.11, false},
        {0.05f, 0.04f, 0.08, true}, {0.05f, 0.04f, 0.1, false}, {0.0f, 0.0f, 0.005, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.global << " " << c.own << " " << c.gap);
        auto robot = arm("UniversalUR5e");
        const Frame at = Frame::from_translation(0.0, 0.0, 0.15);
        robot->set_end_effector(Obstacle(Sphere{0.05f}, at, "000000", c.own));
        const auto q = robot->default_position;
        // Beyond the end effector along the flange's z axis, away from the arm.
        const Frame flange = robot->calculate_tcp(q) * robot->get_flange_to_tcp().inverse();
        const Vector3d centre = flange * at.translation();
        const Vector3d out = flange.linear().col(2);
        const Vector3d there = centre + out * (0.05 + 0.01 + c.gap);
        Scene alone;
        alone.robots = {robot};
        alone.safety_margin = c.global;
        Scene scene = alone;
        scene.obstacles = {
            Obstacle(Sphere{0.01f}, Frame::from_translation(there.x(), there.y(), there.z()))};
        FclChecker checker(scene);
        EXPECT_EQ(checker.collides_with_obstacles(q), c.hit);
        const double expected = std::min(FclChecker(alone).clearance(q), c.gap - c.global - c.own);
        EXPECT_NEAR(std::max(checker.clearance(q), 0.0), std::max(expected, 0.0), 1e-6);
    }
}

TEST(FclChecker, ShapesOfEveryKind) {
    auto robot = arm("UniversalUR5e");
    const auto q = robot->default_position;
    const Vector3d tcp = robot->forward_kinematics(q).translation();
    const Frame at = Frame::from_translation(tcp.x(), tcp.y(), tcp.z());
    const Frame away = Frame::from_translation(5.0, 5.0, 5.0);
    tarvox::PointCloud cloud;
    for (int i = -5; i <= 5; ++i)
        for (int j = -5; j <= 5; ++j) cloud.points.push_back({i * 0.01f, j * 0.01f, 0.0f});
    tarvox::DepthMap depth;
    depth.depths = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    depth.x = 0.2f;
    depth.y = 0.2f;
    const tarvox::Convex tetra(
        std::vector<Vector3d>{{-0.05, -0.05, -0.05}, {0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}},
        std::vector<tarvox::Convex::Triangle>{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
    std::vector<Obstacle::Geometry> shapes = {Box{0.05f, 0.05f, 0.05f},
                                              Capsule{0.02f, 0.05f},
                                              tarvox::Cylinder{0.03f, 0.05f},
                                              Sphere{0.03f},
                                              cloud,
                                              depth,
                                              tetra,
                                              Obstacle::ConvexVector{tetra, tetra}};
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        SCOPED_TRACE(k);
        for (const auto& [pose, collides] : {std::pair{at, true}, std::pair{away, false}}) {
            Scene scene;
            scene.robots = {robot};
            scene.obstacles = {Obstacle(shapes[k], pose)};
            FclChecker checker(scene);
            EXPECT_EQ(checker.is_valid(q), !collides);
            EXPECT_EQ(checker.clearance(q) > 0.0, !collides);
        }
    }
}

TEST(FclChecker, RefusesWhatItCannotJudge) {
    auto robot = arm("UniversalUR5e");
    Scene scene;
    scene.robots = {robot};
    FclChecker checker(scene);
    std::vector<double> q = robot->default_position;
    q.pop_back();
    EXPECT_NE(tarvox_error_message("collision", [&] { checker.is_valid(q); }), "");
    q = robot->default_position;
    q[1] = std::nan("");
    EXPECT_NE(tarvox_error_message("collision", [&] { checker.is_valid(q); }), "");
    EXPECT_NE(tarvox_error_message("collision", [&] { checker.clearance(q); }), "");
    scene.obstacles = {Obstacle(Sphere{-1.0f})};
    EXPECT_THROW(FclChecker{scene}, tarvox::TarvoxError);
    tarvox::PointCloud far;
    far.points = {{0.0f, 0.0f, 0.0f}, {50.0f, 0.0f, 0.0f}};
    far.resolution = 0.001;  // the octree spans about 32 m either way
    scene.obstacles = {Obstacle(far)};
    EXPECT_NE(tarvox_error_message("obstacle", [&] { FclChecker{scene}; }).find("farther"),
              std::string::npos);
    scene.obstacles = {};
    scene.robots = {nullptr};
    EXPECT_THROW(FclChecker{scene}, tarvox::TarvoxError);
}

TEST(FclChecker, SegmentCheckUsesTheBound) {
    auto robot = arm("UniversalUR5e");
    Scene scene;
    scene.robots = {robot};
    // A thin plate between two positions of the arm.
    const auto a = robot->default_position;
    auto b = a;
    b[0] += 1.5;
    // On the TCP's arc halfway, facing the direction of motion.
    auto m0 = a, m1 = a;
    m0[0] += 0.74;
    m1[0] += 0.76;
    const Vector3d p0 = robot->forward_kinematics(m0).translation();
    const Vector3d p1 = robot->forward_kinematics(m1).translation();
    const Vector3d mid = 0.5 * (p0 + p1);
    const Vector3d dir = p1 - p0;
    Frame plate = Frame::from_translation(mid.x(), mid.y(), mid.z());
    plate.linear() = Frame::from_two_vectors({0, 0, 1}, {dir.x(), dir.y(), dir.z()}).linear();
    scene.obstacles = {Obstacle(Box{0.02f, 0.02f, 0.002f}, plate)};
    FclChecker checker(scene);
    ASSERT_TRUE(checker.is_valid(a));
    ASSERT_TRUE(checker.is_valid(b));
    EXPECT_FALSE(checker.is_segment_valid(a, b, 0.5));
}

// Points inside an obstacle (its vertices, a grid through its volume): the
// distance from a link capsule to any of them, less the radii, is at least
// the true distance. A clearance above it means a pair was pruned that should
// not have been.
struct Sampled {
    Obstacle::Geometry shape;
    std::vector<Vector3d> points;  // local
    double radius{0.0};            // the points stand for balls of this radius
};

std::vector<Sampled> sampled_shapes() {
    std::vector<Sampled> out;
    std::vector<Vector3d> grid;
    for (int i = -5; i <= 5; ++i)
        for (int j = -5; j <= 5; ++j)
            for (int k = -5; k <= 5; ++k) grid.emplace_back(i / 5.0, j / 5.0, k / 5.0);
    const auto scaled = [&](const Vector3d& half) {
        std::vector<Vector3d> p;
        for (const auto& g : grid) p.push_back(g.cwiseProduct(half));
        return p;
    };
    out.push_back({Box{0.3f, 0.1f, 0.05f}, scaled({0.15, 0.05, 0.025})});
    std::vector<Vector3d> axis;
    for (int i = -20; i <= 20; ++i) axis.emplace_back(0.0, 0.0, 0.1 * i / 20.0);
    out.push_back({Capsule{0.05f, 0.2f}, axis, 0.05});
    out.push_back({Sphere{0.08f}, {Vector3d::Zero()}, double(0.08f)});
    std::vector<Vector3d> cylinder;
    for (const auto& g : scaled({0.04, 0.04, 0.1}))
        if (g.head<2>().norm() <= 0.04) cylinder.push_back(g);
    out.push_back({tarvox::Cylinder{0.04f, 0.2f}, cylinder});
    const std::vector<Vector3d> corners{{-0.1, -0.1, -0.1}, {0.2, 0, 0}, {0, 0.2, 0}, {0, 0, 0.2}};
    const tarvox::Convex tetra(
        corners, std::vector<tarvox::Convex::Triangle>{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
    std::vector<Vector3d> inside;
    for (int i = 0; i <= 8; ++i)
        for (int j = 0; i + j <= 8; ++j)
            for (int k = 0; i + j + k <= 8; ++k)
                inside.push_back(corners[0] + (corners[1] - corners[0]) * (i / 8.0) +
                                 (corners[2] - corners[0]) * (j / 8.0) +
                                 (corners[3] - corners[0]) * (k / 8.0));
    out.push_back({tetra, inside});
    out.push_back({Obstacle::ConvexVector{tetra}, inside});
    return out;
}

TEST(FclChecker, PrunedClearanceNeverAboveTheDistanceToAnObstacle) {
    std::mt19937 rng(17);
    // The catalogue arm, and one with several capsules per link (all self pairs
    // skipped: only the obstacle counts).
    const std::shared_ptr<RobotArm> robots[] = {arm("UniversalUR5e"),
                                                arm_with_model(random_bodies(rng), all_pairs())};
    std::uniform_real_distribution<double> coordinate(-0.6, 0.6), angle(-3.0, 3.0);
    for (const auto& shape : sampled_shapes()) {
        SCOPED_TRACE(shape.shape.index());
        int near = 0;
        for (const auto& robot : robots) {
            for (int pose_index = 0; pose_index < 3; ++pose_index) {
                const Frame pose =
                    Frame::from_euler(coordinate(rng), coordinate(rng), coordinate(rng) + 0.4,
                                      angle(rng), angle(rng), angle(rng));
                Scene scene;
                scene.robots = {robot};
                scene.obstacles = {Obstacle(shape.shape, pose)};
                FclChecker checker(scene);
                for (int trial = 0; trial < 100; ++trial) {
                    const auto q = random_position(*robot, rng);
                    double bound = std::numeric_limits<double>::infinity();
                    for (const auto& c : link_capsules(*robot, q))
                        for (const auto& p : shape.points)
                            bound = std::min(bound, tarvox::collision::point_segment_distance(
                                                        pose * p, c.a, c.b) -
                                                        c.radius - shape.radius);
                    const double clearance = checker.clearance(q);
                    EXPECT_LE(clearance, std::max(bound, 0.0) + 1e-9) << "trial " << trial;
                    // Asked for less, it may stop early, but never claims more.
                    for (double enough : {0.005, 0.05, 0.3}) {
                        const double up_to = checker.clearance_up_to(q, enough);
                        EXPECT_LE(up_to, clearance + 1e-12);
                        EXPECT_GE(up_to, std::min(clearance, enough) - 1e-12);
                    }
                    if (bound > 0.0 && bound < 0.1) ++near;
                }
            }
        }
        EXPECT_GT(near, 3);  // the obstacle was the nearest thing often enough
    }
}

// Forwards the exact clearance only (the base class's clearance_up_to).
class ExactOnly final : public tarvox::collision::Checker {
public:
    explicit ExactOnly(const Checker& inner) : inner_(inner) {}
    std::size_t dimension() const override { return inner_.dimension(); }
    bool is_valid(std::span<const double> q) const override { return inner_.is_valid(q); }
    double clearance(std::span<const double> q) const override { return inner_.clearance(q); }
    std::vector<double> motion_bound() const override { return inner_.motion_bound(); }

private:
    const Checker& inner_;
};

// Answers from earlier states (the checker's cache of clearances) keep the
// contract along a walk of small steps, and a segment check decides exactly as
// it does with the exact clearance at every step.
TEST(FclChecker, ClearanceUpToAgreesWithTheExactClearance) {
    std::mt19937 rng(19);
    auto robot = arm("FrankaPanda");
    Scene scene;
    scene.robots = {robot};
    scene.obstacles = {
        Obstacle(Box{0.4f, 0.4f, 0.05f}, Frame::from_translation(0.45, 0.0, 0.35), "000000", 0.01f),
        Obstacle(Sphere{0.1f}, Frame::from_translation(0.0, 0.5, 0.5))};
    scene.safety_margin = 0.005f;
    FclChecker cached(scene), exact(scene);
    const ExactOnly reference(exact);
    std::normal_distribution<double> step(0.0, 0.01);
    auto q = robot->default_position;
    for (int trial = 0; trial < 400; ++trial) {
        if (trial % 50 == 0) q = random_position(*robot, rng);
        for (auto& v : q) v += step(rng);
        const double truth = exact.clearance(q);
        for (double enough : {1e-4, 0.01, 0.1, 1.0}) {
            const double up_to = cached.clearance_up_to(q, enough);
            EXPECT_LE(up_to, truth + 1e-12) << trial;
            EXPECT_GE(up_to, std::min(truth, enough) - 1e-12) << trial;
        }
    }
    int free = 0, blocked = 0;
    for (int trial = 0; trial < 150; ++trial) {
        const auto a = random_position(*robot, rng);
        auto b = a;
        for (auto& v : b) v += 10.0 * step(rng);
        const bool answer = cached.is_segment_valid(a, b, 0.05);
        EXPECT_EQ(answer, reference.is_segment_valid(a, b, 0.05)) << trial;
        (answer ? free : blocked) += 1;
    }
    EXPECT_GT(free, 10);
    EXPECT_GT(blocked, 10);
}

// Several capsules per link, each placed by its own link's frame: the checker's
// clearance to spheres is the smallest projection distance from any capsule of
// a moving link (the base is not checked against obstacles), also when a user
// lists the same obstacles in another order (each names its link by its tag).
TEST(FclChecker, CapsulesOfEveryLinkAgainstObstacles) {
    std::mt19937 rng(23);
    const auto bodies = random_bodies(rng);
    auto model_arm = arm_with_model(bodies, all_pairs());
    auto reordered = arm_with_model(bodies, all_pairs());
    std::vector<Obstacle> reversed(reordered->link_obstacles.begin(),
                                   reordered->link_obstacles.end());
    std::reverse(reversed.begin(), reversed.end());
    reordered->link_obstacles = reversed;
    std::uniform_real_distribution<double> coordinate(-0.7, 0.7);
    std::vector<Obstacle> spheres;
    for (int i = 0; i < 10; ++i) {
        spheres.emplace_back(
            Sphere{0.05f + 0.01f * i},
            Frame::from_translation(coordinate(rng), coordinate(rng), coordinate(rng) + 0.3),
            "000000", 0.004f * (i % 3));
    }
    // A sphere in the base only.
    const auto& base = bodies[0][0];
    spheres.emplace_back(Sphere{0.01f},
                         Frame::from_translation(base.a.x(), base.a.y(), base.a.z()));
    const float margin = 0.01f;
    for (const auto& robot : {model_arm, reordered}) {
        Scene scene;
        scene.robots = {robot};
        scene.obstacles = spheres;
        scene.safety_margin = margin;
        FclChecker checker(scene);
        int hits = 0, misses = 0;
        for (int trial = 0; trial < 120; ++trial) {
            const auto q = random_position(*robot, rng);
            const auto frames = robot->calculate_link_frames(q);
            double expected = std::numeric_limits<double>::infinity();
            for (std::size_t i = 1; i < bodies.size(); ++i) {
                for (const auto& c : bodies[i]) {
                    for (const auto& s : spheres) {
                        expected = std::min(
                            expected, projection_distance(s.origin.translation(), frames[i] * c.a,
                                                          frames[i] * c.b) -
                                          c.radius - s.collision.get_if<Sphere>()->radius - margin -
                                          s.safety_margin);
                    }
                }
            }
            // Overlaps are not measured: any clearance at or below zero is a collision.
            EXPECT_NEAR(std::max(checker.clearance(q), 0.0), std::max(expected, 0.0), 1e-4)
                << "trial " << trial;
            if (std::abs(expected) < 1e-4) continue;  // too close to the boundary to judge
            EXPECT_EQ(checker.is_valid(q), expected > 0.0) << "trial " << trial;
            (expected > 0.0 ? misses : hits) += 1;
        }
        EXPECT_GT(hits, 10);
        EXPECT_GT(misses, 10);
    }
}

// A checker tries first the body that met an obstacle last: its answers must
// not depend on the states checked before. Boxes at the tool's reach, met by
// different links from state to state; one checker sees the states in order,
// another in reverse, a fresh one every tenth.
TEST(FclChecker, ObstacleAnswersDoNotDependOnTheStatesBefore) {
    for (const std::string name : {"MecademicMeca500", "UniversalUR5e"}) {
        SCOPED_TRACE(name);
        auto robot = arm(name);
        std::mt19937 rng(31);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        Scene scene;
        scene.robots = {robot};
        for (int i = 0; i < 6; ++i) {
            const Vector3d tcp = robot->calculate_tcp(random_position(*robot, rng)).translation();
            const auto edge = [&] { return float(0.04 + 0.1 * unit(rng)); };
            scene.obstacles.emplace_back(
                Box{edge(), edge(), edge()},
                Frame::from_euler(tcp.x(), tcp.y(), tcp.z(), 6.3 * unit(rng), 6.3 * unit(rng),
                                  6.3 * unit(rng)));
        }
        std::vector<std::vector<double>> states;
        for (int k = 0; k < 400; ++k) states.push_back(random_position(*robot, rng));
        FclChecker forward(scene), backward(scene);
        std::vector<bool> answers(states.size());
        for (std::size_t k = 0; k < states.size(); ++k)
            answers[k] = forward.collides_with_obstacles(states[k]);
        int hits = 0;
        for (std::size_t k = states.size(); k-- > 0;) {
            EXPECT_EQ(backward.collides_with_obstacles(states[k]), answers[k]) << "state " << k;
            hits += answers[k];
            if (k % 10 == 0)
                EXPECT_EQ(FclChecker(scene).collides_with_obstacles(states[k]), answers[k])
                    << "state " << k;
        }
        EXPECT_GT(hits, 40);
        EXPECT_LT(hits, 360);
    }
}

// Self-collision skips exactly the pairs the model data lists while both links
// keep the data's capsules; a listed pair whose link was changed is skipped only
// where the two touch at the default position (joined), else checked.
TEST(FclChecker, SkippedPairsComeFromTheModelData) {
    // Small spheres at the link origins, adjacent bodies listed: free alone.
    const auto rest = arm("UniversalUR5e")->default_position;
    auto folded = rest;
    folded[1] = -1.2;
    folded[2] = 2.4;
    folded[3] = 1.5;
    auto probe = arm("UniversalUR5e");
    struct Case {
        const char* what;
        std::size_t i, j;  // bodies made to overlap
        bool at_rest;      // ... at the default position (else at `folded` only)
        bool listed;
        bool changed;  // the user changed body j's pieces (see below)
        bool free;
    };
    const Case cases[] = {
        {"listed, touching at rest", 3, 5, true, true, false, true},
        {"not listed", 3, 5, true, false, false, false},
        {"the base and a link, not listed", 0, 4, true, false, false, false},
        {"the base and a link, listed", 0, 4, true, true, false, true},
        {"listed, changed, touching at rest", 3, 5, true, true, true, true},
        {"listed, touching only when folded", 3, 6, false, true, false, true},
        {"listed, changed, touching only when folded", 3, 6, false, true, true, false},
        {"not listed, touching only when folded", 3, 6, false, false, false, false},
    };
    // Body j's second piece a sphere, or a convex cube (then the arm lists its
    // obstacles in reverse: the order does not matter). Changed: the capsules
    // grown by 1 mm, or the cube moved by 2 mm (a safety margin is no change:
    // it does not apply within the arm).
    for (int run = 0; run < 2 * int(std::size(cases)); ++run) {
        const bool convex = run >= int(std::size(cases));
        const Case& c = cases[std::size_t(run) % std::size(cases)];
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(convex ? "a convex cube" : "a sphere");
        std::vector<std::vector<CollisionPiece>> bodies(7);
        const Vector3d origin(0, 0, 0.02);
        for (auto& body : bodies) body.push_back(CollisionCapsule{origin, origin, 0.01});
        std::vector<std::pair<std::size_t, std::size_t>> skips;
        for (std::size_t i = 0; i + 1 < 7; ++i) skips.emplace_back(i, i + 1);
        if (c.listed) skips.emplace_back(c.i, c.j);
        // Body j gets its piece where body i's first sphere is at the chosen pose.
        const auto& q = c.at_rest ? rest : folded;
        const auto frames = probe->calculate_link_frames(q);
        const Vector3d there = frames[c.i] * origin;
        const Vector3d local = frames[c.j].inverse() * there;
        if (convex) {
            std::vector<Vector3d> corners;
            for (int k = 0; k < 8; ++k)
                corners.push_back(
                    local + 0.025 * Vector3d((k & 1) ? 1 : -1, (k & 2) ? 1 : -1, (k & 4) ? 1 : -1));
            bodies[c.j].push_back(tarvox::Convex(corners, box_triangles));
        } else {
            bodies[c.j].push_back(CollisionCapsule{local, local, 0.03});
        }
        auto robot = arm_with_model(bodies, skips);
        if (convex) {
            std::vector<Obstacle> reversed(robot->link_obstacles.begin(),
                                           robot->link_obstacles.end());
            std::reverse(reversed.begin(), reversed.end());
            robot->link_obstacles = reversed;
        }
        if (c.changed) {
            for (auto& o : robot->link_obstacles) {
                if (o.get_parameter("link") != std::to_string(c.j)) continue;
                if (auto* capsule = o.collision.get_if<Capsule>(); capsule && !convex) {
                    Capsule grown = *capsule;
                    grown.radius += 0.001f;
                    o.collision = grown;
                }
                if (convex && o.collision.get_if<tarvox::Convex>())
                    o.origin = Frame::from_translation(0.002, 0.0, 0.0);
            }
        }
        Scene scene;
        scene.robots = {robot};
        FclChecker checker(scene);
        EXPECT_EQ(checker.is_valid(q), c.free);
        // Apart at the other pose (with 2 cm to spare).
        const auto& other = c.at_rest ? folded : rest;
        const auto far = robot->calculate_link_frames(other);
        ASSERT_GT((far[c.i] * origin - far[c.j] * local).norm(), 0.06);
        EXPECT_TRUE(checker.is_valid(other));
    }
}

// The base stands on its mounting plane and is not checked against obstacles
// (no motion changes such a contact): a table top at z = 0 of the robot, or a
// block around the base alone, leaves it free to move; the moving links, other
// robots and the arm's own links are still checked against it.
TEST(FclChecker, RobotStandingOnATable) {
    const Frame raised = Frame::from_translation(0.3, -0.2, 0.8);
    struct Case {
        const char* what;
        Frame base;
        std::vector<Obstacle> obstacles;
        bool other_robot;  // a second UR5e standing 5 cm away (its base touching)
        bool free;
    };
    const Case cases[] = {
        {"table top at z = 0",
         Frame::Identity(),
         {Obstacle(Box{1.0f, 1.0f, 0.05f}, Frame::from_translation(0.0, 0.0, -0.025))},
         false,
         true},
        {"table top 1 mm into the base",
         Frame::Identity(),
         {Obstacle(Box{1.0f, 1.0f, 0.05f}, Frame::from_translation(0.0, 0.0, -0.024))},
         false,
         true},
        {"raised robot on a raised table",
         raised,
         {Obstacle(Box{1.0f, 1.0f, 0.05f}, Frame::from_translation(0.3, -0.2, 0.775))},
         false,
         true},
        {"a block around the base alone",
         Frame::Identity(),
         {Obstacle(Box{0.3f, 0.3f, 0.05f}, Frame::from_translation(0.0, 0.0, 0.025))},
         false,
         true},
        {"a block up to the shoulder",
         Frame::Identity(),
         {Obstacle(Box{0.3f, 0.3f, 0.3f}, Frame::from_translation(0.0, 0.0, 0.15))},
         false,
         false},
        {"another robot's base", Frame::Identity(), {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto robot = arm("UniversalUR5e");
        robot->set_base(c.base, Frame::Identity());
        Scene scene;
        scene.robots = {robot};
        scene.obstacles = c.obstacles;
        if (c.other_robot) {
            auto other = arm("UniversalUR5e");
            other->set_base(
                Frame::from_translation(0.05, 0.0, 0.0) * Frame::from_euler(0, 0, 0, 0, 0, 3.1),
                Frame::Identity());
            scene.fixed_robots = {other};
        }
        FclChecker checker(scene);
        const auto a = robot->default_position;
        auto b = a;
        b[0] += 1.5;
        b[1] -= 0.8;
        b[2] += 0.5;
        EXPECT_EQ(checker.is_valid(a), c.free);
        EXPECT_EQ(checker.clearance(a) > 0.0, c.free);
        EXPECT_EQ(checker.is_segment_valid(a, b, 0.05), c.free);
        // Folded down onto its own base, the arm collides with itself.
        auto down = a;
        down[1] = 1.2;
        down[2] = 2.6;
        EXPECT_FALSE(checker.is_valid(down));
    }
}

// An arm without model data skips only bodies joined directly: neighbours along
// the arm, or bodies with only zero-length links (coinciding joint origins)
// between them. Here a sphere sits at each link origin of a straight arm.
TEST(FclChecker, ArmsWithoutModelDataSkipOnlyJoinedBodies) {
    struct Case {
        const char* what;
        std::array<double, 3> offsets;  // joint origins along x, each from the last
        float radius;
        bool free;
    };
    const Case cases[] = {
        {"neighbours overlap", {0.3, 0.3, 0.3}, 0.2f, true},
        {"links two apart overlap", {0.3, 0.3, 0.3}, 0.32f, false},
        {"joined through a zero-length link", {0.3, 0.0, 0.6}, 0.2f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto robot = std::make_shared<tarvox::robots::CustomRobot>(
            std::vector<tarvox::JointType>(3, tarvox::JointType::Revolute));
        std::vector<Frame> offsets;
        for (double x : c.offsets) offsets.push_back(Frame::from_translation(x, 0.0, 0.0));
        robot->link_translations = offsets;
        robot->link_obstacles = std::vector<Obstacle>(4, Obstacle(Sphere{c.radius}));
        robot->update_link_frames();
        Scene scene;
        scene.robots = {robot};
        FclChecker checker(scene);
        EXPECT_EQ(checker.is_valid(std::vector<double>(3, 0.0)), c.free);
    }
}

// An obstacle (world pose) as FCL's own shape.
struct FclPiece {
    std::shared_ptr<fcl::CollisionGeometryd> geometry;
    fcl::Transform3d pose;
    double margin;
};

FclPiece fcl_piece(const Obstacle& o) {
    std::shared_ptr<fcl::CollisionGeometryd> g;
    if (const auto* b = o.collision.get_if<Box>()) {
        g = std::make_shared<fcl::Boxd>(b->x, b->y, b->z);
    } else if (const auto* c = o.collision.get_if<Capsule>()) {
        g = std::make_shared<fcl::Capsuled>(c->radius, c->length);
    } else if (const auto* s = o.collision.get_if<Sphere>()) {
        g = std::make_shared<fcl::Sphered>(s->radius);
    } else {
        const auto& convex = *o.collision.get_if<tarvox::Convex>();
        auto faces = std::make_shared<std::vector<int>>();
        for (const auto& t : convex.triangles)
            faces->insert(faces->end(), {3, int(t[0]), int(t[1]), int(t[2])});
        g = std::make_shared<fcl::Convexd>(
            std::make_shared<const std::vector<Vector3d>>(convex.vertices),
            int(convex.triangles.size()), faces);
    }
    fcl::Transform3d pose = fcl::Transform3d::Identity();
    pose.linear() = o.origin.linear();
    pose.translation() = o.origin.translation();
    return {g, pose, o.safety_margin};
}

// FCL's distance of two pieces; when they overlap, less the depth of the overlap.
double fcl_gap(const FclPiece& x, const FclPiece& y) {
    fcl::CollisionRequestd touch(1, true);
    fcl::CollisionResultd touching;
    if (fcl::collide(x.geometry.get(), x.pose, y.geometry.get(), y.pose, touch, touching) > 0)
        return -touching.getContact(0).penetration_depth;
    fcl::DistanceRequestd request;
    request.distance_tolerance = 1e-9;
    fcl::DistanceResultd result;
    fcl::distance(x.geometry.get(), x.pose, y.geometry.get(), y.pose, request, result);
    return result.min_distance;
}

// An arm whose model data mixes capsules and convex pieces, against every pair
// measured here through FCL's narrow phase (no bounding volumes, no closed
// forms): self-collision over the pairs its data does not skip, and every
// moving link against boxes, spheres and capsules with the global margin and
// their own. A bounding sphere too small for a convex piece, a margin
// forgotten, or a link of convex pieces no longer taken for the model's (its
// listed pairs then checked) shows as a different answer; also when the arm
// lists its obstacles in another order.
TEST(FclChecker, ConvexLinkPiecesAgreeWithFcl) {
    std::mt19937 rng(47);
    const auto bodies = mixed_bodies(rng);
    // Pairs that touch in most positions (at the default position too, or
    // nearly), and two that are far apart there but touch in a few percent.
    const std::vector<std::pair<std::size_t, std::size_t>> skips = {{0, 1}, {0, 2}, {1, 2}, {4, 5},
                                                                    {4, 6}, {5, 6}, {1, 4}, {2, 6}};
    auto model_arm = arm_with_model(bodies, skips);
    auto reordered = arm_with_model(bodies, skips);
    std::vector<Obstacle> reversed(reordered->link_obstacles.begin(),
                                   reordered->link_obstacles.end());
    std::reverse(reversed.begin(), reversed.end());
    reordered->link_obstacles = reversed;
    const auto obstacles = scattered_primitives(rng, [](int i) { return 0.01f * float(i % 3); });
    std::vector<FclPiece> fixed;
    for (const auto& o : obstacles) fixed.push_back(fcl_piece(o));
    const double global = 0.01;
    for (const auto& robot : {model_arm, reordered}) {
        SCOPED_TRACE(robot == model_arm ? "the model's order" : "reversed");
        const auto* model = robot->collision_model();
        ASSERT_TRUE(model);
        const auto links = robot->link_obstacle_links();
        Scene scene;
        scene.robots = {robot};
        scene.obstacles = obstacles;
        scene.safety_margin = float(global);
        FclChecker checker(scene);
        int free = 0, self = 0, hit = 0;
        for (int trial = 0; trial < 300; ++trial) {
            const auto q = random_position(*robot, rng);
            const auto placed = robot->calculate_obstacles(q);
            std::vector<FclPiece> pieces;
            for (std::size_t k = 0; k < links.size(); ++k) pieces.push_back(fcl_piece(placed[k]));
            double own = std::numeric_limits<double>::infinity();
            double others = own;
            for (std::size_t x = 0; x < pieces.size(); ++x) {
                for (std::size_t y = x + 1; y < pieces.size(); ++y)
                    if (links[x] != links[y] && !model->skips(links[x], links[y]))
                        own = std::min(own, fcl_gap(pieces[x], pieces[y]));
                if (links[x] == 0) continue;  // the base is not checked against obstacles
                for (const auto& o : fixed)
                    others = std::min(others, fcl_gap(pieces[x], o) - global - o.margin);
            }
            const double expected = std::min(own, others);
            // Overlaps are not measured: any clearance at or below zero is a collision.
            EXPECT_NEAR(std::max(checker.clearance(q), 0.0), std::max(expected, 0.0), 1e-5)
                << "trial " << trial;
            EXPECT_NEAR(std::clamp(checker.clearance_up_to(q, 0.03), 0.0, 0.03),
                        std::clamp(expected, 0.0, 0.03), 1e-5)
                << "trial " << trial;
            if (std::abs(expected) < 1e-4) continue;  // too close to the boundary to judge
            EXPECT_EQ(checker.is_valid(q), expected > 0.0) << "trial " << trial;
            EXPECT_EQ(checker.collides_with_obstacles(q), others <= 0.0) << "trial " << trial;
            if (expected > 0.0) ++free;
            if (own <= 0.0) ++self;
            if (others <= 0.0) ++hit;
        }
        EXPECT_GT(free, 100);
        EXPECT_GT(self, 30);
        EXPECT_GT(hit, 30);
    }
}

// An arm of convex pieces among boxes at its own reach (ten at the TCPs of
// random positions away from the base, 8-25 cm), as a planner meets them, against FCL's narrow
// phase over every moving piece and box: the same answer to a check against
// the obstacles and to the whole check (the self-collision answer taken from
// a checker without the boxes), in every position not within rounding of a
// touch. Many contacts are proved only by a search, after pairs that a
// cheaper test settles; a check that answered before searching, or that
// searched only some of the pairs it left open, shows here.
TEST(FclChecker, ConvexArmAmongBoxesAtItsReachAgreesWithFcl) {
    auto robot = arm("KukaKR6R700sixx");
    std::mt19937 rng(53);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Scene scene;
    scene.robots = {robot};
    while (scene.obstacles.size() < 10) {
        const Vector3d tcp = robot->calculate_tcp(random_position(*robot, rng)).translation();
        // None round the base's axis, which the first link would meet always.
        if (tcp.head<2>().norm() < 0.3) continue;
        const auto edge = [&] { return float(0.08 + 0.17 * unit(rng)); };
        scene.obstacles.emplace_back(Box{edge(), edge(), edge()},
                                     Frame::from_euler(tcp.x(), tcp.y(), tcp.z(), 6.3 * unit(rng),
                                                       6.3 * unit(rng), 6.3 * unit(rng)));
    }
    std::vector<FclPiece> boxes;
    for (const auto& o : scene.obstacles) boxes.push_back(fcl_piece(o));
    Scene alone;
    alone.robots = {robot};
    FclChecker checker(scene), self(alone);
    const auto links = robot->link_obstacle_links();
    int hits = 0, misses = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const auto q = random_position(*robot, rng);
        const auto placed = robot->calculate_obstacles(q);
        double gap = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < links.size(); ++k) {
            if (links[k] == 0) continue;  // the base is not checked against obstacles
            const FclPiece piece = fcl_piece(placed[k]);
            for (const auto& b : boxes) gap = std::min(gap, fcl_gap(piece, b));
        }
        if (std::abs(gap) < 1e-4) continue;  // too close to the boundary to judge
        EXPECT_EQ(checker.collides_with_obstacles(q), gap <= 0.0) << "trial " << trial;
        EXPECT_EQ(checker.is_valid(q), gap > 0.0 && self.is_valid(q)) << "trial " << trial;
        (gap <= 0.0 ? hits : misses) += 1;
    }
    EXPECT_GT(hits, 40);
    EXPECT_GT(misses, 40);
}

// A point `gap` off the first link at q, level with it, behind it (away from
// the TCP) or in front: off the piece (a capsule) that reaches farthest that
// way. The pieces lie off the first joint's axis (the vertical through the
// base): as the joint turns, they come nearer and go away.
Vector3d off_first_link(const RobotArm& robot, const std::vector<double>& q, double gap,
                        bool in_front = false) {
    const auto placed = robot.calculate_obstacles(q);
    const auto links = robot.link_obstacle_links();
    Vector3d back = robot.forward_kinematics(q).translation() * (in_front ? 1.0 : -1.0);
    back.z() = 0.0;
    back.normalize();
    Vector3d point = Vector3d::Zero();
    double farthest = -1.0;
    for (std::size_t k = 0; k < links.size(); ++k) {
        const auto* capsule = placed[k].collision.get_if<Capsule>();
        if (links[k] != 1 || !capsule) continue;
        // The end of its axis farthest back: the point's nearest on the axis.
        const Vector3d half = placed[k].origin.linear().col(2) * (0.5 * capsule->length);
        Vector3d end = placed[k].origin.translation() + half;
        if (half.dot(back) < 0.0) end -= 2.0 * half;
        if (end.dot(back) + capsule->radius <= farthest) continue;
        farthest = end.dot(back) + capsule->radius;
        point = end + (double(capsule->radius) + gap) * back;
    }
    EXPECT_GT(farthest, 0.0);
    return point;
}

// The bodies that one joint alone turns (an arm's first link) meet only the
// obstacles a list per sector of that joint names, made once per version of
// the obstacle set: a checker made before must see at once an obstacle moved
// onto the first link, taken away, and put anew there.
TEST(FclChecker, FirstLinkSeesEveryChangeOfTheObstacleSet) {
    namespace collision = tarvox::collision;
    for (const std::string name : {"KukaKR6R700sixx", "UniversalUR5e"}) {
        SCOPED_TRACE(name);
        auto robot = arm(name);
        const auto q = robot->default_position;
        const Vector3d point = off_first_link(*robot, q, 0.005);
        const Frame onto = Frame::from_translation(point.x(), point.y(), point.z());
        auto set = std::make_shared<collision::ObstacleSet>();
        Scene scene;
        scene.robots = {robot};
        scene.obstacle_set = set;
        const FclChecker checker(scene);
        // The ball and a post away from the arm, on either side of it: the
        // first link comes within their box, but near neither.
        Obstacle ball("ball", Sphere{0.01f}, Frame::from_translation(1.5, 1.5, 1.5));
        const Obstacle post("post", Sphere{0.01f}, Frame::from_translation(-1.5, -1.5, -1.5));
        set->put(&ball, collision::compile_obstacle(ball));
        set->put(&post, collision::compile_obstacle(post));
        // Every sector's list made meanwhile.
        auto turned = q;
        for (int k = 0; k < 256; ++k) {
            turned[0] = -std::numbers::pi + (k + 0.5) * std::numbers::pi / 128.0;
            EXPECT_FALSE(checker.collides_with_obstacles(turned)) << k;
        }
        ball.origin = onto;
        set->put(&ball, collision::compile_obstacle(ball));
        EXPECT_TRUE(checker.collides_with_obstacles(q));
        EXPECT_NE(checker.contact(q).find("link 1 of"), std::string::npos) << checker.contact(q);
        set->erase(&ball);
        EXPECT_FALSE(checker.collides_with_obstacles(q));
        Obstacle other("other", Sphere{0.01f}, onto);
        set->put(&other, collision::compile_obstacle(other));
        EXPECT_TRUE(checker.collides_with_obstacles(q));
    }
}

// The first link against obstacles round it, near and just off its surface
// (margins included), over a whole turn of the first joint in fine steps and
// at values beyond a turn: the checker answers as FCL does.
TEST(FclChecker, FirstLinkOverAWholeTurnAgreesWithFcl) {
    for (const std::string name : {"KukaKR6R700sixx", "UniversalUR5e"}) {
        SCOPED_TRACE(name);
        auto robot = arm(name);
        const auto q = robot->default_position;
        Scene scene;
        scene.robots = {robot};
        scene.safety_margin = 0.002f;
        // Balls of 1 cm radius in front of it, from 6 mm into the link to 4 mm off at q.
        for (const double gap : {-0.006, -0.002, 0.001, 0.004}) {
            const Vector3d p = off_first_link(*robot, q, 0.01 + gap, true);
            scene.obstacles.emplace_back(Sphere{0.01f},
                                         Frame::from_translation(p.x(), p.y(), p.z()), "000000",
                                         scene.obstacles.size() % 2 ? 0.001f : 0.0f);
        }
        // FCL's answers with the global margin a tenth of a millimetre less
        // and more: where they differ, too close to the boundary to judge.
        Scene less = scene, more = scene;
        less.safety_margin -= 1e-4f;
        more.safety_margin += 1e-4f;
        FclChecker checker(scene), fcl_less(less), fcl_more(more);
        fcl_less.set_closed_form(false);
        fcl_more.set_closed_form(false);
        int hits = 0, misses = 0;
        auto turned = q;
        std::vector<double> values;
        for (int k = 0; k <= 2000; ++k)
            values.push_back(-std::numbers::pi + k * 0.001 * std::numbers::pi);
        for (double v : {-20.0, -7.0, -4.0, 4.0, 7.0, 20.0}) values.push_back(v);
        for (double v : values) {
            turned[0] = v;
            const bool expected = fcl_less.collides_with_obstacles(turned);
            if (fcl_more.collides_with_obstacles(turned) != expected) continue;
            EXPECT_EQ(checker.collides_with_obstacles(turned), expected) << "q1 = " << v;
            (expected ? hits : misses) += 1;
        }
        EXPECT_GT(hits, 100);
        EXPECT_GT(misses, 100);
    }
}

}  // namespace

namespace {

// A bumpy sheet of triangles, `cells` by `cells` squares of 0.3 m all told
// in x and y, heights up to 3 cm: a mesh (not convex) whose triangles lie at
// every distance from an arm above it.
tarvox::MeshFile bumpy_sheet(int cells, std::mt19937& rng) {
    std::uniform_real_distribution<double> height(0.0, 0.03);
    tarvox::MeshFile mesh;
    for (int i = 0; i <= cells; ++i)
        for (int j = 0; j <= cells; ++j)
            mesh.vertices.emplace_back(0.3 * i / cells - 0.15, 0.3 * j / cells - 0.15, height(rng));
    const auto at = [&](int i, int j) { return std::size_t(i * (cells + 1) + j); };
    for (int i = 0; i < cells; ++i) {
        for (int j = 0; j < cells; ++j) {
            mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return mesh;
}

// Points spread through a 0.2 x 0.2 x 0.1 m block around the origin.
tarvox::PointCloud block_cloud(int count, float resolution, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    tarvox::PointCloud cloud;
    cloud.resolution = resolution;
    for (int i = 0; i < count; ++i)
        cloud.points.push_back({0.1f * u(rng), 0.1f * u(rng), 0.05f * u(rng)});
    return cloud;
}

}  // namespace

// Convex link pieces and a box end effector against a mesh and a point cloud,
// which the checker meets through the mesh's own tree and the octree, against
// FCL's mesh and octree distances (closed forms off): the same clearance, a
// clearance up to a limit that keeps its contract, and the same answer of a
// check wherever the distance is not within rounding of zero.
TEST(FclChecker, ConvexPiecesAgainstMeshesAndCloudsAgreeWithFcl) {
    std::mt19937 rng(53);
    auto robot = arm_with_model(mixed_bodies(rng), all_pairs());  // obstacles only
    robot->set_end_effector(
        Obstacle(Box{0.08f, 0.05f, 0.12f}, Frame::from_translation(0.0, 0.02, 0.06)));
    const Frame pose = Frame::from_euler(0.45, 0.25, 0.3, 0.1, -0.2, 0.4);
    const std::vector<std::pair<const char*, Obstacle>> obstacles = {
        {"mesh", Obstacle(bumpy_sheet(30, rng), pose, "000000", 0.01f)},
        {"cloud", Obstacle(block_cloud(3000, 0.02f, rng), pose, "000000", 0.01f)},
        // Cells far smaller than the pieces: nodes of many cells are bounded by
        // the pieces' own distance to them.
        {"fine cloud", Obstacle(block_cloud(2000, 0.005f, rng), pose, "000000", 0.01f)}};
    for (const auto& [name, obstacle] : obstacles) {
        SCOPED_TRACE(name);
        Scene scene;
        scene.robots = {robot};
        scene.obstacles = {obstacle};
        scene.safety_margin = 0.005f;
        FclChecker fast(scene), reference(scene);
        reference.set_closed_form(false);
        int free = 0, hit = 0, near = 0;
        for (int trial = 0; trial < 400; ++trial) {
            const auto q = random_position(*robot, rng);
            const double d_ref = reference.clearance(q);
            const double d_fast = fast.clearance(q);
            EXPECT_NEAR(std::max(d_fast, 0.0), std::max(d_ref, 0.0), 1e-5) << "trial " << trial;
            // (The reference takes a micrometre off FCL's distances.)
            EXPECT_LE(d_fast, std::max(d_ref, 0.0) + 2e-6) << "trial " << trial;
            for (double enough : {0.005, 0.05}) {
                const double up_to = fast.clearance_up_to(q, enough);
                EXPECT_LE(up_to, std::max(d_ref, 0.0) + 2e-6) << "trial " << trial;
                EXPECT_GE(up_to, std::min(d_ref, enough) - 1e-5) << "trial " << trial;
            }
            if (std::abs(d_ref) < 1e-4) continue;  // too close to the boundary to judge
            EXPECT_EQ(fast.is_valid(q), d_ref > 0.0) << "trial " << trial;
            EXPECT_EQ(fast.is_valid(q), reference.is_valid(q)) << "trial " << trial;
            (d_ref > 0.0 ? free : hit) += 1;
            if (d_ref > 0.0 && d_ref < 0.05) ++near;
        }
        EXPECT_GT(free, 20);
        EXPECT_GT(hit, 10);
        EXPECT_GT(near, 5);
    }
}
