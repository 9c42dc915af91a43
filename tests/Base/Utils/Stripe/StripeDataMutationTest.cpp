// Damaged and foreign stripe files against their reader: cuts, flips,
// garbage appended, the kind byte, the code, the version, the gamma and the
// row, bin and frame counts set to 0, odd values, counts beyond the file and
// the ends of the 32-bit range. A read either is refused with the caller's
// stripe untouched or gives a stripe the file holds: counts above 0, rows a
// power of two, every entry finite within 0 .. 1 (scripts/test runs this
// file under AddressSanitizer and UndefinedBehaviorSanitizer: no read
// outside the file's bytes, no allocation a count asks for beyond them).

#include "Base/Utils/Stripe/StripeData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "libs/gp/FileName.h"
#include "tests/support/TempDir.h"
#include "tests/support/MutationSeries.h"

namespace {

using Bytes = std::string;

constexpr int32_t kMutations = 3000;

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

class StripeDataMutationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StripeStore::initStripeFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(m_dir.path().string()) + u"/")));
    }
    void TearDown() override { StripeStore::releaseStripeListenerLock(); }

    TestSupport::TempDir m_dir{TestSupport::TempDir::inMemory};
};

TEST_F(StripeDataMutationTest, DamagedFilesAreRefusedOrReadAsStripesTheyHold)
{
    ByteKey256 id;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) id.setByte(i, uint8_t(i * 3 + 5));
    StripeData stripe;
    ASSERT_TRUE(stripe.setDimensions(100, 6, 512)); // 128 rows stored
    for (int32_t r = 0; r < 100; ++r)
        for (int32_t b = 0; b < 6; ++b) stripe.row(r)[b] = StripeEntry{0.01f * float(r), 0.1f * float(b), 0.5f, 1.0f};
    ASSERT_TRUE(StripeData::writeFile(id, stripe));
    Hcy::GP::FileName name;
    ASSERT_TRUE(StripeStore::stripeFilePath(id, name, false));
    const std::filesystem::path path(Hcy::GP::pathToNative(name.fullPath()));
    const Bytes good = TestSupport::TempDir::read(path);
    // Kind, id length, id, then code, version, gamma, rows, bins, frames per row.
    constexpr size_t kData = 1 + 4 + ByteKey256::kSize;
    ASSERT_EQ(good.size(), kData + 24 + 128 * 6 * 4);
    ASSERT_EQ(le32(good, kData), StripeData::kCode);
    const size_t words[] = {1, kData, kData + 4, kData + 8, kData + 12, kData + 16, kData + 20};

    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const uint32_t interesting[] = {0,          1,          2,          3,          6,          7,          127,
                                    128,        129,        0x3F800000, 0x40600000, 0x7F800000, 0x7FC00000, 0xFF800000,
                                    0x00000001, 0x40000000, 0x40000001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const int32_t mutations = MutationSeries::count(kMutations);
    int32_t refused = 0, read = 0;
    for (int32_t n = 0; n < mutations; ++n) {
        SCOPED_TRACE("mutation " + std::to_string(n));
        Bytes bytes = good;
        for (uint32_t changes = 1 + rng() % 2; changes > 0; --changes) {
            if (bytes.size() < kData + 24) break;
            switch (rng() % 6) {
            case 0: bytes.resize(rng() % bytes.size()); break;
            case 1:
                for (uint32_t i = 0, flips = 1 + rng() % 4; i < flips; ++i) bytes[rng() % bytes.size()] ^= char(1 + rng() % 255);
                break;
            case 2:
            case 3: {
                const size_t at = words[rng() % std::size(words)];
                const uint32_t old = le32(bytes, at);
                const uint32_t choices[] = {old + 1, old - 1, old * 2, old / 2, uint32_t(rng()), interesting[rng() % std::size(interesting)]};
                setLe32(bytes, at, choices[rng() % std::size(choices)]);
                break;
            }
            case 4:
                if (rng() % 2) bytes[0] = char(rng() % 8);
                else
                    for (uint32_t i = 0, extra = 1 + rng() % 64; i < extra; ++i) bytes += char(rng());
                break;
            default: setLe32(bytes, rng() % (bytes.size() - 3), interesting[rng() % std::size(interesting)]); break;
            }
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

        StripeData out;
        ASSERT_TRUE(out.setDimensions(2, 3, 4));
        out.row(1)[2].low = 0.25f;
        ByteKey256 stored;
        if (!StripeData::readFile(id, out, &stored)) {
            ++refused;
            ASSERT_EQ(out.rowCount(), 2);
            ASSERT_EQ(out.binCount(), 3);
            ASSERT_EQ(out.framesPerRow(), 4);
            ASSERT_EQ(out.row(1)[2].low, 0.25f);
            continue;
        }
        ++read;
        ASSERT_GT(out.rowCount(), 0);
        ASSERT_EQ(out.rowCount() & (out.rowCount() - 1), 0) << "rows a power of two";
        ASSERT_EQ(out.rowMask(), out.rowCount() - 1);
        ASSERT_GT(out.binCount(), 0);
        ASSERT_GT(out.framesPerRow(), 0);
        // The stored rows (at least half the row count) came from the file.
        ASSERT_LE(uint64_t(out.rowCount() / 2 + 1) * uint64_t(out.binCount()) * 4, bytes.size());
        for (int32_t r = 0; r < out.rowCount(); ++r)
            for (int32_t b = 0; b < out.binCount(); ++b) {
                const StripeEntry& e = out.row(r)[b];
                for (float v : {e.coverage, e.low, e.mid, e.high}) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f) << v;
            }
    }
    EXPECT_GT(refused, mutations / 5);
    EXPECT_GT(read, mutations / 5);
}

} // namespace
