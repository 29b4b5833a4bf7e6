/*
 * Unit tests for joint-space and Cartesian waypoints. Omitted velocity and acceleration lists must
 * come out as zeros of the position's length. Lists of mismatched length or with non-finite values
 * must throw TarvoxError with category "waypoint". is_within must compare position, velocity and
 * acceleration against Waypoint::tolerance, validating both operands again. CartesianWaypoint
 * frames must default to identity, and its reference configuration is set only when given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tarvox/base/error.hpp"
#include "tarvox/motions/waypoint.hpp"

namespace {

using tarvox::CartesianWaypoint;
using tarvox::Frame;
using tarvox::TarvoxError;
using tarvox::Waypoint;
using V = std::vector<double>;

// Non-finite values fed to constructors and fields, to show each list is checked for finiteness as
// well as length.
const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf_ = std::numeric_limits<double>::infinity();

TEST(Waypoint, ConstructorsFillMissingListsWithZeros) {
    // Only the position is given, so velocity and acceleration become zero lists of its length,
    // here 2.
    const Waypoint a({1.0, 2.0});
    EXPECT_EQ(a.position, (V{1.0, 2.0}));
    EXPECT_EQ(a.velocity, (V{0.0, 0.0}));
    EXPECT_EQ(a.acceleration, (V{0.0, 0.0}));

    const Waypoint b({1.0, 2.0}, {0.5, 0.25});
    EXPECT_EQ(b.velocity, (V{0.5, 0.25}));
    EXPECT_EQ(b.acceleration, (V{0.0, 0.0}));

    const Waypoint c({1.0}, {2.0}, {3.0});
    EXPECT_EQ(c.acceleration, (V{3.0}));

    // The Element part is the default one.
    EXPECT_EQ(c.name, "");
    EXPECT_TRUE(c.tags.empty());
    EXPECT_TRUE(c.origin.isApprox(Frame::Identity()));
    // An empty position list is accepted, and size() then reports 0.
    EXPECT_EQ(Waypoint(V{}).size(), 0u);
}

TEST(Waypoint, ConstructorsRefuseWrongLengthsAndNonFiniteValues) {
    // A velocity of length 1 against a position of length 2 is refused at construction.
    EXPECT_THROW(Waypoint({1.0, 2.0}, {0.0}), TarvoxError);
    EXPECT_THROW(Waypoint({1.0}, {0.0}, {0.0, 0.0}), TarvoxError);
    EXPECT_THROW(Waypoint({nan_}), TarvoxError);
    EXPECT_THROW(Waypoint({inf_}), TarvoxError);
    EXPECT_THROW(Waypoint({0.0}, {nan_}), TarvoxError);
    // The same call as the first refusal above, caught here only to read the error's category.
    try {
        Waypoint({1.0, 2.0}, {0.0});
    } catch (const TarvoxError& e) {
        EXPECT_EQ(e.category, "waypoint");
    }
}

TEST(Waypoint, IsWithinComparesEveryListWithinTolerance) {
    const Waypoint w({0.5, -0.5}, {0.1, 0.2}, {0.0, 0.0});
    struct Case {
        Waypoint other;
        bool within;
    };
    // Cases sit relative to the tolerance itself: 0.5 + 0.5 t is inside, 0.5 + 10 t outside,
    // whatever t is. The later cases differ from w by 0.1 in one velocity, 1e-3 in one
    // acceleration, or in the whole velocity.
    const double t = Waypoint::tolerance;
    const Case cases[] = {
        {Waypoint({0.5, -0.5}, {0.1, 0.2}, {0.0, 0.0}), true},
        {Waypoint({0.5 + 0.5 * t, -0.5}, {0.1, 0.2}, {0.0, 0.0}), true},
        {Waypoint({0.5 + 10 * t, -0.5}, {0.1, 0.2}, {0.0, 0.0}), false},
        {Waypoint({0.5, -0.5}, {0.1, 0.3}, {0.0, 0.0}), false},
        {Waypoint({0.5, -0.5}, {0.1, 0.2}, {0.0, 1e-3}), false},
        {Waypoint({0.5, -0.5}), false},  // at rest, but w moves
    };
    for (const auto& c : cases) EXPECT_EQ(w.is_within(c.other), c.within);
}

TEST(Waypoint, IsWithinRefusesOtherLengthsAndMalformedFields) {
    const Waypoint w({0.0, 0.0});
    EXPECT_THROW(w.is_within(Waypoint({0.0})), TarvoxError);
    EXPECT_THROW(w.is_within(Waypoint({0.0, 0.0, 0.0})), TarvoxError);

    // Fields changed after construction are checked again, on both sides.
    Waypoint bad({0.0, 0.0});
    // Assigning the public field after construction skips the constructor's check, so is_within
    // must find the length mismatch itself, whichever waypoint it is called on.
    bad.velocity = {0.0};
    EXPECT_THROW(w.is_within(bad), TarvoxError);
    EXPECT_THROW(bad.is_within(w), TarvoxError);
    bad = Waypoint({0.0, 0.0});
    // An emptied acceleration list counts as a length mismatch too.
    bad.acceleration.clear();
    EXPECT_THROW(w.is_within(bad), TarvoxError);
    bad = Waypoint({0.0, 0.0});
    // A NaN written into the position after construction is caught by is_within.
    bad.position[1] = nan_;
    EXPECT_THROW(w.is_within(bad), TarvoxError);
}

TEST(CartesianWaypoint, ConstructorsKeepFramesAndReferenceConfig) {
    const Frame p = Frame::from_euler(0.1, 0.2, 0.3, 0.0, 0.0, 1.0);
    const Frame v = Frame::from_translation(1.0, 0.0, 0.0);
    const Frame a = Frame::from_translation(0.0, 2.0, 0.0);

    const CartesianWaypoint one(p);
    EXPECT_TRUE(one.position.isApprox(p));
    EXPECT_TRUE(one.velocity.isApprox(Frame::Identity()));
    EXPECT_TRUE(one.acceleration.isApprox(Frame::Identity()));
    // Built from a single frame, no reference configuration is stored.
    EXPECT_FALSE(one.reference_config.has_value());

    // A vector in third place is taken as the reference configuration, and the acceleration stays
    // identity.
    const CartesianWaypoint two(p, v, V{0.1, 0.2});
    EXPECT_TRUE(two.velocity.isApprox(v));
    EXPECT_TRUE(two.acceleration.isApprox(Frame::Identity()));
    ASSERT_TRUE(two.reference_config.has_value());
    EXPECT_EQ(*two.reference_config, (V{0.1, 0.2}));

    // A frame in third place is taken as the acceleration instead.
    const CartesianWaypoint three(p, v, a);
    EXPECT_TRUE(three.acceleration.isApprox(a));
    EXPECT_EQ(three.name, "");
}

TEST(CartesianWaypoint, ConstructorsRefuseNonFiniteInput) {
    EXPECT_THROW(CartesianWaypoint(Frame::from_translation(nan_, 0, 0)), TarvoxError);
    EXPECT_THROW(CartesianWaypoint(Frame(), Frame::from_translation(0, inf_, 0)), TarvoxError);
    // The reference configuration is checked for finiteness as well.
    EXPECT_THROW(CartesianWaypoint(Frame(), V{0.0, nan_}), TarvoxError);
}

}  // namespace
