// Test-only helpers for the geometry tests: functions that take an Obstacle (so
// the implicit conversions into Obstacle can be seen), and access to the core's
// own use of obstacles (validation, JSON form, the robot an obstacle belongs to).
// Built into the testing folder of a build tree; never installed.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <nlohmann/json.hpp>

#include "tarvox/geometry/obstacle.hpp"
#include "tarvox/io/json.hpp"
#include "tarvox/robots/robot.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_tarvox_geometry_testing, m) {
    py::module_::import("tarvox");

    // Returns the very obstacle it receives (a converted argument is the new object).
    m.def(
        "pass_obstacle", [](std::shared_ptr<tarvox::Obstacle> o) { return o; },
        py::arg("obstacle").none(false));
    m.def(
        "pass_obstacle_by_value", [](tarvox::Obstacle o) { return o.collision.index(); },
        py::arg("obstacle"));
    m.def("geometry_index", [](const tarvox::Obstacle& o) { return o.collision.index(); });
    m.def("validate", [](const tarvox::Obstacle& o) { o.validate(); });
    m.def("to_json", [](const tarvox::Obstacle& o) { return nlohmann::json(o).dump(); });
    m.def("from_json", [](const std::string& text) {
        return std::make_shared<tarvox::Obstacle>(
            nlohmann::json::parse(text).get<tarvox::Obstacle>());
    });
    m.def("attach_robot", [](tarvox::Obstacle& o, const std::shared_ptr<tarvox::Robot>& robot) {
        o.robot = robot;
    });
    // Replaces the geometry from the native side, as the core library would.
    m.def("set_sphere",
          [](tarvox::Obstacle& o, float radius) { o.collision = tarvox::Sphere{radius}; });
}
