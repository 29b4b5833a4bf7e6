/*
 * Turns robots into the arms to check, builds each arm's collision bodies, and places them at a
 * joint configuration. add_arm_bodies groups each arm's pieces into one body per link, plus one
 * for the end effector and one for the item, each with a bounding sphere in its attach frame. It
 * also records whether each link still matches the model data. place then computes every planned
 * arm's link, flange and TCP frames and moves the group sphere centres into the world. It only
 * records the frame for each group, so place_pieces can place a group's pieces later, the first
 * time a check needs them at that state.
 */
#include "arm_chain.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "checker_impl.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/robots/catalogue.hpp"
#include "tarvox/robots/robot.hpp"

namespace tarvox::collision {
namespace detail {

std::vector<std::shared_ptr<RobotArm>> arms_of(const std::shared_ptr<Robot>& robot) {
    // A robot that is itself an arm yields just that arm. Otherwise sub-robots are walked depth
    // first, starting from nullptr, until next_sub_robot returns null. Any robot along the way
    // that has neither arms nor sub-robots with arms throws.
    if (!robot) throw TarvoxError(kCategory, "A robot for collision checking is missing.");
    std::vector<std::shared_ptr<RobotArm>> arms;
    if (auto arm = std::dynamic_pointer_cast<RobotArm>(robot)) {
        arms.push_back(arm);
        return arms;
    }
    for (auto sub = robot->next_sub_robot(nullptr); sub; sub = robot->next_sub_robot(sub)) {
        auto inner = arms_of(sub);
        arms.insert(arms.end(), inner.begin(), inner.end());
    }
    if (arms.empty()) {
        throw TarvoxError(kCategory, "Robot '" + robot->name + "' has no arm to check.");
    }
    return arms;
}

Frame flange_of(const RobotArm& arm, const std::vector<double>& q) {
    // Composing with the inverse of flange-to-TCP strips that transform off the forward kinematics
    // result, which leaves the flange pose.
    return arm.forward_kinematics(q) * arm.get_flange_to_tcp().inverse();
}

namespace {

// Whether an obstacle is the model's capsule (a Capsule's floats to within
// `tolerance`, either end first).
bool is_model_piece(const Obstacle& o, const robots::CollisionCapsule& c, double tolerance) {
    const auto* capsule = o.collision.get_if<Capsule>();
    // The radius is compared first, so a capsule of a different size is rejected before any end
    // points are computed.
    if (!capsule || std::abs(double(capsule->radius) - c.radius) > tolerance) return false;
    // The capsule's axis is the origin's z column, and its ends lie half the length either side of
    // the origin. For example, length 0.4 at translation (0,0,1) with identity rotation gives ends
    // (0,0,0.8) and (0,0,1.2).
    const Eigen::Vector3d axis = o.origin.linear().col(2) * (0.5 * double(capsule->length));
    const Eigen::Vector3d a = o.origin.translation() - axis;
    const Eigen::Vector3d b = o.origin.translation() + axis;
    return ((a - c.a).norm() < tolerance && (b - c.b).norm() < tolerance) ||
           ((a - c.b).norm() < tolerance && (b - c.a).norm() < tolerance);
}

// Whether an obstacle is the model's convex piece: the same triangles, and each
// vertex (placed by the obstacle's origin) within `tolerance` of the model's.
bool is_model_piece(const Obstacle& o, const Convex& c, double tolerance) {
    const auto* convex = o.collision.get_if<Convex>();
    // Triangles must be equal index for index, and vertices are then compared in the same order,
    // so a reordered mesh does not match.
    if (!convex || convex->vertices.size() != c.vertices.size() || convex->triangles != c.triangles)
        return false;
    for (std::size_t k = 0; k < c.vertices.size(); ++k)
        if ((o.origin * convex->vertices[k] - c.vertices[k]).norm() >= tolerance) return false;
    return true;
}

// Whether the obstacles of a link are exactly the pieces (capsules and convex)
// the model data gives it, in any order (to within a micrometre, as a
// Capsule's floats or vertices set from Python hold them). Their safety
// margins do not matter: they are not applied within the arm.
bool is_model_link(const std::vector<const Obstacle*>& obstacles,
                   const std::vector<robots::CollisionPiece>& pieces) {
    // Matching is greedy: each obstacle takes the first unmatched piece it fits. Equal counts
    // together with every obstacle matched mean every piece is used exactly once.
    if (obstacles.size() != pieces.size()) return false;
    constexpr double tolerance = 1e-6;
    std::vector<bool> matched(pieces.size(), false);
    for (const Obstacle* o : obstacles) {
        // Any obstacle not used for collision makes the link differ from the model.
        if (!o->for_collision) return false;
        bool found = false;
        for (std::size_t k = 0; k < pieces.size() && !found; ++k) {
            found = !matched[k] &&
                    std::visit([&](const auto& p) { return is_model_piece(*o, p, tolerance); },
                               pieces[k]);
            if (found) matched[k] = true;
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace
}  // namespace detail

using namespace detail;

void FclChecker::Impl::add_arm_bodies(std::size_t index) {
    Arm& entry = arms[index];
    const RobotArm& arm = *entry.arm;
    // One frame per joint plus the base, so 6 joints give link frames 0..6.
    const std::size_t links = arm.number_joints + 1;
    // The link obstacles link by link (a link's pieces are one group).
    arm.check_bodies();
    // link_of[k] is used directly as an index into by_link, so each value must be below links.
    const auto link_of = arm.link_obstacle_links();
    std::vector<std::vector<const Obstacle*>> by_link(links);
    for (std::size_t k = 0; k < link_of.size(); ++k)
        by_link[link_of[k]].push_back(&arm.link_obstacles[k]);
    entry.model_link.assign(links, false);
    // If the arm has no collision model, or its body count is not one per link, every link stays
    // marked as not matching the model.
    if (const auto* model = arm.collision_model(); model && model->bodies.size() == links) {
        for (std::size_t i = 0; i < links; ++i)
            entry.model_link[i] = is_model_link(by_link[i], model->bodies[i]);
    }

    auto add = [&](const std::vector<const Obstacle*>& obstacles, std::size_t position,
                   int attach) {
        Group group;
        group.arm = index;
        group.index = position;
        group.attach = attach;
        // Only link 0 counts as fixed. The end effector (-1) and the item (-2) move with the
        // flange and TCP.
        group.fixed = attach == 0;
        group.first = bodies.size();
        for (const Obstacle* obstacle : obstacles) {
            // Every obstacle is checked, including those not used for collision, which are then
            // skipped.
            check_obstacle(*obstacle);
            if (!obstacle->for_collision) continue;
            for (auto& piece : make_pieces(obstacle->collision.value())) {
                Body body;
                body.arm = index;
                body.attach = attach;
                // This is the index the group will have when it is pushed at the end. An empty
                // group adds no bodies, so nothing refers to an index that is never pushed.
                body.group = groups.size();
                body.local = obstacle->origin;
                const Eigen::Vector3d axis = obstacle->origin.linear().col(2) * piece.half_length;
                body.local_a = obstacle->origin.translation() - axis;
                body.local_b = obstacle->origin.translation() + axis;
                // A hull piece replaces the axis ends with its bounding capsule's ends and also
                // keeps its bounding sphere's centre.
                if (piece.hull) {
                    body.local_a = obstacle->origin * piece.bound.a;
                    body.local_b = obstacle->origin * piece.bound.b;
                    body.local_centre = obstacle->origin * piece.centre;
                }
                body.piece = std::move(piece);
                body.margin = obstacle->safety_margin;
                bodies.push_back(std::move(body));
            }
        }
        group.last = bodies.size();
        // A link with no collision pieces gets no group. Group indices then skip it, while
        // group.index still records its place along the arm.
        if (group.first == group.last) return;
        // The bounding sphere: around the middle of the pieces' box, out to the
        // farthest point of any piece (its margin included).
        fcl::AABBd box;
        bool first = true;
        for (std::size_t b = group.first; b < group.last; ++b) {
            const Body& body = bodies[b];
            const fcl::AABBd piece_box =
                body.piece.kind == Kind::Sphere || body.piece.kind == Kind::Capsule
                    ? segment_box(body.local_a, body.local_b, body.piece.radius)
                    : world_box(body.piece, body.local);
            // The first piece's box starts the union, so an empty default box never enters it.
            box = first ? piece_box : box + piece_box;
            first = false;
        }
        // The centre is the middle of the union box, not the smallest enclosing sphere. The radius
        // then reaches the farthest point of any piece, including its margin.
        group.centre = 0.5 * (box.min_ + box.max_);
        for (std::size_t b = group.first; b < group.last; ++b) {
            const Body& body = bodies[b];
            double reach;
            if (body.piece.kind == Kind::Sphere || body.piece.kind == Kind::Capsule) {
                reach = std::max((body.local_a - group.centre).norm(),
                                 (body.local_b - group.centre).norm()) +
                        body.piece.radius;
            } else {
                // A hull or mesh piece contributes the distance to its own bounding sphere's
                // centre plus that sphere's reach.
                reach = (body.local * body.piece.centre - group.centre).norm() + body.piece.reach;
            }
            group.radius = std::max(group.radius, reach + body.margin);
        }
        groups.push_back(group);
    };
    // Links attach to their own frame. The end effector uses -1 (flange) at position n+1, and the
    // item uses -2 (TCP) at n+2.
    for (std::size_t i = 0; i < links; ++i) add(by_link[i], i, int(i));
    if (auto ee = arm.get_end_effector()) add({&*ee}, links, -1);
    if (auto item = arm.get_item()) add({&*item}, links + 1, -2);
}

void FclChecker::Impl::place(std::span<const double> q, State& state) const {
    // The same configuration placed into an already sized state is reused as it is, so a repeated
    // check of one state costs nothing here.
    if (state.bodies.size() == bodies.size() && state.placed_at.size() == q.size() &&
        std::equal(q.begin(), q.end(), state.placed_at.begin()))
        return;
    state.placed_at.assign(q.begin(), q.end());
    state.bodies.resize(bodies.size());
    state.centres.resize(groups.size());
    state.frames.resize(groups.size());
    state.ready.resize(groups.size());
    state.links.resize(arms.size());
    std::size_t g = 0;
    for (std::size_t a = 0; a < arms.size(); ++a) {
        const Arm& arm = arms[a];
        // Planned arms come before fixed ones, so the first unplanned arm ends the loop.
        if (!arm.planned) break;
        const RobotArm& robot = *arm.arm;
        std::vector<Rigid>& links = state.links[a];
        Rigid flange;
        links.clear();
        // The compiled chain walks the joints from the base. Each joint first applies its origin
        // offset and then its own motion. Fixed joints consume no joint value, so value advances
        // only for prismatic and turning joints.
        if (arm.compiled) {
            Rigid T = arm.base;
            links.push_back(T);
            const double* value = q.data() + arm.offset;
            for (const CompiledJoint& joint : arm.joints) {
                T.t += T.R * joint.origin.t;
                if (joint.origin_turns) T.R = T.R * joint.origin.R;
                if (joint.type == JointType::Prismatic) {
                    T.t += T.R * (joint.axis * *value++);
                } else if (joint.type != JointType::Fixed) {
                    joint.turn(T.R, *value++);
                }
                links.push_back(T);
            }
            flange = T * arm.flange;
        } else {
            // Only this arm's slice of q, from offset for dof values, is handed to the arm's own
            // kinematics.
            state.q.assign(q.begin() + arm.offset, q.begin() + arm.offset + arm.dof);
            for (const Frame& f : robot.calculate_link_frames(state.q))
                links.push_back(Rigid::of(f));
            flange = Rigid::of(flange_of(robot, state.q));
        }
        // The flange and the TCP after the links (no push_back below: the
        // pieces keep pointers into the vector).
        const std::size_t count = links.size();
        links.push_back(flange);
        links.push_back(flange * arm.flange_to_tcp);
        // g carries on from the previous arm, because groups are stored arm by arm in the same
        // order as arms.
        for (; g < groups.size() && groups[g].arm == a; ++g) {
            const Group& group = groups[g];
            // count is the number of link frames, so an attach index at or past it names a link
            // the kinematics did not produce.
            if (group.attach >= 0 && std::size_t(group.attach) >= count)
                throw TarvoxError(kCategory, "A body of robot '" + robot.name +
                                                 "' belongs to a link the robot does not have.");
            // Non-negative attach values select a link frame. -1 selects the flange at
            // links[count], and anything else (-2) selects the TCP at links[count + 1].
            const Rigid& at = group.attach >= 0    ? links[std::size_t(group.attach)]
                              : group.attach == -1 ? links[count]
                                                   : links[count + 1];
            state.centres[g] = at * group.centre;
            state.frames[g] = &at;
            // Clearing ready makes place_pieces place this group again at the new state, but only
            // if a check reaches it.
            state.ready[g] = 0;
        }
    }
}

// Places the pieces of a body at the state that place() set up (once per state).
void FclChecker::Impl::place_pieces(std::size_t g, State& state) const {
    if (state.ready[g]) return;
    // Marking the group ready before placing means each group's pieces are placed at most once per
    // placed state.
    state.ready[g] = 1;
    const Group& group = groups[g];
    const Rigid& at = *state.frames[g];
    for (std::size_t b = group.first; b < group.last; ++b) {
        const Body& body = bodies[b];
        Placed& placed = state.bodies[b];
        if (body.piece.kind == Kind::Sphere || body.piece.kind == Kind::Capsule) {
            // Only the axis ends are needed for the closed forms; the pose
            // is made when a pair goes to FCL.
            placed.piece = &body.piece;
            placed.margin = body.margin;
            placed.a = at * body.local_a;
            placed.b = at * body.local_b;
            placed.centre = 0.5 * (placed.a + placed.b);
            placed.pose_at = &at;
            placed.pose_local = &body.local;
            placed.pose_ready = false;
        } else if (body.piece.hull) {
            // Likewise: the bounding capsule and sphere now, the pose (for
            // GJK) when a pair's bounds meet.
            placed.piece = &body.piece;
            placed.margin = body.margin;
            placed.a = at * body.local_a;
            placed.b = at * body.local_b;
            placed.centre = at * body.local_centre;
            placed.pose_at = &at;
            placed.pose_local = &body.local;
            placed.pose_ready = false;
        } else {
            // Other pieces get their full pose now, from the attach frame composed with the
            // piece's local frame.
            placed.place(body.piece, at.frame() * body.local, body.margin);
        }
    }
}

}  // namespace tarvox::collision
