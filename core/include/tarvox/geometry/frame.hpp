#pragma once

#include <array>

#include <Eigen/Geometry>

namespace tarvox {

//! A rigid transformation (rotation and translation) in 3D Cartesian space.
//!
//! Conventions: SI units and radians; to_matrix/from_matrix list the 4x4
//! homogeneous matrix row by row; Euler angles a, b, c are roll-pitch-yaw about
//! the fixed x, y and z axes, R = Rz(c) * Ry(b) * Rx(a); quaternions are w, x, y, z.
class Frame : public Eigen::Transform<double, 3, Eigen::Isometry> {
public:
    using Base = Eigen::Transform<double, 3, Eigen::Isometry>;

    Frame() : Base(Base::Identity()) {}
    Frame(const Base& transform) : Base(transform) {}  // NOLINT: implicit by design

    static Frame Identity() { return Frame(); }
    static Frame from_matrix(const std::array<double, 16>& data);
    static Frame from_translation(double x, double y, double z);
    //! Normalises a non-zero quaternion; a zero or non-finite one is a TarvoxError.
    static Frame from_quaternion(double x, double y, double z, double qw, double qx, double qy,
                                 double qz);
    static Frame from_euler(double x, double y, double z, double a, double b, double c);
    //! The rotation that turns the direction of v1 into the direction of v2.
    static Frame from_two_vectors(std::array<double, 3> v1, std::array<double, 3> v2);

    //! True when every entry of the matrix is finite.
    bool is_finite() const { return matrix().allFinite(); }

    std::array<double, 16> to_matrix() const;
    //! x, y, z, a, b, c with b in [-pi/2, pi/2].
    std::array<double, 6> to_euler() const;
    std::array<double, 4> to_quaternion() const;

    double translational_distance(const Frame& other) const;
    //! Angle of the relative rotation, in [0, pi].
    double angular_distance(const Frame& other) const;
    //! Linear blend of the positions and slerp of the orientations.
    Frame interpolate(double t, const Frame& other) const;

    using Base::operator*;  // points, vectors and other transforms
    Frame operator*(const Frame& other) const { return Frame(Base::operator*(other)); }
    Frame inverse() const { return Frame(Base::inverse(Eigen::Isometry)); }
};

}  // namespace tarvox
