// Linear motions: the TCP moves on the straight Cartesian line from start to
// goal; with approximation allowed, a joint-space approximation of the line
// where the exact line cannot be followed.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/SVD>

#include "planning/failures.hpp"
#include "planning/motion_kinds.hpp"
#include "planning/planner_access.hpp"
#include "planning/planner_limits.hpp"
#include "planning/release.hpp"
#include "tarvox/planning/job.hpp"
#include "tarvox/planning/linear_motion.hpp"
#include "tarvox/planning/planner.hpp"
#include "tarvox/planning/resolve.hpp"
#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/planning/validate.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox {

namespace {

using namespace planning;

// The joint-space approximation of a line (see Planner::plan(const LinearMotion&)):
// every sample's TCP lies within kPositionTolerance of the line, with its
// orientation within kAngleTolerance of the line's at the nearest point.
constexpr double kPositionTolerance = 1e-3;  // m
constexpr double kAngleTolerance = 0.01;     // rad
// Interior points at which each joint-space segment is compared with the line.
constexpr int kChecksPerSegment = 8;
// Halvings of a segment of the line before the approximation gives up.
constexpr int kMaxDepth = 12;
// Segments of the first, coarse joint path.
constexpr int kCoarseSegments = 4;

class Line {
public:
    Line(Frame from, Frame to) : from_(std::move(from)), to_(std::move(to)) {}
    Frame at(double u) const { return from_.interpolate(u, to_); }
    // Whether a TCP pose lies within the tolerances of the line: its position
    // within kPositionTolerance of the segment between the two positions, its
    // orientation within kAngleTolerance of the line's at the nearest point
    // (for a line that only turns, the position alone is judged).
    bool holds(const Frame& tcp) const {
        const Eigen::Vector3d a = from_.translation(), d = to_.translation() - a;
        const Eigen::Vector3d p = tcp.translation();
        const double length2 = d.squaredNorm();
        const double u = length2 > 0.0 ? std::clamp((p - a).dot(d) / length2, 0.0, 1.0) : 0.0;
        if ((a + u * d - p).norm() > kPositionTolerance) return false;
        return length2 < 1e-12 || tcp.angular_distance(at(u)) <= kAngleTolerance;
    }

private:
    Frame from_, to_;
};

Configuration lerp(const Configuration& a, const Configuration& b, double s) {
    Configuration q(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) q[i] = a[i] + s * (b[i] - a[i]);
    return q;
}

// Builds a joint path whose straight segments keep the TCP near the line: a
// coarse path by inverse kinematics at a few points of the line, each segment
// halved (a new point on the line) until its interior stays within half the
// tolerances. A coarse segment that passes near a singularity in joint space is
// the point of the approximation: it needs none of the fast joint motion that
// the exact line would.
class Approximation {
public:
    Approximation(RobotArm& arm, const Line& line, const Deadline& deadline)
        : arm_(arm), line_(line), deadline_(deadline) {}

    // With `goal` joints, the coarse points follow the joint-space segment
    // towards them (inverse kinematics nearest to it) and the path ends there.
    Expected<JointPath> build(const Configuration& start, const Configuration* goal) {
        path_ = {start};
        double u = 0.0;
        for (int k = 1; k <= kCoarseSegments; ++k) {
            const double next = static_cast<double>(k) / kCoarseSegments;
            auto q = !goal ? arm_.inverse_kinematics(line_.at(next), path_.back())
                     : k == kCoarseSegments
                         ? std::optional<Configuration>(*goal)
                         : arm_.inverse_kinematics(line_.at(next), lerp(start, *goal, next));
            if (deadline_.expired()) return tl::unexpected(PlanningError::PathNotFound);
            if (!q) return tl::unexpected(PlanningError::InverseKinematics);
            const Configuration from = path_.back();
            if (!refine(u, from, next, *q, 0))
                return tl::unexpected(deadline_.expired() ? PlanningError::PathNotFound
                                                          : PlanningError::InverseKinematics);
            u = next;
        }
        return path_;
    }

private:
    bool near_line(const Configuration& q, double u) const {
        const Frame tcp = arm_.forward_kinematics(q);
        const Frame target = line_.at(u);
        return tcp.translational_distance(target) <= 0.5 * kPositionTolerance &&
               tcp.angular_distance(target) <= 0.5 * kAngleTolerance;
    }

    // Appends the points after `qa` up to `qb` (path parameters ua, ub).
    bool refine(double ua, const Configuration& qa, double ub, const Configuration& qb, int depth) {
        bool close = true;
        for (int i = 1; close && i < kChecksPerSegment; ++i) {
            const double s = static_cast<double>(i) / kChecksPerSegment;
            close = near_line(lerp(qa, qb, s), ua + s * (ub - ua));
        }
        if (close) {
            path_.push_back(qb);
            return true;
        }
        if (depth >= kMaxDepth || deadline_.expired()) return false;
        const double um = 0.5 * (ua + ub);
        auto qm = arm_.inverse_kinematics(line_.at(um), lerp(qa, qb, 0.5));
        if (!qm) return false;
        const Configuration middle = *qm;
        return refine(ua, qa, um, middle, depth + 1) && refine(um, middle, ub, qb, depth + 1);
    }

    RobotArm& arm_;
    const Line& line_;
    const Deadline& deadline_;
    JointPath path_;
};

// Points at which a line is looked at for singularities, and the smallest
// singular value of the TCP Jacobian (m and rad per rad) counted as near one:
// on the catalogue's six-axis arms about 5 degrees from the wrist singularity.
constexpr int kSingularityScan = 64;
constexpr double kNearSingular = 0.02;
// A joint that turns further than this between two scanned points is passing
// a singularity closely (the wrist turning over).
constexpr double kFlip = 0.5;  // rad

// Whether the line passes near a singularity of the arm, by inverse kinematics
// continued from `start` at points of the line. Found before the exact line
// is timed: following it that close to a singularity fails only after long
// slowing down.
bool near_singularity(RobotArm& arm, const Line& line, const Configuration& start,
                      const Deadline& deadline) {
    Configuration q = start;
    for (int k = 0; k <= kSingularityScan; ++k) {
        if (deadline.expired()) return false;  // the caller reads the budget too
        if (k > 0) {
            auto next =
                arm.inverse_kinematics(line.at(static_cast<double>(k) / kSingularityScan), q);
            if (!next) return false;  // out of reach: the exact line says so
            for (std::size_t i = 0; i < q.size(); ++i)
                if (std::abs((*next)[i] - q[i]) > kFlip) return true;
            q = std::move(*next);
        }
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(arm.calculate_tcp_jacobian(q));
        if (svd.singularValues().minCoeff() < kNearSingular) return true;
    }
    return false;
}

// The approximated line, timed along its joint path (blended through the
// points where the tolerance allows, else stopping at each).
Expected<Trajectory> plan_approximated(RobotArm& arm, const Configuration& start, const Frame& goal,
                                       const Configuration* goal_joints, const JointLimits& limits,
                                       double delta_time, const collision::Checker* checker,
                                       const Deadline& deadline) {
    const Frame from = arm.forward_kinematics(start);
    // Already there: nothing to approximate (the exact line's one sample, or
    // its turn of the joints about the standing TCP).
    if (from.translational_distance(goal) < 1e-12 && from.angular_distance(goal) < 1e-12)
        return plan_linear_motion(arm, start, goal, limits, delta_time, checker, goal_joints,
                                  deadline);
    const Line line(from, goal);
    auto path = Approximation(arm, line, deadline).build(start, goal_joints);
    if (!path) return tl::unexpected(path.error());
    if (checker)
        for (std::size_t k = 0; k + 1 < path->size(); ++k) {
            if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
            if (!checker->is_segment_valid((*path)[k], (*path)[k + 1], 0.05))
                return tl::unexpected(PlanningError::Collision);
        }
    const Configuration& end = path->back();
    StageFailure failure = StageFailure::PathNotFound;
    for (bool blend : {true, false}) {
        BlendOptions options;
        options.blend = blend;
        options.checker = checker;
        options.deadline = deadline;
        auto timed = BlendedPath::plan(*path, limits, options);
        if (!timed) return tl::unexpected(error_of(timed.error()));
        auto samples = sample(*timed, delta_time, start, end, deadline);
        if (!samples) return tl::unexpected(error_of(samples.error()));
        // The TCP of every sample (a million at the finest step): the budget
        // is read as they go.
        // Samples not handed out are freed away from the plan (see release).
        const auto drop = [&] { release(std::move(*samples), samples->size()); };
        bool on_line = true;
        for (std::size_t k = 0; on_line && k < samples->size(); ++k) {
            if (k % 1024 == 1023 && deadline.expired()) {
                drop();
                return tl::unexpected(PlanningError::PathNotFound);
            }
            on_line = line.holds(arm.forward_kinematics(samples->position.row(k)));
        }
        if (!on_line) {  // the blends cut the corners too far
            drop();
            continue;
        }
        const auto valid = validate(*samples, delta_time, start, end, limits, checker, {}, &*timed,
                                    nullptr, deadline);
        if (!valid) {
            drop();
            failure = valid.error();
            continue;
        }
        auto trajectory = to_trajectory(std::move(*samples), {}, deadline);
        if (!trajectory) return tl::unexpected(PlanningError::PathNotFound);
        return std::move(*trajectory);
    }
    return tl::unexpected(failure == StageFailure::PathNotFound ? PlanningError::InverseKinematics
                                                                : error_of(failure));
}

// Points of a line looked at to say where it collides.
constexpr int kCollisionScan = 200;

// "47 % of the way (TCP at [0.3, 0.1, 0.25] m)": a point of a line and its TCP
// position, to a tenth of a millimetre.
std::string along_line(double u, const Eigen::Vector3d& tcp) {
    const auto mm = [](double x) { return shown(std::round(x * 1e4) / 1e4 + 0.0); };
    return std::to_string(static_cast<int>(std::lround(100.0 * u))) + " % of the way (TCP at [" +
           mm(tcp.x()) + ", " + mm(tcp.y()) + ", " + mm(tcp.z()) + "] m)";
}

// Where a line whose motion collides does so: the first of kCollisionScan + 1
// points along it (inverse kinematics continued from the start, drawn towards
// the goal joints where they are given, as the line is followed) that is not
// free, with its TCP position and what touches there; else the point of the
// least clearance (the contact lies between the points looked at).
PlanningError line_collision(RobotArm& arm, const Configuration& start, const Frame& goal,
                             const Configuration* goal_joints, const collision::Checker& checker,
                             const Deadline& deadline) {
    const Line line(arm.forward_kinematics(start), goal);
    Configuration q = start;
    std::optional<std::pair<double, Configuration>> closest;
    double least = std::numeric_limits<double>::infinity();
    for (int k = 0; k <= kCollisionScan && !deadline.expired(); ++k) {
        const double u = static_cast<double>(k) / kCollisionScan;
        if (k > 0) {
            auto next =
                arm.inverse_kinematics(line.at(u), goal_joints ? lerp(start, *goal_joints, u) : q);
            if (!next) continue;
            q = std::move(*next);
        }
        if (!checker.is_valid(q)) {
            const std::string contact = checker.contact(q);
            return described(PlanningError::Collision,
                             "The linear motion collides at " +
                                 along_line(u, arm.forward_kinematics(q).translation()) +
                                 (contact.empty() ? "." : ": " + contact + " touch there."));
        }
        if (const double free = checker.clearance(q); free < least) {
            least = free;
            closest.emplace(u, q);
        }
    }
    if (!closest) return PlanningError::Collision;
    return described(
        PlanningError::Collision,
        "The linear motion collides near " +
            along_line(closest->first, arm.forward_kinematics(closest->second).translation()) +
            ", where it comes closest to the robot's surroundings or itself (" + shown(least) +
            " m).");
}

// A joint-space waypoint with a velocity or acceleration.
bool in_motion(const Point& point) {
    const auto* waypoint = std::get_if<Waypoint>(&point);
    const auto nonzero = [](const std::vector<double>& v) {
        return std::any_of(v.begin(), v.end(), [](double x) { return x != 0.0; });
    };
    return waypoint && (nonzero(waypoint->velocity) || nonzero(waypoint->acceleration));
}

// The copies a linear motion plans on: the robot (its clone, limits, current
// position, collision snapshot), the two points and the approximation.
class LinearMotionJob final : public Job {
public:
    LinearMotionJob(const Planner& planner, const LinearMotion& motion)
        : copy_(PlannerAccess::copy_robot(planner, motion.robot, !motion.ignore_collisions)),
          name_(motion.name),
          start_(*motion.start),
          goal_(*motion.goal),
          approximation_(motion.approximation),
          resolution_(planner.pre_eps_collision),
          budget_(planner.max_calculation_duration) {
        check_point(start_);
        check_point(goal_);
    }

    Expected<Trajectory> run(Planner& planner) override {
        const auto lock = PlannerAccess::lock(planner);
        const kinds::RunTimer timer(planner);
        const Deadline deadline = Deadline::after(budget_);
        auto trajectory = plan(planner, deadline);
        // Whatever was found after the budget ran out is not handed out.
        if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
        return trajectory;
    }

    void continue_from(const Trajectory& previous) override {
        if (kinds::is_empty_point(start_) && !previous.empty()) start_ = kinds::end_of(previous);
    }

private:
    Expected<Trajectory> plan(Planner& planner, const Deadline& deadline) {
        if (copy_.error) return tl::unexpected(*copy_.error);
        const auto arm = std::dynamic_pointer_cast<RobotArm>(copy_.robot);
        if (!arm) return tl::unexpected(PlanningError::NotSupported);

        // A line runs from rest to rest: a start or goal in motion cannot be one.
        if (in_motion(start_) || in_motion(goal_))
            return tl::unexpected(PlanningError::NotSupported);
        // Start and goal as joint positions (a Cartesian point by inverse
        // kinematics from its reference, else from the current position).
        PlanRequest request;
        request.robots = {copy_.robot};
        request.limits = copy_.limits;
        request.current = copy_.current;
        request.checker = copy_.checker;
        request.start = std::visit([](const auto& v) { return PointOrRegion{v}; }, start_);
        // A Cartesian goal is only a pose: where the joints end is up to the line.
        const auto* cartesian = std::get_if<CartesianWaypoint>(&goal_);
        request.goal = cartesian
                           ? request.start
                           : std::visit([](const auto& v) { return PointOrRegion{v}; }, goal_);
        auto resolved = resolve(request, PlannerAccess::random(planner));
        if (!resolved) return tl::unexpected(resolved.error());
        const Frame goal =
            cartesian ? cartesian->position : arm->forward_kinematics(resolved->goal);
        // A goal in joints is where the motion ends, not only its TCP pose.
        const Configuration* goal_joints = cartesian ? nullptr : &resolved->goal;
        const collision::Checker* checker = copy_.checker.get();

        const auto approximated = [&] {
            return plan_approximated(*arm, resolved->start, goal, goal_joints, copy_.limits,
                                     copy_.delta_time, checker, deadline);
        };
        Expected<Trajectory> trajectory = tl::unexpected(PlanningError::InverseKinematics);
        if (approximation_ == LinearApproximation::Always ||
            (approximation_ == LinearApproximation::NearSingularity &&
             near_singularity(*arm, Line(arm->forward_kinematics(resolved->start), goal),
                              resolved->start, deadline))) {
            trajectory = approximated();
        } else {
            trajectory = plan_linear_motion(*arm, resolved->start, goal, copy_.limits,
                                            copy_.delta_time, checker, goal_joints, deadline);
            // A line the joints cannot follow: approximated when allowed; the
            // exact line's failure stands when that fails too.
            if (!trajectory && approximation_ == LinearApproximation::NearSingularity &&
                (trajectory.error() == PlanningError::InverseKinematics ||
                 trajectory.error() == PlanningError::JointLimitsExceeded) &&
                !deadline.expired())
                if (auto instead = approximated()) trajectory = std::move(instead);
        }
        // A line that collides: where along it, and what touches there.
        if (!trajectory && checker && trajectory.error() == PlanningError::Collision &&
            is_general(trajectory.error()))
            return tl::unexpected(
                line_collision(*arm, resolved->start, goal, goal_joints, *checker, deadline));
        if (!trajectory) return trajectory;
        if (!kinds::clear_of_moving(copy_.moving, *trajectory, resolution_))
            return tl::unexpected(planning::meets_moving_robot(false));
        trajectory->motion = name_;
        planner.last_intermediate_positions = {trajectory->positions.front(),
                                               trajectory->positions.back()};
        return trajectory;
    }

    RobotCopy copy_;
    std::string name_;
    Point start_, goal_;
    LinearApproximation approximation_;
    double resolution_;            // of the checks against moving robots [rad]
    std::optional<float> budget_;  // max_calculation_duration [s]
};

}  // namespace

std::shared_ptr<planning::Job> Planner::prepare(const LinearMotion& motion) const {
    return std::make_shared<LinearMotionJob>(*this, motion);
}

}  // namespace tarvox
