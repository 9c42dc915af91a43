/*
 * Packs three bytes at a time into a 24-bit group and writes it as four 6-bit indices into the
 * alphabet.
 */
#include "libs/gp/Base64.h"

#include <cstdint>

namespace Hcy::GP {

std::string toBase64(const void* bytes, size_t length)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (!bytes || length == 0) return out;
    const auto* in = static_cast<const uint8_t*>(bytes);
    // Rounds up to whole groups, padding included: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    // One or two bytes left: their bits, zero-filled, then the padding.
    if (const size_t rest = length - i; rest > 0) {
        // The single byte 0x4D makes the group 0x4D0000, whose indices 19 and 16 give "TQ==".
        const uint32_t group = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace Hcy::GP
