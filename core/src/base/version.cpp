/*
 * Holds the major, minor and patch version numbers in one array.
 */
#include "tarvox/base/version.hpp"

namespace tarvox {

const std::array<std::uint64_t, 3> version_number{TARVOX_VERSION_MAJOR, TARVOX_VERSION_MINOR,
                                                  TARVOX_VERSION_PATCH};

}  // namespace tarvox
