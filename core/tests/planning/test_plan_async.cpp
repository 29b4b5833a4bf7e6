// Plans on the core's worker threads: results, stored exceptions, and the
// planner kept alive by its workers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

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
    Expected<Trajectory> run(Planner&) override {
        ++*running;
        release.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --*running;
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
    auto ok = planner->launch(std::make_shared<TestJob>(Outcome::Trajectory, release, &running));
    auto failed = planner->launch(std::make_shared<TestJob>(Outcome::Failure, release, &running));
    auto thrown = planner->launch(std::make_shared<TestJob>(Outcome::Throw, release, &running));

    // The workers hold the planner until they end.
    std::weak_ptr<Planner> weak = planner;
    planner.reset();
    EXPECT_FALSE(weak.expired());
    // Every plan runs on a worker of its own at once, none is deferred.
    for (int i = 0; i < 400 && running.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(running.load(), 3);
    EXPECT_EQ(ok.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    gate.set_value();

    ASSERT_TRUE(ok.get().has_value());
    EXPECT_EQ(ok.get()->positions.front().front(), 0.5);
    ASSERT_FALSE(failed.get().has_value());
    EXPECT_EQ(failed.get().error(), PlanningError::PathNotFound);
    EXPECT_THROW(thrown.get(), TarvoxError);
    for (int i = 0; i < 200 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(weak.expired());
}

}  // namespace
