// Numeric inverse kinematics: Levenberg-Marquardt on the 6-D pose error with
// the damping  lambda = E + w  (E = half the squared error), after T. Sugihara,
// "Solvability-unconcerned inverse kinematics by the Levenberg-Marquardt
// method", IEEE T-RO 27(5), 2011. Every iterate is clamped into the joint
// limits. The second round of seeds (see solve_numeric) damps less and moves
// the iterates by whole turns into the limits instead. Matrices have a fixed upper size so that an
// iteration allocates nothing; chains longer than that use dynamic matrices.

#include <algorithm>
#include <cmath>

#include <Eigen/Cholesky>

#include "kinematics/solver_detail.hpp"

namespace tarvox::kinematics::detail {
namespace {

constexpr double kConverged = 1e-10;  // m and rad: stop iterating below this error
// Near the border of the workspace (a stretched arm) the error shrinks ever more
// slowly; when it stalls below this, the result is close enough (the solver's
// acceptance tolerance is ten times larger).
constexpr double kGoodEnough = 1e-7;
constexpr double kDampingBias = 1e-6;  // the constant part of the damping
// The second round's damping  lambda = kLightWeight E + kLightBias: near a
// singular pose the Jacobian's smallest singular values fall below the root of
// the usual damping, which then shrinks the steps along them until the error
// stalls above kGoodEnough.
constexpr double kLightWeight = 0.01;
constexpr double kLightBias = 1e-9;
constexpr double kMaxStep = 0.6;  // largest change of one joint per iteration

constexpr double kTwoPi = 6.283185307179586;

// A revolute joint's value moved by whole turns into [lo, hi] where one fits,
// else onto the nearer limit (around the circle).
double wrapped(double v, double lo, double hi) {
    if (v >= lo && v <= hi) return v;
    const double w = lo + std::fmod(std::fmod(v - lo, kTwoPi) + kTwoPi, kTwoPi);
    if (w <= hi) return w;
    return w - hi <= lo + kTwoPi - w ? hi : lo;
}

template <int MaxN>
bool lm(const CompiledChain& chain, const Rigid& target, double* q, const double* lo,
        const double* hi, int max_iterations, bool second_round) {
    using Jac = Eigen::Matrix<double, 6, Eigen::Dynamic, 0, 6, MaxN>;
    using Mat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, MaxN, MaxN>;
    using Vec = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, MaxN, 1>;
    const auto n = static_cast<Eigen::Index>(chain.dof());
    Jac J(6, n);
    Mat H(n, n);
    Vec g(n), dq(n);
    Eigen::LDLT<Mat> ldlt(n);
    Eigen::Matrix<double, 6, 1> e;

    double best = INFINITY;
    int stalled = 0;
    for (int it = 0; it < max_iterations; ++it) {
        const Rigid T = chain.forward_jacobian(q, J);
        e.head<3>() = target.p - T.p;
        e.tail<3>() = rotation_log(target.R * T.R.transpose());
        const double ep = e.head<3>().norm(), eo = e.tail<3>().norm();
        if (!(std::isfinite(ep) && std::isfinite(eo))) return false;
        if (ep < kConverged && eo < kConverged) return true;
        const double E = 0.5 * e.squaredNorm();
        // Give up on this seed when the error stops shrinking (a local minimum
        // or a joint pressed against its limit).
        if (E < 0.999 * best) {
            best = E;
            stalled = 0;
        } else if (++stalled >= 8) {
            return ep < kGoodEnough && eo < kGoodEnough;
        }
        // A joint that rests on a limit and would be pushed beyond it is held
        // (its column dropped), so that the others take over its share.
        for (int pass = 0; pass < 3; ++pass) {
            H.noalias() = J.transpose() * J;
            H.diagonal().array() += second_round ? kLightWeight * E + kLightBias : E + kDampingBias;
            g.noalias() = J.transpose() * e;
            ldlt.compute(H);
            dq = ldlt.solve(g);
            bool held = false;
            for (Eigen::Index i = 0; i < n; ++i) {
                const bool push_up = q[i] >= hi[i] && dq[i] > 0.0;
                const bool push_down = q[i] <= lo[i] && dq[i] < 0.0;
                if ((push_up || push_down) && !J.col(i).isZero(0.0)) {
                    J.col(i).setZero();
                    held = true;
                }
            }
            if (!held) break;
        }
        const double m = dq.cwiseAbs().maxCoeff();
        if (!std::isfinite(m)) return false;
        if (m > kMaxStep) dq *= kMaxStep / m;
        for (Eigen::Index i = 0; i < n; ++i) {
            const bool turns = second_round && !chain.links[static_cast<std::size_t>(i)].prismatic;
            q[i] = turns ? wrapped(q[i] + dq[i], lo[i], hi[i])
                         : std::clamp(q[i] + dq[i], lo[i], hi[i]);
        }
    }
    double ep = 0.0, eo = 0.0;
    pose_error(chain.forward(q), target, ep, eo);
    return ep < kGoodEnough && eo < kGoodEnough;
}

}  // namespace

bool solve_numeric(const CompiledChain& chain, const Rigid& target, double* q, const double* lo,
                   const double* hi, int max_iterations, bool second_round) {
    if (chain.dof() <= 8) return lm<8>(chain, target, q, lo, hi, max_iterations, second_round);
    if (chain.dof() <= 16) return lm<16>(chain, target, q, lo, hi, max_iterations, second_round);
    return lm<Eigen::Dynamic>(chain, target, q, lo, hi, max_iterations, second_round);
}

}  // namespace tarvox::kinematics::detail
