// Plans on the core's worker threads: results, stored exceptions, and the
// planner kept alive by its workers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "tarvox/base/error.hpp"
#include "tarvox/planning/job.hpp"
#include "tarvox/planning/planner.hpp"
#include "tarvox/robots/robot.hpp"

namespace {

using namespace tarvox;

// A job that waits until it is released, then returns a one-sample
// trajectory, fails or throws; it counts how many of its kind are running.
struct TestJob final : planning::Job {
    enum class Outcome { Trajectory, Failure, Throw };
    Outcome outcome;
    std::shared_future<void> release;
    std::atomic<int>* running;
    TestJob(Outcome outcome, std::shared_future<void> release, std::atomic<int>* running)
        : outcome(outcome), release(std::move(release)), running(running) {}
    // The counter rises before the wait, so the test can count how many jobs are inside run at
    // once. After release, a 5 ms sleep keeps each job running briefly before it decrements.
    Expected<Trajectory> run(Planner&) override {
        ++*running;
        release.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --*running;
        // A thrown error reaches the future and is rethrown by get; a failure is returned as a
        // value.
        if (outcome == Outcome::Throw) throw TarvoxError("planner", "thrown inside the plan");
        if (outcome == Outcome::Failure) return tl::unexpected(PlanningError::PathNotFound);
        Trajectory trajectory(1);
        trajectory.times = {0.0};
        trajectory.positions = {{0.5}};
        trajectory.velocities = {{0.0}};
        trajectory.accelerations = {{0.0}};
        return trajectory;
    }
};

TEST(PlanAsync, ResultsFailuresAndExceptionsReachTheFuture) {
    auto planner = std::make_shared<Planner>(Robot::from_model("UniversalUR5e"));
    std::promise<void> gate;
    const std::shared_future<void> release = gate.get_future().share();
    std::atomic<int> running{0};
    using Outcome = TestJob::Outcome;
    // Three jobs on one planner, all blocked on the same gate.
    auto ok = planner->launch(std::make_shared<TestJob>(Outcome::Trajectory, release, &running));
    auto failed = planner->launch(std::make_shared<TestJob>(Outcome::Failure, release, &running));
    auto thrown = planner->launch(std::make_shared<TestJob>(Outcome::Throw, release, &running));

    // The workers hold the planner until they end.
    std::weak_ptr<Planner> weak = planner;
    // This drops the test's last reference; the queued work must keep the planner alive.
    planner.reset();
    EXPECT_FALSE(weak.expired());
    // Plans of one planner run one after another.
    for (int i = 0; i < 400 && running.load() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // After the first job starts, a further 50 ms gives any other job of this planner time to
    // start. Exactly one must be running.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(running.load(), 1);
    // The gate is still closed, so the first result cannot be ready yet.
    EXPECT_EQ(ok.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    gate.set_value();

    ASSERT_TRUE(ok.get().has_value());
    EXPECT_EQ(ok.get()->positions.front().front(), 0.5);
    ASSERT_FALSE(failed.get().has_value());
    EXPECT_EQ(failed.get().error(), PlanningError::PathNotFound);
    EXPECT_THROW(thrown.get(), TarvoxError);
    // Waits up to one second for the workers to release the planner.
    for (int i = 0; i < 200 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(weak.expired());
}

TEST(PlanAsync, PlansBeyondTheWorkersWaitInTheQueue) {
    // The worker count is at least two and at most the larger of two and the hardware concurrency.
    const auto workers = static_cast<int>(Planner::async_workers());
    EXPECT_GE(workers, 2);
    EXPECT_LE(workers, std::max(2, static_cast<int>(std::thread::hardware_concurrency())));
    std::promise<void> gate;
    const std::shared_future<void> release = gate.get_future().share();
    std::atomic<int> running{0};
    std::vector<std::shared_ptr<Planner>> planners;
    std::vector<FutureExpectedTrajectory> futures;
    // Three times as many planners as workers, each with one job, so only `workers` jobs can be
    // running at once.
    for (int i = 0; i < 3 * workers; ++i) {
        planners.push_back(std::make_shared<Planner>(Robot::from_model("UniversalUR5e")));
        futures.push_back(planners.back()->launch(
            std::make_shared<TestJob>(TestJob::Outcome::Trajectory, release, &running)));
    }
    for (int i = 0; i < 400 && running.load() < workers; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(running.load(), workers);  // the others wait for a worker
    gate.set_value();
    for (auto& future : futures) EXPECT_TRUE(future.get().has_value());
}

TEST(PlanAsync, APlannerWithManyPlansDoesNotHoldUpAnother) {
    const auto workers = static_cast<int>(Planner::async_workers());
    std::promise<void> gate;
    const std::shared_future<void> release = gate.get_future().share();
    std::atomic<int> running{0};
    auto busy = std::make_shared<Planner>(Robot::from_model("UniversalUR5e"));
    std::vector<FutureExpectedTrajectory> waiting;
    // The busy planner's queue holds three jobs per worker, all blocked.
    for (int i = 0; i < 3 * workers; ++i)
        waiting.push_back(busy->launch(
            std::make_shared<TestJob>(TestJob::Outcome::Trajectory, release, &running)));
    std::promise<void> open;
    open.set_value();
    std::atomic<int> other_running{0};
    auto other = std::make_shared<Planner>(Robot::from_model("UniversalUR5e"));
    // This job's future is already released, so it must finish while the busy planner's jobs still
    // wait.
    auto quick = other->launch(std::make_shared<TestJob>(
        TestJob::Outcome::Failure, open.get_future().share(), &other_running));
    EXPECT_EQ(quick.get().error(), PlanningError::PathNotFound);
    // The last of the busy planner's jobs is still pending when the other planner's result
    // arrives.
    EXPECT_EQ(waiting.back().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    gate.set_value();
    for (auto& future : waiting) EXPECT_TRUE(future.get().has_value());
}

// Reads a PlanningError constant after the process has begun to exit, as a
// plan that ends then does: the constants must still be alive while the exit
// waits for running plans. (Freed, a string's buffer is reused by the
// allocator at once, so the text read differs; a sanitizer build reports the
// read itself.)
struct ReadAtExit final : planning::Job {
    // Flags owned by the caller: one set when run begins, the other set once exit has been called.
    std::atomic<bool>* started;
    std::atomic<bool>* exiting;
    ReadAtExit(std::atomic<bool>* started, std::atomic<bool>* exiting)
        : started(started), exiting(exiting) {}
    // Signals the start, waits until exit has begun, then sleeps 200 ms so the exit is under way.
    // It then copies the constant. A wrong code or text ends the process with _Exit(3), which
    // fails the expected exit code 0.
    Expected<Trajectory> run(Planner&) override {
        *started = true;
        while (!exiting->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const PlanningError copy = PlanningError::Internal;
        if (copy.code != -1 || copy.description.rfind("An internal error occurred", 0) != 0)
            std::_Exit(3);
        return tl::unexpected(copy);
    }
};

[[noreturn]] void exit_with_a_plan_running() {
    // Static, so the job's pointers stay valid while std::exit runs.
    static std::atomic<bool> started{false}, exiting{false};
    auto planner = std::make_shared<Planner>(Robot::from_model("UniversalUR5e"));
    auto future = planner->launch(std::make_shared<ReadAtExit>(&started, &exiting));
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    exiting = true;
    // std::exit runs the static destructors; the test needs it to wait for the running plan first.
    std::exit(0);
}

TEST(PlanAsyncDeathTest, ExitWaitsForRunningPlansBeforeTheConstantsGo) {
    // The threadsafe style re-executes the test binary for the death test, which suits a process
    // that has worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_with_a_plan_running(), testing::ExitedWithCode(0), "");
}

}  // namespace
