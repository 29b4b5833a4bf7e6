#pragma once

// Letting go of large sample sets away from the planning thread.
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>

namespace tarvox::planning {

//! Sample sets (or trajectories) of at least this many samples are freed on a
//! thread of their own by `release` (freeing them costs more than starting
//! the thread, about a tenth of a millisecond).
inline constexpr std::size_t kReleasedAside = 4096;

//! Destroys `value`, a sample set or trajectory of `count` samples: a large one
//! on a short-lived thread of its own, so that a plan that drops it (its budget
//! spent) returns at once. Freeing a million samples frees three million small
//! vectors, tens of milliseconds; the allocator offers no cheaper way to drop
//! them, and the samples' layout is that of the trajectories handed out.
template <class T>
void release(T value, std::size_t count) {
    if (count < kReleasedAside) return;
    try {
        std::thread([aside = std::move(value)] {}).detach();
    } catch (const std::system_error&) {
        // No thread to be had: freed here after all.
    }
}

}  // namespace tarvox::planning
