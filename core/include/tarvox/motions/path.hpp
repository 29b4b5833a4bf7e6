#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "tarvox/geometry/frame.hpp"

namespace tarvox {

//! One piece of a Cartesian path: a curve of poses for the tool centre point.
//!
//! A segment is parametrised by the arc length s of its position curve, from 0 at
//! its start to length() at its end. Orientation follows the position: it has no
//! length of its own, so a segment whose position does not move (a pure turn of
//! the tool) has length 0 and cannot be followed at a positive tool speed.
//!
//! The fields of the segment kinds are plain members that may be changed at any
//! time; every geometric query checks them again and throws
//! TarvoxError("path", ...) for values that give no curve (never a NaN pose).
class PathSegment {
public:
    virtual ~PathSegment();

    //! Arc length of the position curve [m].
    virtual double length() const = 0;
    //! The pose at arc length s; s is clamped to [0, length()]. A non-finite s
    //! is a TarvoxError.
    virtual Frame position(double s) const = 0;
    //! The unit direction of motion at arc length s (clamped like position());
    //! zero for a segment of length 0.
    virtual Eigen::Vector3d tangent(double s) const = 0;

protected:
    PathSegment() = default;
    PathSegment(const PathSegment&) = default;
    PathSegment& operator=(const PathSegment&) = default;
};

//! A straight line between two poses: the position moves along the segment at a
//! constant rate, the orientation turns by spherical linear interpolation
//! (slerp) between the two orientations, in step with the position.
struct LinearPath : PathSegment {
    //! The start pose of the linear path.
    Frame start;
    //! The goal pose of the linear path.
    Frame goal;

    //! Throws TarvoxError("path", ...) when either pose holds a non-finite value.
    LinearPath(const Frame& start, const Frame& goal);
    ~LinearPath() override;

    double length() const override;
    //! For a segment of length 0 (start and goal at one place), the start pose.
    Frame position(double s) const override;
    Eigen::Vector3d tangent(double s) const override;
};

//! An arc: the start pose turned by an angle about an axis.
//!
//! The axis runs through `center` along `normal` (which need not be a unit
//! vector). The position at angle phi is the start position rotated by phi about
//! that axis (right-handed about `normal`; a negative `theta` turns the other
//! way), so the arc lies in the plane through the start position normal to
//! `normal`, on the circle about the axis whose radius is the start position's
//! distance from the axis. With keep_tool_to_surface_orientation the tool
//! orientation turns with the arc (the tool keeps its attitude to the circle);
//! without it, the orientation stays that of `start`.
//!
//! The arcs that Path::from_waypoints makes as blends turn the tool a little
//! differently: between the same orientations at their ends, and through the
//! same one at their middle, but so that the tool's rate of turn (and its
//! derivative) at each end equals that of the neighbouring segment, which the
//! blend takes over (see blend_rates). A tool that turned at a rate that jumps
//! at a join would make the joint velocities jump there at any constant speed.
struct CircularPath : PathSegment {
    //! The start pose of the circular path.
    Frame start;
    //! The rotation angle of the circular path [rad].
    double theta{0.0};
    //! The center of the circle.
    std::array<double, 3> center{};
    //! The normal of the plane in which to create a circular path.
    std::array<double, 3> normal{0.0, 0.0, 1.0};
    //! Whether to maintain the tool-to-surface orientation.
    bool keep_tool_to_surface_orientation{true};

    //! An arc of angle `theta` about the axis through `center` along `normal`.
    //! Throws TarvoxError("path", ...) for a non-finite value, a zero normal, or a
    //! start position on the axis (a circle of radius 0).
    CircularPath(const Frame& start, double theta, const std::array<double, 3>& center,
                 const std::array<double, 3>& normal, bool keep_tool_to_surface_orientation = true);
    //! The shorter arc (less than half a turn) from `start` to `goal` about
    //! `center`, in the plane of the three points. Only the goal's position is
    //! used; the orientation along the arc follows the rule of the class. Throws
    //! TarvoxError("path", ...) for a non-finite value, for points that coincide
    //! or lie on one line (no plane, or no shorter arc), and for a goal that is
    //! not on the start's circle about `center` (distances differing by more than
    //! 1e-6 relative, or a micrometre for small circles).
    CircularPath(const Frame& start, const Frame& goal, const std::array<double, 3>& center,
                 bool keep_tool_to_surface_orientation = true);
    ~CircularPath() override;

    //! |theta| times the radius.
    double length() const override;
    Frame position(double s) const override;
    Eigen::Vector3d tangent(double s) const override;
    //! The circle's radius: the start position's distance from the axis.
    double radius() const;

    //! For a blend: the tool's angular velocity per metre of path [rad/m, as a
    //! rotation vector in the world frame] that the orientation meets at the
    //! start (first) and at the end (second), with no angular acceleration
    //! there. The orientation is then that of the rule above times a correction
    //! exp(h(s)), h a polynomial in s/length() that vanishes at the start, the
    //! middle and the end of the arc and whose first two derivatives there give
    //! those rates. Empty (the plain rule) for arcs not made as blends.
    std::optional<std::array<Eigen::Vector3d, 2>> blend_rates;

private:
    struct Geometry;
    Geometry geometry() const;
};

//! A Cartesian path: segments one after the other, with their total length.
//!
//! The path is parametrised by arc length: position(s) for s in [0, length]
//! walks the segments in order. Segments are shared, not copied, between paths
//! made from one another (addition, copies); a change made to a segment through
//! any holder is seen by every path that holds it. `length` is the total length
//! at the time the path was made or last extended; it is not updated when a
//! segment is changed afterwards, while position() and sample_positions()
//! always use the segments as they are.
//!
//! Addition puts the segments one after the other without a check that each
//! starts where the previous one ends; planners that follow a path should check
//! that it is continuous.
class Path {
public:
    //! The segments, in order.
    std::vector<std::shared_ptr<PathSegment>> segments;
    //! The total length [m].
    double length{0.0};

    //! An empty path.
    Path() = default;
    //! A path of the one given segment (shared); an empty handle is a TarvoxError.
    explicit Path(std::shared_ptr<LinearPath> segment);
    explicit Path(std::shared_ptr<CircularPath> segment);

    //! Largest number of samples sample_positions() returns; more is a TarvoxError.
    static constexpr std::size_t max_samples = 10'000'000;

    //! A path through the positions of `waypoints` (at least two).
    //!
    //! Straight segments join consecutive waypoints. Without a blend radius, or
    //! with 0, the path has a corner at every inner waypoint. With a blend
    //! radius r > 0, every corner is cut by a circular arc of radius r that is
    //! tangent to both straight segments, so position and direction of motion are
    //! continuous; an arc that does not fit (it would use more than half of a
    //! neighbouring straight segment) is made smaller until it does. Where the
    //! path goes straight on, no arc is needed; where it turns back on itself, no
    //! arc can be tangent to both, and that is a TarvoxError.
    //!
    //! Where two arcs use up the whole leg between them, the second one starts
    //! with the orientation the first ends with (it then passes its corner with
    //! an orientation turned by the difference, which the next straight segment
    //! makes up), so that the tool never has to turn in place.
    //!
    //! Orientation: each straight segment turns its orientation by slerp. Without
    //! blends, it runs from one waypoint's orientation to the next one's. With
    //! blends and keep_tool_to_surface_orientation, the orientation turns with
    //! each arc, by the arc's angle about the arc's axis, and equals the corner
    //! waypoint's orientation in the middle of the arc; without it, the arc's
    //! orientation at both ends and in the middle is its corner waypoint's.
    //! Either way the orientation along an arc takes over the rate of turn of
    //! the segments next to it (CircularPath::blend_rates; where two arcs meet,
    //! the mean of their own rates there), so the orientation and its rate are
    //! continuous along the whole path except where two straight segments meet
    //! without an arc.
    //!
    //! Throws TarvoxError("path", ...) for fewer than two waypoints, a non-finite
    //! waypoint, a negative or non-finite blend radius, and (with blends, and
    //! more than two waypoints) two consecutive waypoints at one place.
    static Path from_waypoints(const std::vector<Frame>& waypoints,
                               const std::optional<double>& blend_radius = std::nullopt,
                               bool keep_tool_to_surface_orientation = true);

    //! A new path: this path's segments, then `other`'s (shared); the lengths add.
    Path operator+(const Path& other) const;
    //! Appends `other`'s segments (shared) to this path; the lengths add.
    //! TarvoxError, changing nothing, when the total length overflows.
    void operator+=(const Path& other);

    //! The pose at path parameter s, the arc length from the start, in
    //! [0, total length of the segments]. At a joint between two segments, the
    //! earlier segment's end. Throws TarvoxError("path", ...) for an empty path,
    //! a non-finite s or one outside that range (beyond a rounding tolerance).
    Frame position(double s) const;

    //! Poses along the path at a constant speed: one every velocity * delta_time
    //! metres of arc length, starting with the path's start and ending with its
    //! end (which is added when the last step does not land on it). An empty path
    //! gives no poses. Throws TarvoxError("path", ...) when the step is not
    //! positive and finite, or when it would take more than max_samples poses.
    std::vector<Frame> sample_positions(double velocity, double delta_time) const;

private:
    //! The arc length at the end of each segment, from the segments as they are.
    std::vector<double> cumulative_lengths() const;
};

}  // namespace tarvox
