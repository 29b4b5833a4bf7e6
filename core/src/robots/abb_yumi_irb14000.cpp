#include "tarvox/robots/abb_yumi_irb14000.hpp"

#include "tarvox/robots/catalogue.hpp"

namespace tarvox::robots {

// The arms are named after their side: points of a bimanual motion are keyed
// by arm name, so arms without names could not be told apart.
ABBYuMiIRB14000::Arm::Arm(bool left) : RobotArm(yumi_arm(left)) { name = left ? "left" : "right"; }
ABBYuMiIRB14000::Arm::Arm(const Arm& other) = default;
ABBYuMiIRB14000::Arm::~Arm() = default;

std::shared_ptr<Robot> ABBYuMiIRB14000::Arm::clone() const {
    return std::shared_ptr<Robot>(new Arm(*this));
}

ABBYuMiIRB14000::ABBYuMiIRB14000()
    : DualArm(std::make_shared<Arm>(true), std::make_shared<Arm>(false)) {
    model = "ABBYuMiIRB14000";
}

ABBYuMiIRB14000::ABBYuMiIRB14000(const ABBYuMiIRB14000& other) = default;
ABBYuMiIRB14000::~ABBYuMiIRB14000() = default;

std::shared_ptr<Robot> ABBYuMiIRB14000::clone() const {
    return std::shared_ptr<Robot>(new ABBYuMiIRB14000(*this));
}

}  // namespace tarvox::robots
