#pragma once
// WMA files (ASF with Windows Media Audio) through libavformat and
// libavcodec, in the place of the Windows Media runtime.
//
// Blocks of 1024 frames, full up to the header's length (a file's sound
// ends up to a packet before it), short where the sound of a file cut short
// ends and empty after it (LibavAudioStream.h). The length comes from the
// "Duration" of the file's header, in 100-nanosecond units: total frames =
// duration / (10,000,000 / rate), truncated; block count = total / 1024,
// rounded down. The format name is the file's title, else
// "Untitled"; the bitrate is the audio track's. A file whose header is not
// marked seekable is refused: the decks jump around in every track. Seeks
// are frame-exact (LibavAudioStream.h), reporting their backoff at trace
// level.
//
// Opens fail while the WMA decoders are not available (MediaDecoders.h);
// opens of all WMA readers are serialised by their lock.
//
// Threads: one thread at a time (the loader's); never the audio thread.

#include "Base/Audio/Streams/LibavAudioStream.h"
#include "libs/gp/String.h"

#include <cstdint>

namespace Hcy::GP {
class FileName;
}

class WMAAudioStreamLinux : public LibavAudioStream {
public:
    static constexpr uint32_t kBlockFrames = 1024;

    // What the stream takes from the ASF header itself (libavformat keeps
    // the file's flags to itself).
    struct AsfFileProperties {
        bool seekable = false;
        // Play duration less the preroll, in 100-nanosecond units.
        uint64_t duration = 0;
    };
    // False when the file has no readable ASF header with file properties.
    static bool readAsfFileProperties(const Hcy::GP::FileName& name, AsfFileProperties& properties);

    WMAAudioStreamLinux();
    ~WMAAudioStreamLinux() override;

    const char16_t* getFormatName() const override { return m_title.c_str(); }
    int32_t getBitrate() const override { return m_bitrate; }
    bool open(const char16_t* path) override;
    void close() override;

    // The frames the header's duration makes (the blocks cover them rounded
    // down to whole blocks) and their length in seconds.
    uint32_t durationFrames() const { return m_totalFrames; }
    double lengthSeconds() const { return m_lengthSeconds; }

private:
    Hcy::GP::String m_title;
    int32_t m_bitrate = -1;
    // 100-nanosecond units per frame: 10,000,000 / rate.
    double m_unitsPerFrame = 0.0;
    uint32_t m_totalFrames = 0;
    double m_lengthSeconds = 0.0;
};
