#pragma once
// One key of a list's sort order: the column's display position and its
// direction. A list keeps its keys most significant first.

#include <cstdint>

namespace Hcy::TKL::DETAIL {

struct SortKey {
    enum Direction : int32_t { Ascending = 0, Descending = 1, NotSorted = 2 };
    int32_t position = 0;
    int32_t direction = Ascending;
    friend bool operator==(const SortKey&, const SortKey&) = default;
};

} // namespace Hcy::TKL::DETAIL
