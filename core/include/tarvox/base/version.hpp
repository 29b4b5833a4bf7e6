#pragma once

#include <array>
#include <cstdint>

namespace tarvox {

//! Major, minor and patch number of the library.
extern const std::array<std::uint64_t, 3> version_number;

}  // namespace tarvox
