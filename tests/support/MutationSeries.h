#pragma once
// The seed and the length of a mutation test's series. A fixed seed, so
// that a failure comes back; SORVANE_MUTATION_SEED runs another series,
// SORVANE_MUTATION_COUNT a longer one (a local hunt).

#include <cstdint>
#include <cstdlib>

namespace MutationSeries {

inline uint32_t seed()
{
    const char* text = std::getenv("SORVANE_MUTATION_SEED");
    return text ? uint32_t(std::strtoul(text, nullptr, 10)) : 20261217u;
}

// The series' length: `committed`, unless a hunt asks for another.
inline int32_t count(int32_t committed)
{
    const char* text = std::getenv("SORVANE_MUTATION_COUNT");
    return text ? int32_t(std::strtol(text, nullptr, 10)) : committed;
}

} // namespace MutationSeries
