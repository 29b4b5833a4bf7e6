#pragma once

// Small checks used across the library.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarvox {

//! Most samples of a trajectory, and most degrees of freedom: 2 million (over
//! 2 hours at a time step of 4 ms, about 550 MB of samples for a six-joint arm).
//! Every trajectory the library samples or resamples, every table it prints and
//! every trajectory it builds from a number of degrees of freedom is checked
//! against it before memory is taken.
inline constexpr std::size_t max_samples = 2'000'000;

//! Whether sampling `duration` every `delta_time` (from time 0, the end added
//! when the last step does not land on it) takes more than max_samples samples;
//! true as well when either is not a finite number or `delta_time` is not positive.
bool too_many_samples(double duration, double delta_time);

//! True when every value is finite.
bool all_finite(std::span<const double> values);

//! Throws TarvoxError(category) unless `values` has `degrees_of_freedom` values,
//! all finite. The messages read "<what> has N values, but the <owner> has M
//! degrees of freedom." and "<what> holds a value that is not finite.".
void check_joint_vector(std::span<const double> values, std::size_t degrees_of_freedom,
                        std::string_view category, std::string_view what,
                        std::string_view owner = "robot");

//! `text` made fit for a message: every byte that is not part of a valid UTF-8
//! sequence, and every control character, is written as \xNN, so that a message
//! quoting what a file held stays valid UTF-8.
std::string printable(std::string_view text);

}  // namespace tarvox
