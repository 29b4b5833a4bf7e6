#include "obstacle_tree.hpp"

#include <algorithm>
#include <cmath>

namespace tarvox::collision {
namespace {

// FCL's top-down build splits at the median down to this many leaves and
// joins those greedily bottom-up; at 2 it splits at the median all the way
// down, so a subtree built of s leaves is ceil(log2 s) deep (which the depth
// rule below relies on: a rebuilt subtree is within it).
constexpr int kBottomUpLeaves = 2;

using Node = ObstacleTree::Node;

std::size_t leaves_under(const Node* node) {
    std::size_t count = 0;
    std::vector<const Node*> stack{node};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        if (n->isLeaf()) {
            ++count;
        } else {
            stack.push_back(n->children[0]);
            stack.push_back(n->children[1]);
        }
    }
    return count;
}

std::size_t depth_of(const Node* node) {
    std::size_t depth = 0;
    for (; node->parent; node = node->parent) ++depth;
    return depth;
}

}  // namespace

ObstacleTree::ObstacleTree() : tree_(kBottomUpLeaves, 0) {}

std::size_t ObstacleTree::depth_limit(std::size_t count) {
    // Twice the least depth: subtrees may hold up to 1/√2 of their parent's leaves.
    return count < 2 ? 1 : 1 + static_cast<std::size_t>(2.0 * std::log2(double(count)));
}

ObstacleTree::Node* ObstacleTree::insert(const fcl::AABBd& box, void* data) {
    Node* leaf = tree_.insert(box, data);
    ++changed_;
    peak_ = std::max(peak_, size());
    if (depth_of(leaf) <= depth_limit(size())) return leaf;
    // Up from the leaf, the first subtree in which the leaf lies deeper than
    // the subtree's own size allows; there is one, the whole tree at the latest.
    std::size_t below = 1, height = 0;
    for (Node *child = leaf, *node = leaf->parent; node; child = node, node = node->parent) {
        ++height;
        below += leaves_under(node->children[node->children[0] == child ? 1 : 0]);
        if (height > depth_limit(below)) {
            rebuild(node);
            break;
        }
    }
    return leaf;
}

std::vector<ObstacleTree::Node*> ObstacleTree::insert_all(
    const std::vector<std::pair<fcl::AABBd, void*>>& entries) {
    std::vector<Node*> leaves;
    leaves.reserve(entries.size());
    if (!tree_.empty() || entries.empty()) {
        for (const auto& [box, data] : entries) leaves.push_back(insert(box, data));
        return leaves;
    }
    // Leaves made as FCL's manager makes them for its own bulk build.
    for (const auto& [box, data] : entries) {
        Node* leaf = new Node;
        leaf->bv = box;
        leaf->parent = nullptr;
        leaf->children[1] = nullptr;
        leaf->data = data;
        leaves.push_back(leaf);
    }
    std::vector<Node*> order = leaves;  // the build reorders its argument
    tree_.init(order, 0);
    peak_ = size();
    changed_ = 0;  // fresh leaves, in a row
    return leaves;
}

void ObstacleTree::remove(Node* leaf) {
    tree_.remove(leaf);
    ++changed_;
    // A tree that has lost half its leaves is built anew: its depth then
    // follows its size again (amortised, O(log n) per removal).
    if (size() < peak_ / 2) build_whole();
}

bool ObstacleTree::scattered() const {
    // Below a few dozen scattered nodes, or an eighth of the tree, checks
    // hardly notice them (over a tree scattered all through they take 15-30 %
    // longer); and laying out n nodes (O(n), some 0.3-1 us per leaf of a large
    // tree) at most once per n/8 single changes costs each change O(1),
    // amortised.
    constexpr std::size_t kLeast = 64, kFraction = 8;
    return changed_ >= kLeast && changed_ * kFraction >= size();
}

void ObstacleTree::compact(const std::function<void(Node*)>& moved) {
    changed_ = 0;
    Node* old = tree_.getRoot();
    if (!old) return;
    // Every new node first, while the old ones still hold their memory: the
    // allocator hands out fresh memory, in a row (the old nodes' memory,
    // freed as the copy passes them, would otherwise come back scattered).
    // A full binary tree of n leaves has 2n - 1 nodes.
    std::vector<Node*> fresh;
    fresh.reserve(2 * size() - 1);
    try {
        while (fresh.size() < 2 * size() - 1) fresh.push_back(new Node);
    } catch (...) {
        for (Node* node : fresh) delete node;
        throw;
    }
    // Depth first: each node, then its first subtree, then its second.
    struct Step {
        Node* from;
        Node* parent;
        int side;
    };
    std::vector<Step> stack{{old, nullptr, 0}};
    std::size_t next = 0;
    tree_.getRoot() = fresh[0];
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        Node* node = fresh[next++];
        node->bv = step.from->bv;
        node->parent = step.parent;
        node->code = step.from->code;
        if (step.parent) step.parent->children[step.side] = node;
        if (step.from->isLeaf()) {
            node->data = step.from->data;
            moved(node);
        } else {
            // (The old nodes lie scattered: each is asked for early.)
            __builtin_prefetch(step.from->children[1]);
            __builtin_prefetch(step.from->children[0]);
            stack.push_back({step.from->children[1], node, 1});
            stack.push_back({step.from->children[0], node, 0});
        }
        delete step.from;
    }
}

void ObstacleTree::build_whole() {
    tree_.balanceTopdown();
    peak_ = size();
}

void ObstacleTree::rebuild(Node* node) {
    Node* parent = node->parent;
    const int side = parent && parent->children[1] == node ? 1 : 0;
    // The subtree becomes a tree of its own for FCL's top-down build, which
    // frees its inner nodes and makes new ones (both trees allocate nodes
    // alike, one by one), then goes back in its place with the same leaves:
    // the boxes above it still hold them.
    Fcl part(kBottomUpLeaves, 0);
    node->parent = nullptr;
    part.getRoot() = node;
    part.balanceTopdown();
    Node* built = part.getRoot();
    part.getRoot() = nullptr;
    built->parent = parent;
    if (parent)
        parent->children[side] = built;
    else
        tree_.getRoot() = built;
}

}  // namespace tarvox::collision
