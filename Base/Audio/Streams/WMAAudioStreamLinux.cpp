/*
 * Opens an ASF file for block-wise decoding through the libav base class. Opening first parses the
 * ASF header by hand for duration and the seekable flag, then lets the shared reader open the
 * container and decoder, and last derives frame count, length and block count from both sources.
 * Closing puts the title, bitrate and length fields back to their empty values, and opening starts
 * with it, so a failed open leaves nothing of the previous track.
 */
#include "Base/Audio/Streams/WMAAudioStreamLinux.h"

#include "Base/Audio/Streams/MediaDecoders.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// GUIDs as they are stored (the first three fields little-endian).
constexpr unsigned char kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr unsigned char kFilePropertiesObject[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                     0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Header object: GUID, size, object count, two reserved bytes.
constexpr uint64_t kHeaderObjectBytes = 30;
// Any object: GUID and size.
constexpr uint64_t kObjectHeaderBytes = 24;
// File properties: play duration, send duration, preroll (ms) and flags
// follow the file id, file size, creation date and packet count.
constexpr uint64_t kFilePropertiesBytes = 104;
// Offsets count from the start of the object, its 24-byte GUID and size included.
constexpr uint32_t kPlayDurationAt = 64;
constexpr uint32_t kPrerollAt = 80;
constexpr uint32_t kFlagsAt = 88;
constexpr uint32_t kSeekableFlag = 0x2;

uint64_t little64(const unsigned char* p)
{
    uint64_t v = 0;
    // Starts at the top byte, so p[0] ends lowest: 1E 00 00 00 00 00 00 00 gives 30.
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

uint32_t little32(const unsigned char* p)
{
    // Each byte is widened before its shift; as a promoted int, a p[3] of 0x80 or more would shift
    // into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

bool WMAAudioStreamLinux::readAsfFileProperties(const Hcy::GP::FileName& name, AsfFileProperties& properties)
{
    Hcy::GP::FileStream file;
    if (!file.open(name, Hcy::GP::StorageModeRead)) return false;
    Hcy::GP::FileStorage& storage = file.file();
    const uint64_t fileSize = uint64_t(std::max<int64_t>(0, storage.getSize()));
    unsigned char bytes[kFilePropertiesBytes];
    if (storage.read(bytes, kHeaderObjectBytes) != kHeaderObjectBytes || std::memcmp(bytes, kHeaderObject, 16) != 0)
        return false;
    // The header's objects lie inside it, and it inside the file.
    const uint64_t headerEnd = little64(bytes + 16);
    if (headerEnd < kHeaderObjectBytes || headerEnd > fileSize) return false;
    uint64_t at = kHeaderObjectBytes;
    while (at + kObjectHeaderBytes <= headerEnd) {
        storage.seek64(int64_t(at), Hcy::GP::SeekFromStart);
        if (storage.read(bytes, kObjectHeaderBytes) != kObjectHeaderBytes) return false;
        const uint64_t size = little64(bytes + 16);
        // The lower bound makes every step advance, so a size of 0 cannot loop forever. The loop
        // condition keeps headerEnd - at from wrapping.
        if (size < kObjectHeaderBytes || size > headerEnd - at) return false;
        if (std::memcmp(bytes, kFilePropertiesObject, 16) == 0) {
            if (size < kFilePropertiesBytes) return false;
            // Continues where the 24-byte read stopped, so the buffer holds the object from its
            // first byte.
            if (storage.read(bytes + kObjectHeaderBytes, kFilePropertiesBytes - kObjectHeaderBytes)
                != kFilePropertiesBytes - kObjectHeaderBytes)
                return false;
            const uint64_t play = little64(bytes + kPlayDurationAt);
            // Milliseconds become the 100 ns units of the play duration, which includes the
            // preroll: 50000000 with a preroll of 3000 ms leaves 20000000, or 2 seconds.
            const uint64_t preroll = little64(bytes + kPrerollAt) * 10000;
            properties.duration = play > preroll ? play - preroll : 0;
            properties.seekable = (little32(bytes + kFlagsAt) & kSeekableFlag) != 0;
            return true;
        }
        at += size;
    }
    return false;
}

WMAAudioStreamLinux::WMAAudioStreamLinux() : LibavAudioStream(kBlockFrames, SeekLog::Trace), m_title(u"Untitled") {}

WMAAudioStreamLinux::~WMAAudioStreamLinux()
{
    close();
}

void WMAAudioStreamLinux::close()
{
    LibavAudioStream::close();
    m_title = u"Untitled";
    m_bitrate = -1;
    m_unitsPerFrame = 0.0;
    m_totalFrames = 0;
    m_lengthSeconds = 0.0;
}

bool WMAAudioStreamLinux::open(const char16_t* path)
{
    close();
    if (!path) return false;
    // Stays in scope until open returns, so it spans the container and decoder setup below.
    const MediaDecoderOpen serialised(MediaDecoderFamily::Wma);
    if (!serialised) return false;
    const Hcy::GP::FileName name{Hcy::GP::String(path)};
    AsfFileProperties properties;
    if (!readAsfFileProperties(name, properties) || !properties.seekable) return false;
    LibavAudioReader& track = reader();
    if (!track.openContainer(name, LibavAudioReader::Container::Asf) || track.bitrate() <= 0 || !track.openDecoder()) {
        close();
        return false;
    }
    const uint32_t rate = track.sampleRate();
    m_unitsPerFrame = 10000000.0 / double(rate);
    // Capped while still a double, because converting a value beyond uint32_t is undefined. At
    // 44100 Hz, 20000000 units make about 88200 frames.
    const double total = std::min(double(properties.duration) / m_unitsPerFrame, double(std::numeric_limits<uint32_t>::max()));
    m_totalFrames = uint32_t(total);
    m_lengthSeconds = double(m_totalFrames) / double(rate);
    m_bitrate = int32_t(std::min<int64_t>(track.bitrate(), std::numeric_limits<int32_t>::max()));
    const std::string title = track.title();
    if (!title.empty()) m_title = Hcy::GP::W(title);
    // The division rounds down, so a last partial block is not counted.
    beginReading(kBlockFrames, m_totalFrames / kBlockFrames);
    return true;
}
