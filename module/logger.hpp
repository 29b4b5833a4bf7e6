#pragma once

// The module's log emitters. The logger itself (its level, queue and worker thread)
// is the core library's; these hand records to it unchanged.
#include <string>

#include "tarvox/base/log.hpp"

namespace tarvox::log {

//! Queue "[tarvox.<category>] <message>" at level debug (0), warn (2) or error (3)
//! when TARVOX_LOG_LEVEL, read when the library was loaded, allows it.
void log_debug(const std::string& category, const std::string& message);
void log_warn(const std::string& category, const std::string& message);
void log_error(const std::string& category, const std::string& message);

}  // namespace tarvox::log
