#pragma once

// Straight Cartesian sections at the ends of a point-to-point motion: the
// retraction leaves the start pose along a line, the approach reaches the goal
// pose along one. Each is timed on its own as a rest-to-rest leg (so nothing
// blends the TCP off the line); the planner joins it to the joint-space legs.

#include <memory>
#include <optional>

#include "planning/cartesian_following.hpp"
#include "tarvox/geometry/frame.hpp"
#include "tarvox/motions/linear_section.hpp"
#include "tarvox/planning/online_trajectory.hpp"
#include "tarvox/planning/planning_error.hpp"
#include "tarvox/planning/stages.hpp"
#include "tarvox/planning/time_parameterisation.hpp"

namespace tarvox {
class RobotArm;
}
namespace tarvox::collision {
class Checker;
}

namespace tarvox::planning::cartesian {

//! Which end of the motion a section belongs to.
enum class SectionEnd {
    Retraction,  //!< from the start pose to the start pose times the offset
    Approach,    //!< from the goal pose times the offset to the goal pose
};

//! One timed section from `first()` to `last()`: from rest at the reference
//! end; at the far end at rest too, or (smooth) at its cruise speed with no
//! acceleration left, for the motion to go on from there. Exact sections
//! put the TCP of every state on the line (Newton from the joint curve, so to
//! within the inverse kinematics' 1e-9); a section approximated in joint space
//! moves all joints in proportion along the straight joint-space segment.
class SectionMotion final : public JointTrajectory {
public:
    std::size_t dimension() const override { return first_.size(); }
    double duration() const override { return smooth_ ? moving_.duration() : profile_.duration(); }
    void state(double t, Configuration& position, Configuration& velocity,
               Configuration& acceleration) const override;

    const Configuration& first() const { return first_; }
    const Configuration& last() const { return last_; }
    //! True when the TCP follows the line; false when approximated in joint space.
    bool exact() const { return exact_; }
    //! Runs the section slower by `factor` (in (0, 1]): its velocities scale by
    //! the factor, accelerations by its square, jerks by its cube.
    void slow_down(double factor);
    //! Whether the far end is passed in motion (a smooth transition).
    bool smooth() const { return smooth_; }
    //! Switches between a smooth far end and one at rest; false when the
    //! section stays at rest there (no profile to a moving end, or no length).
    bool set_smooth(bool smooth);
    //! Joint velocity and acceleration at the far end (zero unless smooth).
    void far_state(Configuration& velocity, Configuration& acceleration) const;

private:
    struct PathState {
        double position = 0.0, velocity = 0.0, acceleration = 0.0;
    };
    PathState path_at(double tau) const;
    friend Expected<SectionMotion> plan_section(const std::shared_ptr<RobotArm>&,
                                                const Configuration&, SectionEnd,
                                                const LinearSection&, const JointLimits&, double,
                                                const collision::Checker*, double);
    friend Expected<SectionMotion> time_section(SectionMotion&, const LinearSection&,
                                                const JointLimits&, double);
    void retime(const Bounds& bounds);

    std::shared_ptr<const RobotArm> arm_;
    bool exact_ = true;
    bool reversed_ = false;  // an approach: the curve is followed from the goal
    Frame from_, to_;        // the line, in the direction the curve was followed
    JointCurve curve_;       // exact: along the line; approximated: the two ends
    Bounds bounds_;          // of the path parameter in [0, 1]
    JerkProfile profile_;    // rest to rest
    bool smooth_ = false;
    online::JointProfile moving_;  // rest to the cruise speed (smooth)
    Configuration first_, last_;
};

//! Plans the section of `end` for the motion whose start (retraction) or goal
//! (approach) is `reference`: the line from the reference's TCP pose P to
//! P * section.offset (the offset is expressed in the reference pose's frame),
//! the orientation turned by slerp in step with the position. The joint
//! positions come from inverse kinematics continued along the line from the
//! reference (each point seeded by the one before), so the section ends
//! exactly at the reference configuration and stays on its branch.
//!
//! Approximation: Never follows the line exactly; Always moves along the
//! straight joint-space segment to the inverse kinematics of the far pose
//! (seeded by the reference); NearSingularity follows the line and falls back
//! to the joint-space segment only when the line cannot be followed (off the
//! branch, or beyond the limits however slowly) and the wrist (joint 5 of an
//! arm of six or more joints) is within 1 degree of its singularity at an end
//! or passes it on the segment.
//!
//! Timing: the fastest rest-to-rest jerk-limited profile of the path
//! parameter whose sampled trajectory (at `delta_time`) keeps every joint
//! within `limits`, run at `section.speed` times that speed (a speed above 1
//! is held at 1: the limits decide). With `section.smooth_transition`, the
//! section then ends at that profile's cruise speed instead of at rest
//! (`smooth()`), where the sampled section still keeps the limits.
//!
//! Errors: InverseKinematics (the line leaves the reference's branch or the
//! arm's reach), JointLimitsExceeded (the line leaves the position bounds, or
//! no timing keeps the limits), Collision (with `checker`: a state of the
//! section's joint curve, or a step between two, is not free; the steps are
//! certified as `Checker::is_segment_valid` does, `collision_resolution` their
//! cap). A zero offset gives a section of no duration at the reference.
//!
//! `arm` is only read (its inverse kinematics with a reference changes nothing).
Expected<SectionMotion> plan_section(const std::shared_ptr<RobotArm>& arm,
                                     const Configuration& reference, SectionEnd end,
                                     const LinearSection& section, const JointLimits& limits,
                                     double delta_time, const collision::Checker* checker,
                                     double collision_resolution);

//! The timing step of plan_section: times `section` (its joint curve already
//! followed and checked) as plan_section describes and returns a copy.
Expected<SectionMotion> time_section(SectionMotion& section, const LinearSection& request,
                                     const JointLimits& limits, double delta_time);

}  // namespace tarvox::planning::cartesian
