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
//! spent) returns at once. A trajectory of a million samples is three million
//! small vectors, tens of milliseconds to free; a sample set is a few dozen
//! blocks, but handing their memory back to the system still takes
//! milliseconds (measured: a 100 ms budget overran by 6 to 10 ms with them
//! freed in place).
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
