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
    // Where given: the pairs only a search can settle go here, for after
    // every other pair (one of which may show a contact for far less).
    std::vector<Deferred>* deferred{nullptr};
    std::size_t group{0};
};

// Whether a body's pieces come within their margins of an obstacle of the
// tree (every object in a tree is a TreeObject holding its placed piece).
bool hits_obstacle(const fcl::CollisionObjectd* object, CollideContext& ctx) {
    const auto* entry = static_cast<const Placed*>(object->getUserData());
    const fcl::AABBd& box = static_cast<const TreeObject*>(object)->box();
    for (std::size_t k = 0; k < ctx.count && !ctx.hit; ++k) {
        const Placed& piece = ctx.pieces[k];
        if (ctx.count > 1 && !ctx.boxes[k].overlaps(box)) continue;
        const double margin = ctx.global + piece.margin + entry->margin;
        if (!ctx.deferred) {
            ctx.hit = pair_within(piece, *entry, margin, ctx.closed_form);
        } else if (const auto within = pair_bounds_within(piece, *entry, margin, ctx.closed_form)) {
            ctx.hit = *within;
        } else {
            ctx.deferred->push_back({&piece, entry, margin, ctx.group});
        }
    }
    return ctx.hit;
}

}  // namespace

ObstacleSet::Impl::Slot::Slot(const Piece& piece, const Frame& origin, double margin)
    : TreeObject(piece.geometry, to_fcl(origin)) {
    placed.place(piece, origin, margin);
    set_aabb(grown(placed.box(), placed.margin));
    setUserData(&placed);
}

ObstacleSet::Impl::Entry ObstacleSet::Impl::make_entry(
    std::shared_ptr<const CompiledObstacle> compiled) {
    Entry entry;
    for (const Piece& piece : compiled->pieces)
        entry.slots.push_back(slot_pool.make_ptr(piece, compiled->origin, compiled->safety_margin));
    entry.compiled = std::move(compiled);
    return entry;
}

ObstacleSet::ObstacleSet() : impl_(std::make_unique<Impl>()) {}

ObstacleSet::~ObstacleSet() = default;

std::shared_ptr<ObstacleSet> ObstacleSet::copy() const {
    auto other = std::make_shared<ObstacleSet>();
    std::vector<std::pair<const void*, std::shared_ptr<const CompiledObstacle>>> all;
    all.reserve(impl_->entries.size());
    for (const auto& [key, entry] : impl_->entries) all.emplace_back(key, entry.compiled);
    other->put(all);  // one top-down build of the whole tree
    other->impl_->version = impl_->version + 1;
    return other;
}

void ObstacleSet::put(const void* key, std::shared_ptr<const CompiledObstacle> compiled) {
    if (!compiled) throw TarvoxError(kCategory, "A compiled obstacle is missing.");
    Impl::Entry entry = impl_->make_entry(std::move(compiled));
    erase(key);
    for (const auto& slot : entry.slots) {
        const auto [box, data] = Impl::tree_entry(*slot);
        slot->leaf = impl_->tree.insert(box, data);
    }
    impl_->entries.emplace(key, std::move(entry));
    ++impl_->version;
}

void ObstacleSet::put(
    const std::vector<std::pair<const void*, std::shared_ptr<const CompiledObstacle>>>& many) {
    for (const auto& [key, compiled] : many) {
        if (!compiled) throw TarvoxError(kCategory, "A compiled obstacle is missing.");
        erase(key);
    }
    std::vector<Impl::Slot*> slots;
    std::vector<std::pair<fcl::AABBd, void*>> boxes;
    for (const auto& [key, compiled] : many) {
        const auto [at, fresh] = impl_->entries.try_emplace(key, impl_->make_entry(compiled));
        if (!fresh) throw TarvoxError(kCategory, "An obstacle is put twice at once.");
        for (const auto& slot : at->second.slots) {
            slots.push_back(slot.get());
            boxes.push_back(Impl::tree_entry(*slot));
        }
    }
    const auto leaves = impl_->tree.insert_all(boxes);
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i]->leaf = leaves[i];
    ++impl_->version;
}

void ObstacleSet::erase(const void* key) {
    auto at = impl_->entries.find(key);
    if (at == impl_->entries.end()) return;
    for (const auto& slot : at->second.slots)
        if (slot->leaf) impl_->tree.remove(slot->leaf);  // (none if putting it failed)
    impl_->entries.erase(at);
    ++impl_->version;
}

std::size_t ObstacleSet::size() const { return impl_->entries.size(); }

std::uint64_t ObstacleSet::version() const { return impl_->version; }

std::shared_ptr<const CompiledObstacle> compile_obstacle(const Obstacle& obstacle) {
    check_obstacle(obstacle);
    auto compiled = std::make_shared<CompiledObstacle>();
    compiled->name = obstacle.name;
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
    state.deferred.clear();
    // The body that met an obstacle last goes first: states checked one
    // after another mostly collide for the same reason, and among obstacles
    // at an arm's reach it is mostly the same link that meets them.
    const std::size_t first = state.obstacle_group < groups.size() ? state.obstacle_group : 0;
    for (std::size_t n = 0; n < groups.size(); ++n) {
        const std::size_t g = n == 0 ? first : (n <= first ? n - 1 : n);
        const Group& group = groups[g];
        // The base: no motion changes its contacts with the obstacles.
        if (group.fixed || !near_obstacles(g, state, 0.0)) continue;
        // A body one joint turns: the obstacles its sweep's sector lists.
        const auto* near = swept_obstacles(g, state);
        if (near && near->empty()) continue;
        place_pieces(g, state);
        set_group_box(group, state);
        CollideContext ctx{&state.bodies[group.first],
                           &state.boxes[group.first],
                           group.last - group.first,
                           global,
                           closed_form,
                           false,
                           &state.deferred,
                           g};
        const Aabb box{query.box().min_, query.box().max_};
        if (near) {
            // Those the walk would meet: their boxes meet the body's.
            for (fcl::CollisionObjectd* object : *near) {
                if (!box.overlaps(static_cast<const TreeObject*>(object)->box())) continue;
                if (hits_obstacle(object, ctx)) {
                    state.obstacle_group = g;
                    return true;
                }
            }
            continue;
        }
        auto visit = [&](fcl::CollisionObjectd* object) { return hits_obstacle(object, ctx); };
        for (const auto* t : trees) {
            const TreeNode* root = t->root();
            if (root && walk(root, box, visit)) {
                state.obstacle_group = g;
                return true;
            }
        }
    }
    for (const Deferred& d : state.deferred) {
        if (pair_searched_within(*d.piece, *d.obstacle, d.margin)) {
            state.obstacle_group = d.group;
            return true;
        }
    }
    return false;
}

const Placed* FclChecker::Impl::obstacle_contact(State& state, std::size_t& group_index) const {
    state.boxes.resize(bodies.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        if (group.fixed) continue;
        place_pieces(g, state);
        set_group_box(group, state);
        CollideContext ctx{&state.bodies[group.first], &state.boxes[group.first],
                           group.last - group.first, global, closed_form};
        const Placed* touched = nullptr;
        auto visit = [&](fcl::CollisionObjectd* object) {
            if (!hits_obstacle(object, ctx)) return false;
            touched = static_cast<const Placed*>(object->getUserData());
            return true;
        };
        const Aabb box{query.box().min_, query.box().max_};
        for (const auto* t : trees) {
            const TreeNode* root = t->root();
            if (root && walk(root, box, visit)) {
                group_index = g;
                return touched;
            }
        }
    }
    return nullptr;
}

}  // namespace tarvox::collision
