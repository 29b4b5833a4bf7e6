// Forward kinematics of a serial chain with URDF semantics:
//   T(q) = prod_i origin_i * Rot(axis_i, q_i)   (or Trans(axis_i * q_i) when prismatic)
//          * flange

#include <cmath>
#include <string>

#include "kinematics/chain_math.hpp"
#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/kinematics/kinematics.hpp"

namespace tarvox::kinematics {
namespace {

using detail::category;
using detail::Rigid;

bool is_rigid(const Frame& f) {
    const Eigen::Matrix4d& m = f.matrix();
    if (!m.allFinite()) return false;
    const Eigen::Matrix3d R = m.block<3, 3>(0, 0);
    // The test requires R^T R to be within 1e-6 of identity entrywise and the determinant to be
    // positive. For example, diag(1, 1, -1) is orthonormal but has determinant -1, so this
    // reflection is refused.
    return (R.transpose() * R - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() < 1e-6 &&
           R.determinant() > 0.0;
}

void check_origin(const Frame& f, const std::string& what) {
    // Finiteness is tested first so that NaN or infinite entries get their own message, even
    // though is_rigid would also reject them.
    if (!f.matrix().allFinite()) throw TarvoxError(category, what + " has a non-finite origin.");
    if (!is_rigid(f))
        throw TarvoxError(category, what + " has an origin that is not a rigid transform.");
}

// Checks the length and the values of q against the chain.
void check_position(const Chain& chain, const std::vector<double>& q) {
    check_joint_vector(q, chain.degrees_of_freedom(), category, "The joint position", "chain");
}

// Moves T over joint j with value v (after its origin).
inline void apply_joint(Rigid& T, const Joint& j, const Eigen::Vector3d& k, double v) {
    // For a prismatic joint, the position moves along k expressed in the current frame and the
    // rotation is unchanged. For the other movable types, only the rotation is post-multiplied. k
    // must already be unit length.
    if (j.type == JointType::Prismatic)
        T.p.noalias() += T.R * (k * v);
    else
        T.R = T.R * detail::axis_rotation(k, v);
}

inline void apply_origin(Rigid& T, const Frame& origin) {
    // The translation must use T.R before that rotation is updated on the next line; swapping the
    // two would rotate the offset by the origin's own rotation.
    T.p.noalias() += T.R * origin.translation();
    T.R = T.R * origin.linear();
}

}  // namespace

std::size_t Chain::degrees_of_freedom() const {
    // Only movable joints count, and q holds one value per movable joint in chain order.
    std::size_t n = 0;
    for (const Joint& j : joints)
        if (is_movable(j.type)) ++n;
    return n;
}

void Chain::validate() const {
    for (const Joint& j : joints) {
        check_origin(j.origin, "Joint '" + j.name + "'");
        // unit_axis throws for a zero or non-finite axis, so this call is the axis check.
        if (is_movable(j.type)) detail::unit_axis(j);
    }
    check_origin(flange, "The flange");
}

Frame Chain::forward(const std::vector<double>& q) const {
    check_position(*this, q);
    Rigid T;
    // k advances only at movable joints. For joints fixed, revolute, fixed, prismatic, the degrees
    // of freedom are 2, q[0] drives the revolute joint and q[1] the prismatic one.
    std::size_t k = 0;
    for (const Joint& j : joints) {
        apply_origin(T, j.origin);
        if (!is_movable(j.type)) continue;
        apply_joint(T, j, detail::unit_axis(j), q[k++]);
    }
    apply_origin(T, flange);
    // Origins are not validated here, so non-finite values are caught on the result instead.
    if (!T.R.allFinite() || !T.p.allFinite())
        throw TarvoxError(category, "The chain has a non-finite origin.");
    return T.frame();
}

std::vector<Frame> Chain::joint_frames(const std::vector<double>& q) const {
    check_position(*this, q);
    std::vector<Frame> frames;
    // There is one frame per joint, fixed ones included, taken after its motion, plus the flange
    // frame.
    frames.reserve(joints.size() + 1);
    Rigid T;
    std::size_t k = 0;
    for (const Joint& j : joints) {
        apply_origin(T, j.origin);
        if (is_movable(j.type)) apply_joint(T, j, detail::unit_axis(j), q[k++]);
        frames.push_back(T.frame());
    }
    apply_origin(T, flange);
    frames.push_back(T.frame());
    for (const Frame& f : frames)
        if (!f.matrix().allFinite())
            throw TarvoxError(category, "The chain has a non-finite origin.");
    return frames;
}

Eigen::MatrixXd Chain::jacobian(const std::vector<double>& q) const {
    check_position(*this, q);
    // The chain is validated and compiled again on every call. The Jacobian has 6 rows and one
    // column per movable joint.
    const detail::CompiledChain c = detail::CompiledChain::compile(*this);
    Eigen::MatrixXd J(6, static_cast<Eigen::Index>(c.dof()));
    c.forward_jacobian(q.data(), J);
    return J;
}

namespace detail {

CompiledChain CompiledChain::compile(const Chain& chain) {
    chain.validate();
    CompiledChain c;
    Rigid pending;  // fixed transform since the last movable joint
    for (const Joint& j : chain.joints) {
        // Fixed joint origins accumulate into pending. Each movable joint takes everything since
        // the previous movable joint, including its own origin. For example, fixed A, then
        // revolute B with origin Ob, then fixed C gives links[0].origin = A*Ob and tail =
        // C*flange.
        pending = pending * Rigid::from(j.origin);
        if (!is_movable(j.type)) continue;
        Link l;
        l.origin = pending;
        l.axis = unit_axis(j);
        l.prismatic = j.type == JointType::Prismatic;
        c.links.push_back(l);
        pending = Rigid();
    }
    c.tail = pending * Rigid::from(chain.flange);
    return c;
}

}  // namespace detail
}  // namespace tarvox::kinematics
