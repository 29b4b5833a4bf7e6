#include "swept_bodies.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "checker_impl.hpp"
#include "piece_pairs.hpp"

namespace tarvox::collision {

using namespace detail;

namespace {

// A piece's bounding capsule as placed (ends and radius): its own for a
// round piece, that of its hull, else its bounding sphere.
void capsule_of(const Placed& p, Eigen::Vector3d& a, Eigen::Vector3d& b, double& r) {
    if (p.round() || p.piece->hull) {
        a = p.a;
        b = p.b;
        r = p.round() ? p.piece->radius : p.piece->bound.radius;
    } else {
        a = b = p.centre;
        r = p.piece->reach;
    }
}

// Whether a piece is met through a bound of its own (an octree, a depth map,
// a mesh's hierarchy), whose distances cost more than a list saves.
bool costly(const Piece& piece) {
    return piece.large || piece.kind == Kind::Octree || piece.kind == Kind::HeightField;
}

}  // namespace

void FclChecker::Impl::add_swept_bodies(const State& at_rest) {
    swept_body_of.assign(groups.size(), -1);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        const Arm& arm = arms[group.arm];
        if (group.fixed || group.attach < 1 || !arm.planned || !arm.compiled) continue;
        const std::size_t attach = std::size_t(group.attach);
        if (attach > arm.joints.size()) continue;
        // The joints up to the body's link frame: one revolute, the rest fixed.
        std::size_t movable = 0, turning = 0;
        for (std::size_t j = 0; j < attach; ++j) {
            if (arm.joints[j].type == JointType::Fixed) continue;
            ++movable;
            turning = j;
        }
        const JointType type = arm.joints[turning].type;
        if (movable != 1 || (type != JointType::Revolute && type != JointType::Continuous))
            continue;
        // Its axis in the world, as place() turns the link frames about it.
        Rigid T = arm.base;
        for (std::size_t j = 0; j <= turning; ++j) {
            T.t += T.R * arm.joints[j].origin.t;
            if (arm.joints[j].origin_turns) T.R = T.R * arm.joints[j].origin.R;
        }
        SweptBody body;
        body.group = g;
        body.value = arm.offset;  // the arm's first movable joint
        body.point = T.t;
        body.axis = (T.R * arm.joints[turning].axis).normalized();
        // The pieces' extent from the axis and along it (a point's distance
        // from a line is convex along a segment: the ends bound it).
        bool first = true;
        for (std::size_t b = group.first; b < group.last; ++b) {
            const Placed& p = at_rest.bodies[b];
            Eigen::Vector3d ends[2];
            double r;
            capsule_of(p, ends[0], ends[1], r);
            for (const Eigen::Vector3d& e : ends) {
                const Eigen::Vector3d d = e - body.point;
                const double along = d.dot(body.axis);
                body.radius = std::max(body.radius, (d - along * body.axis).norm() + r);
                body.lowest = first ? along - r : std::min(body.lowest, along - r);
                body.highest = first ? along + r : std::max(body.highest, along + r);
                first = false;
            }
            body.margin = std::max(body.margin, global + p.margin);
        }
        body.lists.resize(SweptBody::sectors);
        body.filled.assign(SweptBody::sectors, 0);
        swept_body_of[g] = int(swept_bodies.size());
        swept_bodies.push_back(std::move(body));
    }
}

const std::vector<fcl::CollisionObjectd*>* FclChecker::Impl::swept_obstacles(
    std::size_t g, const State& state) const {
    if (!closed_form || swept_body_of[g] < 0) return nullptr;
    SweptBody& body = swept_bodies[std::size_t(swept_body_of[g])];
    const double v = state.placed_at[body.value];
    if (!(std::abs(v) <= SweptBody::largest)) return nullptr;
    const std::uint64_t version = shared ? shared->version() : 0;
    if (!body.ready || body.version != version) {
        // The obstacles near the whole sweep: those whose boxes (grown by
        // their margins) meet the box of the cylinder round the axis that
        // holds it, grown by the body's margins.
        body.ready = true;
        body.version = version;
        body.near.clear();
        std::fill(body.filled.begin(), body.filled.end(), 0);
        const Eigen::Vector3d ends[2] = {body.point + body.lowest * body.axis,
                                         body.point + body.highest * body.axis};
        const Eigen::Vector3d disc =
            body.radius *
            (Eigen::Vector3d::Ones() - body.axis.cwiseAbs2()).cwiseMax(0.0).cwiseSqrt();
        const Eigen::Vector3d grow =
            disc + Eigen::Vector3d::Constant(with_slack(body.margin) + 1e-6);
        const Aabb box{ends[0].cwiseMin(ends[1]) - grow, ends[0].cwiseMax(ends[1]) + grow};
        auto visit = [&](fcl::CollisionObjectd* object) {
            body.near.push_back(object);
            return body.near.size() > SweptBody::most;
        };
        bool many = false;
        for (const auto* t : trees) {
            const TreeNode* root = t->root();
            if (root && walk(root, box, visit)) many = true;
        }
        body.usable = !many;
    }
    if (!body.usable) return nullptr;
    // The sector of the value: [-pi + k w, -pi + (k + 1) w) for a whole turn
    // in `sectors` steps of w, counted from a few turns below (so that the
    // count is positive and its truncation its floor: std::floor is a call).
    constexpr double width = 2.0 * std::numbers::pi / double(SweptBody::sectors);
    constexpr double below = 4.0 * double(SweptBody::sectors);  // four turns, beyond `largest`
    static_assert(SweptBody::largest + std::numbers::pi < 4.0 * 2.0 * std::numbers::pi);
    const auto step = static_cast<std::size_t>((v + std::numbers::pi) * (1.0 / width) + below);
    const std::size_t k = step % SweptBody::sectors;
    if (!body.filled[k]) {
        // The body at the sector's middle: within the sector each of its
        // points lies at most its distance from the axis times half the
        // sector's angle from there (the arc's length; a little more, for
        // the rounding of the sector read from the value). An obstacle farther
        // than that on top of the pair's margin from every piece is met
        // nowhere in the sector.
        body.filled[k] = 1;
        std::vector<fcl::CollisionObjectd*>& list = body.lists[k];
        list.clear();
        std::vector<double> q(dimension, 0.0);
        q[body.value] = -std::numbers::pi + (double(k) + 0.5) * width;
        place(q, sweep_scratch);
        sweep_scratch.ready[g] = 0;
        place_pieces(g, sweep_scratch);
        const double moved = body.radius * (0.5 * width + 1e-9) + 1e-6;
        const Group& group = groups[g];
        for (fcl::CollisionObjectd* object : body.near) {
            const auto* obstacle = static_cast<const Placed*>(object->getUserData());
            bool may_meet = false;
            for (std::size_t b = group.first; b < group.last && !may_meet; ++b) {
                const Placed& piece = sweep_scratch.bodies[b];
                if (costly(*piece.piece) || costly(*obstacle->piece)) {
                    may_meet = true;
                    break;
                }
                const double limit = with_slack(global + piece.margin + obstacle->margin + moved);
                if (pair_lower_bound(piece, *obstacle) > limit) continue;
                may_meet = pair_distance(piece, *obstacle, true, limit) <= limit;
            }
            if (may_meet) list.push_back(object);
        }
    }
    return &body.lists[k];
}

}  // namespace tarvox::collision
