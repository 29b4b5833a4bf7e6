#include "tarvox/collision/checker.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "tarvox/base/error.hpp"
#include "tarvox/collision/stop.hpp"

namespace tarvox::collision {

namespace {

// A number as messages write it (1e-12, 0.05).
std::string shown(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

double Checker::displacement_bound(std::span<const double> dq) const {
    const std::vector<double> bound = motion_bound();
    if (dq.size() != bound.size()) {
        throw TarvoxError(errors::collision, "joint step has " + std::to_string(dq.size()) +
                                                 " values, expected " +
                                                 std::to_string(bound.size()));
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < dq.size(); ++i) sum += std::abs(dq[i]) * bound[i];
    return sum;
}

double Checker::clearance_up_to(std::span<const double> q, double) const { return clearance(q); }

std::string Checker::contact(std::span<const double>) const { return {}; }

bool Checker::is_segment_valid(std::span<const double> a, std::span<const double> b,
                               double max_step) const {
    return is_segment_valid(a, b, max_step, segment_clearance);
}

bool Checker::is_segment_valid(std::span<const double> a, std::span<const double> b,
                               double max_step, double min_clearance) const {
    const std::size_t n = dimension();
    if (a.size() != n || b.size() != n) {
        throw TarvoxError(errors::collision, "segment ends have " + std::to_string(a.size()) +
                                                 " and " + std::to_string(b.size()) +
                                                 " values, expected " + std::to_string(n));
    }
    if (!(max_step > 0.0) || !std::isfinite(max_step)) {
        throw TarvoxError(errors::collision,
                          "segment check resolution must be positive and finite");
    }
    const std::vector<double> bound = motion_bound();
    std::vector<double> dq(n);
    double largest = 0.0;  // largest joint change over the whole segment
    double sweep = 0.0;    // displacement bound of the whole segment
    for (std::size_t i = 0; i < n; ++i) {
        dq[i] = b[i] - a[i];
        largest = std::max(largest, std::abs(dq[i]));
        sweep += std::abs(dq[i]) * bound[i];
    }
    if (!is_valid(b)) return false;
    std::vector<double> q(a.begin(), a.end());
    if (!(min_clearance > 0.0) || !std::isfinite(min_clearance)) {
        throw TarvoxError(errors::collision, "segment check clearance must be positive and finite");
    }
    // Fraction s of the segment done; each step advances by what the clearance
    // at the current state allows, capped by the resolution.
    const double cap = largest > 0.0 ? max_step / largest : 1.0;
    double s = 0.0;
    while (true) {
        // A spent budget ends the walk: not certified.
        if (StopWhen::requested()) return false;
        for (std::size_t i = 0; i < n; ++i) q[i] = a[i] + s * dq[i];
        // The clearance that lets the next step be as long as the cap allows
        // (or reach b): more would not lengthen it.
        const double wanted = std::max(min_clearance, sweep * std::min(cap, 1.0 - s));
        const double free = clearance_up_to(q, s >= 1.0 ? min_clearance : wanted);
        if (!(free > min_clearance)) return false;
        if (s >= 1.0) return true;
        double ds = sweep > 0.0 ? free / sweep : 1.0;
        ds = std::min(ds, cap);
        s = std::min(1.0, s + ds);
    }
}

bool Checker::is_segment_valid_sampled(std::span<const double> a, std::span<const double> b,
                                       double resolution) const {
    const std::size_t n = dimension();
    if (a.size() != n || b.size() != n) {
        throw TarvoxError(errors::collision, "segment ends have " + std::to_string(a.size()) +
                                                 " and " + std::to_string(b.size()) +
                                                 " values, expected " + std::to_string(n));
    }
    if (!(resolution > 0.0) || !std::isfinite(resolution)) {
        throw TarvoxError(errors::collision,
                          "segment check resolution must be positive and finite");
    }
    if (!is_valid(b) || !is_valid(a)) return false;
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::abs(b[i] - a[i]));
    const double count = std::ceil(largest / resolution);
    if (!(count > 1.0)) return true;
    if (count > 1e9) {
        throw TarvoxError(errors::collision, "segment is too long for the check resolution of " +
                                                 shown(resolution) + " (it would take " +
                                                 shown(count) + " states, more than 1e9)");
    }
    const auto steps = static_cast<std::size_t>(count);
    // Interior states k / steps, 0 < k < steps, coarse to fine: first the
    // middle, then the quarters, and so on.
    std::size_t stride = 1;
    while (stride < steps) stride *= 2;
    std::vector<double> q(n);
    for (; stride >= 1; stride /= 2) {
        // Odd multiples of the stride are the states new at this level.
        for (std::size_t k = stride; k < steps; k += 2 * stride) {
            if (StopWhen::requested()) return false;
            const double s = static_cast<double>(k) / static_cast<double>(steps);
            for (std::size_t i = 0; i < n; ++i) q[i] = a[i] + s * (b[i] - a[i]);
            if (!is_valid(q)) return false;
        }
        if (stride == 1) break;
    }
    return true;
}

}  // namespace tarvox::collision
