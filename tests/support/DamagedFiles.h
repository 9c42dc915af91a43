#pragma once
// Damaged copies of a valid audio file, and the check every block reader
// must pass on them: it either refuses the file or reads full blocks, never
// writing past a block, to the end and beyond it and after a seek.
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
// Stream. One that opens must give `blockFrames` frames, and write nothing
// after them, for each announced block and two more, and a full block after
// a seek to its middle block. `opened` counts the files that opened. Call it
// inside ASSERT_NO_FATAL_FAILURE.
template <class Stream>
void readDamagedFiles(const TempDir& dir, const std::string& leaf, const std::vector<std::string>& files,
                      uint32_t blockFrames, size_t& opened)
{
    opened = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = dir.write(leaf, files[i]).string();
        Stream stream;
        if (!stream.open(Hcy::GP::W(path).c_str())) continue;
        ++opened;
        std::vector<float> l(blockFrames + 1, 7.0f), r(blockFrames + 1, 7.0f);
        for (uint32_t n = 0; n < stream.getBlockCount() + 2; ++n) {
            ASSERT_EQ(stream.readBlock(l.data(), r.data()), blockFrames);
            ASSERT_EQ(l[blockFrames], 7.0f);
            ASSERT_EQ(r[blockFrames], 7.0f);
        }
        stream.seekToBlock(stream.getBlockCount() / 2);
        ASSERT_EQ(stream.readBlock(l.data(), r.data()), blockFrames);
    }
}

} // namespace TestSupport
