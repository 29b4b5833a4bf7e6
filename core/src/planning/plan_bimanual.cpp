// Bimanual motions of a dual-arm robot.
//
// Not coordinated: the motion is a point-to-point Motion of the dual-arm robot
// (its MultiRobotPoints keyed by arm name), planned by the point-to-point
// planner in the combined joint space, left arm's joints first. The collision
// model of a dual-arm robot pairs every body of one arm with every body of the
// other, so the arms are kept apart from each other as from the environment.
//
// Coordinated: the follower keeps the offset it has to the leader's TCP at the
// start (leader TCP^-1 * follower TCP). The planned path is the leader's, in
// the leader's joint space: first the straight segments through the
// waypoints; where the whole robot is not free along one of them, RRT-Connect
// and shortcutting in the leader's joint space with a checker that places the
// follower by inverse kinematics (an exploration only; what is kept is checked
// again below). Along every segment of the leader's path the follower is put
// at the leader's TCP times the offset by inverse kinematics continued from
// its previous configuration on a fine grid (one continuous branch; a
// redundant follower's null-space motion is steered towards the joint-space
// interpolation of its given start and goal, so that it ends exactly at its
// given goal). Each segment is then timed as one rest-to-rest jerk-limited
// motion of the segment's path parameter whose speed, acceleration and jerk
// keep every joint of both arms within its limits (the bounds of the
// Cartesian motions, cartesian_following.hpp), so the robot stops at the
// leader's via points; each sample puts the follower's TCP on the leader's
// times the offset exactly (Newton from the grid), and the sampled motion is
// validated as every plan is (limits including jerk, exact ends, collisions
// of the whole robot between the samples, the planner's moving robots),
// slowed down while a limit fails.
//
// Errors of a coordinated motion: a goal or waypoint whose follower TCP is not
// at the leader's times the start's offset (1e-6 m, 1e-6 rad) is
// GoalOutsideLimits (it lies outside the set of configurations the motion may
// take); a consistent goal that the follower's continuous branch does not
// reach, or a leader pose the follower cannot follow, is InverseKinematics; a
// leader arm that is not one of the robot's two arms is MotionNotFound.
//
// Linear sections (not coordinated): see SectionsJob. A coordinated motion
// with linear sections is not planned yet: NotSupported.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "planning/cartesian_following.hpp"
#include "planning/failures.hpp"
#include "planning/planner_access.hpp"
#include "planning/planner_limits.hpp"
#include "planning/release.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/checker.hpp"
#include "tarvox/collision/stop.hpp"
#include "tarvox/planning/job.hpp"
#include "tarvox/planning/planner.hpp"
#include "tarvox/planning/resolve.hpp"
#include "tarvox/planning/rrt_connect.hpp"
#include "tarvox/planning/shortcut.hpp"
#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/planning/validate.hpp"
#include "tarvox/robots/dual_arm.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox {

using namespace planning;

namespace {

using Clock = std::chrono::steady_clock;

// A goal's follower TCP may be this far from where the offset puts it (m, rad).
constexpr double kOffsetTolerance = 1e-6;
// Grid of the follower's inverse kinematics along a leader segment: at most
// this far apart in the leader's joint space (rad), and at least this many cells.
constexpr double kGridStep = 0.005;
constexpr std::size_t kMinCells = 32;
// Shortest segment of a searched leader path (rad).
constexpr double kMinSegment = 0.02;
// Largest change of a follower joint between two grid points (rad): a larger
// one is a jump to another branch or a pass close to a singularity.
constexpr double kMaxFollowerStep = 0.05;
// A null-space step towards the preferred configuration, at most (rad).
constexpr double kMaxNullStep = 0.02;
// Slowing down while validation finds a limit broken.
constexpr int kSlowdowns = 24;
constexpr double kSlowdown = 0.85;
// Searches for a leg whose straight leader path is blocked.
constexpr int kSearches = 4;
// The follower's bodies swing with the leader's TCP, a lever arm of up to the
// distance between the hands: the leader's joints are sampled this much more
// finely than the planner's resolution while searching.
constexpr double kSearchResolution = 0.25;

Eigen::Matrix<double, 6, 1> pose_error(const Frame& target, const Frame& actual) {
    Eigen::Matrix<double, 6, 1> e;
    e.head<3>() = target.translation() - actual.translation();
    const Eigen::AngleAxisd turn(target.linear() * actual.linear().transpose());
    e.tail<3>() = turn.angle() * turn.axis();
    return e;
}

bool near_pose(const Frame& a, const Frame& b) {
    const auto e = pose_error(a, b);
    return e.head<3>().norm() <= kOffsetTolerance && e.tail<3>().norm() <= kOffsetTolerance;
}

double max_abs_diff(const Configuration& a, const Configuration& b) {
    double m = 0.0;
    for (std::size_t j = 0; j < a.size(); ++j) m = std::max(m, std::abs(a[j] - b[j]));
    return m;
}

double distance(const Configuration& a, const Configuration& b) {
    double d = 0.0;
    for (std::size_t j = 0; j < a.size(); ++j) d += (a[j] - b[j]) * (a[j] - b[j]);
    return std::sqrt(d);
}

// Puts the arm's TCP at `target` from `q` while pulling its null-space motion
// towards `preferred` (damped: the pull is a projected step, limited to
// kMaxNullStep); then the plain Newton of the Cartesian motions settles the
// pose. False when it does not converge.
bool solve_near(const RobotArm& arm, const Frame& target, Configuration& q,
                const Configuration& preferred) {
    const auto n = static_cast<Eigen::Index>(q.size());
    Eigen::Map<Eigen::VectorXd> x(q.data(), n);
    const Eigen::Map<const Eigen::VectorXd> p(preferred.data(), n);
    for (int it = 0; it < 60; ++it) {
        const auto e = pose_error(target, arm.forward_kinematics(q));
        if (!e.allFinite()) return false;
        const Eigen::MatrixXd jac = arm.calculate_tcp_jacobian(q);
        const auto cod = jac.completeOrthogonalDecomposition();
        Eigen::VectorXd dq = cod.solve(e);
        const Eigen::VectorXd z = p - x;
        Eigen::VectorXd null = z - cod.solve(jac * z);
        const double size = null.lpNorm<Eigen::Infinity>();
        if (size > kMaxNullStep) null *= kMaxNullStep / size;
        if (!dq.allFinite() || !null.allFinite() || dq.lpNorm<Eigen::Infinity>() > 0.5)
            return false;
        x += dq + null;
        if (e.norm() < 1e-10 && size < 1e-9) break;
    }
    return cartesian::solve_pose(arm, target, q);
}

// The two arms of the robot as leader and follower, and where their joints
// sit in the combined joint space (left arm first).
struct Arms {
    std::shared_ptr<RobotArm> leader, follower;
    std::size_t leader_offset = 0, follower_offset = 0;
    std::size_t leader_dof = 0, follower_dof = 0;

    Configuration leader_part(const Configuration& q) const {
        return {q.begin() + leader_offset, q.begin() + leader_offset + leader_dof};
    }
    Configuration follower_part(const Configuration& q) const {
        return {q.begin() + follower_offset, q.begin() + follower_offset + follower_dof};
    }
    Configuration join(const Configuration& leader_q, const Configuration& follower_q) const {
        Configuration q(leader_dof + follower_dof);
        std::copy(leader_q.begin(), leader_q.end(), q.begin() + leader_offset);
        std::copy(follower_q.begin(), follower_q.end(), q.begin() + follower_offset);
        return q;
    }
};

// The follower's preferred configuration on the leg from stop a to stop b
// with the leader at `leader`: the interpolation of the follower's ends at the
// leader's projection onto the straight leg. Its null-space motion is pulled
// there, so the follower is (locally) a function of the leader's joints and
// reaches its given goal exactly.
Configuration preferred_follower(const Arms& arms, const Configuration& a, const Configuration& b,
                                 const Configuration& leader) {
    double along = 0.0, squared = 0.0;
    for (std::size_t j = 0; j < arms.leader_dof; ++j) {
        const double d = b[arms.leader_offset + j] - a[arms.leader_offset + j];
        along += (leader[j] - a[arms.leader_offset + j]) * d;
        squared += d * d;
    }
    const double sigma = squared > 0.0 ? std::clamp(along / squared, 0.0, 1.0) : 0.0;
    Configuration preferred(arms.follower_dof);
    for (std::size_t j = 0; j < preferred.size(); ++j) {
        const double from = a[arms.follower_offset + j], to = b[arms.follower_offset + j];
        preferred[j] = from + sigma * (to - from);
    }
    return preferred;
}

// The state on a grid curve at path state `st` (its parameter clamped to the
// curve): positions by cubic Hermite interpolation of the grid, velocities and
// accelerations by the chain rule with the derivatives interpolated linearly;
// at an end, exactly the end's grid value. True when strictly inside.
bool on_curve(const cartesian::JointCurve& curve, const JerkProfile::State& st, Configuration& q,
              Configuration& v, Configuration& a) {
    const std::size_t dof = curve.dof();
    q.assign(dof, 0.0);
    v.assign(dof, 0.0);
    a.assign(dof, 0.0);
    const double s = std::clamp(st.position, 0.0, curve.length);
    const std::size_t cells = curve.q.size() - 1;
    const std::size_t i =
        std::min(cells - 1, static_cast<std::size_t>(std::max(0.0, s / curve.step)));
    const double u = std::clamp((s - curve.step * static_cast<double>(i)) / curve.step, 0.0, 1.0);
    const double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u,
                 h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
    const bool inside = s > 0.0 && s < curve.length;
    if (!inside) q = s <= 0.0 ? curve.q.front() : curve.q.back();
    for (std::size_t j = 0; j < dof; ++j) {
        if (inside)
            q[j] = h00 * curve.q[i][j] + h10 * curve.step * curve.d1[i][j] +
                   h01 * curve.q[i + 1][j] + h11 * curve.step * curve.d1[i + 1][j];
        const double d1 = (1 - u) * curve.d1[i][j] + u * curve.d1[i + 1][j];
        const double d2 = (1 - u) * curve.d2[i][j] + u * curve.d2[i + 1][j];
        v[j] = d1 * st.velocity;
        a[j] = d2 * st.velocity * st.velocity + d1 * st.acceleration;
    }
    return inside;
}

// One straight segment of the leader's path with the follower along it: the
// combined joint curve over the leader's joint-space distance, and its timing.
struct Piece {
    cartesian::JointCurve curve;
    Configuration leader_from, leader_delta;  // leader = from + delta * s / length
    cartesian::Bounds bounds;
    JerkProfile profile;
    double start_time = 0.0;
};

// The timed motion: the pieces one after the other, each from rest to rest.
class CoordinatedTrajectory final : public JointTrajectory {
public:
    CoordinatedTrajectory(const std::vector<Piece>& pieces, const Arms& arms, const Frame& offset)
        : pieces_(pieces), arms_(arms), offset_(offset) {}

    std::size_t dimension() const override { return pieces_.front().curve.dof(); }
    double duration() const override {
        const Piece& last = pieces_.back();
        return last.start_time + last.profile.duration();
    }
    bool failed() const { return failed_; }

    void state(double t, Configuration& q, Configuration& v, Configuration& a) const override {
        std::size_t k = 0;
        while (k + 1 < pieces_.size() && t >= pieces_[k + 1].start_time) ++k;
        const Piece& piece = pieces_[k];
        const auto& curve = piece.curve;
        const auto st = piece.profile.at(t - piece.start_time);
        const double s = std::clamp(st.position, 0.0, curve.length);
        const bool inside = on_curve(curve, st, q, v, a);
        if (!inside) return;
        // The leader exactly on its segment, the follower's TCP exactly at the offset.
        const double f = s / curve.length;
        for (std::size_t j = 0; j < arms_.leader_dof; ++j) {
            q[arms_.leader_offset + j] = piece.leader_from[j] + f * piece.leader_delta[j];
            v[arms_.leader_offset + j] = piece.leader_delta[j] / curve.length * st.velocity;
            a[arms_.leader_offset + j] = piece.leader_delta[j] / curve.length * st.acceleration;
        }
        Configuration follower = arms_.follower_part(q);
        if (!cartesian::solve_pose(*arms_.follower,
                                   arms_.leader->forward_kinematics(arms_.leader_part(q)) * offset_,
                                   follower)) {
            failed_ = true;
            return;
        }
        std::copy(follower.begin(), follower.end(), q.begin() + arms_.follower_offset);
    }

private:
    const std::vector<Piece>& pieces_;
    const Arms& arms_;
    Frame offset_;
    mutable bool failed_ = false;
};

// The leader's path planned in its own joint space, the whole robot checked
// with the follower placed by inverse kinematics, pulled towards the
// interpolation of its ends at the leader's projection onto the straight leg.
// Only for exploring: the segments kept are followed and checked again.
class LeaderSpaceChecker final : public collision::Checker {
public:
    LeaderSpaceChecker(const collision::Checker& whole, const Arms& arms, const Frame& offset,
                       const JointLimits& limits, const Configuration& a, const Configuration& b)
        : whole_(whole), arms_(arms), offset_(offset), limits_(limits), a_(a), b_(b) {}

    std::size_t dimension() const override { return arms_.leader_dof; }
    bool is_valid(std::span<const double> q) const override {
        const auto whole = place(q);
        return whole && whole_.is_valid(*whole);
    }
    double clearance(std::span<const double> q) const override {
        const auto whole = place(q);
        return whole ? whole_.clearance(*whole) : 0.0;
    }
    std::vector<double> motion_bound() const override {
        const auto all = whole_.motion_bound();
        return {all.begin() + static_cast<std::ptrdiff_t>(arms_.leader_offset),
                all.begin() + static_cast<std::ptrdiff_t>(arms_.leader_offset + arms_.leader_dof)};
    }

private:
    std::optional<Configuration> place(std::span<const double> q) const {
        const Configuration leader(q.begin(), q.end());
        const Configuration preferred = preferred_follower(arms_, a_, b_, leader);
        Configuration follower = preferred;
        if (!solve_near(*arms_.follower, arms_.leader->forward_kinematics(leader) * offset_,
                        follower, preferred))
            return std::nullopt;
        Configuration whole = arms_.join(leader, follower);
        for (std::size_t j = 0; j < whole.size(); ++j)
            if (whole[j] < limits_.min_position[j] || whole[j] > limits_.max_position[j])
                return std::nullopt;
        return whole;
    }

    const collision::Checker& whole_;
    const Arms& arms_;
    Frame offset_;
    const JointLimits& limits_;
    const Configuration& a_;
    const Configuration& b_;
};

class NotSupportedJob final : public Job {
public:
    Expected<Trajectory> run(Planner&) override {
        return tl::unexpected(PlanningError::NotSupported);
    }
};

class ErrorJob final : public Job {
public:
    explicit ErrorJob(PlanningError error) : error_(std::move(error)) {}
    Expected<Trajectory> run(Planner&) override { return tl::unexpected(error_); }
    Expected<PathCommand> run_path(Planner&) override { return tl::unexpected(error_); }

private:
    PlanningError error_;
};

class CoordinatedJob final : public Job {
public:
    CoordinatedJob(std::shared_ptr<PlanRequest> request, bool leader_is_left)
        : request_(std::move(request)), leader_is_left_(leader_is_left) {}

    Expected<Trajectory> run(Planner& planner) override {
        auto lock = PlannerAccess::lock(planner);
        const auto started = Clock::now();
        deadline_ = Deadline::after(request_->settings.max_calculation_duration);
        const collision::StopWhen stop([this] { return deadline_.expired(); });
        auto result = plan(PlannerAccess::random(planner));
        // Whatever was found after the budget ran out is not handed out.
        if (deadline_.expired()) result = tl::unexpected(PlanningError::PathNotFound);
        planner.last_calculation_duration =
            std::chrono::duration<double>(Clock::now() - started).count();
        planner.last_intermediate_positions = path_;
        return result;
    }

    Expected<PathCommand> run_path(Planner& planner) override {
        auto trajectory = run(planner);
        if (!trajectory) return tl::unexpected(trajectory.error());
        PathCommand command;
        command.start = path_.front();
        std::vector<SegmentCommand> segments;
        for (std::size_t k = 1; k < path_.size(); ++k) segments.push_back(SegmentCommand{path_[k]});
        command.segments = std::move(segments);
        return command;
    }

private:
    // The failure of a stop whose follower is not where the leader holds it
    // (the goal for `waypoint` 0, else that waypoint, 1-based): says whether
    // the point gave the follower no position at all, or how far it is off.
    static PlanningError follower_off(const PlanRequest& request, const Arms& arms,
                                      std::size_t waypoint, const Frame& held,
                                      const Frame& reached) {
        const std::string point = waypoint == 0 ? "goal" : "waypoint " + std::to_string(waypoint);
        const std::string follower = "the follower arm \"" + arms.follower->name + "\"";
        const auto* given = waypoint == 0
                                ? std::get_if<MultiRobotPoint>(&request.goal)
                                : std::get_if<MultiRobotPoint>(&request.waypoints[waypoint - 1]);
        if (given && !given->entries().count(arms.follower->name))
            return described(PlanningError::GoalOutsideLimits,
                             "The " + point + " of the coordinated motion gives no position for " +
                                 follower +
                                 ": give both arms' positions there, the follower's TCP at the "
                                 "leader's TCP times their offset at the start (by the "
                                 "follower's inverse kinematics, for example).");
        const auto error = pose_error(held, reached);
        return described(PlanningError::GoalOutsideLimits,
                         "At the " + point + " of the coordinated motion " + follower + " is " +
                             shown(error.head<3>().norm()) + " m and " +
                             shown(error.tail<3>().norm()) +
                             " rad away from where the leader arm \"" + arms.leader->name +
                             "\" holds it (its TCP at the leader's TCP times their offset at "
                             "the start): give the follower a position that keeps the offset, "
                             "or plan a motion that is not coordinated.");
    }

    Expected<Trajectory> plan(std::mt19937_64& random) {
        const PlanRequest& request = *request_;
        path_.clear();
        if (request.error) return tl::unexpected(*request.error);
        auto resolved = resolve(request, random);
        if (!resolved) return tl::unexpected(resolved.error());

        const auto dual = std::dynamic_pointer_cast<robots::DualArm>(request.robots.front());
        if (!dual) return tl::unexpected(PlanningError::Internal);
        Arms arms;
        arms.leader = leader_is_left_ ? dual->left : dual->right;
        arms.follower = leader_is_left_ ? dual->right : dual->left;
        const std::size_t left_dof = dual->left->get_degrees_of_freedom();
        arms.leader_offset = leader_is_left_ ? 0 : left_dof;
        arms.follower_offset = leader_is_left_ ? left_dof : 0;
        arms.leader_dof = arms.leader->get_degrees_of_freedom();
        arms.follower_dof = arms.follower->get_degrees_of_freedom();

        // The offset at the start; every later stop must keep it.
        const Configuration& start = resolved->start;
        const Frame offset = arms.leader->forward_kinematics(arms.leader_part(start)).inverse() *
                             arms.follower->forward_kinematics(arms.follower_part(start));
        std::vector<Configuration> stops{start};
        stops.insert(stops.end(), resolved->waypoints.begin(), resolved->waypoints.end());
        stops.push_back(resolved->goal);
        for (std::size_t k = 1; k < stops.size(); ++k) {
            const auto& q = stops[k];
            const Frame held = arms.leader->forward_kinematics(arms.leader_part(q)) * offset;
            const Frame reached = arms.follower->forward_kinematics(arms.follower_part(q));
            if (!near_pose(held, reached))
                return tl::unexpected(
                    follower_off(request, arms, k + 1 == stops.size() ? 0 : k, held, reached));
        }

        // The pieces of every leg, the leader's path searched where the
        // straight one is blocked.
        std::vector<Piece> pieces;
        for (std::size_t k = 0; k + 1 < stops.size(); ++k) {
            if (deadline_.expired()) return tl::unexpected(PlanningError::PathNotFound);
            const Configuration& a = stops[k];
            const Configuration& b = stops[k + 1];
            JointPath leader_path{arms.leader_part(a), arms.leader_part(b)};
            auto leg = follow_leg(arms, offset, leader_path, a, b);
            // Where the straight leader path does not do (the whole robot not
            // free along it, the follower out of its limits or unable to
            // follow), a searched one may. The search places the follower by
            // a shorter continuation than the one the motion takes, so a
            // searched path whose follower fails is searched again; when none
            // does, the straight path's failure is the answer.
            const auto straight = leg;
            for (int attempt = 0; attempt < kSearches && !leg && request.checker; ++attempt) {
                if (deadline_.expired()) return tl::unexpected(PlanningError::PathNotFound);
                auto searched = search(arms, offset, a, b, random);
                if (!searched) return tl::unexpected(searched.error());
                leg = follow_leg(arms, offset, *searched, a, b);
            }
            if (!leg) return tl::unexpected(straight.error());
            for (auto& piece : *leg) pieces.push_back(std::move(piece));
        }
        path_.push_back(start);
        for (const auto& piece : pieces)
            for (std::size_t i = 1; i < piece.curve.q.size(); ++i)
                path_.push_back(piece.curve.q[i]);
        const Configuration& goal = stops.back();
        if (pieces.empty()) {
            // The leader does not move, nor then does the follower.
            if (request.checker && !request.checker->is_valid(start))
                return tl::unexpected(PlanningError::Collision);
            Trajectory trajectory(start.size());
            trajectory.motion = request.motion_name;
            trajectory.times = {0.0};
            trajectory.positions = {start};
            trajectory.velocities = {Configuration(start.size(), 0.0)};
            trajectory.accelerations = {Configuration(start.size(), 0.0)};
            return trajectory;
        }

        // Timing: each piece as fast as its bounds allow, all slowed down
        // together while validation finds a limit broken.
        for (auto& piece : pieces) {
            if (deadline_.expired()) return tl::unexpected(PlanningError::PathNotFound);
            const double vmax = std::min(cartesian::max_speed(piece.curve, request.limits), 1e6);
            std::optional<cartesian::Bounds> best;
            double best_duration = std::numeric_limits<double>::infinity();
            for (int k = 1; k <= 20; ++k) {
                if (deadline_.expired()) return tl::unexpected(PlanningError::PathNotFound);
                const auto b =
                    cartesian::best_bounds_at(piece.curve, request.limits, vmax * k / 20);
                if (!b) continue;
                const double d = JerkProfile::minimum_duration(piece.curve.length, b->velocity,
                                                               b->acceleration, b->jerk);
                if (d < best_duration) {
                    best_duration = d;
                    best = b;
                }
            }
            if (!best) return tl::unexpected(PlanningError::JointLimitsExceeded);
            piece.bounds = *best;
        }
        const double dt = request.settings.delta_time;
        double lambda = 1.0;
        for (int attempt = 0; attempt < kSlowdowns; ++attempt, lambda *= kSlowdown) {
            if (deadline_.expired()) return tl::unexpected(PlanningError::PathNotFound);
            double time = 0.0;
            for (auto& piece : pieces) {
                const auto& b = piece.bounds;
                piece.profile = JerkProfile::time_optimal(
                    0.0, piece.curve.length, b.velocity * lambda, b.acceleration * lambda * lambda,
                    b.jerk * lambda * lambda * lambda);
                piece.start_time = time;
                time += piece.profile.duration();
            }
            const CoordinatedTrajectory motion(pieces, arms, offset);
            auto samples = sample(motion, dt, start, goal, deadline_);
            if (motion.failed()) return tl::unexpected(PlanningError::InverseKinematics);
            if (!samples) return tl::unexpected(cartesian::to_planning_error(samples.error()));
            const auto valid = validate(*samples, dt, start, goal, request.limits,
                                        request.checker.get(), {}, &motion, nullptr, deadline_);
            if (motion.failed()) return tl::unexpected(PlanningError::InverseKinematics);
            if (valid) {
                if (const auto met = PlannerAccess::wait_for_moving(request, *samples, deadline_))
                    return tl::unexpected(*met);
                auto trajectory =
                    to_trajectory(std::move(*samples), request.motion_name, deadline_);
                if (!trajectory) return tl::unexpected(PlanningError::PathNotFound);
                return std::move(*trajectory);
            }
            release(std::move(*samples), samples->size());  // away from the plan
            if (!cartesian::is_limit_failure(valid.error()))
                return tl::unexpected(cartesian::to_planning_error(valid.error()));
        }
        return tl::unexpected(PlanningError::JointLimitsExceeded);
    }

    // The follower along the leader's path of one leg (from stop a to stop b):
    // one piece per segment of non-zero length. Collision when the whole robot
    // is not free along the grid (sampled at the planner's resolution).
    Expected<std::vector<Piece>> follow_leg(const Arms& arms, const Frame& offset,
                                            const JointPath& leader_path, const Configuration& a,
                                            const Configuration& b) const {
        const PlanRequest& request = *request_;
        const Configuration follower_start = arms.follower_part(a);
        const Configuration follower_goal = arms.follower_part(b);
        double total = 0.0;
        for (std::size_t k = 0; k + 1 < leader_path.size(); ++k)
            total += distance(leader_path[k], leader_path[k + 1]);
        if (total == 0.0) {
            if (max_abs_diff(follower_start, follower_goal) > 0.0)
                return tl::unexpected(PlanningError::NotSupported);
            return std::vector<Piece>{};
        }
        std::vector<Piece> pieces;
        Configuration follower = follower_start;
        for (std::size_t k = 0; k + 1 < leader_path.size(); ++k) {
            const Configuration& from = leader_path[k];
            const Configuration& to = leader_path[k + 1];
            const double length = distance(from, to);
            if (length == 0.0) continue;
            Piece piece;
            piece.leader_from = from;
            piece.leader_delta.resize(from.size());
            for (std::size_t j = 0; j < from.size(); ++j) piece.leader_delta[j] = to[j] - from[j];
            const auto cells = std::max<std::size_t>(
                kMinCells, static_cast<std::size_t>(std::ceil(length / kGridStep)));
            auto& curve = piece.curve;
            curve.length = length;
            curve.step = length / static_cast<double>(cells);
            const bool last_piece = k + 2 == leader_path.size();
            for (std::size_t i = 0; i <= cells; ++i) {
                if (deadline_.expired()) return tl::unexpected(PlanningError::PathNotFound);
                const double f = static_cast<double>(i) / static_cast<double>(cells);
                Configuration leader(from.size());
                for (std::size_t j = 0; j < from.size(); ++j)
                    leader[j] = i == cells ? to[j] : from[j] + f * piece.leader_delta[j];
                if (i > 0) {
                    const Configuration preferred = preferred_follower(arms, a, b, leader);
                    Configuration x = follower;
                    const Frame target = arms.leader->forward_kinematics(leader) * offset;
                    if (!solve_near(*arms.follower, target, x, preferred) ||
                        max_abs_diff(x, follower) > kMaxFollowerStep)
                        return tl::unexpected(PlanningError::InverseKinematics);
                    follower = std::move(x);
                }
                if (last_piece && i == cells) {
                    // The branch must end where the goal says.
                    if (max_abs_diff(follower, follower_goal) > 1e-4)
                        return tl::unexpected(PlanningError::InverseKinematics);
                    follower = follower_goal;
                }
                curve.q.push_back(arms.join(leader, follower));
            }
            for (const auto& q : curve.q)
                for (std::size_t j = 0; j < q.size(); ++j)
                    if (q[j] < request.limits.min_position[j] ||
                        q[j] > request.limits.max_position[j])
                        return tl::unexpected(PlanningError::JointLimitsExceeded);
            if (request.checker)
                for (std::size_t i = 0; i + 1 < curve.q.size(); ++i)
                    if (!request.checker->is_segment_valid_sampled(curve.q[i], curve.q[i + 1],
                                                                   request.settings.eps_collision))
                        return tl::unexpected(PlanningError::Collision);
            cartesian::differentiate(curve);
            pieces.push_back(std::move(piece));
        }
        return pieces;
    }

    // A leader's path from stop a to stop b around what blocks the straight one.
    Expected<JointPath> search(const Arms& arms, const Frame& offset, const Configuration& a,
                               const Configuration& b, std::mt19937_64& random) const {
        const PlanRequest& request = *request_;
        const PlannerSettings& s = request.settings;
        const LeaderSpaceChecker checker(*request.checker, arms, offset, request.limits, a, b);
        const Configuration lower = arms.leader_part(request.limits.min_position);
        const Configuration upper = arms.leader_part(request.limits.max_position);
        RrtSettings rrt;
        rrt.steering = s.eps_steering;
        rrt.collision_resolution = s.eps_collision * kSearchResolution;
        rrt.max_steps = static_cast<std::size_t>(std::min(s.max_steps, 1e15));
        rrt.certified = false;
        rrt.deadline = deadline_;
        auto path = rrt_connect(checker, arms.leader_part(a), arms.leader_part(b), lower, upper,
                                rrt, random);
        if (!path) {
            switch (path.error()) {
                case StageFailure::StartInCollision:
                case StageFailure::GoalInCollision:
                    return tl::unexpected(PlanningError::Collision);
                default:
                    return tl::unexpected(PlanningError::PathNotFound);
            }
        }
        ShortcutSettings shortcut_settings;
        shortcut_settings.attempts = s.shortcut_attempts;
        shortcut_settings.collision_resolution = s.eps_collision * kSearchResolution;
        shortcut_settings.deadline = rrt.deadline;
        shortcut_settings.certified = false;
        JointPath kept = shortcut(checker, std::move(*path), shortcut_settings, random);
        // Very short segments are dropped: the follower's derivatives along
        // them, by finite differences on their fine grid, would be noise.
        // (The merged segment is checked again like every other.)
        JointPath simple{kept.front()};
        for (std::size_t k = 1; k + 1 < kept.size(); ++k)
            if (distance(simple.back(), kept[k]) >= kMinSegment &&
                distance(kept[k], kept.back()) >= kMinSegment)
                simple.push_back(kept[k]);
        simple.push_back(kept.back());
        return simple;
    }

    std::shared_ptr<PlanRequest> request_;
    bool leader_is_left_;
    std::vector<Configuration> path_;
    Deadline deadline_;  // of the running call
};

// A linear section of both arms at once: every arm that has a section moves
// its TCP on a straight line (orientation by slerp) by one common path
// parameter u in [0, 1], the other arm stays; the joints by continued inverse
// kinematics (cartesian::follow), each sample's TCPs put on their lines.
class SectionMotion final : public JointTrajectory {
public:
    struct Arm {
        std::shared_ptr<RobotArm> arm;
        std::size_t offset = 0;
        cartesian::PoseCurve pose;  // along the grid's parameter
    };
    cartesian::JointCurve curve;
    std::vector<Arm> arms;
    JerkProfile profile;

    std::size_t dimension() const override { return curve.dof(); }
    double duration() const override { return profile.duration(); }
    bool failed() const { return failed_; }

    void state(double t, Configuration& q, Configuration& v, Configuration& a) const override {
        const auto st = profile.at(t);
        const double s = std::clamp(st.position, 0.0, curve.length);
        const bool inside = on_curve(curve, st, q, v, a);
        if (!inside) return;
        for (const auto& arm : arms) {
            const std::size_t n = arm.arm->get_degrees_of_freedom();
            Configuration x(q.begin() + arm.offset, q.begin() + arm.offset + n);
            if (!cartesian::solve_pose(*arm.arm, arm.pose(s), x)) {
                failed_ = true;
                return;
            }
            std::copy(x.begin(), x.end(), q.begin() + arm.offset);
        }
    }

private:
    mutable bool failed_ = false;
};

JointLimits slice(const JointLimits& limits, std::size_t offset, std::size_t n) {
    const auto part = [&](const std::vector<double>& v) {
        return std::vector<double>(v.begin() + offset, v.begin() + offset + n);
    };
    return {part(limits.max_velocity), part(limits.max_acceleration), part(limits.max_jerk),
            part(limits.min_position), part(limits.max_position)};
}

// Times a motion along `curve` (its profile set here): the fastest bounds the
// curve allows, times the section's speed factor, slowed down while the
// motion alone does not validate (limits, collisions on its own). With
// `on_grid`, the duration is a whole multiple of delta_time.
template <class Motion>
Expected<void> time_motion(Motion& motion, const PlanRequest& request, double speed, bool on_grid) {
    const auto& curve = motion.curve;
    const double dt = request.settings.delta_time;
    const double vmax = std::min(cartesian::max_speed(curve, request.limits), 1e6);
    std::optional<cartesian::Bounds> best;
    double best_duration = std::numeric_limits<double>::infinity();
    for (int k = 1; k <= 20; ++k) {
        const auto b = cartesian::best_bounds_at(curve, request.limits, vmax * k / 20);
        if (!b) continue;
        const double d =
            JerkProfile::minimum_duration(curve.length, b->velocity, b->acceleration, b->jerk);
        if (d < best_duration) {
            best_duration = d;
            best = b;
        }
    }
    if (!best) return tl::unexpected(PlanningError::JointLimitsExceeded);
    double lambda = speed;
    for (int attempt = 0; attempt < kSlowdowns; ++attempt, lambda *= kSlowdown) {
        const double v = best->velocity * lambda, a = best->acceleration * lambda * lambda,
                     j = best->jerk * lambda * lambda * lambda;
        motion.profile = JerkProfile::time_optimal(0.0, curve.length, v, a, j);
        if (on_grid)
            motion.profile = JerkProfile::with_duration(
                0.0, curve.length, v, a, j, std::ceil(motion.profile.duration() / dt - 1e-9) * dt);
        const Configuration& first = curve.q.front();
        const Configuration& last = curve.q.back();
        auto samples = sample(motion, dt, first, last);
        if (motion.failed()) return tl::unexpected(PlanningError::InverseKinematics);
        if (!samples) return tl::unexpected(cartesian::to_planning_error(samples.error()));
        const auto valid =
            validate(*samples, dt, first, last, request.limits, request.checker.get(), {}, &motion);
        if (motion.failed()) return tl::unexpected(PlanningError::InverseKinematics);
        if (valid) return {};
        if (!cartesian::is_limit_failure(valid.error()))
            return tl::unexpected(cartesian::to_planning_error(valid.error()));
    }
    return tl::unexpected(PlanningError::JointLimitsExceeded);
}

// A not coordinated motion with per-arm linear sections: the retraction from
// the start, the point-to-point motion of both arms from where the
// retraction ends to where the approach begins (through the waypoints), and
// the approach to the goal, each from rest to rest. The sections' `speed`
// scales their speed (at most 1); they always stop at the transitions and are
// never approximated in joint space.
class SectionsJob final : public Job {
public:
    SectionsJob(std::shared_ptr<PlanRequest> request,
                std::optional<MultiRobotLinearSection> retraction,
                std::optional<MultiRobotLinearSection> approach)
        : request_(std::move(request)),
          retraction_(std::move(retraction)),
          approach_(std::move(approach)) {}

    Expected<Trajectory> run(Planner& planner) override {
        const PlanRequest& request = *request_;
        if (request.error) return tl::unexpected(*request.error);
        Expected<Resolved> resolved = tl::unexpected(PlanningError::Internal);
        {
            auto lock = PlannerAccess::lock(planner);
            resolved = resolve(request, PlannerAccess::random(planner));
        }
        if (!resolved) return tl::unexpected(resolved.error());
        const auto dual = std::dynamic_pointer_cast<robots::DualArm>(request.robots.front());
        if (!dual) return tl::unexpected(PlanningError::Internal);

        std::optional<SectionMotion> retraction, approach;
        if (retraction_) {
            auto made = section(*dual, *retraction_, resolved->start, false);
            if (!made) return tl::unexpected(made.error());
            retraction = std::move(*made);
        }
        if (approach_) {
            auto made = section(*dual, *approach_, resolved->goal, true);
            if (!made) return tl::unexpected(made.error());
            approach = std::move(*made);
        }
        const double dt = request.settings.delta_time;
        if (retraction) {
            auto timed = time_motion(*retraction, request, speed(*retraction_), true);
            if (!timed) return tl::unexpected(timed.error());
        }
        if (approach) {
            auto timed = time_motion(*approach, request, speed(*approach_), false);
            if (!timed) return tl::unexpected(timed.error());
        }

        PlanRequest between = request;
        between.start = retraction ? retraction->curve.q.back() : resolved->start;
        between.goal = approach ? approach->curve.q.front() : resolved->goal;
        std::optional<Trajectory> middle;
        {
            // Held across the plan and the read of its path.
            auto lock = PlannerAccess::lock(planner);
            auto planned = planner.run(between);
            if (!planned) return tl::unexpected(planned.error());
            middle = std::move(*planned);
            path_ = planner.last_intermediate_positions;
        }
        if (retraction) path_.insert(path_.begin(), retraction->curve.q.front());
        if (approach) path_.push_back(approach->curve.q.back());
        linear_first_ = retraction.has_value();
        linear_last_ = approach.has_value();

        // One time grid: the retraction ends on it, the point-to-point motion
        // continues on it, the approach is sampled on it from where that ends.
        Samples all;
        const auto add = [&](double t, std::span<const double> q, std::span<const double> v,
                             std::span<const double> a) { all.push_back(t, q, v, a); };
        std::size_t k = 0;
        Configuration q, v, a;
        const double r = retraction ? retraction->duration() : 0.0;
        if (retraction)
            for (; static_cast<double>(k) * dt < r - 1e-9 * dt; ++k) {
                retraction->state(static_cast<double>(k) * dt, q, v, a);
                add(static_cast<double>(k) * dt, q, v, a);
            }
        const std::size_t m = middle->times.size();
        const double end_of_middle = r + middle->times.back();
        for (std::size_t i = 0; i < m; ++i) {
            const double t = r + middle->times[i];
            // Off the grid: only the end of the whole motion may be.
            if (approach && i + 1 == m && i > 0 &&
                std::abs(t - dt * std::round(t / dt)) > 1e-9 * dt)
                break;
            add(i + 1 == m ? end_of_middle : dt * std::round(t / dt), middle->positions[i],
                middle->velocities[i], middle->accelerations[i]);
        }
        if (approach) {
            const double end = end_of_middle + approach->duration();
            if (approach->duration() > 0.0) {
                for (k = static_cast<std::size_t>(std::floor(all.time.back() / dt + 1e-9)) + 1;
                     static_cast<double>(k) * dt < end - 1e-9 * dt; ++k) {
                    const double t = static_cast<double>(k) * dt;
                    approach->state(t - end_of_middle, q, v, a);
                    add(t, q, v, a);
                }
                approach->state(approach->duration(), q, v, a);
                add(end, approach->curve.q.back(), v, a);
            }
            if (approach->failed()) return tl::unexpected(PlanningError::InverseKinematics);
        }
        // Each part was checked for collisions on its own; the whole for its
        // limits across the transitions and against the moving robots.
        const Configuration first = all.position.row(0);
        const Configuration last = all.position.row(all.size() - 1);
        if (const auto valid = validate(all, dt, first, last, request.limits); !valid)
            return tl::unexpected(cartesian::to_planning_error(valid.error()));
        if (const auto met = PlannerAccess::wait_for_moving(request, all, {}))
            return tl::unexpected(*met);
        return *to_trajectory(std::move(all), request.motion_name);
    }

    //! The joint path: the linear sections as Cartesian linear segments.
    Expected<PathCommand> run_path(Planner& planner) override {
        auto trajectory = run(planner);
        if (!trajectory) return tl::unexpected(trajectory.error());
        PathCommand command;
        command.start = path_.front();
        std::vector<SegmentCommand> segments;
        for (std::size_t k = 1; k < path_.size(); ++k) {
            SegmentCommand segment{path_[k]};
            segment.is_cartesian_linear =
                (k == 1 && linear_first_) || (k + 1 == path_.size() && linear_last_);
            segments.push_back(std::move(segment));
        }
        command.segments = std::move(segments);
        return command;
    }

private:
    static double speed(const MultiRobotLinearSection& sections) {
        double speed = 1.0;
        for (const auto& [name, section] : sections) speed = std::min(speed, section.speed);
        return speed;
    }

    // The section of the arms named in `sections` at `at` (the start for a
    // retraction, the goal for an approach, which is followed backwards from
    // the goal and then reversed so that it ends there exactly).
    Expected<SectionMotion> section(const robots::DualArm& dual,
                                    const MultiRobotLinearSection& sections,
                                    const Configuration& at, bool approach) const {
        SectionMotion motion;
        const std::size_t left_dof = dual.left->get_degrees_of_freedom();
        std::size_t cells = 64;
        for (const auto& [name, section] : sections) {
            std::shared_ptr<RobotArm> arm;
            std::size_t offset = 0;
            if (dual.left->name == name) arm = dual.left;
            if (dual.right->name == name) {
                if (arm) return tl::unexpected(PlanningError::NotSupported);
                arm = dual.right;
                offset = left_dof;
            }
            if (!arm) return tl::unexpected(PlanningError::MotionNotFound);
            const std::size_t n = arm->get_degrees_of_freedom();
            const Frame from = arm->forward_kinematics(
                Configuration(at.begin() + offset, at.begin() + offset + n));
            const Frame to = from * section.offset;
            cells = std::max(cells, static_cast<std::size_t>(
                                        std::ceil(std::max(from.translational_distance(to) / 5e-4,
                                                           from.angular_distance(to) / 5e-3))));
            motion.arms.push_back(
                {arm, offset, [from, to](double s) { return from.interpolate(s, to); }});
        }
        // Grid of every arm (the others stay), joined.
        motion.curve.length = 1.0;
        motion.curve.q.assign(cells + 1, at);
        motion.curve.step = 1.0 / static_cast<double>(cells);
        for (auto& arm : motion.arms) {
            const std::size_t n = arm.arm->get_degrees_of_freedom();
            auto curve = cartesian::follow(
                *arm.arm, Configuration(at.begin() + arm.offset, at.begin() + arm.offset + n),
                arm.pose, 1.0, cells, slice(request_->limits, arm.offset, n));
            if (!curve) return tl::unexpected(curve.error());
            for (std::size_t i = 0; i <= cells; ++i)
                std::copy(curve->q[i].begin(), curve->q[i].end(),
                          motion.curve.q[i].begin() + arm.offset);
        }
        if (approach) {
            // Followed from the goal: reversed, the parameter runs towards it.
            std::reverse(motion.curve.q.begin(), motion.curve.q.end());
            for (auto& arm : motion.arms)
                arm.pose = [pose = arm.pose](double s) { return pose(1.0 - s); };
        }
        cartesian::differentiate(motion.curve);
        return motion;
    }

    std::shared_ptr<PlanRequest> request_;
    std::optional<MultiRobotLinearSection> retraction_, approach_;
    std::vector<Configuration> path_;
    bool linear_first_ = false, linear_last_ = false;
};

}  // namespace

std::shared_ptr<Job> Planner::prepare(const BimanualMotion& motion) const {
    if (!motion.robot) throw TarvoxError("planner", "A bimanual motion needs a dual-arm robot.");
    if (!std::isfinite(motion.path_length_loss_weight))
        throw TarvoxError("planner", "A loss weight is not finite.");
    Motion whole(motion.name, motion.robot, PointOrRegion{*motion.start},
                 PointOrRegion{*motion.goal});
    std::vector<Point> waypoints;
    for (const auto& point : motion.waypoints.value()) waypoints.emplace_back(point);
    whole.set_waypoints(waypoints);
    whole.path_length_loss_weight = motion.path_length_loss_weight;
    const bool sections =
        motion.linear_retraction->has_value() || motion.linear_approach->has_value();
    if (sections) {
        for (const auto* part : {&*motion.linear_retraction, &*motion.linear_approach})
            if (part->has_value())
                for (const auto& [name, section] : **part)
                    if (!section.offset.is_finite() || !std::isfinite(section.speed) ||
                        section.speed < planning::kMinSectionSpeed)
                        throw TarvoxError("planner",
                                          planning::section_speed_message(section.speed));
        // Coordinated motions with linear sections are not planned yet.
        if (motion.is_coordinated) return std::make_shared<NotSupportedJob>();
        return std::make_shared<SectionsJob>(prepare(whole, std::nullopt, std::nullopt),
                                             *motion.linear_retraction, *motion.linear_approach);
    }
    if (!motion.is_coordinated) return prepare_job(whole, std::nullopt, std::nullopt);

    bool leader_is_left = true;
    if (motion.leader_arm && motion.leader_arm != motion.robot->left) {
        if (motion.leader_arm != motion.robot->right)
            return std::make_shared<ErrorJob>(PlanningError::MotionNotFound);
        leader_is_left = false;
    }
    return std::make_shared<CoordinatedJob>(prepare(whole, std::nullopt, std::nullopt),
                                            leader_is_left);
}

}  // namespace tarvox
