#pragma once

// Shared engine of the Cartesian motions (linear, path following): the joint
// curve along a Cartesian curve by continued inverse kinematics, the speed
// bounds it allows, and the timed, sampled, validated trajectory along it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tarvox/base/checks.hpp"
#include "tarvox/geometry/frame.hpp"
#include "tarvox/planning/planning_error.hpp"
#include "tarvox/planning/stages.hpp"
#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace tarvox {
class RobotArm;
}
namespace tarvox::collision {
class Checker;
}

namespace tarvox::planning::cartesian {

//! TCP pose as a function of the path parameter s in [0, length].
using PoseCurve = std::function<Frame(double)>;

struct KnotSpline;

//! The joint curve on a uniform grid of the path parameter, with its first
//! three derivatives by finite differences.
struct JointCurve {
    double length = 0.0;  // path parameter range
    double step = 0.0;    // grid step
    std::vector<Configuration> q, d1, d2, d3;
    //! Grid points next to a join of segments (mark_joins); empty when none.
    std::vector<bool> kink;
    //! The path parameters of those joins (mark_joins).
    std::vector<double> joins;
    //! The smooth curve through the grid that timings are sampled on, fitted
    //! at its first use (a cache: copies of the curve share it).
    mutable std::shared_ptr<const KnotSpline> spline;
    std::size_t dof() const { return q.front().size(); }
};

//! Fills the curve's derivatives from its grid values (at least four): central
//! differences inside, one-sided of the same order at the ends.
void differentiate(JointCurve& curve);

//! Puts the TCP at `target` by Newton steps from `q` (minimum-norm, so a
//! redundant arm moves no more than needed); false when it does not converge.
//! With a `reference`, a redundant arm also moves in the null space of its
//! Jacobian until it is nearest to the reference among the joint positions
//! that reach the target (locally: the reference's offset lies in the
//! Jacobian's row space).
bool solve_pose(const RobotArm& arm, const Frame& target, Configuration& q,
                const Configuration* reference = nullptr);

//! Joint positions along a curve's path parameter that a redundant arm's
//! null-space motion is drawn to (see solve_pose).
using JointReference = std::function<Configuration(double)>;

//! Continues the inverse kinematics from `start` along `pose` on a grid of at
//! least `cells` cells. InverseKinematics when a point cannot be reached on the
//! start's branch; JointLimitsExceeded when the branch leaves the position bounds.
//! With a `reference`, every grid point is the nearest to it (solve_pose), and
//! the curve must end at `reference(length)` (set there exactly once it is
//! within 1e-6 rad in every joint; InverseKinematics when it is not).
//! PathNotFound once `deadline` has passed (read at every grid point).
Expected<JointCurve> follow(const RobotArm& arm, const Configuration& start, const PoseCurve& pose,
                            double length, std::size_t cells, const JointLimits& limits,
                            const JointReference& reference = {}, const Deadline& deadline = {});

//! The time step [s] at which the samples of a timing are judged (and that
//! of its instantaneous derivatives, kInstantStep): every timing is sampled
//! on one smooth joint curve, whose divided differences at any step are
//! averages of its own derivatives, so a timing judged by both holds the
//! limits sampled at any step, and the motion does not depend on it.
inline constexpr double kJudgeStep = 1e-3;
inline constexpr double kInstantStep = 2.5e-4;
//! Share of a limit the instantaneous derivatives of a timing may use.
inline constexpr double kInstantTolerance = 1.0 + 1e-9;

//! The largest share of a joint limit the motion uses at time t: of the
//! velocity limits, and of the acceleration and jerk limits (`other`), by the
//! derivatives of the joint curve and the timing's own (the chain rule).
struct InstantUse {
    double t = 0.0, velocity = 0.0, other = 0.0;
};

//! Bounds of the path parameter's speed, acceleration and jerk.
struct Bounds {
    double velocity = 0.0, acceleration = 0.0, jerk = 0.0;
};

//! Largest path speed at which every joint's velocity stays within its limit.
double max_speed(const JointCurve& curve, const JointLimits& limits);
//! For a cruise speed v, the largest acceleration and (for a share `beta` of it)
//! jerk of the path parameter that keep every joint within its limits over the
//! whole curve (worst case over the path of every term of the chain rule); a
//! non-positive value when v itself is too fast.
Bounds bounds_at(const JointCurve& curve, const JointLimits& limits, double v, double beta);
//! The bounds for speed v whose rest-to-rest profile is shortest (v kept).
std::optional<Bounds> best_bounds_at(const JointCurve& curve, const JointLimits& limits, double v);

//! The same with the ramp terms (path acceleration and jerk) taken only where
//! the ramps of the profile run, near the ends of the curve.
std::optional<Bounds> best_ramp_bounds_at(const JointCurve& curve, const JointLimits& limits,
                                          double v);

//! A new path parameter sigma for a curve, s(sigma), whose rate dsigma/ds is
//! the time per unit of s at the largest speed of each point (every joint's
//! velocity limit, and a share `share` of its acceleration and jerk limits for
//! the terms of a constant speed), smoothed from above over `window` grid
//! points. A constant speed of sigma then moves every stretch of the curve
//! near its own largest speed, so one rest-to-rest profile of sigma has the
//! path speed vary along the curve as the joints allow.
class SpeedWarp {
public:
    SpeedWarp(const JointCurve& curve, const JointLimits& limits, double share, std::size_t window);
    //! The range of sigma.
    double length() const { return sigma_.back(); }
    //! The path parameter s at sigma (C1 in sigma, monotone).
    double s_at(double sigma) const;

private:
    double step_ = 0.0;
    std::vector<double> sigma_, rate_;  // at the curve's grid points
};

//! Flags the grid points around the path parameters `joins` (where segments of
//! different curvature meet, so the joint curve's second derivative jumps and
//! the third is no smooth value): the speed bounds leave the third derivative
//! there out, as `joins_hold` judges the joins. Sampled, the curve's points at
//! the joins are solved on their own.
void mark_joins(JointCurve& curve, const std::vector<double>& joins);

//! Whether the curve passes every join at the constant speed v within the
//! joint limits as the validation of a motion sampled every `delta_time` sees
//! them (divided differences of exact positions, whatever the offset of the
//! join between the samples); false also where a point cannot be solved.
bool joins_hold(const RobotArm& arm, const JointCurve& curve, const PoseCurve& pose,
                const std::vector<double>& joins, double v, const JointLimits& limits,
                double delta_time);

// A timing whose duration would take more than tarvox::max_samples samples at
// the time step is refused before it is sampled (tarvox::too_many_samples), as
// a failure that lowering the speed cannot mend.
using tarvox::too_many_samples;

//! Times the curve by the jerk profile of `bounds`, samples it at `delta_time`
//! on the curve's smooth joint curve (the quintics through its grid points)
//! and validates it: by the samples, and by the motion's instantaneous
//! derivatives every kInstantStep (VelocityLimit, JerkLimit beyond
//! kInstantTolerance). A timing of more than tarvox::max_samples samples fails
//! with StageFailure::Timing before it is sampled; StageFailure::PathNotFound
//! once `deadline` has passed (read at every sample and by the validation).
tl::expected<Trajectory, StageFailure> time_and_sample(const RobotArm& arm, const JointCurve& curve,
                                                       const PoseCurve& pose, const Bounds& bounds,
                                                       const JointLimits& limits, double delta_time,
                                                       const collision::Checker* checker,
                                                       const Deadline& deadline = {});

//! A rest-to-rest timing of a curve's path parameter without a fixed shape:
//! the fastest one under the joint velocity limits, a share of the
//! acceleration limits and (for the constant-speed term) of the jerk limits,
//! by time-optimal path parameterisation (a forward and a backward pass over
//! the grid in the squared path speed, the acceleration constant in each
//! cell), then its speed averaged over a moving window of `window` seconds.
//! The average spreads every jump of the path acceleration over the window,
//! which bounds the path jerk by the acceleration's range over the window
//! (for one axis it turns the acceleration-limited profile into the
//! jerk-limited one of the same limits, with jerk range / window), and keeps
//! position, speed and acceleration continuous, from rest to rest, exactly
//! from 0 to the curve's length; the motion takes `window` longer. The
//! limits hold approximately; the sampled validation decides.
class SmoothedTiming {
public:
    static std::optional<SmoothedTiming> plan(const JointCurve& curve, const JointLimits& limits,
                                              double share, double window);
    //! The same with a share of the acceleration and jerk limits, and a share
    //! of the velocity limits, per grid point of the curve.
    static std::optional<SmoothedTiming> plan(const JointCurve& curve, const JointLimits& limits,
                                              const std::vector<double>& shares,
                                              const std::vector<double>& speeds, double window);
    //! The same motion run `factor` times as fast.
    SmoothedTiming scaled(double factor) const;
    double duration() const { return (times_.back() + window_) / factor_; }
    JerkProfile::State at(double t) const;
    //! The path parameter still to go at time t (the curve's length less
    //! at(t).position), exact to the rounding of what is left, not of the
    //! length: near the end, where a joint moves fast along the curve, the
    //! rounding of the position itself would show in samples microseconds apart.
    double remaining_at(double t) const;
    //! at(t).position and remaining_at(t) made to agree: the two are summed
    //! from either end of the motion and differ by their rounding (about
    //! 1e-14); the difference is handed from one to the other smoothly over the
    //! middle half of the motion, so that neither jumps.
    std::pair<double, double> position_and_rest(double t) const;
    //! The path jerk at time t (piecewise constant).
    double jerk_at(double t) const;
    //! The times at which the path jerk may change, increasing.
    std::vector<double> jerk_breaks() const;
    double window() const { return window_; }
    //! The path parameters between which the unsmoothed motion ran during
    //! the window that the state at time t averages.
    std::pair<double, double> span_at(double t) const;
    //! The window that keeps the path jerk's part q' s''' of every joint's
    //! jerk within `share` of its limit, for the unsmoothed timing's range of
    //! accelerations.
    double suggested_window(const JointCurve& curve, const JointLimits& limits, double share) const;

private:
    struct Original {
        double position, velocity, acceleration;
        // The integral of the position from 0: the sum of integrals_[cell],
        // integral_errors_[cell] and `partial` (see at()).
        std::size_t cell;
        double partial;
    };
    Original original(double u) const;

    // At the cell boundaries: time, position, speed, the integral of the
    // position over time (as a sum of two doubles, the second holding the
    // rounding of the first: a sample's position is the difference of two
    // such integrals over a short window, which would otherwise lose a
    // thousandth of its digits, and the divided differences of positions a
    // few microseconds apart would be noise); per cell, the acceleration.
    std::vector<double> times_, positions_, speeds_, integrals_, integral_errors_, accelerations_;
    // At the cell boundaries: the integral over the rest of the motion of
    // the path parameter still to go (again as a sum of two doubles).
    std::vector<double> tails_, tail_errors_;
    // That integral from u on: the boundary whose tail it adds to, and the
    // part before that boundary.
    std::pair<std::size_t, double> tail(double u) const;
    double length_ = 0.0, window_ = 0.0, factor_ = 1.0;
};

//! The same as time_and_sample with a smoothed timing.
tl::expected<Trajectory, StageFailure> time_and_sample(const RobotArm& arm, const JointCurve& curve,
                                                       const PoseCurve& pose,
                                                       const SmoothedTiming& timing,
                                                       const JointLimits& limits, double delta_time,
                                                       const collision::Checker* checker,
                                                       const Deadline& deadline = {});

//! The samples of time_and_sample with a smoothed timing, not validated.
tl::expected<Samples, StageFailure> sample_timing(const RobotArm& arm, const JointCurve& curve,
                                                  const PoseCurve& pose,
                                                  const SmoothedTiming& timing, double delta_time,
                                                  const Deadline& deadline = {});

//! The smoothed timing's instantaneous uses of the joint limits every `step`
//! of its time, from 0 to its duration.
tl::expected<std::vector<InstantUse>, StageFailure> instant_uses(
    const RobotArm& arm, const JointCurve& curve, const PoseCurve& pose,
    const SmoothedTiming& timing, const JointLimits& limits, double step,
    const Deadline& deadline = {});

//! Throws TarvoxError("planning", ...) for bad common input.
void check_input(const RobotArm& arm, const Configuration& start, const JointLimits& limits,
                 double delta_time);

//! The planning error for a stage failure of the validation.
PlanningError to_planning_error(StageFailure failure);

bool is_limit_failure(StageFailure failure);

}  // namespace tarvox::planning::cartesian
