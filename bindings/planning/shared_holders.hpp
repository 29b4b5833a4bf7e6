#pragma once

// The planning classes that the module registers with a std::shared_ptr holder
// and hands out as views: a view of one gets a holder of its own that shares the
// parent's storage (so it can be passed on wherever a shared pointer is taken).
#include "bindings/common/view.hpp"
#include "tarvox/planning/path_command.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace tarvox::bindings {

template <>
inline constexpr bool registered_with_shared_holder<Trajectory> = true;
template <>
inline constexpr bool registered_with_shared_holder<SegmentCommand> = true;

}  // namespace tarvox::bindings
