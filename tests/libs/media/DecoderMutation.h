#pragma once
// What the decoders' mutation tests share beside MutationSeries.h (the
// series and the random changes made to a valid file): damaged files read
// from memory or from a real file, and the check of what a decoder delivers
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

using MutationSeries::Bytes;
using MutationSeries::changeWord;
using MutationSeries::count;
using MutationSeries::dumpForHunt;
using MutationSeries::interesting;
using MutationSeries::mutateAnywhere;
using MutationSeries::runSeries;
using MutationSeries::seed;
using MutationSeries::setWord;
using MutationSeries::word;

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
