#pragma once

#include <vector>

#include "tarvox/base/shared.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace tarvox {

//! Represents a single segment of a robot path command
struct SegmentCommand {
    //! The goal joint position of this segment [rad]
    Config goal;
    //! Distance around waypoints for blending [m]
    double blending{0.0};
    //! Relative max. Cartesian speed
    double max_speed{1.0};
    //! Whether this segment is linear in Cartesian space
    bool is_cartesian_linear{false};
};

//! Represents a robot path that can be followed by a robot controller
//!
//! The segments live in shared storage: replacing the list gives it new
//! storage, so whoever still holds the old one keeps valid segments.
struct PathCommand {
    //! The start joint position of this path
    Config start;
    //! Segments of this path
    SharedList<SegmentCommand> segments;

    //! Get total length of the path: the sum of the Euclidean joint-space
    //! distances from the start through every segment goal.
    //! TarvoxError("path_command", ...) when a goal's length differs from the
    //! start's or a value is not finite.
    double get_length() const;

    //! Get list of cumulative lengths (Euclidian distance) between the
    //! start and segment goal: one entry per segment, the length of the path
    //! from the start to that segment's goal.
    std::vector<double> get_cumulative_lengths() const;

    //! Convert a trajectory to a path command
    //!
    //! The goals are the sparse waypoints of trajectory.filter_path(max_distance)
    //! after the first, which is the start. A segment's speed is the highest
    //! joint-space speed (Euclidean norm of the velocity) of the samples it
    //! spans, or its mean speed if higher; its relative speed is that divided by
    //! the highest segment speed (1 when the trajectory does not move). An inner
    //! waypoint is blended over the norm of `max_distance`, at most half of the
    //! shorter of its two segments; the last goal is reached exactly (blending
    //! 0). Throws as filter_path() does, and TarvoxError for an empty trajectory.
    static PathCommand from_trajectory(const Trajectory& trajectory, const Config& max_distance);
};

}  // namespace tarvox
