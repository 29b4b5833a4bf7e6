#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "tarvox/planning/deadline.hpp"
#include "tarvox/planning/stages.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace tarvox::collision {
class Checker;
}

namespace tarvox::planning {

//! Rest-to-rest, jerk-limited motion of one coordinate from `start` to `goal`:
//! seven phases with jerk +j, 0, -j, 0 (cruise), -j, 0, +j, the acceleration
//! and deceleration halves mirror images of each other. Built in closed form:
//! `time_optimal` reaches the velocity and acceleration limits where the
//! distance allows (phases of zero length otherwise), which is the shortest
//! rest-to-rest motion under |v| <= vmax, |a| <= amax, |j| <= jmax;
//! `with_duration` takes exactly the given (longer) duration by lowering the
//! cruise velocity, keeping amax and jmax.
class JerkProfile {
public:
    struct State {
        double position = 0.0;
        double velocity = 0.0;
        double acceleration = 0.0;
    };

    //! At rest at 0 for no time.
    JerkProfile() = default;

    static JerkProfile time_optimal(double start, double goal, double vmax, double amax,
                                    double jmax);
    //! `duration` is raised to the minimum duration when below it (rounding).
    static JerkProfile with_duration(double start, double goal, double vmax, double amax,
                                     double jmax, double duration);
    //! Shortest rest-to-rest duration for `distance` (its absolute value counts).
    static double minimum_duration(double distance, double vmax, double amax, double jmax);

    double duration() const { return times_[7]; }
    double start() const { return start_; }
    double goal() const { return goal_; }
    //! State at time t, clamped to [0, duration]; exactly the goal at the end.
    State at(double t) const;
    //! Jerk during the phase that contains t (the later phase at a boundary).
    double jerk_at(double t) const;
    //! Times at which the phases start, and the end (8 values).
    const std::array<double, 8>& phase_times() const { return times_; }
    //! Duration of the acceleration half (first three phases).
    double acceleration_time() const { return times_[3]; }
    //! Duration of the deceleration half (last three phases).
    double deceleration_time() const { return times_[7] - times_[4]; }

private:
    static JerkProfile build(double start, double goal, double jmax, double tj, double ta,
                             double tv, double duration);

    double start_ = 0.0;
    double goal_ = 0.0;
    double sign_ = 1.0;
    double jerk_ = 0.0;
    std::array<double, 8> times_{};
    std::array<State, 8> states_{};  // along the direction of motion, at each phase start
};

//! A joint-space trajectory as a function of time, from t = 0 to duration().
class JointTrajectory {
public:
    virtual ~JointTrajectory() = default;
    virtual std::size_t dimension() const = 0;
    virtual double duration() const = 0;
    //! Positions, velocities and accelerations at time t (clamped to the duration).
    virtual void state(double t, Configuration& position, Configuration& velocity,
                       Configuration& acceleration) const = 0;
    Configuration position(double t) const;
};

//! Time-synchronised rest-to-rest motion: every joint follows its own
//! jerk-limited profile, the slowest joint sets the duration and the others
//! take exactly that duration (their cruise velocity lowered). The joints do
//! not move in proportion, so the motion leaves the straight joint-space
//! segment; use it where that segment's neighbourhood is free (and validate).
class SynchronisedMotion final : public JointTrajectory {
public:
    static tl::expected<SynchronisedMotion, StageFailure> plan(const Configuration& start,
                                                               const Configuration& goal,
                                                               const JointLimits& limits);
    //! The same with a duration of at least `duration` (for stretching).
    static tl::expected<SynchronisedMotion, StageFailure> plan(const Configuration& start,
                                                               const Configuration& goal,
                                                               const JointLimits& limits,
                                                               double duration);
    std::size_t dimension() const override { return profiles_.size(); }
    double duration() const override { return duration_; }
    void state(double t, Configuration& position, Configuration& velocity,
               Configuration& acceleration) const override;
    const std::vector<JerkProfile>& profiles() const { return profiles_; }

private:
    std::vector<JerkProfile> profiles_;
    double duration_ = 0.0;
};

//! How `BlendedPath::plan` passes the via points.
struct BlendOptions {
    //! Pass via points without stopping where the limits allow; false stops at every one.
    bool blend = true;
    //! When set, every blend is checked for collisions along its actual curve
    //! (clearance-bounded steps, as `Checker::is_segment_valid` does for
    //! segments) and the segment starts later until it is free; without a
    //! checker, blends are only kept within the limits.
    const collision::Checker* checker = nullptr;
    //! Candidate start times tried per via point, from the earliest on
    //! (besides those that align phase boundaries).
    int candidates = 32;
    //! Choose each segment's profile by how early the next segment can end
    //! after it (about four times the work; off for quick estimates).
    bool lookahead = true;
    //! Try gentler profiles (lower acceleration or jerk) besides the
    //! time-optimal one for every segment.
    bool variants = true;
    //! Bisection steps refining each start between a candidate that breaks a
    //! limit and the next one that keeps them all (the start is found to
    //! 2^-refinements of the candidate spacing).
    int refinements = 12;
    //! Once it has passed, planning stops: PathNotFound (the budget is spent).
    Deadline deadline;
    //! Once it has passed, the via points not yet placed are passed at rest
    //! (no more blends searched: each costs collision checks along its curve,
    //! much more near obstacles), so that the timing ends in time for the
    //! stages after it; the motion stays on the polyline there.
    Deadline blend_deadline;
};

//! Motion along a joint-space polyline. Each straight segment is a
//! rest-to-rest motion along the segment (all joints in proportion, the path
//! parameter limited by the tightest joint; time-optimal, or a gentler variant
//! with lower acceleration or jerk where that blends better), so on its own it
//! stays on the segment. The motion is the sum of the segments' motions, each
//! started at its own time: where a segment starts before the earlier ones
//! have ended, the motion passes the via point without stopping and cuts the
//! corner by at most the displacement the overlapping segments still have to
//! make; where none overlap, it is exactly on the polyline (and at rest, at
//! the via point, between two segments). Each segment starts at the earliest
//! time (searched from the start of the segment before it) at which the sum
//! keeps every joint within its position, velocity, acceleration and jerk
//! limits, checked exactly (the sum is piecewise polynomial: checked at its
//! break points and extrema), and, with a checker, the curve of the blend is
//! free; starting when every earlier segment has ended (stopping at the via
//! point) is always admissible. Without a checker nothing keeps a blend inside
//! the corridor that was checked around the polyline: pass the checker
//! whenever the trajectory must be collision-free.
//!
//! Cost: a few milliseconds per segment with the default options (the
//! gentler variants and lookahead multiply the work by about sixteen).
class BlendedPath final : public JointTrajectory {
public:
    static tl::expected<BlendedPath, StageFailure> plan(const JointPath& path,
                                                        const JointLimits& limits,
                                                        const BlendOptions& options = {});
    //! What `plan(path, limits, options)` gives, found by reusing this plan of
    //! `old_path` (same vertex count, same limits and options): segments
    //! before the first moved vertex keep their start times, and once the
    //! motion after the last moved vertex runs exactly as before shifted in
    //! time (the same segments running, each shifted by the same amount), the
    //! rest is this plan shifted. Start times then agree with a full plan to
    //! rounding. Options with a checker, lookahead, variants or a blend
    //! deadline, and paths that do not match, are planned in full.
    tl::expected<BlendedPath, StageFailure> replan(const JointPath& old_path, const JointPath& path,
                                                   const JointLimits& limits,
                                                   const BlendOptions& options) const;
    std::size_t dimension() const override { return dimension_; }
    double duration() const override { return duration_; }
    void state(double t, Configuration& position, Configuration& velocity,
               Configuration& acceleration) const override;
    //! At each via point, how long before the end of the segment leading to
    //! it the next one starts (one fewer than the segments; 0: stops there).
    const std::vector<double>& overlaps() const { return overlaps_; }
    //! When each segment starts (one per segment of non-zero length). Where
    //! no segment runs before the start, the motion is there exactly at the
    //! segment's first via point, at rest.
    std::vector<double> start_times() const;
    //! Sum of the segments' rest-to-rest durations (stopping at every via point).
    double stopping_duration() const { return stopping_duration_; }

private:
    struct Segment {
        Configuration from;
        Configuration delta;
        JerkProfile profile;  // path parameter 0 -> 1
        double start_time = 0.0;
        // Limits of the path parameter (the tightest joint's).
        double vmax = 0.0, amax = 0.0, jmax = 0.0;
    };
    // Earliest admissible start of segment k (segments before it fixed and
    // ended by `ends`); sets and returns its start time.
    double earliest_start(std::size_t k, double ends, const JointLimits& limits,
                          const BlendOptions& options);
    // Sum of the first `count` segments at time t.
    void sum_at(std::size_t count, double t, Configuration& position, Configuration& velocity,
                Configuration& acceleration) const;
    // Whether the sum of segments 0..k keeps every limit during [from, to].
    bool window_admissible(std::size_t k, double from, double to, const JointLimits& limits) const;
    // Whether the sum of segments 0..k is free during [from, to].
    // Not free either once `deadline` has passed.
    bool window_free(std::size_t k, double from, double to, const JointLimits& limits,
                     const collision::Checker& checker, const Deadline& deadline) const;

    std::vector<Segment> segments_;
    // Where the last window found inadmissible broke a limit (only the order
    // in which window_admissible looks at its pieces depends on it).
    mutable double last_violation_ = -1.0;
    // window_admissible's vectors, kept between its calls (only while planning).
    struct Scratch {
        std::vector<double> cuts, jerk;
        std::vector<std::size_t> moving;
        Configuration p, v, acc;
    };
    mutable Scratch scratch_;
    std::vector<double> overlaps_;
    Configuration goal_;
    std::size_t dimension_ = 0;
    double duration_ = 0.0;
    double stopping_duration_ = 0.0;
};

//! Rows of one length (a value per joint) held in blocks of kBlockRows rows,
//! each block one contiguous array. A million samples are then a few dozen
//! allocations instead of a million, so making, reading and dropping them
//! costs the allocator next to nothing per sample; trajectories take the
//! layout of a configuration per sample only when they are handed out
//! (to_trajectory). Blocks rather than one array: an array of tens of
//! megabytes is mapped afresh by every plan (every page of it faulted in) and
//! freed only as a whole; blocks (under a megabyte for six joints) come from
//! the allocator's heap, and those already copied out are freed while the
//! trajectory is built (free_rows_before), whose vectors then reuse them.
//! The full blocks of a set dropped whole (a plan whose budget ran out while
//! it validated its samples) are kept for the next set's blocks instead (up to
//! kKeptBytes in all): handing them back to the system and faulting fresh
//! pages in for the next plan cost tens of milliseconds per million samples,
//! partly in the next plan's preparation, before its budget starts.
class SampleRows {
public:
    static constexpr std::size_t kBlockRows = std::size_t{1} << 14;
    //! At most this much of dropped sets' blocks is kept for later sets.
    static constexpr std::size_t kKeptBytes = std::size_t{256} << 20;

    SampleRows() = default;
    SampleRows(const SampleRows& other) = default;
    SampleRows& operator=(const SampleRows& other) = default;
    SampleRows(SampleRows&& other) noexcept = default;
    SampleRows& operator=(SampleRows&& other) noexcept;
    ~SampleRows();

    std::size_t size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    //! Values per row; set by reserve() or the first row of an empty set.
    std::size_t width() const { return width_; }
    //! Room for `rows` rows of `width` values; an empty set takes that width.
    //! std::invalid_argument for another width than a non-empty set's.
    void reserve(std::size_t rows, std::size_t width);
    //! Appends a copy of `row` (which may be a row of this set). The first row
    //! of an empty set sets the width; std::invalid_argument for another width.
    void push_back(std::span<const double> row);
    //! Copies `row` over row k; std::invalid_argument for another width.
    void assign(std::size_t k, std::span<const double> row);
    void pop_back();
    //! Drops every row (full blocks are kept for later sets).
    void clear();

    std::span<double> operator[](std::size_t k) {
        return {blocks_[k / kBlockRows].data() + (k % kBlockRows) * width_, width_};
    }
    std::span<const double> operator[](std::size_t k) const {
        return {blocks_[k / kBlockRows].data() + (k % kBlockRows) * width_, width_};
    }
    std::span<double> front() { return (*this)[0]; }
    std::span<const double> front() const { return (*this)[0]; }
    std::span<double> back() { return (*this)[rows_ - 1]; }
    std::span<const double> back() const { return (*this)[rows_ - 1]; }
    //! Row k as a configuration of its own.
    Configuration row(std::size_t k) const;
    //! Whether row k holds exactly `values` (as many, each equal).
    bool row_equals(std::size_t k, std::span<const double> values) const;

    //! Frees the blocks that hold only rows before row k (rows read no more):
    //! their memory serves what is allocated next.
    void free_rows_before(std::size_t k);

private:
    std::vector<std::vector<double>> blocks_;
    std::size_t width_ = 0;
    std::size_t rows_ = 0;
    std::size_t reserved_ = 0;  // rows that reserve() asked room for
};

//! A trajectory sampled at a fixed time step: sample k at time[k] with the
//! rows k of position, velocity and acceleration.
struct Samples {
    std::vector<double> time;
    SampleRows position;
    SampleRows velocity;
    SampleRows acceleration;
    std::size_t size() const { return time.size(); }
    //! Room for `count` samples of `dimension` joints.
    void reserve(std::size_t count, std::size_t dimension);
    //! Appends a sample.
    void push_back(double t, std::span<const double> q, std::span<const double> v,
                   std::span<const double> a);
};

//! The samples as a trajectory of `motion` (the samples are moved or freed).
//! Building a configuration per sample is the costly part of handing out a
//! fine trajectory (a million samples: three million vectors): with a
//! deadline, the build stops and gives nothing (the budget is spent) once the
//! deadline has passed, or, measured on its first rows, as soon as it could
//! not end before it. What was built by then is freed away from the caller.
std::optional<Trajectory> to_trajectory(Samples samples, const std::string& motion = {},
                                        const Deadline& deadline = {});

//! Samples at t = 0, dt, 2 dt, ... and a last sample at exactly the duration
//! (so the last step is at most dt; a sample closer than 1e-9 dt before the end
//! is left out). The first sample is exactly `start`, the last exactly `goal`.
//! PathNotFound once `deadline` has passed (read every sample).
//! More than tarvox::max_samples samples fail with StageFailure::TooManySamples
//! before anything is allocated.
tl::expected<Samples, StageFailure> sample(const JointTrajectory& trajectory, double delta_time,
                                           const Configuration& start, const Configuration& goal,
                                           const Deadline& deadline = {});

}  // namespace tarvox::planning
