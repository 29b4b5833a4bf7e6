#include <algorithm>
#include <cmath>
#include <limits>

#include "checker_impl.hpp"
#include "piece_pairs.hpp"

namespace tarvox::collision {

using namespace detail;

namespace {

struct DistanceContext {
    const Placed* pieces;
    const Aabb* boxes;  // their boxes, grown by the global and their own margins
    std::size_t count;
    double global;
    bool closed_form;
    double best{std::numeric_limits<double>::infinity()};
};

// Takes the distance of a body's pieces to an obstacle of the tree, less
// their margins, into ctx.best; true once that is zero.
bool nears_obstacle(const fcl::CollisionObjectd* object, DistanceContext& ctx) {
    const auto* entry = static_cast<const Placed*>(object->getUserData());
    const fcl::AABBd& box = static_cast<const TreeObject*>(object)->box();
    for (std::size_t k = 0; k < ctx.count; ++k) {
        const Placed& piece = ctx.pieces[k];
        const double margins = ctx.global + piece.margin + entry->margin;
        // The boxes, grown by the margins, are no farther apart than the pieces
        // less the margins.
        const double beyond = with_slack(ctx.best);
        if (ctx.boxes[k].squared_distance(box) > beyond * beyond) continue;
        if (pair_lower_bound(piece, *entry) - margins >= ctx.best) continue;
        const double d =
            pair_distance(piece, *entry, ctx.closed_form, ctx.best + margins) - margins;
        ctx.best = std::min(ctx.best, d);
        if (d <= 0.0) return true;
    }
    return false;
}

}  // namespace

double FclChecker::Impl::distance(std::span<const double> q, double enough) const {
    place(q, scratch);
    // Pairs at least `enough` apart need no exact distance: start from it.
    double best = std::min(enough, fixed_clearance);
    if (best <= 0.0) return best;
    scratch.near.resize(bodies.size());
    for (const auto& group_pair : group_pairs) {
        // The bounding spheres' distance less the margins bounds every piece pair.
        const Eigen::Vector3d& ci = scratch.centres[group_pair.i];
        const Eigen::Vector3d& cj = scratch.centres[group_pair.j];
        if ((ci - cj).norm() - group_pair.reach >= best) continue;
        // Nodes the checks filled only: a clearance meets pairs a check passes
        // over by their spheres, and filling their nodes would cost it more
        // than the bounds save.
        const JointTable::Bounds table =
            group_pair.table && closed_form
                ? group_pair.table->bounds_at(scratch.placed_at[group_pair.value], false)
                : JointTable::Bounds{};
        const double* bounds = table.row;
        if (bounds && bounds[0] - group_pair.table_margin >= best) continue;
        const JointTable::Sector sector =
            bounds && group_pair.sectors
                ? group_pair.table->sector_at(scratch.placed_at[group_pair.value],
                                              group_pair.swept_value(scratch.placed_at), false)
                : JointTable::Sector{};
        const Group& gx = groups[group_pair.i];
        const Group& gy = groups[group_pair.j];
        place_pieces(group_pair.i, scratch);
        place_pieces(group_pair.j, scratch);
        const std::size_t row = gy.last - gy.first;
        // The distance of x's piece i and y's piece j, pair k of the body
        // pair, taken into the best so far; false once that is zero.
        auto nearer = [&](std::size_t i, std::size_t j, std::size_t k) {
            const Pair& pair = pairs[group_pair.first + k];
            const Placed& x = scratch.bodies[i];
            const Placed& y = scratch.bodies[j];
            if (pair_lower_bound(x, y) - pair.margin >= best) return true;
            if (sector.bound(k, false) - pair.margin >= best) return true;
            // Beyond the best so far the exact value does not matter.
            best =
                std::min(best, pair_distance(x, y, closed_form, best + pair.margin) - pair.margin);
            return best > 0.0;
        };
        if (bounds) {
            // Least bound first, up to the first that no margin brings below
            // the best so far.
            const std::size_t count = (gx.last - gx.first) * row;
            for (std::size_t n = 0; n < count; ++n) {
                const std::size_t k = table.order[n];
                const double bound = bounds[1 + k];
                if (bound - group_pair.table_margin >= best) break;
                if (bound - pairs[group_pair.first + k].margin >= best) continue;
                if (!nearer(gx.first + k / row, gy.first + k % row, k)) return best;
            }
            continue;
        }
        // Pieces whose bounding sphere is at least `best` from the other body's
        // (best only shrinks below).
        mark_near(gx.first, gx.last, cj, gy.radius, group_pair.extra, best, scratch);
        mark_near(gy.first, gy.last, ci, gx.radius, group_pair.extra, best, scratch);
        for (std::size_t i = gx.first; i < gx.last; ++i) {
            if (!scratch.near[i]) continue;
            for (std::size_t j = gy.first; j < gy.last; ++j) {
                if (!scratch.near[j]) continue;
                if (!nearer(i, j, (i - gx.first) * row + (j - gy.first))) return best;
            }
        }
    }
    scratch.boxes.resize(bodies.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        if (group.fixed || !near_obstacles(g, scratch, best)) continue;
        place_pieces(g, scratch);
        // Seeded with the best so far: farther pairs need no exact distance.
        set_group_box(group, scratch);
        DistanceContext ctx{&scratch.bodies[group.first],
                            &scratch.boxes[group.first],
                            group.last - group.first,
                            global,
                            closed_form,
                            best};
        // A box farther than the best so far holds nothing nearer.
        const Aabb box{query.box().min_, query.box().max_};
        auto reach = [&] { return with_slack(ctx.best); };
        auto visit = [&](fcl::CollisionObjectd* object) { return nears_obstacle(object, ctx); };
        for (const auto* t : trees) {
            const TreeNode* root = t->root();
            if (root && walk_near(root, box, reach, visit)) break;
        }
        best = std::min(best, ctx.best);
        if (best <= 0.0) return best;
    }
    return best;
}

double FclChecker::clearance(std::span<const double> q) const {
    const Impl& s = *impl_;
    check_state(q, s.dimension);
    std::lock_guard lock(s.mutex);
    return s.distance(q, std::numeric_limits<double>::infinity());
}

double FclChecker::clearance_up_to(std::span<const double> q, double enough) const {
    const Impl& s = *impl_;
    check_state(q, s.dimension);
    std::lock_guard lock(s.mutex);
    // Nothing to gain below zero (the answer is then exact anyway).
    if (!(enough > 0.0)) return s.distance(q, std::numeric_limits<double>::infinity());
    // Remembered clearances do not hold once the shared obstacles changed.
    if (s.shared && s.shared->version() != s.set_version) {
        s.cache.clear();
        s.cache_next = 0;
        s.set_version = s.shared->version();
    }
    // A recent ball that proves `enough` (newest first: the likeliest).
    for (std::size_t k = 0; k < s.cache.size(); ++k) {
        const Impl::Ball& ball = s.cache[(s.cache_next + s.cache.size() - 1 - k) % s.cache.size()];
        double moved = 0.0;
        for (std::size_t i = 0; i < q.size() && moved < ball.clearance; ++i)
            moved += std::abs(q[i] - ball.q[i]) * s.bound[i];
        const double left = ball.clearance - moved;
        if (left >= enough) return left;
    }
    // Computed to twice what is asked: the ball then also answers for the
    // states around this one.
    const double found = s.distance(q, enough * 2.0);
    if (found > 0.0 && std::isfinite(found)) {
        if (s.cache.size() < Impl::cache_size) {
            s.cache.push_back({{q.begin(), q.end()}, found});
            s.cache_next = s.cache.size() % Impl::cache_size;
        } else {
            Impl::Ball& slot = s.cache[s.cache_next];
            slot.q.assign(q.begin(), q.end());
            slot.clearance = found;
            s.cache_next = (s.cache_next + 1) % Impl::cache_size;
        }
    }
    return found;
}

}  // namespace tarvox::collision
