#include "Base/App/FileTypeTable.h"

#include "Base/Audio/Streams/StreamFactory.h"
#include "Base/Database/AudioFileTags/AudioFileTag.h"
#include "libs/gp/FileType.h"
#include "libs/gp/String.h"

namespace {

struct Table {
    Hcy::GP::FileTypeRegistration registration;
    Hcy::GP::FileType* mp3 = nullptr;
    Hcy::GP::FileType* mp4 = nullptr;
    Hcy::GP::FileType* wma = nullptr;
    Hcy::GP::FileType* flac = nullptr;
    Hcy::GP::FileType* oggVorbis = nullptr;
    Hcy::GP::FileType* cdAudio = nullptr;
    Hcy::GP::FileTypeGroup* trackFiles = nullptr;
};

Table g_table;

Hcy::GP::FileType* registerType(const char16_t* singular, const char16_t* plural, const char16_t* extension)
{
    return Hcy::GP::registerFileType(Hcy::GP::String(singular), Hcy::GP::String(plural), Hcy::GP::String(extension));
}

} // namespace

bool FileTypeTable::registerTypes()
{
    if (g_table.registration.valid()) return true;
    Hcy::GP::FileTypeRegistration batch = Hcy::GP::beginFileTypeRegistration();
    if (!batch.valid()) return false;
    Table table;
    table.mp3 = registerType(u"MP3 File", u"MP3 Files", u"mp3");
    table.mp4 = registerType(u"MP4 File", u"MP4 Files", u"mp4");
    Hcy::GP::addFileTypeExtension(table.mp4, u"M4A");
    table.wma = registerType(u"WMA File", u"WMA Files", u"wma");
    table.flac = registerType(u"FLAC File", u"FLAC Files", u"flac");
    table.oggVorbis = registerType(u"Ogg Vorbis File", u"Ogg Vorbis Files", u"ogg");
    table.cdAudio = registerType(u"CD Audio Track", u"CD Audio Tracks", u"cda");
    // Registered in this batch, the group goes with the types it holds.
    table.trackFiles = Hcy::GP::registerFileTypeGroup(Hcy::GP::String(u"Track File"), Hcy::GP::String(u"Track Files"));
    for (Hcy::GP::FileType* type : {Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav),
                                    Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Aiff), table.mp3, table.mp4,
                                    table.wma, table.flac, table.oggVorbis, table.cdAudio})
        Hcy::GP::addFileTypeToGroup(type, table.trackFiles);
    Hcy::GP::endFileTypeRegistration(batch);
    table.registration = batch;
    if (!table.mp3 || !table.mp4 || !table.wma || !table.flac || !table.oggVorbis || !table.cdAudio ||
        !table.trackFiles) {
        Hcy::GP::unregisterFileTypes(batch);
        return false;
    }
    g_table = table;
    setApplicationStreamTypes({table.mp4, table.flac, table.oggVorbis, table.wma});
    registerAudioFileTags(table.mp3, Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Aiff), table.flac, table.oggVorbis,
                          table.wma, Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav), table.mp4);
    return true;
}

void FileTypeTable::unregisterTypes()
{
    if (!g_table.registration.valid()) return;
    setApplicationStreamTypes({});
    unregisterAudioFileTags(g_table.mp3, Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Aiff), g_table.flac,
                            g_table.oggVorbis, g_table.wma, Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav),
                            g_table.mp4);
    Hcy::GP::unregisterFileTypes(g_table.registration);
    g_table = Table{};
}

const Hcy::GP::FileType* FileTypeTable::mp3() { return g_table.mp3; }
const Hcy::GP::FileType* FileTypeTable::mp4() { return g_table.mp4; }
const Hcy::GP::FileType* FileTypeTable::wma() { return g_table.wma; }
const Hcy::GP::FileType* FileTypeTable::flac() { return g_table.flac; }
const Hcy::GP::FileType* FileTypeTable::oggVorbis() { return g_table.oggVorbis; }
const Hcy::GP::FileType* FileTypeTable::cdAudio() { return g_table.cdAudio; }
const Hcy::GP::FileTypeGroup* FileTypeTable::trackFiles() { return g_table.trackFiles; }
