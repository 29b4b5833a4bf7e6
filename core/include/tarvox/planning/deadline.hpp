#pragma once

#include <chrono>
#include <optional>

namespace tarvox::planning {

//! The wall-clock limit of a planning call (the steady clock); empty: none.
//! Every stage of a plan reads it between steps of bounded work and stops
//! with its budget spent once it has passed.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    Deadline() = default;
    Deadline(Clock::time_point at) : at_(at) {}  // NOLINT: a time point is a deadline
    //! `seconds` from now; none without a budget.
    static Deadline after(const std::optional<double>& seconds);

    explicit operator bool() const { return at_.has_value(); }
    const Clock::time_point& operator*() const { return *at_; }
    //! True once the clock has reached the limit; never without one.
    bool expired() const { return at_ && now() >= *at_; }

    //! The clock that deadlines read: the steady clock, unless a test put
    //! another in its place (`set_clock_for_testing`).
    static Clock::time_point now();
    //! Replaces the clock of every deadline (nullptr: the steady clock again).
    //! Only for tests of the budget, which need the clock to pass the limit at
    //! a chosen reading; not thread-safe against running plans.
    static void set_clock_for_testing(Clock::time_point (*clock)());

private:
    std::optional<Clock::time_point> at_;
};

}  // namespace tarvox::planning
