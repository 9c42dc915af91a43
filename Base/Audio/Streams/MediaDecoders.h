#pragma once
// The decoders behind the MP4 and WMA readers: libavcodec's AAC decoder
// ("aac") for MP4/M4A files and its Windows Media Audio decoders ("wmav1",
// "wmav2") for WMA files. Whether they are there is decided once, when the
// application starts; without them every open of that family fails. The
// start loads libavcodec for the question only and lets it go again: the
// readers load the libraries when the first file of either family opens
// (LibavLibrary.h), so a program that plays neither never maps them.
//
//     startMediaDecoders();      // application start, before any loader opens
//     ...
//     stopMediaDecoders();       // application exit, after the last reader closed
//
// The start also creates one lock per family that serialises its readers'
// opens (MediaDecoderOpen holds it for the length of an open); the exit marks
// both families unavailable and destroys the locks. The decoders' own
// diagnostics are silenced: a broken file shows as a failed open or silence,
// never as text on the console.
//
// Threads: start and stop on the start-up thread; the queries and
// MediaDecoderOpen on the load threads, between the two.

#include <cstdint>

namespace Hcy::GP {
class CriticalSection;
}

enum class MediaDecoderFamily : int32_t {
    Mp4,
    Wma,
};

// Answers whether libavcodec has a decoder of that name; the start asks
// libavcodec itself unless a test hands it another answer.
using MediaDecoderLookup = bool (*)(const char* decoderName);

// True when at least one family is available afterwards. A second start
// without a stop is refused (false, nothing changed).
bool startMediaDecoders(MediaDecoderLookup lookup = nullptr);
void stopMediaDecoders();
bool isMediaDecoderAvailable(MediaDecoderFamily family);

// Held by a reader for the length of its open: false (and nothing held) when
// the family is not available.
class MediaDecoderOpen {
public:
    explicit MediaDecoderOpen(MediaDecoderFamily family);
    ~MediaDecoderOpen();
    MediaDecoderOpen(const MediaDecoderOpen&) = delete;
    MediaDecoderOpen& operator=(const MediaDecoderOpen&) = delete;

    explicit operator bool() const { return m_lock != nullptr; }

private:
    Hcy::GP::CriticalSection* m_lock = nullptr;
};
