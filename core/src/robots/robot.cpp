#include "tarvox/robots/robot.hpp"

#include <atomic>
#include <functional>
#include <map>

#include "tarvox/base/error.hpp"
#include "tarvox/robots/abb_yumi_irb14000.hpp"
#include "tarvox/robots/catalogue_models.hpp"

namespace tarvox {

namespace {

std::uint64_t next_robot_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

using RobotFactory = std::function<std::shared_ptr<Robot>()>;

const std::map<std::string, RobotFactory>& model_factories() {
    static const std::map<std::string, RobotFactory> factories = [] {
        std::map<std::string, RobotFactory> result;
#define TARVOX_ADD_FACTORY(Name) \
    result.emplace(#Name, [] { return std::shared_ptr<Robot>(std::make_shared<robots::Name>()); });
        TARVOX_CATALOGUE_MODELS(TARVOX_ADD_FACTORY)
#undef TARVOX_ADD_FACTORY
        result.emplace("ABBYuMiIRB14000",
                       [] { return std::shared_ptr<Robot>(std::make_shared<robots::ABBYuMiIRB14000>()); });
        return result;
    }();
    return factories;
}

}  // namespace

Robot::Robot() : id(next_robot_id()) {}

Robot::Robot(const Robot& other)
    : Element(other), id(next_robot_id()), model(other.model) {}

Robot& Robot::operator=(const Robot& other) {
    if (this != &other) {
        Element::operator=(other);
        model = other.model;
    }
    return *this;
}

Robot::~Robot() = default;

std::shared_ptr<Robot> Robot::from_model(const std::string& model) {
    const auto& factories = model_factories();
    const auto found = factories.find(model);
    if (found == factories.end()) {
        throw TarvoxError("robot", "Unknown robot model '" + model + "'.");
    }
    return found->second();
}

}  // namespace tarvox
