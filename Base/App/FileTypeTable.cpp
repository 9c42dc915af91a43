/*
 * Registers the application's file types and groups as one batch, keeps the resulting pointers in
 * a single table and answers lookups from it. registerTypes fills a local table and publishes it
 * only when every entry is present; otherwise the batch is withdrawn and the shared table stays
 * empty. On success the audio types are also handed to the stream factory and the tag code, and
 * unregisterTypes takes them back from both before withdrawing the types. The pointer getters
 * return null until registration succeeds and again after unregistering.
 */
#include "Base/App/FileTypeTable.h"

#include "Base/Audio/Streams/StreamFactory.h"
#include "Base/Database/AudioFileTags/AudioFileTag.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

namespace {

using Hcy::GP::FileType;
using Hcy::GP::FileTypeGroup;
using Hcy::GP::String;

// The result of one registration. The validity of the batch handle doubles as the "registered"
// flag, and the pointers are not owned: copying the table copies handle and pointers, never the
// types.
struct Table {
    Hcy::GP::FileTypeRegistration registration;
    FileType* mp3 = nullptr;
    FileType* mp4 = nullptr;
    FileType* aiff = nullptr;
    FileType* wav = nullptr;
    FileType* wma = nullptr;
    FileType* flac = nullptr;
    FileType* oggVorbis = nullptr;
    FileType* cdAudio = nullptr;
    FileType* kxl = nullptr;
    FileType* m3u = nullptr;
    FileType* kxm = nullptr;
    FileType* qks = nullptr;
    FileType* stripe = nullptr;
    FileType* log = nullptr;
    FileType* html = nullptr;
    FileType* swf = nullptr;
    FileType* xml = nullptr;
    FileType* settings = nullptr;
    FileTypeGroup* pictures = nullptr;
    FileTypeGroup* trackFiles = nullptr;
    FileTypeGroup* playlists = nullptr;
    FileTypeGroup* kxlGroup = nullptr;
    FileTypeGroup* kxmGroup = nullptr;
    FileTypeGroup* qksGroup = nullptr;
    FileTypeGroup* settingsGroup = nullptr;
    FileTypeGroup* dropFiles = nullptr;

    // One null pointer is enough to fail. A new field must be added to this list too, or its
    // failed registration would go unnoticed.
    bool complete() const
    {
        // The casts give types and groups one element type, which the braced list needs.
        for (const void* entry : {(const void*)mp3, (const void*)mp4, (const void*)aiff, (const void*)wav,
                                  (const void*)wma, (const void*)flac, (const void*)oggVorbis, (const void*)cdAudio,
                                  (const void*)kxl, (const void*)m3u, (const void*)kxm, (const void*)qks,
                                  (const void*)stripe, (const void*)log, (const void*)html, (const void*)swf,
                                  (const void*)xml, (const void*)settings, (const void*)pictures,
                                  (const void*)trackFiles, (const void*)playlists, (const void*)kxlGroup,
                                  (const void*)kxmGroup, (const void*)qksGroup, (const void*)settingsGroup,
                                  (const void*)dropFiles})
            if (!entry) return false;
        return true;
    }
};

// Replaced as a whole, by registerTypes after the completeness check and by unregisterTypes with
// an empty table, so the getters find either the full set or nothing.
Table g_table;

FileTypeGroup* group(const char16_t* singular, const char16_t* plural)
{
    return Hcy::GP::registerFileTypeGroup(String(singular), String(plural));
}

// A null parent registers the type outside any group. That also happens when the parent's own
// registration failed, but then the null group makes complete() reject the table.
FileType* type(const char16_t* singular, const char16_t* plural, const char16_t* extension, FileTypeGroup* parent)
{
    if (parent) return Hcy::GP::registerFileTypeInGroup(String(singular), String(plural), String(extension), parent);
    return Hcy::GP::registerFileType(String(singular), String(plural), String(extension));
}

FileType* standard(FileType::StandardIndex index) { return FileType::byIndex(index); }

// Skips a null on either side, so registerInto can run to its end after a failed step. A null aiff
// or wav is caught later by complete(); Jpeg, Png and Directory have no field, so a null there
// would only be left out of its group.
void addTo(FileType* t, FileTypeGroup* g)
{
    if (t && g) Hcy::GP::addFileTypeToGroup(t, g);
}

// The registration itself, in the order the groups and types appear in
// dialogs and menus; only inside an open batch.
void registerInto(Table& t)
{
    t.pictures = group(u"Pictures", u"Pictures");
    addTo(standard(FileType::Jpeg), t.pictures);
    addTo(standard(FileType::Png), t.pictures);

    t.trackFiles = group(u"Track", u"Tracks");
    t.mp3 = type(u"MPEG Audio Layer 3", u"MPEG Audio Layer 3", u"mp3", t.trackFiles);
    t.mp4 = type(u"MPEG AAC", u"MPEG4 AAC", u"mp4", t.trackFiles);
    // A second extension on the same type, so M4A needs no field of its own.
    if (t.mp4) Hcy::GP::addFileTypeExtension(t.mp4, u"M4A");
    // Aiff and wav are standard types: they are looked up and joined to the group, not registered
    // again.
    t.aiff = standard(FileType::Aiff);
    addTo(t.aiff, t.trackFiles);
    t.wav = standard(FileType::Wav);
    addTo(t.wav, t.trackFiles);
    t.wma = type(u"Windows Media Audio", u"Windows Media Audio", u"wma", t.trackFiles);
    t.flac = type(u"FLAC Free Lossless Audio Codec", u"FLAC", u"flac", t.trackFiles);
    t.oggVorbis = type(u"Ogg Vorbis", u"Ogg Vorbis", u"ogg", t.trackFiles);
    t.cdAudio = type(u"CDA CD Audio", u"CDA CD Audio", u"cda", t.trackFiles);

    t.playlists = group(u"Playlist", u"Playlists");
    t.kxl = type(u"KXL Sorvane Playlist", u"KXL Sorvane Playlists", u"kxl", t.playlists);
    t.m3u = type(u"M3U Playlist", u"M3U Playlists", u"m3u", t.playlists);
    // The kxl type sits in two groups, the general playlists and one of its own; kxm below is
    // treated the same way, while m3u is only in the general one.
    t.kxlGroup = group(u"KXL Sorvane Playlist", u"KXL Sorvane Playlists");
    addTo(t.kxl, t.kxlGroup);
    t.kxm = type(u"KXM Sorvane Mix", u"KXM Sorvane Mixes", u"kxm", t.playlists);
    t.kxmGroup = group(u"KXM Sorvane Mix", u"KXM Sorvane Mixes");
    addTo(t.kxm, t.kxmGroup);
    t.qksGroup = group(u"QKS Sorvane Controller Setting", u"QKS Sorvane Controller Settings");
    t.qks = type(u"QKS Sorvane Controller Setting", u"QKS Sorvane Controller Settings", u"qks", t.qksGroup);

    // The types from here to html and swf pass no parent and so belong to no group.
    t.stripe = type(u"STR Sorvane Stripe File", u"STR Sorvane Stripe Files", u"str", nullptr);
    t.log = type(u"Sorvane Log File", u"Sorvane Log Files", u"log", nullptr);
    t.html = type(u"HTML File", u"HTML Files", u"html", nullptr);
    t.swf = type(u"SWF File", u"SWF Files", u"swf", nullptr);
    t.xml = standard(FileType::Xml);
    t.settingsGroup = group(u"Sorvane Settings Information", u"Sorvane Settings Information");
    t.settings = type(u"Sorvane Settings Information", u"Sorvane Settings Information", u"qsi", t.settingsGroup);

    // Tracks as the Track group holds them now, then folders.
    t.dropFiles = group(u"Drop", u"Drop");
    if (t.trackFiles && t.dropFiles) {
        // The loop runs over a copy of the list. A track type added to the Track group after this
        // point would not reach the Drop group, so this step has to follow all the track
        // registrations.
        const std::vector<FileType*> tracks = t.trackFiles->types();
        for (FileType* track : tracks) addTo(track, t.dropFiles);
    }
    addTo(standard(FileType::Directory), t.dropFiles);
}

} // namespace

// A repeated call returns true without registering twice. After a false return nothing is
// published, so a later call starts over.
bool FileTypeTable::registerTypes()
{
    if (g_table.registration.valid()) return true;
    Hcy::GP::FileTypeRegistration batch = Hcy::GP::beginFileTypeRegistration();
    if (!batch.valid()) return false;
    Table table;
    registerInto(table);
    // The batch is closed before the check, so both outcomes leave no batch open.
    Hcy::GP::endFileTypeRegistration(batch);
    table.registration = batch;
    if (!table.complete()) {
        Hcy::GP::unregisterFileTypes(batch);
        return false;
    }
    g_table = table;
    // Four types go to the stream factory, while the tag code below takes seven, adding mp3, aiff
    // and wav; cdAudio goes to neither. The getters already answer when these calls run.
    setApplicationStreamTypes({table.mp4, table.flac, table.oggVorbis, table.wma});
    registerAudioFileTags(table.mp3, table.aiff, table.flac, table.oggVorbis, table.wma, table.wav, table.mp4);
    return true;
}

// Does nothing when no registration is held, so it may be called twice or after a failed
// registerTypes.
void FileTypeTable::unregisterTypes()
{
    if (!g_table.registration.valid()) return;
    // The stream factory and the tag code give up the types while these are still registered; the
    // other order would leave both holding withdrawn types. The tag call must list the same seven
    // types as in registerTypes.
    setApplicationStreamTypes({});
    unregisterAudioFileTags(g_table.mp3, g_table.aiff, g_table.flac, g_table.oggVorbis, g_table.wma, g_table.wav,
                            g_table.mp4);
    Hcy::GP::unregisterFileTypes(g_table.registration);
    // Clears the handle with the pointers, which lets registerTypes run afresh.
    g_table = Table{};
}

Hcy::GP::FileTypeRegistration FileTypeTable::registration() { return g_table.registration; }

// Callers of these getters must allow for null, and should not keep a pointer beyond
// unregisterTypes.
const FileType* FileTypeTable::mp3() { return g_table.mp3; }
const FileType* FileTypeTable::mp4() { return g_table.mp4; }
const FileType* FileTypeTable::aiff() { return g_table.aiff; }
const FileType* FileTypeTable::wav() { return g_table.wav; }
const FileType* FileTypeTable::wma() { return g_table.wma; }
const FileType* FileTypeTable::flac() { return g_table.flac; }
const FileType* FileTypeTable::oggVorbis() { return g_table.oggVorbis; }
const FileType* FileTypeTable::cdAudio() { return g_table.cdAudio; }
const FileType* FileTypeTable::kxl() { return g_table.kxl; }
const FileType* FileTypeTable::m3u() { return g_table.m3u; }
const FileType* FileTypeTable::kxm() { return g_table.kxm; }
const FileType* FileTypeTable::qks() { return g_table.qks; }
const FileType* FileTypeTable::stripe() { return g_table.stripe; }
const FileType* FileTypeTable::log() { return g_table.log; }
const FileType* FileTypeTable::html() { return g_table.html; }
const FileType* FileTypeTable::swf() { return g_table.swf; }
const FileType* FileTypeTable::xml() { return g_table.xml; }
const FileType* FileTypeTable::settings() { return g_table.settings; }
const FileTypeGroup* FileTypeTable::pictures() { return g_table.pictures; }
const FileTypeGroup* FileTypeTable::trackFiles() { return g_table.trackFiles; }
const FileTypeGroup* FileTypeTable::playlists() { return g_table.playlists; }
const FileTypeGroup* FileTypeTable::kxlGroup() { return g_table.kxlGroup; }
const FileTypeGroup* FileTypeTable::kxmGroup() { return g_table.kxmGroup; }
const FileTypeGroup* FileTypeTable::qksGroup() { return g_table.qksGroup; }
const FileTypeGroup* FileTypeTable::settingsGroup() { return g_table.settingsGroup; }
const FileTypeGroup* FileTypeTable::dropFiles() { return g_table.dropFiles; }

bool FileTypeTable::isTrackFile(const Hcy::GP::FileName& file)
{
    // Before registration no file counts as a track.
    if (!g_table.trackFiles) return false;
    Hcy::GP::FileName typed(file);
    // Called on the copy before its type is read, with the result ignored; the caller's name stays
    // unchanged.
    typed.isKnownFileType();
    return g_table.trackFiles->contains(typed.fileType());
}

// Gives the settings type's first extension, registered above as "qsi", or an empty string while
// nothing is registered.
String FileTypeTable::settingsExtension()
{
    return g_table.settings ? g_table.settings->extensionAt(0) : String();
}
