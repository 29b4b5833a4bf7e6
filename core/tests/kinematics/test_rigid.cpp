// The kinematics keep a lean rigid transform (rotation and translation, no 4x4
// matrix) for speed; it must agree with Frame, the one frame implementation.

#include <gtest/gtest.h>

#include <vector>

#include <Eigen/Geometry>

#include "kinematics/chain_math.hpp"
#include "tarvox/geometry/frame.hpp"

namespace {

using tarvox::Frame;
using tarvox::kinematics::detail::Rigid;

// Compares the full matrices within 1e-12 and prints both on failure, labelled with which check
// failed.
void expect_same(const Frame& expected, const Frame& actual, const char* what) {
    EXPECT_TRUE(expected.matrix().isApprox(actual.matrix(), 1e-12))
        << what << "\nexpected\n"
        << expected.matrix() << "\nactual\n"
        << actual.matrix();
}

TEST(Rigid, AgreesWithFrameOnProductsInversesAndPoints) {
    // Frames built in three different ways, including Euler angles near ±pi and translations of
    // very different sizes, so the checks cover more than the simple cases.
    const std::vector<Frame> frames = {
        Frame::Identity(),
        Frame::from_translation(0.3, -1.2, 2.5),
        Frame::from_euler(0.1, 0.2, 0.3, 0.4, -0.5, 0.6),
        Frame::from_euler(-2.0, 0.0, 1.0, 3.1, 1.5, -3.0),
        Frame::from_quaternion(1e3, -1e-3, 0.0, 0.2, 0.9, -0.3, 0.1),
    };
    const Eigen::Vector3d point(0.7, -0.2, 1.9);
    for (const Frame& a : frames) {
        // Each frame is converted once, then checked by round trip, inversion and point
        // transformation.
        const Rigid ra = Rigid::from(a);
        expect_same(a, ra.frame(), "round trip");
        expect_same(a.inverse(), ra.inverse().frame(), "inverse");
        EXPECT_TRUE((a * point).isApprox(ra * point, 1e-12));
        for (const Frame& b : frames) {
            // The nested loop covers all 25 ordered pairs, including each frame with itself, since
            // products of rigid transforms do not commute.
            expect_same(a * b, (ra * Rigid::from(b)).frame(), "product");
        }
    }
}

}  // namespace
