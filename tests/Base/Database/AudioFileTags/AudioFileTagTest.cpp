/*
 * Checks how a tag read or write is led to a tag class by the file's extension, what it answers
 * when that fails, and how tag text is cleaned. The dispatch tests call the free read and write
 * functions on tracks set on real files. One of them registers a counting class in place of the
 * MP3 one, so it has to register the usual classes again before it ends.
 */
#include "Base/Database/AudioFileTags/AudioFileTag.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "TagFiles.h"

namespace {

using namespace TagFiles;

// ---- dispatch ---------------------------------------------------------------------------

class TagDispatchTest : public TagFileFixture {};

TEST_F(TagDispatchTest, TheExtensionChoosesTheTagClassNotTheContent)
{
    // An MP3 named .wav goes to the WAV tag class, which finds no RIFF in
    // it; named .aiff it goes to the AIFF class, which finds no AIFF in it.
    const fs::path asWav = dir.write("song.wav", mp3Audio());
    const fs::path asAiff = dir.write("song.aiff", mp3Audio());
    const fs::path other = dir.write("song.xyz", mp3Audio());
    // The answers: 0 when the tag class did its work, 1 when the file is missing or holds nothing
    // of the class's format, 2 when no class serves the extension. The missing file is noticed
    // first: gone.xyz gives 1, not 2.
    struct Row {
        fs::path file;
        int32_t read, write;
    } rows[] = {
        {asWav, 1, 1},
        {asAiff, 1, 1},
        {other, 2, 2},
        {mp3(), 0, 0},
        {aiff(), 0, 0},
        // A missing file answers 1 whatever its type.
        {dir / "gone.mp3", 1, 1},
        {dir / "gone.xyz", 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.filename().string());
        TrackPtr t = trackAt(row.file);
        t->setTitle(W("T"));
        // Taken before the calls, to show that a refused write leaves the file byte for byte as it
        // was.
        const Bytes before = readBytes(row.file);
        EXPECT_EQ(readTrackTags(*t, false, true), row.read);
        EXPECT_EQ(writeTrackTags(*t, true, true, false), row.write);
        EXPECT_EQ(writeTrackTagsDefault(*t), row.write);
        if (row.write != 0) {
            EXPECT_EQ(readBytes(row.file), before);
        }
    }
    // A track without a location.
    TrackPtr none = CollectionTest::makeTrack(&engine);
    EXPECT_EQ(readTrackTags(*none, false, true), 1);
}

// The tag object lives only inside a call, out of the test's reach, so what it saw is kept in
// statics. They are not reset: the counts add up over the calls.
struct CountingTag : AudioFileTag {
    static inline int made = 0, destroyed = 0;
    static inline bool skip = false, transients = false;
    CountingTag() { ++made; }
    ~CountingTag() override { ++destroyed; }
    int32_t read(const SmartPtr<ContentEntryTrack>& track, bool s, bool w) override
    {
        skip = s;
        transients = w;
        if (track->getTitle() == u"throw") throw std::runtime_error("read");
        return 0;
    }
    int32_t write(const SmartPtr<ContentEntryTrack>&, bool, bool, bool) override { throw std::runtime_error("write"); }
};

TEST_F(TagDispatchTest, EachCallMakesItsTagObjectAndDestroysItAlsoWhenTheCallThrows)
{
    AudioFileTagCodec<CountingTag> codec;
    registerTagCodec(mp3Type, &codec);
    TrackPtr t = trackAt(mp3());
    EXPECT_EQ(readTrackTags(*t, true, false), 0);
    EXPECT_TRUE(CountingTag::skip);
    EXPECT_FALSE(CountingTag::transients);
    EXPECT_EQ(CountingTag::made, 1);
    EXPECT_EQ(CountingTag::destroyed, 1);
    t->setTitle(W("throw"));
    EXPECT_THROW(readTrackTags(*t, false, true), std::runtime_error);
    EXPECT_THROW(writeTrackTags(*t, true, true, false), std::runtime_error);
    // One object from the first read and one from each throwing call: 1 + 1 + 1 = 3.
    EXPECT_EQ(CountingTag::made, 3);
    EXPECT_EQ(CountingTag::destroyed, 3);
    // The codec is a local of this test, so the registration must not outlast it.
    registerAudioFileTags(mp3Type, aiffType);
}

// ---- cleanTagText ---------------------------------------------------------------------

TEST(CleanTagText, ControlUnitsBecomeSpacesAndDiaeresesFoldIntoTheirLetters)
{
    const struct {
        const char16_t* in;
        const char16_t* out;
    } rows[] = {
        {u"plain", u"plain"},
        {u"a\tb\nc\x1f" u"d", u"a b c d"},
        {u"\t  ", u""},
        {u"   ", u""},
        {u"", u""},
        {u"\x01\x02", u""},
        {u"Mo\u0308tley", u"M\u00f6tley"},
        {u"A\u0308O\u0308U\u0308a\u0308o\u0308u\u0308", u"\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc"},
        // After another letter the mark is dropped.
        {u"e\u0308i\u0308", u"ei"},
        // A control unit right after a removed mark still becomes a space.
        {u"o\u0308\x07x", u"\u00f6 x"},
        {u"\u0308start", u"start"},
        {u" x ", u" x "},
    };
    for (const auto& row : rows) {
        // The cleaning works in place, hence a fresh String for each row.
        String text(row.in);
        cleanTagText(text);
        EXPECT_EQ(text, String(row.out)) << Hcy::GP::toUtf8(String(row.in));
    }
}

} // namespace
