#pragma once

// Tests between two placed pieces: whether they come within a margin, their
// distance and a cheap lower bound of it. Closed forms for round pieces and
// boxes, our own narrow phase for convex pieces (convex_pair.hpp), octrees and
// depth maps through octree_field.hpp, and FCL for everything else.

#include <limits>
#include <optional>

#include <fcl/geometry/collision_geometry.h>

#include "pieces.hpp"
#include "tarvox/collision/convex_pair.hpp"

#pragma GCC visibility push(hidden)
namespace tarvox::collision::detail {

// A placed piece as the narrow phase of convex pieces meets it
// (convex_pair.hpp): a round piece, a piece with a hull, or a box (else
// false). Without `posed`, a hull's shape is left out (its bounds need no
// pose).
bool as_convex(const Placed& p, ConvexPiece& c, bool posed = true);

// FCL's distance (GJK) converges from above: with its default tolerance of
// 1e-6 it overshoots by micrometres, which a clearance (a lower bound) may not.
// Asked to 1e-9 it still overshoots by up to a few 1e-7 (capsules against
// convex pieces); a micrometre is taken off.
double fcl_distance(const Placed& x, const Placed& y);

bool fcl_collide(const fcl::CollisionGeometryd* gx, const fcl::Transform3d& tx,
                 const fcl::CollisionGeometryd* gy, const fcl::Transform3d& ty);

// Distance between two placed pieces, margins not subtracted. Zero when they
// touch or overlap.
// `bound`: a distance beyond which the exact value does not matter (the caller
// keeps a minimum); a value not below it may be returned instead.
double pair_distance(const Placed& x, const Placed& y, bool closed_form,
                     double bound = std::numeric_limits<double>::infinity());

// Whether two placed pieces come within `margin` of each other.
bool pair_within(const Placed& x, const Placed& y, double margin, bool closed_form);

// pair_within short of GJK: for a hull against a box, nothing where only a
// search can tell (then pair_searched_within does); any other pair is
// answered in full.
std::optional<bool> pair_bounds_within(const Placed& x, const Placed& y, double margin,
                                       bool closed_form);
bool pair_searched_within(const Placed& x, const Placed& y, double margin);

// A lower bound of pair_distance(x, y) from bounding volumes alone (a few
// dozen flops against a closed form's hundreds): the distance between the
// bounding spheres and, for a round piece against a box, between the round
// piece's bounding sphere and the box. FCL's broadphase gives the boxes'
// distance only, which for a slanted capsule is far looser; its narrow phase
// has no cheaper bound to ask for, hence this.
double pair_lower_bound(const Placed& x, const Placed& y);

}  // namespace tarvox::collision::detail
#pragma GCC visibility pop
