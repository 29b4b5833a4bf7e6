#pragma once

// JSON of trajectories, in nlohmann-json's to_json/from_json form (so that
// `nlohmann::json j = trajectory;` and `j.get<Trajectory>()` work). The form is
// the one Trajectory::to_json writes: an object with "format"
// ("tarvox.trajectory"), "version" (1), "id", "motion", "degrees_of_freedom",
// "duration", "times", "positions", "velocities" and "accelerations".

#include <nlohmann/json_fwd.hpp>

namespace tarvox {

class Trajectory;

//! TarvoxError("trajectory") for a trajectory that is not well-formed.
void to_json(nlohmann::json& json, const Trajectory& trajectory);
//! TarvoxError("trajectory") for a document that is not such a trajectory or a
//! trajectory that is not well-formed.
void from_json(const nlohmann::json& json, Trajectory& trajectory);

}  // namespace tarvox
