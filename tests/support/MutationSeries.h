#pragma once
// What every mutation test shares: the seed and the length of its series
// (a fixed seed, so that a failure comes back; SORVANE_MUTATION_SEED runs
// another series, SORVANE_MUTATION_COUNT a longer one, a local hunt), the
// series itself, and the changes any file takes whatever its format.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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

using Bytes = std::string;

// With SORVANE_MUTATION_DUMP set (a local hunt), each damaged file is
// written there before it is decoded: after a crash the file holds the
// input that caused it.
inline void dumpForHunt(const Bytes& bytes)
{
    const char* path = std::getenv("SORVANE_MUTATION_DUMP");
    if (!path) return;
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// `mutations` damaged copies of the fixtures (each with `bytes` and `name`),
// a random fixture each, changed by `mutate(fixture, bytes, rng)` and run
// through `exercise(bytes, n)`, which answers whether the file opened. Both
// outcomes must be reached often, or the checks and the decoding did not
// run: opened more than 1 in `openedShare`, refused more than 1 in
// `refusedShare`.
template <class Fixture, class Mutate, class Exercise>
void runSeries(const std::vector<Fixture>& files, std::mt19937& rng, int32_t mutations, int32_t openedShare,
               int32_t refusedShare, Mutate&& mutate, Exercise&& exercise)
{
    int32_t opened = 0, refused = 0;
    for (int32_t n = 0; n < mutations; ++n) {
        const Fixture& fixture = files[rng() % files.size()];
        Bytes bytes = fixture.bytes;
        mutate(fixture, bytes, rng);
        SCOPED_TRACE(std::string("mutation ") + std::to_string(n) + " of " + fixture.name);
        const bool open = exercise(bytes, n);
        ASSERT_FALSE(testing::Test::HasFailure());
        ++(open ? opened : refused);
    }
    EXPECT_GT(opened, mutations / openedShare);
    EXPECT_GT(refused, mutations / refusedShare);
}

inline uint32_t word(const Bytes& b, size_t at, bool bigEndian)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = uint8_t(b[at + size_t(i)]);
        v |= bigEndian ? byte << (24 - 8 * i) : byte << (8 * i);
    }
    return v;
}

inline void setWord(Bytes& b, size_t at, uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (bigEndian ? 24 - 8 * i : 8 * i));
}

// Sizes a damaged file puts in a size or count word: none, tiny, odd, just
// below and above a header, and the ends of the 32-bit range.
inline uint32_t interesting(std::mt19937& rng)
{
    static constexpr uint32_t kValues[] = {0,          1,          2,          3,         4,         7,
                                           8,          9,          15,         16,        17,        18,
                                           39,         40,         41,         255,       256,       0x7FFF,
                                           0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFE,
                                           0xFFFFFFFF};
    return kValues[rng() % std::size(kValues)];
}

// A word at `at` changed the way a damaged or crafted file changes it.
inline void changeWord(Bytes& b, size_t at, bool bigEndian, std::mt19937& rng)
{
    const uint32_t old = word(b, at, bigEndian);
    const uint32_t choices[] = {old + 1, old - 1, old + 8, old - 8, old * 2, old / 2, uint32_t(rng()), interesting(rng)};
    setWord(b, at, choices[rng() % std::size(choices)], bigEndian);
}

// The general mutations: cut short, bytes flipped, bytes dropped or
// inserted, garbage appended, a word anywhere set to an interesting value.
// A file of fewer than 8 bytes stays as it is.
inline void mutateAnywhere(Bytes& b, std::mt19937& rng)
{
    if (b.size() < 8) return;
    switch (rng() % 6) {
    case 0: b.resize(rng() % b.size()); break;
    case 1:
        for (uint32_t i = 0, flips = 1 + rng() % 4; i < flips; ++i) b[rng() % b.size()] ^= char(1 + rng() % 255);
        break;
    case 2: b.erase(rng() % b.size(), 1 + rng() % 64); break;
    case 3: {
        Bytes inserted(1 + rng() % 64, '\0');
        for (char& c : inserted) c = char(rng());
        b.insert(rng() % b.size(), inserted);
        break;
    }
    case 4:
        for (uint32_t i = 0, n = 1 + rng() % 200; i < n; ++i) b += char(rng());
        break;
    default: setWord(b, rng() % (b.size() - 3), interesting(rng), rng() % 2 == 0); break;
    }
}

} // namespace MutationSeries
