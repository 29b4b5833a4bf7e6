#pragma once

// FCL's dynamic AABB tree of an environment's obstacles, kept shallow while
// obstacles come and go one at a time.
//
// FCL inserts a leaf next to the nearest one and never rebalances: obstacles
// added in order (along a line, row by row) make a chain as long as their
// count, and every insertion walks it. FCL offers whole-tree builds
// (balanceTopdown, the manager's setup) but no rule for when to make them,
// and one whenever the tree grows too deep would cost O(n) per insertion. So
// an insertion that lands deeper than the tree's size allows rebuilds one
// subtree on its path, the lowest that is too deep for its own size (the rule
// of scapegoat trees, Galperin and Rivest 1993), with FCL's own top-down
// build: no leaf lies deeper than about twice the least possible depth, at
// O(log² n) amortised per insertion (a rebuild of s leaves costs O(s log s)
// and comes after Ω(s) insertions below its root), with no pause for a
// rebuild of the whole. Removals never deepen the tree; it is built anew once
// it has lost half its leaves.
//
// FCL allocates each node on its own. Nodes made one insertion at a time lie
// scattered among everything else allocated meanwhile (the obstacles' own
// objects), and a walk over them misses the cache at most steps: checks over
// 100,000 spheres put in one by one took 15-30 % longer than over the same
// tree laid out afresh, whose shape was no better. So the tree counts the
// leaves put in or taken out one at a time since it was last laid out or built
// from fresh leaves, and compact() makes every node anew, one after another in
// the order a walk meets them.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include <fcl/broadphase/detail/hierarchy_tree.h>
#include <fcl/math/bv/AABB.h>

namespace tarvox::collision {

class ObstacleTree {
public:
    using Fcl = fcl::detail::HierarchyTree<fcl::AABBd>;
    using Node = Fcl::NodeType;

    ObstacleTree();
    ObstacleTree(const ObstacleTree&) = delete;
    ObstacleTree& operator=(const ObstacleTree&) = delete;

    //! Puts an entry in; the leaf returned is its node until it is removed.
    Node* insert(const fcl::AABBd& box, void* data);
    //! Puts entries in at once: into an empty tree by one top-down build, else
    //! one by one. Their leaves, in order.
    std::vector<Node*> insert_all(const std::vector<std::pair<fcl::AABBd, void*>>& entries);
    //! Takes out the entry of a leaf that insert or insert_all returned.
    void remove(Node* leaf);

    //! Whether leaves put in or taken out one at a time since the tree was
    //! last compacted or built from fresh leaves make up an eighth of it
    //! (and number at least a few dozen).
    bool scattered() const;
    //! Makes every node anew, together in memory in depth-first order (each
    //! node, then its first subtree, then its second), with the same shape and
    //! boxes, and frees the old ones: O(n). Calls `moved` with each new leaf
    //! (it holds the entry of an old one, which is gone).
    void compact(const std::function<void(Node*)>& moved);

    //! The tree as FCL holds it, for walks over its nodes.
    const Fcl& fcl() const { return tree_; }
    std::size_t size() const { return tree_.size(); }
    //! The length of the longest path from the root to a leaf (0 for at most one entry).
    std::size_t height() const { return tree_.getMaxHeight(); }
    //! The greatest depth a leaf may have in a tree of `count` entries.
    static std::size_t depth_limit(std::size_t count);

private:
    Fcl tree_;
    std::size_t peak_{0};     // the most entries since the last whole build
    std::size_t changed_{0};  // single insertions and removals since the last layout

    void build_whole();
    // Builds the subtree under `node` anew, top-down.
    void rebuild(Node* node);
};

}  // namespace tarvox::collision
