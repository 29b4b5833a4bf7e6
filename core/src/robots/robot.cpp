/*
 * Gives each Robot a process-wide id from an atomic counter starting at 1, refuses origins that
 * are not finite, and builds a robot from a model name through robots::make_model.
 */
#include "tarvox/robots/robot.hpp"

#include <atomic>

#include "tarvox/base/error.hpp"
#include "tarvox/robots/catalogue.hpp"

namespace tarvox {

namespace {

std::uint64_t next_robot_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Robot::Robot() : id(next_robot_id()) {}

// A copy draws a fresh id, so no two robots share one; assignment keeps the target's id.
Robot::Robot(const Robot& other) : Element(other), id(next_robot_id()), model(other.model) {}

Robot& Robot::operator=(const Robot& other) {
    if (this != &other) {
        Element::operator=(other);
        model = other.model;
    }
    return *this;
}

Robot::~Robot() = default;

void Robot::set_origin(const Frame& new_origin) {
    if (!new_origin.is_finite()) {
        throw TarvoxError(errors::robot, "The origin holds a value that is not finite.");
    }
    origin = new_origin;
}

std::shared_ptr<Robot> Robot::from_model(const std::string& model) {
    return robots::make_model(model);
}

}  // namespace tarvox
