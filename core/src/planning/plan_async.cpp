// Plans on worker threads of the core.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "tarvox/planning/job.hpp"
#include "tarvox/planning/planner.hpp"

namespace tarvox {

namespace {

// Counts the running workers. At process exit it waits for them, a bounded
// time: a worker still running while the rest of the process is torn down
// could touch what is already gone, and an exit must not hang on a plan
// either. The budgets of a plan bound its length; ten seconds covers every
// plan with the default settings. The counter itself is never destroyed, so a
// worker that outlives the wait still finds it.
class Workers {
public:
    void wait_bounded() {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, std::chrono::seconds(10), [this] { return running_ == 0; });
    }
    void started() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void finished() {
        std::lock_guard lock(mutex_);
        --running_;
        done_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t running_ = 0;
};

Workers& workers() {
    static auto* instance = new Workers;  // never destroyed, see above
    return *instance;
}

// Waits for the workers when the library's static objects are destroyed.
struct WaitAtExit {
    WaitAtExit() { workers(); }
    ~WaitAtExit() { workers().wait_bounded(); }
} wait_at_exit;

}  // namespace

FutureExpectedTrajectory Planner::launch(std::shared_ptr<planning::Job> job) {
    // The worker owns the planner (when shared), the job and the promise; it
    // drops all three before it reports that it has finished.
    auto keeper = weak_from_this().lock();
    auto promise = std::make_shared<std::promise<Expected<Trajectory>>>();
    FutureExpectedTrajectory future = promise->get_future().share();
    auto& registry = workers();
    registry.started();
    try {
        std::thread([this, keeper = std::move(keeper), job = std::move(job),
                     promise = std::move(promise), &registry]() mutable {
            try {
                promise->set_value(job->run(*this));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
            job.reset();
            promise.reset();
            keeper.reset();
            registry.finished();
        }).detach();
    } catch (...) {
        registry.finished();
        throw;
    }
    return future;
}

FutureExpectedTrajectory Planner::plan_async(const PointOrRegion& start,
                                             const PointOrRegion& goal) {
    return launch(prepare_job(Motion("", start, goal), std::nullopt, std::nullopt));
}

FutureExpectedTrajectory Planner::plan_async(const Motion& motion,
                                             const std::optional<Point>& start,
                                             const std::optional<Point>& goal) {
    return launch(prepare_job(motion, start, goal));
}

FutureExpectedTrajectory Planner::plan_async(const LinearMotion& motion) {
    return launch(prepare(motion));
}

}  // namespace tarvox
