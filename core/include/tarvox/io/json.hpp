#pragma once

// JSON of frames and obstacles, in nlohmann-json's to_json/from_json form (so that
// `nlohmann::json j = frame;` and `j.get<Obstacle>()` work as well). Robots write
// their own description through the virtual Robot::to_json, whose definitions
// live next to these (core/src/io/).
//
// Forms: a frame is an object with "position" [x, y, z] and "quaternion"
// [w, x, y, z] (matrix_json gives the 16-number form that robot descriptions
// use for their frames); an obstacle is an
// object with "name", "origin", "tags", "color", "geometry" (with its "type"),
// "for_visual", "for_collision", "safety_margin" and, when loaded from a file,
// "file".

#include <nlohmann/json_fwd.hpp>

#include "tarvox/geometry/obstacle.hpp"

namespace tarvox {

class Frame;

void to_json(nlohmann::json& json, const Frame& frame);
//! A missing entry is a json exception; a zero or non-finite quaternion a TarvoxError.
void from_json(const nlohmann::json& json, Frame& frame);

//! The frame's 4x4 matrix, 16 numbers row by row.
nlohmann::json matrix_json(const Frame& frame);

void to_json(nlohmann::json& json, const Obstacle& obstacle);
//! The inverse of to_json; a malformed document is a TarvoxError (category "obstacle").
void from_json(const nlohmann::json& json, Obstacle& obstacle);

//! The JSON form of a geometry alone (the "geometry" entry of an obstacle).
void geometry_to_json(nlohmann::json& json, const Obstacle::Geometry& geometry);

}  // namespace tarvox
