#pragma once

#include <memory>

#include "tarvox/robots/dual_arm.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox::robots {

//! The two-armed ABB YuMi IRB 14000: two 7-joint arms seated on one body. Both
//! arms share the robot's base; each arm's chain starts at its seat on the body.
class ABBYuMiIRB14000 : public DualArm {
public:
    //! One arm of the YuMi.
    class Arm : public RobotArm {
    public:
        //! The left (true) or right (false) arm.
        explicit Arm(bool left);
        ~Arm() override;
        std::shared_ptr<Robot> clone() const override;

    protected:
        Arm(const Arm& other);
    };

    //! The complete robot with both arms.
    ABBYuMiIRB14000();
    ~ABBYuMiIRB14000() override;
    std::shared_ptr<Robot> clone() const override;

protected:
    ABBYuMiIRB14000(const ABBYuMiIRB14000& other);
};

}  // namespace tarvox::robots
