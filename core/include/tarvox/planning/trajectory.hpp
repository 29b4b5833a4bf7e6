#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tarvox/base/checks.hpp"

namespace tarvox {

//! A joint position (or velocity, acceleration): one value per degree of freedom.
using Config = std::vector<double>;

//! The complete kinematic state of a robot along a trajectory.
//!
//! The State struct contains the kinematic information of a robot at a
//! given time along a trajectory. It includes the joint positions,
//! velocities, and accelerations.
struct State {
    //! The unscaled time
    double time{};
    //! Joint position [rad]
    Config position;
    //! Joint velocity [rad/s]
    Config velocity;
    //! Joint acceleration [rad/s^2]
    Config acceleration;

    //! The degrees of freedom of the joint space (the length of position).
    std::size_t size() const { return position.size(); }
};

//! A robot's trajectory as a list of positions, velocities and accelerations at
//! specific times.
//!
//! The samples are held as four parallel lists, one entry per time step. A
//! well-formed trajectory (see check()) has lists of one length, rows of
//! `degrees_of_freedom` values, finite values and times that never decrease;
//! trajectories made by the library's operations are well-formed when their
//! inputs are. The fields are plain members: every operation checks the shape
//! it relies on before it reads, and throws TarvoxError("trajectory", ...)
//! instead of reading out of bounds.
//!
//! Between two samples the trajectory is the quintic polynomial that matches
//! position, velocity and acceleration at both ends (a quintic Hermite segment);
//! at_time(), scale() with resampling and the sampled operations all read it so.
class Trajectory {
public:
    //! Field for identifying trajectories (for the user)
    std::string id;
    //! Name of the motion this trajectory was planned for
    std::string motion;
    //! Number of joints of every sample.
    std::size_t degrees_of_freedom{};
    //! The total duration in [s]
    double duration{};
    //! The exact time stamps for the position, velocity, and acceleration
    //! values. The times will usually be sampled at the delta_time distance
    //! of the Planner class, but might deviate at the final step.
    std::vector<double> times;
    //! The joint positions along the trajectory.
    std::vector<Config> positions;
    //! The joint velocities along the trajectory.
    std::vector<Config> velocities;
    //! The joint accelerations along the trajectory.
    std::vector<Config> accelerations;

    Trajectory() = default;
    //! An empty trajectory with the given degrees of freedom; TarvoxError for
    //! more than tarvox::max_samples (2 million) degrees of freedom.
    explicit Trajectory(std::size_t dofs);

    //! The number of time steps within the trajectory.
    std::size_t size() const { return times.size(); }
    bool empty() const { return times.empty(); }

    //! Throws TarvoxError("trajectory", ...) unless the trajectory is
    //! well-formed: the four lists of one length, every row
    //! `degrees_of_freedom` long, times and duration finite, times
    //! non-decreasing, every value finite. Every operation refuses a trajectory
    //! of more than tarvox::max_samples degrees of freedom.
    void check() const;

    //! Loads a trajectory from a json string (the format of to_json()). Throws
    //! TarvoxError("trajectory", ...) for text that is not such a document, for
    //! a trajectory that is not well-formed, for a first time below zero, for a
    //! duration other than the last time (0 without samples; within a relative
    //! 1e-9), and for more than tarvox::max_samples degrees of freedom.
    static Trajectory from_json(const std::string& json);
    //! Loads a trajectory from a *.json file, as from_json(). Only a regular
    //! file of at most tarvox::max_file_size (1 GiB) is read (see read_regular_file).
    static Trajectory from_json_file(const std::filesystem::path& file);

    //! The first sample; TarvoxError for an empty trajectory.
    State front() const;
    //! The last sample; TarvoxError for an empty trajectory.
    State back() const;

    //! The state at `time`, interpolated between the two samples around it by
    //! the quintic polynomial that matches both samples' position, velocity and
    //! acceleration. A time before the first sample gives the first sample, a
    //! time after the last the last one. The three outputs are resized to
    //! `degrees_of_freedom`. TarvoxError for an empty trajectory or a NaN time.
    void at_time(double time, Config& new_position, Config& new_velocity,
                 Config& new_acceleration) const;
    //! The same as a State (its time is the given time, clamped to the samples).
    State at_time(double time) const;

    //! The minimum and maximum of each degree of freedom over all samples;
    //! TarvoxError for an empty trajectory.
    Config get_min_position() const;
    Config get_max_position() const;
    Config get_min_velocity() const;
    Config get_max_velocity() const;
    Config get_min_acceleration() const;
    Config get_max_acceleration() const;

    //! The index of the first sample whose position is closest (Euclidean norm
    //! in joint space) to `position`. TarvoxError for an empty trajectory or a
    //! position of another length.
    std::size_t get_step_closest_to(const Config& position) const;

    //! The trajectory run backwards: samples in reverse order at the times
    //! t0 + (tN - t), velocities negated, accelerations unchanged.
    Trajectory reverse() const;

    //! Appends `other`'s samples with their times shifted by this trajectory's
    //! last time. Its first sample is dropped when it starts at time zero and
    //! this trajectory is not empty (it is the state this one ends in).
    //! TarvoxError for other degrees of freedom. `other` may be this trajectory.
    void append(const Trajectory& other);
    Trajectory& operator+=(const Trajectory& other);

    //! The `steps` samples from index `start` on, their times shifted to start
    //! at zero. TarvoxError when the slice reaches past the last sample.
    Trajectory slice(std::size_t start, std::size_t steps) const;

    //! The trajectory run `speed` times as fast: times divided by `speed`,
    //! velocities multiplied by it and accelerations by its square. With
    //! `keep_delta_time` the result is resampled at this trajectory's step (its
    //! first positive time interval), plus a final sample at the end.
    //! TarvoxError for a factor that is not finite and positive, or when the
    //! resampled trajectory would exceed max_resampled_steps samples.
    Trajectory scale(double speed, bool keep_delta_time = true) const;
    static constexpr std::size_t max_resampled_steps = max_samples;

    //! The fewest sample positions (first and last included) whose piecewise
    //! linear path stays within `max_distance[j]` of every sample in every
    //! joint j: a Douglas-Peucker split at the sample of largest deviation. A
    //! sample's deviation is measured from the point of its segment nearest to
    //! it (Euclidean projection in joint space). TarvoxError for a
    //! `max_distance` of another length than the degrees of freedom, or with a
    //! negative or NaN entry.
    std::vector<Config> filter_path(const Config& max_distance) const;
    //! The indices of the samples that filter_path() keeps, increasing.
    std::vector<std::size_t> filter_path_steps(const Config& max_distance) const;

    //! Serializes a trajectory to a json string. Every double is written with
    //! the shortest text that reads back to the same value, so from_json()
    //! restores the trajectory bit for bit. TarvoxError for a trajectory that
    //! is not well-formed (JSON has no text for NaN or infinity) or that
    //! from_json() would refuse (a negative first time, a duration other than
    //! the last time).
    std::string to_json() const;
    //! Saves a trajectory to a *.json file: written to a temporary file in the
    //! same folder and renamed over `file`, so a failed write leaves any
    //! existing file as it was (see io::write_file_atomically: a symbolic link
    //! is followed; a directory, device, FIFO or socket is refused; the mode
    //! and owner of a replaced file are kept).
    void to_json_file(const std::filesystem::path& file) const;

    //! To pretty print the trajectory as a table of positions: one line per
    //! sample with its time and joint positions. TarvoxError, before the text
    //! is built, for a table of more than tarvox::max_samples lines or more
    //! than tarvox::max_file_size (1 GiB) of text.
    std::string as_table() const;
};

}  // namespace tarvox
