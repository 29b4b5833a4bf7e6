#pragma once

#include <utility>

namespace tarvox {

// Sorts [first, last) by `less` with an insertion sort: for the few elements of a
// fixed-size array (up to a dozen or so) it is as fast as std::sort, and it draws
// none of the false array-bounds warnings GCC 12 gives for std::sort's unrolled
// paths on such arrays.
template <class It, class Less>
void small_sort(It first, It last, Less less) {
    if (first == last) return;
    for (It i = first + 1; i != last; ++i)
        for (It j = i; j != first && less(*j, *(j - 1)); --j) std::swap(*j, *(j - 1));
}

template <class It>
void small_sort(It first, It last) {
    small_sort(first, last, [](const auto& a, const auto& b) { return a < b; });
}

}  // namespace tarvox
