#include "obstacle_tree.hpp"

#include <algorithm>
#include <cmath>

namespace tarvox::collision {
namespace {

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

int side_of(const Node* child) { return child->parent->children[1] == child ? 1 : 0; }

// Which of two nodes a box goes beside: the one whose centre is nearer the
// box's in the sum of the axes' distances (FCL's choice in its insertions).
int nearer(const fcl::AABBd& box, const Node* a, const Node* b) {
    const Eigen::Vector3d c = box.min_ + box.max_;
    const double da = (c - (a->bv.min_ + a->bv.max_)).cwiseAbs().sum();
    const double db = (c - (b->bv.min_ + b->bv.max_)).cwiseAbs().sum();
    return da < db ? 0 : 1;
}

}  // namespace

std::size_t ObstacleTree::depth_limit(std::size_t count) {
    // Twice the least depth: subtrees may hold up to 1/√2 of their parent's leaves.
    return count < 2 ? 1 : 1 + static_cast<std::size_t>(2.0 * std::log2(double(count)));
}

std::size_t ObstacleTree::height() const {
    std::size_t deepest = 0;
    if (!root_) return deepest;
    std::vector<std::pair<const Node*, std::size_t>> stack{{root_, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->isLeaf()) {
            deepest = std::max(deepest, depth);
        } else {
            stack.push_back({node->children[0], depth + 1});
            stack.push_back({node->children[1], depth + 1});
        }
    }
    return deepest;
}

Node* ObstacleTree::make(Pool& pool, const fcl::AABBd& box, void* data) {
    Node* node = pool.make();
    node->bv = box;
    node->data = data;
    return node;
}

void ObstacleTree::free(Node* node) { (node->isLeaf() ? leaves_ : inner_).destroy(node); }

void ObstacleTree::insert_leaf(Node* leaf) {
    if (!root_) {
        root_ = leaf;
        return;
    }
    Node* sibling = root_;
    while (!sibling->isLeaf())
        sibling = sibling->children[nearer(leaf->bv, sibling->children[0], sibling->children[1])];
    Node* prev = sibling->parent;
    Node* node = make(inner_, leaf->bv + sibling->bv, nullptr);
    node->parent = prev;
    if (prev)
        prev->children[side_of(sibling)] = node;
    else
        root_ = node;
    node->children[0] = sibling;
    sibling->parent = node;
    node->children[1] = leaf;
    leaf->parent = node;
    // The boxes above grown to hold it.
    for (; prev && !prev->bv.contain(node->bv); node = prev, prev = prev->parent)
        prev->bv = prev->children[0]->bv + prev->children[1]->bv;
}

Node* ObstacleTree::insert_one(const fcl::AABBd& box, void* data) {
    Node* leaf = make(leaves_, box, data);
    insert_leaf(leaf);
    ++size_;
    peak_ = std::max(peak_, size_);
    ++changed_;
    if (depth_of(leaf) <= depth_limit(size_)) return leaf;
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

Node* ObstacleTree::insert(const fcl::AABBd& box, void* data) {
    Node* leaf = insert_one(box, data);
    if (scattered()) lay_out({&leaf, 1});
    return leaf;
}

std::vector<Node*> ObstacleTree::insert_all(
    const std::vector<std::pair<fcl::AABBd, void*>>& entries) {
    std::vector<Node*> leaves;
    leaves.reserve(entries.size());
    if (root_ || entries.empty()) {
        for (const auto& [box, data] : entries) leaves.push_back(insert_one(box, data));
        if (scattered()) lay_out(leaves);
        return leaves;
    }
    for (const auto& [box, data] : entries) leaves.push_back(make(leaves_, box, data));
    std::vector<Node*> order = leaves;  // the build reorders its argument
    root_ = build(order.data(), order.data() + order.size());
    size_ = peak_ = leaves.size();
    changed_ = 0;
    return leaves;
}

void ObstacleTree::remove(Node* leaf) {
    Node* parent = leaf->parent;
    if (!parent) {
        root_ = nullptr;
    } else {
        // The sibling takes the parent's place; the boxes above shrink to it.
        Node* sibling = parent->children[1 - side_of(leaf)];
        Node* prev = parent->parent;
        sibling->parent = prev;
        if (prev)
            prev->children[side_of(parent)] = sibling;
        else
            root_ = sibling;
        free(parent);
        for (; prev; prev = prev->parent) {
            const fcl::AABBd box = prev->children[0]->bv + prev->children[1]->bv;
            if (box.equal(prev->bv)) break;
            prev->bv = box;
        }
    }
    free(leaf);
    --size_;
    if (size_ == 0) {
        // Nothing left: the memory goes.
        leaves_.clear();
        inner_.clear();
        laid_out_.reset();
        peak_ = 0;
        return;
    }
    // A tree that has lost half its leaves is built anew: its depth then
    // follows its size again (amortised, O(log n) per removal).
    if (size_ < peak_ / 2) {
        rebuild(root_);
        peak_ = size_;
    }
    ++changed_;
    if (scattered()) lay_out({});
}

bool ObstacleTree::scattered() const {
    // Nodes made one insertion at a time lie in the order they were made, and
    // the places of removed ones are used again elsewhere: a walk over them
    // then reads more memory than over a tree built in one go (checks over
    // 100,000 spheres added one by one took 5 % longer, after removals and
    // additions of half of them 15 %). Laid out anew after changes of an
    // eighth of the tree (and a few dozen).
    constexpr std::size_t kLeast = 64, kFraction = 8;
    return changed_ >= kLeast && changed_ * kFraction >= size_;
}

void ObstacleTree::lay_out(std::span<Node*> follow) {
    changed_ = 0;
    if (!root_) return;
    const bool leaves_too = bool(moved_);
    // One block, each node followed by its first subtree, then its second:
    // a node's first child lies next to it. (Everything allocated before the
    // tree changes: nothing below throws.)
    auto block = std::make_unique<Node[]>(size_ - 1 + (leaves_too ? size_ : 0));
    Node* next = block.get();
    struct Step {
        Node* from;
        Node* parent;
        int side;
    };
    std::vector<Step> stack;
    stack.reserve(2 * height() + 2);
    stack.push_back({root_, nullptr, 0});
    std::vector<Node*> moved;
    moved.reserve(leaves_too ? size_ : 0);
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        Node* node = step.from;
        if (!node->isLeaf()) {
            node = next++;
            *node = *step.from;
            stack.push_back({step.from->children[1], node, 1});
            stack.push_back({step.from->children[0], node, 0});
        } else if (leaves_too) {
            node = next++;
            *node = *step.from;
            moved.push_back(node);
            step.from->parent = node;  // (the old leaf, for `follow` below)
        }
        node->parent = step.parent;
        if (step.parent)
            step.parent->children[step.side] = node;
        else
            root_ = node;
    }
    if (leaves_too)
        for (Node*& leaf : follow) leaf = leaf->parent;
    // The old memory goes: the last block laid out, and the pools' blocks
    // of the nodes moved (without leaves_too, no leaf lies in either).
    inner_.clear();
    if (leaves_too) leaves_.clear();
    laid_out_ = std::move(block);
    for (Node* leaf : moved) moved_(leaf);
}

Node* ObstacleTree::build(Node** begin, Node** end) {
    const std::ptrdiff_t count = end - begin;
    if (count == 1) return *begin;
    // Made before its subtrees: a walk meets them after it.
    Node* node = make(inner_, fcl::AABBd(), nullptr);
    if (count == 2) {
        node->children[0] = begin[0];
        node->children[1] = begin[1];
    } else {
        // Split at the median of the centres along the longest side of the box
        // of all: each half then ceil(log2 count) - 1 deep at most.
        fcl::AABBd all = (*begin)->bv;
        for (Node** at = begin + 1; at != end; ++at) all += (*at)->bv;
        const Eigen::Vector3d extent = all.max_ - all.min_;
        int axis = 0;
        if (extent[1] > extent[0]) axis = 1;
        if (extent[2] > extent[axis]) axis = 2;
        Node** middle = begin + count / 2;
        std::nth_element(begin, middle, end, [axis](const Node* a, const Node* b) {
            return a->bv.min_[axis] + a->bv.max_[axis] < b->bv.min_[axis] + b->bv.max_[axis];
        });
        node->children[0] = build(begin, middle);
        node->children[1] = build(middle, end);
    }
    node->children[0]->parent = node;
    node->children[1]->parent = node;
    node->bv = node->children[0]->bv + node->children[1]->bv;
    return node;
}

void ObstacleTree::rebuild(Node* node) {
    Node* parent = node->parent;
    const int side = parent ? side_of(node) : 0;
    // Its leaves, its inner nodes freed (the build makes them again first,
    // where they were).
    std::vector<Node*> leaves;
    std::vector<Node*> stack{node};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->isLeaf()) {
            leaves.push_back(n);
        } else {
            stack.push_back(n->children[1]);
            stack.push_back(n->children[0]);
            free(n);
        }
    }
    Node* built = build(leaves.data(), leaves.data() + leaves.size());
    built->parent = parent;
    if (parent)
        parent->children[side] = built;
    else
        root_ = built;
}

}  // namespace tarvox::collision
