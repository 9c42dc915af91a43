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
    EXPECT_EQ(readerFor("/m/a.flac"), StreamReaderKind::Mp3);
    ASSERT_TRUE(FileTypeTable::registerTypes());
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
    EXPECT_EQ(Hcy::GP::FileType::byExtension(u"flac"), Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Unknown));
    EXPECT_EQ(readerFor("/m/a.flac"), StreamReaderKind::Mp3);
}

namespace {

class FileTypeTableTags : public CollectionTest::CollectionFixture {};

} // namespace

TEST_F(FileTypeTableTags, TheTaggedTypesGetTheirTagClassesAndTheOthersAnswerNotSupported)
{
    Hcy::GP::registerStandardFileTypes();
    TestSupport::TempDir dir;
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
    for (const char* name : {"a.aiff", "a.flac", "a.ogg", "a.wma", "a.wav", "a.m4a", "a.mp4"})
        EXPECT_EQ(readResult(name), 1) << name;
    FileTypeTable::unregisterTypes();
    for (const char* name : {"b.mp3", "b.aiff", "b.flac", "b.ogg", "b.wma", "b.wav", "b.m4a"})
        EXPECT_EQ(readResult(name), 2) << name;
}
