#pragma once

// An arm as the checker places it: its bodies (pieces attached to link
// frames, grouped per link, end effector and item) and its chain compiled for
// placing them fast.

#include <cmath>
#include <memory>
#include <vector>

#include <Eigen/Geometry>

#include "pieces.hpp"
#include "tarvox/robots/joint_type.hpp"
#include "tarvox/robots/robot_arm.hpp"

#pragma GCC visibility push(hidden)
namespace tarvox::collision::detail {

// A piece of an arm's collision geometry (one per link obstacle, end effector
// or item; several for a list of convex pieces).
struct Body {
    std::size_t arm{0};
    int attach{0};         // link frame index; -1 the flange, -2 the TCP
    std::size_t group{0};  // the arm body it belongs to (Impl::groups)
    Frame local;
    Eigen::Vector3d local_a, local_b;  // capsule or sphere: axis ends in the attach frame
    // A piece with a hull: its bounding capsule's ends (local_a, local_b) and
    // its bounding sphere's centre in the attach frame.
    Eigen::Vector3d local_centre{Eigen::Vector3d::Zero()};
    Piece piece;
    double margin{0.0};
};

// One body of an arm: a link, the end effector or the item, made of the pieces
// [first, last) of Impl::bodies. Its bounding sphere (in the attach frame, the
// pieces' own margins included) lets a check pass over every piece pair of two
// bodies far apart at once, and a body's pieces ask the obstacle tree once.
struct Group {
    std::size_t arm{0};
    std::size_t index{0};  // along the arm: links 0..n, n + 1 the end effector, n + 2 the item
    int attach{0};
    std::size_t first{0}, last{0};
    Eigen::Vector3d centre{Eigen::Vector3d::Zero()};
    double radius{0.0};
    bool fixed{false};  // the base: no joint moves it
};

// The arm's chain prepared for placing its bodies fast: forward kinematics is the
// largest part of a check, and the chain's own (which also returns the frames
// as 4x4 matrices in a new vector) costs about twice as much.
struct CompiledJoint {
    Rigid origin;
    Eigen::Vector3d axis;  // unit
    JointType type;
    // The axis when it is a coordinate axis of the joint frame (0, 1, 2; the
    // sign in `axis_sign`), else -1: most chains turn about z, and turning two
    // columns is a quarter of a general rotation's cost.
    int axis_index{-1};
    double axis_sign{1.0};
    bool origin_turns{true};  // the origin has a rotation (else identity)

    static CompiledJoint of(const Rigid& origin, const Eigen::Vector3d& axis, JointType type) {
        CompiledJoint joint{origin, axis.normalized(), type};
        for (int k = 0; k < 3; ++k) {
            if (std::abs(std::abs(joint.axis[k]) - 1.0) < 1e-15) {
                joint.axis_index = k;
                joint.axis_sign = joint.axis[k] > 0.0 ? 1.0 : -1.0;
            }
        }
        joint.origin_turns = !origin.R.isIdentity(0.0);
        return joint;
    }

    // R times the rotation about the axis by angle.
    void turn(Eigen::Matrix3d& R, double angle) const {
        if (axis_index < 0) {
            R = R * Eigen::AngleAxisd(angle, axis).toRotationMatrix();
            return;
        }
        const double c = std::cos(angle), s = axis_sign * std::sin(angle);
        // The columns fixed at compile time: with them computed, the columns
        // went through memory in pieces that the next read could not take
        // whole (a stall the size of the rest of the turn).
        switch (axis_index) {
            case 0:
                turn_columns<1, 2>(R, c, s);
                break;
            case 1:
                turn_columns<2, 0>(R, c, s);
                break;
            default:
                turn_columns<0, 1>(R, c, s);
                break;
        }
    }
    template <int u, int v>
    static void turn_columns(Eigen::Matrix3d& R, double c, double s) {
        const Eigen::Vector3d cu = R.col(u), cv = R.col(v);
        R.col(u) = c * cu + s * cv;
        R.col(v) = c * cv - s * cu;
    }
};

struct Arm {
    std::shared_ptr<RobotArm> arm;
    std::size_t offset{0};  // first joint in the checked space
    std::size_t dof{0};
    bool planned{false};
    bool compiled{false};  // the arm has a chain (else its own kinematics)
    Rigid base;            // origin * mount
    std::vector<CompiledJoint> joints;
    Rigid flange;  // relative to the last joint
    Rigid flange_to_tcp;
    // Per link: whether its obstacles are still the capsules of the arm's model
    // data (then the model's skipped pairs hold for it).
    std::vector<bool> model_link;
};

std::vector<std::shared_ptr<RobotArm>> arms_of(const std::shared_ptr<Robot>& robot);

// The flange at q (the TCP times the inverse of the flange-to-TCP transform).
Frame flange_of(const RobotArm& arm, const std::vector<double>& q);

}  // namespace tarvox::collision::detail
#pragma GCC visibility pop
