#pragma once

// Small checks used across the library.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarvox {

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
