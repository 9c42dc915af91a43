#include "Base/Utils/Stripe/AnalysisFilePath.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "Base/Utils/ByteKey256.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "tests/support/TempDir.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

ByteKey256 randomKey(uint32_t seed)
{
    std::mt19937 random(seed);
    ByteKey256 key;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) key.setByte(i, uint8_t(random()));
    return key;
}

// The message with MD5's padding: 0x80, zeros, the bit length (u64 LE).
std::vector<uint8_t> md5Padded(const uint8_t* bytes, size_t length)
{
    std::vector<uint8_t> out(bytes, bytes + length);
    out.push_back(0x80);
    while (out.size() % 64 != 56) out.push_back(0);
    const uint64_t bits = uint64_t(length) * 8;
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
    return out;
}

BlockDigest wordsOfMd5(const uint8_t* bytes, size_t length)
{
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes, length, md, &size, EVP_md5(), nullptr);
    BlockDigest words{};
    for (int w = 0; w < 4; ++w)
        words[w] = uint32_t(md[4 * w]) | (uint32_t(md[4 * w + 1]) << 8) | (uint32_t(md[4 * w + 2]) << 16)
                   | (uint32_t(md[4 * w + 3]) << 24);
    return words;
}

TEST(BlockDigestTest, CompressesLikeMd5ButWithoutPadding)
{
    // Fed MD5's own padded message, cut before the zero bytes that the
    // digest's zero fill restores, the compression must give MD5 itself.
    const uint8_t abc[] = {'a', 'b', 'c'};
    std::vector<uint8_t> padded = md5Padded(abc, 3);
    EXPECT_EQ(blockDigest(padded.data(), 57), (BlockDigest{0x98500190u, 0xb04fd23cu, 0x7d3f96d6u, 0x727fe128u}));

    const ByteKey256 key = randomKey(7);
    padded = md5Padded(key.data(), 256);
    size_t last = padded.size();
    while (padded[last - 1] == 0) --last;
    EXPECT_EQ(blockDigest(padded.data(), last), wordsOfMd5(key.data(), 256));
    // The 256-byte id itself: four data blocks and one zero block, so it is
    // not the MD5 of the same bytes.
    EXPECT_NE(blockDigest(key.data(), 256), wordsOfMd5(key.data(), 256));
    // Five compressions: 256 bytes digest like the same bytes followed by
    // 63 zeros (the zero fill completes the fifth block either way), but not
    // like them followed by a whole zero block (a sixth compression).
    std::vector<uint8_t> withZeros(key.data(), key.data() + 256);
    withZeros.resize(320, 0);
    EXPECT_EQ(blockDigest(key.data(), 256), blockDigest(withZeros.data(), 319));
    EXPECT_NE(blockDigest(key.data(), 256), blockDigest(withZeros.data(), 320));
    // Nothing at all still compresses one (zero) block.
    const uint8_t zeros[64] = {};
    EXPECT_EQ(blockDigest(nullptr, 0), blockDigest(zeros, 63));
    EXPECT_NE(blockDigest(zeros, 0), wordsOfMd5(zeros, 0));
}

TEST(EncodeDigestNameTest, SevenCharactersPerWordFromTheLowBitsUp)
{
    EXPECT_EQ(encodeDigestName({0, 0, 0, 0}), String(u"AAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    // 31 is "5"; the top two bits of a word give the seventh character.
    EXPECT_EQ(encodeDigestName({0xFFFFFFFFu, 1u, 32u, 0x40000000u}).substr(0, 7), String(u"555555D"));
    EXPECT_EQ(encodeDigestName({0xFFFFFFFFu, 1u, 32u, 0x40000000u}).substr(7), String(u"BAAAAAA" u"ABAAAAA" u"AAAAAAB"));

    for (uint32_t seed = 1; seed < 200; ++seed) {
        const ByteKey256 key = randomKey(seed);
        const String name = encodeDigestName(blockDigest(key.data(), 256));
        ASSERT_EQ(name.size(), 28u);
        for (char16_t c : name) EXPECT_TRUE((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'5'));
        for (size_t position : {6u, 13u, 20u, 27u}) EXPECT_TRUE(name[position] >= u'A' && name[position] <= u'D');
    }
}

TEST(AnalysisFilePathTest, SubFolderIsTheLowSevenBitsOfTheFirstWord)
{
    const FileName kindFolder(String(u"/data/Stripes/"));
    std::set<String> folders;
    for (uint32_t seed = 1; seed < 2000; ++seed) {
        const ByteKey256 key = randomKey(seed);
        const BlockDigest digest = blockDigest(key.data(), 256);
        FileName path;
        ASSERT_TRUE(analysisFilePath(kindFolder, key, path, false));
        char expected[64];
        std::snprintf(expected, sizeof expected, "/data/Stripes/%03u/", digest[0] & 127);
        const String folder = path.fullPath().substr(0, 18);
        EXPECT_EQ(folder, String(expected, expected + 18));
        EXPECT_EQ(path.fullPath().substr(18), encodeDigestName(digest));
        folders.insert(folder);
    }
    // Every id maps to one of 128 folders, "000" to "127", and they all occur.
    EXPECT_EQ(folders.size(), 128u);
    EXPECT_EQ(*folders.begin(), String(u"/data/Stripes/000/"));
    EXPECT_EQ(*folders.rbegin(), String(u"/data/Stripes/127/"));
}

TEST(AnalysisFilePathTest, FoldersAreCreatedOnlyWhenAskedAndOnlyTheLastLevels)
{
    TestSupport::TempDir dir;
    const FileName data(Hcy::GP::pathFromNative(dir.str()) + u"/");
    const FileName stripes = analysisFolder(data, u"Stripes");
    EXPECT_EQ(stripes.fullPath(), data.fullPath() + u"Stripes/");
    EXPECT_TRUE(analysisFolder(FileName(), u"Stripes").isEmpty());

    const ByteKey256 key = randomKey(3);
    FileName path;
    EXPECT_TRUE(analysisFilePath(stripes, key, path, false));
    EXPECT_FALSE(Hcy::GP::directoryExists(stripes));
    EXPECT_TRUE(analysisFilePath(stripes, key, path, true));
    EXPECT_TRUE(Hcy::GP::directoryExists(FileName(path, 2)));

    // A kind folder whose parent is missing is not made with its parents.
    const FileName deep = analysisFolder(FileName(data.fullPath() + u"missing/"), u"Transients");
    EXPECT_FALSE(analysisFilePath(deep, key, path, true));
    EXPECT_FALSE(analysisFilePath(FileName(), key, path, false));
}

} // namespace
