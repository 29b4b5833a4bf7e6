/*
 * Tests the online jerk-limited planner: `plan_online` on multi-joint requests, and the
 * single-joint solvers `time_optimal` and `with_duration`. `check_profile` re-integrates every
 * returned profile phase by phase with its own formulas, independent of the planner.
 * `expect_reaches` then compares the end state with the goal. The parameterised suite draws limits
 * and states from seeded generators, so every run repeats the same trials, and checks reach,
 * limits, duration bounds, synchronisation, discretisation and sampling. The remaining tests cover
 * longer requested durations, braking from states beyond the limits, via points, a minimum
 * duration, phase synchronisation and its fallback, and refused requests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tarvox/planning/online_trajectory.hpp"
#include "tarvox/planning/time_parameterisation.hpp"

namespace {

using tarvox::planning::JerkProfile;
using tarvox::planning::StageFailure;
namespace ol = tarvox::planning::online;

// Maximum magnitudes of velocity, acceleration and jerk for one joint, in the order the request's
// limit vectors list them.
struct Limits {
    double v, a, j;
};

// Independent check of one joint's profile: integrates the phases from the
// given start with its own formulas, checks the limits after the brake phases
// (at every phase end, at velocity extrema inside phases, and the jerk) and
// returns the state at the end.
ol::KinematicState check_profile(const ol::JointProfile& profile, ol::KinematicState s,
                                 const Limits& lim, bool velocity_limited) {
    // Relative tolerance: each limit is compared against limit * (1 + 1e-9), so a profile that
    // sits exactly on a limit is not failed by rounding in its phase times.
    const double tol = 1e-9;
    for (std::size_t k = 0; k < profile.phases().size(); ++k) {
        const double j = profile.phases()[k].jerk, t = profile.phases()[k].duration;
        EXPECT_GE(t, 0.0);
        // Brake phases come first in the list. Only phases from index brake_phases() on are held
        // to the limits, since a start beyond them can only be brought back inside during those
        // phases.
        const bool checked = k >= profile.brake_phases();
        if (checked) {
            EXPECT_LE(std::abs(j), lim.j * (1 + tol));
            // With constant jerk the acceleration a + j*t crosses zero at tx = -a/j, where the
            // velocity peaks inside the phase and no phase-end check sees it; e.g. a = 2, j = -10
            // gives tx = 0.2. Zero jerk is skipped because the velocity is then monotone over the
            // phase.
            if (velocity_limited && j != 0.0) {
                const double tx = -s.acceleration / j;
                // Only a peak strictly inside the phase needs this check; one at either end is
                // covered by the end-of-phase check below.
                if (tx > 0 && tx < t) {
                    const double vx = s.velocity + s.acceleration * tx + j * tx * tx / 2;
                    EXPECT_LE(std::abs(vx), lim.v * (1 + tol)) << "phase " << k;
                }
            }
        }
        // Exact integration of constant jerk over duration t: p + v*t + a*t^2/2 + j*t^3/6, with
        // velocity and acceleration likewise. The result becomes the start of the next phase.
        const double p =
            s.position + s.velocity * t + s.acceleration * t * t / 2 + j * t * t * t / 6;
        const double v = s.velocity + s.acceleration * t + j * t * t / 2;
        const double a = s.acceleration + j * t;
        s = {p, v, a};
        if (checked) {
            EXPECT_LE(std::abs(s.acceleration), lim.a * (1 + tol)) << "phase " << k;
            // The velocity limit is only checked when the caller asks for it; the tests pass false
            // for the velocity interface.
            if (velocity_limited) {
                EXPECT_LE(std::abs(s.velocity), lim.v * (1 + tol)) << "phase " << k;
            }
        }
    }
    return s;
}

// Position is compared with a tolerance scaled by the goal's magnitude, 1e-8 * (1 + |goal|);
// velocity and acceleration are compared absolutely. Position is skipped when the goal position is
// not a target.
void expect_reaches(const ol::KinematicState& end, const ol::KinematicState& goal, bool position) {
    if (position) {
        EXPECT_NEAR(end.position, goal.position, 1e-8 * (1 + std::abs(goal.position)));
    }
    EXPECT_NEAR(end.velocity, goal.velocity, 1e-8);
    EXPECT_NEAR(end.acceleration, goal.acceleration, 1e-8);
}

// A state from which the velocity limit can be kept (sign +1: after it, for
// starts; -1: before it, for goals), moving or at rest.
ol::KinematicState random_state(std::mt19937& rng, const Limits& lim, bool moving, double sign) {
    // Positions fall in [-2, 2]; a state at rest keeps zero velocity and acceleration.
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (;;) {
        ol::KinematicState s{2.0 * u(rng), 0.0, 0.0};
        if (!moving) return s;
        s.velocity = u(rng) * lim.v;
        s.acceleration = u(rng) * lim.a;
        // Velocity once the acceleration has been ramped to or from zero at full jerk: v + sign *
        // a|a| / (2j). For example v = 0.5, a = 1, j = 10 with sign +1 gives 0.55.
        const double reach =
            s.velocity + sign * s.acceleration * std::abs(s.acceleration) / (2 * lim.j);
        // Rejection sampling: both the reached velocity and the velocity itself must stay below
        // 0.999 of the limit, or the draw is repeated.
        if (std::abs(reach) < 0.999 * lim.v && std::abs(s.velocity) < 0.999 * lim.v) return s;
    }
}

// Velocity limits fall in [0.5, 3], acceleration limits in [1, 10] and jerk limits in [5, 200].
Limits random_limits(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    return {0.5 + 2.5 * u(rng), 1.0 + 9.0 * u(rng), 5.0 + 195.0 * u(rng)};
}

// One parameterisation of the suite. `name` becomes the instance's test name through the lambda at
// instantiation. `moving_goal` false keeps every goal at rest.
struct Case {
    const char* name;
    ol::ControlInterface control;
    ol::Synchronization sync;
    ol::DurationDiscretization discretization;
    bool moving_goal;
};

class OnlinePlanning : public ::testing::TestWithParam<Case> {};

// Random moving starts and goals on a 6-joint arm: every joint reaches its goal
// within 1e-8 and keeps its limits; the durations relate as the
// synchronisation says; discrete durations are whole time steps.
TEST_P(OnlinePlanning, RandomStatesReachTheGoalWithinLimits) {
    const Case& c = GetParam();
    // Under the position interface the goal position is a target and the velocity limit is
    // enforced, so the same flag drives both checks below.
    const bool position = c.control == ol::ControlInterface::Position;
    // The same step sets the request's delta_time and the sampling step.
    const double dt = 0.004;
    // A fixed seed makes all 60 trials reproducible.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 60; ++trial) {
        const std::size_t n = 6;
        ol::OnlineRequest r;
        r.control = c.control;
        r.synchronization = c.sync;
        r.discretization = c.discretization;
        r.delta_time = dt;
        std::vector<Limits> lims;
        std::vector<ol::KinematicState> starts, goals;
        for (std::size_t i = 0; i < n; ++i) {
            const Limits lim = random_limits(rng);
            lims.push_back(lim);
            // Every fourth trial starts at rest. Goals move only when the case allows it, and then
            // not on every third trial.
            starts.push_back(random_state(rng, lim, trial % 4 != 0, 1.0));
            goals.push_back(random_state(rng, lim, c.moving_goal && trial % 3 != 0, -1.0));
            r.start_position.push_back(starts[i].position);
            r.start_velocity.push_back(starts[i].velocity);
            r.start_acceleration.push_back(starts[i].acceleration);
            r.goal_position.push_back(goals[i].position);
            r.goal_velocity.push_back(goals[i].velocity);
            r.goal_acceleration.push_back(goals[i].acceleration);
            r.limits.max_velocity.push_back(lim.v);
            r.limits.max_acceleration.push_back(lim.a);
            r.limits.max_jerk.push_back(lim.j);
        }
        auto result = ol::plan_online(r);
        ASSERT_TRUE(result) << "trial " << trial;
        ASSERT_EQ(result->legs().size(), 1u);
        const ol::OnlineLeg& leg = result->legs()[0];
        // Recomputed from the drawn goals, because TimeIfNecessary synchronises only when some
        // goal actually moves. Time and Phase always synchronise.
        bool moving_goal = false;
        for (const auto& g : goals) moving_goal |= g.velocity != 0.0 || g.acceleration != 0.0;
        const bool synchronised = c.sync == ol::Synchronization::Time ||
                                  c.sync == ol::Synchronization::Phase ||
                                  (c.sync == ol::Synchronization::TimeIfNecessary && moving_goal);
        double longest_own = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            SCOPED_TRACE("trial " + std::to_string(trial) + " joint " + std::to_string(i));
            const ol::JointProfile& p = leg.joints[i];
            // Joint i is re-integrated from its own start and checked against its own limits.
            const ol::KinematicState end = check_profile(p, starts[i], lims[i], position);
            expect_reaches(end, goals[i], position);
            // Lower bounds any motion obeys.
            const double own =
                ol::time_optimal({starts[i], goals[i], lims[i].v, lims[i].a, lims[i].j, c.control})
                    ->duration();
            longest_own = std::max(longest_own, own);
            // Acceleration changes at most by the jerk limit per second, so |Δa|/j bounds the
            // time; e.g. Δa = 4 and j = 20 give 0.2 s. The factor 1 - 1e-12 absorbs rounding.
            EXPECT_GE(own, std::abs(goals[i].acceleration - starts[i].acceleration) / lims[i].j *
                               (1 - 1e-12));
            // Likewise velocity changes at most by the acceleration limit per second.
            EXPECT_GE(own,
                      std::abs(goals[i].velocity - starts[i].velocity) / lims[i].a * (1 - 1e-12));
            // Distance is covered at most at the velocity limit; this bound only applies when
            // position is a target.
            if (position) {
                EXPECT_GE(own, std::abs(goals[i].position - starts[i].position) / lims[i].v *
                                   (1 - 1e-12));
            }
            if (position && starts[i].velocity == 0.0 && starts[i].acceleration == 0.0 &&
                goals[i].velocity == 0.0 && goals[i].acceleration == 0.0) {
                // At rest at both ends: the closed-form rest-to-rest optimum.
                EXPECT_NEAR(own,
                            JerkProfile::minimum_duration(goals[i].position - starts[i].position,
                                                          lims[i].v, lims[i].a, lims[i].j),
                            1e-9);
            }
            // When synchronised, every joint's profile lasts the leg's duration, to a relative
            // 1e-12.
            if (synchronised) {
                EXPECT_NEAR(p.duration(), leg.duration, 1e-12 * leg.duration);
            }
            // Discrete durations are whole multiples of dt; e.g. 0.5 s is 125 steps of 0.004 s.
            if (c.discretization == ol::DurationDiscretization::Discrete) {
                const double steps = p.duration() / dt;
                EXPECT_NEAR(steps, std::round(steps), 1e-6);
            } else if (!synchronised) {
                EXPECT_NEAR(p.duration(), own, 1e-12 * (1 + own));
            }
        }
        if (synchronised && c.discretization == ol::DurationDiscretization::Continuous &&
            c.sync != ol::Synchronization::Phase) {
            // The slowest joint's duration, unless it is blocked for another joint.
            EXPECT_GE(leg.duration, longest_own * (1 - 1e-12));
        }
        // Samples: every time step, the last exactly at the goal state.
        const auto samples = result->sample(dt);
        // There is at least one sample even for a leg of zero duration.
        ASSERT_GE(samples.size(), 1u);
        // Every sample but the last lies on the k * dt grid. The last lies at the total duration,
        // which need not be a whole step.
        for (std::size_t k = 0; k + 1 < samples.size(); ++k)
            EXPECT_DOUBLE_EQ(samples.time[k], k * dt);
        EXPECT_DOUBLE_EQ(samples.time.back(), result->duration());
        // Exact equality at the ends is only required when synchronised; the loop condition skips
        // it otherwise. The first sample must also equal the start position.
        for (std::size_t i = 0; i < n && synchronised; ++i) {
            if (position) {
                EXPECT_EQ(samples.position.back()[i], goals[i].position);
            }
            EXPECT_EQ(samples.velocity.back()[i], goals[i].velocity);
            EXPECT_EQ(samples.acceleration.back()[i], goals[i].acceleration);
            EXPECT_EQ(samples.position.front()[i], starts[i].position);
        }
    }
}

// Ten cases cover both interfaces, every synchronisation mode and both discretisations. Two of
// them keep all goals at rest: the at-rest TimeIfNecessary case and the discrete unsynchronised
// case.
INSTANTIATE_TEST_SUITE_P(
    Strategies, OnlinePlanning,
    ::testing::Values(
        Case{"PositionNone", ol::ControlInterface::Position, ol::Synchronization::None,
             ol::DurationDiscretization::Continuous, true},
        Case{"PositionTime", ol::ControlInterface::Position, ol::Synchronization::Time,
             ol::DurationDiscretization::Continuous, true},
        Case{"PositionTimeIfNecessaryAtRest", ol::ControlInterface::Position,
             ol::Synchronization::TimeIfNecessary, ol::DurationDiscretization::Continuous, false},
        Case{"PositionTimeIfNecessaryMoving", ol::ControlInterface::Position,
             ol::Synchronization::TimeIfNecessary, ol::DurationDiscretization::Continuous, true},
        Case{"PositionPhase", ol::ControlInterface::Position, ol::Synchronization::Phase,
             ol::DurationDiscretization::Continuous, true},
        Case{"PositionTimeDiscrete", ol::ControlInterface::Position, ol::Synchronization::Time,
             ol::DurationDiscretization::Discrete, true},
        Case{"PositionNoneDiscrete", ol::ControlInterface::Position, ol::Synchronization::None,
             ol::DurationDiscretization::Discrete, false},
        Case{"VelocityNone", ol::ControlInterface::Velocity, ol::Synchronization::None,
             ol::DurationDiscretization::Continuous, true},
        Case{"VelocityTime", ol::ControlInterface::Velocity, ol::Synchronization::Time,
             ol::DurationDiscretization::Continuous, true},
        Case{"VelocityTimeDiscrete", ol::ControlInterface::Velocity, ol::Synchronization::Time,
             ol::DurationDiscretization::Discrete, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A profile of any duration above the shortest exists when the goal is at
// rest (arrive and wait); with_duration finds it exactly.
TEST(OnlineTrajectory, EveryLongerDurationReachesAGoalAtRest) {
    // Fixed seed 5 keeps the 200 trials reproducible.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const Limits lim = random_limits(rng);
        // A moving start and a goal at rest, with the default interface; the profile is later
        // checked against the velocity limit as well.
        const ol::JointProblem problem{random_state(rng, lim, true, 1.0),
                                       random_state(rng, lim, false, -1.0), lim.v, lim.a, lim.j};
        const double shortest = ol::time_optimal(problem)->duration();
        // The product of two uniforms places the target duration in [shortest, 4 * shortest],
        // weighted towards the shortest.
        const double duration = shortest * (1.0 + 3.0 * u(rng) * u(rng));
        const auto p = ol::with_duration(problem, duration);
        ASSERT_TRUE(p) << "trial " << trial << " duration " << duration << " shortest " << shortest;
        EXPECT_NEAR(p->duration(), duration, 1e-12 * duration);
        expect_reaches(check_profile(*p, problem.start, lim, true), problem.goal, true);
        // One percent below the optimum no profile exists, so with_duration must return an empty
        // result.
        EXPECT_FALSE(ol::with_duration(problem, shortest * 0.99));
    }
}

// A short move into a fast goal state whose shortest profile holds the
// acceleration at its limit between the first two of three jerk pulses, for a
// few milliseconds only (a coarse scan of that family's pulse lengths missed
// it and returned a profile over twenty times longer).
TEST(OnlineTrajectory, ShortPlateauBetweenPulsesIsFound) {
    // Limits and states are kept at full precision so that exactly this problem is solved again;
    // its expected optimum is about 31.7 ms.
    const Limits lim{1.416667284188202, 5.176243409324966, 181.5050095144867};
    const ol::JointProblem problem{{-1.6524695366916453, 0.8514694301505804, 1.327329273805533},
                                   {-1.6239355669405278, 0.9690483279913111, 4.601320386336077},
                                   lim.v,
                                   lim.a,
                                   lim.j};
    const auto p = ol::time_optimal(problem);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->duration(), 0.031664756320074, 1e-9);
    expect_reaches(check_profile(*p, problem.start, lim, true), problem.goal, true);
}

// With the velocity interface every duration above the shortest is reachable
// (a lower acceleration plateau), from and to moving states alike: the
// plateau on either side of both end accelerations, or between them.
TEST(OnlineTrajectory, VelocityInterfaceReachesEveryLongerDuration) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        const Limits lim = random_limits(rng);
        // Every fifth trial the goal is at rest; the others move.
        const ol::JointProblem problem{random_state(rng, lim, true, 1.0),
                                       random_state(rng, lim, trial % 5 != 0, -1.0),
                                       lim.v,
                                       lim.a,
                                       lim.j,
                                       ol::ControlInterface::Velocity};
        const double shortest = ol::time_optimal(problem)->duration();
        // The extra 0.01 * u adds an absolute margin, so targets above very short optima are also
        // tried.
        const double duration = shortest * (1.0 + 3.0 * u(rng) * u(rng)) + 0.01 * u(rng);
        const auto p = ol::with_duration(problem, duration);
        ASSERT_TRUE(p) << "trial " << trial << " duration " << duration << " shortest " << shortest;
        EXPECT_NEAR(p->duration(), duration, 1e-12 * duration);
        // Velocity interface: no velocity limit is checked and the position is not compared.
        expect_reaches(check_profile(*p, problem.start, lim, false), problem.goal, false);
        // Just below 0.99 of the optimum, with_duration must fail.
        EXPECT_FALSE(ol::with_duration(problem, shortest * 0.99 - 1e-9));
    }
}

// Starts beyond the limits: brake phases first, the limits hold after them.
TEST(OnlineTrajectory, StartsBeyondTheLimitsBrakeFirst) {
    // One start state outside the given limits, paired with those limits.
    struct Row {
        Limits lim;
        ol::KinematicState start;
    };
    // The last: a jerk too low to take the acceleration limit back before the
    // opposite velocity limit (braking to zero acceleration instead).
    const Row rows[] = {{{1.0, 2.0, 10.0}, {0.0, 1.5, 0.0}},
                        {{1.0, 2.0, 10.0}, {0.0, 0.9, 2.0}},
                        {{1.0, 2.0, 10.0}, {0.0, 0.0, 3.0}},
                        {{1.0, 2.0, 10.0}, {0.0, -1.2, -2.5}},
                        {{0.69, 7.97, 11.6}, {0.28, 0.45, -10.85}}};
    // The first row starts above the velocity limit. The second is inside it but reaches 0.9 +
    // 2*2/(2*10) = 1.1 once its acceleration is ramped out. The third starts above the
    // acceleration limit, and the fourth beyond both.
    for (const auto& [lim, s] : rows) {
        // Every row heads for position 0.5 at rest.
        const ol::JointProblem problem{s, {0.5, 0.0, 0.0}, lim.v, lim.a, lim.j};
        const auto p = ol::time_optimal(problem);
        ASSERT_TRUE(p);
        // At least one brake phase must precede the phases that keep the limits.
        EXPECT_GT(p->brake_phases(), 0u);
        expect_reaches(check_profile(*p, s, lim, true), problem.goal, true);
    }
}

// Via points: each leg ends at rest exactly at its intermediate position.
TEST(OnlineTrajectory, IntermediatePositionsArePassedAtRest) {
    ol::OnlineRequest r;
    r.start_position = {0.0, 0.0};
    r.start_velocity = {0.5, -0.2};
    r.goal_position = {1.0, -1.0};
    r.goal_velocity = {0.3, 0.0};
    // Two via points split the motion into three legs; start and goal velocities may be nonzero.
    r.intermediate_positions = {{0.5, 0.5}, {-0.2, 0.8}};
    r.limits.max_velocity = {1.0, 2.0};
    r.limits.max_acceleration = {2.0, 3.0};
    r.limits.max_jerk = {20.0, 30.0};
    r.synchronization = ol::Synchronization::Time;
    auto result = ol::plan_online(r);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->legs().size(), 3u);
    double t = 0.0;
    // The running sum of leg durations is the time each of the first two legs ends; there the
    // state must be the via point, at rest.
    for (std::size_t k = 0; k < 2; ++k) {
        t += result->legs()[k].duration;
        tarvox::planning::Configuration q, v, a;
        result->state(t, q, v, a);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(q[i], r.intermediate_positions[k][i], 1e-9);
            EXPECT_NEAR(v[i], 0.0, 1e-9);
            EXPECT_NEAR(a[i], 0.0, 1e-9);
        }
    }
    // The total duration is the sum of all three legs.
    EXPECT_NEAR(result->duration(), t + result->legs()[2].duration, 1e-12);
}

// The minimum duration stretches the motion (one leg, and several in proportion).
TEST(OnlineTrajectory, MinimumDurationIsHonoured) {
    // Runs once with a single leg and once with one via point, which gives two legs.
    for (bool via : {false, true}) {
        ol::OnlineRequest r;
        r.start_position = {0.0, 0.0};
        r.goal_position = {0.2, -0.1};
        if (via) r.intermediate_positions = {{0.1, 0.1}};
        r.limits.max_velocity = {1.0, 1.0};
        r.limits.max_acceleration = {2.0, 2.0};
        r.limits.max_jerk = {20.0, 20.0};
        // Three seconds is the duration the result must match, to 1e-9; the goal position must
        // still be reached at its end.
        r.minimum_duration = 3.0;
        r.synchronization = ol::Synchronization::Time;
        auto result = ol::plan_online(r);
        ASSERT_TRUE(result);
        EXPECT_NEAR(result->duration(), 3.0, 1e-9);
        tarvox::planning::Configuration q, v, a;
        result->state(result->duration(), q, v, a);
        EXPECT_NEAR(q[0], 0.2, 1e-9);
        EXPECT_NEAR(q[1], -0.1, 1e-9);
    }
}

// Phase synchronisation: collinear states move in proportion (same phase
// times, jerks in the ratio of the displacements); other states fall back.
TEST(OnlineTrajectory, PhaseSynchronisationOrFallBack) {
    // The displacements 0.5, 1 and -0.5 and the start velocities 0.2, 0.4 and -0.2 share the ratio
    // 1 : 2 : -1. The expected jerks follow that ratio.
    ol::OnlineRequest r;
    r.start_position = {0.0, 1.0, -1.0};
    r.start_velocity = {0.2, 0.4, -0.2};
    r.goal_position = {0.5, 2.0, -1.5};
    r.limits.max_velocity = {1.0, 1.0, 1.0};
    r.limits.max_acceleration = {2.0, 2.0, 2.0};
    r.limits.max_jerk = {20.0, 20.0, 20.0};
    r.synchronization = ol::Synchronization::Phase;
    auto result = ol::plan_online(r);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->phase_fell_back());
    const auto& joints = result->legs()[0].joints;
    ASSERT_EQ(joints[0].phases().size(), joints[1].phases().size());
    for (std::size_t k = 0; k < joints[0].phases().size(); ++k) {
        EXPECT_DOUBLE_EQ(joints[0].phases()[k].duration, joints[1].phases()[k].duration);
        EXPECT_NEAR(joints[1].phases()[k].jerk, 2.0 * joints[0].phases()[k].jerk, 1e-9);
        EXPECT_NEAR(joints[2].phases()[k].jerk, -joints[0].phases()[k].jerk, 1e-9);
    }
    // With this start velocity the states are no longer in proportion, so the planner falls back.
    // Every joint still ends with the leg.
    r.start_velocity = {0.2, 0.0, 0.0};
    result = ol::plan_online(r);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->phase_fell_back());
    for (const auto& p : result->legs()[0].joints)
        EXPECT_NEAR(p.duration(), result->duration(), 1e-12);
}

TEST(OnlineTrajectory, MalformedRequestsAreRefused) {
    ol::OnlineRequest good;
    good.start_position = {0.0};
    good.goal_position = {1.0};
    good.limits.max_velocity = {1.0};
    good.limits.max_acceleration = {1.0};
    good.limits.max_jerk = {1.0};
    // A valid one-joint request; each case below copies it and changes one field.
    ASSERT_TRUE(ol::plan_online(good));
    auto bad = good;
    // Two goal positions for one joint.
    bad.goal_position = {1.0, 2.0};
    EXPECT_EQ(ol::plan_online(bad).error(), StageFailure::InvalidInput);
    bad = good;
    // A NaN velocity is refused as invalid input.
    bad.start_velocity = {NAN};
    EXPECT_EQ(ol::plan_online(bad).error(), StageFailure::InvalidInput);
    bad = good;
    // A zero time step is refused.
    bad.delta_time = 0.0;
    EXPECT_EQ(ol::plan_online(bad).error(), StageFailure::InvalidInput);
    bad = good;
    // A zero jerk limit is refused.
    bad.limits.max_jerk = {0.0};
    EXPECT_EQ(ol::plan_online(bad).error(), StageFailure::InvalidInput);
    bad = good;
    // A negative minimum duration is refused.
    bad.minimum_duration = -1.0;
    EXPECT_EQ(ol::plan_online(bad).error(), StageFailure::InvalidInput);
    bad = good;
    bad.goal_velocity = {1.5};
    EXPECT_EQ(ol::plan_online(bad).error(), StageFailure::VelocityLimit);
    bad = good;
    bad.goal_acceleration = {1.5};
    EXPECT_EQ(ol::plan_online(bad).error(), StageFailure::AccelerationLimit);
    bad = good;
    // A two-joint via point in a one-joint request.
    bad.intermediate_positions = {{0.5, 0.5}};
    EXPECT_EQ(ol::plan_online(bad).error(), StageFailure::InvalidInput);
}

}  // namespace
