#pragma once

// The checker's state: its arms, bodies and their pairs, its obstacles, and
// the scratch a check places the bodies in; and the small helpers every part
// of a check shares.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <fcl/geometry/shape/sphere.h>

#include "arm_chain.hpp"
#include "obstacle_set.hpp"
#include "pieces.hpp"
#include "swept_bodies.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/collision/fcl_checker.hpp"
#include "tarvox/collision/joint_table.hpp"

#pragma GCC visibility push(hidden)
namespace tarvox::collision::detail {

// A pair of a body's piece and an obstacle left for a search (GJK), the
// margin it is tested with and the body's group.
struct Deferred {
    const Placed* piece;
    const Placed* obstacle;
    double margin;
    std::size_t group;
};

// Per-state scratch: the bodies placed at the state.
struct State {
    std::vector<Placed> bodies;
    // The configuration the bodies are placed at (checks of one state, such as
    // is_valid then clearance at a segment's end, place it once).
    std::vector<double> placed_at;
    // Per planned arm: its link frames, then the flange and the TCP (the
    // placed round pieces point into them for their poses).
    std::vector<std::vector<Rigid>> links;
    std::vector<double> q;
    std::vector<Eigen::Vector3d> centres;  // of the groups' bounding spheres
    // Per group: the frame its pieces are attached to, and whether they are
    // placed yet (place_pieces: a body far from everything is never placed).
    std::vector<const Rigid*> frames;
    std::vector<char> ready;
    std::vector<Aabb> boxes;  // of the pieces, grown by their margins
    // Per piece, for the body pair at hand: whether it comes near the other body.
    std::vector<char> near;
    // The body (group) that met an obstacle last: obstacle_hit asks it first.
    std::size_t obstacle_group{0};
    // The pairs of bodies and obstacles that obstacle_hit leaves for last.
    std::vector<Deferred> deferred;
};

inline void check_state(std::span<const double> q, std::size_t dimension) {
    if (q.size() != dimension) {
        throw TarvoxError(kCategory, "The joint position has " + std::to_string(q.size()) +
                                         " values, but the checked robots have " +
                                         std::to_string(dimension) + " joints.");
    }
    for (double v : q) {
        if (!std::isfinite(v)) {
            throw TarvoxError(kCategory, "The joint position holds a value that is not finite.");
        }
    }
}

// A little above x (a distance): bounding volumes are rounded otherwise than
// the exact tests, so a pair is culled only when its bound clears the limit by
// far more than rounding; culling then never changes an answer.
inline double with_slack(double x) { return x * (1.0 + 1e-9) + 1e-9; }

// Marks in state.near the pieces of body x that may come within `within` of
// body y (centre and radius of its bounding sphere, its pieces' margins
// included), on top of the margins of their pairs (the pieces' own and
// `extra`): a piece whose bounding sphere is farther from y's needs no test
// against any of y's pieces. A body of one piece is left to the bodies' test.
inline void mark_near(std::size_t first, std::size_t last, const Eigen::Vector3d& centre,
                      double radius, double extra, double within, State& state) {
    if (last - first == 1) {
        state.near[first] = 1;
        return;
    }
    for (std::size_t b = first; b < last; ++b) {
        const Placed& p = state.bodies[b];
        const double reach = with_slack(p.piece->reach + p.margin + radius + extra + within);
        state.near[b] = (p.centre - centre).squaredNorm() <= reach * reach;
    }
}

}  // namespace tarvox::collision::detail
#pragma GCC visibility pop

namespace tarvox::collision {

struct [[gnu::visibility("hidden")]] FclChecker::Impl {
    std::vector<detail::Arm> arms;      // planned arms first, then fixed ones
    std::vector<detail::Body> bodies;   // pieces of the planned arms, group by group
    std::vector<detail::Group> groups;  // the planned arms' bodies, arm by arm
    std::size_t dimension{0};
    double global{0.0};
    bool closed_form{true};
    std::vector<double> bound;

    std::vector<detail::Piece> obstacle_pieces;  // obstacles and fixed-robot bodies
    std::vector<std::shared_ptr<const CompiledObstacle>> compiled;  // kept alive
    std::vector<detail::Placed> obstacles;
    std::vector<std::unique_ptr<detail::TreeObject>> tree_objects;
    ObstacleTree tree;  // of tree_objects
    // The environment's obstacles, shared with other checkers; the clearances
    // remembered below hold for its version `set_version` only.
    std::shared_ptr<const ObstacleSet> shared;
    mutable std::uint64_t set_version{0};
    // The obstacle trees to query: the own one, and the shared one if any.
    std::vector<const ObstacleTree*> trees;

    // Piece pairs checked among the planned arms, with their margins, grouped
    // by the pair of bodies they belong to: pairs[first, last) for a body pair
    // whose bounding spheres are `reach` apart when none of them can touch.
    struct Pair {
        std::size_t i, j;
        double margin;
    };
    std::vector<Pair> pairs;
    struct GroupPair {
        std::size_t i{0}, j{0};
        double reach{0.0};
        std::size_t first{0}, last{0};
        double extra{0.0};  // the pair margin on top of the pieces' own (the global margin or 0)
        // Two links one to three joints apart: bounds of their distance
        // over the value of one joint between them (q[value]), and the
        // largest margin of the pair's piece pairs.
        std::shared_ptr<const JointTable> table;
        std::size_t value{0};
        double table_margin{0.0};
        // With one body swept by the table: the bounds per sector of the
        // swept joint q[swept], which turns the swept body by swept_sign
        // times its value as the table sees it (the first body, seen from
        // the link after the joint, turns the other way).
        bool sectors{false};
        std::size_t swept{0};
        double swept_sign{1.0};
        double swept_value(const std::vector<double>& q) const { return swept_sign * q[swept]; }
    };
    std::vector<GroupPair> group_pairs;

    // The bases of the planned arms against the bodies of fixed robots: neither
    // moves, so that is decided once (a base is not checked against obstacles).
    bool fixed_hit{false};
    double fixed_clearance{std::numeric_limits<double>::infinity()};

    // The bodies that one revolute joint alone turns, and per group the index
    // of its entry there (-1 for none); the entries' lists are made by checks.
    mutable std::vector<detail::SweptBody> swept_bodies;
    std::vector<int> swept_body_of;
    mutable detail::State sweep_scratch;  // a swept body placed at a sector's middle

    // The query object handed to the tree; its box is set per body. The tree's
    // query interface takes a mutable object, hence the lock.
    std::shared_ptr<fcl::Sphered> query_shape{std::make_shared<fcl::Sphered>(0.0)};
    mutable detail::TreeObject query{query_shape, fcl::Transform3d::Identity()};
    mutable std::mutex mutex;
    mutable detail::State scratch;
    // Whether is_valid asks the obstacles before the arm's own pairs: the
    // part that found the last collision goes first (states checked one
    // after another, along a segment or round a node of a search, mostly
    // collide for the same reason, and either part may cost the more).
    mutable bool obstacles_first{false};

    // The last clearances computed, as balls in joint space: a clearance c at
    // q leaves at least c - displacement bound of (q' - q) at q'. Checks along
    // a path (certification, then the blends and the validation of the same
    // path) ask about neighbouring states in turn, so a few recent ones answer
    // many questions.
    struct Ball {
        std::vector<double> q;
        double clearance;
    };
    static constexpr std::size_t cache_size = 16;
    mutable std::vector<Ball> cache;
    mutable std::size_t cache_next{0};

    double distance(std::span<const double> q, double enough) const;

    void add_joint_table(GroupPair & pair) const;
    void add_arm_bodies(std::size_t index);
    void place(std::span<const double> q, detail::State & state) const;
    void place_pieces(std::size_t g, detail::State & state) const;
    // Whether a body's bounding sphere, grown by the global margin, may meet the
    // box of an obstacle tree (with `within` to spare).
    bool may_reach(std::size_t g, const detail::State& state, const fcl::AABBd& box, double within)
        const;
    bool near_obstacles(std::size_t g, const detail::State& state, double within) const;
    // Sets up `swept_bodies` from the bodies placed at rest.
    void add_swept_bodies(const detail::State& at_rest);
    // The obstacles body g may meet at the state, as its sweep's sector lists
    // them; null where it has none (the body is not swept, or too many
    // obstacles lie near its sweep): then the obstacle trees tell.
    const std::vector<fcl::CollisionObjectd*>* swept_obstacles(std::size_t g,
                                                               const detail::State& state) const;
    void set_group_box(const detail::Group& group, detail::State& state) const;
    bool self_hit(detail::State & state) const;
    bool obstacle_hit(detail::State & state) const;
    // The first obstacle piece a moving body meets (its group in `group`), or
    // null: each body tested on its own, for a failure message.
    const detail::Placed* obstacle_contact(detail::State & state, std::size_t & group) const;
};

inline bool FclChecker::Impl::may_reach(std::size_t g, const detail::State& state,
                                        const fcl::AABBd& box, double within) const {
    // The box of the sphere holds the boxes of the body's pieces grown by their
    // margins and the global one (set_group_box).
    const Eigen::Vector3d r = Eigen::Vector3d::Constant(groups[g].radius + global);
    const Eigen::Vector3d& c = state.centres[g];
    const double limit = detail::with_slack(within);
    return detail::Aabb{c - r, c + r}.squared_distance(box) <= limit * limit;
}

// Whether a body may come within `within` of anything in the obstacle trees
// (their boxes hold all they hold).
inline bool FclChecker::Impl::near_obstacles(std::size_t g, const detail::State& state,
                                             double within) const {
    for (const auto* t : trees) {
        const auto* root = t->root();
        if (root && may_reach(g, state, root->bv, within)) return true;
    }
    return false;
}

}  // namespace tarvox::collision
