#include "tarvox/geometry/frame.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tarvox/base/error.hpp"

namespace tarvox {

// A frame is rigid, and everything built on it (the inverse, which transposes
// the block; quaternions; distances) relies on that. A matrix with scale, shear
// or a reflection in its block, or a bottom row other than 0 0 0 1, is refused
// rather than projected: silently changing the caller's matrix would hide the
// mistake. The tolerance leaves room for the rounding of products of frames.
// Non-finite entries are passed through unchanged (so that every frame that
// exists survives to_matrix/from_matrix, as pickling needs); whatever uses such
// a frame refuses it.
Frame Frame::from_matrix(const std::array<double, 16>& d) {
    constexpr double tolerance = 1e-6;
    Frame f;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) f.matrix()(i, j) = d[4 * i + j];
    if (!(std::abs(d[12]) <= tolerance && std::abs(d[13]) <= tolerance &&
          std::abs(d[14]) <= tolerance && std::abs(d[15] - 1.0) <= tolerance))
        throw TarvoxError(errors::frame,
                          "The matrix is not a rigid transformation: its bottom row is " +
                              std::to_string(d[12]) + ", " + std::to_string(d[13]) + ", " +
                              std::to_string(d[14]) + ", " + std::to_string(d[15]) +
                              " instead of 0, 0, 0, 1.");
    const auto block = f.linear();
    if (block.allFinite()) {
        const double error =
            (block.transpose() * block - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
        if (!(error <= tolerance))
            throw TarvoxError(errors::frame,
                              "The matrix is not a rigid transformation: its 3x3 "
                              "block is not orthonormal (scale or shear).");
        if (block.determinant() < 0.0)
            throw TarvoxError(errors::frame,
                              "The matrix is not a rigid transformation: its 3x3 "
                              "block is a reflection, not a rotation.");
    }
    return f;
}

Frame Frame::from_translation(double x, double y, double z) {
    Frame f;
    f.translation() = Eigen::Vector3d(x, y, z);
    return f;
}

Frame Frame::from_quaternion(double x, double y, double z, double qw, double qx, double qy,
                             double qz) {
    Eigen::Quaterniond q(qw, qx, qy, qz);
    if (!q.coeffs().allFinite())
        throw TarvoxError(errors::frame, "Quaternion must be finite, got (w, x, y, z) = (" +
                                             std::to_string(qw) + ", " + std::to_string(qx) + ", " +
                                             std::to_string(qy) + ", " + std::to_string(qz) + ").");
    // Scaled by its largest entry first, a quaternion of any finite size is
    // normalised without its squared norm overflowing or underflowing.
    const double largest = q.coeffs().cwiseAbs().maxCoeff();
    if (largest == 0.0) throw TarvoxError(errors::frame, "Quaternion must be non-zero.");
    q.coeffs() /= largest;
    Frame f;
    f.linear() = q.normalized().toRotationMatrix();
    f.translation() = Eigen::Vector3d(x, y, z);
    return f;
}

Frame Frame::from_euler(double x, double y, double z, double a, double b, double c) {
    Frame f;
    f.linear() = (Eigen::AngleAxisd(c, Eigen::Vector3d::UnitZ()) *
                  Eigen::AngleAxisd(b, Eigen::Vector3d::UnitY()) *
                  Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()))
                     .toRotationMatrix();
    f.translation() = Eigen::Vector3d(x, y, z);
    return f;
}

Frame Frame::from_two_vectors(std::array<double, 3> v1, std::array<double, 3> v2) {
    const Eigen::Vector3d a(v1[0], v1[1], v1[2]), b(v2[0], v2[1], v2[2]);
    // Only the directions count: scaled by their largest entries, vectors of any
    // finite length are normalised without overflow or underflow.
    const double sa = a.cwiseAbs().maxCoeff(), sb = b.cwiseAbs().maxCoeff();
    if (!a.allFinite() || !b.allFinite())
        throw TarvoxError(errors::frame, "Vectors must be finite.");
    if (sa == 0.0 || sb == 0.0) throw TarvoxError(errors::frame, "Vectors must be non-zero.");
    Frame f;
    f.linear() = Eigen::Quaterniond::FromTwoVectors(a / sa, b / sb).toRotationMatrix();
    return f;
}

std::array<double, 16> Frame::to_matrix() const {
    std::array<double, 16> d{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) d[4 * i + j] = matrix()(i, j);
    return d;
}

std::array<double, 6> Frame::to_euler() const {
    const auto& R = linear();
    const Eigen::Vector3d t = translation();
    // R = Rz(c) Ry(b) Rx(a): R20 = -sin b, R21 = cos b sin a, R22 = cos b cos a,
    // R10 = sin c cos b, R00 = cos c cos b. b from atan2 stays accurate near the
    // poles; "+ 0.0" keeps the negation of a zero entry from giving -0.
    const double cb = std::hypot(R(0, 0), R(1, 0));
    const double b = std::atan2(-R(2, 0) + 0.0, cb);
    // Gimbal lock (cos b = 0): only a - c (b = pi/2) or a + c (b = -pi/2) is
    // defined; it all goes into c.
    const double c = cb > 1e-12 ? std::atan2(R(1, 0), R(0, 0)) : std::atan2(-R(0, 1), R(1, 1));
    if (cb > 1e-3) return {t.x(), t.y(), t.z(), std::atan2(R(2, 1), R(2, 2)), b, c};
    // Near the poles R21 and R22 are tiny and a read from them is inaccurate;
    // take a from what is left once b and c are taken out: Rx(a) = (Rz(c) Ry(b))^T R.
    const Eigen::Matrix3d M = (Eigen::AngleAxisd(c, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(b, Eigen::Vector3d::UnitY()))
                                  .toRotationMatrix()
                                  .transpose() *
                              R;
    const double a = cb > 1e-12 ? std::atan2(M(2, 1), M(1, 1)) : 0.0;
    return {t.x(), t.y(), t.z(), a, b, c};
}

std::array<double, 4> Frame::to_quaternion() const {
    Eigen::Quaterniond q{Eigen::Matrix3d(linear())};
    return {q.w(), q.x(), q.y(), q.z()};
}

double Frame::translational_distance(const Frame& other) const {
    return (translation() - other.translation()).norm();
}

double Frame::angular_distance(const Frame& other) const {
    const Eigen::Quaterniond q1{Eigen::Matrix3d(linear())}, q2{Eigen::Matrix3d(other.linear())};
    return q1.normalized().angularDistance(q2.normalized());
}

Frame Frame::interpolate(double t, const Frame& other) const {
    const Eigen::Quaterniond q1{Eigen::Matrix3d(linear())}, q2{Eigen::Matrix3d(other.linear())};
    Frame f;
    f.linear() = q1.normalized().slerp(t, q2.normalized()).toRotationMatrix();
    f.translation() = (1.0 - t) * translation() + t * other.translation();
    return f;
}

}  // namespace tarvox
