#include "tarvox/collision/checker.hpp"

#include <algorithm>
#include <cmath>

#include "tarvox/base/error.hpp"

namespace tarvox::collision {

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

bool Checker::is_segment_valid(std::span<const double> a, std::span<const double> b,
                               double max_step) const {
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
    // Fraction s of the segment done; each step advances by what the clearance
    // at the current state allows, capped by the resolution.
    constexpr double min_clearance = 1e-5;  // below this a contact counts as touching
    const double cap = largest > 0.0 ? max_step / largest : 1.0;
    double s = 0.0;
    while (true) {
        for (std::size_t i = 0; i < n; ++i) q[i] = a[i] + s * dq[i];
        const double free = clearance(q);
        if (!(free > min_clearance)) return false;
        if (s >= 1.0) return true;
        double ds = sweep > 0.0 ? free / sweep : 1.0;
        ds = std::min(ds, cap);
        s = std::min(1.0, s + ds);
    }
}

}  // namespace tarvox::collision
