// Test-only helpers for the robot tests: a catalogue arm whose collision model
// is read from given JSON text (the "collision" entry of an arm, as the model
// data holds it), so that link geometry the data does not have yet (convex
// pieces) can be seen from Python. Built into the testing folder of a build
// tree; never installed.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "robots/catalogue_data.hpp"
#include "tarvox/robots/catalogue.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_tarvox_robots_testing, m) {
    py::module_::import("tarvox");

    // An arm of the named single-arm model with the collision entry `text`
    // (read as the catalogue reads it; its errors pass through). The model data
    // is kept for the life of the process: arms point into it.
    m.def(
        "arm_with_collision",
        [](const std::string& model, const std::string& text) -> std::shared_ptr<tarvox::Robot> {
            static std::mutex mutex;
            static std::list<tarvox::robots::ModelData> kept;
            tarvox::robots::ModelData data = tarvox::robots::catalogue_model(model);
            data.collision =
                tarvox::robots::detail::read_collision_model(text, data.chain.joints.size());
            const std::lock_guard lock(mutex);
            kept.push_back(std::move(data));
            return std::make_shared<tarvox::RobotArm>(kept.back());
        },
        py::arg("model"), py::arg("collision"));
}
