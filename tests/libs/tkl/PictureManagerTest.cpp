/*
 * Feeds hand-built PNGs and PM index records to the picture manager and checks which frames,
 * margins and transparency a picture ends up with. Resources are added under a type and an id and
 * installed, then acquire loads a picture by id and release gives it back. The entry behind an id
 * holds the properties: they come from an index record, from setters or, for transparency, from
 * looking at the pixels. An entry outlives its picture, so what it holds is applied again at the
 * next load.
 */
#include "libs/tkl/PictureManager.h"

#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

using namespace Hcy::TKL;
using namespace ToolkitResources;
using Hcy::UIA::Picture;

namespace {

class PictureManagerTest : public ModuleFixture {};

// A 4 x 34 picture: 17 frames of 4 x 2, opaque.
Bytes stripPng() { return solidPng(4, 34, 0xFF336699); }

} // namespace

TEST_F(PictureManagerTest, ARecordGivesThePictureItsFramesAndMargins)
{
    PictureRecord record;
    record.layout = 1;
    record.frames = 17;
    record.marginFlags = 1;
    record.top = 8;
    record.bottom = 4;
    // The strip's pixels have alpha 0xFF, so a true hasAlpha below can come from this flag alone.
    record.transparent = 1;
    resources.add("PM", 1, pmIndex({{31, record}}));
    resources.add("PICTURE", 31, stripPng());
    install();

    PictureManager manager;
    ASSERT_TRUE(manager.open(1));
    // An entry read from a record already knows its transparency, so no detection is due even
    // before the picture is loaded.
    EXPECT_FALSE(manager.findEntry(31)->needsDetection());
    Picture* p = manager.acquire(31);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->frameCount(), 17u);
    EXPECT_TRUE(p->framesVertical());
    EXPECT_EQ(p->getFrameWidth(), 4);
    // Frames stacked vertically divide the height, 34 / 17 = 2, and keep the full width of 4.
    EXPECT_EQ(p->getFrameHeight(), 2);
    EXPECT_EQ(p->marginFlags(), 1u);
    EXPECT_EQ(p->topMargin(), 8u);
    EXPECT_EQ(p->bottomMargin(), 4u);
    EXPECT_TRUE(p->hasAlpha()) << "the record's flag, not the opaque pixels";
    manager.release(31);
    manager.close();
}

TEST_F(PictureManagerTest, ARecordWhoseVersionIsNot1ReadsTheSame)
{
    PictureRecord record;
    record.layout = 2;
    record.frames = 3;
    record.marginFlags = 2;
    record.left = 5;
    record.right = 6;
    PictureRecord other = record;
    other.version = 0x7FFFF000;
    resources.add("PM", 1, pmIndex({{10, record}, {11, other}}));
    install();

    PictureManager manager;
    ASSERT_TRUE(manager.open(1));
    // The cast limits the comparison to the PictureProperties part, so whatever else an entry
    // holds does not count.
    const auto* a = static_cast<const Hcy::UIA::PictureProperties*>(manager.findEntry(10));
    const auto* b = static_cast<const Hcy::UIA::PictureProperties*>(manager.findEntry(11));
    EXPECT_TRUE(*a == *b);
    EXPECT_EQ(b->frameOrientation(), 2u);
    EXPECT_EQ(b->leftMargin(), 5u);
}

TEST_F(PictureManagerTest, PMEntriesAre37BytesAnd522MakeTheProgramsFirstIndex)
{
    PictureManager manager;
    // The frame counts run 1, 2, 3, 4, 0 and repeat, so neighbouring entries differ and a shifted
    // entry would show.
    for (uint32_t id = 1; id <= 522; ++id) manager.findOrCreateEntry(id).first->setFrameCount(id % 5);
    const Bytes bytes = written([&](Hcy::GP::Stream& s) { return manager.writeIndex(s); });
    // 522 entries of 37 bytes are 19314; the remaining 8 bytes do not depend on the entries'
    // number.
    EXPECT_EQ(bytes.size(), 19322u);

    std::vector<std::pair<uint32_t, PictureRecord>> entries;
    for (uint32_t id = 1; id <= 522; ++id) {
        PictureRecord r;
        r.frames = id % 5;
        entries.emplace_back(id, r);
    }
    EXPECT_EQ(bytes, pmIndex(entries)) << "the manager writes what the index reader reads";
}

TEST_F(PictureManagerTest, WithoutARecordTransparencyIsDetectedOnceAndKeptAfterThePictureWasFreed)
{
    std::vector<uint32_t> pixels(16, 0xFF000000);
    // Pixel 5 is row 1, column 1 of the 4 x 4 picture; one half-transparent pixel is enough for
    // the picture to count as having alpha.
    pixels[5] = 0x80FF0000;
    resources.add("PICTURE", 40, PictureFiles::writePngRgba(4, 4, pixels));
    resources.add("PICTURE", 41, solidPng(4, 4, 0xFF00FF00));
    install();

    PictureManager manager;
    ASSERT_TRUE(manager.open(0));
    Picture* p = manager.acquire(40);
    ASSERT_NE(p, nullptr);
    // Without a record the frame count is 0, and the frame height is then the whole height.
    EXPECT_EQ(p->frameCount(), 0u);
    EXPECT_EQ(p->getFrameHeight(), 4);
    EXPECT_TRUE(p->hasAlpha());
    DETAIL::PictureEntry* entry = manager.findEntry(40);
    // The result is stored on the entry and not just on the picture, which is how it survives the
    // release below.
    EXPECT_FALSE(entry->needsDetection());
    EXPECT_TRUE(entry->hasAlpha());

    Picture* opaque = manager.acquire(41);
    ASSERT_NE(opaque, nullptr);
    EXPECT_FALSE(opaque->hasAlpha());

    // Freed, the flag changed on the entry, and loaded again: the pixels are
    // not looked at again, the entry's flag is applied.
    manager.release(40);
    entry->setHasAlpha(false);
    p = manager.acquire(40);
    ASSERT_NE(p, nullptr);
    // The pixels would still give true, so false proves that no second detection ran.
    EXPECT_FALSE(p->hasAlpha());
    manager.close();
}

TEST_F(PictureManagerTest, AnEntryChangeReachesTheLoadedPicture)
{
    resources.add("PICTURE", 7, stripPng());
    install();
    PictureManager manager;
    Picture* p = manager.acquire(7);
    ASSERT_NE(p, nullptr);
    DETAIL::PictureEntry* entry = manager.findEntry(7);

    entry->setFrameCount(17);
    EXPECT_EQ(p->frameCount(), 17u);
    EXPECT_EQ(p->getFrameHeight(), 2);
    entry->setFramesHorizontal(true);
    EXPECT_EQ(p->frameOrientation(), 2u);
    entry->setFrameOrientation(1);
    EXPECT_TRUE(p->framesVertical());
    // The flags are bits: vertical is 1 and horizontal is 2, so both give 3, and taking horizontal
    // away leaves 1.
    entry->setVerticalMargins(true);
    entry->setHorizontalMargins(true);
    EXPECT_EQ(p->marginFlags(), 3u);
    entry->setHorizontalMargins(false);
    EXPECT_EQ(p->marginFlags(), 1u);
    entry->setTopMargin(1);
    entry->setBottomMargin(2);
    entry->setLeftMargin(3);
    entry->setRightMargin(4);
    // Each margin gets its own decimal digit, so two swapped margins would change the number.
    EXPECT_EQ(p->topMargin() * 1000 + p->bottomMargin() * 100 + p->leftMargin() * 10 + p->rightMargin(), 1234u);
    entry->setHasAlpha(true);
    EXPECT_TRUE(p->hasAlpha());

    // Released: the entry keeps the properties for the next load.
    manager.release(7);
    // Set while no picture is loaded, the new count has to wait on the entry for the next acquire.
    entry->setFrameCount(2);
    p = manager.acquire(7);
    EXPECT_EQ(p->frameCount(), 2u);
    EXPECT_EQ(p->topMargin(), 1u);
    manager.release(7);
}

TEST_F(PictureManagerTest, AMissingOrUndecodablePictureIsNullAndTriedAgain)
{
    Bytes png = solidPng(8, 8, 0xFFFFFFFF);
    // Half a PNG still starts with a valid signature, so it fails later in decoding than the plain
    // text of id 3. Id 1 is not added at all.
    Bytes broken(png.begin(), png.begin() + long(png.size() / 2));
    resources.add("PICTURE", 2, broken);
    resources.add("PICTURE", 3, Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    install();

    PictureManager manager;
    for (uint32_t id : {1u, 2u, 3u}) {
        EXPECT_EQ(manager.acquire(id), nullptr) << id;
        EXPECT_EQ(manager.acquire(id), nullptr) << id;
        // A failed acquire counts as a use too: two tries give 2.
        EXPECT_EQ(manager.findEntry(id)->useCount(), 2u) << id;
        EXPECT_TRUE(manager.findEntry(id)->needsDetection()) << "no picture, nothing detected: " << id;
    }
}
