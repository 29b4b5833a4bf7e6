/*
 * Tests for the joint-space Region and for CartesianRegion. Each holds minimum and maximum bounds
 * on position, velocity and acceleration. Bounds left out of a constructor become zero, so only a
 * waypoint at rest is within. is_within counts values on a bound as inside, and a minimum above
 * the maximum gives a region that contains nothing. Mismatched lengths and non-finite values throw
 * TarvoxError at construction. Bounds and waypoints changed later are checked again at each
 * is_within call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tarvox/base/error.hpp"
#include "tarvox/motions/region.hpp"

namespace {

using tarvox::CartesianRegion;
using tarvox::CartesianRegionBound;
using tarvox::CartesianWaypoint;
using tarvox::Frame;
using tarvox::Region;
using tarvox::TarvoxError;
using tarvox::Waypoint;
using V = std::vector<double>;

const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf_ = std::numeric_limits<double>::infinity();

// The two-argument constructor sets every velocity and acceleration bound to zero.
TEST(Region, PositionOnlyRegionHoldsWaypointsAtRest) {
    const Region r({0.0, 0.0}, {1.0, 1.0});
    EXPECT_EQ(r.min_velocity, (V{0.0, 0.0}));
    EXPECT_EQ(r.max_velocity, (V{0.0, 0.0}));
    EXPECT_EQ(r.min_acceleration, (V{0.0, 0.0}));
    EXPECT_EQ(r.max_acceleration, (V{0.0, 0.0}));

    // With four arguments, the velocity bounds are set and the acceleration bounds stay zero.
    const Region rv({0.0}, {1.0}, {-1.0}, {1.0});
    EXPECT_EQ(rv.min_velocity, (V{-1.0}));
    EXPECT_EQ(rv.min_acceleration, (V{0.0}));
    EXPECT_EQ(rv.max_acceleration, (V{0.0}));
}

TEST(Region, IsWithinTruthTable) {
    // The first joint's acceleration is unbounded through the infinities, and the second's lies in
    // [-2, 2].
    const Region r({0.0, -1.0}, {1.0, 1.0}, {-0.5, -0.5}, {0.5, 0.5}, {-inf_, -2.0}, {inf_, 2.0});
    struct Case {
        Waypoint w;
        bool within;
    };
    const Case cases[] = {
        {Waypoint({0.5, 0.0}), true},                             // inside, at rest
        {Waypoint({0.0, -1.0}), true},                            // on the minimum
        {Waypoint({1.0, 1.0}), true},                             // on the maximum
        {Waypoint({1.0 + 1e-12, 0.0}), false},                    // just outside
        {Waypoint({-0.1, 0.0}), false},                           // below
        {Waypoint({0.5, 0.0}, {0.5, -0.5}), true},                // velocity on the bounds
        {Waypoint({0.5, 0.0}, {0.6, 0.0}), false},                // velocity outside
        {Waypoint({0.5, 0.0}, {0.0, 0.0}, {-1e300, 2.0}), true},  // infinite bound
        {Waypoint({0.5, 0.0}, {0.0, 0.0}, {0.0, 2.5}), false},    // acceleration outside
    };
    // The first position value is streamed as a label so a failing case can be found.
    for (const auto& c : cases) EXPECT_EQ(r.is_within(c.w), c.within) << c.w.position[0];

    // A position-only region admits no motion.
    const Region rest({0.0}, {1.0});
    EXPECT_TRUE(rest.is_within(Waypoint({0.5})));
    // A velocity of 0.1 exceeds the zero velocity bound of a position-only region.
    EXPECT_FALSE(rest.is_within(Waypoint({0.5}, {0.1})));
}

TEST(Region, MinimumAboveMaximumIsAnEmptyRegion) {
    // Minimum 1.0 is above maximum 0.0, so no value passes both bounds, not even 1.0, which lies
    // on one of them.
    const Region r({1.0}, {0.0});
    EXPECT_FALSE(r.is_within(Waypoint({0.5})));
    EXPECT_FALSE(r.is_within(Waypoint({1.0})));
}

TEST(Region, WrongLengthsAndNaNThrow) {
    // The bound vectors must all have the same length: here 1 against 2, then a velocity bound of
    // length 2, then an empty acceleration bound.
    EXPECT_THROW(Region({0.0}, {1.0, 1.0}), TarvoxError);
    EXPECT_THROW(Region({0.0}, {1.0}, {0.0, 0.0}, {0.0}), TarvoxError);
    EXPECT_THROW(Region({0.0}, {1.0}, {0.0}, {0.0}, {0.0}, {}), TarvoxError);
    EXPECT_THROW(Region({nan_}, {1.0}), TarvoxError);

    const Region r({0.0, 0.0}, {1.0, 1.0});
    // A waypoint must have as many joints as the region: 1 and 3 are refused where 2 are expected.
    EXPECT_THROW(r.is_within(Waypoint({0.5})), TarvoxError);
    EXPECT_THROW(r.is_within(Waypoint({0.5, 0.5, 0.5})), TarvoxError);

    Waypoint malformed({0.5, 0.5});
    // The position has the right length, but a velocity of length 1 still throws.
    malformed.velocity = {0.0};
    EXPECT_THROW(r.is_within(malformed), TarvoxError);

    // Bounds changed after construction are checked at the call.
    Region changed = r;
    // A changed bound length is caught at the call, not at the assignment.
    changed.max_velocity = {0.0};
    EXPECT_THROW(changed.is_within(Waypoint({0.5, 0.5})), TarvoxError);
    changed = r;
    changed.max_position[0] = nan_;
    EXPECT_THROW(changed.is_within(Waypoint({0.5, 0.5})), TarvoxError);
    try {
        // Beyond throwing, the error carries the category "region".
        changed.is_within(Waypoint({0.5, 0.5}));
    } catch (const TarvoxError& e) {
        EXPECT_EQ(e.category, "region");
    }
}

TEST(CartesianRegionBound, DefaultAnglesAreZero) {
    // Only x, y and z are given; the two angles gamma and alpha default to zero.
    const CartesianRegionBound b(1.0, 2.0, 3.0);
    EXPECT_EQ(b.gamma, 0.0);
    EXPECT_EQ(b.alpha, 0.0);
    // The bound is exactly five doubles, with no other members and no padding.
    static_assert(sizeof(CartesianRegionBound) == 5 * sizeof(double));
}

TEST(CartesianRegion, MissingBoundsAreZero) {
    // Three values fill x, y and z of each bound, and the angles are zero. The V{0.1} argument
    // becomes the reference configuration.
    const CartesianRegion r({0, 0, 0}, {1, 1, 1}, V{0.1});
    EXPECT_EQ(r.min_velocity.x, 0.0);
    EXPECT_EQ(r.max_acceleration.alpha, 0.0);
    ASSERT_TRUE(r.reference_config.has_value());
    EXPECT_EQ(*r.reference_config, V{0.1});
    // Four bounds set velocity only. Acceleration stays zero and there is no reference
    // configuration.
    const CartesianRegion rv({0, 0, 0}, {1, 1, 1}, {-1, -1, -1}, {1, 1, 1});
    EXPECT_EQ(rv.min_velocity.x, -1.0);
    EXPECT_EQ(rv.max_acceleration.x, 0.0);
    EXPECT_FALSE(rv.reference_config.has_value());
}

TEST(CartesianRegion, IsWithinReadsTranslationYawAndRoll) {
    // Yaw in [0, 1], roll in [-0.5, 0.5]; pitch is free.
    const CartesianRegion r({0, 0, 0, 0.0, -0.5}, {1, 1, 1, 1.0, 0.5});
    struct Case {
        Frame pose;
        bool within;
    };
    const Case cases[] = {
        {Frame::from_euler(0.5, 0.5, 0.5, 0.0, 0.0, 0.5), true},
        {Frame::from_euler(0.0, 0.0, 0.0, 0.0, 0.0, 0.0), true},    // on the minimum
        {Frame::from_euler(1.0, 1.0, 1.0, 0.25, 0.0, 0.75), true},  // on the maximum
        {Frame::from_euler(1.1, 0.5, 0.5, 0.0, 0.0, 0.5), false},   // x outside
        {Frame::from_euler(0.5, 0.5, -0.1, 0.0, 0.0, 0.5), false},  // z outside
        {Frame::from_euler(0.5, 0.5, 0.5, 0.0, 0.0, 1.2), false},   // yaw outside
        {Frame::from_euler(0.5, 0.5, 0.5, 0.0, 0.0, -0.2), false},  // yaw below
        {Frame::from_euler(0.5, 0.5, 0.5, 0.6, 0.0, 0.5), false},   // roll outside
        {Frame::from_euler(0.5, 0.5, 0.5, 0.2, 1.3, 0.5), true},    // pitch is not bounded
    };
    // The case index is streamed as a label, since frames do not print as simply as numbers.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(r.is_within(CartesianWaypoint(cases[i].pose)), cases[i].within) << "case " << i;
}

TEST(CartesianRegion, IsWithinChecksVelocityAndAcceleration) {
    const CartesianRegion rest({-1, -1, -1}, {1, 1, 1});
    EXPECT_TRUE(rest.is_within(CartesianWaypoint(Frame())));
    // Velocity is given as a Frame, with its translation as the linear velocity; 0.1 is above the
    // zero bound.
    EXPECT_FALSE(rest.is_within(CartesianWaypoint(Frame(), Frame::from_translation(0.1, 0, 0))));

    // The acceleration bounds are infinite in all five values, so the acceleration of 5 below is
    // accepted.
    const CartesianRegion moving({-1, -1, -1}, {1, 1, 1}, {-0.2, -0.2, -0.2}, {0.2, 0.2, 0.2},
                                 {-inf_, -inf_, -inf_, -inf_, -inf_},
                                 {inf_, inf_, inf_, inf_, inf_});
    EXPECT_TRUE(moving.is_within(CartesianWaypoint(Frame(), Frame::from_translation(0.1, 0, 0),
                                                   Frame::from_translation(5, 0, 0))));
    // 0.3 exceeds the velocity bound of 0.2 on x.
    EXPECT_FALSE(moving.is_within(CartesianWaypoint(Frame(), Frame::from_translation(0.3, 0, 0))));
}

TEST(CartesianRegion, NaNAndNonFiniteInputThrow) {
    // A NaN position bound and an infinite reference configuration both throw at construction.
    EXPECT_THROW(CartesianRegion({nan_, 0, 0}, {1, 1, 1}), TarvoxError);
    EXPECT_THROW(CartesianRegion({0, 0, 0}, {1, 1, 1}, V{inf_}), TarvoxError);
    CartesianRegion r({0, 0, 0}, {1, 1, 1});
    CartesianWaypoint w(Frame{});
    w.position.translation().x() = nan_;
    EXPECT_THROW(r.is_within(w), TarvoxError);
    // A bound made NaN after construction throws at the next is_within, even for a waypoint at
    // rest.
    r.max_velocity.gamma = nan_;
    EXPECT_THROW(r.is_within(CartesianWaypoint(Frame{})), TarvoxError);
}

}  // namespace
