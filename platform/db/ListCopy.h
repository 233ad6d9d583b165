#pragma once
// Going over a list of listeners that may change while they are told.

#include <algorithm>
#include <iterator>
#include <vector>

// Calls `tell` for each item `list` held when the call began, over a copy: on the stack when
// small, since notifications go out for every value written.
template <typename T, typename F> void ForEachOfCopy(const std::vector<T*>& list, F tell) {
    T* few[8];
    std::vector<T*> many;
    T** copy = few;
    const size_t n = list.size();
    if (n > std::size(few)) {
        many = list;
        copy = many.data();
    } else {
        std::copy(list.begin(), list.end(), few);
    }
    for (size_t i = 0; i < n; ++i)
        tell(copy[i]);
}
