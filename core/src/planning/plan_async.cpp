// Plans on the worker threads of the core.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tarvox/base/error.hpp"
#include "tarvox/planning/job.hpp"
#include "tarvox/planning/planner.hpp"

namespace tarvox {

namespace {

// One asynchronous plan: the planner (kept alive when shared), the job and
// the promise of its result.
struct Task {
    Planner* planner;
    std::shared_ptr<Planner> keeper;
    std::shared_ptr<planning::Job> job;
    std::shared_ptr<std::promise<Expected<Trajectory>>> promise;
};

// A fixed number of worker threads, started as plans arrive, take the plans
// in the order they were launched; the rest wait in the queue. Threads cost
// memory (a stack each) and a plan uses one core, so more threads than cores
// would only make every plan slower.
//
// At process exit the pool drops the plans still queued (their futures report
// a broken promise) and waits a bounded time for the running ones: a worker
// still running while the rest of the process is torn down could touch what
// is already gone, and an exit must not hang on a plan either. The budgets of
// a plan bound its length; ten seconds covers every plan with the default
// settings. The pool itself is never destroyed, so a worker that outlives the
// wait still finds it.
class Pool {
public:
    explicit Pool(std::size_t size) : size_(size) {}

    std::size_t size() const { return size_; }

    void submit(Task task) {
        std::unique_lock lock(mutex_);
        if (stopping_) throw TarvoxError("planner", "The process is exiting; no plan is started.");
        queue_.push_back(std::move(task));
        if (queue_.size() <= idle_ || threads_ >= size_) {
            work_.notify_one();
            return;
        }
        try {
            std::thread([this] { serve(); }).detach();
            ++threads_;
        } catch (const std::system_error&) {
            // No new thread: the running ones take the plan later. Without
            // any, it is refused.
            if (threads_ > 0) return;
            Task refused = std::move(queue_.back());
            queue_.pop_back();
            lock.unlock();
            throw;
        }
    }

    void stop_and_wait() {
        std::deque<Task> dropped;
        std::unique_lock lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        lock.unlock();
        dropped.clear();  // outside the lock: destroys planners and promises
        lock.lock();
        done_.wait_for(lock, std::chrono::seconds(10), [this] { return busy_ == 0; });
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            Task task = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
            lock.unlock();
            try {
                task.promise->set_value(task.job->run(*task.planner));
            } catch (...) {
                task.promise->set_exception(std::current_exception());
            }
            // The job, the promise and the planner go before the plan counts
            // as finished.
            task = Task{};
            lock.lock();
            --busy_;
            if (busy_ == 0) done_.notify_all();
        }
    }

    const std::size_t size_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Task> queue_;
    std::size_t threads_ = 0;  // started, never more than size_
    std::size_t idle_ = 0;     // waiting for a plan
    std::size_t busy_ = 0;     // running a plan
    bool stopping_ = false;
};

Pool& pool() {
    static auto* instance =
        new Pool(std::max<std::size_t>(2, std::thread::hardware_concurrency()));  // never destroyed
    return *instance;
}

// Stops the pool when it is destroyed. Made at the first launch, so it is
// destroyed before every static object of the library (and of the libraries
// it uses) made before then, among them the PlanningError constants a worker
// copies: the exit handlers run in the reverse order of their registration.
struct StopAtExit {
    ~StopAtExit() { pool().stop_and_wait(); }
};

}  // namespace

std::size_t Planner::async_workers() { return pool().size(); }

FutureExpectedTrajectory Planner::launch(std::shared_ptr<planning::Job> job) {
    static const StopAtExit stop_at_exit;
    auto promise = std::make_shared<std::promise<Expected<Trajectory>>>();
    FutureExpectedTrajectory future = promise->get_future().share();
    pool().submit(Task{this, weak_from_this().lock(), std::move(job), std::move(promise)});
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
