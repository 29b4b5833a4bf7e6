#include "tarvox/base/checks.hpp"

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

}  // namespace tarvox
