/*
 * Tests Obstacle construction, its collision-geometry holder and validate(). The holder keeps the
 * shape in its own storage: a copy gets separate storage, assigning a new shape allocates fresh
 * storage, and the old storage stays readable. get_if edits the current shape in place. validate()
 * throws for negative or NaN sizes, an empty convex list, a ragged depth map and a negative safety
 * margin.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tarvox/base/error.hpp"
#include "tarvox/geometry/obstacle.hpp"

namespace {

using tarvox::Box;
using tarvox::Capsule;
using tarvox::Convex;
using tarvox::Frame;
using tarvox::Obstacle;
using tarvox::Sphere;
using tarvox::TarvoxError;

Convex triangle() {
    return Convex(std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                  std::vector<Convex::Triangle>{{0, 1, 2}});
}

TEST(Obstacle, DefaultsAndConstructors) {
    const Obstacle d;
    // Alternative 0 of the geometry variant is Box, so a default obstacle holds a zero box.
    EXPECT_EQ(d.collision.index(), 0u);
    EXPECT_EQ(std::get<Box>(d.collision.value()).x, 0.0f);
    EXPECT_TRUE(d.color.empty());
    EXPECT_TRUE(d.for_visual && d.for_collision);
    EXPECT_TRUE(d.robot.expired());

    const Obstacle named("link", Capsule{0.1f, 0.5f}, Frame::from_translation(1, 0, 0));
    EXPECT_EQ(named.name, "link");
    // The named constructor sets colour "000000", while the default one leaves it empty.
    EXPECT_EQ(named.color, "000000");
    EXPECT_EQ(std::get<Capsule>(named.collision.value()).length, 0.5f);
    EXPECT_EQ(named.origin.translation().x(), 1.0);
    const Obstacle convex(triangle());
    EXPECT_EQ(convex.collision.index(), 2u);
}

TEST(Obstacle, GeometryStorageIsDeepAndReplacedNotOverwritten) {
    Obstacle o(Box{1, 2, 3});
    // storage() gives a pointer to the held variant; comparing these pointers tells shared storage
    // from separate storage.
    const auto before = o.collision.storage();
    Obstacle copy = o;
    EXPECT_NE(copy.collision.storage(), before);  // copies do not share
    o.collision = Sphere{4};
    EXPECT_NE(o.collision.storage(), before);  // new storage for the new shape
    ASSERT_TRUE(std::holds_alternative<Box>(*before));
    EXPECT_EQ(std::get<Box>(*before).z, 3.0f);  // the old shape is intact
    EXPECT_EQ(std::get<Box>(copy.collision.value()).x, 1.0f);
    ASSERT_NE(o.collision.get_if<Sphere>(), nullptr);
    o.collision.get_if<Sphere>()->radius = 5;  // in place, same kind
    EXPECT_EQ(std::get<Sphere>(o.collision.value()).radius, 5.0f);
    EXPECT_EQ(o.collision.get_if<Box>(), nullptr);
    copy = o;
    // Index 8 is the Sphere alternative, so the copy-assignment carried the new shape across.
    EXPECT_EQ(copy.collision.index(), 8u);
    Obstacle moved = std::move(copy);
    EXPECT_EQ(moved.collision.index(), 8u);
    // A moved-from obstacle falls back to the default box (index 0) rather than holding nothing.
    EXPECT_EQ(copy.collision.index(), 0u);  // a moved-from obstacle holds a valid shape
}

TEST(Obstacle, WithOriginAndWithNameCopy) {
    const Obstacle o("a", Sphere{1}, Frame::Identity(), "FF0000", 0.1f, {"t"});
    // with_origin and with_name return modified copies. The source keeps its origin, and the copy
    // gets its own geometry storage.
    const Obstacle moved = o.with_origin(Frame::from_translation(0, 1, 0));
    const Obstacle renamed = o.with_name("b");
    EXPECT_EQ(moved.name, "a");
    EXPECT_EQ(moved.origin.translation().y(), 1.0);
    EXPECT_EQ(renamed.name, "b");
    EXPECT_EQ(renamed.tags, o.tags);
    EXPECT_NE(renamed.collision.storage(), o.collision.storage());
    EXPECT_EQ(o.origin.translation().y(), 0.0);
}

TEST(Obstacle, ValidateRefusesWhatCollisionCheckingCannotUse) {
    EXPECT_NO_THROW(Obstacle(Box{1, 1, 1}).validate());
    // Zero size passes; only negative or NaN dimensions are refused.
    EXPECT_NO_THROW(Obstacle(Box{0, 0, 0}).validate());
    EXPECT_THROW(Obstacle(Box{1, -1, 1}).validate(), TarvoxError);
    EXPECT_THROW(Obstacle(Sphere{std::nanf("")}).validate(), TarvoxError);
    EXPECT_THROW(Obstacle(Obstacle::ConvexVector{}).validate(), TarvoxError);
    // A depth grid whose rows hold 2 and 1 values cannot form a rectangle.
    EXPECT_THROW(Obstacle(tarvox::DepthMap{{{1, 2}, {3}}, 1, 1}).validate(), TarvoxError);
    Obstacle margin(Box{1, 1, 1});
    margin.safety_margin = -0.5f;
    EXPECT_THROW(margin.validate(), TarvoxError);
}

}  // namespace
