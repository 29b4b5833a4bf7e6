// Test-only helpers of the Scenio tests: the messages that the client sends for
// an action or a collection of events, so that actions built in Python can be
// compared with what they put on the wire. Built into the testing folder of a
// build tree; never installed.
#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>

#include "tarvox/geometry/obstacle.hpp"
#include "tarvox/io/json.hpp"
#include "tarvox/planning/camera.hpp"
#include "tarvox/robots/robot.hpp"
#include "tarvox/scenio/scenio.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_tarvox_scenio_testing, m) {
    py::module_::import("tarvox");
    m.def("action_message",
          [](const tarvox::Scenio::Action& action) { return action.to_message(); });
    m.def("events_message",
          [](const tarvox::Scenio::Events& events) { return events.to_json().dump(); });
    // The descriptions that the actions carry, as the core writes them.
    m.def("robot_json", [](const tarvox::Robot& robot) {
        nlohmann::json json;
        robot.to_json(json);
        return json.dump();
    });
    m.def("obstacle_json", [](const tarvox::Obstacle& obstacle) { return nlohmann::json(obstacle).dump(); });
    m.def("camera_json", [](const tarvox::Camera& camera) {
        nlohmann::json json;
        to_json(json, camera);
        return json.dump();
    });
}
