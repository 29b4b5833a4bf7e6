#pragma once

// Bounding volumes of a convex piece, for culling and for cheap lower bounds
// of its distance: a link's convex pieces are long and slim, and a capsule
// around one bounds its distance to a capsule or box by one closed form (a
// few dozen flops) where GJK on its vertices costs hundreds.

#include <Eigen/Core>

#include <vector>

namespace tarvox::collision {

//! A capsule: every point within `radius` of the segment [a, b].
struct BoundingCapsule {
    Eigen::Vector3d a{Eigen::Vector3d::Zero()};
    Eigen::Vector3d b{Eigen::Vector3d::Zero()};
    double radius{0.0};
};

//! A capsule holding every vertex (so their hull) with room for rounding: its
//! axis along one of the vertices' principal directions (the one giving the
//! smallest capsule), as short and as thin as that axis allows. Throws
//! TarvoxError for no vertices.
BoundingCapsule bounding_capsule(const std::vector<Eigen::Vector3d>& vertices);

}  // namespace tarvox::collision
