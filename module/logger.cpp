/*
 * Passes each of the three log calls to the core logger's function of the same level, with
 * category and message unchanged.
 */
#include "module/logger.hpp"

namespace tarvox::log {

void log_debug(const std::string& category, const std::string& message) {
    debug(category, message);
}

void log_warn(const std::string& category, const std::string& message) { warn(category, message); }

void log_error(const std::string& category, const std::string& message) {
    error(category, message);
}

}  // namespace tarvox::log
