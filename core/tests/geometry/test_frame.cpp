/*
 * Tests Frame's conversions and arithmetic. Euler angles compose about fixed base axes, and the
 * 16-value matrix is row-major. Matrix and Euler forms round-trip, including at pitch ±π/2.
 * Quaternions are normalised on input, and interpolation, distances and from_two_vectors give the
 * expected poses. Zero or NaN input to the quaternion and two-vector builders must throw
 * TarvoxError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tarvox/base/error.hpp"
#include "tarvox/geometry/frame.hpp"

namespace {

using tarvox::Frame;
using tarvox::TarvoxError;

// Compares through the 16 matrix entries, so a failure reports which entry differs.
void expect_near(const Frame& a, const Frame& b, double tolerance) {
    const auto x = a.to_matrix(), y = b.to_matrix();
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(x[i], y[i], tolerance) << "entry " << i;
}

TEST(Frame, EulerIsRollPitchYawAboutFixedAxes) {
    const double a = 0.3, b = -0.4, c = 1.1;
    // The order Rz(c)·Ry(b)·Rx(a) means roll about x acts first and yaw about z last, all about
    // the base axes.
    const Frame composed = Frame::from_euler(0, 0, 0, 0, 0, c) *
                           Frame::from_euler(0, 0, 0, 0, b, 0) *
                           Frame::from_euler(0, 0, 0, a, 0, 0);
    expect_near(Frame::from_euler(0, 0, 0, a, b, c), composed, 1e-15);
    // Rx(pi/2) maps y onto z.
    const Eigen::Vector3d p =
        Frame::from_euler(0, 0, 0, std::numbers::pi / 2, 0, 0) * Eigen::Vector3d::UnitY();
    EXPECT_NEAR((p - Eigen::Vector3d::UnitZ()).norm(), 0.0, 1e-15);
}

TEST(Frame, MatrixRunsRowByRowAndRoundTrips) {
    const Frame f = Frame::from_euler(1, 2, 3, 0.1, 0.2, 0.3);
    const auto m = f.to_matrix();
    // Row-major 4x4: entries 3, 7 and 11 hold the translation x, y, z, and entry 15 holds the
    // homogeneous 1. The round trip through from_matrix must be exact, not approximate.
    EXPECT_EQ(m[3], 1.0);
    EXPECT_EQ(m[7], 2.0);
    EXPECT_EQ(m[11], 3.0);
    EXPECT_EQ(m[15], 1.0);
    EXPECT_EQ(Frame::from_matrix(m).to_matrix(), m);
}

TEST(Frame, EulerRoundTripIncludingPoles) {
    // The pitch values include both poles and a value 1e-9 short of +π/2. At a pole roll and yaw
    // cannot be separated, so the frame is rebuilt from the returned angles instead of comparing
    // each angle.
    for (double b : {-std::numbers::pi / 2, -1.0, 0.0, 0.7, std::numbers::pi / 2 - 1e-9,
                     std::numbers::pi / 2}) {
        const Frame f = Frame::from_euler(0.5, -1, 2, 0.3, b, -2.0);
        const auto e = f.to_euler();
        EXPECT_NEAR(e[4], b, 1e-8);
        expect_near(Frame::from_euler(e[0], e[1], e[2], e[3], e[4], e[5]), f, 1e-12);
    }
    const auto e = Frame::from_euler(0, 0, 0, 0.3, 0.2, 0.1).to_euler();
    EXPECT_NEAR(e[3], 0.3, 1e-15);
    EXPECT_NEAR(e[4], 0.2, 1e-15);
    EXPECT_NEAR(e[5], 0.1, 1e-15);
    // The identity must give +0 pitch, not -0.
    EXPECT_FALSE(std::signbit(Frame::Identity().to_euler()[4]));
}

TEST(Frame, QuaternionIsNormalisedAndZeroIsRefused) {
    // The non-zero rotation components (2, 2) have norm √8, so each one becomes 2/√8 = √0.5 after
    // normalising.
    const auto q = Frame::from_quaternion(0, 0, 0, 2, 0, 0, 2).to_quaternion();
    EXPECT_NEAR(q[0], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(q[3], std::sqrt(0.5), 1e-15);
    EXPECT_THROW(Frame::from_quaternion(0, 0, 0, 0, 0, 0, 0), TarvoxError);
    EXPECT_THROW(Frame::from_quaternion(0, 0, 0, std::nan(""), 0, 0, 0), TarvoxError);
}

TEST(Frame, InterpolateAndDistances) {
    const Frame a = Frame::from_euler(0, 0, 0, 0, 0, 0),
                b = Frame::from_euler(2, 0, 0, 0, 0, std::numbers::pi / 2);
    expect_near(a.interpolate(0.0, b), a, 1e-15);
    expect_near(a.interpolate(1.0, b), b, 1e-15);
    // Halfway between the identity and (2 along x, 90° yaw) is 1 along x with 45° yaw: translation
    // and rotation angle both move linearly with the parameter.
    expect_near(a.interpolate(0.5, b), Frame::from_euler(1, 0, 0, 0, 0, std::numbers::pi / 4),
                1e-15);
    EXPECT_NEAR(a.translational_distance(b), 2.0, 1e-15);
    EXPECT_NEAR(a.angular_distance(b), std::numbers::pi / 2, 1e-15);
}

TEST(Frame, FromTwoVectors) {
    const Frame f = Frame::from_two_vectors({1, 0, 0}, {0, 3, 0});
    EXPECT_NEAR((f * Eigen::Vector3d::UnitX() - Eigen::Vector3d::UnitY()).norm(), 0.0, 1e-15);
    // Antiparallel vectors leave the turning axis free; any 180° turn that sends +z to -z passes,
    // hence the looser 1e-12 tolerance.
    const Frame opposite = Frame::from_two_vectors({0, 0, 1}, {0, 0, -1});
    EXPECT_NEAR((opposite * Eigen::Vector3d::UnitZ() + Eigen::Vector3d::UnitZ()).norm(), 0.0,
                1e-12);
    EXPECT_THROW(Frame::from_two_vectors({0, 0, 0}, {1, 0, 0}), TarvoxError);
    EXPECT_THROW(Frame::from_two_vectors({1, 0, 0}, {std::nan(""), 0, 0}), TarvoxError);
}

}  // namespace
