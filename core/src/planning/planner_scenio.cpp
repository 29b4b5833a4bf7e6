/*
 * Planner's Scenio loader never returns a planner: each call throws TarvoxLoadProjectError quoting
 * the requested name.
 */
#include "tarvox/base/error.hpp"
#include "tarvox/planning/planner.hpp"

namespace tarvox {

std::shared_ptr<Planner> Planner::load_from_scenio(const std::string& name) {
    throw TarvoxLoadProjectError("project", "Cannot load the Scenio project \"" + name +
                                                "\": loading from the project store is not available.");
}

}  // namespace tarvox
