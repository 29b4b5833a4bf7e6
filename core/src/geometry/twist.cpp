/*
 * Builds six-component twists, with the linear part in the first three entries and the angular
 * part in the last three.
 */
#include "tarvox/geometry/twist.hpp"

namespace tarvox {

Twist::Twist(double x, double y, double z, double rx, double ry, double rz) {
    *this << x, y, z, rx, ry, rz;
}

Twist Twist::from_parts(const Eigen::Vector3d& linear, const Eigen::Vector3d& angular) {
    Twist t;
    t.head<3>() = linear;
    t.tail<3>() = angular;
    return t;
}

}  // namespace tarvox
