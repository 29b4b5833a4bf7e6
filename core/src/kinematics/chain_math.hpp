#pragma once

// Internal helpers of the kinematics engine: a rigid transform kept as rotation
// and translation (cheaper to compose than a 4x4 matrix), the rotation about a
// unit axis, and a chain reduced to its movable joints.

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "tarvox/base/error.hpp"
#include "tarvox/geometry/frame.hpp"
#include "tarvox/kinematics/kinematics.hpp"

namespace tarvox::kinematics::detail {

inline constexpr const char* category = errors::kinematics;

struct Rigid {
    Eigen::Matrix3d R{Eigen::Matrix3d::Identity()};
    Eigen::Vector3d p{Eigen::Vector3d::Zero()};

    static Rigid from(const Frame& f) {
        Rigid r;
        r.R = f.linear();
        r.p = f.translation();
        return r;
    }
    Frame frame() const {
        Frame f;
        f.linear() = R;
        f.translation() = p;
        return f;
    }
    Rigid operator*(const Rigid& o) const {
        Rigid r;
        r.R.noalias() = R * o.R;
        r.p.noalias() = R * o.p;
        r.p += p;
        return r;
    }
    Eigen::Vector3d operator*(const Eigen::Vector3d& x) const { return R * x + p; }
    Rigid inverse() const {
        Rigid r;
        r.R = R.transpose();
        r.p.noalias() = -(r.R * p);
        return r;
    }
};

//! Rotation by `angle` about the unit vector `k` (Rodrigues).
inline Eigen::Matrix3d axis_rotation(const Eigen::Vector3d& k, double angle) {
    const double s = std::sin(angle), c = std::cos(angle), v = 1.0 - c;
    const double x = k.x(), y = k.y(), z = k.z();
    Eigen::Matrix3d m;
    m << c + x * x * v, x * y * v - z * s, x * z * v + y * s,  //
        y * x * v + z * s, c + y * y * v, y * z * v - x * s,   //
        z * x * v - y * s, z * y * v + x * s, c + z * z * v;
    return m;
}

//! The unit axis of a joint; TarvoxError for a zero or non-finite axis.
inline Eigen::Vector3d unit_axis(const Joint& joint) {
    const double n = joint.axis.norm();
    if (!std::isfinite(n) || n < 1e-12)
        throw TarvoxError(category, "Joint '" + joint.name + "' has a zero or non-finite axis.");
    return joint.axis / n;
}

//! Angle of the rotation R in [0, pi], accurate also for small angles.
inline double rotation_angle(const Eigen::Matrix3d& R) {
    const Eigen::Vector3d v(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    return std::atan2(0.5 * v.norm(), 0.5 * (R.trace() - 1.0));
}

//! Rotation vector (axis times angle) of R.
inline Eigen::Vector3d rotation_log(const Eigen::Matrix3d& R) {
    const Eigen::Vector3d v(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    const double s = 0.5 * v.norm();
    const double c = 0.5 * (R.trace() - 1.0);
    const double angle = std::atan2(s, c);
    if (angle < 1e-8) return 0.5 * v;
    if (angle < 3.0) return v * (0.5 * angle / s);
    // Near pi the antisymmetric part vanishes; Eigen reads the axis from the
    // symmetric part.
    const Eigen::AngleAxisd aa(R);
    return aa.axis() * aa.angle();
}

//! A chain reduced to its movable joints: each movable joint carries the fixed
//! transform from the previous movable joint's frame (fixed joints folded in),
//! its unit axis and its kind; `tail` leads from the last movable joint to the
//! flange.
struct CompiledChain {
    struct Link {
        Rigid origin;
        Eigen::Vector3d axis;
        bool prismatic{false};
    };
    std::vector<Link> links;
    Rigid tail;

    //! Validates and reduces a chain (TarvoxError for a zero or non-finite axis
    //! or a non-finite origin).
    static CompiledChain compile(const Chain& chain);

    std::size_t dof() const { return links.size(); }

    //! Flange pose at q (q has dof() values; no checks).
    Rigid forward(const double* q) const {
        Rigid T;
        for (std::size_t i = 0; i < links.size(); ++i) {
            const Link& l = links[i];
            T.p.noalias() += T.R * l.origin.p;
            Eigen::Matrix3d R = T.R * l.origin.R;
            if (l.prismatic) {
                T.p.noalias() += R * (l.axis * q[i]);
                T.R = R;
            } else {
                T.R.noalias() = R * axis_rotation(l.axis, q[i]);
            }
        }
        T.p.noalias() += T.R * tail.p;
        T.R = T.R * tail.R;
        return T;
    }

    //! Flange pose and geometric Jacobian (rows v, w in base axes, reference point
    //! the flange) at q. J must have 6 rows and dof() columns.
    template <class Jac>
    Rigid forward_jacobian(const double* q, Jac& J) const {
        Rigid T;
        // Joint axes and origins in base coordinates, kept in J for a second pass.
        for (std::size_t i = 0; i < links.size(); ++i) {
            const Link& l = links[i];
            T.p.noalias() += T.R * l.origin.p;
            Eigen::Matrix3d R = T.R * l.origin.R;
            const Eigen::Vector3d a = R * l.axis;
            const auto c = static_cast<Eigen::Index>(i);
            if (l.prismatic) {
                J.template block<3, 1>(0, c) = a;
                J.template block<3, 1>(3, c).setZero();
                T.p.noalias() += a * q[i];
                T.R = R;
            } else {
                // Store the axis in the angular rows and the joint origin in the
                // linear rows until the flange position is known.
                J.template block<3, 1>(3, c) = a;
                J.template block<3, 1>(0, c) = T.p;
                T.R.noalias() = R * axis_rotation(l.axis, q[i]);
            }
        }
        T.p.noalias() += T.R * tail.p;
        T.R = T.R * tail.R;
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (links[i].prismatic) continue;
            const auto c = static_cast<Eigen::Index>(i);
            const Eigen::Vector3d a = J.template block<3, 1>(3, c);
            const Eigen::Vector3d o = J.template block<3, 1>(0, c);
            J.template block<3, 1>(0, c) = a.cross(T.p - o);
        }
        return T;
    }
};

}  // namespace tarvox::kinematics::detail
