#pragma once
// Which reader opens an audio file: chosen by the file's extension and type,
// first match wins:
//   1. extension "CDA" in any ASCII letter case       -> CD audio
//                                                        (CDDAAudioStreamLinux)
//   2. the base library's WAV type ("wav")            -> the media library's
//                                                        wave decoder, wrapped
//   3. the base library's AIFF type ("aif", "aiff")   -> AIFFAudioStream
//   4-7. the application's MP4 ("mp4", "M4A"), FLAC, Ogg Vorbis and WMA types
//   8. anything else, no extension included           -> MP3
// The application registers its types at start and hands them here
// (setApplicationStreamTypes); the base library's types come from its table.
//
// createStreamReader makes the reader of a kind (null for a value that is
// no kind).
//
// Threads: the types are set once at start, before any loader opens a file;
// choosing and creating run on the load thread.

#include <cstdint>
#include <memory>

class AudioStream;

namespace Hcy::GP {
class FileName;
class FileType;
}

enum class StreamReaderKind : int32_t {
    CdAudio,
    WaveDecoder,
    Aiff,
    Mp4,
    Flac,
    OggVorbis,
    Wma,
    Mp3,
};

// The application's audio types the factory compares a file's type with;
// null for a type not registered.
struct ApplicationStreamTypes {
    const Hcy::GP::FileType* mp4 = nullptr;
    const Hcy::GP::FileType* flac = nullptr;
    const Hcy::GP::FileType* oggVorbis = nullptr;
    const Hcy::GP::FileType* wma = nullptr;
};

void setApplicationStreamTypes(const ApplicationStreamTypes& types);
ApplicationStreamTypes applicationStreamTypes();

// Resolves the name's type from its extension (a registered, unambiguous
// one; otherwise the type stays as it was) and answers the reader.
StreamReaderKind chooseStreamReader(Hcy::GP::FileName& name);
// A new, closed reader of that kind; null when there is none.
std::shared_ptr<AudioStream> createStreamReader(StreamReaderKind kind);
