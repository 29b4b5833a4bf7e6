#pragma once

#include <memory>

#include "tarvox/robots/robot_arm.hpp"

#include "tarvox/robots/catalogue_model_list.hpp"  // generated from core/data/catalogue.json

// The single-arm robot models of the catalogue. Every model is the same kind of
// arm filled from its entry of the model data (tarvox/robots/catalogue.hpp); the
// list of names generated from that data drives the declarations here, their
// definitions, the factory and the bindings.

namespace tarvox::robots {

#define TARVOX_DECLARE_CATALOGUE_MODEL(Name)           \
    class Name : public RobotArm {                     \
    public:                                            \
        Name();                                        \
        ~Name() override;                              \
        std::shared_ptr<Robot> clone() const override; \
                                                       \
    protected:                                         \
        Name(const Name& other);                       \
    };

TARVOX_CATALOGUE_MODELS(TARVOX_DECLARE_CATALOGUE_MODEL)

#undef TARVOX_DECLARE_CATALOGUE_MODEL

}  // namespace tarvox::robots
