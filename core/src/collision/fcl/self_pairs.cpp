#include "self_pairs.hpp"

#include <algorithm>
#include <optional>

#include "checker_impl.hpp"
#include "piece_pairs.hpp"

namespace tarvox::collision {
namespace detail {

JoinedBodies joined_bodies(const RobotArm& arm, const std::vector<bool>& present) {
    const std::size_t links = arm.number_joints + 1;
    JoinedBodies result;
    result.passable.assign(links + 2, false);
    for (std::size_t k = 0; k < result.passable.size(); ++k) result.passable[k] = !present[k];
    // An arm with model data has its joined links listed (or found touching at
    // rest): a zero-length link may still carry a housing there.
    if (arm.collision_model()) return result;
    // The joint that moves each link frame (1..n), known from the chain (or a
    // subclass's full list of joint types); without either no link counts as
    // of zero length.
    std::vector<JointType> types;
    if (auto solver = arm.solver()) {
        for (const auto& joint : solver->chain().joints) types.push_back(joint.type);
    } else if (arm.joint_types.size() == arm.number_joints) {
        types = arm.joint_types;
    }
    if (types.size() != arm.number_joints) return result;
    const std::vector<double> zero(arm.degrees_of_freedom, 0.0);
    const auto frames = arm.calculate_link_frames(zero);
    const Frame flange = flange_of(arm, zero);
    for (std::size_t k = 0; k < links && k < frames.size(); ++k) {
        const Frame& next = k + 1 < frames.size() ? frames[k + 1] : flange;
        // A prismatic joint moves the next frame away from this one.
        const bool stretches = k < types.size() && types[k] == JointType::Prismatic;
        if (!stretches && (next.translation() - frames[k].translation()).norm() < 1e-9)
            result.passable[k] = true;
    }
    return result;
}

}  // namespace detail

using namespace detail;

// Gives a pair of link bodies of one arm one to three revolute joints apart a
// table of bounds over one of the joints between (joint_table.hpp), when
// their pieces are all hulls or round and some are hulls.
void FclChecker::Impl::add_joint_table(GroupPair& pair) const {
    const Group* x = &groups[pair.i];
    const Group* y = &groups[pair.j];
    const Arm& arm = arms[x->arm];
    const std::size_t links = arm.model_link.size();
    if (!arm.compiled || !arm.planned || x->index >= links || y->index >= links) return;
    // (Groups come in link order: the pair's piece pairs run over x's pieces
    // first, as the table's do.)
    if (x->index >= y->index) return;
    const std::size_t apart = y->index - x->index;
    if (apart < 1 || apart > 3) return;
    auto revolute = [&](std::size_t link) {
        const JointType type = arm.joints[link - 1].type;
        return type == JointType::Revolute || type == JointType::Continuous;
    };
    const std::size_t after = x->index + 1;
    for (std::size_t link = after; link <= y->index; ++link)
        if (!revolute(link)) return;
    auto pieces_of = [&](const Group& group, std::vector<LinkPiece>& out) {
        for (std::size_t b = group.first; b < group.last; ++b) {
            const Body& body = bodies[b];
            LinkPiece p;
            if (body.piece.hull) {
                p.hull = body.piece.hull;
                p.rotation = body.local.linear();
                p.translation = body.local.translation();
            } else if (body.piece.kind == Kind::Capsule || body.piece.kind == Kind::Sphere) {
                p.a = body.local_a;
                p.b = body.local_b;
                p.radius = body.piece.radius;
            } else {
                return false;
            }
            out.push_back(p);
        }
        return true;
    };
    std::vector<LinkPiece> first, second;
    if (!pieces_of(*x, first) || !pieces_of(*y, second)) return;
    // Round pieces alone are cheaper to test than to tabulate.
    const auto has_hull = [](const std::vector<LinkPiece>& pieces) {
        return std::any_of(pieces.begin(), pieces.end(),
                           [](const auto& p) { return bool(p.hull); });
    };
    if (!has_hull(first) && !has_hull(second)) return;
    auto frame_of = [&](std::size_t link) {
        const CompiledJoint& joint = arm.joints[link - 1];
        return JointFrame{joint.origin.R, joint.origin.t, joint.axis};
    };
    // The place of the joint after `link` among the arm's values (fixed
    // joints take none).
    auto value_of = [&](std::size_t link) {
        std::size_t value = 0;
        for (std::size_t k = 0; k + 1 < link; ++k)
            if (arm.joints[k].type != JointType::Fixed) ++value;
        return value;
    };
    const RobotArm& robot = *arm.arm;
    const auto lower = robot.get_min_position(), upper = robot.get_max_position();
    const JointFrame joint = frame_of(after);
    // The first body in the frame after that joint, at zero, swept about the
    // joint's axis.
    const auto sweep_first_body = [&] {
        const Eigen::Matrix3d Rt = joint.rotation.transpose();
        for (LinkPiece& p : first) {
            p.rotation = Rt * p.rotation;
            p.translation = Rt * (p.translation - joint.translation);
            p.a = Rt * (p.a - joint.translation);
            p.b = Rt * (p.b - joint.translation);
        }
        return JointFrame{Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), joint.axis};
    };
    // The joint the table runs over, and the sweeps.
    std::size_t value = value_of(after);
    JointFrame turning = joint;
    std::optional<JointFrame> sweep_second, sweep_first;
    std::size_t swept = 0;
    double swept_sign = 1.0;
    if (apart == 3) {
        // Three joints between: the first body swept about the first, the
        // second about the last, and the table over the one between.
        sweep_first = sweep_first_body();
        turning = frame_of(after + 1);
        value = value_of(after + 1);
        sweep_second = frame_of(y->index);
    } else if (apart == 2) {
        // Two joints between: one body is swept through every turn of the
        // joint next to it, the one whose pieces lie nearer that joint's
        // axis (a wrist's flange round its own axis, a base round the
        // vertical one), and the table runs over the other joint.
        const JointFrame next = frame_of(y->index);
        const double reach_second = JointTable::reach_from_axis(
            second, JointFrame{Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), next.axis});
        if (reach_second <= JointTable::reach_from_axis(first, joint)) {
            sweep_second = next;
            swept = value_of(y->index);
        } else {
            sweep_first = sweep_first_body();
            turning = next;
            swept = value;
            swept_sign = -1.0;
            value = value_of(y->index);
        }
    }
    if (value >= lower.size() || value >= upper.size()) return;
    pair.table = JointTable::shared(first, turning, lower[value], upper[value], second,
                                    sweep_second, sweep_first);
    pair.value = arm.offset + value;
    pair.sectors = pair.table->has_sectors();
    pair.swept = arm.offset + swept;
    pair.swept_sign = swept_sign;
    for (std::size_t k = pair.first; k < pair.last; ++k)
        pair.table_margin = std::max(pair.table_margin, pairs[k].margin);
}

bool FclChecker::Impl::self_hit(State& state) const {
    if (fixed_hit) return true;
    state.near.resize(bodies.size());
    // First the piece pairs a sector of their table finds overlapping
    // throughout, one load each: in the order below, pairs before them might
    // each need GJK to be found apart.
    for (const auto& group_pair : group_pairs) {
        if (!group_pair.sectors || !closed_form) continue;
        const JointTable::Bounds table =
            group_pair.table->bounds_at(state.placed_at[group_pair.value], false);
        const double limit = with_slack(group_pair.table_margin);
        if (!table.row || table.row[0] > limit) continue;
        const JointTable::Sector sector = group_pair.table->sector_at(
            state.placed_at[group_pair.value], group_pair.swept_value(state.placed_at), false);
        const std::size_t count = group_pair.last - group_pair.first;
        for (std::size_t n = 0; n < count; ++n) {
            const std::size_t k = table.order[n];
            if (table.row[1 + k] > limit) break;
            if (JointTable::overlapping(sector.bound(k, false))) return true;
        }
    }
    for (const auto& group_pair : group_pairs) {
        const double reach = group_pair.reach;
        const Eigen::Vector3d& ci = state.centres[group_pair.i];
        const Eigen::Vector3d& cj = state.centres[group_pair.j];
        if ((ci - cj).squaredNorm() > reach * reach) continue;
        const JointTable::Bounds table =
            group_pair.table && closed_form
                ? group_pair.table->bounds_at(state.placed_at[group_pair.value])
                : JointTable::Bounds{};
        const double* bounds = table.row;
        if (bounds && bounds[0] > with_slack(group_pair.table_margin)) continue;
        // Found when a piece pair first needs it.
        std::optional<JointTable::Sector> sector;
        const Group& x = groups[group_pair.i];
        const Group& y = groups[group_pair.j];
        // The pieces are placed when a pair first needs them: the sectors'
        // bounds pass over most pairs of a body pair with a table.
        bool placed = false;
        // The pairs run over x's pieces, and for each over y's.
        const std::size_t row = y.last - y.first;
        // Whether x's piece i and y's piece j, pair k of the body pair, come
        // within their margin.
        auto hit = [&](std::size_t i, std::size_t j, std::size_t k) {
            const Pair& pair = pairs[group_pair.first + k];
            const bool sectors = bounds && group_pair.sectors;
            if (sectors) {
                if (!sector)
                    sector = group_pair.table->sector_at(state.placed_at[group_pair.value],
                                                         group_pair.swept_value(state.placed_at));
                // A bound known already first (one load, where the pieces'
                // spheres need both placed); one not known yet is computed
                // below for the pairs whose spheres meet only. Pieces that
                // overlap throughout the sector are within any margin.
                const double known = sector->bound(k, false);
                if (known > with_slack(pair.margin)) return false;
                if (JointTable::overlapping(known)) return true;
            }
            if (!placed) {
                place_pieces(group_pair.i, state);
                place_pieces(group_pair.j, state);
                placed = true;
            }
            const Placed& a = state.bodies[i];
            const Placed& b = state.bodies[j];
            // Two pieces' own spheres apart: a far cheaper test than FCL's
            // narrow phase, which bodies of several convex pieces would
            // otherwise meet for every pair of near bodies.
            const double reach = with_slack(a.piece->reach + b.piece->reach + pair.margin);
            if ((a.centre - b.centre).squaredNorm() > reach * reach) return false;
            if (sectors) {
                const double bound = sector->bound(k);
                if (bound > with_slack(pair.margin)) return false;
                if (JointTable::overlapping(bound)) return true;
            }
            return pair_within(a, b, pair.margin, closed_form);
        };
        if (bounds) {
            // The pairs whose bounds may be within the largest margin, least
            // bound first.
            const std::size_t count = (x.last - x.first) * row;
            const double limit = with_slack(group_pair.table_margin);
            for (std::size_t n = 0; n < count; ++n) {
                const std::size_t k = table.order[n];
                const double bound = bounds[1 + k];
                if (bound > limit) break;
                if (bound > with_slack(pairs[group_pair.first + k].margin)) continue;
                if (hit(x.first + k / row, y.first + k % row, k)) return true;
            }
            continue;
        }
        place_pieces(group_pair.i, state);
        place_pieces(group_pair.j, state);
        placed = true;
        mark_near(x.first, x.last, cj, y.radius, group_pair.extra, 0.0, state);
        mark_near(y.first, y.last, ci, x.radius, group_pair.extra, 0.0, state);
        for (std::size_t i = x.first; i < x.last; ++i) {
            if (!state.near[i]) continue;
            for (std::size_t j = y.first; j < y.last; ++j) {
                if (!state.near[j]) continue;
                if (hit(i, j, (i - x.first) * row + (j - y.first))) return true;
            }
        }
    }
    return false;
}

}  // namespace tarvox::collision
