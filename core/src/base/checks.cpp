#include "tarvox/base/checks.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tarvox/base/error.hpp"

namespace tarvox {

bool all_finite(std::span<const double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

void check_joint_vector(std::span<const double> values, std::size_t degrees_of_freedom,
                        std::string_view category, std::string_view what, std::string_view owner) {
    if (values.size() != degrees_of_freedom) {
        throw TarvoxError(std::string(category),
                          std::string(what) + " has " + std::to_string(values.size()) +
                              " values, but the " + std::string(owner) + " has " +
                              std::to_string(degrees_of_freedom) + " degrees of freedom.");
    }
    if (!all_finite(values)) {
        throw TarvoxError(std::string(category),
                          std::string(what) + " holds a value that is not finite.");
    }
}

bool too_many_samples(double duration, double delta_time) {
    if (!std::isfinite(duration) || !std::isfinite(delta_time) || !(delta_time > 0.0)) return true;
    return !(std::max(duration, 0.0) / delta_time + 2.0 <= static_cast<double>(max_samples));
}

}  // namespace tarvox
