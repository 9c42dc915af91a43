#pragma once
// Damaged copies of a valid audio file, and the check every block reader
// must pass on them: it either refuses the file or reads blocks up to where
// its sound ends, never writing past a block, to the end and beyond it and
// after a seek.
#include "libs/gp/String.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace TestSupport {

// `whole` cut at 0 %, 5 %, ... 95 % of its length, appended to `out`.
inline void appendCuts(std::vector<std::string>& out, const std::string& whole)
{
    for (int percent = 0; percent < 100; percent += 5) out.push_back(whole.substr(0, whole.size() * percent / 100));
}

// `whole` with random bytes (the same ones every run) from byte `from` on.
inline std::string withNoiseFrom(std::string whole, size_t from)
{
    std::mt19937 random(29);
    for (size_t i = from; i < whole.size(); ++i) whole[i] = char(random());
    return whole;
}

// Writes each file in turn to `leaf` in `dir` and opens it with a new
// Stream. One that opens must give at most `blockFrames` frames per block,
// and write nothing after them, for each announced block and two more: full
// blocks up to where its sound ends, one short block there, and nothing
// after it (a file cut short says where it ends). After a seek to its
// middle block it gives at most a block. `opened` counts the files that
// opened, `ended` those whose sound ended before their announced blocks
// did. Call it inside ASSERT_NO_FATAL_FAILURE.
template <class Stream>
void readDamagedFiles(const TempDir& dir, const std::string& leaf, const std::vector<std::string>& files,
                      uint32_t blockFrames, size_t& opened, size_t* ended = nullptr)
{
    opened = 0;
    if (ended) *ended = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = dir.write(leaf, files[i]).string();
        Stream stream;
        if (!stream.open(Hcy::GP::W(path).c_str())) continue;
        ++opened;
        std::vector<float> l(blockFrames + 1, 7.0f), r(blockFrames + 1, 7.0f);
        bool soundEnded = false;
        for (uint32_t n = 0; n < stream.getBlockCount() + 2; ++n) {
            SCOPED_TRACE(n);
            const uint32_t got = stream.readBlock(l.data(), r.data());
            if (soundEnded) {
                ASSERT_EQ(got, 0u) << "nothing after the end of the sound";
            }
            ASSERT_LE(got, blockFrames);
            ASSERT_EQ(l[blockFrames], 7.0f);
            ASSERT_EQ(r[blockFrames], 7.0f);
            if (got < blockFrames && !soundEnded) {
                soundEnded = true;
                if (ended && n < stream.getBlockCount()) ++*ended;
            }
        }
        stream.seekToBlock(stream.getBlockCount() / 2);
        ASSERT_LE(stream.readBlock(l.data(), r.data()), blockFrames);
        ASSERT_EQ(l[blockFrames], 7.0f);
    }
}

} // namespace TestSupport
