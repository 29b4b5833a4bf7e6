#pragma once

// Internal parts of the inverse kinematics: the closed-form solvers for two arm
// layouts and the numeric solver.

#include <array>
#include <cstdint>
#include <vector>

#include "kinematics/chain_math.hpp"

namespace tarvox::kinematics::detail {

//! A joint axis in base coordinates at q = 0: unit direction and a point on it.
struct Screw {
    Eigen::Vector3d w;
    Eigen::Vector3d p;
};

//! Closed-form inverse kinematics of a 6R arm, written with the product of
//! exponentials T(q) = exp(xi_1 q_1) ... exp(xi_6 q_6) M and the Paden-Kahan
//! sub-problems, so that it works from the chain's geometry alone (shoulder
//! and lateral offsets, axis signs, joint frames at any place on their axes).
//!
//! Spherical wrist: axes 2 and 3 parallel, axis 1 not parallel to them, axes
//! 4, 5, 6 through one point (the wrist centre).
//! Universal Robots layout: axes 2, 3, 4 parallel, axis 1 not parallel to
//! them, axes 5 and 6 intersecting, axis 5 not parallel to axis 2.
struct ClosedForm {
    enum class Kind { None, SphericalWrist, UniversalRobots };
    using Solution = std::array<double, 6>;

    Kind kind{Kind::None};
    std::array<Screw, 6> axes{};
    Rigid home;  //!< flange at q = 0
    Rigid home_inverse;
    Eigen::Vector3d centre;  //!< wrist centre (spherical) or the point where axes 5 and 6 meet (UR)
    Eigen::Vector3d perp6;   //!< a unit vector perpendicular to axis 6
    Eigen::Vector3d perp4;   //!< a unit vector perpendicular to axis 4

    //! Recognises one of the two layouts (kind stays None otherwise).
    static ClosedForm analyse(const CompiledChain& chain);

    //! Every solution (at most 8) for the flange pose `target`; angles are not
    //! wrapped. Where a joint is free (a singular pose) it takes its value from
    //! `reference` and `singular` is set.
    int solve(const Rigid& target, const double* reference, std::array<Solution, 8>& out,
              bool& singular) const;

private:
    // The rest of the arm for one value of joint 1, by layout; `g` is the target
    // relative to the home pose, `y` the centre carried there. Each writes at most
    // four solutions from `out` on and returns their count.
    int solve_spherical_wrist(const Rigid& g, const Eigen::Vector3d& y, double q1,
                              const double* reference, Solution* out, bool& singular) const;
    int solve_universal_robots(const Rigid& g, double q1, const double* reference, Solution* out,
                               bool& singular) const;
};

//! Numeric inverse kinematics: damped least squares (Levenberg-Marquardt with
//! the error-dependent damping of Sugihara, 2011) with every iterate clamped
//! into [lo, hi]. `q` holds the seed and receives the result; returns true
//! when the pose error fell below the convergence threshold.
//! The `second_round` (for seeds after the first ones failed) damps less, so
//! that it converges at near-singular poses too, and moves a revolute joint's
//! iterate that leaves [lo, hi] by whole turns into it where it fits (else onto
//! the nearer limit around the circle) instead of clamping it, so that an
//! iterate may pass a limit towards a solution on the far side of the circle.
bool solve_numeric(const CompiledChain& chain, const Rigid& target, double* q, const double* lo,
                   const double* hi, int max_iterations, bool second_round = false);

//! Position and orientation error between two poses.
inline void pose_error(const Rigid& a, const Rigid& b, double& position, double& angle) {
    position = (a.p - b.p).norm();
    angle = rotation_angle(a.R.transpose() * b.R);
}

}  // namespace tarvox::kinematics::detail
