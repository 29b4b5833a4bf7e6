// Path-following motions: the TCP follows a Cartesian path at a constant speed.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "planning/motion_kinds.hpp"
#include "planning/planner_access.hpp"
#include "planning/planner_limits.hpp"
#include "tarvox/planning/job.hpp"
#include "tarvox/planning/path_following.hpp"
#include "tarvox/planning/planner.hpp"
#include "tarvox/robots/robot_arm.hpp"

namespace tarvox {

namespace {

using namespace planning;

// A copy of the path whose segments are the job's own: the motion's segments
// are shared with Python, which may change them while the plan runs.
Path own_copy(const Path& path) {
    Path copy;
    copy.length = path.length;
    for (const auto& segment : path.segments) {
        if (const auto* line = dynamic_cast<const LinearPath*>(segment.get()))
            copy.segments.push_back(std::make_shared<LinearPath>(*line));
        else if (const auto* arc = dynamic_cast<const CircularPath*>(segment.get()))
            copy.segments.push_back(std::make_shared<CircularPath>(*arc));
        else
            throw TarvoxError(kinds::kCategory, "The path holds an empty or unknown segment.");
    }
    return copy;
}

// A TCP within this of the path's start is at it [m, rad].
constexpr double kAtStart = 1e-9;

class PathFollowingMotionJob final : public Job {
public:
    PathFollowingMotionJob(const Planner& planner, const PathFollowingMotion& motion)
        : copy_(PlannerAccess::copy_robot(planner, motion.robot, motion.check_collision)),
          name_(motion.name),
          path_(own_copy(motion.path)),
          velocity_(motion.velocity),
          soft_failure_(motion.soft_failure),
          reference_(motion.reference_config),
          resolution_(planner.pre_eps_collision),
          budget_(planner.max_calculation_duration) {
        if (!(std::isfinite(velocity_) && velocity_ > 0.0))
            throw TarvoxError(kinds::kCategory,
                              "The path velocity (velocity) must be finite and positive, not " +
                                  shown(velocity_) + " m/s.");
        if (path_.segments.empty()) throw TarvoxError(kinds::kCategory, "The path is empty.");
        check_path_size(path_);
        if (reference_) kinds::require_finite(*reference_, "reference configuration");
    }

    Expected<Trajectory> run(Planner& planner) override {
        const auto lock = PlannerAccess::lock(planner);
        const kinds::RunTimer timer(planner);
        feasible_.reset();
        const Deadline deadline = Deadline::after(budget_);
        if (copy_.error) return tl::unexpected(*copy_.error);
        const auto arm = std::dynamic_pointer_cast<RobotArm>(copy_.robot);
        if (!arm) return tl::unexpected(PlanningError::NotSupported);
        const std::size_t n = copy_.limits.size();

        // The start: the reference configuration (else the current position)
        // when its TCP is at the path's start, else inverse kinematics from it.
        const Configuration seed = reference_ ? *reference_ : copy_.current;
        if (seed.size() != n) return tl::unexpected(PlanningError::DegreesOfFreedom);
        const Frame first = path_.segments.front()->position(0.0);
        Configuration start = seed;
        const Frame at_seed = arm->forward_kinematics(seed);
        if (at_seed.translational_distance(first) > kAtStart ||
            at_seed.angular_distance(first) > kAtStart) {
            auto solution = arm->inverse_kinematics(first, seed);
            if (!solution) return tl::unexpected(PlanningError::InverseKinematics);
            start = std::move(*solution);
        }
        if (copy_.checker && !copy_.checker->is_valid(start))
            return tl::unexpected(PlanningError::Collision);

        auto result =
            plan_path_following(*arm, start, path_, velocity_, soft_failure_, copy_.limits,
                                copy_.delta_time, copy_.checker.get(), deadline);
        if (!result) return tl::unexpected(result.error());
        Trajectory trajectory = std::move(result->trajectory);
        if (!kinds::clear_of_moving(copy_.moving, trajectory, resolution_))
            return tl::unexpected(planning::meets_moving_robot(false));
        // Whatever was found after the budget ran out is not handed out.
        if (deadline.expired()) return tl::unexpected(PlanningError::PathNotFound);
        trajectory.motion = name_;
        feasible_ = result->feasible_velocity;
        planner.last_intermediate_positions = {trajectory.positions.front(),
                                               trajectory.positions.back()};
        return trajectory;
    }

    std::optional<double> feasible_velocity() const override { return feasible_; }

    // In a list: without a reference configuration the path starts from where
    // the previous motion ended (instead of the robot's current position).
    void continue_from(const Trajectory& previous) override {
        if (!reference_ && !previous.empty()) reference_ = previous.positions.back();
    }

private:
    RobotCopy copy_;
    std::string name_;
    Path path_;
    double velocity_;
    bool soft_failure_;
    std::optional<std::vector<double>> reference_;
    double resolution_;            // of the checks against moving robots [rad]
    std::optional<float> budget_;  // max_calculation_duration [s]
    std::optional<double> feasible_;
};

}  // namespace

std::shared_ptr<planning::Job> Planner::prepare(const PathFollowingMotion& motion) const {
    return std::make_shared<PathFollowingMotionJob>(*this, motion);
}

}  // namespace tarvox
