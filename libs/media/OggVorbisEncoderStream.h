#pragma once
// The media library's Ogg Vorbis encoder: stereo float blocks in, Ogg pages
// out into the attached storage, through a 524288-byte write cache that is
// passed on once per encoded block.
//
//     OggVorbisEncoderStream encoder;
//     encoder.setFormat(format);                   // rate, 2 channels, 16 bits, bitrate
//     encoder.attachStorage(&upstream, true, false);
//     if (encoder.open()) encoder.encode(block);   // every block
//     encoder.properties().set("Hcy-TrackName", "Next");  // a new link
//     encoder.detachStorage();                     // ends the stream
//
// Each logical stream starts with its three header packets on pages of
// their own; its comment header holds "ENCODER=Halcyra Media Library",
// ARTIST ("Hcy-TrackArtist", else "Hcy-AlbumArtist") and TITLE
// ("Hcy-TrackName", else "Hcy-AlbumName"). A change of the properties ends
// the logical stream before the next block and starts a new one (a chained
// stream): a listener's decoder meets a new serial number and reads the new
// comments. Serial numbers come from the encoder's own generator and never
// repeat the previous link's, so two changes within one second still give
// the listener two links.
//
// The bitrate is managed: minimum, nominal and maximum all the format's
// bitrate. A format libvorbis cannot encode (32000 bit/s at 44.1 kHz, any
// bitrate at 96 kHz) makes open answer false and encode answer 0.
//
// Threads: one thread encodes (the broadcast's recorder thread); the
// properties may be set from another between blocks.

#include "libs/gp/CachingStorage.h"
#include "libs/media/AudioEncoderStream.h"

#include <cstdint>
#include <memory>
#include <random>

namespace Hcy::MEDIA {

class OggVorbisEncoderStream : public AudioEncoderStream {
public:
    static constexpr uint32_t kCacheBytes = 0x80000;
    static constexpr const char* kEncoderName = "Halcyra Media Library";

    OggVorbisEncoderStream();
    // Detaches (the logical stream ends, the cache is written out).
    ~OggVorbisEncoderStream() override;

    bool seek(uint32_t frame) override;
    // Opens the write cache over the storage; the stream itself owns
    // nothing (the cache deletes an owned storage). False, nothing
    // attached, when the cache cannot be allocated.
    bool attachStorage(Hcy::GP::IStorage* storage, bool attached, bool owns) override;
    // Ends the logical stream, writes the cache out, frees the encoder.
    void detachStorage() override;
    // Tries the format on libvorbis: false when it cannot encode it.
    bool open() override;
    uint32_t encode(const Hcy::AB::ConstAudioBlock& block) override;

    // The serial number of the current logical stream (0 before the first).
    uint32_t serialNumber() const { return m_serial; }
    bool areHeadersWritten() const { return m_headersWritten; }
    // Logical streams started so far.
    uint32_t linkCount() const { return m_links; }
    Hcy::GP::CachingStorage& cache() { return m_cache; }

private:
    struct Codec;

    bool startLogicalStream();
    void finishLogicalStream();
    // Moves every packet the analysis gives into Ogg pages in the cache.
    void drain();
    void writePage(const void* header, long headerBytes, const void* body, long bodyBytes);
    uint32_t nextSerial();

    Hcy::GP::CachingStorage m_cache;
    std::unique_ptr<Codec> m_codec;
    bool m_headersWritten = false;
    uint32_t m_serial = 0;
    uint32_t m_links = 0;
    std::mt19937 m_random;
};

} // namespace Hcy::MEDIA
