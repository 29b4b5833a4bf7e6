// RobotArm: forward and inverse kinematics, Jacobians and TCP motion, on top of
// the kinematics hooks (construction, state and attachments: robot_arm.cpp; the
// description: core/src/io/robot_json.cpp).

#include "tarvox/robots/robot_arm.hpp"

#include <cmath>
#include <string>

#include <Eigen/Geometry>

#include "robots/robot_arm_checks.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/motions/waypoint.hpp"

namespace tarvox {

using robots::detail::check_frame;
using robots::detail::check_position_limits;

namespace {

// Tolerances with which the world-frame inverse kinematics confirms a solution
// of the hooks once more (the solver itself is much tighter).
constexpr double kIkPositionTolerance = 1e-6;     // [m]
constexpr double kIkOrientationTolerance = 1e-6;  // [rad]

// [I -[r]x; 0 I]: moves the reference point of a twist by r.
Eigen::Matrix<double, 6, 6> shift_reference(const Eigen::Vector3d& r) {
    Eigen::Matrix<double, 6, 6> s = Eigen::Matrix<double, 6, 6>::Identity();
    Eigen::Matrix3d skew;
    skew << 0, -r.z(), r.y(), r.z(), 0, -r.x(), -r.y(), r.x(), 0;
    s.block<3, 3>(0, 3) = -skew;
    return s;
}

Eigen::Matrix<double, 6, 6> rotate_twist(const Eigen::Matrix3d& rotation) {
    Eigen::Matrix<double, 6, 6> s = Eigen::Matrix<double, 6, 6>::Zero();
    s.block<3, 3>(0, 0) = rotation;
    s.block<3, 3>(3, 3) = rotation;
    return s;
}

Eigen::VectorXd to_eigen(const std::vector<double>& values) {
    return Eigen::Map<const Eigen::VectorXd>(values.data(),
                                             static_cast<Eigen::Index>(values.size()));
}

}  // namespace

// ------------------------------------------------------------------ kinematics

Frame RobotArm::forward_flange(const std::vector<double>& q) const {
    if (!solver_) throw TarvoxError(errors::robot, "The arm has no kinematic chain.");
    return mount_ * solver_->chain().forward(q);
}

std::vector<Frame> RobotArm::forward_link_frames(const std::vector<double>& q) const {
    if (!solver_) throw TarvoxError(errors::robot, "The arm has no kinematic chain.");
    const auto joints = solver_->chain().joint_frames(q);  // joints..., flange
    std::vector<Frame> frames;
    frames.reserve(number_joints + 1);
    frames.push_back(mount_);
    for (std::size_t i = 0; i < number_joints && i < joints.size(); ++i) {
        frames.push_back(mount_ * joints[i]);
    }
    return frames;
}

Eigen::MatrixXd RobotArm::flange_jacobian(const std::vector<double>& q) const {
    if (!solver_) throw TarvoxError(errors::robot, "The arm has no kinematic chain.");
    const Eigen::MatrixXd jacobian = solver_->chain().jacobian(q);
    return rotate_twist(mount_.linear()) * jacobian;
}

std::optional<std::vector<double>> RobotArm::inverse_flange(
    const Frame& flange, const std::vector<double>& reference) const {
    if (!solver_) throw TarvoxError(errors::robot, "The arm has no kinematic chain.");
    return solver_->inverse(mount_.inverse() * flange, reference, min_position, max_position);
}

Frame RobotArm::calculate_tcp(const std::vector<double>& joint_position) {
    return forward_kinematics(joint_position);
}

Frame RobotArm::forward_kinematics(const std::vector<double>& joint_position) const {
    check_joint_vector(joint_position, "The joint position");
    return origin * forward_flange(joint_position) * flange_to_tcp_;
}

std::vector<Frame> RobotArm::calculate_link_frames(
    const std::vector<double>& joint_position) const {
    check_joint_vector(joint_position, "The joint position");
    auto frames = forward_link_frames(joint_position);
    for (auto& frame : frames) frame = origin * frame;
    return frames;
}

Eigen::MatrixXd RobotArm::calculate_tcp_jacobian(const std::vector<double>& joint_position) const {
    check_joint_vector(joint_position, "The joint position");
    const Frame flange = forward_flange(joint_position);
    const Eigen::MatrixXd jacobian = flange_jacobian(joint_position);
    if (jacobian.rows() != 6 || static_cast<std::uint64_t>(jacobian.cols()) != degrees_of_freedom) {
        throw TarvoxError(errors::robot, "The Jacobian of the arm has the wrong shape.");
    }
    // The TCP offset from the flange, in the arm's base axes.
    const Eigen::Vector3d r = flange.linear() * flange_to_tcp_.translation();
    return rotate_twist(origin.linear()) * shift_reference(r) * jacobian;
}

Twist RobotArm::calculate_tcp_velocity(const std::vector<double>& joint_position,
                                       const std::vector<double>& joint_velocity) const {
    check_joint_vector(joint_velocity, "The joint velocity");
    const Eigen::MatrixXd jacobian = calculate_tcp_jacobian(joint_position);
    return Twist(Twist::Base(jacobian * to_eigen(joint_velocity)));
}

Twist RobotArm::calculate_tcp_acceleration(const std::vector<double>& joint_position,
                                           const std::vector<double>& joint_velocity,
                                           const std::vector<double>& joint_acceleration) const {
    check_joint_vector(joint_velocity, "The joint velocity");
    check_joint_vector(joint_acceleration, "The joint acceleration");
    const Eigen::MatrixXd jacobian = calculate_tcp_jacobian(joint_position);
    const Eigen::VectorXd qd = to_eigen(joint_velocity);
    Eigen::Matrix<double, 6, 1> result = jacobian * to_eigen(joint_acceleration);
    const double speed = qd.norm();
    if (speed > 0.0) {
        // dJ/dt * qd by a central difference along the motion: no closed form is
        // needed for any chain the hooks describe, and a step of 1e-6 rad keeps the
        // error near 1e-10 relative.
        const double h = 1e-6 / speed;
        std::vector<double> ahead(joint_position), behind(joint_position);
        for (std::size_t i = 0; i < ahead.size(); ++i) {
            ahead[i] += h * qd[static_cast<Eigen::Index>(i)];
            behind[i] -= h * qd[static_cast<Eigen::Index>(i)];
        }
        const Eigen::MatrixXd derivative =
            (calculate_tcp_jacobian(ahead) - calculate_tcp_jacobian(behind)) / (2.0 * h);
        result += derivative * qd;
    }
    return Twist(Twist::Base(result));
}

double RobotArm::calculate_tcp_speed(const std::vector<double>& joint_position,
                                     const std::vector<double>& joint_velocity) {
    return calculate_tcp_velocity(joint_position, joint_velocity).linear().norm();
}

double RobotArm::calculate_orientation_deviation(const std::vector<double>& joint_position,
                                                 const std::array<double, 3>& target) {
    Eigen::Vector3d t(target[0], target[1], target[2]);
    if (!t.allFinite()) {
        throw TarvoxError(errors::robot, "The target vector holds a value that is not finite.");
    }
    // Only the direction counts: scaled by its largest entry, a target of any
    // finite length gives products without overflow or underflow.
    const double scale = t.cwiseAbs().maxCoeff();
    if (scale == 0.0) throw TarvoxError(errors::robot, "The target vector must not be zero.");
    t /= scale;
    const Eigen::Vector3d z = forward_kinematics(joint_position).linear().col(2);
    // atan2 of the cross and dot products stays accurate near 0 and pi.
    return std::atan2(z.cross(t).norm(), z.dot(t));
}

std::optional<std::vector<double>> RobotArm::inverse_kinematics(const CartesianWaypoint& waypoint) {
    return inverse_kinematics(waypoint.position, waypoint.reference_config);
}

std::optional<std::vector<double>> RobotArm::inverse_kinematics(
    const Frame& tcp, const std::optional<std::vector<double>>& reference_config) {
    check_frame(tcp, "The target frame");
    const std::vector<double>& reference = reference_config ? *reference_config : position_;
    check_joint_vector(reference, "The reference configuration");
    check_position_limits(*this);
    const Frame flange = origin.inverse() * tcp * flange_to_tcp_.inverse();
    auto solution = inverse_flange(flange, reference);
    if (!solution) return std::nullopt;
    // Confirm what the hook found: one finite value per joint, within the limits,
    // and forward kinematics reaching the target.
    if (solution->size() != degrees_of_freedom) return std::nullopt;
    if (!is_within_limits(*solution, 1e-9)) return std::nullopt;
    const Frame reached = forward_flange(*solution);
    if (reached.translational_distance(flange) > kIkPositionTolerance ||
        reached.angular_distance(flange) > kIkOrientationTolerance) {
        return std::nullopt;
    }
    return solution;
}

Frame RobotArm::get_tcp_position() const { return forward_kinematics(position_); }

Twist RobotArm::get_tcp_velocity() const { return calculate_tcp_velocity(position_, velocity_); }

Twist RobotArm::get_tcp_acceleration() const {
    return calculate_tcp_acceleration(position_, velocity_, acceleration_);
}

}  // namespace tarvox
