#pragma once

#include <Eigen/Core>

namespace tarvox {

//! A velocity (or acceleration) in 3D Cartesian space: linear x, y, z [m/s]
//! followed by angular rx, ry, rz [rad/s] about the fixed axes.
class Twist : public Eigen::Matrix<double, 6, 1> {
public:
    using Base = Eigen::Matrix<double, 6, 1>;

    //! The zero twist.
    Twist() : Base(Base::Zero()) {}
    Twist(double x, double y, double z, double rx, double ry, double rz);
    Twist(const Base& vector) : Base(vector) {}  // NOLINT: implicit by design

    //! From a linear and an angular part.
    static Twist from_parts(const Eigen::Vector3d& linear, const Eigen::Vector3d& angular);

    double rx() const { return (*this)[3]; }
    double ry() const { return (*this)[4]; }
    double rz() const { return (*this)[5]; }
    Eigen::Vector3d linear() const { return head<3>(); }
    Eigen::Vector3d angular() const { return tail<3>(); }
};

}  // namespace tarvox
