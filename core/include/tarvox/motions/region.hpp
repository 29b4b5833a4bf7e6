#pragma once

#include <optional>
#include <vector>

#include "tarvox/geometry/element.hpp"
#include "tarvox/motions/waypoint.hpp"

namespace tarvox {

//! A joint-space region with possible position, velocity, and/or
//! acceleration values.
//!
//! Semantics of the bounds:
//! - All six lists hold one value per degree of freedom. The constructors throw
//!   TarvoxError("region", ...) when their lists differ in length or hold NaN.
//!   Infinite bounds are allowed and mean "unbounded" on that side.
//! - A region built from positions only, or from positions and velocities,
//!   gets zero bounds (of the position's length) for what is not given: it then
//!   holds only waypoints at rest (zero velocity and acceleration), which is
//!   what a goal region of a point-to-point motion means. Give -inf/+inf
//!   bounds explicitly for a region that admits any velocity.
//! - A bound is inclusive: a value equal to its minimum or maximum is within.
//!   Where a minimum exceeds its maximum the region is empty on that axis and
//!   is_within() returns false; this is not an error.
struct Region : Element {
    //! Minimum position boundary of the region.
    std::vector<double> min_position;
    //! Maximum position boundary of the region.
    std::vector<double> max_position;
    //! Minimum velocity boundary of the region.
    std::vector<double> min_velocity;
    //! Maximum velocity boundary of the region.
    std::vector<double> max_velocity;
    //! Minimum acceleration boundary of the region.
    std::vector<double> min_acceleration;
    //! Maximum acceleration boundary of the region.
    std::vector<double> max_acceleration;

    //! An empty region without degrees of freedom.
    Region() = default;
    //! Position bounds; zero velocity and acceleration bounds.
    Region(const std::vector<double>& min_position, const std::vector<double>& max_position);
    //! Position and velocity bounds; zero acceleration bounds.
    Region(const std::vector<double>& min_position, const std::vector<double>& max_position,
           const std::vector<double>& min_velocity, const std::vector<double>& max_velocity);
    //! All six bounds.
    Region(const std::vector<double>& min_position, const std::vector<double>& max_position,
           const std::vector<double>& min_velocity, const std::vector<double>& max_velocity,
           const std::vector<double>& min_acceleration,
           const std::vector<double>& max_acceleration);

    //! Number of degrees of freedom (the length of min_position).
    std::size_t size() const { return min_position.size(); }

    //! Check if a given waypoint is within the region: every entry of its
    //! position, velocity and acceleration lies between the respective bounds,
    //! bounds included.
    //!
    //! Throws TarvoxError("region", ...) when the region's six lists differ in
    //! length or hold NaN (the fields may have been changed after construction),
    //! when the waypoint is malformed (see Waypoint::check) or when it has
    //! another number of degrees of freedom than the region. A waypoint of
    //! another robot is a caller's mistake, not a point outside the region.
    bool is_within(const Waypoint& other) const;

    //! Throws TarvoxError("region", ...) unless the six lists have one length and
    //! no NaN.
    void check() const;
};

//! The min or max boundary of a Cartesian region.
//!
//! x, y, z bound the translation (metres, or metres per second and per second
//! squared for velocity and acceleration bounds). The angles bound the
//! orientation in the roll-pitch-yaw convention of Frame, R = Rz(c)*Ry(b)*Rx(a)
//! about the fixed axes, with the angles a, b, c as Frame::to_euler() returns
//! them (a and c in (-pi, pi], b in [-pi/2, pi/2]):
//!   gamma bounds c, the rotation about the z-axis (yaw);
//!   alpha bounds a, the rotation about the x-axis (roll).
//! The pitch b is not bounded. Angle bounds are compared as plain numbers, so a
//! range that wraps through +-pi cannot be written as one region. Near pitch
//! +-pi/2 roll and yaw are not unique; Frame::to_euler() then puts the whole
//! rotation about z into the yaw and reads the roll as 0.
struct CartesianRegionBound {
    //! The x-coordinate of the boundary.
    double x{0.0};
    //! The y-coordinate of the boundary.
    double y{0.0};
    //! The z-coordinate of the boundary.
    double z{0.0};
    //! The rotational component around the z-axis (yaw).
    double gamma{0.0};
    //! The rotational component around the x-axis (roll).
    double alpha{0.0};

    CartesianRegionBound() = default;
    CartesianRegionBound(double x, double y, double z, double gamma = 0.0, double alpha = 0.0)
        : x(x), y(y), z(z), gamma(gamma), alpha(alpha) {}
};

//! A Cartesian-space region with possible minimum and maximum position,
//! velocity, and/or acceleration values.
//!
//! The bounds are expressed in the frame in which the waypoints are given
//! (usually the robot's base frame); the region's own `origin` is not applied
//! to them. A region built without velocity or acceleration bounds gets zero
//! bounds for them, so it holds only waypoints at rest (identity velocity and
//! acceleration frames), like a joint-space Region. Bounds are inclusive and
//! may be infinite; a minimum above its maximum makes the region empty (not an
//! error). The constructors throw TarvoxError("region", ...) for a NaN bound or
//! a reference configuration that is not finite.
struct CartesianRegion : Element {
    //! Minimum position boundary of the region.
    CartesianRegionBound min_position;
    //! Maximum position boundary of the region.
    CartesianRegionBound max_position;
    //! Minimum velocity boundary of the region.
    CartesianRegionBound min_velocity;
    //! Maximum velocity boundary of the region.
    CartesianRegionBound max_velocity;
    //! Minimum acceleration boundary of the region.
    CartesianRegionBound min_acceleration;
    //! Maximum acceleration boundary of the region.
    CartesianRegionBound max_acceleration;
    //! Reference configuration for the region, if any.
    std::optional<std::vector<double>> reference_config;

    CartesianRegion() = default;
    CartesianRegion(const CartesianRegionBound& min_position,
                    const CartesianRegionBound& max_position,
                    const std::optional<std::vector<double>>& reference_config = std::nullopt);
    CartesianRegion(const CartesianRegionBound& min_position,
                    const CartesianRegionBound& max_position,
                    const CartesianRegionBound& min_velocity,
                    const CartesianRegionBound& max_velocity,
                    const std::optional<std::vector<double>>& reference_config = std::nullopt);
    CartesianRegion(const CartesianRegionBound& min_position,
                    const CartesianRegionBound& max_position,
                    const CartesianRegionBound& min_velocity,
                    const CartesianRegionBound& max_velocity,
                    const CartesianRegionBound& min_acceleration,
                    const CartesianRegionBound& max_acceleration,
                    const std::optional<std::vector<double>>& reference_config = std::nullopt);

    //! Whether the waypoint's position, velocity and acceleration frames lie
    //! within the respective bounds: the translation against x, y, z and the
    //! roll and yaw angles (see CartesianRegionBound) against alpha and gamma.
    //! The reference configurations play no part.
    //!
    //! Throws TarvoxError("region", ...) when the region fails check() (its
    //! fields may have been changed after construction) or a frame of the
    //! waypoint holds a value that is not finite.
    bool is_within(const CartesianWaypoint& other) const;

    //! Throws TarvoxError("region", ...) for a NaN bound or a reference
    //! configuration that is not finite.
    void check() const;
};

}  // namespace tarvox
