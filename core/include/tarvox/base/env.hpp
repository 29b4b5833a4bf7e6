#pragma once

#include <optional>
#include <string>

namespace tarvox {

//! Reads the environment variable `name` at every call. Empty when the variable is
//! not set; a variable set to the empty text gives a present, empty string.
std::optional<std::string> get_env(const std::string& name);

}  // namespace tarvox
