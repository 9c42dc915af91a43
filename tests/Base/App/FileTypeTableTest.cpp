/*
 * Checks the application's file type table on top of the base library's standard types: what
 * lookup by extension, the choice of stream reader, the file groups and the tag classes give after
 * registerTypes and again after unregisterTypes. The table is process-wide state, so each test
 * starts with registerStandardFileTypes and removes what it added at the end; the check for a null
 * mp3 type at the start counts on that. The last test holds a registration batch of its own to
 * show that registerTypes then refuses and changes nothing.
 */
#include "Base/App/FileTypeTable.h"

#include "Base/Audio/Streams/StreamFactory.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/TagCodecs.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/TempDir.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/gp/String.h"

#include <gtest/gtest.h>

namespace {

// Gives the reader kind chosen for a path. The tests make no files at these paths, so the choice
// rests on the extension.
StreamReaderKind readerFor(const char* path)
{
    Hcy::GP::FileName name(Hcy::GP::W(path));
    return chooseStreamReader(name);
}

} // namespace

TEST(FileTypeTable, RegistersTheAudioTypesAndHandsThemToTheStreamFactory)
{
    Hcy::GP::registerStandardFileTypes();
    EXPECT_EQ(FileTypeTable::mp3(), nullptr);
    // With no flac type registered yet, the chooser falls back to the Mp3 reader; the same answer
    // returns after unregisterTypes.
    EXPECT_EQ(readerFor("/m/a.flac"), StreamReaderKind::Mp3);
    ASSERT_TRUE(FileTypeTable::registerTypes());
    // A repeated call succeeds without stacking: the single unregisterTypes below undoes both.
    EXPECT_TRUE(FileTypeTable::registerTypes()); // once

    const struct {
        const char16_t* extension;
        const Hcy::GP::FileType* type;
    } cases[] = {
        {u"mp3", FileTypeTable::mp3()},        {u"mp4", FileTypeTable::mp4()},
        {u"M4A", FileTypeTable::mp4()},        {u"m4a", FileTypeTable::mp4()},
        {u"wma", FileTypeTable::wma()},        {u"flac", FileTypeTable::flac()},
        {u"ogg", FileTypeTable::oggVorbis()},  {u"cda", FileTypeTable::cdAudio()},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.type, nullptr);
        EXPECT_EQ(Hcy::GP::FileType::byExtension(c.extension), c.type);
    }
    EXPECT_EQ(FileTypeTable::mp4()->extensions().size(), 2u);
    EXPECT_EQ(readerFor("/m/a.m4a"), StreamReaderKind::Mp4);
    EXPECT_EQ(readerFor("/m/a.flac"), StreamReaderKind::Flac);
    EXPECT_EQ(readerFor("/m/a.ogg"), StreamReaderKind::OggVorbis);
    EXPECT_EQ(readerFor("/m/a.wma"), StreamReaderKind::Wma);
    EXPECT_EQ(readerFor("/m/a.wav"), StreamReaderKind::WaveDecoder);

    // Folder imports take every playable type, the base library's included,
    // and nothing else.
    const Hcy::GP::FileTypeGroup* tracks = FileTypeTable::trackFiles();
    ASSERT_NE(tracks, nullptr);
    for (const char16_t* extension : {u"mp3", u"m4a", u"wma", u"flac", u"ogg", u"cda", u"wav", u"aiff"})
        EXPECT_TRUE(tracks->contains(Hcy::GP::FileType::byExtension(extension))) << Hcy::GP::toUtf8(extension);
    for (const char16_t* extension : {u"mid", u"jpg", u"txt"})
        EXPECT_FALSE(tracks->contains(Hcy::GP::FileType::byExtension(extension))) << Hcy::GP::toUtf8(extension);

    FileTypeTable::unregisterTypes();
    EXPECT_EQ(FileTypeTable::trackFiles(), nullptr);
    EXPECT_EQ(FileTypeTable::flac(), nullptr);
    // An extension without a type yields the Unknown type, not null, so the check compares with
    // that one.
    EXPECT_EQ(Hcy::GP::FileType::byExtension(u"flac"), Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Unknown));
    EXPECT_EQ(readerFor("/m/a.flac"), StreamReaderKind::Mp3);
}

namespace {

// Borrows the collection fixture for its engine, which makeTrack takes to build a track.
class FileTypeTableTags : public CollectionTest::CollectionFixture {};

} // namespace

TEST_F(FileTypeTableTags, TheTaggedTypesGetTheirTagClassesAndTheOthersAnswerNotSupported)
{
    Hcy::GP::registerStandardFileTypes();
    TestSupport::TempDir dir;
    // Each call writes 64 bytes of x under the given name and makes a fresh track for it, so the
    // extension is what tells the cases apart. A result of 2 means that the type is not supported.
    const auto readResult = [&](const char* name) {
        const std::filesystem::path file = dir.write(name, std::string(64, 'x'));
        SmartPtr<ContentEntryTrack> track = CollectionTest::makeTrack(&engine);
        const Hcy::GP::FileName location(Hcy::GP::pathFromNative(file.string()));
        track->setLocation(location, Hcy::GP::String());
        return readTrackTags(*track, false, true);
    };
    ASSERT_TRUE(FileTypeTable::registerTypes());
    // Not real audio files, but their tag classes answer.
    EXPECT_NE(readResult("a.mp3"), 2);
    // 1 and not 2: the type is supported, though the bytes are no audio file of that format.
    for (const char* name : {"a.aiff", "a.flac", "a.ogg", "a.wma", "a.wav", "a.m4a", "a.mp4"})
        EXPECT_EQ(readResult(name), 1) << name;
    // aiff and wav are base library types and stay registered, but afterwards they answer 2 as
    // well: unregisterTypes also takes away their tag classes.
    FileTypeTable::unregisterTypes();
    for (const char* name : {"b.mp3", "b.aiff", "b.flac", "b.ogg", "b.wma", "b.wav", "b.m4a"})
        EXPECT_EQ(readResult(name), 2) << name;
}

// The whole table in registration order: names, extensions and the groups
// each type belongs to, then the removal that leaves the base library's own.
TEST(FileTypeTable, RegistersEveryGroupAndTypeInOrderAndRemovesThemAgain)
{
    using Hcy::GP::FileType;
    using Hcy::GP::FileTypeGroup;
    Hcy::GP::registerStandardFileTypes();
    const size_t standardTypes = Hcy::GP::fileTypeCount();
    const size_t standardGroups = Hcy::GP::fileTypeGroupCount();
    ASSERT_TRUE(FileTypeTable::registerTypes());

    // Built after registerTypes, because the accessors give null before it. The extension column
    // holds the first one of each type: mp4 also has m4a, which is not listed.
    const struct {
        const FileType* type;
        const char16_t* singular;
        const char16_t* plural;
        const char16_t* extension;
    } types[] = {
        {FileTypeTable::mp3(), u"MPEG Audio Layer 3", u"MPEG Audio Layer 3", u"mp3"},
        {FileTypeTable::mp4(), u"MPEG AAC", u"MPEG4 AAC", u"mp4"},
        {FileTypeTable::wma(), u"Windows Media Audio", u"Windows Media Audio", u"wma"},
        {FileTypeTable::flac(), u"FLAC Free Lossless Audio Codec", u"FLAC", u"flac"},
        {FileTypeTable::oggVorbis(), u"Ogg Vorbis", u"Ogg Vorbis", u"ogg"},
        {FileTypeTable::cdAudio(), u"CDA CD Audio", u"CDA CD Audio", u"cda"},
        {FileTypeTable::kxl(), u"KXL Sorvane Playlist", u"KXL Sorvane Playlists", u"kxl"},
        {FileTypeTable::m3u(), u"M3U Playlist", u"M3U Playlists", u"m3u"},
        {FileTypeTable::kxm(), u"KXM Sorvane Mix", u"KXM Sorvane Mixes", u"kxm"},
        {FileTypeTable::qks(), u"QKS Sorvane Controller Setting", u"QKS Sorvane Controller Settings", u"qks"},
        {FileTypeTable::stripe(), u"STR Sorvane Stripe File", u"STR Sorvane Stripe Files", u"str"},
        {FileTypeTable::log(), u"Sorvane Log File", u"Sorvane Log Files", u"log"},
        {FileTypeTable::html(), u"HTML File", u"HTML Files", u"html"},
        {FileTypeTable::swf(), u"SWF File", u"SWF Files", u"swf"},
        {FileTypeTable::settings(), u"Sorvane Settings Information", u"Sorvane Settings Information", u"qsi"},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(Hcy::GP::toUtf8(t.singular));
        ASSERT_NE(t.type, nullptr);
        EXPECT_EQ(t.type->singularName(), Hcy::GP::String(t.singular));
        EXPECT_EQ(t.type->pluralName(), Hcy::GP::String(t.plural));
        EXPECT_EQ(t.type->extensionAt(0), Hcy::GP::String(t.extension));
        EXPECT_EQ(FileType::byExtension(t.extension), t.type);
    }
    // These three are not registered a second time: the accessors hand out the base library's own
    // types.
    EXPECT_EQ(FileTypeTable::aiff(), FileType::byIndex(FileType::Aiff));
    EXPECT_EQ(FileTypeTable::wav(), FileType::byIndex(FileType::Wav));
    EXPECT_EQ(FileTypeTable::xml(), FileType::byIndex(FileType::Xml));
    EXPECT_EQ(FileTypeTable::settingsExtension(), Hcy::GP::String(u"qsi"));

    // The groups, each with its types in order.
    const auto names = [](const FileTypeGroup* group) {
        // A missing group gives an empty list, so in these comparisons it shows up as a mismatch
        // with a non-empty list rather than as a crash.
        std::vector<const FileType*> out;
        if (group)
            for (const FileType* type : group->types()) out.push_back(type);
        return out;
    };
    EXPECT_EQ(names(FileTypeTable::pictures()),
              (std::vector<const FileType*>{FileType::byIndex(FileType::Jpeg), FileType::byIndex(FileType::Png)}));
    // The order counts, since vectors are compared element by element; aiff and wav sit between
    // mp4 and wma although the base library registered them earlier.
    const std::vector<const FileType*> tracks = {FileTypeTable::mp3(),  FileTypeTable::mp4(),  FileTypeTable::aiff(),
                                                 FileTypeTable::wav(),  FileTypeTable::wma(),  FileTypeTable::flac(),
                                                 FileTypeTable::oggVorbis(), FileTypeTable::cdAudio()};
    EXPECT_EQ(names(FileTypeTable::trackFiles()), tracks);
    // The drop group is the track group in the same order with the directory type at the end:
    // eight types plus one.
    std::vector<const FileType*> drop = tracks;
    drop.push_back(FileType::byIndex(FileType::Directory));
    EXPECT_EQ(names(FileTypeTable::dropFiles()), drop);
    EXPECT_EQ(names(FileTypeTable::playlists()),
              (std::vector<const FileType*>{FileTypeTable::kxl(), FileTypeTable::m3u(), FileTypeTable::kxm()}));
    EXPECT_EQ(names(FileTypeTable::kxlGroup()), std::vector<const FileType*>{FileTypeTable::kxl()});
    EXPECT_EQ(names(FileTypeTable::kxmGroup()), std::vector<const FileType*>{FileTypeTable::kxm()});
    EXPECT_EQ(names(FileTypeTable::qksGroup()), std::vector<const FileType*>{FileTypeTable::qks()});
    EXPECT_EQ(names(FileTypeTable::settingsGroup()), std::vector<const FileType*>{FileTypeTable::settings()});
    EXPECT_EQ(FileTypeTable::trackFiles()->singularName(), Hcy::GP::String(u"Track"));
    EXPECT_EQ(FileTypeTable::trackFiles()->pluralName(), Hcy::GP::String(u"Tracks"));

    // A folder is something a list takes from a drop, not a deck.
    Hcy::GP::FileName folder(u"/music/crates/");
    EXPECT_TRUE(FileTypeTable::dropFiles()->contains(folder.fileType()));
    EXPECT_FALSE(FileTypeTable::trackFiles()->contains(folder.fileType()));
    EXPECT_FALSE(FileTypeTable::isTrackFile(folder));
    for (const char16_t* name : {u"/m/a.mp4", u"/m/a.M4A", u"/m/a.m4a"}) {
        Hcy::GP::FileName file(name);
        EXPECT_TRUE(FileTypeTable::isTrackFile(file)) << Hcy::GP::toUtf8(name);
        file.isKnownFileType();
        EXPECT_EQ(file.fileType(), FileTypeTable::mp4()) << Hcy::GP::toUtf8(name);
    }

    FileTypeTable::unregisterTypes();
    // Back to the counts taken before registerTypes: the standard types and groups remain and what
    // was added on top is gone.
    EXPECT_EQ(Hcy::GP::fileTypeCount(), standardTypes);
    EXPECT_EQ(Hcy::GP::fileTypeGroupCount(), standardGroups);
    EXPECT_EQ(FileTypeTable::dropFiles(), nullptr);
    EXPECT_FALSE(FileTypeTable::registration().valid());
}

// A batch opened by someone else is left alone: nothing is registered, the
// marker stays "no batch", and the other batch's types survive.
TEST(FileTypeTable, ASecondBatchWhileOneIsOpenRegistersAndRemovesNothing)
{
    Hcy::GP::registerStandardFileTypes();
    // While this batch is open no second one can be started, which is what makes registerTypes
    // below fail.
    Hcy::GP::FileTypeRegistration other = Hcy::GP::beginFileTypeRegistration();
    ASSERT_TRUE(other.valid());
    Hcy::GP::FileType* theirs = Hcy::GP::registerFileType(u"Their File", u"Their Files", u"thr");
    ASSERT_NE(theirs, nullptr);
    // Counted after theirs was added, so an equal count later means that it is still there and
    // nothing joined it.
    const size_t types = Hcy::GP::fileTypeCount();

    EXPECT_FALSE(FileTypeTable::registerTypes());
    const Hcy::GP::FileTypeRegistration marker = FileTypeTable::registration();
    EXPECT_EQ(marker.batch, -1);
    EXPECT_EQ(marker.typeCount, -1);
    EXPECT_EQ(marker.groupCount, -1);
    EXPECT_EQ(FileTypeTable::mp3(), nullptr);
    // The marker of -1 stands for no batch, so this call has nothing to remove; were it to act on
    // the open batch, thr would be gone.
    FileTypeTable::unregisterTypes();
    EXPECT_EQ(Hcy::GP::fileTypeCount(), types);
    EXPECT_EQ(Hcy::GP::FileType::byExtension(u"thr"), theirs);

    // The batch is closed before its types are removed, and both are done by hand because the
    // table does not own it. Left behind, thr would stay in the process-wide list for later tests.
    Hcy::GP::endFileTypeRegistration(other);
    Hcy::GP::unregisterFileTypes(other);
}
