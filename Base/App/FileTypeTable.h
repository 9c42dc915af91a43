#pragma once
// The application's audio file types: MP3 ("mp3"), MP4 ("mp4", "M4A"),
// WMA ("wma"), FLAC ("flac"), Ogg Vorbis ("ogg") and CD audio ("cda"),
// registered at start in one batch after the base library's standard types
// (which hold WAV and AIFF), and handed to the stream factory, which chooses
// readers by them, and to the collection's tag dispatch, which reads and
// writes the tags of MP3 and AIFF files by them.
//
// Threads: registered and removed on the start-up thread, before any loader
// opens a file and after the last one is gone.

namespace Hcy::GP {
class FileType;
class FileTypeGroup;
}

class FileTypeTable {
public:
    // Registers the types once (the base library's standard types must be
    // registered); true when they are registered afterwards.
    static bool registerTypes();
    // Removes them again (they must be the latest batch) and tells the
    // stream factory.
    static void unregisterTypes();

    // Null while not registered.
    static const Hcy::GP::FileType* mp3();
    static const Hcy::GP::FileType* mp4();
    static const Hcy::GP::FileType* wma();
    static const Hcy::GP::FileType* flac();
    static const Hcy::GP::FileType* oggVorbis();
    static const Hcy::GP::FileType* cdAudio();
    // The playable and importable audio types: these six and the base
    // library's WAV and AIFF. What the application answers to
    // IAppBase::getFileTypes; null while not registered.
    static const Hcy::GP::FileTypeGroup* trackFiles();
};
