/*
 * Checks the registry of file types and groups: its standard content, lookup by index and
 * extension, batches of added types, and the search for names by group. The fixture fills the
 * registry before each test and empties it afterwards, so tests may add types or shut it down
 * without affecting one another. Additions must lie between the begin and end of a batch, and
 * closed batches can only be removed newest first. The last test combines the registry with file
 * names, whose stored type decides how they are matched.
 */
#include "libs/gp/FileType.h"
#include "libs/gp/FileName.h"
#include "tests/libs/gp/GpTestSupport.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Hcy::GP;

namespace {

// Every test starts from exactly the standard types, whatever the one before it registered.
class FileTypeTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on a registry
    // that was not filled.
    void SetUp() override { ASSERT_TRUE(registerStandardFileTypes()); }
    // Needed between tests because registering the standard types again on a filled registry
    // changes nothing and would keep leftovers.
    void TearDown() override { shutdownFileTypes(); }
};

using TestSupport::u8;

} // namespace

TEST_F(FileTypeTest, StandardTableHoldsSixteenTypes)
{
    struct Row { const char* singular; const char* plural; std::vector<std::string> extensions; };
    // The position of a row is the index of its type, so the order matters as much as the text.
    // The first extension of a row is the one extensionAt(0) must give.
    const Row rows[FileType::StandardCount] = {
        {"Unknown", "All Files", {"*"}},
        {"Directory", "Directories", {"*"}},
        {"Volume", "Volumes", {"*"}},
        {"WAV File", "WAV Files", {"wav"}},
        {"AIFF File", "AIFF Files", {"aif", "aiff"}},
        {"SD2 File", "SD2 Files", {"sd2"}},
        {"MIDI File", "MIDI Files", {"mid"}},
        {"Executable File", "Executable Files", {"exe", "com"}},
        {"Dynamic Link Library", "Dynamic Link Libraries", {"dll"}},
        {"GIF File", "GIF Files", {"gif"}},
        {"Bitmap File", "Bitmap Files", {"bmp"}},
        {"Picture File", "Picture Files", {"pic"}},
        {"JPEG File", "JPEG Files", {"jpeg", "jpg", "jpe", "jfif", "jif"}},
        {"PNG File", "PNG Files", {"png"}},
        {"True Type Font", "True Type Fonts", {"ttf"}},
        {"XML File", "XML Files", {"xml"}},
    };
    ASSERT_EQ(fileTypeCount(), size_t(FileType::StandardCount));
    for (uint32_t i = 0; i < FileType::StandardCount; ++i) {
        FileType* t = FileType::byIndex(i);
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t, fileTypeAt(i));   // registered in table order
        EXPECT_EQ(u8(t->singularName()), rows[i].singular);
        EXPECT_EQ(u8(t->pluralName()), rows[i].plural);
        std::vector<std::string> exts;
        for (const String& e : t->extensions()) exts.push_back(u8(e));
        EXPECT_EQ(exts, rows[i].extensions) << i;
        EXPECT_EQ(u8(t->extensionAt(0)), rows[i].extensions[0]);
        // An index past the end gives an empty string, so callers can count up until they meet
        // one.
        EXPECT_TRUE(t->extensionAt(99).empty());
        ASSERT_NE(t->group(), nullptr);
        // Each type has a group of its own that holds just that type and bears its name, apart
        // from the shared groups such as Audio Files.
        EXPECT_EQ(t->group()->types(), std::vector<FileType*>{t});
        EXPECT_EQ(t->group()->singularName(), t->singularName());
    }
    // The valid indexes are 0 to 15, so 16 is the first one past the end.
    EXPECT_EQ(FileType::byIndex(16), nullptr);
}

TEST_F(FileTypeTest, StandardGroups)
{
    FileType* wav = FileType::byIndex(FileType::Wav);
    FileType* aiff = FileType::byIndex(FileType::Aiff);
    FileType* midi = FileType::byIndex(FileType::Midi);
    FileType* bitmap = FileType::byIndex(FileType::Bitmap);

    // Group 0 is not an extra group but the Unknown type's own one, which is why only groups 1 to
    // 4 add to the 16 in the count below.
    EXPECT_EQ(FileTypeGroup::byIndex(0), FileType::byIndex(FileType::Unknown)->group());
    EXPECT_EQ(FileTypeGroup::orDefault(nullptr), FileTypeGroup::byIndex(0));
    EXPECT_EQ(u8(FileTypeGroup::byIndex(1)->pluralName()), "Audio Files");
    EXPECT_EQ(FileTypeGroup::byIndex(1)->types(), (std::vector<FileType*>{wav, aiff}));
    EXPECT_EQ(u8(FileTypeGroup::byIndex(2)->singularName()), "Sample File");
    EXPECT_TRUE(FileTypeGroup::byIndex(2)->types().empty());
    EXPECT_EQ(u8(FileTypeGroup::byIndex(3)->singularName()), "Bitmap File");
    EXPECT_TRUE(FileTypeGroup::byIndex(3)->types().empty());
    // Both groups are called "Bitmap File", yet they are separate objects: the shared one is empty
    // and the type's own one holds the type. A group cannot be identified by its name.
    EXPECT_NE(FileTypeGroup::byIndex(3), bitmap->group());
    EXPECT_EQ(u8(FileTypeGroup::byIndex(4)->pluralName()), "Midi Sequences");
    EXPECT_TRUE(FileTypeGroup::byIndex(4)->contains(midi));
    EXPECT_FALSE(FileTypeGroup::byIndex(4)->contains(wav));
    // byIndex reaches only the five numbered groups, although the registry holds 20.
    EXPECT_EQ(FileTypeGroup::byIndex(5), nullptr);
    // 16 own groups plus groups 1-4.
    EXPECT_EQ(fileTypeGroupCount(), 20u);
}

TEST_F(FileTypeTest, LookupByExtension)
{
    // The three first types all claim "*", so that lookup is ambiguous and gives null. An
    // extension nobody claims gives the Unknown type instead, so the two results mean different
    // things. Case is ignored, but the whole extension must match: "wa" and "wavx" are not WAV.
    struct Case { std::u16string extension; int expected; };   // -1: null (ambiguous)
    const Case cases[] = {
        {u"WAV", FileType::Wav}, {u"wav", FileType::Wav}, {u"Wav", FileType::Wav},
        {u"aiff", FileType::Aiff}, {u"AIF", FileType::Aiff}, {u"jfif", FileType::Jpeg},
        {u"JPG", FileType::Jpeg}, {u"xml", FileType::Xml}, {u"mp3", FileType::Unknown},
        {u"", FileType::Unknown}, {u"wa", FileType::Unknown}, {u"wavx", FileType::Unknown},
        {u"wäv", FileType::Unknown}, {u"*", -1},
    };
    for (const Case& c : cases) {
        FileType* t = FileType::byExtension(c.extension);
        if (c.expected < 0) {
            EXPECT_EQ(t, nullptr) << u8(String(c.extension));
        } else {
            EXPECT_EQ(t, FileType::byIndex(uint32_t(c.expected))) << u8(String(c.extension));
        }
    }
    // Null stands for Unknown here, so a caller can pass on an ambiguous lookup without a check of
    // its own.
    EXPECT_EQ(FileType::orDefault(nullptr), FileType::byIndex(FileType::Unknown));
    EXPECT_EQ(FileTypeRef(nullptr).get(), FileType::byIndex(FileType::Unknown));
    EXPECT_EQ(FileTypeRef(FileType::byIndex(3)).get(), FileType::byIndex(3));
}

TEST_F(FileTypeTest, LookupAllocatesNothing)
{
    // Warm up the per-thread collator used for non-ASCII extensions.
    FileType::byExtension(u"flâc");
    // These cover a direct hit, a hit in another case, misses, a non-ASCII extension and the
    // ambiguous one, so each outcome of a lookup is measured.
    const std::u16string probes[] = {u"wav", u"JPEG", u"mp3", u"flâc", u"*", u"x"};
    // Created after the warm-up and the probe strings, so that their allocations are not counted.
    TestSupport::AllocationCounter counter;
    for (int round = 0; round < 100; ++round)
        for (const auto& p : probes) FileType::byExtension(p);
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST_F(FileTypeTest, SecondStandardRegistrationChangesNothing)
{
    FileType* wav = FileType::byIndex(FileType::Wav);
    EXPECT_TRUE(registerStandardFileTypes());
    EXPECT_EQ(fileTypeCount(), 16u);
    EXPECT_EQ(fileTypeGroupCount(), 20u);
    // The same pointer as before shows that the types were kept and not built anew, so pointers
    // held by callers stay good.
    EXPECT_EQ(FileType::byIndex(FileType::Wav), wav);
}

TEST_F(FileTypeTest, ApplicationBatchRegistersAndRemovesLikeAStack)
{
    // Outside a batch nothing can be registered.
    EXPECT_EQ(registerFileType(u"MP3 File", u"MP3 Files", u"mp3"), nullptr);
    EXPECT_EQ(registerFileTypeGroup(u"Track File", u"Track Files"), nullptr);

    // The record notes how many types and groups there were when the batch was opened, here 16 and
    // 20.
    FileTypeRegistration app = beginFileTypeRegistration();
    ASSERT_TRUE(app.valid());
    EXPECT_EQ(app.typeCount, 16);
    EXPECT_EQ(app.groupCount, 20);
    // No nesting while open.
    FileTypeRegistration nested = beginFileTypeRegistration();
    // A refused begin gives a record with -1 in all three fields.
    EXPECT_EQ(nested.batch, -1);
    EXPECT_EQ(nested.typeCount, -1);
    EXPECT_EQ(nested.groupCount, -1);
    // Closing returns -1 on success and otherwise the number of the batch. For a refused record
    // that number is itself -1, so the return value alone does not show that a batch was closed.
    EXPECT_EQ(endFileTypeRegistration(nested), -1);   // its number, unchanged
    unregisterFileTypes(nested);

    FileTypeGroup* tracks = registerFileTypeGroup(u"Track File", u"Track Files");
    ASSERT_NE(tracks, nullptr);
    // The type goes into the given group in addition to its own, as the checks on both groups
    // below confirm.
    FileType* mp3 = registerFileTypeInGroup(u"MP3 File", u"MP3 Files", u"mp3", tracks);
    ASSERT_NE(mp3, nullptr);
    addFileTypeExtension(mp3, u"mp2");
    // A null extension is still added, as an empty string, so the list holds mp3, mp2 and "" and
    // its size is 3.
    addFileTypeExtension(mp3, nullptr);
    addFileTypeToGroup(FileType::byIndex(FileType::Wav), tracks);
    EXPECT_EQ(mp3->extensions().size(), 3u);
    EXPECT_TRUE(mp3->extensionAt(2).empty());
    EXPECT_TRUE(mp3->group()->contains(mp3));
    EXPECT_TRUE(tracks->contains(mp3));
    EXPECT_TRUE(tracks->contains(FileType::byIndex(FileType::Wav)));
    EXPECT_EQ(FileType::byExtension(u"MP2"), mp3);

    // Closing with a record that is not the open batch does nothing.
    FileTypeRegistration wrong = app;
    // The batch number is still right; the changed type count alone is enough to have the record
    // rejected, and the returned batch number signals it.
    wrong.typeCount = 3;
    EXPECT_EQ(endFileTypeRegistration(wrong), app.batch);
    unregisterFileTypes(app);   // still open: nothing happens
    // 16 standard types and the MP3 type: neither the refused nested record nor the batch still
    // open has removed anything.
    EXPECT_EQ(fileTypeCount(), 17u);
    EXPECT_EQ(endFileTypeRegistration(app), -1);
    EXPECT_EQ(registerFileType(u"Late", u"Lates", u"late"), nullptr);

    // A second batch: only the most recent one can go.
    FileTypeRegistration later = beginFileTypeRegistration();
    ASSERT_TRUE(later.valid());
    EXPECT_EQ(later.batch, app.batch + 1);
    // This claims an extension that the standard AIFF type already has, only in another case.
    FileType* aifAlt = registerFileType(u"Other AIFF", u"Other AIFFs", u"AIF");
    ASSERT_NE(aifAlt, nullptr);
    EXPECT_EQ(endFileTypeRegistration(later), -1);
    EXPECT_EQ(FileType::byExtension(u"aif"), nullptr);   // now claimed twice

    unregisterFileTypes(app);   // not the most recent: nothing happens
    // 16 standard types and one from each batch. Removing the older batch first would pull entries
    // out from under the newer one.
    EXPECT_EQ(fileTypeCount(), 18u);
    unregisterFileTypes(later);
    EXPECT_EQ(fileTypeCount(), 17u);
    // With the rival claim gone, the extension has one owner again and the lookup finds it.
    EXPECT_EQ(FileType::byExtension(u"aif"), FileType::byIndex(FileType::Aiff));
    unregisterFileTypes(later);   // gone already: nothing happens
    EXPECT_EQ(fileTypeCount(), 17u);
    unregisterFileTypes(app);

    // Exactly the standard registry again.
    EXPECT_EQ(fileTypeCount(), 16u);
    EXPECT_EQ(fileTypeGroupCount(), 20u);
    EXPECT_EQ(FileType::byExtension(u"mp3"), FileType::byIndex(FileType::Unknown));
    // WAV and AIFF are still in the audio group, so taking the batches away did not touch the
    // standard groups' members.
    EXPECT_EQ(FileTypeGroup::byIndex(1)->types().size(), 2u);
    // A new batch reuses the freed batch number.
    FileTypeRegistration again = beginFileTypeRegistration();
    EXPECT_EQ(again.batch, app.batch);
    endFileTypeRegistration(again);
    unregisterFileTypes(again);
}

TEST_F(FileTypeTest, ShutdownEmptiesTheRegistry)
{
    FileTypeRegistration app = beginFileTypeRegistration();
    registerFileType(u"MP3 File", u"MP3 Files", u"mp3");
    endFileTypeRegistration(app);

    shutdownFileTypes();
    EXPECT_FALSE(fileTypesRegistered());
    EXPECT_EQ(fileTypeCount(), 0u);
    EXPECT_EQ(fileTypeGroupCount(), 0u);
    EXPECT_EQ(FileType::byIndex(FileType::Wav), nullptr);
    EXPECT_EQ(FileTypeGroup::byIndex(0), nullptr);
    // With the registry empty there is no Unknown type to fall back on, so the miss gives null.
    EXPECT_EQ(FileType::byExtension(u"wav"), nullptr);
    // Before registration nothing can be registered, even inside a batch.
    FileTypeRegistration early = beginFileTypeRegistration();
    EXPECT_EQ(registerFileType(u"X", u"Xs", u"x"), nullptr);
    // The early batch is closed and removed so that the standard types are registered with no
    // batch open.
    endFileTypeRegistration(early);
    unregisterFileTypes(early);

    EXPECT_TRUE(registerStandardFileTypes());
    EXPECT_EQ(fileTypeCount(), 16u);
    EXPECT_EQ(FileType::byExtension(u"wav"), FileType::byIndex(FileType::Wav));
}

TEST_F(FileTypeTest, NamesInGroups)
{
    std::vector<FileName> names = {FileName(W("/m/readme.txt")), FileName(W("/m/a.wav")),
                                   FileName(W("/m/b.mid")), FileName(W("/m/folder/")), FileName(W("/m/c.AIFF"))};
    // Stores the type that the extension gives, so this name counts as WAV in both searches below.
    names[1].isKnownFileType();                                // WAV, determined
    names[2].setChild(FileType::byIndex(FileType::Unknown));   // unknown yet: typed by extension
    // names[4] has no type at all: it is not looked at.

    FileTypeGroup* audio = FileTypeGroup::byIndex(FileTypeGroup::AudioFiles);
    FileTypeGroup* midi = FileTypeGroup::byIndex(FileTypeGroup::MidiSequences);
    EXPECT_TRUE(fileNamesHaveTypeInGroup(names, audio));
    // This check goes by the stored type only, while nextFileNameInGroup also tries the extension
    // when the stored type is Unknown. The same name b.mid is therefore found by that search
    // further down.
    EXPECT_FALSE(fileNamesHaveTypeInGroup(names, midi));   // b.mid's stored type is Unknown
    EXPECT_TRUE(fileNamesHaveTypeInGroup(names, nullptr));  // group 0 holds Unknown

    // pos is both where the search starts and where it left off, so repeated calls with the same
    // variable walk the list.
    size_t pos = 0;
    FileName out;
    ASSERT_TRUE(nextFileNameInGroup(names, audio, pos, out));
    EXPECT_EQ(u8(out.fullPath()), "/m/a.wav");
    // The match is at index 1, and pos is left one past it, ready for the next call.
    EXPECT_EQ(pos, 2u);
    // c.AIFF at index 4 has a matching extension but no stored type, so it is passed over and the
    // search runs to the end.
    EXPECT_FALSE(nextFileNameInGroup(names, audio, pos, out));
    EXPECT_EQ(pos, names.size());

    // A finished search leaves pos at the end of the list, so it has to be set back before the
    // next group is tried.
    pos = 0;
    ASSERT_TRUE(nextFileNameInGroup(names, midi, pos, out));
    EXPECT_EQ(u8(out.fullPath()), "/m/b.mid");
    EXPECT_EQ(out.fileType(), FileType::byIndex(FileType::Unknown));   // the list's name, as it is
    EXPECT_FALSE(nextFileNameInGroup(names, midi, pos, out));

    std::vector<FileName> none;
    pos = 0;
    // An empty list ends the search at once, even with pos at 0.
    EXPECT_FALSE(nextFileNameInGroup(none, audio, pos, out));
    EXPECT_FALSE(fileNamesHaveTypeInGroup(none, audio));
}
