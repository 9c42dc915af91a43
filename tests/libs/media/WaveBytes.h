#pragma once
// Bytes of RIFF/WAVE files built by the tests themselves, field by field, so
// that every header can be made as broken as a test needs.
#include <cstdint>
#include <string>

namespace WaveBytes {

inline void putLe16(std::string& out, uint32_t v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

inline void putLe32(std::string& out, uint32_t v)
{
    putLe16(out, v & 0xFFFF);
    putLe16(out, v >> 16);
}

inline void putLe24(std::string& out, uint32_t v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
    out += char((v >> 16) & 0xFF);
}

// id, little-endian size (the payload's unless given), payload, and a 0 pad
// byte after an odd payload when asked.
inline std::string chunk(const std::string& id, const std::string& payload, bool pad = true, int64_t size = -1)
{
    std::string out = id;
    putLe32(out, size < 0 ? uint32_t(payload.size()) : uint32_t(size));
    out += payload;
    if (pad && (payload.size() & 1)) out += '\0';
    return out;
}

// The 16-byte format record; block align and byte rate worked out unless given.
inline std::string fmtPayload(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits, int64_t blockAlign = -1)
{
    const uint32_t align = blockAlign < 0 ? channels * ((bits + 7) / 8) : uint32_t(blockAlign);
    std::string out;
    putLe16(out, tag);
    putLe16(out, channels);
    putLe32(out, rate);
    putLe32(out, rate * align);
    putLe16(out, align);
    putLe16(out, bits);
    return out;
}

// The 40-byte WAVE_FORMAT_EXTENSIBLE record (tag 0xFFFE) whose sub-format
// GUID carries `subTag` on the standard base GUID, as sox and ffmpeg write
// it; a `foreignGuid` sub-format is one of a format of its own.
inline std::string extensiblePayload(uint32_t subTag, uint32_t channels, uint32_t rate, uint32_t bits,
                                     uint32_t validBits, bool foreignGuid = false)
{
    std::string out = fmtPayload(0xFFFE, channels, rate, bits);
    putLe16(out, 22);        // cbSize
    putLe16(out, validBits);
    putLe32(out, channels == 1 ? 0x4 : 0x3); // front centre, or front left and right
    putLe16(out, subTag);
    const unsigned char base[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    for (unsigned char b : base) out += char(foreignGuid ? b ^ 0x5A : b);
    return out;
}

inline std::string riff(const std::string& body, int64_t size = -1)
{
    std::string out = "RIFF";
    putLe32(out, size < 0 ? uint32_t(4 + body.size()) : uint32_t(size));
    out += "WAVE";
    out += body;
    return out;
}

inline std::string wav(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits, const std::string& data,
                       int64_t blockAlign = -1)
{
    return riff(chunk("fmt ", fmtPayload(tag, channels, rate, bits, blockAlign)) + chunk("data", data));
}

// 16-bit stereo frames: left = i, right = -i.
inline std::string ramp16(uint32_t frames)
{
    std::string out;
    for (uint32_t i = 0; i < frames; ++i) {
        putLe16(out, uint16_t(int16_t(i)));
        putLe16(out, uint16_t(int16_t(-int32_t(i))));
    }
    return out;
}

} // namespace WaveBytes
