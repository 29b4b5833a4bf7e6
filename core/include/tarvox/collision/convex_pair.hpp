#pragma once

// The narrow phase of a pair of pieces of which at least one is a small convex
// hull (a link's convex piece), the other a hull, a capsule, a sphere or a
// box: first the hull's bounding capsule (a closed form, as cheap as a capsule
// piece), then GJK warm-started from the pair's last direction
// (convex_distance.hpp). Margins are exact: a pair within the margin is never
// answered apart; where GJK cannot settle (degenerate input) the caller is
// told to ask an exact method.

#include <Eigen/Core>

#include <optional>

#include "tarvox/collision/convex_distance.hpp"
#include "tarvox/collision/piece_bounds.hpp"

namespace tarvox::collision {

//! A piece placed in the world as this narrow phase meets it.
struct ConvexPiece {
    //! The hull at its pose, the box at its pose, or a round piece's axis.
    ConvexShape shape;
    //! A round piece's radius (the piece is `shape` grown by it), else zero.
    double radius{0.0};
    //! A capsule holding the piece (a round piece: the piece itself); for a
    //! box unused.
    BoundingCapsule bound;
};

//! A lower bound of the distance of two pieces from the bounding capsules
//! (against a box, the capsule's distance to the box): a few dozen flops.
double convex_pair_lower_bound(const ConvexPiece& x, const ConvexPiece& y);

//! Whether the pieces come within `margin` of each other; nothing when GJK
//! could not settle it. `start`: where the pair's last search ended (updated),
//! its direction in x's own frame (a segment's: the world's): two links
//! turning about a joint between them keep their separating direction there,
//! so a pair's last one serves states far from its last state too. A zero
//! direction starts from the one between the bounding capsules' middles.
//! `capsules_tested`: the caller has found the bounding capsules (against a
//! box, the capsule and the box) within the margin already.
//! `bounds_tested`: convex_pair_bounds_within left the pair open (only GJK
//! is left to ask).
std::optional<bool> convex_pair_within(const ConvexPiece& x, const ConvexPiece& y, double margin,
                                       WarmStart& start, bool capsules_tested = false,
                                       bool bounds_tested = false);

//! What convex_pair_within answers short of GJK: apart where the bounding
//! volumes are, within where the pieces' cores or a point inside both show an
//! overlap; nothing where only GJK can tell. A check among many pairs asks
//! this of all before any search: one pair that certainly overlaps then spares
//! the searches of the others.
std::optional<bool> convex_pair_bounds_within(const ConvexPiece& x, const ConvexPiece& y,
                                              double margin, bool capsules_tested = false);

//! A lower bound of the pieces' distance (zero when they meet) within GJK's
//! tolerance of it, or some lower bound above `bound` when they are farther
//! apart; nothing when GJK could not settle it. `start` as above.
std::optional<double> convex_pair_distance(const ConvexPiece& x, const ConvexPiece& y, double bound,
                                           WarmStart& start);

}  // namespace tarvox::collision
