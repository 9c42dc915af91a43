/*
 * Opens an audio file's reader in two steps: a name is turned into a kind, then the kind into a
 * new stream object. Apart from the CD extension, the choice compares type pointers, not text.
 * Four of those pointers sit in process-wide atomics that must be filled first; until then their
 * files fall through to the MP3 reader.
 */
#include "Base/Audio/Streams/StreamFactory.h"

#include "Base/Audio/Streams/AIFFAudioStream.h"
#include "Base/Audio/Streams/CDDAAudioStreamLinux.h"
#include "Base/Audio/Streams/FLACAudioStream.h"
#include "Base/Audio/Streams/MP4AudioStream.h"
#include "Base/Audio/Streams/WMAAudioStreamLinux.h"
#include "Base/Audio/Streams/WrapperAudioStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/gp/String.h"
#include "libs/media/MP3DecoderStream.h"
#include "libs/media/OggVorbisDecoderStream.h"
#include "libs/media/WaveDecoderStream.h"

#include <atomic>

namespace {

// Borrowed pointers, used here only as identities: they are compared, never dereferenced or freed.
std::atomic<const Hcy::GP::FileType*> g_mp4{nullptr};
std::atomic<const Hcy::GP::FileType*> g_flac{nullptr};
std::atomic<const Hcy::GP::FileType*> g_ogg{nullptr};
std::atomic<const Hcy::GP::FileType*> g_wma{nullptr};

// A type matches only when it is registered: an unregistered type is null,
// and a file without a type must not match it.
bool isType(const Hcy::GP::FileType* fileType, const Hcy::GP::FileType* wanted)
{
    return wanted && fileType == wanted;
}

} // namespace

void setApplicationStreamTypes(const ApplicationStreamTypes& types)
{
    // Each store is atomic, the set of four is not: a load between two stores would see a mix of
    // old and new types.
    g_mp4.store(types.mp4);
    g_flac.store(types.flac);
    g_ogg.store(types.oggVorbis);
    g_wma.store(types.wma);
}

ApplicationStreamTypes applicationStreamTypes()
{
    return {g_mp4.load(), g_flac.load(), g_ogg.load(), g_wma.load()};
}

StreamReaderKind chooseStreamReader(Hcy::GP::FileName& name)
{
    // Called for its effect on the name; the answer is dropped. It must precede fileType() below.
    name.isKnownFileType();
    // The size test skips an empty extension and a lone dot. For ".cda" the compare starts at
    // "cda" and matches, whatever the type is.
    const Hcy::GP::String& extension = name.extension();
    // The extension is kept with its dot.
    if (extension.size() > 1 && Hcy::GP::compareWideToNarrowNoCase(extension.c_str() + 1, "CDA", false) == 0)
        return StreamReaderKind::CdAudio;
    const Hcy::GP::FileType* type = name.fileType();
    if (isType(type, Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav))) return StreamReaderKind::WaveDecoder;
    if (isType(type, Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Aiff))) return StreamReaderKind::Aiff;
    const ApplicationStreamTypes app = applicationStreamTypes();
    if (isType(type, app.mp4)) return StreamReaderKind::Mp4;
    if (isType(type, app.flac)) return StreamReaderKind::Flac;
    if (isType(type, app.oggVorbis)) return StreamReaderKind::OggVorbis;
    if (isType(type, app.wma)) return StreamReaderKind::Wma;
    // A fallback, not a match: a null type fails each test above and ends here.
    return StreamReaderKind::Mp3;
}

// A failed allocation throws from make_shared, so it is not reported as null.
std::shared_ptr<AudioStream> createStreamReader(StreamReaderKind kind)
{
    switch (kind) {
    case StreamReaderKind::WaveDecoder: return std::make_shared<WrapperAudioStream<Hcy::MEDIA::WaveDecoderStream, 1024>>();
    case StreamReaderKind::Aiff: return std::make_shared<AIFFAudioStream>();
    case StreamReaderKind::Mp4: return std::make_shared<MP4AudioStream>();
    case StreamReaderKind::Flac: return std::make_shared<FLACAudioStream>();
    case StreamReaderKind::OggVorbis:
        return std::make_shared<WrapperAudioStream<Hcy::MEDIA::OggVorbisDecoderStream, 1024>>();
    case StreamReaderKind::Wma: return std::make_shared<WMAAudioStreamLinux>();
    case StreamReaderKind::Mp3: return std::make_shared<WrapperAudioStream<Hcy::MEDIA::MP3DecoderStream, 1024>>();
    case StreamReaderKind::CdAudio: return std::make_shared<CDDAAudioStreamLinux>();
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return nullptr;
}
