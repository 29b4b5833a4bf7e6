#include <memory>

#include "tarvox/planning/job.hpp"
#include "tarvox/planning/planner.hpp"

namespace tarvox {

namespace {

class BimanualMotionJob final : public planning::Job {
public:
    Expected<Trajectory> run(Planner&) override {
        return tl::unexpected(PlanningError::NotSupported);
    }
};

}  // namespace

std::shared_ptr<planning::Job> Planner::prepare(const BimanualMotion&) const {
    return std::make_shared<BimanualMotionJob>();
}

}  // namespace tarvox
