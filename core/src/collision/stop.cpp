#include "tarvox/collision/stop.hpp"

#include <utility>

namespace tarvox::collision {

namespace {
thread_local const StopWhen* current = nullptr;
}  // namespace

StopWhen::StopWhen(std::function<bool()> test) : test_(std::move(test)), previous_(current) {
    current = this;
}

StopWhen::~StopWhen() { current = previous_; }

bool StopWhen::requested() { return current && current->test_ && current->test_(); }

}  // namespace tarvox::collision
