/*
 * Turns a PlanRequest's start, goal and waypoints into plain joint configurations of the planned
 * space, checks them and collects them in a Resolved. Points go through point_position, which
 * handles joint vectors, Waypoints, Cartesian waypoints (by inverse kinematics) and
 * MultiRobotPoints (per robot, found through parts_of). Goal regions go through region_goal or
 * cartesian_region_goal. resolve does the work in a fixed order: the start, the goal, the start
 * and goal motions, the fixed joints, then the waypoints. It checks collisions last, so a size or
 * limit failure anywhere is reported before any collision.
 */
#include "tarvox/planning/resolve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "planning/failures.hpp"
#include "planning/planner_limits.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::planning {

namespace {

constexpr const char* kCategory = "planner";

// One arm (or robot) of the planned space: where its joints sit in it.
struct Part {
    std::shared_ptr<Robot> robot;
    // Index of this part's first joint in the full configuration of all planned robots.
    std::size_t offset{0};
};

// Every sub-robot of the planned robots, with its joint offset; a single arm
// is its own only sub-robot.
std::vector<Part> parts_of(const PlanRequest& request) {
    std::vector<Part> parts;
    std::size_t offset = 0;
    for (const auto& robot : request.robots) {
        std::shared_ptr<Robot> sub;
        std::size_t inner = offset;
        // Sub-robots come one at a time by passing back the previous one, starting from null,
        // until null. Their offsets run on from the robot's own offset, so their joints lie one
        // after another.
        while ((sub = robot->next_sub_robot(sub))) {
            parts.push_back({sub, inner});
            inner += sub->get_degrees_of_freedom();
            // The robot returning itself as a sub-robot ends its list.
            if (sub == robot) break;
        }
        // The whole robot is added after its sub-robots unless the list already ended with it, so
        // it can be named too. Example: a robot of two 6-joint sub-robots at offset 0 gives parts
        // at 0, 6, then the robot at 0.
        if (parts.empty() || parts.back().robot != robot) parts.push_back({robot, offset});
        offset += robot->get_degrees_of_freedom();
    }
    return parts;
}

// Non-finite input is thrown as an error, unlike the Expected failures returned for sizes and
// limits.
void require_finite(const std::vector<double>& values, const char* what) {
    for (double v : values)
        if (!std::isfinite(v))
            throw TarvoxError(kCategory,
                              std::string("The ") + what + " holds a value that is not finite.");
}

// Empty velocity or acceleration vectors count as zero.
bool at_rest(const Waypoint& waypoint) {
    const auto zero = [](const std::vector<double>& v) {
        return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
    };
    return zero(waypoint.velocity) && zero(waypoint.acceleration);
}

// Inverse kinematics of one arm; `reference` seeds it when the waypoint has none.
Expected<Configuration> cartesian(const std::shared_ptr<Robot>& robot,
                                  const CartesianWaypoint& waypoint,
                                  const Configuration& reference) {
    // Only a RobotArm has inverse kinematics; other robots cannot take a Cartesian point.
    auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    if (!arm) return tl::unexpected(PlanningError::NotSupported);
    if (!waypoint.position.is_finite())
        throw TarvoxError(kCategory, "A Cartesian waypoint's frame is not finite.");
    // A Cartesian waypoint in motion (a velocity or acceleration frame other than identity) is
    // refused, not ignored.
    if (!waypoint.velocity.is_finite() || !waypoint.acceleration.is_finite() ||
        !waypoint.velocity.isApprox(Frame::Identity()) ||
        !waypoint.acceleration.isApprox(Frame::Identity()))
        return tl::unexpected(PlanningError::NotSupported);
    // The waypoint's own reference configuration wins over the caller's seed.
    auto solution = arm->inverse_kinematics(waypoint.position,
                                            waypoint.reference_config
                                                ? waypoint.reference_config
                                                : std::optional<std::vector<double>>(reference));
    if (!solution) return tl::unexpected(PlanningError::InverseKinematics);
    return *solution;
}

// The velocity and acceleration of a start or goal in motion.
struct Moving {
    Configuration velocity, acceleration;
};

// A point of the planned space (not a region). Joints that a MultiRobotPoint
// leaves out take `base` and are marked in `named` as not given. With
// `moving`, a Waypoint may be in motion: its velocity and acceleration go there.
Expected<Configuration> point_position(const PlanRequest& request, const Point& point,
                                       const Configuration& base, std::vector<bool>* named,
                                       Moving* moving = nullptr) {
    // The planned space has one joint per entry of the request's joint limits.
    const std::size_t n = request.limits.size();
    return std::visit(
        [&](const auto& value) -> Expected<Configuration> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::vector<double>>) {
                require_finite(value, "joint position");
                if (value.size() != n) return tl::unexpected(PlanningError::DegreesOfFreedom);
                return value;
            } else if constexpr (std::is_same_v<T, Waypoint>) {
                require_finite(value.position, "waypoint position");
                if (value.position.size() != n)
                    return tl::unexpected(PlanningError::DegreesOfFreedom);
                // A Waypoint at rest is accepted anywhere, even where no motion can be passed
                // back.
                if (at_rest(value)) return value.position;
                // Only a start or goal, which pass `moving`, may be a moving Waypoint; waypoints
                // between them may not.
                if (!moving) return tl::unexpected(PlanningError::NotSupported);
                value.check();
                // Each joint's speed and acceleration must lie within its limits, by absolute
                // value.
                for (std::size_t i = 0; i < n; ++i)
                    if (std::abs(value.velocity[i]) > request.limits.max_velocity[i] ||
                        std::abs(value.acceleration[i]) > request.limits.max_acceleration[i])
                        return tl::unexpected(PlanningError::JointLimitsExceeded);
                moving->velocity = value.velocity;
                moving->acceleration = value.acceleration;
                return value.position;
            } else if constexpr (std::is_same_v<T, CartesianWaypoint>) {
                // The whole planned space must be one arm for a bare Cartesian point to cover it.
                if (request.robots.size() != 1) return tl::unexpected(PlanningError::NotSupported);
                return cartesian(request.robots.front(), value, base);
            } else {  // MultiRobotPoint
                // Joints of robots the point does not name keep their `base` values.
                Configuration result = base;
                // Every joint starts as not named; those of named robots are marked below.
                if (named) named->assign(n, false);
                const auto parts = parts_of(request);
                // Example: two 6-joint arms with the point naming only the second: joints 6 to 11
                // come from its point, and joints 0 to 5 stay `base`.
                for (const auto& [name, robot_point] : value) {
                    const Part* part = nullptr;
                    for (const auto& candidate : parts) {
                        if (candidate.robot->name != name) continue;
                        // Two robots of one name: the point cannot say which.
                        if (part) return tl::unexpected(PlanningError::NotSupported);
                        part = &candidate;
                    }
                    if (!part)
                        throw TarvoxError(kCategory, "A point names the robot \"" + name +
                                                         "\", which the motion does not move.");
                    // The robot's slice of `base` seeds its inverse kinematics.
                    const std::size_t dofs = part->robot->get_degrees_of_freedom();
                    const Configuration own(base.begin() + part->offset,
                                            base.begin() + part->offset + dofs);
                    Expected<Configuration> q = std::visit(
                        [&](const auto& v) -> Expected<Configuration> {
                            using V = std::decay_t<decltype(v)>;
                            if constexpr (std::is_same_v<V, std::vector<double>>) {
                                return v;
                            } else if constexpr (std::is_same_v<V, Waypoint>) {
                                // Inside a MultiRobotPoint a Waypoint must be at rest, since there
                                // is nowhere to put its motion.
                                if (!at_rest(v)) return tl::unexpected(PlanningError::NotSupported);
                                return v.position;
                            } else {
                                return cartesian(part->robot, v, own);
                            }
                        },
                        robot_point);
                    // The inner result is checked for finiteness and size only after it is
                    // resolved, so inverse kinematics output is checked too.
                    if (!q) return q;
                    require_finite(*q, "joint position");
                    if (q->size() != dofs) return tl::unexpected(PlanningError::DegreesOfFreedom);
                    std::copy(q->begin(), q->end(), result.begin() + part->offset);
                    if (named)
                        for (std::size_t i = 0; i < dofs; ++i) (*named)[part->offset + i] = true;
                }
                return result;
            }
        },
        point);
}

// The point (named as `point` says, "The goal") outside the position limits,
// as the failure naming its first joint outside them (of its arm, where the
// planned space holds several); nothing when it lies within them.
std::optional<PlanningError> outside(const PlanRequest& request, const Configuration& q,
                                     const std::string& point) {
    const JointLimits& limits = request.limits;
    // first_outside returns an index at or past the end when every joint lies within its limits.
    const std::size_t i = first_outside(q, limits.min_position, limits.max_position);
    if (i >= q.size()) return std::nullopt;
    const auto parts = parts_of(request);
    // With several parts, the joint is numbered within the first part whose range holds it.
    // Example: two 6-joint arms and i = 8 give joint 3 of the second arm.
    if (parts.size() > 1)
        for (const auto& part : parts) {
            const std::size_t dofs = part.robot->get_degrees_of_freedom();
            if (i < part.offset || i >= part.offset + dofs) continue;
            return outside_limits(point, i - part.offset + 1, q[i], limits.min_position[i],
                                  limits.max_position[i],
                                  robot_words(part.robot->name, part.robot->model));
        }
    // One part: the joint is numbered 1-based across the whole space.
    return outside_limits(point, i + 1, q[i], limits.min_position[i], limits.max_position[i]);
}

bool free(const PlanRequest& request, const Configuration& q) {
    // Without a checker every configuration counts as free.
    return !request.checker || request.checker->is_valid(q);
}

// The collision of a point that is not free, naming what touches there.
PlanningError in_collision(const PlanRequest& request, const Configuration& q,
                           const std::string& point) {
    // With no checker the contact is given as an empty string.
    return point_in_collision(point, request.checker ? request.checker->contact(q) : "");
}

// How the failures name the waypoint k (0-based) of a motion.
std::string waypoint_words(std::size_t k) { return "Waypoint " + std::to_string(k + 1); }

// Goal region: the start clamped into the region when that is free, else the
// free sample of the region nearest to the start.
Expected<Configuration> region_goal(const PlanRequest& request, const Region& region,
                                    const Configuration& start, std::mt19937_64& random) {
    const std::size_t n = start.size();
    // The region must have the dimension of the start, which is the planned space.
    if (region.min_position.size() != n || region.max_position.size() != n)
        return tl::unexpected(PlanningError::DegreesOfFreedom);
    require_finite(region.min_position, "region");
    require_finite(region.max_position, "region");
    Configuration lower(n), upper(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The goal is sought only where the region and the position limits overlap.
        lower[i] = std::max(region.min_position[i], request.limits.min_position[i]);
        upper[i] = std::min(region.max_position[i], request.limits.max_position[i]);
        // An empty overlap on any joint fails at once, with that joint's bounds in the message.
        if (lower[i] > upper[i])
            return tl::unexpected(described(
                PlanningError::GoalOutsideLimits,
                "The goal region lies outside the robot's position limits: it holds joint " +
                    std::to_string(i + 1) + " in [" + shown(region.min_position[i]) + ", " +
                    shown(region.max_position[i]) + "], outside its limits [" +
                    shown(request.limits.min_position[i]) + ", " +
                    shown(request.limits.max_position[i]) + "]."));
    }
    Configuration best(n);
    // Example: start 0.5 on a joint whose region is [1, 2] within limits [-3, 3] clamps to 1.
    for (std::size_t i = 0; i < n; ++i) best[i] = std::clamp(start[i], lower[i], upper[i]);
    // The clamped start is the nearest point of the box to the start, so it is taken whenever it
    // is free.
    if (free(request, best)) return best;
    double best_distance = std::numeric_limits<double>::infinity();
    bool found = false;
    // Otherwise 2000 uniform samples of the box are drawn, and the free one nearest the start
    // (squared Euclidean distance) is kept.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        Configuration q(n);
        double d = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            q[i] = std::uniform_real_distribution<double>(lower[i], upper[i])(random);
            d += (q[i] - start[i]) * (q[i] - start[i]);
        }
        // The collision check runs only for samples nearer than the best so far, so farther
        // samples cost no check.
        if (d < best_distance && free(request, q)) {
            best = q;
            best_distance = d;
            found = true;
        }
    }
    // If no sample is free, the goal region is reported in collision.
    if (!found) return tl::unexpected(PlanningError::Collision);
    return best;
}

// Goal Cartesian region: the start's TCP moved into the region's position
// bounds (orientation kept), by inverse kinematics from the start.
Expected<Configuration> cartesian_region_goal(const PlanRequest& request,
                                              const CartesianRegion& region,
                                              const Configuration& start) {
    // Only one arm planned alone has a TCP to move.
    if (request.robots.size() != 1) return tl::unexpected(PlanningError::NotSupported);
    auto arm = std::dynamic_pointer_cast<RobotArm>(request.robots.front());
    if (!arm) return tl::unexpected(PlanningError::NotSupported);
    // The TCP's translation is clamped into the region's box while its rotation stays as at the
    // start.
    Frame tcp = arm->forward_kinematics(start);
    Eigen::Vector3d p = tcp.translation();
    p.x() = std::clamp(p.x(), region.min_position.x, region.max_position.x);
    p.y() = std::clamp(p.y(), region.min_position.y, region.max_position.y);
    p.z() = std::clamp(p.z(), region.min_position.z, region.max_position.z);
    tcp.translation() = p;
    // The region's reference configuration, if any, seeds inverse kinematics; otherwise the start
    // does.
    const auto reference = region.reference_config ? *region.reference_config : start;
    auto solution = arm->inverse_kinematics(tcp, reference);
    if (!solution) return tl::unexpected(PlanningError::InverseKinematics);
    // The solution's real pose is checked against the whole region, which may bound more than
    // position; failing that gives NotSupported.
    CartesianWaypoint reached(arm->forward_kinematics(*solution));
    if (!region.is_within(reached)) return tl::unexpected(PlanningError::NotSupported);
    return *solution;
}

}  // namespace

namespace {
// An empty vector counts as all zero.
bool all_zero(const Configuration& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
}
}  // namespace

// These tell whether resolve kept a non-zero motion for the start or the goal.
bool Resolved::start_moving() const {
    return !all_zero(start_velocity) || !all_zero(start_acceleration);
}

bool Resolved::goal_moving() const {
    return !all_zero(goal_velocity) || !all_zero(goal_acceleration);
}

// Fills a Resolved from the request; `random` is used only to sample a goal region.
Expected<Resolved> resolve(const PlanRequest& request, std::mt19937_64& random) {
    Resolved out;
    const std::size_t n = request.limits.size();
    std::vector<bool> named_start, named_goal;

    // Start: a point, never a region.
    if (std::holds_alternative<Region>(request.start) ||
        std::holds_alternative<CartesianRegion>(request.start))
        return tl::unexpected(PlanningError::WaypointRegionMismatch);
    // The region branch cannot be reached after the check above; it only lets the visit return a
    // Point for every alternative.
    const Point start_point = std::visit(
        [](const auto& v) -> Point {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Region> || std::is_same_v<T, CartesianRegion>)
                return Point{};
            else
                return Point{v};
        },
        request.start);
    Moving start_motion, goal_motion;
    // Joints a start MultiRobotPoint leaves out take the robot's current configuration.
    auto start = point_position(request, start_point, request.current, &named_start, &start_motion);
    if (!start) return tl::unexpected(start.error());
    out.start = *start;
    // The start is limit-checked before the goal, since a goal region is clamped or sampled around
    // it.
    if (auto error = outside(request, out.start, "The start")) return tl::unexpected(*error);

    // Goal: a point or a region.
    Expected<Configuration> goal = std::visit(
        [&](const auto& v) -> Expected<Configuration> {
            using T = std::decay_t<decltype(v)>;
            // Goal points resolve against the start, so joints a goal MultiRobotPoint leaves out
            // keep their start values.
            if constexpr (std::is_same_v<T, Region>)
                return region_goal(request, v, out.start, random);
            else if constexpr (std::is_same_v<T, CartesianRegion>)
                return cartesian_region_goal(request, v, out.start);
            else
                return point_position(request, Point{v}, out.start, &named_goal, &goal_motion);
        },
        request.goal);
    if (!goal) return tl::unexpected(goal.error());
    out.goal = *goal;
    if (auto error = outside(request, out.goal, "The goal")) return tl::unexpected(*error);
    // A start or goal at rest leaves its motion empty; every motion vector is filled to n zeros
    // instead.
    const auto or_zero = [n](Configuration& v) {
        if (v.empty()) v.assign(n, 0.0);
    };
    out.start_velocity = std::move(start_motion.velocity);
    out.start_acceleration = std::move(start_motion.acceleration);
    out.goal_velocity = std::move(goal_motion.velocity);
    out.goal_acceleration = std::move(goal_motion.acceleration);
    for (auto* v :
         {&out.start_velocity, &out.start_acceleration, &out.goal_velocity, &out.goal_acceleration})
        or_zero(*v);

    // Joints that a MultiRobotPoint leaves out, where start and goal agree, stay put.
    out.fixed.assign(n, false);
    // Fixed joints arise only when the start or goal is a MultiRobotPoint; otherwise every joint
    // may move.
    if (!named_start.empty() || !named_goal.empty())
        for (std::size_t i = 0; i < n; ++i) {
            const bool named =
                (!named_start.empty() && named_start[i]) || (!named_goal.empty() && named_goal[i]);
            // A joint is fixed only if neither point names it and its start and goal values are
            // equal. Example: the start takes a joint from `current` and the goal takes it from
            // the start, so they match.
            out.fixed[i] = !named && out.start[i] == out.goal[i];
        }

    for (const auto& waypoint : request.waypoints) {
        // Waypoints take the start for omitted joints and may not be in motion. A failure names
        // them by their 1-based index.
        auto q = point_position(request, waypoint, out.start, nullptr);
        if (!q) return tl::unexpected(q.error());
        if (auto error = outside(request, *q, waypoint_words(out.waypoints.size())))
            return tl::unexpected(*error);
        out.waypoints.push_back(*q);
    }
    // Initial waypoints are resolved but are checked against neither the limits nor collisions.
    if (request.initial_waypoints)
        for (const auto& waypoint : *request.initial_waypoints) {
            auto q = point_position(request, waypoint, out.start, nullptr);
            if (!q) return tl::unexpected(q.error());
            out.initial_waypoints.push_back(*q);
        }

    // Collisions are checked only after every point is resolved and within limits: the start, then
    // the goal, then each waypoint in order.
    if (!free(request, out.start))
        return tl::unexpected(in_collision(request, out.start, "The start"));
    if (!free(request, out.goal))
        return tl::unexpected(in_collision(request, out.goal, "The goal"));
    for (std::size_t k = 0; k < out.waypoints.size(); ++k)
        if (!free(request, out.waypoints[k]))
            return tl::unexpected(in_collision(request, out.waypoints[k], waypoint_words(k)));
    return out;
}

}  // namespace tarvox::planning
