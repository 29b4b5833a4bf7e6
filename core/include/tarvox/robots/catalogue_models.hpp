#pragma once

#include <memory>

#include "tarvox/robots/robot_arm.hpp"

// The single-arm robot models of the catalogue. Every model is the same kind of
// arm filled from its entry of the model data (tarvox/robots/catalogue.hpp); one list
// of names drives the declarations here, their definitions and the bindings.

//! Calls X(Name) for each catalogue model, in catalogue order.
#define TARVOX_CATALOGUE_MODELS(X) \
    X(ABBGoFaCRB1500010)           \
    X(ABBIRB1200590)               \
    X(ABBIRB1200770)               \
    X(ABBIRB1300714)               \
    X(ABBIRB130010115)             \
    X(ABBIRB1600612)               \
    X(ABBIRB260012185)             \
    X(ABBIRB460060205)             \
    X(ABBIRB5720125300)            \
    X(ABBIRB6640185280)            \
    X(ABBIRB6700150320)            \
    X(ABBIRB6700155285)            \
    X(ABBIRB6740240320)            \
    X(DoosanP3020)                 \
    X(FanucCRX30iA)                \
    X(FanucLR10iA10)               \
    X(FanucLRMate200iD7L)          \
    X(FanucM20iB25)                \
    X(FanucM20iD25)                \
    X(FanucM710iC45M)              \
    X(FanucM710iC50)               \
    X(FanucM710iD50M)              \
    X(FlexivRizon4)                \
    X(FlexivRizon4S)               \
    X(FlexivRizon10)               \
    X(FlexivRizon10S)              \
    X(FrankaPanda)                 \
    X(KinovaGen37DoF)              \
    X(KukaIiwa7)                   \
    X(KukaKR6R700sixx)             \
    X(KukaKR70R2100)               \
    X(MecademicMeca500)            \
    X(UfactoryXArm7)               \
    X(UniversalUR5e)               \
    X(UniversalUR10)               \
    X(UniversalUR10e)              \
    X(UniversalUR20)               \
    X(YaskawaGP12)                 \
    X(YaskawaGP50)                 \
    X(YaskawaGP180)                \
    X(YaskawaGP180120)             \
    X(YaskawaHC10)                 \
    X(YaskawaHC20)

namespace tarvox::robots {

#define TARVOX_DECLARE_CATALOGUE_MODEL(Name)               \
    class Name : public RobotArm {                         \
    public:                                                \
        Name();                                            \
        ~Name() override;                                  \
        std::shared_ptr<Robot> clone() const override;     \
                                                           \
    protected:                                             \
        Name(const Name& other);                           \
    };

TARVOX_CATALOGUE_MODELS(TARVOX_DECLARE_CATALOGUE_MODEL)

#undef TARVOX_DECLARE_CATALOGUE_MODEL

}  // namespace tarvox::robots
