#include "tarvox/planning/trajectory.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "tarvox/base/checks.hpp"
#include "tarvox/base/error.hpp"
#include "tarvox/base/file.hpp"

namespace tarvox {

namespace {

constexpr const char* category = errors::trajectory;

[[noreturn]] void fail(const std::string& message) { throw TarvoxError(category, message); }

// Every operation refuses more degrees of freedom than the cap (Trajectory(n)
// and a loaded file included), before a row of that length is allocated.
void check_degrees_of_freedom(std::size_t dofs) {
    if (dofs > max_samples)
        fail("A trajectory has at most " + std::to_string(max_samples) +
             " degrees of freedom, not " + std::to_string(dofs) + ".");
}

// The shape every operation relies on: four lists of one length, and (when
// `rows` is set) rows of degrees_of_freedom values. It does not look at values.
void check_lengths(const Trajectory& t) {
    check_degrees_of_freedom(t.degrees_of_freedom);
    const std::size_t n = t.times.size();
    if (t.positions.size() != n || t.velocities.size() != n || t.accelerations.size() != n)
        fail(
            "The trajectory's times, positions, velocities and accelerations must have one "
            "length (they have " +
            std::to_string(n) + ", " + std::to_string(t.positions.size()) + ", " +
            std::to_string(t.velocities.size()) + " and " + std::to_string(t.accelerations.size()) +
            " entries).");
}

void check_row(const Trajectory& t, std::size_t i) {
    const std::size_t dofs = t.degrees_of_freedom;
    if (t.positions[i].size() != dofs || t.velocities[i].size() != dofs ||
        t.accelerations[i].size() != dofs)
        fail("Step " + std::to_string(i) + " of the trajectory does not have " +
             std::to_string(dofs) + " values in each of position, velocity and acceleration.");
}

void check_shape(const Trajectory& t) {
    check_lengths(t);
    for (std::size_t i = 0; i < t.times.size(); ++i) check_row(t, i);
}

void check_not_empty(const Trajectory& t, const char* what) {
    check_lengths(t);
    if (t.empty()) fail(std::string("Cannot take ") + what + " of an empty trajectory.");
}

State state_at(const Trajectory& t, std::size_t i) {
    check_row(t, i);
    return State{t.times[i], t.positions[i], t.velocities[i], t.accelerations[i]};
}

// An empty trajectory with the metadata of `t`.
Trajectory empty_like(const Trajectory& t) {
    Trajectory result(t.degrees_of_freedom);
    result.id = t.id;
    result.motion = t.motion;
    return result;
}

void reserve(Trajectory& t, std::size_t n) {
    t.times.reserve(n);
    t.positions.reserve(n);
    t.velocities.reserve(n);
    t.accelerations.reserve(n);
}

void push(Trajectory& t, double time, Config position, Config velocity, Config acceleration) {
    t.times.push_back(time);
    t.positions.push_back(std::move(position));
    t.velocities.push_back(std::move(velocity));
    t.accelerations.push_back(std::move(acceleration));
}

// Per degree of freedom minimum or maximum over the rows of `rows`.
template <class Pick>
Config extreme(const Trajectory& t, const std::vector<Config>& rows, Pick pick) {
    check_not_empty(t, "the minimum or maximum");
    check_shape(t);
    Config result = rows.front();
    for (const Config& row : rows)
        for (std::size_t j = 0; j < result.size(); ++j) result[j] = pick(result[j], row[j]);
    return result;
}

// The quintic polynomial on one sample interval that matches position p,
// velocity v and acceleration a at both ends, in the normalised time
// s = (t - t0) / h. Evaluates position, velocity and acceleration at s.
void hermite(const Trajectory& t, std::size_t i, double s, double h, Config& p, Config& v,
             Config& a) {
    const Config& p0 = t.positions[i];
    const Config& v0 = t.velocities[i];
    const Config& a0 = t.accelerations[i];
    const Config& p1 = t.positions[i + 1];
    const Config& v1 = t.velocities[i + 1];
    const Config& a1 = t.accelerations[i + 1];
    const double h2 = h * h;
    for (std::size_t j = 0; j < t.degrees_of_freedom; ++j) {
        const double dp = p1[j] - p0[j];
        const double c1 = h * v0[j];
        const double c2 = 0.5 * h2 * a0[j];
        const double c3 =
            10.0 * dp - 6.0 * h * v0[j] - 4.0 * h * v1[j] - 1.5 * h2 * a0[j] + 0.5 * h2 * a1[j];
        const double c4 =
            -15.0 * dp + 8.0 * h * v0[j] + 7.0 * h * v1[j] + 1.5 * h2 * a0[j] - h2 * a1[j];
        const double c5 =
            6.0 * dp - 3.0 * h * v0[j] - 3.0 * h * v1[j] - 0.5 * h2 * a0[j] + 0.5 * h2 * a1[j];
        p[j] = p0[j] + s * (c1 + s * (c2 + s * (c3 + s * (c4 + s * c5))));
        v[j] = (c1 + s * (2.0 * c2 + s * (3.0 * c3 + s * (4.0 * c4 + s * 5.0 * c5)))) / h;
        a[j] = (2.0 * c2 + s * (6.0 * c3 + s * (12.0 * c4 + s * 20.0 * c5))) / h2;
    }
}

void copy_row(const Trajectory& t, std::size_t i, Config& p, Config& v, Config& a) {
    std::copy(t.positions[i].begin(), t.positions[i].end(), p.begin());
    std::copy(t.velocities[i].begin(), t.velocities[i].end(), v.begin());
    std::copy(t.accelerations[i].begin(), t.accelerations[i].end(), a.begin());
}

// at_time() for a trajectory whose lengths have been checked and is not empty;
// `time` is not NaN. Returns the time of the state, clamped to the samples.
double sample(const Trajectory& t, double time, Config& p, Config& v, Config& a) {
    const std::size_t n = t.times.size();
    p.resize(t.degrees_of_freedom);
    v.resize(t.degrees_of_freedom);
    a.resize(t.degrees_of_freedom);
    if (!(time > t.times.front())) {
        check_row(t, 0);
        copy_row(t, 0, p, v, a);
        return t.times.front();
    }
    if (!(time < t.times.back())) {
        check_row(t, n - 1);
        copy_row(t, n - 1, p, v, a);
        return t.times.back();
    }
    // The last sample at or before `time`; times[i] <= time < times[i + 1].
    // (Clamped to a valid interval even for times that were left unsorted.)
    const auto after = std::upper_bound(t.times.begin(), t.times.end(), time);
    const std::size_t i =
        std::clamp<std::size_t>(static_cast<std::size_t>(after - t.times.begin()), 1, n - 1) - 1;
    check_row(t, i);
    const double h = t.times[i + 1] - t.times[i];
    const double s = (time - t.times[i]) / h;
    // (A step so short that its square underflows is read as a jump.)
    if (time == t.times[i] || !(h * h > 0.0) || !std::isfinite(s)) {
        copy_row(t, i, p, v, a);
        return time;
    }
    check_row(t, i + 1);
    hermite(t, i, s, h, p, v, a);
    return time;
}

// Deviation test of filter_path(): for sample k between kept samples i and j,
// the point of segment i-j nearest to it (Euclidean projection, clamped to the
// segment) is its interpolation. Returns whether every joint is within
// max_distance, and the largest ratio deviation / max_distance over the joints
// (infinite for a deviation in a joint with zero tolerance).
std::pair<bool, double> deviation(const Config& a, const Config& b, const Config& p,
                                  const Config& max_distance) {
    double dot = 0.0;
    double length2 = 0.0;
    for (std::size_t d = 0; d < a.size(); ++d) {
        const double ab = b[d] - a[d];
        dot += (p[d] - a[d]) * ab;
        length2 += ab * ab;
    }
    const double s = length2 > 0.0 ? std::clamp(dot / length2, 0.0, 1.0) : 0.0;
    bool within = true;
    double worst = 0.0;
    for (std::size_t d = 0; d < a.size(); ++d) {
        const double error = std::abs(p[d] - (a[d] + s * (b[d] - a[d])));
        if (!(error <= max_distance[d])) within = false;
        const double ratio = error == 0.0            ? 0.0
                             : max_distance[d] > 0.0 ? error / max_distance[d]
                                                     : std::numeric_limits<double>::infinity();
        worst = std::max(worst, ratio);
    }
    return {within, worst};
}

}  // namespace

Trajectory::Trajectory(std::size_t dofs) : degrees_of_freedom(dofs) {
    check_degrees_of_freedom(dofs);
}

void Trajectory::check() const {
    check_shape(*this);
    if (!std::isfinite(duration)) fail("The trajectory's duration must be finite.");
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (!std::isfinite(times[i])) fail("The trajectory's times must be finite.");
        if (i > 0 && times[i] < times[i - 1])
            fail("The trajectory's times must not decrease (step " + std::to_string(i) + ").");
        if (!all_finite(positions[i]) || !all_finite(velocities[i]) ||
            !all_finite(accelerations[i]))
            fail("Step " + std::to_string(i) +
                 " of the trajectory holds a value that is not "
                 "finite.");
    }
}

State Trajectory::front() const {
    check_not_empty(*this, "the first state");
    return state_at(*this, 0);
}

State Trajectory::back() const {
    check_not_empty(*this, "the last state");
    return state_at(*this, times.size() - 1);
}

void Trajectory::at_time(double time, Config& new_position, Config& new_velocity,
                         Config& new_acceleration) const {
    if (std::isnan(time)) fail("Cannot sample a trajectory at a time that is NaN.");
    check_not_empty(*this, "a state");
    sample(*this, time, new_position, new_velocity, new_acceleration);
}

State Trajectory::at_time(double time) const {
    if (std::isnan(time)) fail("Cannot sample a trajectory at a time that is NaN.");
    check_not_empty(*this, "a state");
    State state;
    state.time = sample(*this, time, state.position, state.velocity, state.acceleration);
    return state;
}

Config Trajectory::get_min_position() const {
    return extreme(*this, positions, [](double a, double b) { return std::min(a, b); });
}
Config Trajectory::get_max_position() const {
    return extreme(*this, positions, [](double a, double b) { return std::max(a, b); });
}
Config Trajectory::get_min_velocity() const {
    return extreme(*this, velocities, [](double a, double b) { return std::min(a, b); });
}
Config Trajectory::get_max_velocity() const {
    return extreme(*this, velocities, [](double a, double b) { return std::max(a, b); });
}
Config Trajectory::get_min_acceleration() const {
    return extreme(*this, accelerations, [](double a, double b) { return std::min(a, b); });
}
Config Trajectory::get_max_acceleration() const {
    return extreme(*this, accelerations, [](double a, double b) { return std::max(a, b); });
}

std::size_t Trajectory::get_step_closest_to(const Config& position) const {
    check_not_empty(*this, "the closest step");
    check_shape(*this);
    check_joint_vector(position, degrees_of_freedom, category, "The reference position",
                       "trajectory");
    std::size_t best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        double distance = 0.0;
        for (std::size_t j = 0; j < degrees_of_freedom; ++j) {
            const double d = positions[i][j] - position[j];
            distance += d * d;
        }
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

Trajectory Trajectory::reverse() const {
    check_shape(*this);
    Trajectory result = empty_like(*this);
    result.duration = duration;
    const std::size_t n = times.size();
    reserve(result, n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = n - 1 - k;
        Config velocity = velocities[i];
        for (double& v : velocity) v = -v;
        push(result, times.front() + (times.back() - times[i]), positions[i], std::move(velocity),
             accelerations[i]);
    }
    return result;
}

void Trajectory::append(const Trajectory& other) {
    if (&other == this) {
        const Trajectory copy = other;
        append(copy);
        return;
    }
    check_shape(*this);
    check_shape(other);
    if (other.degrees_of_freedom != degrees_of_freedom)
        fail("Cannot append a trajectory with " + std::to_string(other.degrees_of_freedom) +
             " degrees of freedom to one with " + std::to_string(degrees_of_freedom) + ".");
    if (other.empty()) return;
    if (empty()) {
        times = other.times;
        positions = other.positions;
        velocities = other.velocities;
        accelerations = other.accelerations;
        duration = other.duration;
        return;
    }
    const double offset = times.back();
    const std::size_t first = other.times.front() == 0.0 ? 1 : 0;
    reserve(*this, times.size() + other.times.size() - first);
    for (std::size_t i = first; i < other.times.size(); ++i)
        push(*this, offset + other.times[i], other.positions[i], other.velocities[i],
             other.accelerations[i]);
    duration = times.back();
}

Trajectory& Trajectory::operator+=(const Trajectory& other) {
    append(other);
    return *this;
}

Trajectory Trajectory::slice(std::size_t start, std::size_t steps) const {
    check_lengths(*this);
    const std::size_t n = times.size();
    if (start > n || steps > n - start)
        fail("Cannot slice " + std::to_string(steps) + " steps from step " + std::to_string(start) +
             " of a trajectory with " + std::to_string(n) + " steps.");
    Trajectory result = empty_like(*this);
    reserve(result, steps);
    for (std::size_t i = start; i < start + steps; ++i) {
        check_row(*this, i);
        push(result, times[i] - times[start], positions[i], velocities[i], accelerations[i]);
    }
    if (steps > 0) result.duration = result.times.back();
    return result;
}

Trajectory Trajectory::scale(double speed, bool keep_delta_time) const {
    if (!std::isfinite(speed) || !(speed > 0.0))
        fail("The speed factor must be finite and greater than zero, not " + std::to_string(speed) +
             ".");
    check_shape(*this);
    const double speed2 = speed * speed;
    auto scaled_row = [&](Config velocity, Config acceleration, Trajectory& into, double time,
                          Config position) {
        for (double& v : velocity) v *= speed;
        for (double& a : acceleration) a *= speed2;
        push(into, time, std::move(position), std::move(velocity), std::move(acceleration));
    };

    Trajectory result = empty_like(*this);
    result.duration = duration / speed;

    // The step to keep: the first positive interval between samples.
    double step = 0.0;
    for (std::size_t i = 1; i < times.size() && !(step > 0.0); ++i) step = times[i] - times[i - 1];

    if (!keep_delta_time || !(step > 0.0)) {
        reserve(result, times.size());
        for (std::size_t i = 0; i < times.size(); ++i)
            scaled_row(velocities[i], accelerations[i], result, times[i] / speed, positions[i]);
        return result;
    }

    const double start = times.front() / speed;
    const double end = times.back() / speed;
    // Samples at start + k * step while they are more than a millionth of a step
    // before the end, then one at the end.
    const double intervals = std::max(0.0, (end - start) / step);
    if (!(intervals < static_cast<double>(max_resampled_steps)))
        fail("Scaling by " + std::to_string(speed) +
             " would resample the trajectory into more "
             "than " +
             std::to_string(max_resampled_steps) + " steps.");
    const std::size_t count = static_cast<std::size_t>(std::max(1.0, std::ceil(intervals - 1e-6)));
    reserve(result, count + 1);
    Config p, v, a;
    for (std::size_t k = 0; k < count; ++k) {
        const double time = start + static_cast<double>(k) * step;
        // The original trajectory's time of this sample; the first is exact.
        const double original = k == 0 ? times.front() : time * speed;
        sample(*this, original, p, v, a);
        scaled_row(v, a, result, time, p);
    }
    scaled_row(velocities.back(), accelerations.back(), result, end, positions.back());
    return result;
}

std::vector<std::size_t> Trajectory::filter_path_steps(const Config& max_distance) const {
    check_shape(*this);
    if (max_distance.size() != degrees_of_freedom)
        fail("The maximum distance has " + std::to_string(max_distance.size()) +
             " values, but the trajectory has " + std::to_string(degrees_of_freedom) +
             " degrees of freedom.");
    for (double m : max_distance)
        if (!(m >= 0.0)) fail("The maximum distance must not be negative or NaN.");

    const std::size_t n = times.size();
    if (n == 0) return {};
    if (n == 1) return {0};

    // Douglas-Peucker, with an explicit stack of open intervals so that a long
    // trajectory cannot overflow the call stack.
    std::vector<bool> keep(n, false);
    keep.front() = keep.back() = true;
    std::vector<std::pair<std::size_t, std::size_t>> open{{0, n - 1}};
    while (!open.empty()) {
        const auto [i, j] = open.back();
        open.pop_back();
        std::size_t split = j;
        bool split_within = true;
        double split_ratio = -1.0;
        for (std::size_t k = i + 1; k < j; ++k) {
            const auto [within, ratio] =
                deviation(positions[i], positions[j], positions[k], max_distance);
            // The sample that deviates most; among equal ratios, one outside the
            // tolerance wins over one inside it.
            if (ratio > split_ratio || (ratio == split_ratio && split_within && !within)) {
                split = k;
                split_ratio = ratio;
                split_within = within;
            }
        }
        if (split == j || split_within) continue;
        keep[split] = true;
        open.emplace_back(split, j);
        open.emplace_back(i, split);
    }
    // A sample outside the tolerance of its segment is always split at, so every
    // interval left is within the tolerance.
    std::vector<std::size_t> steps;
    for (std::size_t k = 0; k < n; ++k)
        if (keep[k]) steps.push_back(k);
    return steps;
}

std::vector<Config> Trajectory::filter_path(const Config& max_distance) const {
    std::vector<Config> path;
    for (std::size_t k : filter_path_steps(max_distance)) path.push_back(positions[k]);
    return path;
}

namespace {

// At least the length of `value` printed by "%.6f" (the fraction, the point,
// the integer digits with one more for rounding up, and the sign), cheaply.
std::size_t fixed_width(double value) {
    const double a = std::abs(value);
    if (!std::isfinite(a)) return 4;
    const std::size_t digits = a < 1e6 ? 7 : static_cast<std::size_t>(std::log10(a)) + 2;
    return 7 + digits + (value < 0.0 ? 1 : 0);
}

}  // namespace

std::string Trajectory::as_table() const {
    check_shape(*this);
    if (times.size() > max_samples)
        fail("A table has at most " + std::to_string(max_samples) + " lines; the trajectory has " +
             std::to_string(times.size()) + " samples.");
    // The size of the text, bounded before any of it is built (a cell is wider
    // than its column for large values).
    double size = 15.0 + 13.0 * static_cast<double>(degrees_of_freedom);
    for (std::size_t i = 0; i < times.size(); ++i) {
        size += 1.0 + static_cast<double>(std::max<std::size_t>(14, fixed_width(times[i])));
        for (double q : positions[i])
            size += 1.0 + static_cast<double>(std::max<std::size_t>(12, fixed_width(q)));
    }
    if (size > static_cast<double>(max_file_size))
        fail("The table of the trajectory would take more than " +
             std::to_string(max_file_size >> 20) + " MiB of text.");
    std::string table;
    table.reserve(static_cast<std::size_t>(size));
    char cell[512];  // wide enough for any double in %f
    table += "      time [s]";
    for (std::size_t j = 0; j < degrees_of_freedom; ++j) {
        std::string label = "q";  // appended, not "q" + ...: GCC 12 warns falsely there
        label += std::to_string(j + 1);
        std::snprintf(cell, sizeof cell, " %12s", label.c_str());
        table += cell;
    }
    table += '\n';
    for (std::size_t i = 0; i < times.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%14.6f", times[i]);
        table += cell;
        for (double q : positions[i]) {
            std::snprintf(cell, sizeof cell, " %12.6f", q);
            table += cell;
        }
        table += '\n';
    }
    return table;
}

}  // namespace tarvox
