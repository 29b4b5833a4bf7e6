// GJK on small hulls (convex_distance.hpp), the narrow phase of convex pieces
// (convex_pair.hpp) and their bounding capsules (piece_bounds.hpp), against
// FCL's narrow phase called directly on the same shapes: catalogue arms' own
// convex pieces and random ones, touching and degenerate ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fcl/geometry/shape/box.h>
#include <fcl/geometry/shape/capsule.h>
#include <fcl/geometry/shape/convex.h>
#include <fcl/geometry/shape/sphere.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/distance.h>
#include <Eigen/Geometry>

#include "collision/fcl/convex_parts.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/convex_distance.hpp"
#include "tarvox/collision/convex_pair.hpp"
#include "tarvox/collision/piece_bounds.hpp"
#include "tarvox/collision/primitives.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using tarvox::collision::bounding_capsule;
using tarvox::collision::BoundingCapsule;
using tarvox::collision::convex_distance;
using tarvox::collision::convex_pair_distance;
using tarvox::collision::convex_pair_lower_bound;
using tarvox::collision::convex_pair_within;
using tarvox::collision::ConvexPiece;
using tarvox::collision::ConvexShape;
using tarvox::collision::Hull;

// A convex polytope: its vertices and its triangles.
struct Polytope {
    std::vector<Vector3d> vertices;
    std::vector<std::array<int, 3>> triangles;

    // The hull our GJK searches (climbing over the triangles).
    std::unique_ptr<Hull> hull() const {
        std::vector<std::array<std::size_t, 3>> t;
        for (const auto& f : triangles)
            t.push_back({std::size_t(f[0]), std::size_t(f[1]), std::size_t(f[2])});
        return std::make_unique<Hull>(vertices, t);
    }
};

// Every convex piece of the catalogue's cast arms, in its link's frame.
std::vector<Polytope> catalogue_pieces() {
    std::vector<Polytope> out;
    for (const char* model : {"KukaKR6R700sixx", "ABBIRB1600612", "FanucLRMate200iD7L"}) {
        const auto arm =
            std::dynamic_pointer_cast<tarvox::RobotArm>(tarvox::Robot::from_model(model));
        for (const auto& o : arm->link_obstacles) {
            const auto* c = o.collision.get_if<tarvox::Convex>();
            if (!c) continue;
            Polytope p;
            for (const auto& v : c->vertices) p.vertices.push_back(o.origin * v);
            for (const auto& t : c->triangles)
                p.triangles.push_back({int(t[0]), int(t[1]), int(t[2])});
            out.push_back(std::move(p));
        }
    }
    return out;
}

// A sphere of latitude and longitude rings put through a random linear map:
// a convex polytope of 2 + rings * sectors vertices, long, flat or round.
Polytope random_ellipsoid(std::mt19937& rng, int rings, int sectors) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> size(0.02, 0.4);
    Polytope p;
    p.vertices.push_back(Vector3d(0, 0, 1));
    for (int r = 1; r <= rings; ++r) {
        const double theta = std::numbers::pi * r / (rings + 1);
        for (int s = 0; s < sectors; ++s) {
            const double phi = 2.0 * std::numbers::pi * s / sectors;
            p.vertices.push_back(Vector3d(std::sin(theta) * std::cos(phi),
                                          std::sin(theta) * std::sin(phi), std::cos(theta)));
        }
    }
    p.vertices.push_back(Vector3d(0, 0, -1));
    const int bottom = 1 + rings * sectors;
    for (int s = 0; s < sectors; ++s) {
        const int n = (s + 1) % sectors;
        p.triangles.push_back({0, 1 + s, 1 + n});
        for (int r = 0; r + 1 < rings; ++r) {
            const int a = 1 + r * sectors;
            const int b = a + sectors;
            p.triangles.push_back({a + s, b + s, b + n});
            p.triangles.push_back({a + s, b + n, a + n});
        }
        const int a = 1 + (rings - 1) * sectors;
        p.triangles.push_back({a + s, bottom, a + n});
    }
    const Matrix3d turn =
        Eigen::Quaterniond(Eigen::Vector4d(unit(rng), unit(rng), unit(rng), unit(rng)).normalized())
            .toRotationMatrix();
    const Vector3d scale(size(rng), size(rng), size(rng));
    for (auto& v : p.vertices) v = turn * scale.asDiagonal() * v;
    return p;
}

Matrix3d random_rotation(std::mt19937& rng) {
    std::normal_distribution<double> n;
    return Eigen::Quaterniond(Eigen::Vector4d(n(rng), n(rng), n(rng), n(rng)).normalized())
        .toRotationMatrix();
}

std::shared_ptr<fcl::Convexd> fcl_convex(const Polytope& p) {
    auto faces = std::make_shared<std::vector<int>>();
    for (const auto& t : p.triangles) faces->insert(faces->end(), {3, t[0], t[1], t[2]});
    return std::make_shared<fcl::Convexd>(std::make_shared<const std::vector<Vector3d>>(p.vertices),
                                          int(p.triangles.size()), faces);
}

fcl::Transform3d pose(const Matrix3d& R, const Vector3d& t) {
    fcl::Transform3d tf = fcl::Transform3d::Identity();
    tf.linear() = R;
    tf.translation() = t;
    return tf;
}

// FCL's answer: whether they meet, and their distance when they do not.
struct Reference {
    bool collide;
    double distance;
};

Reference fcl_reference(const fcl::CollisionGeometryd& x, const fcl::Transform3d& tx,
                        const fcl::CollisionGeometryd& y, const fcl::Transform3d& ty) {
    fcl::CollisionRequestd touch;
    fcl::CollisionResultd touching;
    if (fcl::collide(&x, tx, &y, ty, touch, touching) > 0) return {true, 0.0};
    fcl::DistanceRequestd request;
    request.distance_tolerance = 1e-9;
    fcl::DistanceResultd result;
    fcl::distance(&x, tx, &y, ty, request, result);
    return {false, result.min_distance};
}

// Our answer from a given starting direction.
tarvox::collision::ConvexDistance ours(const ConvexShape& x, const ConvexShape& y,
                                       Vector3d direction = Vector3d::Zero()) {
    return convex_distance(x, y, direction);
}

// Hull pairs of every kind at random poses, a third of them overlapping:
// distance within FCL's tolerance, and the same answer to whether they meet
// (but within a micrometre of touching, where FCL's own answer is a guess).
TEST(ConvexDistance, HullPairsAgreeWithFcl) {
    std::mt19937 rng(7);
    std::vector<Polytope> shapes = catalogue_pieces();
    ASSERT_GT(shapes.size(), 30u);
    for (int k = 0; k < 30; ++k) shapes.push_back(random_ellipsoid(rng, 1 + k % 6, 3 + k % 9));
    std::vector<std::unique_ptr<Hull>> hulls;
    std::vector<std::shared_ptr<fcl::Convexd>> references;
    for (const auto& s : shapes) {
        ASSERT_LE(s.vertices.size(), Hull::max_vertices);
        hulls.push_back(s.hull());
        ASSERT_TRUE(hulls.back()->climbs());
        references.push_back(fcl_convex(s));
    }
    std::uniform_int_distribution<std::size_t> pick(0, shapes.size() - 1);
    std::uniform_real_distribution<double> spread(-0.5, 0.5);
    int overlapping = 0, apart = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const std::size_t i = pick(rng), j = pick(rng);
        const Matrix3d Ri = random_rotation(rng), Rj = random_rotation(rng);
        const Vector3d ti(spread(rng), spread(rng), spread(rng));
        const Vector3d tj = ti + Vector3d(spread(rng), spread(rng), spread(rng));
        const Reference ref =
            fcl_reference(*references[i], pose(Ri, ti), *references[j], pose(Rj, tj));
        const auto x = ConvexShape::of_hull(*hulls[i], Ri, ti);
        const auto y = ConvexShape::of_hull(*hulls[j], Rj, tj);
        const auto found = ours(x, y, Vector3d(spread(rng), spread(rng), spread(rng)));
        SCOPED_TRACE("trial " + std::to_string(trial));
        ASSERT_TRUE(found.settled);
        EXPECT_LE(found.lower, found.upper);
        // The narrow phase of pieces (bounding capsules, the hulls' boxes,
        // then GJK) within a margin just above the distance, never beyond.
        ConvexPiece px, py;
        px.shape = x;
        py.shape = y;
        for (auto [piece, s, R, t] :
             {std::tuple{&px, &shapes[i], Ri, ti}, {&py, &shapes[j], Rj, tj}}) {
            piece->bound = bounding_capsule(s->vertices);
            piece->bound.a = R * piece->bound.a + t;
            piece->bound.b = R * piece->bound.b + t;
        }
        const double d = ref.collide ? 0.0 : ref.distance;
        tarvox::collision::WarmStart start;
        EXPECT_EQ(convex_pair_within(px, py, d + 1e-6, start), true);
        if (d > 1e-5) EXPECT_EQ(convex_pair_within(px, py, d - 1e-5, start), false);
        if (ref.collide) {
            ++overlapping;
            EXPECT_EQ(found.lower, 0.0);
            continue;
        }
        EXPECT_NEAR(found.lower, ref.distance, 1e-6);
        if (ref.distance > 1e-6) {
            ++apart;
            EXPECT_GT(found.lower, 0.0);
        }
    }
    EXPECT_GT(overlapping, 200);
    EXPECT_GT(apart, 300);
}

// A hull against a capsule, a sphere and a box, with the round shapes' radius
// taken off as convex_pair_distance does.
TEST(ConvexDistance, HullAgainstPrimitivesAgreesWithFcl) {
    std::mt19937 rng(11);
    const auto shapes = catalogue_pieces();
    std::uniform_int_distribution<std::size_t> pick(0, shapes.size() - 1);
    std::uniform_real_distribution<double> spread(-0.4, 0.4), size(0.01, 0.3);
    int hits = 0, misses = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const Polytope& shape = shapes[pick(rng)];
        const auto searched = shape.hull();
        const Hull& hull = *searched;
        const auto reference = fcl_convex(shape);
        const Matrix3d R = random_rotation(rng), Q = random_rotation(rng);
        const Vector3d t(spread(rng), spread(rng), spread(rng));
        const Vector3d u = t + Vector3d(spread(rng), spread(rng), spread(rng));
        ConvexPiece x;
        x.shape = ConvexShape::of_hull(hull, R, t);
        const BoundingCapsule local = bounding_capsule(shape.vertices);
        x.bound = {R * local.a + t, R * local.b + t, local.radius};
        ConvexPiece y;
        std::shared_ptr<fcl::CollisionGeometryd> other;
        const int kind = trial % 3;
        if (kind == 0) {  // a capsule along its z axis
            const double radius = size(rng), length = 2.0 * size(rng);
            const Vector3d axis = Q.col(2) * (0.5 * length);
            y.shape = ConvexShape::of_segment(u - axis, u + axis);
            y.radius = radius;
            y.bound = {u - axis, u + axis, radius};
            other = std::make_shared<fcl::Capsuled>(radius, length);
        } else if (kind == 1) {  // a sphere
            const double radius = size(rng);
            y.shape = ConvexShape::of_segment(u, u);
            y.radius = radius;
            y.bound = {u, u, radius};
            other = std::make_shared<fcl::Sphered>(radius);
        } else {  // a box
            const Vector3d half(size(rng), size(rng), size(rng));
            y.shape = ConvexShape::of_box(half, Q, u);
            other = std::make_shared<fcl::Boxd>(2.0 * half);
        }
        const Reference ref = fcl_reference(*reference, pose(R, t), *other, pose(Q, u));
        SCOPED_TRACE("trial " + std::to_string(trial) + " kind " + std::to_string(kind));
        tarvox::collision::WarmStart direction;
        const auto d =
            convex_pair_distance(x, y, std::numeric_limits<double>::infinity(), direction);
        ASSERT_TRUE(d.has_value());
        EXPECT_LE(convex_pair_lower_bound(x, y), *d + 1e-12);
        if (ref.collide) {
            ++hits;
            EXPECT_EQ(*d, 0.0);
            EXPECT_EQ(convex_pair_within(x, y, 0.0, direction), true);
            continue;
        }
        // FCL's GJK stops above the distance, for a capsule by up to a few
        // micrometres; ours is a lower bound.
        EXPECT_NEAR(*d, ref.distance, 5e-6);
        EXPECT_LE(*d, ref.distance + 1e-9);
        if (ref.distance > 2e-5) {
            ++misses;
            // A margin just above the distance reaches; just below, not.
            EXPECT_EQ(convex_pair_within(x, y, ref.distance + 1e-9, direction), true);
            EXPECT_EQ(convex_pair_within(x, y, ref.distance - 1e-5, direction), false);
            EXPECT_EQ(convex_pair_within(x, y, 0.0, direction), false);
        }
    }
    EXPECT_GT(hits, 300);
    EXPECT_GT(misses, 300);
}

// The answer does not depend on where the search starts: zero, the right
// direction, its opposite, or a stale one from another pose; nor on a simplex
// kept from another pose of the pair, or from another pair altogether.
TEST(ConvexDistance, AnyStartingDirectionGivesTheSameDistance) {
    std::mt19937 rng(3);
    const auto shapes = catalogue_pieces();
    std::uniform_real_distribution<double> spread(-0.6, 0.6);
    for (int trial = 0; trial < 300; ++trial) {
        const Hull a(shapes[trial % shapes.size()].vertices);
        const Hull b(shapes[(trial * 7 + 3) % shapes.size()].vertices);
        const auto x = ConvexShape::of_hull(a, random_rotation(rng), Vector3d::Zero());
        const auto y = ConvexShape::of_hull(b, random_rotation(rng),
                                            Vector3d(spread(rng), spread(rng), spread(rng)));
        Vector3d found = Vector3d::Zero();
        const double reference = convex_distance(x, y, found).lower;
        for (const Vector3d& start :
             {Vector3d::Zero().eval(), found, (-found).eval(),
              Vector3d(spread(rng), spread(rng), spread(rng)), Vector3d(1e-300, 0.0, 0.0)}) {
            EXPECT_NEAR(ours(x, y, start).lower, reference, 1e-9) << "trial " << trial;
        }
        // The simplex of the same pair a little and far moved, and of the
        // pair the other way round (indices of the other shape).
        for (const double turn : {0.01, 1.0, -1.0}) {
            tarvox::collision::SupportPairs simplex;
            Vector3d direction = Vector3d::Zero();
            const auto moved = ConvexShape::of_hull(
                b, Eigen::AngleAxisd(turn, Vector3d::UnitX()).matrix() * y.rotation, y.translation);
            if (turn < 0.0) {
                convex_distance(y, x, direction, -1.0, std::numeric_limits<double>::infinity(),
                                &simplex);
            } else {
                convex_distance(x, moved, direction, -1.0, std::numeric_limits<double>::infinity(),
                                &simplex);
            }
            EXPECT_GT(simplex.count, 0);
            for (const double above : {std::numeric_limits<double>::infinity(), 0.5 * reference}) {
                tarvox::collision::SupportPairs kept = simplex;
                Vector3d start = Vector3d::Zero();
                const auto found = convex_distance(x, y, start, -1.0, above, &kept);
                EXPECT_TRUE(found.settled);
                if (above > reference) {
                    EXPECT_NEAR(found.lower, reference, 1e-9) << "trial " << trial;
                } else {
                    EXPECT_LE(found.lower, reference + 1e-9) << "trial " << trial;
                    EXPECT_GT(found.lower, reference > 0.0 ? above : -1.0) << "trial " << trial;
                }
            }
        }
    }
}

// A hull (or a segment) at two poses is the hull of both: the same distance
// as a hull made of the points of both, from a fresh start and from the
// pair's last simplex (whose indices run over both poses).
TEST(ConvexDistance, TwoPosesAreTheHullOfBoth) {
    std::mt19937 rng(12);
    const auto shapes = catalogue_pieces();
    std::uniform_real_distribution<double> spread(-0.5, 0.5);
    auto random_point = [&] { return Vector3d(spread(rng), spread(rng), spread(rng)); };
    for (int trial = 0; trial < 200; ++trial) {
        const Polytope& piece = shapes[trial % shapes.size()];
        const Hull hull = *piece.hull();
        const bool segment = trial % 4 == 3;
        const Vector3d a = random_point(), b = random_point();
        const Matrix3d R1 = random_rotation(rng), R2 = random_rotation(rng);
        const Vector3d t1 = random_point(), t2 = random_point();
        const auto two = ConvexShape::of_two_poses(segment ? nullptr : &hull, a, b, R1, t1, R2, t2);
        std::vector<Vector3d> points;
        for (const auto& [R, t] : {std::pair{R1, t1}, std::pair{R2, t2}}) {
            if (segment) {
                points.push_back(R * a + t);
                points.push_back(R * b + t);
            } else {
                for (const auto& v : piece.vertices) points.push_back(R * v + t);
            }
        }
        const Hull both(points);
        const auto reference_shape =
            ConvexShape::of_hull(both, Matrix3d::Identity(), Vector3d::Zero());
        const Polytope& other_piece = shapes[(trial * 5 + 1) % shapes.size()];
        const Hull other_hull = *other_piece.hull();
        const auto other =
            trial % 2 ? ConvexShape::of_hull(other_hull, random_rotation(rng), random_point())
                      : ConvexShape::of_box(Vector3d(0.05, 0.1, 0.2), random_rotation(rng),
                                            random_point());
        Vector3d direction = Vector3d::Zero();
        const double expected = convex_distance(reference_shape, other, direction).lower;
        tarvox::collision::SupportPairs simplex;
        for (int again = 0; again < 2; ++again) {
            Vector3d start = Vector3d::Zero();
            const auto found = convex_distance(two, other, start, -1.0,
                                               std::numeric_limits<double>::infinity(), &simplex);
            EXPECT_TRUE(found.settled);
            EXPECT_NEAR(found.lower, expected, 1e-9) << "trial " << trial << " again " << again;
        }
    }
}

// Shapes that touch exactly, face to face, edge to edge and vertex to face,
// and shapes that are flat, a segment or a point: touching is never "apart",
// and distances across parallel faces come out exact.
TEST(ConvexDistance, TouchingAndDegenerateShapes) {
    const std::vector<Vector3d> cube = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                        {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
    const std::vector<Vector3d> square = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
    const std::vector<Vector3d> segment = {{0, 0, -1}, {0, 0, 1}, {0, 0, 0.5}};
    const std::vector<Vector3d> point = {{0.25, 0.5, 0.0}, {0.25, 0.5, 0.0}};
    const Matrix3d I = Matrix3d::Identity();
    const Matrix3d turned_z = Eigen::AngleAxisd(std::numbers::pi / 4, Vector3d::UnitZ()).matrix();
    // A cube's corner (1, 1, 1) turned straight up (and the opposite one down).
    const Matrix3d corner_down =
        Eigen::Quaterniond::FromTwoVectors(Vector3d(1, 1, 1), Vector3d::UnitZ()).matrix();
    struct Case {
        const char* name;
        std::vector<Vector3d> x;
        Matrix3d rx;
        Vector3d tx;
        std::vector<Vector3d> y;
        Matrix3d ry;
        Vector3d ty;
        double distance;  // 0: touching or overlapping
    };
    const double root3 = std::sqrt(3.0);
    const std::vector<Case> cases = {
        {"cubes face to face", cube, I, {0, 0, 0}, cube, I, {2, 0, 0}, 0.0},
        {"cubes face to face, a gap", cube, I, {0, 0, 0}, cube, I, {2.125, 0.5, 0.25}, 0.125},
        {"an edge on a face", cube, I, {0, 0, 0}, cube, turned_z, {1 + std::sqrt(2.0), 0, 0}, 0.0},
        {"a cube's corner on a face",
         cube,
         I,
         {0, 0, 0},
         cube,
         corner_down,
         {0, 0, 1 + root3},
         0.0},
        {"a corner above a face", cube, I, {0, 0, 0}, cube, corner_down, {0, 0, 1.5 + root3}, 0.5},
        {"a square on a face", cube, I, {0, 0, 0}, square, I, {0.5, 0.5, 1}, 0.0},
        {"a square in a cube", cube, I, {0, 0, 0}, square, I, {0.5, 0.5, 0.25}, 0.0},
        {"a square above a face", cube, I, {0, 0, 0}, square, turned_z, {0, 0, 1.75}, 0.75},
        {"squares in one plane", square, I, {0, 0, 0}, square, I, {3, 0, 0}, 1.0},
        {"squares crossing",
         square,
         I,
         {0, 0, 0},
         square,
         Eigen::AngleAxisd(std::numbers::pi / 2, Vector3d::UnitX()).matrix(),
         {0.5, 0, 0},
         0.0},
        {"a segment through a face", cube, I, {0, 0, 0}, segment, I, {0.5, 0.5, 1.5}, 0.0},
        {"a segment along an edge", cube, I, {0, 0, 0}, segment, I, {1, 1, 0}, 0.0},
        {"a segment beside an edge", cube, I, {0, 0, 0}, segment, I, {1.5, 1, 0}, 0.5},
        {"a point on a face", cube, I, {0, 0, 0}, point, I, {0.75, 0, 1}, 0.0},
        {"a point at a corner", cube, I, {0, 0, 0}, point, I, {0.75, 0.5, 1}, 0.0},
        {"a point above a corner", cube, I, {0, 0, 0}, point, I, {1.75, 1.5, 2}, root3},
        {"points apart", point, I, {0, 0, 0}, point, I, {0, 0, 2}, 2.0},
        {"points together", point, I, {0, 0, 0}, point, I, {0, 0, 0}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Hull hx(c.x), hy(c.y);
        const auto x = ConvexShape::of_hull(hx, c.rx, c.tx);
        const auto y = ConvexShape::of_hull(hy, c.ry, c.ty);
        for (const Vector3d& start :
             {Vector3d::Zero().eval(), Vector3d(1, 1, 1), Vector3d(0, 0, -1), Vector3d(-1, 0, 0)}) {
            for (bool swap : {false, true}) {
                const auto found = swap ? ours(y, x, start) : ours(x, y, start);
                EXPECT_TRUE(found.settled);
                EXPECT_NEAR(found.lower, c.distance, 1e-9);
                EXPECT_LE(found.lower, c.distance + 1e-12);
                ConvexPiece px, py;
                px.shape = swap ? y : x;
                py.shape = swap ? x : y;
                px.bound = bounding_capsule(swap ? c.y : c.x);
                py.bound = bounding_capsule(swap ? c.x : c.y);
                for (BoundingCapsule* b : {&px.bound, &py.bound}) {
                    const ConvexShape& s = b == &px.bound ? px.shape : py.shape;
                    b->a = s.rotation * b->a + s.translation;
                    b->b = s.rotation * b->b + s.translation;
                }
                tarvox::collision::WarmStart direction{start};
                EXPECT_EQ(convex_pair_within(px, py, c.distance, direction), true);
                if (c.distance > 0.0)
                    EXPECT_EQ(convex_pair_within(px, py, c.distance - 1e-6, direction), false);
            }
        }
    }
}

// The climb over a hull's surface finds the farthest vertex from any start;
// triangles that do not close a convex surface over every vertex (a vertex
// inside, a face missing, a dent, a flat hull) make it search every vertex.
// A hull's core: a capsule inside it (points on its surface are in the
// hull), fat enough to decide deep overlaps, and none for a hull without a
// closed surface.
TEST(ConvexDistance, HullCoresLieInside) {
    std::mt19937 rng(31);
    auto shapes = catalogue_pieces();
    for (int k = 0; k < 20; ++k) shapes.push_back(random_ellipsoid(rng, 1 + k % 5, 3 + k % 7));
    std::normal_distribution<double> n;
    std::uniform_real_distribution<double> along(0.0, 1.0);
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        const auto hull = shapes[s].hull();
        ASSERT_TRUE(hull->climbs());
        ASSERT_GT(hull->core_radius(), 0.0) << s;
        // At least a tenth of the hull's smallest box side.
        EXPECT_GT(hull->core_radius(), 0.1 * hull->box_half().minCoeff()) << s;
        const auto whole = ConvexShape::of_hull(*hull, Matrix3d::Identity(), Vector3d::Zero());
        for (int trial = 0; trial < 50; ++trial) {
            const Vector3d axis_point =
                hull->core_a() + along(rng) * (hull->core_b() - hull->core_a());
            const Vector3d p =
                axis_point + hull->core_radius() * Vector3d(n(rng), n(rng), n(rng)).normalized();
            const auto point = ConvexShape::of_segment(p, p);
            EXPECT_LE(ours(whole, point).upper, 1e-9) << "shape " << s << " trial " << trial;
        }
    }
    const Hull loose({Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1)});
    EXPECT_EQ(loose.core_radius(), 0.0);
}

// A hull's face planes bound the hull and nothing more: every vertex behind
// each, a point inside all of them at distance zero from it (by GJK), and a
// point in front of one at least that far away. A hull with no closed
// surface has none.
TEST(ConvexDistance, HullPlanesBoundExactlyTheHull) {
    std::mt19937 rng(41);
    auto shapes = catalogue_pieces();
    for (int k = 0; k < 20; ++k) shapes.push_back(random_ellipsoid(rng, 1 + k % 5, 3 + k % 7));
    std::uniform_real_distribution<double> unit(-1.5, 1.5);
    int inside = 0, outside = 0;
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        const auto hull = shapes[s].hull();
        ASSERT_FALSE(hull->planes().empty()) << s;
        // Fewer than the triangles where faces share a plane (a box-like piece).
        EXPECT_LE(hull->planes().size(), shapes[s].triangles.size());
        for (const auto& [normal, offset] : hull->planes()) {
            EXPECT_NEAR(normal.norm(), 1.0, 1e-12);
            for (const auto& v : shapes[s].vertices) EXPECT_LE(normal.dot(v), offset + 1e-12);
        }
        const auto whole = ConvexShape::of_hull(*hull, Matrix3d::Identity(), Vector3d::Zero());
        const Matrix3d& R = hull->box_rotation();
        for (int trial = 0; trial < 200; ++trial) {
            const Vector3d p =
                R * hull->box_half().cwiseProduct(Vector3d(unit(rng), unit(rng), unit(rng))) +
                hull->box_centre();
            double ahead = -std::numeric_limits<double>::infinity();
            for (const auto& [normal, offset] : hull->planes())
                ahead = std::max(ahead, normal.dot(p) - offset);
            const double d = ours(whole, ConvexShape::of_segment(p, p)).upper;
            if (ahead < -1e-9) {
                ++inside;
                EXPECT_LE(d, 1e-9) << "shape " << s << " trial " << trial;
            } else if (ahead > 1e-9) {
                ++outside;
                EXPECT_GE(d, ahead - 1e-9) << "shape " << s << " trial " << trial;
            }
        }
    }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
    const Hull loose({Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1)});
    EXPECT_TRUE(loose.planes().empty());
}

// Hulls against boxes placed about their cores, from deep inside to just
// apart: whether they come within a margin of zero is what the distance
// GJK finds from scratch says (the test of a point inside both, which
// answers most of the overlapping ones, never answers otherwise).
TEST(ConvexDistance, HullAgainstBoxAgreesWithItsDistance) {
    std::mt19937 rng(43);
    const auto shapes = catalogue_pieces();
    std::uniform_int_distribution<std::size_t> pick(0, shapes.size() - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0), size(0.005, 0.25);
    int overlapping = 0, apart = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const Polytope& shape = shapes[pick(rng)];
        const auto hull = shape.hull();
        const Matrix3d R = random_rotation(rng), Q = random_rotation(rng);
        const Vector3d t(unit(rng), unit(rng), unit(rng));
        // The box's middle near the core's axis, off it by up to 0.3 m.
        const Vector3d on_core = hull->core_a() + unit(rng) * (hull->core_b() - hull->core_a());
        const Vector3d u = R * on_core + t + 0.3 * unit(rng) * random_rotation(rng).col(0);
        ConvexPiece x;
        x.shape = ConvexShape::of_hull(*hull, R, t);
        const BoundingCapsule local = bounding_capsule(shape.vertices);
        x.bound = {R * local.a + t, R * local.b + t, local.radius};
        ConvexPiece y;
        y.shape = ConvexShape::of_box(Vector3d(size(rng), size(rng), size(rng)), Q, u);
        const double d = ours(x.shape, y.shape).upper;
        if (d > 0.0 && d < 1e-7) continue;  // too close to touching to judge
        tarvox::collision::WarmStart start;
        EXPECT_EQ(convex_pair_within(x, y, 0.0, start), d == 0.0) << "trial " << trial;
        EXPECT_EQ(convex_pair_within(y, x, 0.0, start), d == 0.0) << "trial " << trial;
        (d == 0.0 ? overlapping : apart) += 1;
    }
    EXPECT_GT(overlapping, 1000);
    EXPECT_GT(apart, 1000);
}

TEST(ConvexDistance, ClimbFindsTheFarthestVertex) {
    std::mt19937 rng(13);
    std::vector<Polytope> shapes = catalogue_pieces();
    for (int k = 0; k < 20; ++k) shapes.push_back(random_ellipsoid(rng, 1 + k % 5, 3 + k % 7));
    std::normal_distribution<double> n;
    for (const auto& s : shapes) {
        const auto hull = s.hull();
        ASSERT_TRUE(hull->climbs());
        for (int trial = 0; trial < 200; ++trial) {
            const Vector3d d(n(rng), n(rng), n(rng));
            double top = -std::numeric_limits<double>::infinity();
            for (const auto& v : s.vertices) top = std::max(top, v.dot(d));
            const std::ptrdiff_t from = trial % 2 ? -1 : std::ptrdiff_t(trial % s.vertices.size());
            EXPECT_EQ(hull->vertex(hull->support_index(d, from)).dot(d), top);
        }
    }
    const Polytope cube{{{-1, -1, -1},
                         {1, -1, -1},
                         {-1, 1, -1},
                         {1, 1, -1},
                         {-1, -1, 1},
                         {1, -1, 1},
                         {-1, 1, 1},
                         {1, 1, 1}},
                        {{0, 2, 1},
                         {1, 2, 3},
                         {4, 5, 6},
                         {5, 7, 6},
                         {0, 1, 4},
                         {1, 5, 4},
                         {2, 6, 3},
                         {3, 6, 7},
                         {0, 4, 2},
                         {2, 4, 6},
                         {1, 3, 5},
                         {3, 7, 5}}};
    EXPECT_TRUE(cube.hull()->climbs());
    Polytope inner = cube;  // a vertex inside, in no triangle
    inner.vertices.push_back({0, 0, 0});
    Polytope open = cube;  // a face missing
    open.triangles.resize(10);
    Polytope dented = cube;  // a corner pushed in
    dented.vertices[7] = {0.2, 0.2, 0.2};
    Polytope flat{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                  {{0, 1, 2}, {1, 3, 2}, {0, 2, 1}, {1, 2, 3}}};
    for (const Polytope* p : {&inner, &open, &dented, &flat}) {
        const auto hull = p->hull();
        EXPECT_FALSE(hull->climbs());
        for (const Vector3d& d : {Vector3d(1, 1, 1), Vector3d(-1, 0.5, 0.2), Vector3d(0, 0, -1)}) {
            double top = -std::numeric_limits<double>::infinity();
            for (const auto& v : p->vertices) top = std::max(top, v.dot(d));
            EXPECT_EQ(hull->vertex(hull->support_index(d)).dot(d), top);
        }
    }
}

// The bounding capsule holds every vertex (a point, and points a hair apart,
// too).
TEST(PieceBounds, BoundingCapsuleAndHullBoxHoldEveryVertex) {
    std::mt19937 rng(5);
    std::vector<Polytope> shapes = catalogue_pieces();
    for (int k = 0; k < 20; ++k) shapes.push_back(random_ellipsoid(rng, 2 + k % 4, 3 + k % 6));
    shapes.push_back({{{0.1, 0.2, 0.3}}, {}});
    shapes.push_back({{{1, 1, 1}, {1, 1, 1}, {1, 1, 1.0000001}}, {}});
    for (const auto& s : shapes) {
        const BoundingCapsule c = bounding_capsule(s.vertices);
        for (const auto& v : s.vertices)
            EXPECT_LE(tarvox::collision::point_segment_distance(v, c.a, c.b), c.radius);
        // The hull's own box, in its frame.
        const auto hull = s.hull();
        const Matrix3d& R = hull->box_rotation();
        EXPECT_TRUE(R.isUnitary(1e-9));
        for (const auto& v : s.vertices) {
            const Vector3d local = R.transpose() * (v - hull->box_centre());
            EXPECT_TRUE((local.cwiseAbs().array() <= hull->box_half().array()).all());
        }
    }
    EXPECT_THROW(bounding_capsule({}), tarvox::TarvoxError);
    EXPECT_THROW(Hull(std::vector<Vector3d>{}), tarvox::TarvoxError);
    EXPECT_THROW(Hull(std::vector<Vector3d>(Hull::max_vertices + 1, Vector3d::Zero())),
                 tarvox::TarvoxError);
}

}  // namespace

namespace {

// A convex piece is prepared once: an equal piece (another checker's copy of
// the same arm) gets the same parts without building them again; a piece
// that differs in one vertex or one triangle gets its own.
TEST(ConvexParts, EqualPiecesShareTheirParts) {
    std::mt19937 rng(17);
    const Polytope shape = random_ellipsoid(rng, 3, 5);
    std::vector<tarvox::Convex::Triangle> triangles;
    for (const auto& t : shape.triangles)
        triangles.push_back({std::size_t(t[0]), std::size_t(t[1]), std::size_t(t[2])});
    int built = 0;
    auto make = [&built] {
        ++built;
        return std::shared_ptr<fcl::CollisionGeometryd>(std::make_shared<fcl::Sphered>(1.0));
    };
    const auto first = tarvox::collision::convex_parts(shape.vertices, triangles, make);
    const auto again = tarvox::collision::convex_parts(shape.vertices, triangles, make);
    EXPECT_EQ(first, again);
    EXPECT_EQ(built, 1);
    ASSERT_TRUE(first->hull);
    EXPECT_TRUE(first->hull->climbs());
    auto moved = shape.vertices;
    moved[3].x() += 1e-12;
    EXPECT_NE(tarvox::collision::convex_parts(moved, triangles, make), first);
    auto turned = triangles;
    std::swap(turned[0][1], turned[0][2]);
    EXPECT_NE(tarvox::collision::convex_parts(shape.vertices, turned, make), first);
    EXPECT_EQ(built, 3);
}

}  // namespace
