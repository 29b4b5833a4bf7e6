#pragma once

// The obstacles in their tree, and our own walks over such trees (their
// nodes' boxes tested inline).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "object_pool.hpp"
#include "obstacle_tree.hpp"
#include "pieces.hpp"
#include "tarvox/collision/fcl_checker.hpp"

#pragma GCC visibility push(hidden)
namespace tarvox::collision::detail {

// An axis-aligned box as FCL's AABB keeps it, tested inline (FCL's own
// operations are calls into its library, a good part of a check's time when
// made for every piece).
struct Aabb {
    Eigen::Vector3d lo, hi;
    // Whether it meets the other box, as fcl::AABB::overlap decides.
    bool overlaps(const fcl::AABBd& o) const {
        return !((lo.array() > o.max_.array()).any() || (hi.array() < o.min_.array()).any());
    }
    // The squared distance to the other box (zero where they meet).
    double squared_distance(const fcl::AABBd& o) const {
        return (lo - o.max_).cwiseMax(o.min_ - hi).cwiseMax(0.0).squaredNorm();
    }
};

using TreeNode = ObstacleTree::Node;

// Calls `visit` with each object under `node` whose box meets `box`, until it
// returns true (then true). The walk FCL's collide makes over its tree, with
// the box test inline: among the few obstacles of a cell that walk was most
// of a body's test, a call into the library per node for its box test.
template <class Visit>
bool walk(const TreeNode* node, const Aabb& box, Visit& visit) {
    if (!box.overlaps(node->bv)) return false;
    if (node->isLeaf()) return visit(static_cast<fcl::CollisionObjectd*>(node->data));
    return walk(node->children[0], box, visit) || walk(node->children[1], box, visit);
}

// Calls `visit` with each object under `node` whose box lies within
// `reach()` of `box` (asked anew at every node: the visits shrink it), the
// nearer of two subtrees first, until it returns true (then true): FCL's
// distance walk, with its box distances inline.
template <class Reach, class Visit>
bool walk_near(const TreeNode* node, const Aabb& box, Reach& reach, Visit& visit) {
    const double r = reach();
    if (box.squared_distance(node->bv) > r * r) return false;
    if (node->isLeaf()) return visit(static_cast<fcl::CollisionObjectd*>(node->data));
    const TreeNode* first = node->children[0];
    const TreeNode* second = node->children[1];
    if (box.squared_distance(second->bv) < box.squared_distance(first->bv))
        std::swap(first, second);
    return walk_near(first, box, reach, visit) || walk_near(second, box, reach, visit);
}

}  // namespace tarvox::collision::detail
#pragma GCC visibility pop

namespace tarvox::collision {

struct CompiledObstacle {
    std::string name;  // for failure messages (FclChecker::contact)
    Frame origin;
    double safety_margin{0.0};
    std::vector<detail::Piece> pieces;
};

struct [[gnu::visibility("hidden")]] ObstacleSet::Impl {
    // A piece placed at its obstacle's pose: the object of its tree entry
    // (whose user data is `placed`), at a fixed address, and its leaf.
    struct Slot final : detail::TreeObject {
        Slot(const detail::Piece& piece, const Frame& origin, double margin);
        detail::Placed placed;
        ObstacleTree::Node* leaf{nullptr};
        // The slot of a tree leaf's entry.
        static Slot& of(const ObstacleTree::Node* leaf) {
            return static_cast<Slot&>(*static_cast<fcl::CollisionObjectd*>(leaf->data));
        }
    };
    struct Entry {
        std::shared_ptr<const CompiledObstacle> compiled;
        std::vector<detail::ObjectPool<Slot>::Ptr> slots;
    };
    // The slots' memory (kept until every entry is gone): a walk over the
    // tree reads the slots of the leaves it meets, which lie side by side
    // when made one after another.
    detail::ObjectPool<Slot> slot_pool;
    std::unordered_map<const void*, Entry> entries;
    ObstacleTree tree{[](ObstacleTree::Node* leaf) { Slot::of(leaf).leaf = leaf; }};
    std::uint64_t version{0};

    // The slots of an obstacle, not yet in the tree.
    Entry make_entry(std::shared_ptr<const CompiledObstacle> compiled);
    // The tree's entry of a slot: its object's box, and the object as FCL's
    // tree holds it (the walks read it back so).
    static std::pair<fcl::AABBd, void*> tree_entry(Slot & slot) {
        return {slot.box(), static_cast<fcl::CollisionObjectd*>(&slot)};
    }
};

}  // namespace tarvox::collision
