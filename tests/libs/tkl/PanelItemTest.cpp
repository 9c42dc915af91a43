/*
 * Checks panel items that fill a rectangle with a colour or a picture frame, and text panels that
 * add a caption inside margins. Builders at the top make byte records and pictures whose pixels
 * encode their own origin, so a test can tell from a drawn pixel which source pixel landed there.
 * The fixture installs these as resources, opens the picture manager and then the font manager,
 * and hands out a cleared canvas. Tests then read records, set state, draw, and compare pixels or
 * picture use counts. Whatever an item acquires has to be released before the managers close.
 */
#include "libs/tkl/PanelItem.h"
#include "libs/tkl/TextPanelItem.h"

#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

using namespace Hcy::TKL;
using namespace ToolkitResources;
using Hcy::UIA::Picture;
using Hcy::UIA::Rect;
using DETAIL::PanelItem;
using DETAIL::TextPanelItem;

namespace PanelItemTests {

constexpr uint32_t kStrip = 300;        // 2 frames of 10 x 8, stacked
constexpr uint32_t kAlphaPicture = 301; // transparent
constexpr uint32_t kWideSlices = 302;   // 2 frames of 12 x 12 side by side, left/right margins
constexpr uint32_t kTallSlices = 303;   // 12 x 12, top/bottom margins
// The drawing tests expect a glyph's pixels to be this colour with the character code in the low
// byte, as in kGlyphs | 'a', so that byte must stay zero here.
constexpr uint32_t kGlyphs = 0xFF400000;

// Every pixel says where it comes from: frame, row and column.
uint32_t stripPixel(int32_t frame, int32_t x, int32_t y) { return 0xFF000000 | uint32_t(frame) << 16 | uint32_t(y) << 8 | uint32_t(x); }

// Sheet row 11 is frame 1, row 3, so its pixel at column 4 is 0xFF010304. A frame chosen wrongly
// shows up in the third byte, a wrong offset in the lower two.
Bytes stripPng()
{
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 10; ++x) pixels.push_back(stripPixel(y / 8, x, y % 8));
    return PictureFiles::writePngRgba(10, 16, pixels);
}

// Frames lie side by side, 12 columns each: in the 24 wide sheet, x = 23 is frame 1, column 11. A
// sheet 12 wide holds frame 0 only.
Bytes slicesPng(int32_t width, int32_t height)
{
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) pixels.push_back(stripPixel(x / 12, x % 12, y));
    return PictureFiles::writePngRgba(width, height, pixels);
}

// Five 32-bit fields, 20 bytes in all. The same builder supplies the input and the expected
// output, so a change of field order must be made in PanelItem's reading and writing too.
Bytes panelRecord(uint32_t version, uint32_t type, uint32_t colour, uint32_t pictureId)
{
    return Writer().u32(version).u32(type).u32(colour).u32(1).u32(pictureId).bytes;
}

// The text is stored as its length followed by one byte per character, without a terminator.
Bytes textRecordOf(const std::string& text, uint32_t fontId)
{
    Writer w;
    w.u32(1).u32(1).u32(fontId).u32(0).u32(0).u32(uint32_t(text.size()));
    for (char c : text) w.u8(uint8_t(c));
    return w.bytes;
}

// Version 0 is the bare version number. From version 1 on, a panel record and a text record
// follow, each with a version of its own that does not depend on this one. Margins are appended
// whatever the version, so the caller must pass them only where the version has them.
Bytes textPanelRecord(uint32_t version, const std::vector<uint32_t>& margins = {})
{
    Writer w;
    w.u32(version);
    if (version >= 1) w.append(panelRecord(1, 1, 0xFF123456, 0)).append(textRecordOf("Caption", 1));
    for (uint32_t m : margins) w.u32(m);
    return w.bytes;
}

// Takes a copy, so a drawing can be kept while the canvas is cleared and drawn again. Rows follow
// each other without gaps: on the 60 wide canvas, (x, y) is at index y * 60 + x.
std::vector<uint32_t> pixelsOf(const Picture& p)
{
    return std::vector<uint32_t>(p.pixels(), p.pixels() + size_t(p.width()) * size_t(p.height()));
}

class PanelItemTest : public ModuleFixture {
protected:
    // The resources are added before the managers open, because the index records they open refer
    // to the pictures and glyphs by id. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        resources.add("PICTURE", kStrip, stripPng());
        resources.add("PICTURE", kAlphaPicture, solidPng(4, 4, 0xFF00FF00));
        resources.add("PICTURE", kWideSlices, slicesPng(24, 12));
        resources.add("PICTURE", kTallSlices, slicesPng(12, 12));
        resources.add("PICTURE", 200, fixedPitchStripPng(6, 12, kGlyphs));
        PictureRecord strip;
        // Fields not set keep the PictureRecord defaults; the tests rely on these meaning stacked
        // frames, no margins and an opaque picture.
        strip.frames = 2;
        PictureRecord alpha;
        alpha.transparent = 1;
        PictureRecord wide;
        // This layout goes with the side by side sheet of slicesPng; margin flag 2 goes with left
        // and right margins, flag 1 below with top and bottom ones.
        wide.layout = 2;
        wide.frames = 2;
        wide.marginFlags = 2;
        wide.left = wide.right = 3;
        PictureRecord tall;
        tall.marginFlags = 1;
        tall.top = tall.bottom = 3;
        resources.add("PM", 1, pmIndex({{kStrip, strip}, {kAlphaPicture, alpha}, {kWideSlices, wide}, {kTallSlices, tall}}));
        FontRecord glyphs;
        glyphs.kind = 0;
        glyphs.glyphs = 200;
        resources.add("FNT", 1, fntRecord(glyphs));
        resources.add("FM", 1, fmIndex({1}));
        install();
        ASSERT_TRUE(pictures.open(1));
        ASSERT_TRUE(fonts.open(1));
        // 60 x 40 gives the 2400 pixels that the tests compare with when nothing may be drawn.
        ASSERT_TRUE(canvas.resize(60, 40, true));
        canvas.fill(0);
    }
    // The items give back their pictures and fonts while the managers are still open, and the
    // fonts close before the pictures they were built on. Some tests have released their item
    // already, so a second release must do no harm.
    void TearDown() override
    {
        panel.release(&pictures);
        textPanel.release(&pictures, &fonts);
        fonts.close();
        pictures.close();
    }

    // Answers 0 both for an unused picture and for an id without an entry, so a count of 0 alone
    // does not prove that the id exists.
    uint32_t uses(uint32_t id) const
    {
        const auto* entry = pictures.findEntry(id);
        return entry ? entry->useCount() : 0;
    }

    // Declared before the font manager, which takes its address, so that it is built first and
    // destroyed last.
    PictureManager pictures;
    FontManager fonts{&pictures};
    PanelItem panel;
    TextPanelItem textPanel;
    Picture canvas;
};

} // namespace PanelItemTests

using namespace PanelItemTests;

// ---- records --------------------------------------------------------------------

TEST_F(PanelItemTest, PanelRecordsReadAndWriteBack)
{
    // Both versions carry the same fields, and writing produces version 1 even when version 0 was
    // read.
    for (uint32_t version : {0u, 1u}) {
        PictureFiles::BytesStream in(panelRecord(version, 3, 0x80FF0000, kStrip));
        ASSERT_TRUE(panel.read(in.stream()));
        EXPECT_EQ(panel.type(), 3u);
        EXPECT_EQ(panel.colour(), 0x80FF0000u);
        EXPECT_EQ(panel.pictureId(), kStrip);
        EXPECT_EQ(written([&](Hcy::GP::Stream& s) { return panel.write(s); }), panelRecord(1, 3, 0x80FF0000, kStrip));
    }
    Bytes cut = panelRecord(1, 1, 0, 0);
    // Ten bytes end in the middle of the colour, which starts at byte 8, so the read has to report
    // failure.
    cut.resize(10);
    PictureFiles::BytesStream in(cut);
    EXPECT_FALSE(PanelItem().read(in.stream()));
    EXPECT_EQ(PanelItem().colour(), 0xFFB0B0B0u);
}

TEST_F(PanelItemTest, TextPanelRecordsByVersion)
{
    {
        PictureFiles::BytesStream in(textPanelRecord(0));
        TextPanelItem t;
        ASSERT_TRUE(t.read(in.stream()));
        EXPECT_EQ(t.type(), 0u);
        EXPECT_EQ(t.lineCount(), 0);
        EXPECT_EQ(in.stream().position(), 4); // nothing after the version
    }
    {
        PictureFiles::BytesStream in(textPanelRecord(1));
        TextPanelItem t;
        ASSERT_TRUE(t.read(in.stream()));
        EXPECT_EQ(t.colour(), 0xFF123456u);
        EXPECT_EQ(std::u16string(t.text()), u"Caption");
        EXPECT_EQ(t.fontId(), 1u);
        // A version 1 record has no margins; each of them is then 1.
        for (int32_t m : {t.leftMargin(), t.rightMargin(), t.topMargin(), t.bottomMargin()}) EXPECT_EQ(m, 1);
    }
    // Read and written through either base: the whole text panel.
    PictureFiles::BytesStream in(textPanelRecord(2, {4, 5, 6, 0xFFFFFFFF}));
    // Reading through one base and writing through both proves that the calls reach the text
    // panel's own methods. The margins are stored as left, right, top, bottom, and are signed:
    // 0xFFFFFFFF comes back as -1.
    DETAIL::TextItem& asText = textPanel;
    ASSERT_TRUE(asText.read(in.stream()));
    EXPECT_EQ(textPanel.leftMargin(), 4);
    EXPECT_EQ(textPanel.rightMargin(), 5);
    EXPECT_EQ(textPanel.topMargin(), 6);
    EXPECT_EQ(textPanel.bottomMargin(), -1);
    PanelItem& asPanel = textPanel;
    EXPECT_EQ(written([&](Hcy::GP::Stream& s) { return asPanel.write(s); }), textPanelRecord(2, {4, 5, 6, 0xFFFFFFFF}));
    EXPECT_EQ(written([&](Hcy::GP::Stream& s) { return asText.write(s); }), textPanelRecord(2, {4, 5, 6, 0xFFFFFFFF}));
}

// A plain TEST needs a suite name other than the fixture's, since GoogleTest does not allow both
// kinds in one suite. The DeathTest ending makes the suite run ahead of the ordinary ones.
TEST(PanelItemRecordDeathTest, VersionsAboveTheLimitsEndTheProcess)
{
    // In this style the child process starts the test binary afresh and runs this test up to the
    // death statement, instead of carrying on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes panelBytes = panelRecord(2, 0, 0, 0);
    EXPECT_EXIT(
        {
            PictureFiles::BytesStream in(panelBytes);
            PanelItem p;
            p.read(in.stream());
        },
        ::testing::ExitedWithCode(1), "Invalid Panel Item resource version!");
    // Text panels accept one version more than panels, so 3 is the first one refused. Nothing
    // follows the version, so the process must end on that number alone.
    const Bytes textPanelBytes = Writer().u32(3).bytes;
    EXPECT_EXIT(
        {
            PictureFiles::BytesStream in(textPanelBytes);
            TextPanelItem t;
            t.read(in.stream());
        },
        ::testing::ExitedWithCode(1), "Invalid TextPanel Item resource version!");
}

// ---- state ----------------------------------------------------------------------

TEST_F(PanelItemTest, TransparencyByTypeColourAndPicture)
{
    // Type 1 goes by the alpha of the colour, types 2 and 3 by the picture, whatever the colour.
    // Types 0 and 7 count as transparent even with an opaque colour or picture.
    const struct {
        uint32_t type, colour, picture;
        bool transparent;
    } cases[] = {
        {0, 0xFFFF0000, 0, true},
        {1, 0x80FF0000, 0, true},
        {1, 0xFFFF0000, 0, false},
        {2, 0xFFFF0000, 0, true},   // no picture
        {2, 0xFFFF0000, 999, true}, // a picture that does not load
        {2, 0xFFFF0000, kStrip, false},
        {2, 0xFFFF0000, kAlphaPicture, true},
        {3, 0xFFFF0000, kWideSlices, false},
        {7, 0xFFFF0000, kStrip, true},
    };
    for (const auto& c : cases) {
        PanelItem p;
        p.setType(c.type);
        p.setColour(c.colour);
        p.setPictureId(c.picture, &pictures);
        EXPECT_EQ(p.isTransparent(), c.transparent) << c.type << " " << c.picture;
        p.release(&pictures);
    }
}

TEST_F(PanelItemTest, SettersAnswerChangesAndPicturesAreCounted)
{
    // A setter answers false when the value is the one already held; a new panel has type 0 and
    // the colour 0xFFB0B0B0.
    EXPECT_FALSE(panel.setType(0));
    EXPECT_TRUE(panel.setType(2));
    EXPECT_FALSE(panel.setColour(0xFFB0B0B0));
    EXPECT_TRUE(panel.setColour(0xFF000000));
    EXPECT_TRUE(panel.setPictureId(kStrip, &pictures));
    EXPECT_EQ(uses(kStrip), 1u);
    EXPECT_FALSE(panel.setPictureId(kStrip, &pictures)); // held already
    // Changing the id gives back the use of the old picture as well as taking the new one.
    EXPECT_TRUE(panel.setPictureId(kAlphaPicture, &pictures));
    EXPECT_EQ(uses(kStrip), 0u);
    panel.release(&pictures);
    EXPECT_EQ(uses(kAlphaPicture), 0u);
    EXPECT_EQ(panel.picture(), nullptr);
    // The id outlives the release, so acquiring loads the same picture again without setting it
    // anew.
    EXPECT_TRUE(panel.acquire(&pictures));
    EXPECT_NE(panel.picture(), nullptr);
}

TEST_F(PanelItemTest, RunTimePicturesKeepTheIdsUse)
{
    // Declared ahead of the local items that point to it, so it outlives them. The fixture's panel
    // lives longer still and is therefore released inside this test.
    Picture cover;
    ASSERT_TRUE(cover.resize(3, 3, true));
    panel.setType(2);
    panel.setPictureId(kStrip, &pictures);
    Picture* skin = panel.picture();
    panel.setPictureObject(&cover);
    EXPECT_EQ(panel.picture(), &cover);
    EXPECT_EQ(panel.pictureId(), kStrip);
    panel.setPictureObject(nullptr); // the id's own picture again
    EXPECT_EQ(panel.picture(), skin);
    panel.setPictureObject(&cover);
    panel.release(&pictures); // gives the id's use back
    EXPECT_EQ(uses(kStrip), 0u);
    EXPECT_EQ(pictures.findEntry(kStrip)->object(), nullptr);

    PanelItem unloaded; // an id whose picture is not held: the id goes
    // Without a manager the id is only noted and no picture is loaded.
    unloaded.setPictureId(kStrip, nullptr);
    unloaded.setPictureObject(&cover);
    EXPECT_EQ(unloaded.pictureId(), 0u);
    EXPECT_EQ(unloaded.picture(), &cover);
    PanelItem none;
    none.setPictureObject(&cover);
    EXPECT_EQ(none.picture(), &cover);
    none.release(&pictures);
    EXPECT_EQ(none.picture(), nullptr);
}

TEST_F(PanelItemTest, FitRectTakesTheFrameSizeAlongTheFixedAxes)
{
    // The left and top edges stay put; a fixed axis gets the size of one frame, not of the sheet.
    // For kStrip that is 5 + 10 = 15 and 6 + 8 = 14. An axis with margins can stretch, so it keeps
    // the extent it was given.
    const struct {
        uint32_t type, picture;
        Rect expected;
    } cases[] = {
        {2, kStrip, {5, 6, 15, 14}},     // one 10 x 8 frame of two stacked
        {3, kWideSlices, {5, 6, 50, 18}}, // left/right margins: only the height
        {3, kTallSlices, {5, 6, 17, 60}}, // top/bottom margins: only the width
        {3, kStrip, {5, 6, 15, 14}},     // no margins: both
        {1, kStrip, {5, 6, 50, 60}},
        {2, 0, {5, 6, 50, 60}},
    };
    for (const auto& c : cases) {
        PanelItem p;
        p.setType(c.type);
        p.setPictureId(c.picture, &pictures);
        Rect r{5, 6, 50, 60};
        p.fitRect(r);
        EXPECT_EQ(r, c.expected) << c.type << " " << c.picture;
        p.release(&pictures);
    }
}

// ---- drawing --------------------------------------------------------------------

TEST_F(PanelItemTest, AColourFillsTheUpdateRectangle)
{
    panel.setType(1);
    panel.setColour(0xFF336699);
    // Right and bottom edges are exclusive: with an update of 10 to 20, column 19 is painted and
    // column 20 is not.
    panel.draw(canvas, Rect{0, 0, 60, 40}, 0, Rect{10, 10, 20, 15});
    EXPECT_EQ(canvas.pixel(10, 10), 0xFF336699u);
    EXPECT_EQ(canvas.pixel(19, 14), 0xFF336699u);
    EXPECT_EQ(canvas.pixel(20, 14), 0u);
    EXPECT_EQ(canvas.pixel(9, 10), 0u);
}

TEST_F(PanelItemTest, APictureFrameRepaintsOnlyTheUpdatedPart)
{
    panel.setType(2);
    panel.setPictureId(kStrip, &pictures);
    // Exactly one frame in size, so canvas pixel (20 + x, 10 + y) shows frame pixel (x, y).
    const Rect r{20, 10, 30, 18};
    panel.draw(canvas, r, 1, r);
    const std::vector<uint32_t> whole = pixelsOf(canvas);
    EXPECT_EQ(canvas.pixel(20, 10), stripPixel(1, 0, 0));
    EXPECT_EQ(canvas.pixel(29, 17), stripPixel(1, 9, 7));

    canvas.fill(0);
    // Comparing with the full drawing shows that a partial update keeps the picture in place
    // rather than starting it again at the update's left edge.
    panel.draw(canvas, r, 1, Rect{25, 10, 30, 18}); // the right half
    for (int32_t y = 10; y < 18; ++y) {
        for (int32_t x = 20; x < 30; ++x) {
            const uint32_t expected = x >= 25 ? whole[size_t(y * 60 + x)] : 0u;
            ASSERT_EQ(canvas.pixel(x, y), expected) << x << "," << y;
        }
    }
    // A frame index beyond the frames draws the last one.
    canvas.fill(0);
    panel.draw(canvas, r, 9, r);
    EXPECT_EQ(pixelsOf(canvas), whole);
    // An update reaching below the frame shows nothing of the next frame.
    canvas.fill(0);
    // The frame ends at canvas row 18. In the sheet the row after it is the first of frame 1,
    // which would appear at (20, 18) if only the update rectangle limited the copy.
    panel.draw(canvas, r, 0, Rect{20, 14, 30, 30});
    EXPECT_EQ(canvas.pixel(20, 17), stripPixel(0, 0, 7));
    EXPECT_EQ(canvas.pixel(20, 18), 0u);
    EXPECT_EQ(canvas.pixel(20, 13), 0u);

    // Without a picture: nothing.
    canvas.fill(0);
    PanelItem empty;
    empty.setType(2);
    empty.draw(canvas, r, 0, r);
    EXPECT_EQ(pixelsOf(canvas), std::vector<uint32_t>(2400, 0u));
}

TEST_F(PanelItemTest, AFittedFrameIsNineSlicedAndClipped)
{
    panel.setType(3);
    panel.setPictureId(kWideSlices, &pictures);
    // 40 wide for a frame of 12: the margins keep their 3 columns each, and the 6 between them
    // stretch over 34. Canvas columns 42 to 44 therefore show source columns 9 to 11.
    const Rect r{5, 5, 45, 17};
    panel.draw(canvas, r, 0, r);
    const std::vector<uint32_t> frame0 = pixelsOf(canvas);
    EXPECT_EQ(canvas.pixel(5, 5), stripPixel(0, 0, 0));
    EXPECT_EQ(canvas.pixel(44, 5), stripPixel(0, 11, 0)); // the right margin at the right edge
    canvas.fill(0);
    panel.draw(canvas, r, 1, r);
    EXPECT_EQ(canvas.pixel(5, 5), stripPixel(1, 0, 0));
    canvas.fill(0);
    panel.draw(canvas, r, 2, r); // beyond the frames: frame 0
    EXPECT_EQ(pixelsOf(canvas), frame0);
    canvas.fill(0);
    // The slices are still laid out for the whole rectangle and only then cut off, so column 44
    // looks as it did in the full drawing while column 29 stays untouched.
    panel.draw(canvas, r, 0, Rect{30, 0, 60, 40});
    EXPECT_EQ(canvas.pixel(29, 8), 0u);
    EXPECT_EQ(canvas.pixel(44, 5), frame0[size_t(5 * 60 + 44)]);
}

// ---- text panels ----------------------------------------------------------------

TEST_F(PanelItemTest, TextIsDrawnInsideTheMargins)
{
    ASSERT_TRUE(textPanel.setFontId(1, &fonts));
    textPanel.setText(u"ab");
    textPanel.setLeftMargin(3);
    textPanel.setTopMargin(2);
    // The last argument shifts the text to the right: 10 + margin 3 + 4 puts the first glyph at x
    // = 17, and 10 + margin 2 puts its top at y = 12.
    textPanel.drawText(canvas, Rect{10, 10, 50, 30}, nullptr, false, 4);
    EXPECT_EQ(canvas.pixel(17, 12), kGlyphs | 'a');
    EXPECT_EQ(canvas.pixel(16, 12), 0u);
    EXPECT_EQ(canvas.pixel(17, 11), 0u);
    canvas.fill(0);
    // A string passed in is drawn in place of the panel's own text; without a shift it starts at
    // 10 + 3 = 13.
    textPanel.drawText(canvas, Rect{10, 10, 50, 30}, u"z", false, 0);
    EXPECT_EQ(canvas.pixel(13, 12), kGlyphs | 'z');

    // Right-aligned in a panel whose inner width is 0 the text still draws
    // (ending at the inner rectangle); at -1 nothing does.
    textPanel.setLeftMargin(1);
    textPanel.setHorizontalAlignment(DETAIL::TextItem::AlignRight);
    canvas.fill(0);
    // With margins of 1 the inner rectangle starts and ends at x = 41. Two glyphs of 6 columns end
    // there, so 'a' covers 29 to 34 and 'b' 35 to 40, well outside the panel's left edge.
    textPanel.drawText(canvas, Rect{40, 0, 42, 20}, nullptr, false, 0);
    EXPECT_EQ(canvas.pixel(29, 5), kGlyphs | 'a');
    EXPECT_EQ(canvas.pixel(40, 5), kGlyphs | 'b');
    EXPECT_EQ(canvas.pixel(41, 5), 0u);
    canvas.fill(0);
    textPanel.drawText(canvas, Rect{40, 0, 41, 20}, nullptr, false, 0);
    EXPECT_EQ(pixelsOf(canvas), std::vector<uint32_t>(2400, 0u));
}

TEST_F(PanelItemTest, PreferredTextHeightAndAcquiring)
{
    textPanel.setTopMargin(2);
    textPanel.setBottomMargin(5);
    // Without a font the text counts as 8 high, to which the top and bottom margins add 2 + 5.
    EXPECT_EQ(textPanel.preferredTextHeight(), 8 + 7);
    {
        TextPanelItem noFonts; // the font cannot be had
        noFonts.setFontId(1, nullptr);
        EXPECT_FALSE(noFonts.acquire(&pictures, nullptr));
        TextPanelItem noPictures; // the picture cannot be had
        noPictures.setPictureId(kStrip, nullptr);
        noPictures.setFontId(1, nullptr);
        EXPECT_FALSE(noPictures.acquire(nullptr, &fonts));
        // The failed acquire is still followed by a release with the same managers, for the font
        // it may have taken.
        noPictures.release(nullptr, &fonts);
    }
    textPanel.setFontId(1, nullptr);
    textPanel.setPictureId(kStrip, nullptr);
    EXPECT_TRUE(textPanel.acquire(&pictures, &fonts));
    // The font is loaded now, so its glyph height of 12 replaces the 8.
    EXPECT_EQ(textPanel.preferredTextHeight(), 12 + 7);
    EXPECT_EQ(uses(kStrip), 1u);
    textPanel.release(&pictures, &fonts);
    EXPECT_EQ(uses(kStrip), 0u);
    EXPECT_EQ(textPanel.fontRef().get(), nullptr);
}
