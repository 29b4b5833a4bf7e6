/*
 * Reads an environment variable as an owned string, or nullopt when it is unset.
 */
#include "tarvox/base/env.hpp"

#include <cstdlib>

namespace tarvox {

std::optional<std::string> get_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace tarvox
