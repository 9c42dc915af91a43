/*
 * Reads WAV data into one float vector per channel and writes such vectors back as 32-bit float
 * WAV. readWavFile() loads the whole file and hands it to decodeWav(), which walks the chunks,
 * checks the format and fills the result from the first data chunk. writeWavFile() goes the other
 * way through encodeWav(), which builds the complete file in memory first. Numbers are handled
 * byte by byte, so neither alignment nor the machine's byte order matters.
 */
#include "libs/qsa/WavFile.h"

#include <cstring>

#include "libs/gp/PosixIo.h"

namespace Hcy::QSA {

namespace {

// A test signal of a few minutes is far below this; anything larger is
// refused instead of filling the memory.
constexpr size_t kMaximumFileBytes = size_t(1) << 30;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void put16(std::string& s, uint16_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// Always returns false, so a caller can report and leave in one statement; why may be null.
bool fail(std::string* why, const char* reason)
{
    if (why) *why = reason;
    return false;
}

// Relies on decodeWav() having checked the format: a float is 32 bits wide, and default can only
// mean 32-bit integers.
float sampleAt(const uint8_t* p, uint32_t bits, bool isFloat)
{
    if (isFloat) {
        float f;
        const uint32_t word = le32(p);
        std::memcpy(&f, &word, sizeof f);
        return f;
    }
    switch (bits) {
    // 8-bit WAV samples are unsigned around 128: 0 gives -1.0, 128 gives 0 and 255 gives 127/128.
    case 8: return (float(p[0]) - 128.0f) / 128.0f;
    case 16: return float(int16_t(le16(p))) / 32768.0f;
    case 24: return float(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24)) / 2147483648.0f;
    default: return float(int32_t(le32(p))) / 2147483648.0f;
    }
}

} // namespace

// Resets out first and fills it only after the last check, so a refused file leaves it empty.
bool decodeWav(const uint8_t* bytes, size_t size, WavData& out, std::string* why)
{
    out = WavData{};
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return fail(why, "not a RIFF WAVE file");
    // The RIFF size may be wrong (files cut short, streams written without
    // it): the chunks are walked within the bytes we really have.
    size_t at = 12;
    bool haveFormat = false;
    uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0;
    // A whole chunk header must fit, which also keeps size - payload below from wrapping under
    // zero.
    while (at + 8 <= size) {
        const uint8_t* header = bytes + at;
        const uint32_t chunkSize = le32(header + 4);
        const size_t payload = at + 8;
        // Compares with the bytes left instead of adding chunkSize to a position, a sum that could
        // overflow where size_t has 32 bits.
        if (chunkSize > size - payload) return fail(why, "a chunk runs past the end of the file");
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (chunkSize < 16) return fail(why, "format chunk too short");
            const uint8_t* f = bytes + payload;
            format = le16(f);
            channels = le16(f + 2);
            rate = le32(f + 4);
            blockAlign = le16(f + 12);
            bits = le16(f + 14);
            // The extensible format keeps its real code in the sub-format field, 24 bytes into the
            // chunk.
            if (format == 0xFFFE) {
                if (chunkSize < 40) return fail(why, "extensible format chunk too short");
                format = le16(f + 24); // the sub-format's leading code
            }
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat) return fail(why, "data before the format chunk");
            const bool isFloat = format == 3;
            // Code 1 is integer PCM, 3 is IEEE float.
            if (!(format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) && !(isFloat && bits == 32))
                return fail(why, "unsupported sample format");
            if (channels == 0 || channels > 512) return fail(why, "bad channel count");
            if (rate == 0) return fail(why, "bad sample rate");
            // Not zero after the checks above, so the division below is sound.
            const uint32_t frameBytes = uint32_t(channels) * (bits / 8);
            // Samples padded to a wider container are refused: 24-bit stereo must have 6 bytes per
            // frame, not 8.
            if (blockAlign != frameBytes) return fail(why, "block alignment does not match the format");
            // An incomplete last frame is dropped: 10 bytes of 16-bit stereo give 2 frames.
            const uint64_t frames = chunkSize / frameBytes;
            out.sampleRate = rate;
            out.channels.assign(channels, std::vector<float>(size_t(frames)));
            const uint8_t* p = bytes + payload;
            for (uint64_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < channels; ++c, p += bits / 8) out.channels[c][i] = sampleAt(p, bits, isFloat);
            return true;
        }
        // Chunks are padded to an even size.
        at = payload + chunkSize + (chunkSize & 1);
    }
    return fail(why, haveFormat ? "no data chunk" : "no format chunk");
}

// When reading fails, out keeps its old content, since only decodeWav() resets it.
bool readWavFile(const std::string& path, WavData& out, std::string* why)
{
    std::string bytes;
    if (!Hcy::GP::readWholeFile(path.c_str(), bytes, kMaximumFileBytes + 1)) return fail(why, "cannot read the file");
    if (bytes.size() > kMaximumFileBytes) return fail(why, "file too large");
    return decodeWav(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, why);
}

std::string encodeWav(const WavData& data)
{
    const uint32_t channels = uint32_t(data.channels.size());
    const uint64_t frames = data.frames();
    const uint64_t dataBytes = frames * channels * 4;
    std::string s;
    s.reserve(size_t(44 + dataBytes));
    s += "RIFF";
    // Counts what follows this field: the 44 header bytes less the first 8, plus the samples. One
    // second of stereo at 48000 gives 384000 + 36.
    put32(s, uint32_t(36 + dataBytes));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 3); // IEEE float
    put16(s, uint16_t(channels));
    put32(s, data.sampleRate);
    // Bytes per second, then bytes per frame: 384000 and 8 for stereo at 48000.
    put32(s, data.sampleRate * channels * 4);
    put16(s, uint16_t(channels * 4));
    put16(s, 32);
    s += "data";
    // A multiple of 4, so the chunk needs no padding byte.
    put32(s, uint32_t(dataBytes));
    for (uint64_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            const std::vector<float>& channel = data.channels[c];
            // A channel shorter than the frame count is filled up with silence, which keeps the
            // interleaving intact.
            const float sample = i < channel.size() ? channel[size_t(i)] : 0.0f;
            uint32_t word;
            std::memcpy(&word, &sample, sizeof word);
            put32(s, word);
        }
    return s;
}

// The encoded copy exists in memory beside data until the write is done.
bool writeWavFile(const std::string& path, const WavData& data)
{
    return Hcy::GP::replaceFileContents(path, encodeWav(data), 0644);
}

} // namespace Hcy::QSA
