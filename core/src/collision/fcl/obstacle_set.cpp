#include "obstacle_set.hpp"

#include "checker_impl.hpp"
#include "piece_pairs.hpp"
#include "tarvox/base/error.hpp"

namespace tarvox::collision {

using namespace detail;

namespace {

// A body's pieces against the obstacles the tree finds near the body's box.
struct CollideContext {
    const Placed* pieces;  // the body's placed pieces
    const Aabb* boxes;     // their boxes, grown by the global and their own margins
    std::size_t count;
    double global;
    bool closed_form;
    bool hit{false};
};

// Whether a body's pieces come within their margins of an obstacle of the
// tree (every object in a tree is a TreeObject holding its placed piece).
bool hits_obstacle(const fcl::CollisionObjectd* object, CollideContext& ctx) {
    const auto* entry = static_cast<const Placed*>(object->getUserData());
    const fcl::AABBd& box = static_cast<const TreeObject*>(object)->box();
    for (std::size_t k = 0; k < ctx.count && !ctx.hit; ++k) {
        const Placed& piece = ctx.pieces[k];
        if (ctx.count > 1 && !ctx.boxes[k].overlaps(box)) continue;
        if (pair_within(piece, *entry, ctx.global + piece.margin + entry->margin, ctx.closed_form))
            ctx.hit = true;
    }
    return ctx.hit;
}

}  // namespace

ObstacleSet::Impl::Entry ObstacleSet::Impl::make_entry(
    std::shared_ptr<const CompiledObstacle> compiled) {
    Entry entry;
    for (const Piece& piece : compiled->pieces) {
        auto slot = std::make_unique<Slot>();
        Placed& o = slot->placed;
        o.place(piece, compiled->origin, compiled->safety_margin);
        slot->object = std::make_unique<TreeObject>(piece.geometry, to_fcl(o.pose));
        slot->object->set_aabb(grown(o.box(), o.margin));
        slot->object->setUserData(&o);
        entry.slots.push_back(std::move(slot));
    }
    entry.compiled = std::move(compiled);
    return entry;
}

ObstacleSet::ObstacleSet() : impl_(std::make_unique<Impl>()) {}

ObstacleSet::~ObstacleSet() = default;

std::shared_ptr<ObstacleSet> ObstacleSet::copy() const {
    auto other = std::make_shared<ObstacleSet>();
    std::vector<fcl::CollisionObjectd*> objects;
    for (const auto& [key, entry] : impl_->entries) {
        auto& made = other->impl_->entries[key] = Impl::make_entry(entry.compiled);
        for (const auto& slot : made.slots) objects.push_back(slot->object.get());
    }
    // One top-down build of the whole tree.
    other->impl_->tree.registerObjects(objects);
    other->impl_->tree.setup();
    other->impl_->version = impl_->version + 1;
    return other;
}

void ObstacleSet::put(const void* key, std::shared_ptr<const CompiledObstacle> compiled) {
    if (!compiled) throw TarvoxError(kCategory, "A compiled obstacle is missing.");
    Impl::Entry entry = Impl::make_entry(std::move(compiled));
    erase(key);
    for (const auto& slot : entry.slots) impl_->tree.registerObject(slot->object.get());
    impl_->entries.emplace(key, std::move(entry));
    ++impl_->version;
}

void ObstacleSet::erase(const void* key) {
    auto at = impl_->entries.find(key);
    if (at == impl_->entries.end()) return;
    for (const auto& slot : at->second.slots) impl_->tree.unregisterObject(slot->object.get());
    impl_->entries.erase(at);
    ++impl_->version;
}

std::size_t ObstacleSet::size() const { return impl_->entries.size(); }

std::uint64_t ObstacleSet::version() const { return impl_->version; }

std::shared_ptr<const CompiledObstacle> compile_obstacle(const Obstacle& obstacle) {
    check_obstacle(obstacle);
    auto compiled = std::make_shared<CompiledObstacle>();
    compiled->origin = obstacle.origin;
    compiled->safety_margin = obstacle.safety_margin;
    if (obstacle.for_collision) compiled->pieces = make_pieces(obstacle.collision.value());
    return compiled;
}

// Sets the query's box to a body's: its pieces' boxes grown by their margins
// (each kept in state.boxes for the pieces' own test), the same numbers as
// grown(piece.box(), ...) and their union give. A piece with a hull is boxed
// by its bounding capsule: a few centimetres looser than the hull's own box,
// but it needs no pose, and the pair test that follows a box's overlap begins
// with that capsule anyway.
void FclChecker::Impl::set_group_box(const Group& group, State& state) const {
    Eigen::Vector3d lo = Eigen::Vector3d::Zero(), hi = Eigen::Vector3d::Zero();
    for (std::size_t b = group.first; b < group.last; ++b) {
        const Placed& piece = state.bodies[b];
        const Eigen::Vector3d by = Eigen::Vector3d::Constant(global + piece.margin);
        Aabb& box = state.boxes[b];
        if (piece.round() || piece.piece->hull) {
            const Eigen::Vector3d r = Eigen::Vector3d::Constant(
                piece.round() ? piece.piece->radius : piece.piece->bound.radius);
            box.lo = (piece.a.cwiseMin(piece.b) - r) - by;
            box.hi = (piece.a.cwiseMax(piece.b) + r) + by;
        } else {
            const fcl::AABBd world = world_box(*piece.piece, piece.get_pose());
            box.lo = world.min_ - by;
            box.hi = world.max_ + by;
        }
        lo = b == group.first ? box.lo : lo.cwiseMin(box.lo);
        hi = b == group.first ? box.hi : hi.cwiseMax(box.hi);
    }
    query.set_aabb(lo, hi);
}

bool FclChecker::Impl::obstacle_hit(State& state) const {
    state.boxes.resize(bodies.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        // The base: no motion changes its contacts with the obstacles.
        if (group.fixed || !near_obstacles(g, state, 0.0)) continue;
        place_pieces(g, state);
        set_group_box(group, state);
        CollideContext ctx{&state.bodies[group.first], &state.boxes[group.first],
                           group.last - group.first, global, closed_form};
        const Aabb box{query.box().min_, query.box().max_};
        auto visit = [&](fcl::CollisionObjectd* object) { return hits_obstacle(object, ctx); };
        for (const auto* t : trees) {
            const TreeNode* root = t->getTree().getRoot();
            if (root && walk(root, box, visit)) return true;
        }
    }
    return false;
}

}  // namespace tarvox::collision
