#pragma once

// Distances to the occupied cells of a point cloud's octree, to the
// triangles of a depth map and to those of a mesh, walking only the parts of
// each that may be nearer than what was found so far.

#include <optional>

#include <octomap/OcTree.h>
#include <Eigen/Core>

#include "pieces.hpp"

#pragma GCC visibility push(hidden)
namespace tarvox::collision::detail {

// Distance from the segment [a, b] (in the octree's frame) to the occupied cells
// of an octree, or some value not below `bound` when every cell is at least that
// far. FCL's octree distance visits the whole tree (milliseconds for 100,000
// points); this descends only into cells that may be nearer than the best so
// far, bounding a cell by the distance of its box to the segment's bounding
// sphere. With `enough`, it stops as soon as a cell is found within that distance.
double octree_distance(const octomap::OcTree& tree, const Eigen::Vector3d& a,
                       const Eigen::Vector3d& b, double bound, double enough = -1.0);

// Distance between a depth map and another piece (zero when they touch), or
// some value not below `bound` when they are at least that far apart; stops at
// a value not above `enough`. With `touch_only`, only whether they touch: zero
// or infinity. A round piece meets the triangles in closed form (unless
// `closed_form` is false); any other piece meets each nearby triangle through
// GJK (TriangleToShape; a mesh, which is no FCL shape, as an FCL convex
// triangle). The work is bounded: a spent budget (StopWhen) ends the query
// between triangles with zero, the safe answer.
double field_distance(const Placed& f, const Placed& o, bool closed_form, double bound,
                      double enough, bool touch_only = false);

// The distance of a mesh-file or point-cloud piece to another piece (zero
// when they touch) through the large one's own hierarchy, in either order: a
// mesh's bounding-volume tree against a round piece or an FCL shape (a hull,
// a box, a cylinder), an octree against a hull or a box, with `bound` and
// `enough` as for field_distance and a spent budget read before each
// triangle or cell measured (zero then). Nothing for any other pair, which
// FCL's narrow phase then takes.
std::optional<double> hierarchy_distance(const Placed& x, const Placed& y, double bound,
                                         double enough);

}  // namespace tarvox::collision::detail
#pragma GCC visibility pop
