#include "libs/media/MP3FrameHeader.h"

namespace Hcy::MEDIA {

namespace {

// Layer III bitrates in kbit/s by index 1..14 (0 and 15 are refused).
constexpr uint16_t kBitratesMpeg1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr uint16_t kBitratesMpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// Sample rates by index 0..2 for MPEG-1, MPEG-2 and MPEG-2.5.
constexpr uint32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

} // namespace

bool parseMP3FrameHeader(uint32_t header, MP3FrameHeader& frame, uint32_t maxPayload)
{
    const uint32_t version = (header >> 19) & 3;
    const uint32_t layer = (header >> 17) & 3;
    const uint32_t bitrateIndex = (header >> 12) & 15;
    const uint32_t rateIndex = (header >> 10) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;

    const bool mpeg1 = version == 3;
    const uint32_t family = mpeg1 ? 0 : (version == 2 ? 1 : 2);
    MP3FrameHeader parsed;
    parsed.samplesPerFrame = mpeg1 ? 1152 : 576;
    parsed.sampleRate = kRates[family][rateIndex];
    parsed.bitrate = uint32_t(mpeg1 ? kBitratesMpeg1[bitrateIndex] : kBitratesMpeg2[bitrateIndex]) * 1000;
    parsed.channels = isMonoMP3Header(header) ? 1 : 2;
    parsed.length = parsed.samplesPerFrame / 8 * parsed.bitrate / parsed.sampleRate + ((header >> 9) & 1);
    // The tables keep every frame far below the limit (1441 bytes at most);
    // the check guards the payload buffer should they ever grow.
    if (parsed.length <= 4 || parsed.payload() > maxPayload) return false;
    frame = parsed;
    return true;
}

} // namespace Hcy::MEDIA
