#pragma once
// The media library's Ogg Vorbis decoder: vorbisfile over the attached
// storage, delivering float blocks.
//
//     OggVorbisDecoderStream decoder;
//     decoder.attachStorage(&file, true, false);   // the caller's storage
//     if (decoder.open()) decoder.decode(block);   // then seek, decode, ...
//
// The stream opens only once 10240 bytes of it can be read; until then open
// answers false and every decode and seek tries again (a file still being
// written opens when it has grown). Seeks are frame-exact.
//
// Each logical stream's comments "TITLE=..." and "ARTIST=..." (the keys
// compared case-sensitively, the text after the first "=") become the
// properties "Hcy-TrackName" and "Hcy-TrackArtist"; a chained file's next
// link (a new serial number) reads its comments again.
//
// Threads: one thread at a time (the loader or refresh thread of its
// wrapper). Never on the audio thread: decode reads the storage.

#include "libs/media/AudioDecoderStream.h"

#include <array>
#include <cstdint>
#include <memory>

struct OggVorbis_File;

namespace Hcy::MEDIA {

class OggVorbisDecoderStream : public AudioDecoderStream {
public:
    static constexpr uint32_t kLeadInBytes = 10240;

    OggVorbisDecoderStream();
    ~OggVorbisDecoderStream() override;

    // Allocates the vorbisfile state; not opened, the lead-in empty.
    bool attachStorage(Hcy::GP::IStorage* storage, bool attached, bool owns) override;
    void detachStorage() override;
    // Opens first when needed; true when vorbisfile moved to that frame.
    bool seek(uint32_t frame) override;

    // Reads the lead-in (false while the storage holds fewer than 10240
    // bytes) and opens vorbisfile on it; false too when a link's setup
    // cannot be started (codebooks libvorbis cannot build, whose retried
    // start would crash it). Fills the format record: rate and
    // channels of the stream, the whole file's frames (0 when vorbisfile
    // cannot tell), 16 bits, the nominal bitrate, variable when the lower
    // and upper bitrates differ, seekable as vorbisfile says.
    bool open() override;
    // Up to the block's frames from the current link; 0 at the end or when
    // the stream cannot be read. A gap in the data (a lost or corrupt page)
    // is passed over: the frames after it are delivered. A link that cannot
    // be started ends the stream for good (decode 0, seek false).
    uint32_t decode(Hcy::AB::AudioBlock& block) override;

    bool isOpened() const { return m_opened; }

private:
    void readComments();

    std::array<char, kLeadInBytes> m_leadIn{};
    uint32_t m_leadInFill = 0;
    bool m_opened = false;
    std::unique_ptr<OggVorbis_File> m_file;
    // A link failed to start: nothing is decoded or sought any more.
    bool m_failed = false;
    // The logical stream whose comments were read last.
    int64_t m_serial = -1;
};

} // namespace Hcy::MEDIA
