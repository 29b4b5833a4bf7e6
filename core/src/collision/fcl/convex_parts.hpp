#pragma once

// The prepared parts of a convex piece (FCL's convex shape, the hull our GJK
// searches, its bounding capsule), made once per distinct piece and shared by
// every checker: a planner builds checkers call after call, and preparing a
// catalogue arm's convex pieces (FCL checks each shape's topology, the hull
// its convexity) costs a millisecond, fifty times a capsule arm's whole
// checker.

#include <functional>
#include <memory>
#include <vector>

#include <fcl/geometry/collision_geometry.h>

#include "tarvox/collision/convex_distance.hpp"
#include "tarvox/collision/piece_bounds.hpp"
#include "tarvox/geometry/shapes.hpp"

namespace tarvox::collision {

struct ConvexParts {
    std::shared_ptr<fcl::CollisionGeometryd> geometry;
    //! Null for more than Hull::max_vertices vertices (FCL alone then).
    std::shared_ptr<const Hull> hull;
    BoundingCapsule bound;
};

//! The parts of the convex piece of these vertices and triangles: from the
//! cache when an equal piece was prepared before, else made (the FCL shape
//! by `make_geometry`) and kept. The cache holds at most a few thousand
//! pieces (it starts afresh beyond).
std::shared_ptr<const ConvexParts> convex_parts(
    const std::vector<Eigen::Vector3d>& vertices, const std::vector<Convex::Triangle>& triangles,
    const std::function<std::shared_ptr<fcl::CollisionGeometryd>()>& make_geometry);

}  // namespace tarvox::collision
