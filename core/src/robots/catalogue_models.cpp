#include "tarvox/robots/catalogue_models.hpp"

#include "tarvox/robots/catalogue.hpp"

namespace tarvox::robots {

#define TARVOX_DEFINE_CATALOGUE_MODEL(Name)                                               \
    Name::Name() : RobotArm(catalogue_model(#Name)) {}                                    \
    Name::Name(const Name& other) = default;                                              \
    Name::~Name() = default;                                                              \
    std::shared_ptr<Robot> Name::clone() const { return std::shared_ptr<Robot>(new Name(*this)); }

TARVOX_CATALOGUE_MODELS(TARVOX_DEFINE_CATALOGUE_MODEL)

#undef TARVOX_DEFINE_CATALOGUE_MODEL

}  // namespace tarvox::robots
