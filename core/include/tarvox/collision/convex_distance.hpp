#pragma once

// Distance between small convex shapes by GJK: a link's convex pieces (hulls
// of at most a few dozen vertices) against each other, against capsule and
// sphere axes and against boxes.
//
// Written here rather than taken from FCL: FCL's distance queries go through
// its generic shape dispatch and, with the default solver, libccd, which
// allocates its shape objects on the heap for every query; its own GJK (the
// "independent" solver) keeps a guess between queries for collision only, not
// for distance; neither stops once a bound decides the question, and FCL's
// convex shape searches every vertex of a small hull (it walks the edges only
// beyond 32) from scratch. A check meets the same few pairs of pieces state
// after state, so what pays here is a support search that climbs over a few
// vertices from a nearby start, begun from the pair's last separating
// direction, and stops as soon as the distance is known to be above or below
// the margin asked about. The tests compare it with FCL.

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tarvox::collision {

//! The vertices of a small convex hull in its own frame, for a support
//! search. With triangles that close a convex surface over every vertex (each
//! edge shared by two triangles, every vertex behind every triangle's plane),
//! the search climbs from vertex to neighbouring vertex: on such a surface a
//! vertex no neighbour of which lies farther along a direction is the farthest
//! of all, and a climb from a nearby start visits a handful of vertices where
//! a search over all of them visits dozens. Without such triangles (vertices
//! inside, faces missing, a flat hull) it searches every vertex.
class Hull {
public:
    static constexpr std::size_t max_vertices = 128;

    //! Throws TarvoxError for no vertices or more than max_vertices.
    explicit Hull(const std::vector<Eigen::Vector3d>& vertices,
                  const std::vector<std::array<std::size_t, 3>>& triangles = {});

    std::size_t size() const { return vertices_.size(); }
    //! Whether the search climbs (the triangles close a convex surface).
    bool climbs() const { return !neighbours_.empty(); }
    //! The index of a vertex farthest along `d` (either of them on a tie),
    //! climbing from vertex `from` or from the vertex farthest along the
    //! nearest of a few hundred directions spread over the sphere (a step or
    //! two from the answer), whichever lies farther along `d`.
    std::size_t support_index(const Eigen::Vector3d& d, std::ptrdiff_t from = -1) const;
    const Eigen::Vector3d& vertex(std::size_t i) const { return vertices_[i]; }
    //! The vertex farthest along `d`.
    Eigen::Vector3d support(const Eigen::Vector3d& d) const { return vertices_[support_index(d)]; }

    //! A box holding every vertex (with room for rounding), in the hull's
    //! frame: the points `box_rotation * p + box_centre` for p in [-box_half,
    //! box_half]. Its axes are the vertices' principal directions or the
    //! hull frame's, whichever gives the smaller box. A cast link's piece is
    //! often box-like in section, where its bounding capsule (whose radius
    //! reaches the section's corners all round) is centimetres looser: the
    //! distance of the other piece's capsule to this box is a second lower
    //! bound, as cheap as the first, that spares GJK most pairs of a check.
    //! A capsule inside the hull (the segment [core_a, core_b] grown by
    //! core_radius, in the hull's frame), as fat as the hull allows along its
    //! longest direction; a radius of zero when the hull has no closed
    //! surface. Two pieces whose cores meet meet too: a check of links that
    //! overlap deeply (an arm folded into itself, a link through an
    //! obstacle) is decided by it where GJK would need its full iterations.
    const Eigen::Vector3d& core_a() const { return core_a_; }
    const Eigen::Vector3d& core_b() const { return core_b_; }
    double core_radius() const { return core_radius_; }

    //! The planes of its faces, each an outward unit normal and an offset:
    //! the hull is the points p with normal.dot(p) <= offset for all of them
    //! (its vertices lie behind each to within rounding, 1e-12 of the
    //! vertices' spread). Empty when the search does not climb (no closed
    //! convex surface). Faces in one plane give it once.
    const std::vector<std::pair<Eigen::Vector3d, double>>& planes() const { return planes_; }

    const Eigen::Matrix3d& box_rotation() const { return box_rotation_; }
    const Eigen::Vector3d& box_centre() const { return box_centre_; }
    const Eigen::Vector3d& box_half() const { return box_half_; }

private:
    std::vector<Eigen::Vector3d> vertices_;
    Eigen::Matrix3d box_rotation_{Eigen::Matrix3d::Identity()};
    Eigen::Vector3d box_centre_{Eigen::Vector3d::Zero()};
    Eigen::Vector3d box_half_{Eigen::Vector3d::Zero()};
    Eigen::Vector3d core_a_{Eigen::Vector3d::Zero()}, core_b_{Eigen::Vector3d::Zero()};
    double core_radius_{0.0};
    std::vector<std::pair<Eigen::Vector3d, double>> planes_;
    // Neighbours of vertex i: neighbours_[first_[i] .. first_[i + 1]).
    std::vector<std::size_t> first_, neighbours_;
    // Where a climb starts: for each cell of a cube's faces (a cube map of
    // directions, `cells` by `cells` per face), the vertex farthest along the
    // direction through the cell's middle.
    static constexpr std::size_t cells = 6;
    std::vector<std::uint8_t> start_;
    static std::size_t cell_of(const Eigen::Vector3d& d);
    void set_core(const std::vector<std::pair<Eigen::Vector3d, double>>& planes,
                  const Eigen::Vector3d& middle);
};

//! A convex shape placed in the world as GJK meets it: a hull at a pose, a
//! segment (a capsule's axis; a point for a sphere; the radius is the
//! caller's), a box of half extents `half` at a pose, or the hull of a hull
//! (or a segment) at two poses (what a piece sweeps through a small turn
//! lies near it).
struct ConvexShape {
    enum class Type { Hull, Segment, Box, TwoPoses };
    Type type{Type::Segment};
    const Hull* hull{nullptr};
    Eigen::Matrix3d rotation{Eigen::Matrix3d::Identity()};                   // hull, box
    Eigen::Vector3d translation{Eigen::Vector3d::Zero()};                    // hull, box
    Eigen::Vector3d a{Eigen::Vector3d::Zero()}, b{Eigen::Vector3d::Zero()};  // segment
    Eigen::Vector3d half{Eigen::Vector3d::Zero()};                           // box
    Eigen::Matrix3d rotation2{Eigen::Matrix3d::Identity()};                  // second pose
    Eigen::Vector3d translation2{Eigen::Vector3d::Zero()};                   // second pose
    //! A hull's last support vertex: the next search climbs from it.
    mutable std::ptrdiff_t last{-1};

    static ConvexShape of_hull(const Hull& hull, const Eigen::Matrix3d& rotation,
                               const Eigen::Vector3d& translation);
    static ConvexShape of_segment(const Eigen::Vector3d& a, const Eigen::Vector3d& b);
    static ConvexShape of_box(const Eigen::Vector3d& half, const Eigen::Matrix3d& rotation,
                              const Eigen::Vector3d& translation);
    //! `hull` (or, when null, the segment [a, b]) at both poses (rotation,
    //! translation): in the hull's frame, or the segment's.
    static ConvexShape of_two_poses(const Hull* hull, const Eigen::Vector3d& a,
                                    const Eigen::Vector3d& b, const Eigen::Matrix3d& rotation,
                                    const Eigen::Vector3d& translation,
                                    const Eigen::Matrix3d& rotation2,
                                    const Eigen::Vector3d& translation2);

    //! The point of the shape farthest along `d` (world).
    Eigen::Vector3d support(const Eigen::Vector3d& d) const { return point(support_index(d)); }
    //! Which point that is: a hull's vertex, a box's corner (bits x, y, z
    //! positive), a segment's end (0: a, 1: b); at two poses, the points at
    //! the first pose, then those at the second.
    std::size_t support_index(const Eigen::Vector3d& d) const;
    //! Such a point (world), and whether the shape has it.
    Eigen::Vector3d point(std::size_t index) const;
    bool has_point(std::size_t index) const;
};

//! The points of a GJK simplex as pairs of support indices (ConvexShape::
//! support_index) in the two shapes.
struct SupportPairs {
    std::array<std::array<std::uint8_t, 2>, 4> index{};
    int count{0};
};

//! What convex_distance found: the distance lies in [lower, upper].
struct ConvexDistance {
    double lower{0.0};  //!< a lower bound (zero when the shapes meet)
    double upper{std::numeric_limits<double>::infinity()};  //!< a distance of two points of them
    //! The bounds meet (to within a nanometre and rounding), or a stop asked
    //! for was reached; false only when the iteration gave up (degenerate input),
    //! then the caller should ask an exact method.
    bool settled{false};
};

//! The distance between two convex shapes by GJK. `direction` is a guess of
//! the direction from y's nearest point to x's (the pair's last answer, or the
//! difference of their centres; any vector, zero included) and is set to the
//! one found. The iteration stops as soon as the upper bound is at most
//! `below` or the lower bound exceeds `above` (settled, the bounds then
//! decide that question only). With `simplex`: where the pair's last search
//! ended; when it holds points, they (placed where the shapes are now) start
//! the search in place of `direction`, which then converges in an iteration
//! or two for a pair that has moved little; set to where this one ends.
ConvexDistance convex_distance(const ConvexShape& x, const ConvexShape& y,
                               Eigen::Vector3d& direction, double below = -1.0,
                               double above = std::numeric_limits<double>::infinity(),
                               SupportPairs* simplex = nullptr);

//! Where the last search of a pair of pieces ended: its direction (zero when
//! none is known), the first piece's support vertex and the simplex.
struct WarmStart {
    Eigen::Vector3d direction{Eigen::Vector3d::Zero()};
    std::ptrdiff_t x_vertex{-1};
    SupportPairs simplex;
};

//! The warm start of a pair of pieces (keyed by two addresses, in the
//! caller's order), per thread: a check meets the same pairs state after
//! state, and nearby states have nearly the same separating direction and
//! support vertices. A small table, each pair in one slot found by its hash (a
//! pair that lost its slot starts afresh): a wrong or stale start only costs
//! iterations, never changes an answer.
WarmStart& warm_start(const void* x, const void* y);

}  // namespace tarvox::collision
