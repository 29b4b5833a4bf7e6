/*
 * Checks Trajectory against a known closed-form reference: interpolation through at_time, clamping
 * and refusal of bad input, reverse, append, slice, scale, path filtering, per-joint extremes,
 * JSON round trips, file writes, and the PlanningError values. Polynomial supplies exact
 * positions, velocities and accelerations, and sampled turns them into a Trajectory, so
 * interpolated or transformed results can be compared with the formula rather than with stored
 * numbers. Each test builds its own trajectory; the only shared data is the constant `polynomial`.
 * Calls that must fail are each passed as a callable to tarvox_error_message under the tag
 * "trajectory".
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error_message.hpp"
#include "tarvox/io/trajectory_json.hpp"
#include "tarvox/planning/planning_error.hpp"
#include "tarvox/planning/trajectory.hpp"

using tarvox::Config;
using tarvox::PlanningError;
using tarvox::Trajectory;

namespace {

// q_j(t) = sum_k c[j][k] t^k, a quintic per joint, with its exact derivatives.
struct Polynomial {
    // One row per joint, coefficients ordered from the constant term c[j][0] up to c[j][5]; the
    // number of rows is the joint count that sampled uses.
    std::vector<std::array<double, 6>> c;

    double p(std::size_t j, double t) const {
        double r = 0.0;
        // Horner's scheme starting from the highest coefficient; at t = 0 only c[j][0] survives,
        // so joint 0 of `polynomial` gives 0.1.
        for (int k = 5; k >= 0; --k) r = r * t + c[j][k];
        return r;
    }
    double v(std::size_t j, double t) const {
        double r = 0.0;
        // Coefficients of the first derivative are k * c[j][k] for k >= 1; at t = 0 this returns
        // c[j][1], for example 0.5 for joint 0.
        for (int k = 5; k >= 1; --k) r = r * t + k * c[j][k];
        return r;
    }
    double a(std::size_t j, double t) const {
        double r = 0.0;
        // Coefficients of the second derivative are k * (k - 1) * c[j][k]; at t = 0 this is 2 *
        // c[j][2], so -0.6 for joint 0 and 4.0 for joint 1.
        for (int k = 5; k >= 2; --k) r = r * t + k * (k - 1) * c[j][k];
        return r;
    }
};

// Two joints of degree five. A quintic is fixed by position, velocity and acceleration at the two
// ends of an interval, so an interpolator that matches those six values must reproduce it to
// rounding error, and the tolerances below rely on that.
const Polynomial polynomial{{{0.1, 0.5, -0.3, 1.2, -0.8, 0.25}, {-1.0, 0.0, 2.0, -1.5, 0.5, 0.1}}};

// The polynomial sampled at `times`, stored with its exact velocity and acceleration.
Trajectory sampled(const Polynomial& poly, const std::vector<double>& times) {
    // The degrees of freedom are taken from the row count, so each sample row has exactly that
    // many entries.
    Trajectory t(poly.c.size());
    for (double time : times) {
        Config p, v, a;
        for (std::size_t j = 0; j < poly.c.size(); ++j) {
            p.push_back(poly.p(j, time));
            v.push_back(poly.v(j, time));
            a.push_back(poly.a(j, time));
        }
        t.times.push_back(time);
        t.positions.push_back(p);
        t.velocities.push_back(v);
        t.accelerations.push_back(a);
    }
    // Duration is the last sample time rather than the span, so samples starting at 0.25 still
    // give duration 0.5; with no samples it is 0.
    t.duration = times.empty() ? 0.0 : times.back();
    return t;
}

std::vector<double> grid(double step, int count) {
    std::vector<double> times;
    // Each time is computed as step * i rather than by repeated addition, so no error builds up;
    // grid(0.1, 11) ends at 0.1 * 10, which rounds to exactly 1.0.
    for (int i = 0; i < count; ++i) times.push_back(step * i);
    return times;
}

// Bitwise equality of two doubles (so -0.0 differs from 0.0 and NaNs compare).
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares every field bit for bit. The ASSERT on row sizes returns from this helper before a
// shorter row could be indexed past its end.
void expect_same_bits(const Trajectory& a, const Trajectory& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.motion, b.motion);
    EXPECT_EQ(a.degrees_of_freedom, b.degrees_of_freedom);
    EXPECT_TRUE(same_bits(a.duration, b.duration));
    ASSERT_EQ(a.times.size(), b.times.size());
    for (std::size_t i = 0; i < a.times.size(); ++i) {
        EXPECT_TRUE(same_bits(a.times[i], b.times[i])) << i;
        // Pointer pairs let a single loop walk positions, velocities and accelerations for sample
        // i.
        for (const auto& [x, y] :
             {std::pair{&a.positions, &b.positions}, std::pair{&a.velocities, &b.velocities},
              std::pair{&a.accelerations, &b.accelerations}}) {
            ASSERT_EQ((*x)[i].size(), (*y)[i].size());
            for (std::size_t j = 0; j < (*x)[i].size(); ++j)
                EXPECT_TRUE(same_bits((*x)[i][j], (*y)[i][j])) << i << "," << j;
        }
    }
}

}  // namespace

TEST(Trajectory, AtTimeFollowsTheQuinticBetweenSamples) {
    // Uneven steps: the interpolation must not assume a fixed delta time.
    const Trajectory t = sampled(polynomial, {0.0, 0.1, 0.25, 0.3, 0.7, 1.0});
    // The step 0.0123 falls between the uneven sample times, giving 82 query times from 0 to about
    // 0.9963. The tolerances widen by a factor of ten per derivative.
    for (double time = 0.0; time <= 1.0; time += 0.0123) {
        Config p, v, a;
        t.at_time(time, p, v, a);
        ASSERT_EQ(p.size(), 2u);
        for (std::size_t j = 0; j < 2; ++j) {
            EXPECT_NEAR(p[j], polynomial.p(j, time), 1e-12) << time;
            EXPECT_NEAR(v[j], polynomial.v(j, time), 1e-11) << time;
            EXPECT_NEAR(a[j], polynomial.a(j, time), 1e-10) << time;
        }
    }
}

TEST(Trajectory, AtTimeAtSamplesAndOutsideGivesStoredStates) {
    const Trajectory t = sampled(polynomial, grid(0.1, 11));
    // At the stored times the stored rows must come back exactly, hence EXPECT_EQ rather than a
    // tolerance.
    for (std::size_t i = 0; i < t.size(); ++i) {
        const tarvox::State s = t.at_time(t.times[i]);
        EXPECT_EQ(s.position, t.positions[i]);
        EXPECT_EQ(s.velocity, t.velocities[i]);
        EXPECT_EQ(s.acceleration, t.accelerations[i]);
    }
    // Times before the start, including minus infinity, clamp to the first sample.
    for (double before : {-1.0, -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(t.at_time(before).position, t.positions.front());
    for (double after : {1.5, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(t.at_time(after).position, t.positions.back());
    // The returned state reports the clamped time, 1.0, and not the requested 5.0.
    EXPECT_EQ(t.at_time(5.0).time, 1.0);
}

TEST(Trajectory, EmptyAndMalformedTrajectoriesAreRefused) {
    // Three joints and no samples.
    const Trajectory empty(3);
    Config p, v, a;
    const std::vector<std::function<void()>> empty_calls = {
        [&] { empty.front(); },
        [&] { empty.back(); },
        [&] { empty.at_time(0.0, p, v, a); },
        [&] { empty.get_min_position(); },
        [&] { empty.get_max_acceleration(); },
        [&] {
            empty.get_step_closest_to({0, 0, 0});
        },
        [&] { empty.slice(0, 1); },
    };
    for (const auto& call : empty_calls) tarvox_error_message("trajectory", call);
    // These four operations return empty results on an empty trajectory instead of being refused.
    EXPECT_TRUE(empty.filter_path({0.1, 0.1, 0.1}).empty());
    EXPECT_EQ(empty.slice(0, 0).size(), 0u);
    EXPECT_EQ(empty.reverse().size(), 0u);
    EXPECT_EQ(empty.scale(2.0).size(), 0u);

    // Rows of the wrong length, built field by field in C++: no operation reads
    // past them.
    Trajectory bad = sampled(polynomial, grid(0.1, 4));
    // Row 2 of positions now holds one value while the trajectory declares two joints.
    bad.positions[2].pop_back();
    const std::vector<std::function<void()>> bad_calls = {
        [&] { bad.at_time(0.25, p, v, a); },
        [&] { bad.reverse(); },
        [&] { bad.scale(2.0); },
        [&] {
            bad.filter_path({0.1, 0.1});
        },
        [&] { bad.get_max_position(); },
        [&] { bad.to_json(); },
        [&] { bad.as_table(); },
        [&] { bad.slice(1, 3); },
        [&] { bad.check(); },
    };
    for (const auto& call : bad_calls) tarvox_error_message("trajectory", call);
    // Times now has three entries against four rows in every other list, and front() must be
    // refused for that mismatch as well.
    bad.times.pop_back();
    tarvox_error_message("trajectory", [&] { bad.front(); });
}

TEST(Trajectory, RefusedArguments) {
    const Trajectory t = sampled(polynomial, grid(0.1, 5));
    Config p, v, a;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // From these cases, slice takes a start and a count. With 5 samples, (3, 3) would need index 5
    // and (6, 0) starts past the end, but (5, 0) and (0, 5) are accepted. The overflow case is
    // refused even though 1 + SIZE_MAX wraps to 0. A speed of 1e-9 would stretch the 0.4 s here to
    // 4e8 s, which is 4e9 samples at the 0.1 s step.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"at_time NaN", [&] { t.at_time(nan, p, v, a); }},
        {"slice past end", [&] { t.slice(3, 3); }},
        {"slice start past end", [&] { t.slice(6, 0); }},
        {"slice overflow", [&] { t.slice(1, std::numeric_limits<std::size_t>::max()); }},
        {"scale zero", [&] { t.scale(0.0); }},
        {"scale negative", [&] { t.scale(-1.0); }},
        {"scale NaN", [&] { t.scale(nan); }},
        {"scale inf", [&] { t.scale(inf, false); }},
        {"scale too fine", [&] { t.scale(1e-9); }},
        {"filter short", [&] { t.filter_path({0.1}); }},
        {"filter negative",
         [&] {
             t.filter_path({0.1, -0.1});
         }},
        {"filter NaN",
         [&] {
             t.filter_path({0.1, nan});
         }},
        {"closest wrong length", [&] { t.get_step_closest_to({0.0}); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        tarvox_error_message("trajectory", call);
    }
    EXPECT_EQ(t.slice(5, 0).size(), 0u);
    EXPECT_EQ(t.slice(0, 5).size(), 5u);
}

TEST(Trajectory, ReverseRunsTheSamePathBackwards) {
    Trajectory t = sampled(polynomial, {0.0, 0.1, 0.25, 0.3, 0.7, 1.0});
    t.id = "x";
    // The reversed copy keeps the id and the duration, and its times again run from 0.0 to 1.0.
    const Trajectory r = t.reverse();
    EXPECT_EQ(r.id, "x");
    EXPECT_EQ(r.duration, t.duration);
    EXPECT_EQ(r.times.front(), 0.0);
    EXPECT_EQ(r.times.back(), 1.0);
    // Running q(T - t) backwards keeps positions, negates velocities and leaves accelerations
    // unchanged, because the sign flips twice in the second derivative.
    for (double time = 0.0; time <= 1.0; time += 0.05) {
        const tarvox::State forward = t.at_time(time);
        const tarvox::State backward = r.at_time(1.0 - time);
        for (std::size_t j = 0; j < 2; ++j) {
            EXPECT_NEAR(backward.position[j], forward.position[j], 1e-12);
            EXPECT_NEAR(backward.velocity[j], -forward.velocity[j], 1e-11);
            EXPECT_NEAR(backward.acceleration[j], forward.acceleration[j], 1e-10);
        }
    }
    // Negating twice is exact, so positions and velocities return bit for bit. Times only come
    // back within 1e-15 because 1 - (1 - t) can round.
    const Trajectory rr = r.reverse();
    EXPECT_EQ(rr.positions, t.positions);
    EXPECT_EQ(rr.velocities, t.velocities);
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(rr.times[i], t.times[i], 1e-15);
}

TEST(Trajectory, AppendShiftsTimesAndDropsTheSharedSample) {
    const Trajectory first = sampled(polynomial, grid(0.5, 3));  // 0, 0.5, 1
    struct Case {
        std::vector<double> other_times;
        std::vector<double> expected_times;
    };
    // The other trajectory's times are shifted by the first's end, 1.0. If it starts at 0, its
    // first sample coincides with the existing last sample and is dropped, so {0, 0.5} adds only
    // 1.5; {0.25, 0.5} adds both 1.25 and 1.5.
    const std::vector<Case> cases = {
        {{0.0, 0.5}, {0.0, 0.5, 1.0, 1.5}},         // starts at zero: first sample dropped
        {{0.25, 0.5}, {0.0, 0.5, 1.0, 1.25, 1.5}},  // starts later: kept
        {{}, {0.0, 0.5, 1.0}},                      // nothing to append
    };
    for (const Case& c : cases) {
        Trajectory t = first;
        const Trajectory other = sampled(polynomial, c.other_times);
        t.append(other);
        EXPECT_EQ(t.times, c.expected_times);
        EXPECT_EQ(t.positions.size(), c.expected_times.size());
        EXPECT_EQ(t.duration, c.expected_times.back());
        EXPECT_NO_THROW(t.check());
        // The appended samples keep their stored values; only their times move.
        if (!other.empty()) EXPECT_EQ(t.positions.back(), other.positions.back());
    }
    // Appending to an empty trajectory takes the other's samples as they are.
    Trajectory empty(2);
    // An empty trajectory has no end to shift by, so the other's times are copied unchanged.
    empty += first;
    EXPECT_EQ(empty.times, first.times);
    EXPECT_EQ(empty.duration, first.duration);

    // Appending a trajectory to itself reads a copy, not the growing lists.
    Trajectory self = first;
    // The appended copy's 0 sample merges with 1.0, and its 0.5 and 1.0 become 1.5 and 2.0; index
    // 3 is therefore the old sample at 0.5.
    self += self;
    EXPECT_EQ(self.times, (std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0}));
    EXPECT_EQ(self.positions[3], first.positions[1]);

    Trajectory three(3);
    // Three joints against two: appending is refused.
    tarvox_error_message("trajectory", [&] { three.append(first); });
}

TEST(Trajectory, SliceRebasesTimes) {
    Trajectory t = sampled(polynomial, grid(0.1, 11));
    t.id = "cut";
    // Takes indices 3 to 6 and rebases their times so the first becomes 0; the duration 0.6 - 0.3
    // differs from 0.3 only by rounding.
    const Trajectory s = t.slice(3, 4);
    EXPECT_EQ(s.id, "cut");
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s.times.front(), 0.0);
    EXPECT_NEAR(s.duration, 0.3, 1e-15);
    EXPECT_EQ(s.positions.front(), t.positions[3]);
    EXPECT_EQ(s.accelerations.back(), t.accelerations[6]);
    EXPECT_EQ(t.slice(0, 0).duration, 0.0);
}

TEST(Trajectory, ScaleChangesSpeed) {
    const Trajectory t = sampled(polynomial, grid(0.1, 11));
    // Without resampling, times are divided by the speed, velocities are multiplied by it and
    // accelerations by its square (chain rule). With a factor of two every product is exact, hence
    // EXPECT_EQ.
    const Trajectory fast = t.scale(2.0, false);
    ASSERT_EQ(fast.size(), t.size());
    EXPECT_EQ(fast.duration, 0.5);
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(fast.times[i], t.times[i] / 2.0);
        EXPECT_EQ(fast.positions[i], t.positions[i]);
        for (std::size_t j = 0; j < 2; ++j) {
            EXPECT_EQ(fast.velocities[i][j], 2.0 * t.velocities[i][j]);
            EXPECT_EQ(fast.accelerations[i][j], 4.0 * t.accelerations[i][j]);
        }
    }
    EXPECT_EQ(fast.get_max_velocity()[0], 2.0 * t.get_max_velocity()[0]);

    // Resampled at the original step: samples of q(speed * t), with a last
    // sample at the new end.
    for (double speed : {2.0, 0.5, 3.0, 0.7}) {
        SCOPED_TRACE(speed);
        const Trajectory r = t.scale(speed);
        const double end = 1.0 / speed;
        EXPECT_NEAR(r.duration, end, 1e-15);
        EXPECT_EQ(r.times.back(), end);
        for (std::size_t i = 0; i + 1 < r.size(); ++i)
            EXPECT_NEAR(r.times[i], 0.1 * static_cast<double>(i), 1e-12);
        EXPECT_LE(r.times.back() - r.times[r.size() - 2], 0.1 + 1e-12);
        EXPECT_GT(r.times.back() - r.times[r.size() - 2], 1e-7);
        for (std::size_t i = 0; i < r.size(); ++i) {
            // A resampled time t corresponds to the original time speed * t, so the reference
            // values come from the polynomial there, with velocity scaled by speed and
            // acceleration by speed squared.
            const double original = speed * r.times[i];
            for (std::size_t j = 0; j < 2; ++j) {
                EXPECT_NEAR(r.positions[i][j], polynomial.p(j, original), 1e-12);
                EXPECT_NEAR(r.velocities[i][j], speed * polynomial.v(j, original), 1e-10);
                EXPECT_NEAR(r.accelerations[i][j], speed * speed * polynomial.a(j, original), 1e-9);
            }
        }
        EXPECT_NO_THROW(r.check());
    }
}

TEST(Trajectory, FilterPathKeepsCornersOfAPiecewiseLinearPath) {
    // A path through three corners, run with uneven speed along each leg: the
    // timing must not add waypoints on a straight leg.
    const std::vector<Config> corners = {{0, 0}, {1, 0}, {1, 2}, {-1, 2}};
    Trajectory t(2);
    double time = 0.0;
    for (std::size_t c = 0; c + 1 < corners.size(); ++c)
        for (int k = (c == 0 ? 0 : 1); k <= 10; ++k) {
            // Eases from 0 to 1 along the leg, so the spacing between samples changes even though
            // every point lies on the straight segment.
            const double s = 0.5 - 0.5 * std::cos(M_PI * k / 10.0);  // slow, fast, slow
            Config p = {corners[c][0] + s * (corners[c + 1][0] - corners[c][0]),
                        corners[c][1] + s * (corners[c + 1][1] - corners[c][1])};
            t.times.push_back(time);
            t.positions.push_back(p);
            t.velocities.push_back({0, 0});
            t.accelerations.push_back({0, 0});
            time += 0.1;
        }
    t.duration = t.times.back();
    // Interior samples of a leg lie on the segment between its corners to within rounding, while
    // the corners do not, so a tolerance of 1e-9 keeps exactly the four corners.
    const auto path = t.filter_path({1e-9, 1e-9});
    ASSERT_EQ(path.size(), corners.size());
    for (std::size_t c = 0; c < corners.size(); ++c) {
        EXPECT_NEAR(path[c][0], corners[c][0], 1e-12);
        EXPECT_NEAR(path[c][1], corners[c][1], 1e-12);
    }
    // A large tolerance keeps only the ends.
    EXPECT_EQ(t.filter_path({10.0, 10.0}).size(), 2u);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(t.filter_path({inf, inf}).size(), 2u);
}

TEST(Trajectory, FilterPathStaysWithinTheTolerance) {
    const Trajectory t = sampled(polynomial, grid(0.01, 101));
    for (const Config& max_distance : std::vector<Config>{{0.01, 0.01}, {0.001, 0.05}, {0, 0}}) {
        // filter_path_steps returns the indices of the kept samples, which must include the first
        // and the last.
        const auto steps = t.filter_path_steps(max_distance);
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps.front(), 0u);
        EXPECT_EQ(steps.back(), t.size() - 1);
        for (std::size_t w = 0; w + 1 < steps.size(); ++w) {
            const Config& a = t.positions[steps[w]];
            const Config& b = t.positions[steps[w + 1]];
            for (std::size_t k = steps[w] + 1; k < steps[w + 1]; ++k) {
                const Config& p = t.positions[k];
                // Nearest point of the segment, computed here again.
                const double dx = b[0] - a[0], dy = b[1] - a[1];
                // Projects p onto the chord from a to b and clamps the parameter to [0, 1]; the
                // distance is then checked per joint against that joint's own tolerance.
                double s = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy);
                s = std::clamp(s, 0.0, 1.0);
                EXPECT_LE(std::abs(p[0] - (a[0] + s * dx)), max_distance[0] + 1e-12);
                EXPECT_LE(std::abs(p[1] - (a[1] + s * dy)), max_distance[1] + 1e-12);
            }
        }
        // With zero tolerance the curved quintic has no sample exactly on a chord, so every sample
        // must be kept.
        if (max_distance[0] == 0.0) EXPECT_EQ(steps.size(), t.size());
    }
}

TEST(Trajectory, MinMaxAndClosestStep) {
    Trajectory t(2);
    t.times = {0, 1, 2};
    t.positions = {{0, 5}, {-1, 2}, {3, 4}};
    t.velocities = {{1, 1}, {-2, 0}, {0, 7}};
    t.accelerations = {{0, -3}, {9, 0}, {1, 1}};
    // Extremes are taken per joint over all samples: joint 0 has its minimum -1 at sample 1, and
    // joint 1 has its minimum 2 at the same sample.
    EXPECT_EQ(t.get_min_position(), (Config{-1, 2}));
    EXPECT_EQ(t.get_max_position(), (Config{3, 5}));
    EXPECT_EQ(t.get_min_velocity(), (Config{-2, 0}));
    EXPECT_EQ(t.get_max_velocity(), (Config{1, 7}));
    EXPECT_EQ(t.get_min_acceleration(), (Config{0, -3}));
    EXPECT_EQ(t.get_max_acceleration(), (Config{9, 1}));
    // Sample 2 at (3, 4) is 0.1 and 0.2 away per joint, nearer than the other two samples.
    EXPECT_EQ(t.get_step_closest_to({2.9, 4.2}), 2u);
    // Samples 0 and 1 are both 0.5 and 1.5 away per joint.
    EXPECT_EQ(t.get_step_closest_to({-0.5, 3.5}), 0u);  // ties go to the first
    // Time is right-aligned in 14 characters and each joint in 13, all with six decimals, under a
    // header naming the joints q1 and q2.
    EXPECT_EQ(t.as_table(),
              "      time [s]           q1           q2\n"
              "      0.000000     0.000000     5.000000\n"
              "      1.000000    -1.000000     2.000000\n"
              "      2.000000     3.000000     4.000000\n");
}

TEST(TrajectoryJson, RoundTripIsBitExact) {
    // A fixed seed keeps the data the same on every run.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> uniform(-10.0, 10.0);
    Trajectory t(3);
    // The quotes, the non-ASCII character and the newline in motion exercise string escaping in
    // both directions.
    t.id = "id \"quoted\" \u00e9";
    t.motion = "motion\n";
    // Includes negative zero, the smallest subnormal, a value with no short decimal form and
    // values near the ends of the double range; (i + j) % 7 spreads them over every joint.
    const std::vector<double> special = {-0.0, 5e-324, 1e-300, 1.0 / 3.0, 2.0, 1e300, -7.25};
    double time = 0.0;
    for (int i = 0; i < 50; ++i) {
        t.times.push_back(time);
        // The product of two draws from [-10, 10) lies within (-100, 100], so each step is between
        // 0 and 0.2 and the times stay increasing.
        time += uniform(random) * uniform(random) * 1e-3 + 0.1;
        Config p, v, a;
        for (int j = 0; j < 3; ++j) {
            p.push_back(uniform(random));
            v.push_back(special[(i + j) % special.size()]);
            a.push_back(uniform(random) * 1e-5);
        }
        t.positions.push_back(p);
        t.velocities.push_back(v);
        t.accelerations.push_back(a);
    }
    t.duration = t.times.back();
    const std::string text = t.to_json();
    expect_same_bits(Trajectory::from_json(text), t);

    const std::filesystem::path file =
        std::filesystem::path(testing::TempDir()) / "tarvox_round_trip.json";
    t.to_json_file(file);
    expect_same_bits(Trajectory::from_json_file(file), t);
    std::filesystem::remove(file);

    // An empty trajectory with four joints must also survive the round trip.
    const Trajectory empty(4);
    expect_same_bits(Trajectory::from_json(empty.to_json()), empty);

    // The same form inside a larger document, through nlohmann-json's conversions.
    const nlohmann::json document = {{"trajectory", t}};
    expect_same_bits(document.at("trajectory").get<Trajectory>(), t);
    EXPECT_EQ(document.at("trajectory").dump(), text);
}

TEST(TrajectoryJson, MalformedDocumentsAreRefused) {
    Trajectory t(2);
    t.times = {0.0, 0.5};
    t.positions = {{0, 1}, {2, 3}};
    t.velocities = {{0, 0}, {0, 0}};
    t.accelerations = {{0, 0}, {0, 0}};
    t.duration = 0.5;
    const std::string good = t.to_json();
    ASSERT_NO_THROW(Trajectory::from_json(good));
    // Unknown keys, whatever they hold, are skipped; a repeated key counts once.
    std::string extended = good;
    // Inserted just after the opening brace, the extra "times" comes before the real one, and the
    // read-back keeps the real {0.0, 0.5}, so the later occurrence is the one used.
    extended.insert(1, "\"note\":{\"a\":[1,{\"b\":null}],\"c\":true},\"times\":[7.0],\"x\":[[]],");
    const Trajectory read_back = Trajectory::from_json(extended);
    EXPECT_EQ(read_back.times, t.times);
    EXPECT_EQ(read_back.positions, t.positions);

    // Replaces the first match in the good text. The EXPECT_NE makes the test report a needle that
    // no longer occurs instead of silently testing an unchanged document.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Each case breaks the good document in one way: structure, header fields, types, lengths,
    // ordering, non-finite numbers (1e999 overflows a double) or trailing text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"empty", ""},
        {"not an object", "[1, 2]"},
        {"other format", replace("tarvox.trajectory", "tarvox.path")},
        {"other version", replace("\"version\":1", "\"version\":2")},
        {"negative dofs", replace("\"degrees_of_freedom\":2", "\"degrees_of_freedom\":-2")},
        {"float dofs", replace("\"degrees_of_freedom\":2", "\"degrees_of_freedom\":2.5")},
        {"wrong dofs", replace("\"degrees_of_freedom\":2", "\"degrees_of_freedom\":3")},
        {"missing key", replace("\"motion\":\"\",", "")},
        {"id not text", replace("\"id\":\"\"", "\"id\":5")},
        {"short row", replace("[2.0,3.0]", "[2.0]")},
        {"short list", replace("\"times\":[0.0,0.5]", "\"times\":[0.0]")},
        {"decreasing times", replace("\"times\":[0.0,0.5]", "\"times\":[0.5,0.0]")},
        {"infinite value", replace("[2.0,3.0]", "[2.0,1e999]")},
        {"infinite duration", replace("\"duration\":0.5", "\"duration\":-1e999")},
        {"text value", replace("[2.0,3.0]", "[2.0,\"3\"]")},
        {"null value", replace("[2.0,3.0]", "[2.0,null]")},
        {"rows not lists", replace("\"positions\":[[0.0,1.0],[2.0,3.0]]", "\"positions\":5")},
        {"flat rows", replace("\"positions\":[[0.0,1.0],[2.0,3.0]]", "\"positions\":[0.0,1.0]")},
        {"deep times", replace("\"times\":[0.0,0.5]", "\"times\":[[0.0],[0.5]]")},
        {"object in a row", replace("[2.0,3.0]", "[2.0,{}]")},
        {"trailing text", good + " x"},
        {"version as text", replace("\"version\":1", "\"version\":\"1\"")},
        {"format missing", replace("\"format\":\"tarvox.trajectory\",", "")},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        tarvox_error_message("trajectory", [&] { Trajectory::from_json(text); });
    }
    tarvox_error_message("trajectory",
                         [&] { Trajectory::from_json_file("/nonexistent/trajectory.json"); });
}

TEST(TrajectoryJson, FailedWriteLeavesTheTargetUntouched) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / "tarvox_atomic_write";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "t.json";
    { std::ofstream(file) << "old content"; }

    Trajectory bad = sampled(polynomial, grid(0.1, 3));
    // The infinity must make the write fail before the existing file is touched.
    bad.velocities[1][0] = std::numeric_limits<double>::infinity();  // JSON cannot hold it
    tarvox_error_message("trajectory", [&] { bad.to_json_file(file); });

    // The target is a folder: the rename fails after the temporary file was written.
    const std::filesystem::path occupied = folder / "occupied";
    std::filesystem::create_directories(occupied / "inside");
    tarvox_error_message("trajectory",
                         [&] { sampled(polynomial, grid(0.1, 3)).to_json_file(occupied); });
    // The parent folder does not exist, so the write cannot even begin.
    tarvox_error_message("trajectory", [&] {
        sampled(polynomial, grid(0.1, 3)).to_json_file(folder / "missing" / "t.json");
    });

    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "old content");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    // Only the pre-existing entries remain: none of the three failed writes left a temporary file
    // behind.
    EXPECT_EQ(names, (std::set<std::string>{"occupied", "t.json"}));  // no temporary left
    std::filesystem::remove_all(folder);
}

TEST(PlanningError, ValuesAreDistinctAndOnlySuccessIsTrue) {
    const std::vector<const PlanningError*> values = {
        &PlanningError::Success,
        &PlanningError::Internal,
        &PlanningError::NotSupported,
        &PlanningError::MotionNotFound,
        &PlanningError::WaypointRegionMismatch,
        &PlanningError::DegreesOfFreedom,
        &PlanningError::PathNotFound,
        &PlanningError::InverseKinematics,
        &PlanningError::JointLimitsExceeded,
        &PlanningError::GoalOutsideLimits,
        &PlanningError::Collision,
    };
    std::set<std::int32_t> codes;
    std::set<std::string> descriptions;
    for (const PlanningError* value : values) {
        codes.insert(value->code);
        descriptions.insert(value->description);
        // Converting to bool is true only for Success.
        EXPECT_EQ(static_cast<bool>(*value), value == &PlanningError::Success);
        EXPECT_FALSE(value->description.empty());
        EXPECT_EQ(value->description.back(), '.');
    }
    // Equal set and list sizes mean no two values share a code or a description.
    EXPECT_EQ(codes.size(), values.size());
    EXPECT_EQ(descriptions.size(), values.size());

    // Expected holds either a Trajectory or, through tl::make_unexpected, a PlanningError.
    tarvox::Expected<Trajectory> planned = Trajectory(2);
    tarvox::Expected<Trajectory> failed = tl::make_unexpected(PlanningError::Collision);
    EXPECT_TRUE(planned.has_value());
    EXPECT_EQ(failed.error(), PlanningError::Collision);
    // The ordering is required to put Collision before Success.
    EXPECT_TRUE(PlanningError::Collision < PlanningError::Success);
}
