#pragma once
// The media library's stream base: every decoder (and later encoder) of
// Hcy::MEDIA is a stream over a byte storage that it is attached to. It
// never opens files itself: its owner opens the storage, attaches it, and
// keeps it open while the stream reads.
//
// Threads: a stream is used by one thread at a time (the loader or refresh
// thread that owns its wrapper). Its property list has a lock of its own.

#include "libs/media/Metadata.h"

#include <cstdint>

namespace Hcy::GP {
class IStorage;
}

namespace Hcy::MEDIA {

// What a stream knows of its audio.
struct AudioFormat {
    bool known = false;          // the format has been read
    uint32_t sampleRate = 0;     // Hz
    uint32_t totalFrames = 0;    // frames of the whole stream
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;  // of the source (16 for decoded MP3 and Vorbis)
    uint32_t bitrate = 0;        // bits per second
    bool variableBitrate = false;
    uint32_t framesPerPacket = 0; // MP3: samples per MPEG frame
    uint32_t packetCount = 0;     // MP3: number of MPEG frames
    bool seekable = false;
};

class AudioStream {
public:
    AudioStream() = default;
    virtual ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Moves to a frame; false when the stream cannot seek there.
    virtual bool seek(uint32_t frame);
    // Copies the whole record.
    virtual void setFormat(const AudioFormat& format);
    // Remembers the storage and its flags: `attached` is the caller's
    // attach flag (decoders that scan read it), `owns` makes the stream
    // delete the storage on detach. True.
    virtual bool attachStorage(Hcy::GP::IStorage* storage, bool attached, bool owns);
    // Deletes the storage when owned and forgets it; clears the flags.
    virtual void detachStorage();

    const AudioFormat& format() const { return m_format; }
    Metadata& properties() { return m_properties; }
    const Metadata& properties() const { return m_properties; }
    Hcy::GP::IStorage* storage() const { return m_storage; }
    bool isAttached() const { return m_attached; }
    bool ownsStorage() const { return m_ownsStorage; }

protected:
    Metadata m_properties;
    AudioFormat m_format;
    Hcy::GP::IStorage* m_storage = nullptr;
    bool m_attached = false;
    bool m_ownsStorage = false;
};

} // namespace Hcy::MEDIA
