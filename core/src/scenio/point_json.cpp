// The JSON form of the points that "add-waypoint" sends.
#include <type_traits>

#include <nlohmann/json.hpp>

#include "tarvox/io/json.hpp"
#include "tarvox/scenio/scenio.hpp"

namespace tarvox {
namespace {

using json = nlohmann::json;

// Fills an empty JSON value through the to_json overload for Frame, so that a frame can be
// assigned in one expression below.
json frame_json(const Frame& frame) {
    json j;
    to_json(j, frame);
    return j;
}

// Writes the five fields of a Cartesian bound under their own names; it is used for all six min
// and max limits of a Cartesian region.
json bound_json(const CartesianRegionBound& bound) {
    return {{"x", bound.x},
            {"y", bound.y},
            {"z", bound.z},
            {"gamma", bound.gamma},
            {"alpha", bound.alpha}};
}

// A missing reference configuration becomes JSON null, so the "reference_config" key is present
// either way.
json optional_config(const std::optional<std::vector<double>>& config) {
    return config ? json(*config) : json(nullptr);
}

// Common start for named elements: the type tag, the name and the tags. Callers then add the
// fields of their own type.
json element_json(const char* type, const Element& element) {
    return {{"type", type}, {"name", element.name}, {"tags", element.tags}};
}

// Visits the variant and returns one object whose "type" key tells the alternative apart: "joint",
// "waypoint", "cartesian_waypoint", "multi_robot_point", "region" or "cartesian_region". Because
// it is a template, the recursive call for the points inside a MultiRobotPoint is instantiated for
// their own type.
template <class Point>
json point_json(const Point& point) {
    return std::visit(
        [](const auto& value) -> json {
            using T = std::decay_t<decltype(value)>;
            // A bare joint vector has no name or tags, so it skips element_json and carries only
            // its position.
            if constexpr (std::is_same_v<T, std::vector<double>>) {
                return {{"type", "joint"}, {"position", value}};
            } else if constexpr (std::is_same_v<T, Waypoint>) {
                json j = element_json("waypoint", value);
                j["position"] = value.position;
                j["velocity"] = value.velocity;
                j["acceleration"] = value.acceleration;
                return j;
            } else if constexpr (std::is_same_v<T, CartesianWaypoint>) {
                json j = element_json("cartesian_waypoint", value);
                j["position"] = frame_json(value.position);
                j["velocity"] = frame_json(value.velocity);
                j["acceleration"] = frame_json(value.acceleration);
                j["reference_config"] = optional_config(value.reference_config);
                return j;
            } else if constexpr (std::is_same_v<T, MultiRobotPoint>) {
                // Maps each robot name to that robot's point, serialized by the same function. For
                // example, robots "a" and "b" give {"type": "multi_robot_point", "points": {"a":
                // {...}, "b": {...}}}.
                json points = json::object();
                for (const auto& [name, robot_point] : value)
                    points[name] = point_json(robot_point);
                return {{"type", "multi_robot_point"}, {"points", std::move(points)}};
            } else if constexpr (std::is_same_v<T, Region>) {
                json j = element_json("region", value);
                j["min_position"] = value.min_position;
                j["max_position"] = value.max_position;
                j["min_velocity"] = value.min_velocity;
                j["max_velocity"] = value.max_velocity;
                j["min_acceleration"] = value.min_acceleration;
                j["max_acceleration"] = value.max_acceleration;
                return j;
            } else {
                // Every alternative not matched above must be CartesianRegion. A further
                // alternative added to the variant then fails to compile here instead of being
                // sent with the wrong fields.
                static_assert(std::is_same_v<T, CartesianRegion>);
                json j = element_json("cartesian_region", value);
                j["origin"] = frame_json(value.origin);
                j["min_position"] = bound_json(value.min_position);
                j["max_position"] = bound_json(value.max_position);
                j["min_velocity"] = bound_json(value.min_velocity);
                j["max_velocity"] = bound_json(value.max_velocity);
                j["min_acceleration"] = bound_json(value.min_acceleration);
                j["max_acceleration"] = bound_json(value.max_acceleration);
                j["reference_config"] = optional_config(value.reference_config);
                return j;
            }
        },
        point);
}

}  // namespace

// Only builds the action; Scenio::add_waypoint below builds the same action and runs it at once.
Scenio::Action Scenio::Events::add_waypoint(const PointOrRegion& point) {
    return Action("add-waypoint", point_json(point));
}

// Returns run_action's result for the single "add-waypoint" action.
bool Scenio::add_waypoint(const PointOrRegion& point) const {
    return run_action(Events::add_waypoint(point));
}

}  // namespace tarvox
