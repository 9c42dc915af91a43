#include "Base/Database/AudioFileTags/Base91Codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "libs/gp/MemoryStorage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs one direction of the codec on memory: the input as an exact buffer,
// the output into a growing one. The storages are checked to be rewound.
struct Coded {
    uint32_t result = 0;
    Bytes out;
};

template <class Direction>
Coded run(Base91Codec& codec, Bytes in, Direction direction)
{
    Hcy::GP::MemoryStorage input;
    input.attach(Hcy::GP::StorageModeRead, in.empty() ? nullptr : in.data(), uint32_t(in.size()));
    Hcy::GP::MemoryStorage output;
    output.allocateGrowing(Hcy::GP::StorageModeReadWrite, 64, 1.0f);
    Coded r;
    r.result = (codec.*direction)(input, output);
    EXPECT_EQ(input.position(), 0u);
    EXPECT_EQ(output.position(), 0u);
    // What was written: the output was rewound, so its length is unknown
    // to the storage; the count (and the zero byte after text) bound it.
    r.out.assign(output.data(), output.data() + output.capacity());
    return r;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Base91CodecTest, KnownTextsAndTheZeroByteAfterThem)
{
    Base91Codec codec;
    struct Row {
        std::string plain;
        std::string encoded;
    };
    // Worked by hand from the published algorithm: 'A' (65) leaves 8 bits,
    // written as alphabet[65] and alphabet[0]; "AB" takes 13 bits
    // (0x4241 & 8191 = 577 > 88): alphabet[577 % 91], alphabet[577 / 91],
    // then the 3 bits left (2) as one character.
    for (const Row& row : {Row{"", ""}, Row{"A", "%A"}, Row{"AB", "fGC"}}) {
        SCOPED_TRACE(row.plain);
        const Coded e = run(codec, bytesOf(row.plain), &Base91Codec::encode);
        EXPECT_EQ(e.result, row.encoded.size());
        EXPECT_EQ(std::string(e.out.begin(), e.out.begin() + e.result), row.encoded);
        EXPECT_EQ(e.out[e.result], 0) << "a zero byte ends the text";
        const Coded d = run(codec, bytesOf(row.encoded), &Base91Codec::decode);
        EXPECT_EQ(d.result, row.plain.size());
        EXPECT_EQ(std::string(d.out.begin(), d.out.begin() + d.result), row.plain);
    }
}

TEST(Base91CodecTest, RandomBuffersRoundTripAndForeignCharactersAreSkipped)
{
    std::mt19937 rng(91);
    Base91Codec codec; // one codec for every call: each leaves it reset
    for (size_t size : {1u, 2u, 3u, 13u, 14u, 255u, 4096u, 4097u, 20000u}) {
        SCOPED_TRACE(size);
        Bytes plain(size);
        for (uint8_t& b : plain) b = uint8_t(rng());
        const Coded e = run(codec, plain, &Base91Codec::encode);
        // At most 16 bits per 13 bits of input, plus a last pair.
        EXPECT_LE(e.result, (size * 8 + 12) / 13 * 2);
        Bytes text(e.out.begin(), e.out.begin() + e.result);
        for (uint8_t c : text) EXPECT_TRUE(c > 32 && c < 127 && c != '-' && c != '\\' && c != '\'') << int(c);

        // Line breaks, blanks and the terminating zero between the
        // characters change nothing.
        Bytes spread;
        for (size_t i = 0; i < text.size(); ++i) {
            spread.push_back(text[i]);
            if (i % 7 == 3) spread.push_back('\n');
            if (i % 11 == 5) spread.push_back(' ');
        }
        spread.push_back(0);
        for (const Bytes& in : {text, spread}) {
            const Coded d = run(codec, in, &Base91Codec::decode);
            ASSERT_EQ(d.result, size);
            EXPECT_EQ(Bytes(d.out.begin(), d.out.begin() + d.result), plain);
        }
    }
}

} // namespace
