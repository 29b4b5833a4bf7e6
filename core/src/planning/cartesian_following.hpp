#pragma once

// Shared engine of the Cartesian motions (linear, path following): the joint
// curve along a Cartesian curve by continued inverse kinematics, the speed
// bounds it allows, and the timed, sampled, validated trajectory along it.

#include <functional>
#include <optional>
#include <vector>

#include "tarvox/geometry/frame.hpp"
#include "tarvox/planning/planning_error.hpp"
#include "tarvox/planning/stages.hpp"
#include "tarvox/planning/time_parameterisation.hpp"
#include "tarvox/planning/trajectory.hpp"

namespace tarvox {
class RobotArm;
}
namespace tarvox::collision {
class Checker;
}

namespace tarvox::planning::cartesian {

//! TCP pose as a function of the path parameter s in [0, length].
using PoseCurve = std::function<Frame(double)>;

//! The joint curve on a uniform grid of the path parameter, with its first
//! three derivatives by finite differences.
struct JointCurve {
    double length = 0.0;  // path parameter range
    double step = 0.0;    // grid step
    std::vector<Configuration> q, d1, d2, d3;
    std::size_t dof() const { return q.front().size(); }
};

//! Fills the curve's derivatives from its grid values (at least four): central
//! differences inside, one-sided of the same order at the ends.
void differentiate(JointCurve& curve);

//! Puts the TCP at `target` by Newton steps from `q` (minimum-norm, so a
//! redundant arm moves no more than needed); false when it does not converge.
bool solve_pose(const RobotArm& arm, const Frame& target, Configuration& q);

//! Continues the inverse kinematics from `start` along `pose` on a grid of at
//! least `cells` cells. InverseKinematics when a point cannot be reached on the
//! start's branch; JointLimitsExceeded when the branch leaves the position bounds.
Expected<JointCurve> follow(const RobotArm& arm, const Configuration& start, const PoseCurve& pose,
                            double length, std::size_t cells, const JointLimits& limits);

//! Bounds of the path parameter's speed, acceleration and jerk.
struct Bounds {
    double velocity = 0.0, acceleration = 0.0, jerk = 0.0;
};

//! Largest path speed at which every joint's velocity stays within its limit.
double max_speed(const JointCurve& curve, const JointLimits& limits);
//! For a cruise speed v, the largest acceleration and (for a share `beta` of it)
//! jerk of the path parameter that keep every joint within its limits over the
//! whole curve (worst case over the path of every term of the chain rule); a
//! non-positive value when v itself is too fast.
Bounds bounds_at(const JointCurve& curve, const JointLimits& limits, double v, double beta);
//! The bounds for speed v whose rest-to-rest profile is shortest (v kept).
std::optional<Bounds> best_bounds_at(const JointCurve& curve, const JointLimits& limits, double v);

//! Times the curve by the jerk profile of `bounds`, samples it at `delta_time`
//! (the TCP of every sample put on the curve exactly) and validates it.
tl::expected<Trajectory, StageFailure> time_and_sample(const RobotArm& arm, const JointCurve& curve,
                                                       const PoseCurve& pose, const Bounds& bounds,
                                                       const JointLimits& limits, double delta_time,
                                                       const collision::Checker* checker);

//! Throws TarvoxError("planning", ...) for bad common input.
void check_input(const RobotArm& arm, const Configuration& start, const JointLimits& limits,
                 double delta_time);

//! The planning error for a stage failure of the validation.
PlanningError to_planning_error(StageFailure failure);

bool is_limit_failure(StageFailure failure);

}  // namespace tarvox::planning::cartesian
