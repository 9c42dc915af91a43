#pragma once
// What the decoders' mutation tests share: the seed of a series, the random
// changes made to a valid file, and the check of what a decoder delivers
// from a damaged one. A damaged file must be refused by open() or decode to
// sound: every delivered sample finite and within kSampleBound, never more
// frames than the block holds, never a write outside the block (the tests
// run under AddressSanitizer), and the end reached within a bounded number
// of decodes.
#include "libs/ab/AudioBlock.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileStorage.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/String.h"
#include "libs/media/AudioDecoderStream.h"
#include "libs/media/SampleBound.h"
#include "tests/support/MutationSeries.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace DecoderMutation {

using Bytes = std::string;
using MutationSeries::count;
using MutationSeries::seed;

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

// Runs `exercise(bytes, storage)` on damaged file number `n`: mostly from
// memory, every eighth through a real file in `dir` (named `fileName`),
// whose storage reads and fails on its own terms. Whether it opened.
template <class Exercise>
bool exerciseFromMemoryOrFile(Bytes& bytes, int32_t n, TestSupport::TempDir& dir, const char* fileName,
                              Exercise&& exercise)
{
    dumpForHunt(bytes);
    if (n % 8 == 0) {
        const std::string path = dir.write(fileName, bytes).string();
        Hcy::GP::FileStorage file;
        EXPECT_TRUE(file.open(Hcy::GP::FileName(Hcy::GP::W(path)), Hcy::GP::StorageModeRead));
        return exercise(bytes, file);
    }
    Hcy::GP::MemoryStorage memory;
    memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
    return exercise(bytes, memory);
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

// Checks the frames a decode delivered into the block: finite and within
// the bound in every channel the stream filled.
inline void expectSound(const Hcy::AB::AudioBlock& block, uint32_t frames, uint32_t streamChannels,
                        float bound = Hcy::MEDIA::kSampleBound)
{
    ASSERT_LE(frames, block.frames());
    const uint32_t filled = std::min(block.channelCount(), streamChannels);
    for (uint32_t c = 0; c < filled; ++c) {
        const float* samples = block.channel(c);
        for (uint32_t i = 0; i < frames; ++i)
            ASSERT_TRUE(std::isfinite(samples[i]) && std::fabs(samples[i]) <= bound)
                << "channel " << c << " frame " << i << ": " << samples[i];
    }
}

struct Decoded {
    uint64_t frames = 0;
    uint32_t calls = 0;
    std::vector<float> first; // channel 0, as far as kept
};

// Decodes until the decoder gives nothing `zeros` times in a row (a decoder
// may give 0 for one damaged frame and go on after it), at most `maxCalls`
// decodes; fails when that bound is reached. Channel 0 is kept up to
// `keep` frames.
inline Decoded decodeToEnd(Hcy::MEDIA::AudioDecoderStream& decoder, Hcy::AB::AudioBlock& block, uint32_t maxCalls,
                           uint32_t zeros = 1, size_t keep = 0, float bound = Hcy::MEDIA::kSampleBound)
{
    Decoded out;
    uint32_t empty = 0;
    while (empty < zeros) {
        if (out.calls >= maxCalls) {
            ADD_FAILURE() << "no end after " << maxCalls << " decodes (" << out.frames << " frames)";
            return out;
        }
        ++out.calls;
        const uint32_t n = decoder.decode(block);
        if (n == 0) {
            ++empty;
            continue;
        }
        empty = 0;
        const uint32_t channels = decoder.decodedChannels();
        EXPECT_GE(channels, 1u);
        expectSound(block, n, channels, bound);
        if (testing::Test::HasFatalFailure()) return out;
        for (uint32_t i = 0; i < n && out.first.size() < keep; ++i) out.first.push_back(block.channel(0)[i]);
        out.frames += n;
    }
    return out;
}

} // namespace DecoderMutation
