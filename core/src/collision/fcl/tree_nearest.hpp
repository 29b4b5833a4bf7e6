#pragma once

// Branch-and-bound descents of the two hierarchies the checker's large
// obstacles come with: a triangle mesh's bounding-volume tree (FCL's BVH of
// oriented boxes) and a point cloud's octree. Each measures only the leaves
// that may be nearer than the best distance so far, nearest first, and stops
// once that best is within `enough`.
//
// Written here rather than left to FCL: FCL's mesh and octree distances take
// no bound from the caller (a check needs the distance only up to the margin,
// a clearance only up to the best so far), and they bound a node by its
// distance to a box around the whole other shape, which for a link piece
// beside a large mesh or inside a dense cloud lets through most of the tree;
// its octree distance visits every cell. Here the caller gives the bound of a
// node (the exact distance of a capsule's axis to the node's box is cheap) and
// the measure of a leaf, and a spent budget (StopWhen) ends the descent
// before a leaf with zero, the safe answer (it reads a counter; the clock
// only every StopWhen::kStride-th time).

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/math/bv/OBBRSS.h>
#include <octomap/OcTree.h>
#include <Eigen/Core>

#include "tarvox/base/small_sort.hpp"
#include "tarvox/collision/stop.hpp"

namespace tarvox::collision::detail {

//! The least of `measure(p0, p1, p2)` over the mesh's triangles (in the mesh's
//! frame), or some value not below `bound` where every triangle is at least
//! that far; stops at a value not above `enough`. `box_bound(obb)` must be a
//! lower bound of `measure` for every triangle inside that oriented box
//! (fcl::OBBd: centre `To`, axes the columns of `axis`, half sizes `extent`).
//! Zero once StopWhen says stop.
template <class BoxBound, class Measure>
double bvh_nearest(const fcl::BVHModel<fcl::OBBRSSd>& model, const BoxBound& box_bound,
                   const Measure& measure, double bound, double enough) {
    double best = bound;
    if (model.getNumBVs() <= 0 || !model.tri_indices || !model.vertices) return best;
    bool stopped = false;
    auto visit = [&](auto&& self, int index, double lower) -> void {
        if (stopped || best <= enough || lower >= best) return;
        const auto& node = model.getBV(index);
        if (node.isLeaf()) {
            if (StopWhen::requested()) {
                stopped = true;
                best = 0.0;
                return;
            }
            const fcl::Triangle& t = model.tri_indices[node.primitiveId()];
            best = std::min(
                best, measure(model.vertices[t[0]], model.vertices[t[1]], model.vertices[t[2]]));
            return;
        }
        int first = node.leftChild(), second = node.rightChild();
        double d_first = box_bound(model.getBV(first).bv.obb);
        double d_second = box_bound(model.getBV(second).bv.obb);
        if (d_second < d_first) {
            std::swap(first, second);
            std::swap(d_first, d_second);
        }
        self(self, first, d_first);
        self(self, second, d_second);
    };
    visit(visit, 0, box_bound(model.getBV(0).bv.obb));
    return best;
}

//! The least of `measure(centre, half)` over the occupied leaf cells of the
//! octree (axis-aligned boxes in the octree's frame), with `bound` and
//! `enough` as above; `box_bound(centre, half)` must be a lower bound of
//! `measure` for every cell inside that box. Zero once StopWhen says stop.
template <class BoxBound, class Measure>
double octree_nearest(const octomap::OcTree& tree, const BoxBound& box_bound,
                      const Measure& measure, double bound, double enough) {
    const octomap::OcTreeNode* root = tree.getRoot();
    double best = bound;
    if (!root) return best;
    const unsigned depth_max = tree.getTreeDepth();
    bool stopped = false;
    auto visit = [&](auto&& self, const octomap::OcTreeNode* node, const octomap::OcTreeKey& key,
                     unsigned depth, const Eigen::Vector3d& centre,
                     const Eigen::Vector3d& half) -> void {
        if (stopped || best <= enough) return;
        if (!tree.nodeHasChildren(node)) {
            if (!tree.isNodeOccupied(node)) return;
            if (StopWhen::requested()) {
                stopped = true;
                best = 0.0;
                return;
            }
            best = std::min(best, measure(centre, half));
            return;
        }
        // Nearest child first, so that the best distance shrinks early.
        const octomap::key_type offset = octomap::key_type((1u << (depth_max - 1)) >> (depth + 1));
        const Eigen::Vector3d child_half = 0.5 * half;
        std::array<std::pair<double, unsigned>, 8> order;
        std::array<octomap::OcTreeKey, 8> keys;
        std::array<Eigen::Vector3d, 8> centres;
        unsigned count = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (!tree.nodeChildExists(node, i)) continue;
            octomap::computeChildKey(i, offset, key, keys[i]);
            centres[i] = Eigen::Vector3d(tree.keyToCoord(keys[i][0], depth + 1),
                                         tree.keyToCoord(keys[i][1], depth + 1),
                                         tree.keyToCoord(keys[i][2], depth + 1));
            order[count++] = {box_bound(centres[i], child_half), i};
        }
        small_sort(order.begin(), order.begin() + count);
        for (unsigned k = 0; k < count; ++k) {
            if (order[k].first >= best) break;
            const unsigned i = order[k].second;
            self(self, tree.getNodeChild(node, i), keys[i], depth + 1, centres[i], child_half);
        }
    };
    const octomap::key_type centre_key = octomap::key_type(1u << (depth_max - 1));
    const octomap::OcTreeKey key(centre_key, centre_key, centre_key);
    const Eigen::Vector3d centre(tree.keyToCoord(key[0], 0), tree.keyToCoord(key[1], 0),
                                 tree.keyToCoord(key[2], 0));
    const Eigen::Vector3d half = Eigen::Vector3d::Constant(0.5 * tree.getNodeSize(0));
    if (box_bound(centre, half) < best) visit(visit, root, key, 0, centre, half);
    return best;
}

}  // namespace tarvox::collision::detail
