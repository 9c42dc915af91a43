#pragma once
// RIFF WAVE files for the null device: read whole into per-channel floats
// (integer PCM of 8, 16, 24 or 32 bits and 32-bit float, also in the
// extensible form), written as 32-bit float. Every size and count in a file
// is checked against what the file holds before it is used.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Hcy::QSA {

struct WavData {
    uint32_t sampleRate = 0;
    // One vector per channel, all of the same length.
    std::vector<std::vector<float>> channels;

    uint64_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

// False, with a short reason in `why` when given, when the bytes are not a
// WAVE file this reader can take.
bool decodeWav(const uint8_t* bytes, size_t size, WavData& out, std::string* why = nullptr);
bool readWavFile(const std::string& path, WavData& out, std::string* why = nullptr);

// The file as 32-bit float samples (format 3), channels interleaved.
std::string encodeWav(const WavData& data);
// Written through a temporary beside the file and renamed over it; false
// (the old file kept) when that fails.
bool writeWavFile(const std::string& path, const WavData& data);

} // namespace Hcy::QSA
