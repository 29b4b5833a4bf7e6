#include "tarvox/collision/fcl_checker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "checker_impl.hpp"
#include "piece_pairs.hpp"
#include "self_pairs.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/robots/catalogue.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::collision {

using namespace detail;

FclChecker::FclChecker(const Scene& scene) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    if (!std::isfinite(scene.safety_margin) || scene.safety_margin < 0.0f) {
        throw TarvoxError(kCategory, "The safety margin must be finite and not negative.");
    }
    s.global = scene.safety_margin;
    // Planned arms, cloned so the checker keeps its own copy.
    for (const auto& robot : scene.robots) {
        if (!robot) throw TarvoxError(kCategory, "A robot for collision checking is missing.");
        for (auto& arm : arms_of(robot->clone())) {
            Arm entry;
            entry.dof = arm->get_degrees_of_freedom();
            entry.offset = s.dimension;
            entry.planned = true;
            entry.arm = std::move(arm);
            s.dimension += entry.dof;
            s.arms.push_back(std::move(entry));
        }
    }
    for (std::size_t i = 0; i < s.arms.size(); ++i) {
        Arm& arm = s.arms[i];
        const RobotArm& robot = *arm.arm;
        arm.base = Rigid::of(robot.origin * robot.mount());
        arm.flange_to_tcp = Rigid::of(robot.get_flange_to_tcp());
        if (auto solver = robot.solver()) {
            const auto& chain = solver->chain();
            arm.compiled = chain.degrees_of_freedom() == arm.dof;
            for (const auto& joint : chain.joints)
                arm.joints.push_back(
                    CompiledJoint::of(Rigid::of(joint.origin), joint.axis, joint.type));
            arm.flange = Rigid::of(chain.flange);
        }
        s.add_arm_bodies(i);
    }

    // Obstacles and the bodies of fixed robots, placed once.
    std::vector<std::pair<Piece, std::pair<Frame, double>>> placed;
    for (const auto& obstacle : scene.obstacles) {
        check_obstacle(obstacle);
        if (!obstacle.for_collision) continue;
        for (auto& piece : make_pieces(obstacle.collision.value()))
            placed.push_back({std::move(piece), {obstacle.origin, obstacle.safety_margin}});
    }
    const std::size_t fixed_robot_begin = placed.size();
    for (const auto& robot : scene.fixed_robots) {
        if (!robot) throw TarvoxError(kCategory, "A robot for collision checking is missing.");
        for (const auto& arm : arms_of(robot)) {
            for (const auto& obstacle : arm->calculate_obstacles(arm->get_position())) {
                check_obstacle(obstacle);
                if (!obstacle.for_collision) continue;
                for (auto& piece : make_pieces(obstacle.collision.value()))
                    placed.push_back({std::move(piece), {obstacle.origin, obstacle.safety_margin}});
            }
        }
    }
    const std::size_t fixed_robot_end = placed.size();
    // Pieces the checker owns, then those of compiled obstacles (shared).
    s.obstacle_pieces.reserve(placed.size());
    std::vector<std::pair<const Piece*, std::pair<Frame, double>>> refs;
    for (auto& p : placed) {
        s.obstacle_pieces.push_back(std::move(p.first));
        refs.push_back({&s.obstacle_pieces.back(), p.second});
    }
    for (const auto& compiled : scene.compiled) {
        if (!compiled) throw TarvoxError(kCategory, "A compiled obstacle is missing.");
        s.compiled.push_back(compiled);
        for (const auto& piece : compiled->pieces)
            refs.push_back({&piece, {compiled->origin, compiled->safety_margin}});
    }
    s.obstacles.resize(refs.size());
    std::vector<std::pair<fcl::AABBd, void*>> entries;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        Placed& o = s.obstacles[i];
        o.place(*refs[i].first, refs[i].second.first, refs[i].second.second);
        auto object = std::make_unique<TreeObject>(o.piece->geometry, to_fcl(o.pose));
        object->set_aabb(grown(o.box(), o.margin));
        object->setUserData(&o);
        entries.push_back({object->box(), static_cast<fcl::CollisionObjectd*>(object.get())});
        s.tree_objects.push_back(std::move(object));
    }
    s.tree.insert_all(entries);
    s.trees.push_back(&s.tree);
    if (scene.obstacle_set) {
        s.shared = scene.obstacle_set;
        s.set_version = s.shared->version();
        s.trees.push_back(&s.shared->impl_->tree);
    }

    // Every planned arm at its default position: the bases (which no joint
    // moves) and the touching of joined bodies are read from it.
    std::vector<double> rest;
    for (const Arm& arm : s.arms) {
        const auto q = arm.arm->get_default_position();
        if (q.size() != arm.dof)
            throw TarvoxError(kCategory, "The default position of robot '" + arm.arm->name +
                                             "' has the wrong number of values.");
        rest.insert(rest.end(), q.begin(), q.end());
    }
    State at_rest;
    s.place(rest, at_rest);
    for (std::size_t g = 0; g < s.groups.size(); ++g) s.place_pieces(g, at_rest);
    s.add_swept_bodies(at_rest);

    // The bases against the fixed robots' bodies, once.
    for (const Group& group : s.groups) {
        if (!group.fixed) continue;
        for (std::size_t b = group.first; b < group.last; ++b) {
            const Placed& base = at_rest.bodies[b];
            for (std::size_t o = fixed_robot_begin; o < fixed_robot_end; ++o) {
                const Placed& other = s.obstacles[o];
                const double margin = s.global + base.margin + other.margin;
                if (pair_within(base, other, margin, s.closed_form)) s.fixed_hit = true;
                s.fixed_clearance =
                    std::min(s.fixed_clearance, pair_distance(base, other, s.closed_form) - margin);
            }
        }
    }

    // Body pairs of the planned arms and the piece pairs under each.
    std::vector<JoinedBodies> joined;
    for (std::size_t a = 0; a < s.arms.size(); ++a) {
        std::vector<bool> present(s.arms[a].model_link.size() + 2, false);
        for (const Group& group : s.groups)
            if (group.arm == a) present[group.index] = true;
        joined.push_back(joined_bodies(*s.arms[a].arm, present));
    }
    for (std::size_t gi = 0; gi < s.groups.size(); ++gi) {
        for (std::size_t gj = gi + 1; gj < s.groups.size(); ++gj) {
            const Group& x = s.groups[gi];
            const Group& y = s.groups[gj];
            const bool one_arm = x.arm == y.arm;
            if (one_arm) {
                const Arm& arm = s.arms[x.arm];
                const std::size_t links = arm.model_link.size();
                const bool links_only = x.index < links && y.index < links;
                const bool directly = joined[x.arm].directly(x.index, y.index);
                const auto* model = arm.arm->collision_model();
                const bool as_model =
                    links_only && arm.model_link[x.index] && arm.model_link[y.index];
                bool skip = directly;
                bool if_touching = false;  // skipped when touching at rest (joined)
                if (model && as_model && !model->skips_touching_at_rest) {
                    // Both links as the model data has them: its list decides.
                    skip = model->skips(x.index, y.index);
                } else if (model && !directly) {
                    // The stand-in model's links, or a listed pair whose geometry
                    // was changed: skipped only where the links touch at rest.
                    if_touching = links_only &&
                                  (model->skips_touching_at_rest || model->skips(x.index, y.index));
                }
                for (std::size_t i = x.first; i < x.last && if_touching && !skip; ++i)
                    for (std::size_t j = y.first; j < y.last && !skip; ++j)
                        skip =
                            pair_within(at_rest.bodies[i], at_rest.bodies[j], 0.0, s.closed_form);
                if (skip) continue;
            }
            // A body's margin (a link piece's, the end effector's, the item's)
            // keeps other bodies away, not the bodies of its own arm: its links
            // stay closer than a margin in many poses, and its tool sits on its
            // wrist (RobotArm::link_obstacles).
            const auto own = [&](std::size_t b) { return one_arm ? 0.0 : s.bodies[b].margin; };
            const double extra = one_arm ? 0.0 : s.global;
            Impl::GroupPair pair;
            pair.i = gi;
            pair.j = gj;
            pair.reach = x.radius + y.radius + extra;
            pair.first = s.pairs.size();
            pair.extra = extra;
            for (std::size_t i = x.first; i < x.last; ++i)
                for (std::size_t j = y.first; j < y.last; ++j)
                    s.pairs.push_back({i, j, own(i) + own(j) + extra});
            pair.last = s.pairs.size();
            if (one_arm) s.add_joint_table(pair);
            s.group_pairs.push_back(pair);
        }
    }

    // Motion bound per joint: the largest distance from the joint (a point on
    // its axis) to any point of the bodies it moves, along the chain of fixed
    // link offsets; 1 for a prismatic joint. No margin enters it: a clearance
    // is a distance between the bodies less the margins of their pair, so it
    // changes no faster than the bodies themselves move (a margin grown into
    // the reach would only shorten every certified step, for a global margin
    // even where no pair uses it).
    s.bound.assign(s.dimension, 0.0);
    for (std::size_t a = 0; a < s.arms.size(); ++a) {
        const Arm& arm = s.arms[a];
        const RobotArm& robot = *arm.arm;
        const std::vector<double> zero(arm.dof, 0.0);
        const auto frames = robot.calculate_link_frames(zero);
        const Frame flange = flange_of(robot, zero);
        // Offsets between consecutive link frames, then to the flange.
        std::vector<double> step(frames.size(), 0.0);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame& next = i + 1 < frames.size() ? frames[i + 1] : flange;
            step[i] = (next.translation() - frames[i].translation()).norm();
        }
        // A prismatic joint stretches the offset across it by up to its travel.
        std::vector<std::size_t> link_of_joint;  // movable joint -> link frame index
        std::vector<JointType> types;
        if (auto solver = robot.solver()) {
            const auto& joints = solver->chain().joints;
            for (std::size_t j = 0; j < joints.size(); ++j) {
                if (joints[j].type == JointType::Fixed) continue;
                link_of_joint.push_back(j + 1);
                types.push_back(joints[j].type);
            }
        } else {
            types = robot.get_joint_types();
            for (std::size_t j = 0; j < types.size(); ++j) link_of_joint.push_back(j + 1);
        }
        const auto lo = robot.get_min_position();
        const auto hi = robot.get_max_position();
        for (std::size_t k = 0; k < types.size() && k < arm.dof; ++k) {
            if (types[k] == JointType::Prismatic) {
                s.bound[arm.offset + k] = 1.0;
                const std::size_t at = link_of_joint[k] - 1;  // the offset into its frame
                const double travel = std::max(std::abs(lo[k]), std::abs(hi[k]));
                if (at < step.size()) step[at] += std::isfinite(travel) ? travel : 1e6;
            }
        }
        for (std::size_t k = 0; k < types.size() && k < arm.dof; ++k) {
            if (types[k] == JointType::Prismatic) continue;
            const std::size_t from = link_of_joint[k];
            double largest = 0.0;
            for (const Body& body : s.bodies) {
                if (body.arm != a) continue;
                std::size_t to;
                if (body.attach >= 0) {
                    if (std::size_t(body.attach) < from) continue;
                    to = std::size_t(body.attach);
                } else {
                    to = frames.size();  // the flange
                }
                double along = 0.0;
                for (std::size_t i = from; i < to; ++i) along += step[i];
                if (body.attach == -2) along += robot.get_flange_to_tcp().translation().norm();
                // The farthest point of the piece from its attach frame's origin.
                const double farthest =
                    body.piece.kind == Kind::Sphere || body.piece.kind == Kind::Capsule
                        ? std::max(body.local_a.norm(), body.local_b.norm()) + body.piece.radius
                        : body.local.translation().norm() + body.piece.farthest;
                const double reach = along + farthest;
                largest = std::max(largest, reach);
            }
            s.bound[arm.offset + k] = largest;
        }
    }
}

FclChecker::~FclChecker() = default;

std::size_t FclChecker::dimension() const { return impl_->dimension; }

std::vector<double> FclChecker::motion_bound() const { return impl_->bound; }

void FclChecker::set_closed_form(bool enabled) { impl_->closed_form = enabled; }

bool FclChecker::collides_with_obstacles(std::span<const double> q) const {
    const Impl& s = *impl_;
    check_state(q, s.dimension);
    std::lock_guard lock(s.mutex);
    s.place(q, s.scratch);
    return s.obstacle_hit(s.scratch);
}

bool FclChecker::is_valid(std::span<const double> q) const {
    const Impl& s = *impl_;
    check_state(q, s.dimension);
    std::lock_guard lock(s.mutex);
    s.place(q, s.scratch);
    if (s.obstacles_first) {
        if (s.obstacle_hit(s.scratch)) return false;
        if (!s.self_hit(s.scratch)) return true;
        s.obstacles_first = false;
        return false;
    }
    if (s.self_hit(s.scratch)) return false;
    if (!s.obstacle_hit(s.scratch)) return true;
    s.obstacles_first = true;
    return false;
}

// What touches: the same pairs as is_valid, each tested on its own (none of
// the culling, which never changes an answer), until one is within its margin.
std::string FclChecker::contact(std::span<const double> q) const {
    const Impl& s = *impl_;
    check_state(q, s.dimension);
    std::lock_guard lock(s.mutex);
    State& state = s.scratch;
    s.place(q, state);
    const auto robot = [&](std::size_t arm) {
        const RobotArm& r = *s.arms[arm].arm;
        return r.name.empty() ? "the " + r.model + " robot" : "the robot \"" + r.name + "\"";
    };
    const auto body = [&](std::size_t g) {
        const Group& group = s.groups[g];
        const std::size_t links = s.arms[group.arm].arm->number_joints + 1;
        return group.index == 0       ? std::string("the base")
               : group.index < links  ? "link " + std::to_string(group.index)
               : group.index == links ? std::string("the end effector")
                                      : std::string("the item");
    };
    for (const auto& pair : s.group_pairs) {
        const Group& x = s.groups[pair.i];
        const Group& y = s.groups[pair.j];
        s.place_pieces(pair.i, state);
        s.place_pieces(pair.j, state);
        const std::size_t row = y.last - y.first;
        for (std::size_t i = x.first; i < x.last; ++i)
            for (std::size_t j = y.first; j < y.last; ++j) {
                const double margin =
                    s.pairs[pair.first + (i - x.first) * row + (j - y.first)].margin;
                if (!pair_within(state.bodies[i], state.bodies[j], margin, s.closed_form)) continue;
                if (x.arm == y.arm)
                    return body(pair.i) + " and " + body(pair.j) + " of " + robot(x.arm);
                return body(pair.i) + " of " + robot(x.arm) + " and " + body(pair.j) + " of " +
                       robot(y.arm);
            }
    }
    // An obstacle by its name, found by the prepared obstacle its piece belongs to.
    const auto obstacle = [&](const Placed* placed) -> std::string {
        std::vector<const CompiledObstacle*> known;
        for (const auto& c : s.compiled) known.push_back(c.get());
        if (s.shared)
            for (const auto& [key, entry] : s.shared->impl_->entries)
                known.push_back(entry.compiled.get());
        for (const CompiledObstacle* c : known)
            if (!c->pieces.empty() && placed->piece >= c->pieces.data() &&
                placed->piece < c->pieces.data() + c->pieces.size())
                return c->name.empty() ? "an obstacle" : "the obstacle \"" + c->name + "\"";
        return "an obstacle or a robot that does not move";
    };
    std::size_t g = 0;
    if (const Placed* touched = s.obstacle_contact(state, g))
        return body(g) + " of " + robot(s.groups[g].arm) + " and " + obstacle(touched);
    if (s.fixed_hit) return "the base of a planned robot and a robot that does not move";
    return {};
}

}  // namespace tarvox::collision
