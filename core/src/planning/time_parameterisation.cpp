#include "tarvox/planning/time_parameterisation.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "planning/release.hpp"
#include "tarvox/base/checks.hpp"
#include "tarvox/collision/checker.hpp"

namespace tarvox::planning {

namespace {

// Jerk of each of the seven phases, in units of the profile's jerk.
constexpr std::array<double, 7> jerk_pattern{1.0, 0.0, -1.0, 0.0, -1.0, 0.0, 1.0};

// Relative slack on limits when checking sums of profiles: rounding only.
constexpr double limit_slack = 1e-9;

bool within(double value, double limit) {
    return std::abs(value) <= limit * (1.0 + limit_slack) + 1e-12;
}

// Acceleration half of a profile that cruises at velocity v: jerk time tj and
// constant-acceleration time ta.
void acceleration_half(double v, double amax, double jmax, double& tj, double& ta) {
    if (v * jmax >= amax * amax) {
        tj = amax / jmax;
        ta = v / amax - tj;
        if (ta < 0.0) ta = 0.0;
    } else {
        tj = std::sqrt(v / jmax);
        ta = 0.0;
    }
}

// Highest velocity a rest-to-rest motion over `distance` can reach (without a
// velocity limit): accelerating and then decelerating with no cruise.
double reachable_velocity(double distance, double amax, double jmax) {
    if (distance * jmax * jmax >= 2.0 * amax * amax * amax) {
        // v^2/amax + v amax/jmax - distance = 0
        const double b = amax / jmax;
        return 0.5 * amax * (-b + std::sqrt(b * b + 4.0 * distance / amax));
    }
    // (d^2 jmax / 4)^(1/3), written so that tiny distances do not underflow.
    return std::pow(distance * std::sqrt(jmax) / 2.0, 2.0 / 3.0);
}

// Sets up a segment from its `from` to `to`: the joint displacement, the
// path parameter's limits (the tightest joint's) and its rest-to-rest profile.
// False when the segment does not move.
template <class Segment>
bool set_up(Segment& segment, const Configuration& to, const JointLimits& limits) {
    const std::size_t n = to.size();
    segment.delta.resize(n);
    double vs = std::numeric_limits<double>::infinity();
    double as = vs, js = vs;
    bool moves = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = to[i] - segment.from[i];
        segment.delta[i] = d;
        if (d != 0.0) {
            moves = true;
            vs = std::min(vs, limits.max_velocity[i] / std::abs(d));
            as = std::min(as, limits.max_acceleration[i] / std::abs(d));
            js = std::min(js, limits.max_jerk[i] / std::abs(d));
        }
    }
    if (!moves) return false;
    segment.profile = JerkProfile::time_optimal(0.0, 1.0, vs, as, js);
    segment.vmax = vs;
    segment.amax = as;
    segment.jmax = js;
    return true;
}

}  // namespace

JerkProfile JerkProfile::build(double start, double goal, double jmax, double tj, double ta,
                               double tv, double duration) {
    JerkProfile p;
    p.start_ = start;
    p.goal_ = goal;
    p.sign_ = goal >= start ? 1.0 : -1.0;
    const double distance = std::abs(goal - start);
    // The cruise takes up the rest of the requested duration, and the jerk is
    // then set so that the phases cover exactly the distance: both are only
    // rounding corrections (or, at rest, the whole duration is cruise at zero
    // velocity), but they make the end time and the end position exact.
    if (duration > 0.0) tv = std::max(0.0, duration - (4.0 * tj + 2.0 * ta));
    const double covered = tj * (tj + ta) * (2.0 * tj + ta + tv);  // per unit of jerk
    p.jerk_ = distance > 0.0 && covered > 0.0 ? distance / covered : jmax;
    const std::array<double, 7> d{tj, ta, tj, tv, tj, ta, tj};
    p.times_[0] = 0.0;
    for (int k = 0; k < 7; ++k) p.times_[k + 1] = p.times_[k] + d[k];
    p.states_[0] = State{};
    for (int k = 0; k < 7; ++k) {
        const double h = d[k];
        const double j = p.jerk_ * jerk_pattern[k];
        const State& s = p.states_[k];
        p.states_[k + 1] =
            State{s.position + h * (s.velocity + h * (s.acceleration / 2.0 + h * j / 6.0)),
                  s.velocity + h * (s.acceleration + h * j / 2.0), s.acceleration + h * j};
    }
    return p;
}

double JerkProfile::minimum_duration(double distance, double vmax, double amax, double jmax) {
    const double d = std::abs(distance);
    if (d == 0.0) return 0.0;
    const double v = std::min(vmax, reachable_velocity(d, amax, jmax));
    double tj = 0.0, ta = 0.0;
    acceleration_half(v, amax, jmax, tj, ta);
    const double half = 2.0 * tj + ta;
    return half + d / v;  // 2 * half + cruise, cruise = d / v - half
}

JerkProfile JerkProfile::time_optimal(double start, double goal, double vmax, double amax,
                                      double jmax) {
    const double d = std::abs(goal - start);
    if (d == 0.0) return build(start, goal, jmax, 0.0, 0.0, 0.0, 0.0);
    const double v = std::min(vmax, reachable_velocity(d, amax, jmax));
    double tj = 0.0, ta = 0.0;
    acceleration_half(v, amax, jmax, tj, ta);
    const double tv = std::max(0.0, d / v - (2.0 * tj + ta));
    return build(start, goal, jmax, tj, ta, tv, 0.0);
}

JerkProfile JerkProfile::with_duration(double start, double goal, double vmax, double amax,
                                       double jmax, double duration) {
    const double d = std::abs(goal - start);
    if (d == 0.0) return build(start, goal, jmax, 0.0, 0.0, 0.0, duration);
    const double fastest = minimum_duration(d, vmax, amax, jmax);
    if (!(duration > fastest)) {
        return time_optimal(start, goal, vmax, amax, jmax);
    }
    // The duration of a profile cruising at v is T(v) = (2 tj + ta) + d / v,
    // strictly decreasing in v up to the fastest profile's peak velocity; solve
    // T(v) = duration for v.
    double v = 0.0;
    const double corner = amax / jmax;  // jerk time once amax is reached
    const double disc = (duration - corner) * (duration - corner) - 4.0 * d / amax;
    if (disc >= 0.0 && duration > corner) {
        // Reaching amax: v^2/amax + (amax/jmax - T) v + d = 0, smaller root.
        const double b = duration - corner;
        const double candidate = 2.0 * d / (b + std::sqrt(disc));  // = amax (b - sqrt) / 2
        if (candidate * jmax >= amax * amax) v = candidate;
    }
    if (v == 0.0) {
        // Not reaching amax: with u = tj = sqrt(v/jmax), 2u^3 - T u^2 + d/jmax = 0,
        // decreasing in u on (0, u_peak]; the root by bisection to full precision.
        double lo = 0.0;
        double hi =
            std::min(corner, std::sqrt(std::min(vmax, reachable_velocity(d, amax, jmax)) / jmax));
        const auto g = [&](double u) { return (2.0 * u - duration) * u * u + d / jmax; };
        for (int i = 0; i < 200 && hi - lo > 0.0; ++i) {
            const double mid = 0.5 * (lo + hi);
            if (mid <= lo || mid >= hi) break;
            if (g(mid) > 0.0)
                lo = mid;
            else
                hi = mid;
        }
        v = jmax * hi * hi;
    }
    double tj = 0.0, ta = 0.0;
    acceleration_half(v, amax, jmax, tj, ta);
    const double tv = std::max(0.0, d / v - (2.0 * tj + ta));
    return build(start, goal, jmax, tj, ta, tv, duration);
}

JerkProfile::State JerkProfile::at(double t) const {
    if (!(t < times_[7])) return State{goal_, 0.0, 0.0};
    if (!(t > 0.0)) return State{start_, 0.0, 0.0};
    int k = 6;
    while (k > 0 && t < times_[k]) --k;
    const double h = t - times_[k];
    const double j = jerk_ * jerk_pattern[k];
    const State& s = states_[k];
    return State{
        start_ + sign_ * (s.position + h * (s.velocity + h * (s.acceleration / 2.0 + h * j / 6.0))),
        sign_ * (s.velocity + h * (s.acceleration + h * j / 2.0)),
        sign_ * (s.acceleration + h * j)};
}

double JerkProfile::jerk_at(double t) const {
    if (t < 0.0 || !(t < times_[7])) return 0.0;
    int k = 6;
    while (k > 0 && t < times_[k]) --k;
    if (times_[k + 1] <= times_[k]) return 0.0;
    return sign_ * jerk_ * jerk_pattern[k];
}

Configuration JointTrajectory::position(double t) const {
    Configuration q, v, a;
    state(t, q, v, a);
    return q;
}

// ---------------------------------------------------------------------------

tl::expected<SynchronisedMotion, StageFailure> SynchronisedMotion::plan(const Configuration& start,
                                                                        const Configuration& goal,
                                                                        const JointLimits& limits) {
    return plan(start, goal, limits, 0.0);
}

tl::expected<SynchronisedMotion, StageFailure> SynchronisedMotion::plan(const Configuration& start,
                                                                        const Configuration& goal,
                                                                        const JointLimits& limits,
                                                                        double duration) {
    const std::size_t n = start.size();
    if (goal.size() != n || !limits.is_valid(n) || !all_finite(start) || !all_finite(goal) ||
        !std::isfinite(duration)) {
        return tl::unexpected(StageFailure::InvalidInput);
    }
    SynchronisedMotion motion;
    double longest = std::max(0.0, duration);
    for (std::size_t i = 0; i < n; ++i) {
        longest = std::max(
            longest, JerkProfile::minimum_duration(goal[i] - start[i], limits.max_velocity[i],
                                                   limits.max_acceleration[i], limits.max_jerk[i]));
    }
    motion.duration_ = longest;
    motion.profiles_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        motion.profiles_.push_back(
            JerkProfile::with_duration(start[i], goal[i], limits.max_velocity[i],
                                       limits.max_acceleration[i], limits.max_jerk[i], longest));
    }
    return motion;
}

void SynchronisedMotion::state(double t, Configuration& position, Configuration& velocity,
                               Configuration& acceleration) const {
    const std::size_t n = profiles_.size();
    position.resize(n);
    velocity.resize(n);
    acceleration.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const JerkProfile::State s = profiles_[i].at(t);
        position[i] = s.position;
        velocity[i] = s.velocity;
        acceleration[i] = s.acceleration;
    }
}

// ---------------------------------------------------------------------------

tl::expected<BlendedPath, StageFailure> BlendedPath::plan(const JointPath& path,
                                                          const JointLimits& limits,
                                                          const BlendOptions& options) {
    if (path.empty()) return tl::unexpected(StageFailure::InvalidInput);
    const std::size_t n = path.front().size();
    if (!limits.is_valid(n)) return tl::unexpected(StageFailure::InvalidInput);
    for (const Configuration& q : path) {
        if (q.size() != n || !all_finite(q)) return tl::unexpected(StageFailure::InvalidInput);
    }
    BlendedPath result;
    result.dimension_ = n;
    result.goal_ = path.back();
    for (std::size_t k = 0; k + 1 < path.size(); ++k) {
        Segment segment;
        segment.from = path[k];
        if (!set_up(segment, path[k + 1], limits)) continue;  // repeated configuration
        result.stopping_duration_ += segment.profile.duration();
        result.segments_.push_back(std::move(segment));
    }
    const std::size_t count = result.segments_.size();
    // Greedy earliest start: segment k starts at the earliest time, from the
    // start of segment k-1 to the end of every earlier segment (where it
    // always may start: the motion is then at rest at its via point), at which
    // the sum stays within the limits (and, with a checker, free). Segments
    // started before k are fixed, and adding k changes the motion only from
    // its start on, so each start is chosen once.
    //
    // The time-optimal profile is not always the best one to blend with: a
    // gentler one (lower acceleration or jerk) may overlap its neighbours by
    // more. Each segment tries a few; with `lookahead` it keeps the one after
    // which the next segment (with its best variant) ends first, otherwise the
    // one that ends first itself. Every variant keeps every limit on its own.
    constexpr std::array<std::array<double, 2>, 4> variants{
        {{1.0, 1.0}, {1.0, 0.5}, {0.7, 1.0}, {0.7, 0.5}}};
    const auto use_variant = [&](std::size_t k, std::size_t v) {
        Segment& segment = result.segments_[k];
        segment.profile = JerkProfile::time_optimal(
            0.0, 1.0, segment.vmax, segment.amax * variants[v][0], segment.jmax * variants[v][1]);
    };
    // Places segment k after the fixed segments before it (which end by
    // `ends`) and returns the time by which all of them have ended.
    const auto place_with = [&](std::size_t k, double ends, const BlendOptions& with) {
        Segment& segment = result.segments_[k];
        segment.start_time =
            k == 0 || !with.blend ? ends : result.earliest_start(k, ends, limits, with);
        return std::max(ends, segment.start_time + segment.profile.duration());
    };
    const auto place = [&](std::size_t k, double ends) { return place_with(k, ends, options); };
    // Variants are compared by the limits alone (collision checks of every
    // trial placement would cost far more than they change); the chosen one
    // is then placed with the checker.
    BlendOptions scoring = options;
    scoring.checker = nullptr;
    BlendOptions resting = options;  // past the blend deadline
    resting.blend = false;
    double ends = 0.0;  // end of every segment placed so far
    for (std::size_t k = 0; k < count; ++k) {
        if (options.deadline.expired()) return tl::unexpected(StageFailure::PathNotFound);
        if (!options.blend) {
            ends = place(k, ends);
            continue;
        }
        if (options.blend_deadline.expired()) {
            ends = place_with(k, ends, resting);
            continue;
        }
        const bool ahead = options.lookahead && k + 1 < count;
        if ((k == 0 && !ahead) || !options.variants) {
            ends = place(k, ends);
            continue;
        }
        std::size_t best = 0;
        double best_score = std::numeric_limits<double>::infinity();
        for (std::size_t v = 0; v < variants.size(); ++v) {
            use_variant(k, v);
            const double after = place_with(k, ends, scoring);
            double score = after;
            if (ahead) {
                score = std::numeric_limits<double>::infinity();
                for (std::size_t w = 0; w < variants.size(); ++w) {
                    use_variant(k + 1, w);
                    score = std::min(score, place_with(k + 1, after, scoring));
                }
                use_variant(k + 1, 0);
            }
            if (score < best_score) {
                best_score = score;
                best = v;
            }
        }
        use_variant(k, best);
        ends = place(k, ends);
    }
    result.overlaps_.assign(count > 0 ? count - 1 : 0, 0.0);
    for (std::size_t k = 0; k + 1 < count; ++k) {
        const Segment& segment = result.segments_[k];
        result.overlaps_[k] =
            segment.start_time + segment.profile.duration() - result.segments_[k + 1].start_time;
    }
    result.duration_ = ends;
    return result;
}

tl::expected<BlendedPath, StageFailure> BlendedPath::replan(const JointPath& old_path,
                                                            const JointPath& path,
                                                            const JointLimits& limits,
                                                            const BlendOptions& options) const {
    const std::size_t n = dimension_;
    const std::size_t count = segments_.size();
    const bool reusable = options.blend && !options.lookahead && !options.variants &&
                          options.checker == nullptr && !options.blend_deadline &&
                          path.size() == old_path.size() && count + 1 == path.size() &&
                          count >= 2 && limits.is_valid(n);
    if (!reusable) return plan(path, limits, options);
    for (const Configuration& q : path) {
        if (q.size() != n || !all_finite(q)) return tl::unexpected(StageFailure::InvalidInput);
    }
    // Moved vertices a..b (the ends moving changes too much to be worth it).
    std::size_t a = 0, b = 0;
    bool moved = false;
    for (std::size_t v = 0; v < path.size(); ++v) {
        if (path[v] == old_path[v]) continue;
        if (!moved) a = v;
        b = v;
        moved = true;
    }
    if (!moved) return *this;
    if (a == 0 || b + 1 == path.size()) return plan(path, limits, options);
    // Segments a-1..b run from or to a moved vertex; the others are as before.
    BlendedPath result;
    result.dimension_ = n;
    result.goal_ = path.back();
    result.segments_ = segments_;
    for (std::size_t k = a - 1; k <= b; ++k) {
        Segment& segment = result.segments_[k];
        segment.from = path[k];
        if (!set_up(segment, path[k + 1], limits))
            return plan(path, limits, options);  // a repeated vertex
    }
    for (const Segment& segment : result.segments_)
        result.stopping_duration_ += segment.profile.duration();
    const auto end_of = [](const Segment& s) { return s.start_time + s.profile.duration(); };
    double ends = 0.0;
    for (std::size_t k = 0; k + 1 < a; ++k) ends = std::max(ends, end_of(result.segments_[k]));
    // Placement as in `plan` (greedy, each start chosen once) from the first
    // changed segment on.
    constexpr double same_shift = 1e-9;
    result.duration_ = -1.0;
    for (std::size_t k = a - 1; k < count; ++k) {
        Segment& segment = result.segments_[k];
        segment.start_time = k == 0 ? ends : result.earliest_start(k, ends, limits, options);
        ends = std::max(ends, end_of(segment));
        if (k <= b || k + 1 == count) continue;
        // The next placement depends only on this start, and on the segments
        // still running after it: when they are the same ones as before, each
        // unchanged and shifted by the same time, so is everything after.
        const double shift = segment.start_time - segments_[k].start_time;
        bool same = true;
        for (std::size_t i = 0; same && i < k; ++i) {
            const Segment& now = result.segments_[i];
            const Segment& before = segments_[i];
            const bool running = end_of(now) > segment.start_time;
            if (running != (end_of(before) > segments_[k].start_time)) same = false;
            if (running &&
                (i <= b || std::abs(now.start_time - before.start_time - shift) > same_shift)) {
                same = false;
            }
        }
        if (!same) continue;
        for (std::size_t i = k + 1; i < count; ++i)
            result.segments_[i].start_time = segments_[i].start_time + shift;
        result.duration_ = duration_ + shift;
        break;
    }
    if (result.duration_ < 0.0) result.duration_ = ends;
    result.overlaps_.assign(count - 1, 0.0);
    for (std::size_t k = 0; k + 1 < count; ++k) {
        result.overlaps_[k] = end_of(result.segments_[k]) - result.segments_[k + 1].start_time;
    }
    return result;
}

std::vector<double> BlendedPath::start_times() const {
    std::vector<double> out;
    out.reserve(segments_.size());
    for (const Segment& segment : segments_) out.push_back(segment.start_time);
    return out;
}

void BlendedPath::state(double t, Configuration& position, Configuration& velocity,
                        Configuration& acceleration) const {
    const std::size_t n = dimension_;
    if (segments_.empty() || !(t < duration_)) {
        position = goal_;
        velocity.assign(n, 0.0);
        acceleration.assign(n, 0.0);
        return;
    }
    sum_at(segments_.size(), t, position, velocity, acceleration);
}

double BlendedPath::earliest_start(std::size_t k, double ends, const JointLimits& limits,
                                   const BlendOptions& options) {
    Segment& segment = segments_[k];
    const double earliest = segments_[k - 1].start_time;
    // Candidates: a regular grid over [earliest, ends], and the starts that
    // line one of this profile's phase boundaries up with one of a running
    // segment's. Jerk phases of the same sign may not overlap, so a blend often
    // needs the phases of both motions aligned exactly (deceleration mirrored
    // by acceleration), which a grid would never hit.
    std::vector<double> candidates;
    const int m = std::max(1, options.candidates);
    for (int c = 0; c < m; ++c) {
        candidates.push_back(earliest + (ends - earliest) * static_cast<double>(c) / m);
    }
    for (std::size_t j = 0; j < k; ++j) {
        const Segment& running = segments_[j];
        if (running.start_time + running.profile.duration() <= earliest) continue;
        for (double b : running.profile.phase_times()) {
            for (double c : segment.profile.phase_times()) {
                const double start = running.start_time + b - c;
                if (start >= earliest && start < ends) candidates.push_back(start);
            }
        }
    }
    std::sort(candidates.begin(), candidates.end());
    // The limits are cheap to check, collisions are not: find the earliest
    // start within the limits (refined by bisection between candidates), and
    // check the curve only there, falling back to the candidate itself and
    // then to later candidates.
    const auto within_limits = [&](double start) {
        segment.start_time = start;
        return window_admissible(k, start, ends, limits);
    };
    // The collision checks of a blend end at the blend deadline as well.
    const Deadline& checks_end =
        options.blend_deadline && (!options.deadline || *options.blend_deadline < *options.deadline)
            ? options.blend_deadline
            : options.deadline;
    const auto free = [&](double start) {
        segment.start_time = start;
        return options.checker == nullptr ||
               window_free(k, start, ends, limits, *options.checker, checks_end);
    };
    double bad = earliest;
    for (double start : candidates) {
        // Out of time: stopping at the via point is always admissible (the
        // caller gives up at its next reading of the deadline anyway).
        if (checks_end.expired()) break;
        if (!within_limits(start)) {
            bad = start;
            continue;
        }
        double good = start;
        if (good > bad) {
            for (int i = 0; i < options.refinements; ++i) {
                const double mid = 0.5 * (good + bad);
                if (within_limits(mid))
                    good = mid;
                else
                    bad = mid;
            }
        }
        if (free(good)) {
            segment.start_time = good;
            return good;
        }
        if (good != start && free(start)) {
            segment.start_time = start;
            return start;
        }
        bad = start;
    }
    segment.start_time = ends;
    return ends;
}

void BlendedPath::sum_at(std::size_t count, double t, Configuration& position,
                         Configuration& velocity, Configuration& acceleration) const {
    // The motion is the first via point plus every segment's share of its
    // displacement; segments that have ended add all of it, from the via point
    // they end at (so a motion at rest at a via point is exactly there).
    const std::size_t n = dimension_;
    velocity.assign(n, 0.0);
    acceleration.assign(n, 0.0);
    std::size_t base = 0;  // leading segments that have all ended by t
    while (base < count && segments_[base].start_time + segments_[base].profile.duration() <= t) {
        ++base;
    }
    position = base < segments_.size() ? segments_[base].from : goal_;
    for (std::size_t k = base; k < count; ++k) {
        const Segment& segment = segments_[k];
        const double local = t - segment.start_time;
        if (local <= 0.0) continue;
        const JerkProfile::State s = segment.profile.at(local);
        for (std::size_t i = 0; i < n; ++i) {
            position[i] += segment.delta[i] * s.position;
            velocity[i] += segment.delta[i] * s.velocity;
            acceleration[i] += segment.delta[i] * s.acceleration;
        }
    }
}

bool BlendedPath::window_admissible(std::size_t k, double from, double to,
                                    const JointLimits& limits) const {
    if (!(to > from)) return true;
    // Scratch kept between calls: this runs for every candidate start of every
    // segment, and the loss of the optimisation plans whole paths each step.
    std::vector<double>& cuts = scratch_.cuts;
    std::vector<double>& jerk = scratch_.jerk;
    std::vector<std::size_t>& moving = scratch_.moving;
    Configuration& p = scratch_.p;
    Configuration& v = scratch_.v;
    Configuration& acc = scratch_.acc;
    const std::size_t n = dimension_;
    jerk.resize(n);
    // Most candidate starts fail, and mostly where the one before failed: the
    // state there alone, without the window's break points, turns most of them
    // down. The jerk is constant between break points, so it is the value the
    // piece check below would find; the velocity and acceleration only count
    // as a violation when clearly beyond the limit (the piece check bounds
    // them over the piece, so it fails then as well).
    if (last_violation_ > from && last_violation_ < to) {
        std::fill(jerk.begin(), jerk.end(), 0.0);
        for (std::size_t s = 0; s <= k; ++s) {
            const double jerk_s =
                segments_[s].profile.jerk_at(last_violation_ - segments_[s].start_time);
            if (jerk_s == 0.0) continue;
            for (std::size_t i = 0; i < n; ++i) jerk[i] += segments_[s].delta[i] * jerk_s;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (!within(jerk[i], limits.max_jerk[i])) return false;
        sum_at(k + 1, last_violation_, p, v, acc);
        constexpr double clearly = 1.0 + 1e-6;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::abs(v[i]) > limits.max_velocity[i] * clearly ||
                std::abs(acc[i]) > limits.max_acceleration[i] * clearly)
                return false;
        }
    }
    // Break points of the sum of the segments up to k inside [from, to], and
    // the segments that move during the window (the others add no jerk).
    cuts.assign({from, to});
    moving.clear();
    for (std::size_t j = 0; j <= k; ++j) {
        const double start = segments_[j].start_time;
        if (start >= to || start + segments_[j].profile.duration() <= from) continue;
        moving.push_back(j);
        for (double x : segments_[j].profile.phase_times()) {
            const double at = segments_[j].start_time + x;
            if (at > from && at < to) cuts.push_back(at);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    const bool positions = limits.has_position_limits();
    // Whether the sum keeps every limit between cuts c and c + 1.
    const auto piece_admissible = [&](std::size_t c) {
        const double h0 = cuts[c];
        const double span = cuts[c + 1] - h0;
        if (!(span > 0.0)) return true;
        sum_at(k + 1, h0, p, v, acc);
        std::fill(jerk.begin(), jerk.end(), 0.0);
        for (std::size_t s : moving) {
            const double jerk_s =
                segments_[s].profile.jerk_at(h0 + 0.5 * span - segments_[s].start_time);
            if (jerk_s == 0.0) continue;
            for (std::size_t i = 0; i < n; ++i) jerk[i] += segments_[s].delta[i] * jerk_s;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double j = jerk[i];
            if (!within(j, limits.max_jerk[i])) return false;
            if (!within(acc[i], limits.max_acceleration[i]) ||
                !within(acc[i] + j * span, limits.max_acceleration[i])) {
                return false;
            }
            const auto vel = [&](double h) { return v[i] + h * (acc[i] + h * j / 2.0); };
            if (!within(v[i], limits.max_velocity[i]) ||
                !within(vel(span), limits.max_velocity[i])) {
                return false;
            }
            if (j != 0.0) {
                const double h = -acc[i] / j;  // extremum of the velocity
                if (h > 0.0 && h < span && !within(vel(h), limits.max_velocity[i])) return false;
            }
            if (positions) {
                const auto pos = [&](double h) {
                    return p[i] + h * (v[i] + h * (acc[i] / 2.0 + h * j / 6.0));
                };
                double at[4] = {0.0, span, -1.0, -1.0};
                // Extrema of the position: roots of the velocity in (0, span).
                if (j != 0.0) {
                    const double disc = acc[i] * acc[i] - 2.0 * j * v[i];
                    if (disc >= 0.0) {
                        at[2] = (-acc[i] + std::sqrt(disc)) / j;
                        at[3] = (-acc[i] - std::sqrt(disc)) / j;
                    }
                } else if (acc[i] != 0.0) {
                    at[2] = -v[i] / acc[i];
                }
                for (double h : at) {
                    if (!(h >= 0.0 && h <= span)) continue;
                    const double x = pos(h);
                    const double slack = 1e-12 * std::max(1.0, std::abs(x));
                    if (x < limits.min_position[i] - slack || x > limits.max_position[i] + slack) {
                        return false;
                    }
                }
            }
        }
        return true;
    };
    // The piece holding the time where the last window failed first: the next
    // candidate start (a little later) mostly fails there too. Only the order
    // of the pieces changes, not the answer.
    std::size_t first = cuts.size();
    if (last_violation_ > from && last_violation_ < to) {
        first = static_cast<std::size_t>(
                    std::upper_bound(cuts.begin(), cuts.end(), last_violation_) - cuts.begin()) -
                1;
        if (first + 1 < cuts.size() && !piece_admissible(first)) return false;
    }
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        if (c == first) continue;
        if (!piece_admissible(c)) {
            last_violation_ = 0.5 * (cuts[c] + cuts[c + 1]);
            return false;
        }
    }
    return true;
}

bool BlendedPath::window_free(std::size_t k, double from, double to, const JointLimits& limits,
                              const collision::Checker& checker, const Deadline& deadline) const {
    if (!(to > from)) return true;
    // Every joint keeps its acceleration limit in the window (checked before),
    // so a time step h from a state with velocities v moves no body point
    // farther than sum_i bound_i (|v_i| h + amax_i h^2 / 2): step by the
    // largest h for which that stays below the clearance.
    const std::vector<double> bound = checker.motion_bound();
    double curvature = 0.0;
    for (std::size_t i = 0; i < dimension_; ++i) {
        curvature += bound[i] * limits.max_acceleration[i] / 2.0;
    }
    constexpr double min_clearance = 1e-5;
    constexpr int max_checks = 100000;
    Configuration q, v, a;
    // A blend that cuts into an obstacle usually does so around its middle:
    // a few plain state checks there (middle first) turn most such starts
    // down for the price of one clearance step. A state in collision fails
    // the walk below as well, so the answer is the same.
    for (int level = 1; level <= 3; ++level) {
        const int parts = 1 << level;
        for (int j = 1; j < parts; j += 2) {
            sum_at(k + 1, from + (to - from) * j / parts, q, v, a);
            if (!checker.is_valid(q)) return false;
        }
    }
    double t = from;
    for (int check = 0; check < max_checks; ++check) {
        if (deadline.expired()) return false;
        sum_at(k + 1, t, q, v, a);
        double speed = 0.0;
        for (std::size_t i = 0; i < dimension_; ++i) speed += bound[i] * std::abs(v[i]);
        // What would carry the walk to the window's end in one step: more
        // clearance than that changes nothing.
        const double rest = to - t;
        const double wanted = std::max(2.0 * min_clearance, (curvature * rest + speed) * rest);
        const double free = checker.clearance_up_to(q, wanted);
        if (!(free > min_clearance)) return false;
        if (t >= to) return true;
        // Positive root of curvature h^2 + speed h = free, written stably.
        const double step =
            2.0 * free / (speed + std::sqrt(speed * speed + 4.0 * curvature * free));
        t = std::min(to, t + step);
    }
    return false;
}

// ---------------------------------------------------------------------------

namespace {

// Full sample blocks of dropped sets, kept for the blocks of later sets (see
// SampleRows). The allocator offers no way to keep a few hundred megabytes
// mapped for one kind of use, so they are kept here, by their capacity.
class KeptBlocks {
public:
    static KeptBlocks& instance() {
        // Never destroyed: a set may be dropped on a thread of its own (see
        // release) while the process exits.
        static KeptBlocks* const kept = new KeptBlocks;
        return *kept;
    }

    // A block with room for `values` values, kept or new, empty.
    std::vector<double> take(std::size_t values) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
                if (it->capacity() != values) continue;
                std::vector<double> block = std::move(*it);
                blocks_.erase(std::next(it).base());
                bytes_ -= values * sizeof(double);
                block.clear();
                return block;
            }
        }
        std::vector<double> block;
        block.reserve(values);
        return block;
    }

    // Keeps the full blocks of `blocks` while there is room; the rest are freed.
    void keep(std::vector<std::vector<double>>& blocks, std::size_t full) {
        std::lock_guard lock(mutex_);
        for (auto& block : blocks) {
            const std::size_t bytes = block.capacity() * sizeof(double);
            if (block.capacity() != full || bytes_ + bytes > SampleRows::kKeptBytes) continue;
            bytes_ += bytes;
            blocks_.push_back(std::move(block));
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<double>> blocks_;
    std::size_t bytes_ = 0;
};

}  // namespace

SampleRows& SampleRows::operator=(SampleRows&& other) noexcept {
    if (this != &other) {
        clear();
        blocks_ = std::move(other.blocks_);
        width_ = std::exchange(other.width_, 0);
        rows_ = std::exchange(other.rows_, 0);
        reserved_ = std::exchange(other.reserved_, 0);
    }
    return *this;
}

SampleRows::~SampleRows() { clear(); }

void SampleRows::clear() {
    // Only sets of several full blocks are worth keeping.
    if (blocks_.size() > 1) {
        try {
            KeptBlocks::instance().keep(blocks_, kBlockRows * width_);
        } catch (...) {
            // Not kept: freed with the rest.
        }
    }
    blocks_.clear();
    rows_ = 0;
}

void SampleRows::reserve(std::size_t rows, std::size_t width) {
    if (rows_ == 0)
        width_ = width;
    else if (width != width_)
        throw std::invalid_argument("SampleRows::reserve: another width than the rows'");
    reserved_ = std::max(reserved_, rows);
    blocks_.reserve((rows + kBlockRows - 1) / kBlockRows);
}

void SampleRows::push_back(std::span<const double> row) {
    if (rows_ == 0)
        width_ = row.size();
    else if (row.size() != width_)
        throw std::invalid_argument("SampleRows::push_back: a row of another width");
    const std::size_t at = rows_ % kBlockRows;
    if (at == 0) {
        // A new block, as large as the rows reserved still need (at most kBlockRows).
        const std::size_t wanted = reserved_ > rows_ ? reserved_ - rows_ : 1;
        const std::size_t values = std::min(wanted, kBlockRows) * width_;
        if (values == kBlockRows * width_)
            blocks_.push_back(KeptBlocks::instance().take(values));
        else
            blocks_.emplace_back().reserve(values);
    }
    std::vector<double>& block = blocks_.back();
    // A row of this set stays readable while the block grows: its place first.
    const double* const data = block.data();
    const bool own = !row.empty() && row.data() >= data && row.data() < data + block.size();
    if (own && block.size() + width_ > block.capacity()) {
        const Configuration copy(row.begin(), row.end());
        block.insert(block.end(), copy.begin(), copy.end());
    } else {
        block.insert(block.end(), row.begin(), row.end());
    }
    ++rows_;
}

void SampleRows::pop_back() {
    std::vector<double>& block = blocks_.back();
    block.resize(block.size() - width_);
    if (block.empty()) blocks_.pop_back();
    --rows_;
}

void SampleRows::free_rows_before(std::size_t k) {
    for (std::size_t b = 0; b < std::min(k / kBlockRows, blocks_.size()); ++b)
        std::vector<double>().swap(blocks_[b]);
}

void SampleRows::assign(std::size_t k, std::span<const double> row) {
    if (row.size() != width_)
        throw std::invalid_argument("SampleRows::assign: a row of another width");
    std::copy(row.begin(), row.end(), (*this)[k].begin());
}

Configuration SampleRows::row(std::size_t k) const {
    const auto values = (*this)[k];
    return {values.begin(), values.end()};
}

bool SampleRows::row_equals(std::size_t k, std::span<const double> values) const {
    return std::ranges::equal((*this)[k], values);
}

void Samples::reserve(std::size_t count, std::size_t dimension) {
    time.reserve(count);
    for (auto* rows : {&position, &velocity, &acceleration}) rows->reserve(count, dimension);
}

void Samples::push_back(double t, std::span<const double> q, std::span<const double> v,
                        std::span<const double> a) {
    time.push_back(t);
    position.push_back(q);
    velocity.push_back(v);
    acceleration.push_back(a);
}

std::optional<Trajectory> to_trajectory(Samples samples, const std::string& motion,
                                        const Deadline& deadline) {
    const std::size_t count = samples.size();
    Trajectory trajectory(samples.position.width());
    trajectory.motion = motion;
    trajectory.duration = count > 0 ? samples.time.back() : 0.0;
    for (auto* rows : {&trajectory.positions, &trajectory.velocities, &trajectory.accelerations})
        rows->reserve(count);
    // The clock is read every kStride samples. From kEstimateAfter samples on,
    // the time the build has taken so far says when it would end: a build
    // that could not end before the deadline stops at once, rather than
    // leaving (and freeing) most of its rows unused.
    constexpr std::size_t kStride = 1024;
    constexpr std::size_t kEstimateAfter = 8 * kStride;
    const auto started = deadline ? Deadline::now() : Deadline::Clock::time_point{};
    const auto late = [&](std::size_t k) {
        const auto now = Deadline::now();
        if (now >= *deadline) return true;
        if (k < kEstimateAfter) return false;
        const double left = static_cast<double>(count - k) / static_cast<double>(k);
        return now + std::chrono::duration_cast<Deadline::Clock::duration>((now - started) * left) >
               *deadline;
    };
    for (std::size_t k = 0; k < count; ++k) {
        if (deadline && k > 0 && k % kStride == 0 && late(k)) {
            release(std::move(trajectory), k);
            release(std::move(samples), count);
            return std::nullopt;
        }
        if (k > 0 && k % SampleRows::kBlockRows == 0)
            for (auto* rows : {&samples.position, &samples.velocity, &samples.acceleration})
                rows->free_rows_before(k);
        trajectory.positions.push_back(samples.position.row(k));
        trajectory.velocities.push_back(samples.velocity.row(k));
        trajectory.accelerations.push_back(samples.acceleration.row(k));
    }
    trajectory.times = std::move(samples.time);
    return trajectory;
}

tl::expected<Samples, StageFailure> sample(const JointTrajectory& trajectory, double delta_time,
                                           const Configuration& start, const Configuration& goal,
                                           const Deadline& deadline) {
    const std::size_t n = trajectory.dimension();
    const double duration = trajectory.duration();
    if (!(delta_time > 0.0) || !std::isfinite(delta_time) || !std::isfinite(duration) ||
        start.size() != n || goal.size() != n) {
        return tl::unexpected(StageFailure::InvalidInput);
    }
    // The sample count is bounded before anything is allocated.
    if (too_many_samples(duration, delta_time)) return tl::unexpected(StageFailure::TooManySamples);
    const double steps = duration / delta_time;
    Samples out;
    const std::size_t count = static_cast<std::size_t>(std::ceil(steps)) + 1;
    out.reserve(count, n);
    Configuration q, v, a;
    for (std::size_t i = 0;; ++i) {
        const double t = static_cast<double>(i) * delta_time;
        if (i > 0 && !(t < duration - 1e-9 * delta_time)) break;
        if (deadline.expired()) {
            release(std::move(out), i);
            return tl::unexpected(StageFailure::PathNotFound);
        }
        trajectory.state(t, q, v, a);
        out.push_back(t, i == 0 ? start : q, v, a);
    }
    if (duration > 0.0) {
        trajectory.state(duration, q, v, a);
        out.push_back(duration, goal, v, a);
    } else {
        out.position.assign(out.size() - 1, goal);
    }
    return out;
}

}  // namespace tarvox::planning
