/*
 * Writes a track's fields into WMA files with writeTrackTags, reads them back with readTrackTags,
 * and compares the file's attributes and the track's fields with known values. Most tests take one
 * path: make a file, change its attributes directly with editWma, run the write or the read, then
 * look at the file through oracleWma or at the track through its getters. The values that filled
 * sets are repeated in the expectations of several tests, so they change together. The failure
 * tests install their own editor maker or file opener and must put the default back before they
 * end.
 */
#include "Base/Database/AudioFileTags/WMATag.h"

#include <gtest/gtest.h>

#include <taglib/asfpicture.h>
#include <taglib/tfilestream.h>

#include "Base/Database/AudioFileTags/TagFileAccess.h"
#include "Base/Database/AudioFileTags/WmaHeaderEditor.h"
#include "CoverFixtures.h"
#include "XiphWmaFiles.h"

namespace {

using namespace TagFiles;
using namespace XiphWmaFiles;

// Packs the year from bit 16 up, the month in bits 8 to 15 and the day in the low byte, so 1
// January 1998 is 0x07CE0101. Nothing is masked: a day or month above 255 would spill into the
// next part.
constexpr int32_t packDate(int32_t day, int32_t month, int32_t year) { return (year << 16) | (month << 8) | day; }

// Byte i is seed + 7 * i, cut to eight bits, so keyOf(3) begins 3, 10, 17. Neighbouring bytes
// differ, which shows a shifted copy, and two seeds give keys that differ in every byte.
ByteKey256 keyOf(uint8_t seed)
{
    ByteKey256 key;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) key.setByte(i, uint8_t(seed + i * 7));
    return key;
}

class WmaTagTest : public TagFileFixture {
protected:
    // The file is written anew on each call, so a loop that reuses one name does not carry
    // attributes over from the case before.
    fs::path wma(const std::string& name = "t.wma", const std::string& title = std::string())
    {
        const fs::path path = dir.path() / name;
        writeWmaFile(path, title);
        return path;
    }

    // Fills a track with values that test more than a plain copy: a title with a letter outside
    // Latin-1, a BPM that lies halfway between two whole numbers, and a date whose day and month
    // do not fit into a year attribute.
    TrackPtr filled(const fs::path& file)
    {
        TrackPtr t = trackAt(file);
        t->setAudioId(keyOf(3));
        t->setTitle(W("Title Ł"));
        t->setAlbum(W("Album"));
        t->setArtist(W("Artist"));
        t->setComment(W("A comment"));
        t->setGenre(W("Deep House"));
        t->setProducer(W("Producer"));
        t->setLabel(W("Label"));
        t->setKey(W("off"));
        t->setTrackNumber(5);
        t->setReleaseDate(7, 3, 2011);
        t->setRanking(153);
        t->setAttr24Float(127.5f);
        return t;
    }
};

// ---- write and read back ----------------------------------------------------------------

TEST_F(WmaTagTest, EveryFieldReachesItsAttributeAndReadsBack)
{
    const fs::path file = wma();
    const int64_t frames = decodeWmaFrames(file);
    // Without this check a file that does not decode would give 0 frames before and after the
    // write, and the comparison below would pass.
    ASSERT_GT(frames, 0);
    // An attribute that no field of the track stands for. It has to be there after the write,
    // which shows that the write changes its own attributes and keeps the rest.
    editWma(file, [](TagLib::ASF::Tag& tag) { tag.setAttribute("WM/Mood", TagLib::ASF::Attribute(TagLib::String("calm"))); });
    TrackPtr t = filled(file);
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);

    const WmaOracle o = oracleWma(file);
    ASSERT_TRUE(o.valid);
    EXPECT_EQ(o.title, "Title Ł");
    EXPECT_EQ(o.author, "Artist");
    EXPECT_EQ(o.description, "A comment");
    // The texts are what the file holds, not what the track holds: the BPM of 127.5 is rounded to
    // 128, and of the date 7 March 2011 only the year is here.
    const std::map<std::string, std::string> expected = {
        {"WM/AlbumTitle", "Album"}, {"WM/Genre", "Deep House"}, {"WM/Producer", "Producer"},
        {"WM/Publisher", "Label"},  {"WM/InitialKey", "off"},   {"WM/BeatsPerMinute", "128"},
        {"WM/Year", "2011"},        {"WM/TrackNumber", "5"},    {"WM/SharedUserRating", "153"},
        {"WM/Mood", "calm"},
    };
    for (const auto& [name, value] : expected) {
        ASSERT_EQ(o.values.count(name), 1u) << name;
        // Compares the whole list of values, so a second value under the same name fails as well
        // as a wrong one.
        EXPECT_EQ(o.values.at(name), std::vector<std::string>{value}) << name;
    }
    // The type matters as much as the number, since the read passes over a rating that is stored
    // as text.
    EXPECT_EQ(o.types.at("WM/SharedUserRating"), int(TagLib::ASF::Attribute::DWordType));
    ASSERT_EQ(o.binary.count("SorvaneID"), 1u);
    EXPECT_EQ(o.binary.at("SorvaneID"), Bytes(reinterpret_cast<const char*>(keyOf(3).data()), 256));
    ASSERT_EQ(o.binary.count("SorvaneBinaryContainer"), 1u);
    EXPECT_EQ(o.binary.at("SorvaneBinaryContainer").substr(0, 4), "DMRS");
    EXPECT_EQ(decodeWmaFrames(file), frames) << "the audio decodes whole after the write";

    // Starts at a value that is not a success, so a result that was never set cannot pass for 0.
    int32_t result = -1;
    TrackPtr back = readBack(file, &result);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(back->getAudioId().equals(keyOf(3)));
    EXPECT_EQ(back->getTitle(), W("Title Ł"));
    EXPECT_EQ(back->getArtist(), W("Artist"));
    EXPECT_EQ(back->getAlbum(), W("Album"));
    EXPECT_EQ(back->getComment(), W("A comment"));
    EXPECT_EQ(back->getProducer(), W("Producer"));
    EXPECT_EQ(back->getKey(), W("off"));
    EXPECT_EQ(back->getTrackNumber(), 5);
    EXPECT_EQ(back->getRanking(), 153);
    EXPECT_EQ(back->getReleaseDatePacked(), packDate(7, 3, 2011)) << "the block's whole date beside the year";
    // The reserve is the size in bytes of the block that was read; a later write uses it to keep
    // the block at that size.
    EXPECT_EQ(back->getTagReserve(), int32_t(o.binary.at("SorvaneBinaryContainer").size()));
    EXPECT_EQ(back->getPlayTime(), 1);
    EXPECT_GT(back->getBitrate(), 0);
    // A year another tagger changed is the year's first day.
    editWma(file, [](TagLib::ASF::Tag& tag) { tag.setAttribute("WM/Year", TagLib::ASF::Attribute(TagLib::String("2012"))); });
    // The block still holds 7 March 2011. Its date counts only while its year agrees with WM/Year,
    // so with 2012 there the day and month are dropped.
    EXPECT_EQ(readBack(file)->getReleaseDatePacked(), packDate(1, 1, 2012));
}

TEST_F(WmaTagTest, AttributesReadByTheirRules)
{
    using Attr = TagLib::ASF::Attribute;
    // Each case puts attributes on a new file and checks the track after the read. The track
    // starts with BPM 99, ranking 51, track number 9, the date 2 February 2002 and keyOf(1), so a
    // check for one of these means that the attribute was passed over.
    struct Case {
        const char* name;
        // BPM texts are scaled by their size: 200 stays as it is, 1280 is divided by 10, and 2001
        // and 12800 are divided by 100, which gives 20.01 and 128. Zero and text that is no number
        // leave the track's BPM alone.
        std::function<void(TagLib::ASF::Tag&)> attributes;
        std::function<void(const ContentEntryTrack&)> check;
    } cases[] = {
        {"BPM 1280", [](auto& tag) { tag.setAttribute("WM/BeatsPerMinute", Attr(TagLib::String("1280"))); },
         [](const auto& t) { EXPECT_FLOAT_EQ(t.getBpm(), 128.0f); EXPECT_EQ(t.getBpmQuality(), 1.0f); }},
        {"BPM 12800", [](auto& tag) { tag.setAttribute("WM/BeatsPerMinute", Attr(TagLib::String("12800"))); },
         [](const auto& t) { EXPECT_FLOAT_EQ(t.getBpm(), 128.0f); }},
        {"BPM 200", [](auto& tag) { tag.setAttribute("WM/BeatsPerMinute", Attr(TagLib::String("200"))); },
         [](const auto& t) { EXPECT_FLOAT_EQ(t.getBpm(), 200.0f); }},
        {"BPM 2001", [](auto& tag) { tag.setAttribute("WM/BeatsPerMinute", Attr(TagLib::String("2001"))); },
         [](const auto& t) { EXPECT_FLOAT_EQ(t.getBpm(), 20.01f); }},
        {"BPM 0", [](auto& tag) { tag.setAttribute("WM/BeatsPerMinute", Attr(TagLib::String("0"))); },
         [](const auto& t) { EXPECT_FLOAT_EQ(t.getBpm(), 99.0f); }},
        {"BPM not a number", [](auto& tag) { tag.setAttribute("WM/BeatsPerMinute", Attr(TagLib::String("fast"))); },
         [](const auto& t) { EXPECT_FLOAT_EQ(t.getBpm(), 99.0f); }},
        {"rating 255", [](auto& tag) { tag.setAttribute("WM/SharedUserRating", Attr(255u)); },
         [](const auto& t) { EXPECT_EQ(t.getRanking(), 255); }},
        {"rating 256", [](auto& tag) { tag.setAttribute("WM/SharedUserRating", Attr(256u)); },
         [](const auto& t) { EXPECT_EQ(t.getRanking(), 51); }},
        {"rating as text: another type", [](auto& tag) { tag.setAttribute("WM/SharedUserRating", Attr(TagLib::String("99"))); },
         [](const auto& t) { EXPECT_EQ(t.getRanking(), 51); }},
        {"year 1998", [](auto& tag) { tag.setAttribute("WM/Year", Attr(TagLib::String("1998"))); },
         [](const auto& t) { EXPECT_EQ(t.getReleaseDatePacked(), packDate(1, 1, 1998)); }},
        {"year 0", [](auto& tag) { tag.setAttribute("WM/Year", Attr(TagLib::String("0"))); },
         [](const auto& t) { EXPECT_EQ(t.getReleaseDatePacked(), packDate(2, 2, 2002)); }},
        {"track 0 leaves it", [](auto& tag) { tag.setAttribute("WM/TrackNumber", Attr(TagLib::String("0"))); },
         [](const auto& t) { EXPECT_EQ(t.getTrackNumber(), 9); }},
        {"an empty title clears it", [](auto& tag) { tag.setArtist("Someone"); },
         [](const auto& t) { EXPECT_EQ(t.getTitle(), String()); EXPECT_EQ(t.getArtist(), W("Someone")); }},
        {"texts are not cleaned", [](auto& tag) { tag.setAttribute("WM/Genre", Attr(TagLib::String("\t "))); },
         [](const auto& t) { EXPECT_EQ(t.getGenre(), W("\t ")); }},
        {"a long id is refused", [](auto& tag) { tag.setAttribute("SorvaneID", Attr(TagLib::ByteVector(300, 'x'))); },
         [](const auto& t) { EXPECT_TRUE(t.getAudioId().equals(keyOf(1))); }},
        {"a short id fills from the start", [](auto& tag) { tag.setAttribute("SorvaneID", Attr(TagLib::ByteVector(3, 'x'))); },
         [](const auto& t) {
             // Three bytes fill positions 0 to 2 and the rest become zero. Position 3 held 22 from
             // keyOf(1), so the zero there shows that the old id does not remain behind the new
             // bytes.
             EXPECT_EQ(t.getAudioId().byteAt(2), uint8_t('x'));
             EXPECT_EQ(t.getAudioId().byteAt(3), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = wma("rules.wma");
        editWma(file, c.attributes);
        TrackPtr t = trackAt(file);
        t->setAudioId(keyOf(1));
        // These old values have to differ from what the cases expect to be read; otherwise a read
        // that did nothing would pass.
        t->setTitle(W("Old"));
        t->setAttr24Float(99.0f);
        t->setRanking(51);
        t->setTrackNumber(9);
        t->setGenre(W("Old genre"));
        t->setReleaseDate(2, 2, 2002);
        t->clearChangedAttributes();
        ASSERT_EQ(readTrackTags(*t, false, true), 0);
        c.check(*t);
    }
}

TEST_F(WmaTagTest, AttributesWrittenByTheirRules)
{
    // Each case changes one field of a filled track and looks at one attribute after the write.
    // The two BPM cases show that a half goes to the even number: 127.5 becomes 128, but 126.5
    // becomes 126, where rounding up would give 127.
    struct Case {
        const char* name;
        std::function<void(ContentEntryTrack&)> set;
        const char* attribute;
        std::vector<std::string> expected; // empty: gone
    } cases[] = {
        {"BPM 127.5", [](auto& t) { t.setAttr24Float(127.5f); }, "WM/BeatsPerMinute", {"128"}},
        {"BPM 126.5", [](auto& t) { t.setAttr24Float(126.5f); }, "WM/BeatsPerMinute", {"126"}},
        {"no BPM", [](auto& t) { t.setAttr24Float(0.0f); }, "WM/BeatsPerMinute", {}},
        {"no date", [](auto& t) { t.setReleaseDatePacked(0); }, "WM/Year", {}},
        {"track 0", [](auto& t) { t.setTrackNumber(0); }, "WM/TrackNumber", {}},
        {"no key", [](auto& t) { t.setKey(String()); }, "WM/InitialKey", {}},
        {"ranking -1 leaves the file's", [](auto& t) { t.setRanking(-1); }, "WM/SharedUserRating", {"77"}},
        {"no label", [](auto& t) { t.setLabel(String()); }, "WM/Publisher", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = wma("write.wma");
        // The file gets values of its own first. Only then can a case tell an attribute that was
        // left alone, as the rating of 77 is for ranking -1, from one that was deleted, as the
        // year 1990 is for a track without a date.
        editWma(file, [](TagLib::ASF::Tag& tag) {
            tag.setAttribute("WM/SharedUserRating", TagLib::ASF::Attribute(77u));
            tag.setAttribute("WM/Year", TagLib::ASF::Attribute(TagLib::String("1990")));
            // Two values of one name: a set changes the first, a delete
            // removes both.
            tag.addAttribute("WM/Publisher", TagLib::ASF::Attribute(TagLib::String("one")));
            tag.addAttribute("WM/Publisher", TagLib::ASF::Attribute(TagLib::String("two")));
        });
        TrackPtr t = filled(file);
        c.set(*t);
        ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
        const WmaOracle o = oracleWma(file);
        // Gone means that the name is absent; an attribute that is present with an empty text
        // would fail here.
        if (c.expected.empty()) { EXPECT_EQ(o.values.count(c.attribute), 0u); }
        else EXPECT_EQ(o.values.count(c.attribute) ? o.values.at(c.attribute) : std::vector<std::string>(), c.expected);
    }

    // No title deletes it; the write without the block deletes the block
    // and the id; an all-zero id leaves the file's with the block.
    const fs::path file = wma("ids.wma", "Encoder title");
    // Makes sure that there is a title to delete, as the check for an empty title would otherwise
    // prove nothing.
    ASSERT_EQ(oracleWma(file).title, "Encoder title");
    TrackPtr t = filled(file);
    // This first write puts keyOf(3) into the file. The second, from a track without an id, must
    // leave it there.
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    t->setTitle(String());
    t->setAudioId(ByteKey256());
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    WmaOracle o = oracleWma(file);
    EXPECT_EQ(o.title, "");
    ASSERT_EQ(o.binary.count("SorvaneID"), 1u);
    EXPECT_EQ(o.binary.at("SorvaneID"), Bytes(reinterpret_cast<const char*>(keyOf(3).data()), 256));
    ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
    o = oracleWma(file);
    EXPECT_EQ(o.binary.count("SorvaneID"), 0u);
    EXPECT_EQ(o.binary.count("SorvaneBinaryContainer"), 0u);
}

// ---- the block, the skip read, the picture, the duration ------------------------------------

TEST_F(WmaTagTest, ALargeBlockRoundTripsAndASkipReadTakesOnlyTheId)
{
    const fs::path file = wma();
    TrackPtr t = filled(file);
    t->setMix(W("Extended Mix"));
    // 51,200 characters of two bytes each make 102,400 bytes, which is the 100 KiB that the block
    // has to exceed. That is also more than the 65,535 bytes a value in ASF's extended content
    // description can have, so the block needs the metadata library, whose lengths have 32 bits.
    t->setKeyLyrics(String(50 * 1024, u'\u00e9'));
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    const WmaOracle o = oracleWma(file);
    ASSERT_EQ(o.binary.count("SorvaneBinaryContainer"), 1u);
    EXPECT_GT(o.binary.at("SorvaneBinaryContainer").size(), 100u * 1024u);
    EXPECT_GT(decodeWmaFrames(file), 0);

    TrackPtr back = readBack(file);
    EXPECT_EQ(back->getKeyLyrics(), t->getKeyLyrics());
    EXPECT_EQ(back->getMix(), W("Extended Mix"));
    const int32_t reserve = back->getTagReserve();
    EXPECT_EQ(size_t(reserve), o.binary.at("SorvaneBinaryContainer").size());
    // Writes back the track that was just read: the block keeps its size, so repeated reads and
    // writes do not make the file grow.
    ASSERT_EQ(writeTrackTags(*back, true, true, false), 0);
    EXPECT_EQ(oracleWma(file).binary.at("SorvaneBinaryContainer").size(), size_t(reserve));

    // The skip read: the id and the cleared stale cover, nothing else.
    TrackPtr skip = trackAt(file);
    skip->setCoverArtId(W("001\\AAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    skip->setTitle(W("Collection title"));
    // Forgets the changes made by the two setters above, so that the mask checked below shows only
    // what the read changed.
    skip->clearChangedAttributes();
    ASSERT_EQ(readTrackTags(*skip, true, true), 0);
    EXPECT_TRUE(skip->getAudioId().equals(keyOf(3)));
    EXPECT_EQ(skip->getCoverArtId(), String());
    EXPECT_EQ(skip->getTitle(), W("Collection title"));
    // Masks out the bits of the id and the cover and wants the rest to be zero. A read that
    // touched another field fails here even if it set the value the field already had.
    EXPECT_EQ(skip->getChangedMask() & ~((uint64_t(1) << kAttrAudioId) | (uint64_t(1) << kAttrCoverArtId)), 0u);

    // A block that does not decode is not read; the values still are.
    editWma(file, [](TagLib::ASF::Tag& tag) {
        // 600 equal bytes do not begin with the DMRS that a written block starts with. The other
        // attributes are still those of the filled track.
        tag.setAttribute("SorvaneBinaryContainer", TagLib::ASF::Attribute(TagLib::ByteVector(600, 'Z')));
    });
    TrackPtr garbled = trackAt(file);
    garbled->setMix(W("Collection mix"));
    // The mix is not among the attributes that filled leads to, so it could only come from the
    // block; the track's own value has to stay.
    garbled->clearChangedAttributes();
    ASSERT_EQ(readTrackTags(*garbled, false, true), 0);
    EXPECT_EQ(garbled->getMix(), W("Collection mix"));
    EXPECT_EQ(garbled->getTitle(), W("Title Ł"));
    // A block that was not decoded reserves nothing, although its attribute is 600 bytes long.
    EXPECT_EQ(garbled->getTagReserve(), 0);
}

TEST_F(WmaTagTest, ThePictureIsReadWithoutACoverAndTheDurationComesFromTheHeader)
{
    const std::vector<uint8_t> png = CoverFixtures::pngOf(*CoverFixtures::scene(40, 30, 4));
    String id;
    // Storing the same PNG bytes directly gives the id to expect, since the read of the embedded
    // picture must arrive at the same one.
    ASSERT_TRUE(storeEmbeddedCover(png.data(), png.size(), id));
    const fs::path file = wma();
    editWma(file, [&](TagLib::ASF::Tag& tag) {
        TagLib::ASF::Picture picture;
        picture.setMimeType("image/png");
        picture.setType(TagLib::ASF::Picture::FrontCover);
        picture.setDescription("front");
        picture.setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(png.data()), unsigned(png.size())));
        tag.setAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
    });
    EXPECT_EQ(readBack(file)->getCoverArtId(), id);
    // A cover the block names wins; the picture is not read.
    TrackPtr t = trackAt(file);
    // A second, different picture, so that the id tells which of the two the track ended up with.
    const std::vector<uint8_t> other = CoverFixtures::pngOf(*CoverFixtures::scene(20, 20, 8));
    String otherId;
    ASSERT_TRUE(storeEmbeddedCover(other.data(), other.size(), otherId));
    // The track has a cover before the read starts, and that is enough for WM/Picture to be left
    // unread.
    t->setCoverArtId(otherId);
    ASSERT_EQ(readTrackTags(*t, false, true), 0);
    EXPECT_EQ(t->getCoverArtId(), otherId);

    // A picture whose data length reaches past the value is passed over.
    editWma(file, [&](TagLib::ASF::Tag& tag) {
        // Builds the value by hand in the layout of an ASF picture: one byte for the type, the
        // data length as a little-endian 32-bit number, two empty UTF-16 strings of two zero bytes
        // each for MIME type and description, then the data. The length claims 2,147,483,647 bytes
        // where 64 follow.
        TagLib::ByteVector bad;
        bad.append(char(3));
        bad.append(TagLib::ByteVector::fromUInt(0x7FFFFFFF, false));
        bad.append(TagLib::ByteVector(4, '\0'));
        bad.append(TagLib::ByteVector(64, 'p'));
        tag.setAttribute("WM/Picture", TagLib::ASF::Attribute(bad));
    });
    int32_t result = -1;
    EXPECT_EQ(readBack(file, &result)->getCoverArtId(), String());
    EXPECT_EQ(result, 0);

    // "Duration" of 2,345,678,900,000 units of 100 ns: 234567 s. The
    // header's play duration counts the preroll (milliseconds) too.
    Bytes bytes = readBytes(file);
    // The length is given because the bytes contain a zero, at which a plain C string would end
    // and leave a shorter pattern to search for.
    const Bytes properties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
    const size_t at = bytes.find(properties);
    ASSERT_NE(at, std::string::npos);
    uint64_t preroll = 0;
    // The preroll is a little-endian 64-bit number 80 bytes after the start of the object, so the
    // loop goes from the last byte down to the first.
    for (int i = 7; i >= 0; --i) preroll = (preroll << 8) | uint8_t(bytes[at + 80 + size_t(i)]);
    // A millisecond is 10,000 units of 100 ns. With the preroll added here, a reader that takes it
    // off again is left with 234,567.89 seconds, and the expected 234567 shows that the fraction
    // is cut and not rounded.
    const uint64_t duration = 2'345'678'900'000ull + preroll * 10'000ull;
    // Overwrites the eight bytes of the play duration in place, low byte first. The file keeps its
    // length, so the sizes stored in the header stay right.
    for (int i = 0; i < 8; ++i) bytes[at + 64 + size_t(i)] = char((duration >> (8 * i)) & 0xFF);
    const fs::path patched = dir.write("long.wma", bytes);
    EXPECT_EQ(readBack(patched)->getPlayTime(), 234567);
}

// The editor finds the content-description texts whether the header is
// read in one piece or, past its usual size, object by object, and gives
// texts and names beyond ASCII as they are stored.
TEST_F(WmaTagTest, TheEditorReadsTheDescriptionAndNamesOfSmallAndLargeHeaders)
{
    // Builds the expected bytes as the editor gives texts: UTF-16 with the low byte first and a
    // zero unit at the end. A character beyond 16 bits takes two units, so U+1F3B5 becomes 3C D8
    // B5 DF.
    const auto utf16 = [](const std::u16string& text) {
        std::vector<uint8_t> out;
        for (char16_t c : text) {
            out.push_back(uint8_t(c & 0xFF));
            out.push_back(uint8_t(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
        return out;
    };
    for (const size_t padding : {size_t(16), size_t(200 * 1024)}) {
        SCOPED_TRACE(padding);
        const fs::path file = wma("d" + std::to_string(padding) + ".wma");
        editWma(file, [&](TagLib::ASF::Tag& tag) {
            tag.setTitle(TagLib::String("T\u00eftle \U0001F3B5", TagLib::String::UTF8));
            tag.setAttribute(TagLib::String("Stimmung/\u00c4", TagLib::String::UTF8),
                             TagLib::ASF::Attribute(TagLib::String("froh")));
            tag.setAttribute("Padding", TagLib::ASF::Attribute(TagLib::ByteVector(unsigned(padding), 'p')));
        });
        std::unique_ptr<WmaHeaderEditor> editor = makeWmaHeaderEditor();
        ASSERT_TRUE(editor->open(file.string()));
        // Starts as Binary so that the String expected for the title has to come from the call.
        WmaAttributeType type = WmaAttributeType::Binary;
        std::vector<uint8_t> value;
        // The title lies in the content description and not in the list of named attributes, yet
        // it is asked for by name like them.
        ASSERT_TRUE(editor->getAttributeByName("Title", type, value));
        EXPECT_EQ(type, WmaAttributeType::String);
        EXPECT_EQ(value, utf16(u"T\u00eftle \U0001F3B5"));
        ASSERT_TRUE(editor->getAttributeByName("Stimmung/\u00c4", type, value));
        EXPECT_EQ(value, utf16(u"froh"));
        ASSERT_TRUE(editor->getAttributeByName("Padding", type, value));
        // A binary value comes back without the closing zero unit that texts have, so its size is
        // exactly the padding.
        EXPECT_EQ(value.size(), padding);
        editor->close();
    }
}

// ---- failures ---------------------------------------------------------------------------------

// Wraps the real editor; attribute calls for one name fail.
struct FailingEditor final : WmaHeaderEditor {
    // Static, because the maker is a plain function without arguments and cannot hand a name to
    // the editor it creates. Set it before the write starts.
    static inline std::string failing;
    std::unique_ptr<WmaHeaderEditor> real = makeTagLibWmaHeaderEditor();
    std::vector<std::string> names; // by index, as the real editor answers
    bool open(const std::string& path) override { return real->open(path); }
    bool getAttributeByName(const std::string& n, WmaAttributeType& t, std::vector<uint8_t>& v) override
    {
        return real->getAttributeByName(n, t, v);
    }
    std::vector<uint16_t> getAttributeIndices(const std::string& n) override
    {
        // The calls that modify and delete get only an index, so the name behind each index is
        // noted here, when the caller looks it up.
        std::vector<uint16_t> indices = real->getAttributeIndices(n);
        for (uint16_t i : indices) {
            // Indices can come in any order, so the list grows to the highest one seen: index 4 on
            // an empty list makes five entries. The sum is wider than 16 bits, so index 65535 does
            // not wrap to a size of 0.
            if (names.size() <= i) names.resize(i + 1u);
            names[i] = n;
        }
        return indices;
    }
    bool modifyAttribute(uint16_t i, WmaAttributeType t, const uint8_t* v, size_t l) override
    {
        // An index that was never looked up goes on to the real editor. For the failing name the
        // real editor is not called at all, so the file keeps what it had.
        return (i >= names.size() || names[i] != failing) && real->modifyAttribute(i, t, v, l);
    }
    bool addAttribute(const std::string& n, WmaAttributeType t, const uint8_t* v, size_t l) override
    {
        return n != failing && real->addAttribute(n, t, v, l);
    }
    bool deleteAttribute(uint16_t i) override
    {
        return (i >= names.size() || names[i] != failing) && real->deleteAttribute(i);
    }
    // Passed on unchanged, so the attributes that did succeed reach the file although another call
    // failed.
    bool flush() override { return real->flush(); }
    void close() override { real->close(); }
};

std::unique_ptr<WmaHeaderEditor> makeFailingEditor() { return std::make_unique<FailingEditor>(); }

// Opens the file read-only, so reading its tags works while saving them cannot.
std::unique_ptr<TagLib::IOStream> readOnlyOpener(const std::string& path)
{
    return std::make_unique<TagLib::FileStream>(path.c_str(), true);
}

TEST_F(WmaTagTest, AFailingCallFailsTheWriteWhileTheOthersStillRun)
{
    const fs::path file = wma();
    FailingEditor::failing = "WM/Genre";
    setWmaHeaderEditorMaker(&makeFailingEditor);
    TrackPtr t = filled(file);
    // EXPECT and not ASSERT: an ASSERT that failed would leave the test before the maker is put
    // back.
    EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
    setWmaHeaderEditorMaker(nullptr);
    const WmaOracle o = oracleWma(file);
    EXPECT_EQ(o.values.count("WM/Genre"), 0u);
    EXPECT_EQ(o.values.at("WM/AlbumTitle"), std::vector<std::string>{"Album"});
    EXPECT_EQ(o.values.at("WM/SharedUserRating"), std::vector<std::string>{"153"}) << "the last attribute still set";
    EXPECT_EQ(o.title, "Title Ł");

    // A flush that fails: 1, the file as it was; the read still applies
    // its values and reports the flush (nothing to save on a read).
    const Bytes before = readBytes(file);
    setTagFileOpener(&readOnlyOpener);
    TrackPtr locked = filled(file);
    // A changed title gives the write something to save, so unchanged bytes afterwards mean that
    // the save failed and not that there was nothing to do.
    locked->setTitle(W("New"));
    EXPECT_EQ(writeTrackTags(*locked, true, true, false), 1);
    EXPECT_EQ(readBytes(file), before);
    int32_t result = -1;
    EXPECT_EQ(readBack(file, &result)->getTitle(), W("Title Ł"));
    EXPECT_EQ(result, 0);
    setTagFileOpener(nullptr);
}

TEST_F(WmaTagTest, FilesThatAreNotWmaOrAreCutGiveResultCodesNeverACrash)
{
    const fs::path flac = dir.path() / "real.flac";
    writeFlacFile(flac);
    struct Mismatch {
        const char* name;
        Bytes bytes;
    } mismatches[] = {{"mp3.wma", mp3Audio()}, {"flac.wma", readBytes(flac)}, {"empty.wma", Bytes()}};
    for (const Mismatch& m : mismatches) {
        SCOPED_TRACE(m.name);
        const fs::path file = dir.write(m.name, m.bytes);
        TrackPtr t = filled(file);
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
        // A file that is refused must keep its bytes, even when the name ends in .wma and the
        // track is full of values.
        EXPECT_EQ(readBytes(file), m.bytes);
        int32_t result = -1;
        readBack(file, &result);
        EXPECT_EQ(result, 1);
    }
    TrackPtr missing = trackAt(dir.path() / "missing.wma");
    EXPECT_EQ(readTrackTags(*missing, false, true), 1);

    const fs::path file = wma("whole.wma");
    TrackPtr t = filled(file);
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    const Bytes whole = readBytes(file);
    // The lengths cut the file at different depths: 10 bytes end inside the 16-byte id that opens
    // an ASF file, 40 lie just past the 30 bytes that begin its header object, and the last drops
    // only the final nine bytes.
    for (const size_t length : {size_t(10), size_t(40), size_t(300), size_t(1500), whole.size() / 2, whole.size() - 9}) {
        SCOPED_TRACE(length);
        const fs::path cut = dir.write("cut.wma", whole.substr(0, length));
        int32_t result = -1;
        readBack(cut, &result);
        // Both codes are allowed, as it depends on the cut whether enough of the header is left to
        // read.
        EXPECT_TRUE(result == 0 || result == 1);
        TrackPtr w = filled(cut);
        const int32_t written = writeTrackTags(*w, true, true, false);
        EXPECT_TRUE(written == 0 || written == 1);
        if (written == 0) {
            // A write that reports success on a cut file has to leave one that can still be
            // parsed.
            EXPECT_TRUE(oracleWma(cut).valid);
        }
    }
}

} // namespace
