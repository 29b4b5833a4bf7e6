#pragma once

// A dynamic AABB tree of obstacles, kept shallow while obstacles come and go
// one at a time, its nodes together in memory.
//
// Insertions and removals are those of FCL's dynamic AABB tree (a leaf goes
// in beside the leaf nearest it, its ancestors' boxes grown; a removed leaf's
// sibling takes its parent's place), and whole builds its top-down build
// (split at the median along the longest side). FCL's tree never rebalances:
// obstacles added in order (along a line, row by row) make a chain as long as
// their count, and every insertion walks it. A rebuild whenever the tree grows
// too deep would cost O(n) per insertion. So an insertion that lands deeper
// than the tree's size allows rebuilds one subtree on its path, the lowest
// that is too deep for its own size (the rule of scapegoat trees, Galperin and
// Rivest 1993): no leaf lies deeper than about twice the least possible depth,
// at O(log² n) amortised per insertion (a rebuild of s leaves costs
// O(s log s) and comes after Ω(s) insertions below its root), with no pause
// for a rebuild of the whole. Removals never deepen the tree; it is built
// anew once it has lost half its leaves.
//
// Written here rather than kept in FCL's tree: FCL allocates each node on its
// own, so nodes made one insertion at a time lay scattered among everything
// else allocated meanwhile (the obstacles' own objects), and a walk over them
// missed the cache at most steps: checks over 100,000 spheres added one by
// one took 15-30 % longer than over the same tree laid out afresh. FCL's
// array-based tree keeps its nodes together but offers no rebuild of a
// subtree. Here nodes come from blocks of our own, one after another as they
// are made (leaves and inner nodes each in their own); a freed node is made
// again first. Inner nodes made by insertions still lie in the order they
// were made, not in the order a walk meets them, and the places of removed
// nodes are used again elsewhere: after single changes of an eighth of the
// tree, its nodes are laid out anew in one block, in the order a walk meets
// them (O(n) once per n/8 changes, O(1) per change amortised; a pause of
// some 20 ms at 100,000 obstacles).

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <fcl/math/bv/AABB.h>

#include "object_pool.hpp"

namespace tarvox::collision {

class ObstacleTree {
public:
    struct Node {
        fcl::AABBd bv;  // holds the boxes of every leaf below
        Node* parent{nullptr};
        Node* children[2]{nullptr, nullptr};  // none for a leaf
        void* data{nullptr};                  // a leaf's entry
        bool isLeaf() const { return children[1] == nullptr; }
    };

    //! `moved`, if given, is told of each leaf whose entry has moved to it
    //! (the tree then moves leaves too when it lays its nodes out anew: the
    //! old ones are gone); without it, leaves never move.
    explicit ObstacleTree(std::function<void(Node*)> moved = {}) : moved_(std::move(moved)) {}
    ObstacleTree(const ObstacleTree&) = delete;
    ObstacleTree& operator=(const ObstacleTree&) = delete;

    //! Puts an entry in; the leaf returned is its node until it is removed.
    Node* insert(const fcl::AABBd& box, void* data);
    //! Puts entries in at once: into an empty tree by one top-down build, else
    //! one by one. Their leaves, in order.
    std::vector<Node*> insert_all(const std::vector<std::pair<fcl::AABBd, void*>>& entries);
    //! Takes out the entry of a leaf that insert or insert_all returned.
    void remove(Node* leaf);

    //! The root, for walks over the nodes (null when empty).
    const Node* root() const { return root_; }
    std::size_t size() const { return size_; }
    //! The length of the longest path from the root to a leaf (0 for at most one entry).
    std::size_t height() const;
    //! The greatest depth a leaf may have in a tree of `count` entries.
    static std::size_t depth_limit(std::size_t count);

private:
    std::function<void(Node*)> moved_;
    Node* root_{nullptr};
    std::size_t size_{0};
    std::size_t peak_{0};  // the most entries since the last whole build
    // Nodes' memory: blocks of growing size (the last of 5 MB of nodes).
    using Pool = detail::ObjectPool<Node, 64, std::size_t(1) << 16>;
    Pool leaves_, inner_;
    // The nodes as last laid out (those not moved or freed since).
    std::unique_ptr<Node[]> laid_out_;

    // Single insertions and removals since the nodes were last laid out (or
    // built in one go).
    std::size_t changed_{0};

    Node* make(Pool& pool, const fcl::AABBd& box, void* data);
    // Whether the nodes have come to lie out of order.
    bool scattered() const;
    // Puts one leaf in, the tree kept shallow; not laid out.
    Node* insert_one(const fcl::AABBd& box, void* data);
    void free(Node* node);
    // Puts a leaf in beside the leaf nearest it.
    void insert_leaf(Node* leaf);
    // A subtree of the leaves [begin, end), built top-down (they are reordered).
    Node* build(Node** begin, Node** end);
    // Builds the subtree under `node` anew, top-down, in its place.
    void rebuild(Node* node);
    // Makes every inner node anew in one block, in the order a walk meets
    // them (each node, then its first subtree, then its second), as a build
    // makes them; and with `moved_`, every leaf too, among them (moved_ told
    // of each, and each of `follow` set to its new leaf).
    void lay_out(std::span<Node*> follow);
};

}  // namespace tarvox::collision
