#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "tarvox/planning/stages.hpp"
#include "tarvox/planning/time_parameterisation.hpp"

//! Online trajectory generation: jerk-limited motions from an arbitrary
//! kinematic state (position, velocity, acceleration per joint) to an
//! arbitrary goal state. The engine behind low-level motions; pure C++, no
//! collision checking.
//!
//! Entry point for the planner: `plan_online(request)`. It returns an
//! `OnlineTrajectory` (a `JointTrajectory`, so `sample()` and the validation
//! stage apply to it) or a `StageFailure`: `InvalidInput` for malformed
//! requests (sizes, non-finite values, limits, time step, negative minimum
//! duration); `VelocityLimit` / `AccelerationLimit` for a goal velocity or
//! acceleration beyond its limit, and `VelocityLimit` when no profile was
//! found for some joint (not seen in the benchmark's random cases).
//!
//! Cost: a few microseconds per joint (a short root scan per profile
//! family), about three to four times Ruckig's closed forms for position
//! targets and within twice for velocity targets; durations match Ruckig's
//! (benchmarks/low_level.py).
namespace tarvox::planning::online {

//! Position, velocity and acceleration of one joint.
struct KinematicState {
    double position = 0.0;
    double velocity = 0.0;
    double acceleration = 0.0;
};

//! Which goal quantities are reached.
enum class ControlInterface {
    Position,  //!< goal position, velocity and acceleration; velocity limits kept
    Velocity,  //!< goal velocity and acceleration only; positions and velocity limits ignored
};

//! How the joints' durations relate.
enum class Synchronization {
    Phase,            //!< joints move in proportion where the states allow it, else as Time
    Time,             //!< every joint ends together, at the slowest joint's duration
    TimeIfNecessary,  //!< Time when some goal velocity or acceleration is non-zero, else None
    None,             //!< every joint takes its own shortest duration
};

enum class DurationDiscretization {
    Continuous,  //!< any duration
    Discrete,    //!< durations are whole multiples of the time step
};

//! One phase of constant jerk.
struct Phase {
    double duration = 0.0;
    double jerk = 0.0;
};

//! A piecewise-constant-jerk motion of one joint. The first `brake_phases()`
//! phases bring a start state that breaks (or cannot avoid breaking) the
//! acceleration or velocity limit back within them as fast as the jerk
//! allows; the limits hold from their end on.
class JointProfile {
public:
    JointProfile() = default;
    JointProfile(KinematicState start, std::vector<Phase> phases, std::size_t brake_phases = 0);

    const KinematicState& start() const { return start_; }
    const std::vector<Phase>& phases() const { return phases_; }
    std::size_t brake_phases() const { return brake_phases_; }
    double duration() const { return duration_; }
    //! State at time t, clamped to [0, duration].
    KinematicState at(double t) const;
    //! State at the end of the last phase.
    KinematicState end() const { return at(duration_); }

private:
    KinematicState start_;
    std::vector<Phase> phases_;
    std::size_t brake_phases_ = 0;
    double duration_ = 0.0;
};

//! One-joint problems (exposed for tests and benchmarks).
struct JointProblem {
    KinematicState start;
    KinematicState goal;  //!< goal.position is unused with the velocity interface
    double max_velocity = 0.0;
    double max_acceleration = 0.0;
    double max_jerk = 0.0;
    ControlInterface control = ControlInterface::Position;
};

//! Shortest profile of one joint (brake phases first when the start needs them).
std::optional<JointProfile> time_optimal(const JointProblem& problem);
//! A profile of exactly `duration` (none when no profile of the searched
//! families takes that duration: durations can be blocked).
std::optional<JointProfile> with_duration(const JointProblem& problem, double duration);

//! A request: start state, goal state, optional intermediate positions.
struct OnlineRequest {
    Configuration start_position, start_velocity, start_acceleration;
    //! Empty goal velocity/acceleration lists mean zero.
    Configuration goal_position, goal_velocity, goal_acceleration;
    //! Passed in order, at rest (each leg ends with zero velocity and
    //! acceleration there; the legs are planned one after the other with the
    //! same synchronisation). Ignored with the velocity interface.
    JointPath intermediate_positions;
    JointLimits limits;  //!< velocity, acceleration, jerk; position bounds are not used
    std::optional<double> minimum_duration;  //!< lower bound on the whole motion's duration
    ControlInterface control = ControlInterface::Position;
    Synchronization synchronization = Synchronization::Phase;
    DurationDiscretization discretization = DurationDiscretization::Continuous;
    double delta_time = 0.001;  //!< control cycle (discrete durations, sampling)
};

//! One leg: a profile per joint, each of the leg's duration (with
//! `Synchronization::None` a joint that ends early continues from its goal
//! state with zero jerk until the leg ends: it rests there when the goal is
//! at rest, else it moves on with its goal velocity and acceleration).
struct OnlineLeg {
    std::vector<JointProfile> joints;
    double duration = 0.0;
};

//! The planned motion: legs one after the other.
class OnlineTrajectory final : public JointTrajectory {
public:
    std::size_t dimension() const override { return dimension_; }
    double duration() const override { return duration_; }
    void state(double t, Configuration& position, Configuration& velocity,
               Configuration& acceleration) const override;
    const std::vector<OnlineLeg>& legs() const { return legs_; }
    //! True when phase synchronisation was asked for but some leg's states are
    //! not collinear (or the limits did not allow it) and time synchronisation was used.
    bool phase_fell_back() const { return phase_fell_back_; }
    //! The goal state reached at the end (positions integrated with the velocity interface).
    void goal(Configuration& position, Configuration& velocity, Configuration& acceleration) const;
    //! Samples every `delta_time` from 0; the last sample is exactly at the
    //! end, at exactly the goal state (as `goal()` gives it). Empty for a
    //! non-positive time step or more than 1e8 samples.
    Samples sample(double delta_time) const;

private:
    friend tl::expected<OnlineTrajectory, StageFailure> plan_online(const OnlineRequest&);
    std::vector<OnlineLeg> legs_;
    std::size_t dimension_ = 0;
    double duration_ = 0.0;
    bool phase_fell_back_ = false;
    Configuration goal_position_, goal_velocity_, goal_acceleration_;
};

//! Plans `request`: per leg, each joint's shortest duration, then the
//! synchronisation, the minimum duration (with `None`: for every joint; with
//! several legs: spread over them in proportion to their durations) and the
//! discretisation (each leg's duration, or with `None` each joint's, rounded
//! up to a whole number of time steps). Where a joint cannot take the common
//! duration (blocked durations, possible with moving goals), the next
//! duration it can take is used: the next time step when discrete, else the
//! start of the next admissible interval (stepping up, then bisecting).
tl::expected<OnlineTrajectory, StageFailure> plan_online(const OnlineRequest& request);

}  // namespace tarvox::planning::online
