#pragma once

#include <cstddef>
#include <iterator>
#include <utility>

namespace tarvox {

// Sorts [first, last) by `less` with an insertion sort: for the few elements of a
// fixed-size array (up to a dozen or so) it is as fast as std::sort, and it draws
// none of the false array-bounds warnings GCC 12 gives for std::sort's unrolled
// paths on such arrays.
template <class It, class Less>
void small_sort(It first, It last, Less less) {
    const auto count = static_cast<std::size_t>(std::distance(first, last));
    for (std::size_t i = 1; i < count; ++i) {
        auto value = std::move(first[i]);
        std::size_t j = i;
        for (; j > 0 && less(value, first[j - 1]); --j) first[j] = std::move(first[j - 1]);
        first[j] = std::move(value);
    }
}

template <class It>
void small_sort(It first, It last) {
    small_sort(first, last, [](const auto& a, const auto& b) { return a < b; });
}

}  // namespace tarvox
