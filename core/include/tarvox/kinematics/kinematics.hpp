#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "tarvox/geometry/frame.hpp"
#include "tarvox/robots/joint_type.hpp"

namespace tarvox::kinematics {

//! One joint of a serial chain, as in a URDF model.
struct Joint {
    std::string name;
    JointType type{JointType::Revolute};
    Frame origin;  //!< joint frame in the previous joint's frame (or the base)
    Eigen::Vector3d axis{0, 0,
                         1};  //!< axis in the joint's own frame (normalised when used; not zero)
};

//! A serial chain: base -> joint 1 -> ... -> joint n -> flange. Fixed joints
//! take part in the geometry but have no joint value.
struct Chain {
    std::vector<Joint> joints;
    Frame flange;  //!< flange relative to the last joint's frame

    //! Number of joints that are not Fixed.
    std::size_t degrees_of_freedom() const;
    //! Throws TarvoxError when the description cannot be used (a zero or
    //! non-finite axis of a movable joint, an origin or flange that is not a
    //! finite rigid transform).
    void validate() const;
    //! Flange pose in the base frame. q holds one value per movable joint;
    //! a wrong length or a non-finite value is a TarvoxError.
    Frame forward(const std::vector<double>& q) const;
    //! Frame of every joint after its motion (joints.size() frames), then the flange.
    std::vector<Frame> joint_frames(const std::vector<double>& q) const;
    //! Geometric Jacobian of the flange in the base frame: rows vx, vy, vz, wx, wy, wz;
    //! one column per movable joint.
    Eigen::MatrixXd jacobian(const std::vector<double>& q) const;
};

//! Inverse kinematics for one chain. The constructor analyses the geometry once
//! (TarvoxError for a chain that validate() refuses) and picks the family:
//!  - SphericalWrist: six revolute joints, axes 2 and 3 parallel, axis 1 not
//!    parallel to them, axes 4, 5 and 6 through one point; closed form, up to 8
//!    solutions;
//!  - UniversalRobots: six revolute joints, axes 2, 3 and 4 parallel, axis 1
//!    not parallel to them, axes 5 and 6 intersecting; closed form, up to 8
//!    solutions;
//!  - Numeric: every other chain; damped least squares within the limits,
//!    seeded from the reference, then from up to 59 pseudo-random positions of
//!    a generator with a fixed seed (the same call gives the same answer).
//! Revolute joints may be turned by whole turns to come nearer the reference.
//! A solution is returned only if forward kinematics puts the flange within
//! position_tolerance and orientation_tolerance of the target and every value
//! lies within [min, max]. inverse() is const and keeps no state: one solver
//! may serve several threads.
class Solver {
public:
    enum class Family { SphericalWrist, UniversalRobots, Numeric };

    static constexpr double position_tolerance = 1e-6;     //!< m
    static constexpr double orientation_tolerance = 1e-6;  //!< rad

    explicit Solver(Chain chain);
    ~Solver();
    Solver(const Solver&);
    Solver& operator=(const Solver&);

    const Chain& chain() const;
    Family family() const;

    //! Joint values whose flange pose is `target` (confirmed by forward kinematics),
    //! within [min, max], nearest to `reference`; nothing when unreachable.
    //! Lengths other than the degrees of freedom, non-finite values, min > max or a
    //! target whose orientation is not a rotation: TarvoxError.
    std::optional<std::vector<double>> inverse(const Frame& target,
                                               const std::vector<double>& reference,
                                               const std::vector<double>& min,
                                               const std::vector<double>& max) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvox::kinematics
