#include "tarvox/collision/stop.hpp"

#include <utility>

namespace tarvox::collision {

namespace {
thread_local StopWhen* current = nullptr;
}  // namespace

StopWhen::StopWhen(std::function<bool()> test) : test_(std::move(test)), previous_(current) {
    current = this;
}

StopWhen::~StopWhen() { current = previous_; }

bool StopWhen::requested() {
    if (!current || !current->test_) return false;
    StopWhen& guard = *current;
    // A budget once spent stays spent; until then the test (a clock reading)
    // runs every kStride-th time only: a cached clearance costs about as much
    // as reading the clock, and kStride checks are still bounded work.
    if (guard.stopped_) return true;
    if (guard.calls_++ % kStride != 0) return false;
    guard.stopped_ = guard.test_();
    return guard.stopped_;
}

}  // namespace tarvox::collision
