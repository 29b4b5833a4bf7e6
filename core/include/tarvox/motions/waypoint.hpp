#pragma once

#include <optional>
#include <vector>

#include "tarvox/geometry/element.hpp"
#include "tarvox/geometry/frame.hpp"

namespace tarvox {

//! A joint-space waypoint with possible position, velocity, and/or
//! acceleration values.
//!
//! The three lists hold one value per degree of freedom, in the robot's joint
//! order (radians or metres, per second, per second squared).
//!
//! The constructors check their input: lists of different lengths or a value
//! that is not finite throw TarvoxError("waypoint", ...). The fields are plain
//! members and may be changed afterwards without any check; is_within() checks
//! them again before it compares anything.
struct Waypoint : Element {
    //! The joint position at the waypoint.
    std::vector<double> position;
    //! The joint velocity at the waypoint.
    std::vector<double> velocity;
    //! The joint acceleration at the waypoint.
    std::vector<double> acceleration;

    //! Largest difference per entry (in the entry's unit) for which is_within()
    //! still counts two waypoints as the same point.
    static constexpr double tolerance = 1e-9;

    //! An empty waypoint (no degrees of freedom), with the default Element part.
    Waypoint() = default;
    //! The given position, zero velocity and acceleration of the same length.
    Waypoint(const std::vector<double>& position);  // NOLINT: a joint list is a waypoint
    //! The given position and velocity, zero acceleration.
    Waypoint(const std::vector<double>& position, const std::vector<double>& velocity);
    //! The given position, velocity and acceleration.
    Waypoint(const std::vector<double>& position, const std::vector<double>& velocity,
             const std::vector<double>& acceleration);

    //! Number of degrees of freedom (the length of position).
    std::size_t size() const { return position.size(); }

    //! Whether `other` lies within this waypoint, seen as a region of one point:
    //! true when every entry of its position, velocity and acceleration differs
    //! from this waypoint's by at most `tolerance`.
    //!
    //! Throws TarvoxError("waypoint", ...) when either waypoint is malformed
    //! (velocity or acceleration not as long as position, or a value that is
    //! not finite) or when the two have different numbers of degrees of freedom;
    //! it never reads past the end of a list.
    bool is_within(const Waypoint& other) const;

    //! Throws TarvoxError("waypoint", ...) unless velocity and acceleration are
    //! as long as position and every value is finite.
    void check() const;
};

//! A Cartesian-space waypoint with possible position, velocity, and/or
//! acceleration values.
//!
//! `position` is the pose (usually of the tool centre point in the robot's base
//! frame). `velocity` and `acceleration` are held as frames too: the
//! translation is the linear velocity (acceleration) and the rotation, read as
//! roll-pitch-yaw angles (see Frame), the angular one. "Zero" velocity or
//! acceleration is the identity frame.
//!
//! The constructors throw TarvoxError("waypoint", ...) for a frame or reference
//! configuration that holds a value that is not finite.
struct CartesianWaypoint : Element {
    //! Frame of the position.
    Frame position{Frame::Identity()};
    //! Frame of the velocity.
    Frame velocity{Frame::Identity()};
    //! Frame of the acceleration.
    Frame acceleration{Frame::Identity()};
    //! An optional joint position that is used as a reference for inverse
    //! kinematics.
    std::optional<std::vector<double>> reference_config;

    CartesianWaypoint() = default;
    //! The given pose, zero velocity and acceleration.
    CartesianWaypoint(const Frame& position,  // NOLINT: a pose is a waypoint
                      const std::optional<std::vector<double>>& reference_config = std::nullopt);
    //! The given pose and velocity, zero acceleration.
    CartesianWaypoint(const Frame& position, const Frame& velocity,
                      const std::optional<std::vector<double>>& reference_config = std::nullopt);
    //! The given pose, velocity and acceleration.
    CartesianWaypoint(const Frame& position, const Frame& velocity, const Frame& acceleration,
                      const std::optional<std::vector<double>>& reference_config = std::nullopt);
};

}  // namespace tarvox
