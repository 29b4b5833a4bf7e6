// Inverse kinematics front end: checks the input, runs the closed-form solver
// of the chain's family (or the numeric one), wraps revolute joints by 2 pi
// towards the reference within the limits, confirms every candidate by forward
// kinematics and returns the one nearest to the reference.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kinematics/solver_detail.hpp"
#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/base/small_sort.hpp"
#include "tarvox/kinematics/kinematics.hpp"

namespace tarvox::kinematics {

using detail::category;
using detail::Rigid;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kLimitSlack = 1e-9;     // a value this far outside a limit is clamped onto it
constexpr int kNumericIterations = 100;  // per seed
constexpr int kNumericSeeds = 60;        // the reference and then random restarts
constexpr int kPolishIterations = 20;    // to refine a closed-form solution
constexpr std::uint64_t kSeed = 0x7a72766f78ULL;
// The second round, after the first one's seeds all failed: a table of this
// many random positions within the limits (made on first need), of which the
// kTableSeeds whose flange poses lie nearest the target seed the solver, the
// angle weighted by kTableAngleWeight (m per rad).
constexpr std::size_t kTableSize = 4096;
constexpr std::size_t kTableSeeds = 24;
constexpr double kTableAngleWeight = 0.3;

void check_vector(const std::vector<double>& v, std::size_t n, const char* what) {
    check_joint_vector(v, n, category, std::string("The ") + what, "chain");
}

}  // namespace

namespace {

// Random joint positions and their flange poses. Random restarts from
// anywhere in the joint space rarely reach a pose whose solutions lie in a
// small corner of it (joints near their limits); a seed whose pose is already
// near the target usually lies in that corner's basin.
struct SeedTable {
    std::once_flag made;
    std::size_t dof = 0;
    std::vector<double> positions;  // kTableSize rows of dof values
    std::vector<Eigen::Vector3d> translations;
    std::vector<Eigen::Quaterniond> rotations;

    void make(const detail::CompiledChain& chain, const double* lo, const double* hi) {
        dof = chain.dof();
        positions.resize(kTableSize * dof);
        translations.resize(kTableSize);
        rotations.resize(kTableSize);
        std::mt19937_64 rng(kSeed + 1);
        for (std::size_t k = 0; k < kTableSize; ++k) {
            double* q = positions.data() + k * dof;
            for (std::size_t i = 0; i < dof; ++i)
                q[i] = std::uniform_real_distribution<double>(lo[i], hi[i])(rng);
            const Rigid pose = chain.forward(q);
            translations[k] = pose.p;
            rotations[k] = Eigen::Quaterniond(pose.R);
        }
    }

    // Indices of the `count` rows nearest to the target, nearest first.
    std::vector<std::size_t> nearest(const Rigid& target, std::size_t count) const {
        const Eigen::Quaterniond turn(target.R);
        std::vector<std::pair<double, std::size_t>> scored(kTableSize);
        for (std::size_t k = 0; k < kTableSize; ++k) {
            const double dot = std::min(1.0, std::abs(turn.dot(rotations[k])));
            const double angle = 2.0 * std::acos(dot);
            scored[k] = {(translations[k] - target.p).norm() + kTableAngleWeight * angle, k};
        }
        count = std::min(count, kTableSize);
        std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(count),
                          scored.end());
        std::vector<std::size_t> out(count);
        for (std::size_t k = 0; k < count; ++k) out[k] = scored[k].second;
        return out;
    }
};

}  // namespace

struct Solver::Impl {
    Chain chain;
    detail::CompiledChain compiled;
    detail::ClosedForm closed;
    Family family{Family::Numeric};
    double reach_bound{
        0.0};  // distance from joint 1 to the flange never exceeds this (+ prismatic travel)
    // Shared by copies (the chain does not change); made at most once.
    std::shared_ptr<SeedTable> table = std::make_shared<SeedTable>();

    explicit Impl(Chain c) : chain(std::move(c)) {
        compiled = detail::CompiledChain::compile(chain);
        closed = detail::ClosedForm::analyse(compiled);
        switch (closed.kind) {
            case detail::ClosedForm::Kind::SphericalWrist:
                family = Family::SphericalWrist;
                break;
            case detail::ClosedForm::Kind::UniversalRobots:
                family = Family::UniversalRobots;
                break;
            case detail::ClosedForm::Kind::None:
                family = Family::Numeric;
                break;
        }
        for (std::size_t i = 1; i < compiled.links.size(); ++i)
            reach_bound += compiled.links[i].origin.p.norm();
        reach_bound += compiled.tail.p.norm();
    }

    bool revolute(std::size_t i) const { return !compiled.links[i].prismatic; }

    // Moves each revolute value by whole turns to the one nearest the
    // reference within the limits; false when a value fits no turn.
    bool wrap(double* q, const double* ref, const double* lo, const double* hi) const {
        for (std::size_t i = 0; i < compiled.dof(); ++i) {
            double v = q[i];
            if (revolute(i)) {
                const double kmin = std::ceil((lo[i] - kLimitSlack - v) / kTwoPi);
                const double kmax = std::floor((hi[i] + kLimitSlack - v) / kTwoPi);
                if (kmin > kmax) return false;
                const double k = std::clamp(std::round((ref[i] - v) / kTwoPi), kmin, kmax);
                v += k * kTwoPi;
            } else if (v < lo[i] - kLimitSlack || v > hi[i] + kLimitSlack) {
                return false;
            }
            q[i] = std::clamp(v, lo[i], hi[i]);
        }
        return true;
    }

    bool confirmed(const double* q, const Rigid& target) const {
        double dp = 0.0, da = 0.0;
        detail::pose_error(compiled.forward(q), target, dp, da);
        return dp <= Solver::position_tolerance && da <= Solver::orientation_tolerance;
    }

    // The distance between two joint vectors, scaled by the largest difference so
    // that references of any finite size compare without overflow to infinity.
    static double distance(const double* a, const double* b, std::size_t n) {
        double largest = 0.0;
        for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
        if (largest == 0.0 || !std::isfinite(largest)) return largest;
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = (a[i] - b[i]) / largest;
            sum += d * d;
        }
        return largest * std::sqrt(sum);
    }

    std::optional<std::vector<double>> closed_form(const Rigid& target, const double* ref,
                                                   const double* lo, const double* hi,
                                                   bool& singular) const {
        std::array<detail::ClosedForm::Solution, 8> sols;
        const int n = closed.solve(target, ref, sols, singular);
        // Wrap every candidate towards the reference, then confirm them nearest
        // first: the first one confirmed is the answer.
        std::array<std::pair<double, int>, 8> order;
        int count = 0;
        for (int s = 0; s < n; ++s)
            if (wrap(sols[s].data(), ref, lo, hi))
                order[count++] = {distance(sols[s].data(), ref, 6), s};
        small_sort(order.begin(), order.begin() + count);
        std::optional<std::vector<double>> best;
        double best_d = INFINITY;
        for (int k = 0; k < count; ++k) {
            auto& q = sols[order[k].second];
            if (best && order[k].first >= best_d) break;
            if (confirmed(q.data(), target)) {
                best_d = order[k].first;
                best.emplace(q.begin(), q.end());
                break;
            }
            // Rounding near a singular pose: refine numerically, then re-check.
            double dp = 0.0, da = 0.0;
            detail::pose_error(compiled.forward(q.data()), target, dp, da);
            if (dp > 1e-3 || da > 1e-3) continue;
            detail::solve_numeric(compiled, target, q.data(), lo, hi, kPolishIterations);
            if (!wrap(q.data(), ref, lo, hi) || !confirmed(q.data(), target)) continue;
            const double d = distance(q.data(), ref, 6);
            if (!best || d < best_d) {
                best_d = d;
                best.emplace(q.begin(), q.end());
            }
        }
        return best;
    }

    std::optional<std::vector<double>> numeric(const Rigid& target, const double* ref,
                                               const double* lo, const double* hi) const {
        const std::size_t n = compiled.dof();
        std::vector<double> q(n);
        for (std::size_t i = 0; i < n; ++i) q[i] = std::clamp(ref[i], lo[i], hi[i]);
        std::mt19937_64 rng(kSeed);
        for (int attempt = 0; attempt < kNumericSeeds; ++attempt) {
            if (attempt > 0)
                for (std::size_t i = 0; i < n; ++i)
                    q[i] = std::uniform_real_distribution<double>(lo[i], hi[i])(rng);
            if (!detail::solve_numeric(compiled, target, q.data(), lo, hi, kNumericIterations))
                continue;
            if (wrap(q.data(), ref, lo, hi) && confirmed(q.data(), target)) return q;
        }
        // Second round: seeds whose poses lie near the target, solved with less
        // damping and each iterate of a revolute joint moved by whole turns into
        // its limits instead of clamped.
        std::call_once(table->made, [&] { table->make(compiled, lo, hi); });
        for (const std::size_t k : table->nearest(target, kTableSeeds)) {
            const double* seed = table->positions.data() + k * n;
            for (std::size_t i = 0; i < n; ++i) q[i] = std::clamp(seed[i], lo[i], hi[i]);
            if (!detail::solve_numeric(compiled, target, q.data(), lo, hi, kNumericIterations,
                                       true))
                continue;
            if (wrap(q.data(), ref, lo, hi) && confirmed(q.data(), target)) return q;
        }
        return std::nullopt;
    }
};

Solver::Solver(Chain chain) : impl_(std::make_unique<Impl>(std::move(chain))) {}
Solver::~Solver() = default;
Solver::Solver(const Solver& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Solver& Solver::operator=(const Solver& other) {
    if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
    return *this;
}

const Chain& Solver::chain() const { return impl_->chain; }
Solver::Family Solver::family() const { return impl_->family; }

std::optional<std::vector<double>> Solver::inverse(const Frame& target,
                                                   const std::vector<double>& reference,
                                                   const std::vector<double>& min,
                                                   const std::vector<double>& max) const {
    const Impl& m = *impl_;
    const std::size_t n = m.compiled.dof();
    check_vector(reference, n, "reference position");
    check_vector(min, n, "minimum position");
    check_vector(max, n, "maximum position");
    for (std::size_t i = 0; i < n; ++i)
        if (min[i] > max[i])
            throw TarvoxError(category, "The minimum position of joint " + std::to_string(i + 1) +
                                            " is above its maximum.");
    if (!target.matrix().allFinite())
        throw TarvoxError(category, "The target frame contains a non-finite value.");
    const Eigen::Matrix3d R = target.linear();
    if ((R.transpose() * R - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() > 1e-6 ||
        R.determinant() < 0.0)
        throw TarvoxError(category, "The orientation of the target frame is not a rotation.");

    const Rigid goal = Rigid::from(target);
    const double* ref = reference.data();
    const double* lo = min.data();
    const double* hi = max.data();

    if (n == 0) {
        if (m.confirmed(nullptr, goal)) return std::vector<double>{};
        return std::nullopt;
    }

    // Beyond the sum of the link lengths nothing can be reached.
    double bound = m.reach_bound;
    for (std::size_t i = 0; i < n; ++i)
        if (m.compiled.links[i].prismatic) bound += std::max(std::abs(lo[i]), std::abs(hi[i]));
    if ((goal.p - m.compiled.links[0].origin.p).norm() > bound * (1.0 + 1e-9) + 1e-9 &&
        !m.compiled.links[0].prismatic)
        return std::nullopt;

    if (m.family != Family::Numeric) {
        bool singular = false;
        auto q = m.closed_form(goal, ref, lo, hi, singular);
        if (q || !singular) return q;
        // A singular pose leaves joints free; search the continuum numerically.
    }
    return m.numeric(goal, ref, lo, hi);
}

}  // namespace tarvox::kinematics
