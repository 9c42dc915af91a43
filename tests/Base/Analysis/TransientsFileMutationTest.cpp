// Damaged and foreign transients files against their reader and the BPM
// detection that uses what it reads: cuts, flips, garbage appended, the kind
// byte, the id length, the version, the list count and the onset counts set
// to 0, odd values, counts beyond the file and the ends of the 32-bit range,
// and onsets set to NaN, infinities, huge, negative and out-of-order times.
// A read either is refused with the caller's lists untouched or gives lists
// the file holds; the detection on them ends with a finite tempo or a
// refusal (scripts/test runs this file under AddressSanitizer and
// UndefinedBehaviorSanitizer: no read outside the file's bytes, no
// allocation a count asks for beyond them).

#include "Base/Analysis/TransientsFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "Base/Analysis/BpmDetection.h"
#include "Base/Analysis/TransientList.h"
#include "Base/Utils/ByteKey256.h"
#include "libs/gp/FileName.h"
#include "tests/support/TempDir.h"
#include "tests/support/MutationSeries.h"

namespace {

using Bytes = std::string;

constexpr int32_t kMutations = 1200;

void setLe32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
}

uint32_t le32(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + size_t(i)])) << (8 * i);
    return v;
}

void setDouble(Bytes& b, size_t at, double v)
{
    std::memcpy(&b[at], &v, 8);
}

TEST(TransientsFileMutationTest, DamagedFilesAreRefusedOrReadAsTheyAreAndTheDetectionEnds)
{
    TestSupport::TempDir data{TestSupport::TempDir::inMemory};
    ASSERT_TRUE(initTransientsFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(data.path().string()) + u"/")));
    ByteKey256 id;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) id.setByte(i, uint8_t(i * 7 + 1));

    // Kicks every 500 ms (120 BPM) and hats between them.
    TransientList lists[TransientList::kBands];
    lists[0].resize(40);
    lists[1].resize(61);
    for (int32_t i = 0; i < 40; ++i) lists[0][i] = 100.0 + 500.0 * i;
    for (int32_t i = 0; i < 61; ++i) lists[1][i] = 350.0 + 250.0 * i;
    ASSERT_TRUE(writeTransientsFile(id, lists));
    Hcy::GP::FileName name;
    ASSERT_TRUE(transientsFilePath(id, name, false));
    const std::filesystem::path path(Hcy::GP::pathToNative(name.fullPath()));
    const Bytes good = TestSupport::TempDir::read(path);
    // Kind, id length, id, version, list count, then the two lists.
    constexpr size_t kVersion = 1 + 4 + ByteKey256::kSize, kLists = kVersion + 1, kFirst = kLists + 4;
    const size_t second = kFirst + 4 + 40 * 8;
    ASSERT_EQ(good.size(), second + 4 + 61 * 8);
    ASSERT_EQ(le32(good, kFirst), 40u);
    ASSERT_EQ(le32(good, second), 61u);
    const size_t words[] = {1, kLists, kFirst, second};

    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const uint32_t interesting[] = {0, 1, 2, 3, 39, 40, 41, 60, 61, 62, 0x1FFFFFFF, 0x20000000, 0x7FFFFFFF,
                                    0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    const double times[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 1e300, -1e300, -5.0, 0.0, 4.9e-324,
                            std::numeric_limits<double>::max(), 1e15};
    const int32_t mutations = MutationSeries::count(kMutations);
    int32_t refused = 0, read = 0;
    for (int32_t n = 0; n < mutations; ++n) {
        SCOPED_TRACE("mutation " + std::to_string(n));
        Bytes bytes = good;
        for (uint32_t changes = 1 + rng() % 2; changes > 0; --changes) {
            if (bytes.size() < second + 8) break;
            switch (rng() % 7) {
            case 0: bytes.resize(rng() % bytes.size()); break;
            case 1:
                for (uint32_t i = 0, flips = 1 + rng() % 4; i < flips; ++i) bytes[rng() % bytes.size()] ^= char(1 + rng() % 255);
                break;
            case 2: {
                const size_t at = words[rng() % std::size(words)];
                const uint32_t old = le32(bytes, at);
                const uint32_t choices[] = {old + 1, old - 1, old * 2, uint32_t(rng()), interesting[rng() % std::size(interesting)]};
                setLe32(bytes, at, choices[rng() % std::size(choices)]);
                break;
            }
            case 3: bytes[rng() % 2 ? 0 : kVersion] = char(rng() % 6); break; // kind or version
            case 4: { // onsets damaged: not numbers, out of range, out of order
                const bool high = rng() % 2;
                const size_t at = high ? second + 4 + 8 * (rng() % 61) : kFirst + 4 + 8 * (rng() % 40);
                setDouble(bytes, at, times[rng() % std::size(times)]);
                break;
            }
            case 5:
                for (uint32_t i = 0, extra = 1 + rng() % 64; i < extra; ++i) bytes += char(rng());
                break;
            default: setLe32(bytes, rng() % (bytes.size() - 3), interesting[rng() % std::size(interesting)]); break;
            }
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

        TransientList out[TransientList::kBands];
        for (TransientList& list : out) {
            list.resize(1);
            list[0] = 42.0;
        }
        ByteKey256 stored;
        if (!readTransientsFile(id, out, &stored)) {
            ++refused;
            for (const TransientList& list : out) {
                ASSERT_EQ(list.count(), 1);
                ASSERT_EQ(list[0], 42.0);
            }
            continue;
        }
        ++read;
        uint64_t onsets = 0;
        for (const TransientList& list : out) onsets += uint64_t(list.count());
        ASSERT_LE(onsets * 8, bytes.size()) << "onsets the file cannot hold";
        // The detection on whatever the file held: a tempo in range or none.
        double bpm = 0.0, offset = 0.0;
        if (!out[TransientList::kLow].empty() && detectBpm(false, out[TransientList::kLow], bpm, offset)) {
            ASSERT_TRUE(std::isfinite(bpm) && bpm > 0.0) << bpm;
            ASSERT_TRUE(std::isfinite(offset)) << offset;
        }
    }
    EXPECT_GT(refused, mutations / 5);
    EXPECT_GT(read, mutations / 5);
}

} // namespace
