#include "Base/Audio/Streams/MP4AudioStream.h"

#include "Base/Audio/Streams/MediaDecoders.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <algorithm>
#include <cstdint>

namespace {

// The sample entry of DRM-protected iTunes audio, as libavformat reports
// the tag: the four characters in file order, first in the low byte.
constexpr uint32_t kDrmsTag = uint32_t('d') | uint32_t('r') << 8 | uint32_t('m') << 16 | uint32_t('s') << 24;

} // namespace

MP4AudioStream::MP4AudioStream() : LibavAudioStream(kClosedBlockFrames, SeekLog::Silent) {}

MP4AudioStream::~MP4AudioStream()
{
    close();
}

bool MP4AudioStream::open(const char16_t* path)
{
    close();
    m_encrypted = false;
    if (!path) return false;
    const MediaDecoderOpen serialised(MediaDecoderFamily::Mp4);
    if (!serialised) return false;
    LibavAudioReader& track = reader();
    if (!track.openContainer(Hcy::GP::FileName{Hcy::GP::String(path)}, LibavAudioReader::Container::Mp4)) return false;
    if (track.codecTag() == kDrmsTag) {
        m_encrypted = true;
        close();
        return false;
    }
    // The decoder has the last word on channels (an AAC stream may add its
    // second channel only there); a container that says more than two is
    // refused before anything is decoded.
    if (track.containerChannels() > 2 || !track.openDecoder() || track.channels() < 1 || track.channels() > 2) {
        close();
        return false;
    }
    beginReading(kBlockFrames, uint32_t(std::min<int64_t>(track.durationFrames() / kBlockFrames, UINT32_MAX / kBlockFrames)));
    return true;
}
