/*
 * Derives a stable file location from a 256-byte audio id. The id is reduced to four 32-bit words
 * by MD5's compression step; the low bits of the first word pick one of 128 sub-folders and all
 * four words are spelled out as the file name. The same id therefore leads to the same path on
 * every run, and any change to the constants, the zero-filling or the alphabet would make existing
 * files unreachable.
 */
#include "Base/Utils/Stripe/AnalysisFilePath.h"

#include <cstdio>
#include <cstring>

#include "Base/Utils/ByteKey256.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr uint32_t kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Bits must be 1 to 31, since a shift by 32 is undefined; the table above stays within 4 to 23.
uint32_t rotateLeft(uint32_t value, uint32_t bits) { return (value << bits) | (value >> (32 - bits)); }

// One MD5 compression of a 64-byte block, its words read little-endian.
void compress(BlockDigest& state, const uint8_t* block)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) | (uint32_t(block[4 * i + 2]) << 16)
               | (uint32_t(block[4 * i + 3]) << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f;
        uint32_t g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // The mask with 15 is a modulo 16, so each round visits all 16 words once in its own
            // order: step 16 takes word 1, step 17 word 6.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        const uint32_t next = b + rotateLeft(a + f + kSines[i] + m[g], kShifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state chains the blocks, so the result depends on their order. Unsigned
    // overflow wraps, as MD5 requires.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// 32 symbols, one for each 5-bit value. With a single letter case, names stay distinct on file
// systems that ignore case.
constexpr char16_t kDigestAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

String withTrailingSlash(const String& text)
{
    String out = text;
    if (out.empty() || out.back() != u'/') out += u'/';
    return out;
}

} // namespace

BlockDigest blockDigest(const uint8_t* bytes, size_t length)
{
    BlockDigest state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    size_t done = 0;
    // done never exceeds length, so the unsigned subtraction cannot wrap. For 100 bytes one block
    // is compressed here and 36 bytes are left for the zero-filled one.
    for (; length - done >= 64; done += 64) compress(state, bytes + done);
    // No MD5 padding: the rest, zero-filled to a whole block, is always
    // compressed, even when nothing is left.
    uint8_t last[64] = {};
    // The test also keeps memcpy from seeing a null pointer when the input is empty.
    if (length > done) std::memcpy(last, bytes + done, length - done);
    compress(state, last);
    return state;
}

String encodeDigestName(const BlockDigest& digest)
{
    String name;
    name.reserve(28);
    for (uint32_t word : digest) {
        // Seven steps of 5 bits cover all 32 bits, the last one holding just the top two. The word
        // 0x67452301 starts with "B" (value 1), then "Y" (value 24).
        for (int i = 0; i < 7; ++i) {
            name += kDigestAlphabet[word & 31];
            word >>= 5;
        }
    }
    return name;
}

FileName analysisFolder(const FileName& dataFolder, const String& kindName)
{
    if (dataFolder.isEmpty()) return FileName();
    // A data folder "/data" and the kind "Stripes" give "/data/Stripes/".
    return FileName(withTrailingSlash(dataFolder.fullPath()) + kindName + u"/");
}

bool analysisFilePath(const FileName& kindFolder, const ByteKey256& audioId, FileName& out, bool createFolders)
{
    if (kindFolder.isEmpty()) return false;
    const BlockDigest digest = blockDigest(audioId.data(), ByteKey256::kSize);
    char number[8];
    // The mask keeps the value within 0 to 127, so the text is exactly three digits, as the copy
    // of three characters below expects. A first word of 0x67452301 gives "001".
    std::snprintf(number, sizeof number, "%03i", int(digest[0] & 127));
    const String root = withTrailingSlash(kindFolder.fullPath());
    const FileName subFolder(root + String(number, number + 3) + u"/");
    if (createFolders) {
        const FileName rootFolder(root);
        // The root comes first because the sub-folder lies inside it. On failure the function
        // returns before out is assigned, so the caller's value stays as it was.
        if (!Hcy::GP::directoryExists(rootFolder) && !Hcy::GP::createDirectory(rootFolder)) return false;
        if (!Hcy::GP::directoryExists(subFolder) && !Hcy::GP::createDirectory(subFolder)) return false;
    }
    out = FileName(subFolder.fullPath() + encodeDigestName(digest));
    return true;
}
