// Plans on the worker threads of the core.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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

// A fixed number of worker threads, started as plans arrive, run the plans;
// the rest wait in a queue. Threads cost memory (a stack each) and a plan uses
// one core, so more threads than cores would only make every plan slower.
// Plans on one planner run one after another anyway (the planner's lock), so
// each planner has a lane of its own: its plans in launch order, at most one
// of them on a worker. A worker takes the next plan of the planner that has
// waited longest, and never waits for a planner's lock while another
// planner's plan could run.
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
        Planner* const planner = task.planner;
        Lane& lane = lanes_[planner];
        lane.tasks.push_back(std::move(task));
        if (lane.running || lane.tasks.size() > 1) return;  // its turn comes after the others
        ready_.push_back(planner);
        if (ready_.size() <= idle_ || threads_ >= size_) {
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
            ready_.pop_back();
            Task refused = std::move(lane.tasks.back());
            lanes_.erase(planner);
            lock.unlock();
            throw;
        }
    }

    void stop_and_wait() {
        std::vector<Task> dropped;
        std::unique_lock lock(mutex_);
        stopping_ = true;
        ready_.clear();
        for (auto it = lanes_.begin(); it != lanes_.end();) {
            for (auto& task : it->second.tasks) dropped.push_back(std::move(task));
            it->second.tasks.clear();
            it = it->second.running ? std::next(it) : lanes_.erase(it);
        }
        lock.unlock();
        dropped.clear();  // outside the lock: destroys planners and promises
        lock.lock();
        done_.wait_for(lock, std::chrono::seconds(10), [this] { return busy_ == 0; });
    }

private:
    struct Lane {
        std::deque<Task> tasks;
        bool running = false;
    };

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [this] { return !ready_.empty(); });
            --idle_;
            Planner* const planner = ready_.front();
            ready_.pop_front();
            Lane& lane = lanes_[planner];
            Task task = std::move(lane.tasks.front());
            lane.tasks.pop_front();
            lane.running = true;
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
            Lane& same = lanes_[planner];  // still there: a lane is kept while it runs
            same.running = false;
            if (same.tasks.empty())
                lanes_.erase(planner);
            else
                ready_.push_back(planner);
            if (busy_ == 0) done_.notify_all();
        }
    }

    const std::size_t size_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::unordered_map<Planner*, Lane> lanes_;  // planners with plans queued or running
    std::deque<Planner*> ready_;  // planners with plans queued and none running, by age
    std::size_t threads_ = 0;     // started, never more than size_
    std::size_t idle_ = 0;        // waiting for a plan
    std::size_t busy_ = 0;        // running a plan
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
