#pragma once
// The application's file types and groups, registered at start in one batch
// after the base library's standard types and removed at shut-down:
//
// - Pictures (the standard JPEG and PNG types);
// - Track: MP3, AAC ("mp4", "M4A"), AIFF and WAV (the standard types), WMA,
//   FLAC, Ogg Vorbis and CD audio ("cda"); what a deck takes from a drop and
//   a folder import adds;
// - Playlist: KXL and M3U playlists and KXM mixes, with groups of their own
//   for KXL and KXM;
// - the controller setting (QKS) group and type, the stripe, log, HTML and
//   SWF types, the standard XML type, and the settings information type
//   ("qsi") in a group of its own;
// - Drop: every Track type and the standard directories type; what a list
//   takes from a drop.
//
// The stream factory gets the Track types it chooses readers by, the
// collection's tag dispatch the types whose tags it reads and writes.
//
// Threads: registered and removed on the start-up thread, before any loader
// opens a file and after the last one is gone.

#include "libs/gp/FileType.h"

namespace Hcy::GP {
class FileName;
}

class FileTypeTable {
public:
    // Registers the types once (the base library's standard types must be
    // registered, and no other batch may be open); true when they are
    // registered afterwards. A batch that could not be opened leaves the
    // marker at (-1, -1, -1) and registers nothing.
    static bool registerTypes();
    // Removes them again (they must be the latest batch) and tells the
    // stream factory.
    static void unregisterTypes();
    // The batch marker; all -1 while not registered.
    static Hcy::GP::FileTypeRegistration registration();

    // Null while not registered.
    static const Hcy::GP::FileType* mp3();
    static const Hcy::GP::FileType* mp4();
    static const Hcy::GP::FileType* aiff();
    static const Hcy::GP::FileType* wav();
    static const Hcy::GP::FileType* wma();
    static const Hcy::GP::FileType* flac();
    static const Hcy::GP::FileType* oggVorbis();
    static const Hcy::GP::FileType* cdAudio();
    static const Hcy::GP::FileType* kxl();
    static const Hcy::GP::FileType* m3u();
    static const Hcy::GP::FileType* kxm();
    static const Hcy::GP::FileType* qks();
    static const Hcy::GP::FileType* stripe();
    static const Hcy::GP::FileType* log();
    static const Hcy::GP::FileType* html();
    static const Hcy::GP::FileType* swf();
    static const Hcy::GP::FileType* xml();
    static const Hcy::GP::FileType* settings();

    static const Hcy::GP::FileTypeGroup* pictures();
    // The playable and importable audio types: what the application answers
    // to IAppBase::getFileTypes.
    static const Hcy::GP::FileTypeGroup* trackFiles();
    static const Hcy::GP::FileTypeGroup* playlists();
    static const Hcy::GP::FileTypeGroup* kxlGroup();
    static const Hcy::GP::FileTypeGroup* kxmGroup();
    static const Hcy::GP::FileTypeGroup* qksGroup();
    static const Hcy::GP::FileTypeGroup* settingsGroup();
    // Tracks and folders: what a list accepts from a drop.
    static const Hcy::GP::FileTypeGroup* dropFiles();

    // Whether the file's type (found by its extension) is one of the Track
    // group's; false while not registered.
    static bool isTrackFile(const Hcy::GP::FileName& file);
    // The settings files' extension ("qsi"); empty while not registered.
    static Hcy::GP::String settingsExtension();
};
