#include "Base/Utils/Base91Codec.h"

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

// The in-memory decode gives what the storage decode gives, from narrow
// characters and from wide units alike (a wide unit counts by its low byte,
// as a byte-wise reader of the text sees it), and writes no further than
// the count and the one scratch byte after it.
TEST(Base91CodecTest, CharactersInMemoryDecodeAsTheStorageDecodes)
{
    std::mt19937 rng(17);
    Base91Codec codec;
    for (size_t size : {0u, 1u, 2u, 13u, 14u, 255u, 2000u, 20000u}) {
        SCOPED_TRACE(size);
        Bytes plain(size);
        for (uint8_t& b : plain) b = uint8_t(rng());
        const Coded e = run(codec, plain, &Base91Codec::encode);
        Bytes text(e.out.begin(), e.out.begin() + e.result);
        // Foreign characters here and there.
        Bytes spread;
        for (size_t i = 0; i < text.size(); ++i) {
            spread.push_back(text[i]);
            if (i % 5 == 2) spread.push_back(i % 2 ? '\n' : '-');
        }
        // Cut by one character: a text of either parity ends the other way.
        const Bytes cut = text.empty() ? text : Bytes(text.begin(), text.end() - 1);
        for (const Bytes& in : {text, spread, cut}) {
            const Coded expected = run(codec, in, &Base91Codec::decode);
            const Bytes want(expected.out.begin(), expected.out.begin() + expected.result);

            Bytes narrowOut(in.size() + 2, 0xEE);
            const size_t narrow = Base91Codec::decodeCharacters(reinterpret_cast<const char*>(in.data()), in.size(),
                                                                narrowOut.data());
            ASSERT_EQ(narrow, want.size());
            EXPECT_EQ(Bytes(narrowOut.begin(), narrowOut.begin() + std::ptrdiff_t(narrow)), want);
            EXPECT_EQ(narrowOut[in.size() + 1], 0xEE) << "nothing past the scratch byte";

            // Wide units: every third one with a high part over its byte.
            std::wstring wide;
            for (size_t i = 0; i < in.size(); ++i) wide += wchar_t(in[i] | (i % 3 == 0 ? 0x4100 : 0));
            Bytes wideOut(in.size() + 1);
            const size_t fromWide = Base91Codec::decodeCharacters(wide.data(), wide.size(), wideOut.data());
            ASSERT_EQ(fromWide, want.size());
            EXPECT_EQ(Bytes(wideOut.begin(), wideOut.begin() + std::ptrdiff_t(fromWide)), want);
        }
    }
}

// The text form the older layout settings need: each unit taken by its low
// byte, characters outside the alphabet skipped.
TEST(Base91CodecTest, TheTextFormDecodesByLowBytesAndSkipsForeignCharacters)
{
    struct Row {
        std::u16string text;
        std::string plain;
    };
    const Row rows[] = {
        {u"", ""},
        {u"%A", "A"},
        {u"fGC", "AB"},
        {u"f G\nC", "AB"},      // a blank and a line break skipped
        {u"\u4166GC", "AB"},    // 0x4166: its low byte is 'f'
        {u"'f'G'C'", "AB"},      // the apostrophe is no basE91 character
        {u"   ", ""},
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> out = decodeBase91(Hcy::GP::String(row.text));
        EXPECT_EQ(std::string(out.begin(), out.end()), row.plain);
    }
    // The stream form agrees with the codec and rewinds both storages.
    Base91Codec codec;
    const Bytes plain = bytesOf("<ListOfLayouts CurrentUsedLayout=\"default layout\"/>");
    const Coded encoded = run(codec, plain, &Base91Codec::encode);
    Bytes text(encoded.out.begin(), encoded.out.begin() + encoded.result);
    Hcy::GP::MemoryStorage input;
    input.attach(Hcy::GP::StorageModeRead, text.data(), uint32_t(text.size()));
    Hcy::GP::MemoryStorage output;
    output.allocateGrowing(Hcy::GP::StorageModeReadWrite, 307200, 1.5f);
    EXPECT_EQ(decodeBase91(input, output), plain.size());
    EXPECT_EQ(input.position(), 0u);
    EXPECT_EQ(output.position(), 0u);
    EXPECT_EQ(Bytes(output.data(), output.data() + plain.size()), plain);
    std::u16string wide(text.begin(), text.end());
    const std::vector<uint8_t> fromText = decodeBase91(Hcy::GP::String(wide));
    EXPECT_EQ(Bytes(fromText.begin(), fromText.end()), plain);
}

} // namespace
