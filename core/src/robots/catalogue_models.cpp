/*
 * Defines the constructor, copy constructor, destructor and clone of each model in the
 * TARVOX_CATALOGUE_MODELS list, each model built from the catalogue entry named by its class. It
 * also builds a name-to-factory table once, which make_model uses to create a robot from a model
 * name.
 */
#include "tarvox/robots/catalogue_models.hpp"

#include <functional>
#include <map>
#include <string>

#include "tarvox/base/error.hpp"
#include "tarvox/robots/abb_yumi_irb14000.hpp"
#include "tarvox/robots/catalogue.hpp"

namespace tarvox::robots {

// The stringised class name is the key passed to catalogue_model, and clone copies the whole arm
// through the defaulted copy constructor.
#define TARVOX_DEFINE_CATALOGUE_MODEL(Name)            \
    Name::Name() : RobotArm(catalogue_model(#Name)) {} \
    Name::Name(const Name& other) = default;           \
    Name::~Name() = default;                           \
    std::shared_ptr<Robot> Name::clone() const { return std::shared_ptr<Robot>(new Name(*this)); }

TARVOX_CATALOGUE_MODELS(TARVOX_DEFINE_CATALOGUE_MODEL)

#undef TARVOX_DEFINE_CATALOGUE_MODEL

namespace {

using RobotFactory = std::function<std::shared_ptr<Robot>()>;

const std::map<std::string, RobotFactory>& model_factories() {
    // The lambda runs once, on the first call, under the language's thread-safe initialisation of
    // local statics. Later calls return the same table.
    static const std::map<std::string, RobotFactory> factories = [] {
        std::map<std::string, RobotFactory> result;
// Each factory's key is the stringised class name, so make_model accepts exactly the class names
// in the list. emplace leaves an existing key untouched, so a name added twice keeps its first
// factory.
#define TARVOX_ADD_FACTORY(Name) \
    result.emplace(#Name, [] { return std::shared_ptr<Robot>(std::make_shared<Name>()); });
        TARVOX_CATALOGUE_MODELS(TARVOX_ADD_FACTORY)
#undef TARVOX_ADD_FACTORY
        result.emplace("ABBYuMiIRB14000",
                       [] { return std::shared_ptr<Robot>(std::make_shared<ABBYuMiIRB14000>()); });
        return result;
    }();
    return factories;
}

}  // namespace

// Lookup is an exact, case-sensitive string match. Any name not in the table throws a robot error
// instead of returning null, and each call builds a new robot.
std::shared_ptr<Robot> make_model(const std::string& model) {
    const auto& factories = model_factories();
    const auto found = factories.find(model);
    if (found == factories.end()) {
        throw TarvoxError(errors::robot, "Unknown robot model '" + model + "'.");
    }
    return found->second();
}

}  // namespace tarvox::robots
