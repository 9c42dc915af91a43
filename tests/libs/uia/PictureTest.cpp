/*
 * Checks Picture, a buffer of 32-bit pixels with an origin, a clip, frames and margins, by drawing
 * on small pictures and reading the pixels back. Many tests paint a plain background, draw in
 * another colour and compare the set of changed pixels with one worked out separately, so a stray
 * write inside the picture fails just as a missing one does. Sources numbered by position show
 * which source pixel landed where. The tests go from the buffer through colours and clipping to
 * lines, tiles and nine-part frames, and the later ones rely on what the earlier ones check.
 */
#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

using namespace Hcy::UIA;

namespace {

// Colours are 0xAARRGGBB. Blue is the usual background for blends because it shares no colour
// channel with red: the low byte then shows how much background was kept and the red byte how much
// colour was added.
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kRed = 0xFFFF0000;

// Returns void because ASSERT_TRUE leaves the function with a plain return; a failure ends only
// this helper and the calling test runs on. The fill gives the known background that the
// comparisons need.
void makePicture(Picture& p, int32_t w, int32_t h, uint32_t colour)
{
    ASSERT_TRUE(p.resize(w, h, true));
    p.fill(colour);
}

// The buffer coordinates of every pixel that differs from `background`.
std::set<std::pair<int, int>> changedPixels(const Picture& p, uint32_t background)
{
    // pixel() takes buffer coordinates whatever the origin is, so a draw at (0, 0) under origin
    // (3, 4) is reported as {3, 4}. A pixel painted in exactly the background colour goes unseen,
    // so the drawing colour must differ from it.
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (p.pixel(x, y) != background) out.insert({x, y});
    return out;
}

// A source whose every pixel is distinct: 0xFF00XXYY.
void makeNumbered(Picture& p, int32_t w, int32_t h)
{
    ASSERT_TRUE(p.resize(w, h, true));
    // One byte holds x and one holds y, so the values are distinct only up to 256 pixels a side;
    // pixel (5, 2) becomes 0xFF000502. The alpha byte 0xFF keeps each value different from a
    // background of 0.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.row(y)[x] = 0xFF000000u | uint32_t(x << 8) | uint32_t(y);
}

} // namespace

// ---- buffer ---------------------------------------------------------------

TEST(PictureTest, AllocateNeedsHeaderPlusPixelsAndKeepsALargerBufferUnlessExact)
{
    Picture p;
    EXPECT_FALSE(p.hasPixels());
    EXPECT_EQ(p.headerSize(), 40);
    ASSERT_TRUE(p.resize(10, 5, false));
    EXPECT_EQ(p.allocatedSize(), 40u + 10 * 5 * 4);
    // Kept to tell a reused buffer from a new one of equal size, which allocatedSize() alone could
    // not do.
    const uint32_t* before = p.pixels();

    // 4 x 4 needs only 40 + 64 = 104 bytes, so the 240 already held are enough. The allocated size
    // therefore says nothing about the current width and height.
    ASSERT_TRUE(p.resize(4, 4, false)); // smaller: kept
    EXPECT_EQ(p.allocatedSize(), 40u + 10 * 5 * 4);
    EXPECT_EQ(p.pixels(), before);
    EXPECT_EQ(p.width(), 4);

    // With the last argument true, even a sufficient buffer is given up for one of exactly 104
    // bytes.
    ASSERT_TRUE(p.resize(4, 4, true)); // exact: replaced
    EXPECT_EQ(p.allocatedSize(), 40u + 4 * 4 * 4);

    ASSERT_TRUE(p.resize(20, 20, false)); // larger: replaced
    EXPECT_EQ(p.allocatedSize(), 40u + 20 * 20 * 4);
}

TEST(PictureTest, SizesBeyondTheCapsFailWithNoBufferLeft)
{
    struct Case {
        int32_t w, h;
        bool ok;
    };
    // 32768 is the longest side accepted, 32769 the first refused. The 512 MiB case has sides
    // within that limit and fails on its total size alone. An empty 0 x 0 picture counts as a
    // success.
    const Case cases[] = {
        {-1, 10, false},
        {10, -1, false},
        {32769, 1, false},
        {1, 32769, false},
        // Every product that wraps round in 32 bits is refused, not turned
        // into a small buffer: 32768 * 32768 * 4 is exactly 2^32.
        {32768, 32768, false},
        {32768, 4096, false}, // 512 MiB of pixels plus the header
        {32768, 1, true},
        {0, 0, true},
    };
    for (const Case& c : cases) {
        Picture p;
        // Starting from a valid picture shows that a failed resize drops the old buffer as well,
        // so a caller cannot go on drawing at the former size.
        ASSERT_TRUE(p.resize(2, 2, true));
        EXPECT_EQ(p.resize(c.w, c.h, false), c.ok) << c.w << " x " << c.h;
        if (!c.ok) {
            EXPECT_FALSE(p.hasPixels());
            EXPECT_EQ(p.allocatedSize(), 0u);
            EXPECT_EQ(p.width(), 0);
        }
    }
}

TEST(PictureTest, ResizeResetsOriginAndClipAndCopyToClones)
{
    Picture p;
    makeNumbered(p, 6, 4);
    p.setOrigin(2, 1);
    p.setClipRect(Rect{0, 0, 2, 2});
    // The size is unchanged and the buffer can stay, yet origin and clip must still go back to
    // their defaults; otherwise settings from an earlier use would shift or cut the next drawing.
    ASSERT_TRUE(p.resize(6, 4, false));
    EXPECT_EQ(p.originX(), 0);
    EXPECT_FALSE(p.isClipping());
    EXPECT_EQ(p.clipRect(), (Rect{0, 0, 6, 4}));

    // Numbered afresh, so the copy is compared against known pixels without relying on what a
    // resize does to the old ones.
    makeNumbered(p, 6, 4);
    Picture copy;
    ASSERT_TRUE(p.copyTo(0, 0, 6, 4, copy));
    EXPECT_EQ(copy.width(), 6);
    EXPECT_EQ(copy.height(), 4);
    EXPECT_EQ(copy.allocatedSize(), 40u + 6 * 4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(copy.pixel(x, y), p.pixel(x, y));
}

TEST(PictureTest, BitmapHeaderDescribesATopDown32BitPicture)
{
    Picture p;
    makePicture(p, 3, 2, 0);
    p.fillBitmapHeader();
    const uint8_t* h = p.bitmapHeader();
    // Puts the value together byte by byte, so the check holds for any byte order of the host. The
    // top byte is made unsigned before the shift, as 0xFF << 24 does not fit a signed int; the
    // height of -2 needs that.
    auto le32 = [&](int at) { return int32_t(h[at] | h[at + 1] << 8 | h[at + 2] << 16 | uint32_t(h[at + 3]) << 24); };
    EXPECT_EQ(le32(0), 40);
    EXPECT_EQ(le32(4), 3);
    // In a bitmap header a negative height means that the top row is stored first.
    EXPECT_EQ(le32(8), -2);
    EXPECT_EQ(h[12] | h[13] << 8, 1);
    EXPECT_EQ(h[14] | h[15] << 8, 32);
    EXPECT_EQ(le32(16), 0);
    // The pixel bytes without the header: 3 * 2 * 4 = 24.
    EXPECT_EQ(le32(20), 24);
    EXPECT_EQ(le32(24), 1000);
    EXPECT_EQ(le32(28), 1000);
    EXPECT_EQ(le32(32), 0);
    EXPECT_EQ(le32(36), 0);
    // The pixels must follow the 40 header bytes without a gap, so header and pixels can be handed
    // on as one block.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(p.pixels()) - h, 40);
}

// ---- colours --------------------------------------------------------------

TEST(PictureTest, FillRectStoresTintsOrSkipsByAlpha)
{
    struct Case {
        uint32_t colour;
        uint32_t expected;
    };
    // Alpha 255 stores the colour as it is, alpha 0 leaves the destination alone, and the values
    // between tint. A tint weighs the colour by alpha and the destination by 256 - alpha, and it
    // clears the alpha byte, so a tinted pixel is no longer opaque.
    const Case cases[] = {
        // (255 * 128) >> 8 = 127 for red and for the blue kept; alpha byte 0.
        {0x80FF0000, 0x007F007F},
        {0xFFFF0000, 0xFFFF0000},
        {0x00FF0000, kBlue},
        {0x01FFFFFF, 0x000000FF}, // blue (255 + 255 * 255) >> 8 = 255; red and green (255 * 1) >> 8 = 0
        {0xFE000000, 0x00000001}, // blue (255 * (256 - 254)) >> 8 = 1
    };
    for (const Case& c : cases) {
        Picture p;
        makePicture(p, 4, 3, kBlue);
        // Covers just (1, 1) and (2, 1). The pixels to the left, to the right and above are
        // checked for a run that starts early or ends late.
        p.fillRect(1, 1, 2, 1, c.colour);
        const uint32_t expected = c.expected;
        EXPECT_EQ(p.pixel(1, 1), expected) << std::hex << c.colour;
        EXPECT_EQ(p.pixel(2, 1), expected);
        EXPECT_EQ(p.pixel(0, 1), kBlue);
        EXPECT_EQ(p.pixel(3, 1), kBlue);
        EXPECT_EQ(p.pixel(1, 0), kBlue);
        // Lines and single pixels follow the same rule.
        Picture q;
        makePicture(q, 3, 3, kBlue);
        q.blendPixel(0, 0, c.colour);
        // The three draws touch separate pixels, so none is tinted twice: (0, 0), then row 1 from
        // x = 0 to 2, then (2, 2) alone. (1, 2) stays blue and bounds the vertical line.
        q.drawHLine(0, 1, 3, c.colour);
        q.drawVLine(2, 2, 1, c.colour);
        EXPECT_EQ(q.pixel(0, 0), expected);
        EXPECT_EQ(q.pixel(2, 1), expected);
        EXPECT_EQ(q.pixel(2, 2), expected);
        EXPECT_EQ(q.pixel(1, 2), kBlue);
    }
}

TEST(PictureTest, FillIgnoresOriginClipAndAlpha)
{
    Picture p;
    makePicture(p, 3, 3, kBlue);
    p.setOrigin(1, 1);
    p.setClipRect(Rect{0, 0, 1, 1});
    // Alpha 0x10 would make fillRect tint; fill stores the value unchanged in the whole buffer,
    // outside the one-pixel clip too. Compared with the fill colour itself, no pixel may differ.
    p.fill(0x10203040);
    EXPECT_TRUE(changedPixels(p, 0x10203040).empty());
}

TEST(PictureTest, BlitBlendsAlphaSourcesAndCopiesOthersAsTheyAre)
{
    Picture dst;
    makePicture(dst, 3, 1, kBlue);
    Picture src;
    ASSERT_TRUE(src.resize(3, 1, true));
    src.row(0)[0] = 0x80FF0000; // red at alpha 128
    src.row(0)[1] = 0x00FF0000; // red at alpha 0
    src.row(0)[2] = 0xFF00FF00;
    // The flag, not the alpha bytes, selects blending. Here the destination is weighed by 255 -
    // alpha, not by 256 - alpha as in fillRect, so the same red over blue keeps 0x7E of blue where
    // a tint keeps 0x7F.
    src.setHasAlpha(true);
    dst.blit(0, 0, 3, 1, src, 0, 0);
    EXPECT_EQ(dst.pixel(0, 0), 0x807F007Eu); // red (255*128)>>8, blue (255*127)>>8, alpha 128
    EXPECT_EQ(dst.pixel(1, 0), kBlue);
    EXPECT_EQ(dst.pixel(2, 0), 0xFF00FF00u);

    // The first blit changed the destination, so it is painted again. Without the flag, even the
    // pixel with alpha 0 must be copied over the blue.
    makePicture(dst, 3, 1, kBlue);
    src.setHasAlpha(false);
    dst.blit(0, 0, 3, 1, src, 0, 0);
    EXPECT_EQ(dst.pixel(0, 0), 0x80FF0000u);
    EXPECT_EQ(dst.pixel(1, 0), 0x00FF0000u);
}

TEST(PictureTest, InvertKeepsAlphaAndFlipTurnsRowsOver)
{
    Picture p;
    makeNumbered(p, 3, 5);
    const uint32_t corner = p.pixel(0, 0);
    // Inverting is an exclusive or on the three colour bytes, so a second pass undoes the first.
    // The unclipped variant is checked by bringing the corner back, which also leaves the picture
    // as numbered for the flip.
    p.invertRect(0, 0, 1, 1);
    EXPECT_EQ(p.pixel(0, 0), corner ^ 0xFFFFFFu);
    p.invertRectUnclipped(0, 0, 1, 1);
    EXPECT_EQ(p.pixel(0, 0), corner);

    Picture before;
    ASSERT_TRUE(p.copyTo(0, 0, 3, 5, before));
    // With five rows, row 0 trades places with row 4 and row 1 with row 3, while row 2 stays. An
    // odd height checks that the middle row survives.
    p.flipVertical();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(p.pixel(x, y), before.pixel(x, 4 - y));
}

// ---- origin and clipping --------------------------------------------------

TEST(PictureTest, ClipNeverReachesLeftOfOrAboveTheOrigin)
{
    Picture p;
    makePicture(p, 40, 30, 0);
    p.setOrigin(10, 10);
    // Clip rectangles are given relative to the origin. Left and top are raised from -5 to 0,
    // although the buffer has ten more pixels on those sides.
    p.setClipRect(Rect{-5, -5, 5, 5});
    EXPECT_TRUE(p.isClipping());
    EXPECT_EQ(p.clipRect(), (Rect{0, 0, 5, 5}));
    p.setClipRect(Rect{-100, -100, 100, 100});
    // Right and bottom stop at the edges of the buffer as seen from the origin: 40 - 10 = 30 and
    // 30 - 10 = 20.
    EXPECT_EQ(p.clipRect(), (Rect{0, 0, 30, 20}));
    p.resetClipRect();
    EXPECT_FALSE(p.isClipping());
    // With clipping off the rectangle is the whole buffer in buffer coordinates and is not shifted
    // by the origin, which is still (10, 10).
    EXPECT_EQ(p.clipRect(), (Rect{0, 0, 40, 30}));
}

TEST(PictureTest, MovingTheOriginKeepsTheClipInPlaceOnTheBuffer)
{
    Picture p;
    makePicture(p, 40, 40, 0);
    p.setClipRect(Rect{20, 20, 30, 30});
    p.setOrigin(5, 8);
    // The clip covers the same pixels as before, so its coordinates move against the origin: 20 -
    // 5 = 15 and 20 - 8 = 12, likewise 25 and 22 for the far edges.
    EXPECT_EQ(p.clipRect(), (Rect{15, 12, 25, 22}));
    // Reaches past the picture on all sides, so the painted area shows exactly where the clip lies
    // in the buffer.
    p.fillRect(-100, -100, 300, 300, kRed);
    std::set<std::pair<int, int>> expected;
    for (int y = 20; y < 30; ++y)
        for (int x = 20; x < 30; ++x) expected.insert({x, y});
    EXPECT_EQ(changedPixels(p, 0), expected);
    p.resetOrigin();
    EXPECT_EQ(p.clipRect(), (Rect{20, 20, 30, 30}));

    // Without clipping the origin just moves.
    Picture q;
    makePicture(q, 10, 10, 0);
    q.setOrigin(3, 4);
    q.fillRect(0, 0, 1, 1, kRed);
    EXPECT_EQ(changedPixels(q, 0), (std::set<std::pair<int, int>>{{3, 4}}));
}

TEST(PictureTest, ClipToClipRectKeepsAReversedRectangleReversed)
{
    Picture p;
    makePicture(p, 20, 20, 0);
    p.setClipRect(Rect{5, 6, 15, 16});
    struct Case {
        Rect in;
        bool ok;
        Rect out;
        int dx, dy;
    };
    // dx and dy tell how far the smaller edge was outside the clip, as a value of zero or less: 0
    // - 5 = -5. They are the same for a reversed rectangle, where that edge is stored as right or
    // bottom. The last case starts at x = 15, which the clip's exclusive right edge already leaves
    // out.
    const Case cases[] = {
        {{0, 0, 10, 10}, true, {5, 6, 10, 10}, -5, -6},
        {{10, 10, 0, 0}, true, {10, 10, 5, 6}, -5, -6}, // right to left, bottom to top
        {{12, 3, 8, 12}, true, {12, 6, 8, 12}, 0, -3},
        {{7, 8, 9, 10}, true, {7, 8, 9, 10}, 0, 0},
        {{15, 6, 20, 10}, false, {}, 0, 0},
    };
    for (const Case& c : cases) {
        Rect r = c.in;
        // 99 is no expected result, so an offset that the call fails to set is noticed, also where
        // 0 is expected.
        int32_t dx = 99, dy = 99;
        EXPECT_EQ(p.clipToClipRect(r, dx, dy), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r, c.out);
        EXPECT_EQ(dx, c.dx);
        EXPECT_EQ(dy, c.dy);
    }
}

TEST(PictureTest, ClipScopesNestAndRestoreWhatTheyFound)
{
    Picture p;
    makePicture(p, 50, 50, 0);
    p.setOrigin(2, 3);
    {
        PictureClipScope outer(p, Rect{0, 0, 20, 20});
        EXPECT_EQ(p.clipRect(), (Rect{0, 0, 20, 20}));
        {
            PictureClipScope inner(p, Rect{10, 10, 40, 40});
            EXPECT_EQ(p.clipRect(), (Rect{10, 10, 20, 20})); // within the outer clip
            // The move is made inside the inner scope to show that a scope puts back the origin as
            // well as the clip it found.
            p.setOrigin(7, 7);
        }
        EXPECT_EQ(p.originX(), 2);
        EXPECT_EQ(p.clipRect(), (Rect{0, 0, 20, 20}));
        EXPECT_TRUE(p.isClipping());
    }
    EXPECT_FALSE(p.isClipping());
    EXPECT_EQ(p.originY(), 3);

    // Scopes whose rectangles do not meet clip everything.
    PictureClipScope a(p, Rect{0, 0, 5, 5});
    // The empty intersection must stay a clip that admits nothing and not be taken for clipping
    // switched off. Both scopes are declared after p, so they end before it, b first, and can
    // still restore it.
    PictureClipScope b(p, Rect{10, 10, 15, 15});
    p.fillRect(0, 0, 50, 50, kRed);
    EXPECT_TRUE(changedPixels(p, 0).empty());
}

TEST(PictureTest, BlitMovesTheSourceWithTheClippedEdgesAndStaysInsideTheSource)
{
    Picture src;
    makeNumbered(src, 8, 8);
    Picture dst;
    makePicture(dst, 10, 10, 0);
    dst.setClipRect(Rect{3, 4, 10, 10});
    // The clip cuts two columns and three rows from the block, and the source start moves by as
    // much: destination (3, 4) shows source (2, 3). Without that shift, the source's top left
    // corner would appear at the clip's edge.
    dst.blit(1, 1, 6, 6, src, 0, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 3 && y >= 4 && x < 7 && y < 7;
            EXPECT_EQ(dst.pixel(x, y), inside ? src.pixel(x - 1, y - 1) : 0u) << x << "," << y;
        }

    // A block reaching past the source is cut to it; the rest is not drawn.
    Picture d2;
    makePicture(d2, 10, 10, 0);
    // Source columns 5 to 7 exist, so three columns are drawn. The rows start two above the
    // source, so its row 0 lands on row 2 and its row 7 on row 9.
    d2.blit(0, 0, 10, 10, src, 5, -2);
    EXPECT_EQ(d2.pixel(0, 2), src.pixel(5, 0));
    EXPECT_EQ(d2.pixel(2, 9), src.pixel(7, 7));
    EXPECT_EQ(d2.pixel(3, 2), 0u);
    EXPECT_EQ(d2.pixel(0, 1), 0u);
}

// A coordinate near 2^31 plus a size wrapped round in 32 bits: a 27 x 39
// picture clipped to {11, 0, 25, 32} took drawFrame(2147483632, -12, ...)
// as a draw reaching back over the picture and wrote outside it. Every
// clipped operation now draws exactly the part of its rectangle inside the
// clip (or, clipping off, the picture), worked out here in 64 bits.
TEST(PictureTest, ClippedDrawsNearTheEndsOf32BitsDrawOnlyTheirRectangle)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        int32_t x, y, w, h;
    };
    const Case cases[] = {
        {2147483632, -12, 27, 39}, {kMax - 5, 0, 20, 10}, {kMax, kMax, kMax, kMax}, {10, 5, kMax, kMax},
        {kMin, kMin, kMax, kMax},  {kMin + 5, 2, kMax, 7}, {-5, -5, 20, 20},       {12, 3, 5, 6},
        {3, kMax - 1, 4, kMax},    {kMin, 4, kMax, 3},     {-kMax, 0, kMax, 39},
    };
    Picture solid; // one colour, so that any part of it drawn anywhere shows
    Picture nine;  // the same colour, drawn in nine parts
    makePicture(solid, 27, 39, kRed);
    makePicture(nine, 16, 16, kRed);
    nine.setHorizontalMargins(true);
    nine.setVerticalMargins(true);
    nine.setLeftMargin(4);
    nine.setRightMargin(4);
    nine.setTopMargin(4);
    nine.setBottomMargin(4);
    for (bool clipping : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (clipping ? "clip " : "picture ") << c.x << "," << c.y << " " << c.w
                                            << " x " << c.h);
            const Rect area = clipping ? Rect{11, 0, 25, 32} : Rect{0, 0, 27, 39};
            // Intersects the rectangle with the area in 64 bits, where a sum such as kMax + kMax
            // still fits. For {-5, -5, 20, 20} under the clip, x runs from 11 to 14 and y from 0
            // to 14, which makes 60 pixels.
            auto inside = [&](int64_t w, int64_t h) {
                std::set<std::pair<int, int>> out;
                for (int64_t y = std::max<int64_t>(c.y, area.top); y < std::min<int64_t>(c.y + h, area.bottom); ++y)
                    for (int64_t x = std::max<int64_t>(c.x, area.left); x < std::min<int64_t>(c.x + w, area.right); ++x)
                        out.insert({int(x), int(y)});
                return out;
            };
            // Each operation gets a fresh picture, so changed pixels can come from it alone. The
            // size is a parameter because some operations draw less than the case asks for.
            auto draw = [&](const char* what, auto op, int64_t w, int64_t h) {
                SCOPED_TRACE(what);
                Picture p;
                makePicture(p, 27, 39, 0);
                if (clipping) p.setClipRect(area);
                op(p);
                EXPECT_EQ(changedPixels(p, 0), inside(w, h));
            };
            draw("fillRect", [&](Picture& p) { p.fillRect(c.x, c.y, c.w, c.h, kRed); }, c.w, c.h);
            // The background 0 inverts to 0x00FFFFFF, so inverted pixels count as changed.
            draw("invertRect", [&](Picture& p) { p.invertRect(c.x, c.y, c.w, c.h); }, c.w, c.h);
            // A blit cannot draw more than its 27 x 39 source holds, so the expected size is
            // limited to that.
            draw("blit", [&](Picture& p) { p.blit(c.x, c.y, c.w, c.h, solid, 0, 0); }, std::min(c.w, 27),
                 std::min(c.h, 39));
            draw("tile", [&](Picture& p) { p.tile(c.x, c.y, c.w, c.h, solid, 2, 3, 5, 4); }, c.w, c.h);
            // The size comes from the source picture, so the width and height of the case play no
            // part here.
            draw("drawFrame", [&](Picture& p) { p.drawFrame(c.x, c.y, solid, 0); }, 27, 39);
            // The margins take 4 + 4 pixels in each direction, so smaller rectangles have no room
            // for all corners and are left out.
            if (c.w >= 8 && c.h >= 8) {
                // Rect stores its far edges in 32 bits, so they are capped at kMax and the
                // expected size is taken from the capped edges. With x = 10 and width kMax, the
                // rectangle is kMax - 10 wide.
                const Rect dest{c.x, c.y, int32_t(std::min<int64_t>(int64_t(c.x) + c.w, kMax)),
                                int32_t(std::min<int64_t>(int64_t(c.y) + c.h, kMax))};
                draw("drawFrameInRect", [&](Picture& p) { p.drawFrameInRect(dest, nine, 0); },
                     int64_t(dest.right) - dest.left, int64_t(dest.bottom) - dest.top);
            }
        }

    // An origin at the far ends leaves nothing to draw in, not a wrapped clip.
    Picture p;
    makePicture(p, 27, 39, 0);
    p.setClipRect(Rect{11, 0, 25, 32});
    p.setOrigin(kMin, kMax);
    // Added to the origin, this corner is (-4, -1), so the 100 x 100 block would seem to cover the
    // clip. Seen from that origin, though, the clip's left edge is 11 - kMin, which does not fit
    // 32 bits, and nothing may be drawn.
    p.fillRect(kMax - 3, kMin, 100, 100, kRed);
    p.setOrigin(kMax, kMin);
    p.fillRect(kMin, kMax - 3, 100, 100, kRed);
    EXPECT_TRUE(changedPixels(p, 0).empty());
}

// ---- lines ----------------------------------------------------------------

TEST(PictureTest, LinesLeaveOutTheEndPoint)
{
    using Pixels = std::set<std::pair<int, int>>;
    struct Case {
        int xs, ys, xe, ye;
        Pixels expected;
    };
    // The longer direction advances one pixel a step and the other is rounded, halves going
    // towards the end point. From (0, 0) to (4, 2), y takes 0, 0.5, 1, 1.5 and is drawn as 0, 1,
    // 1, 2. A line whose ends coincide has no pixels.
    const Case cases[] = {
        {0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
        {2, 2, 2, 2, {}},
        {3, 0, 0, 0, {{3, 0}, {2, 0}, {1, 0}}},
        {0, 0, 0, 3, {{0, 0}, {0, 1}, {0, 2}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {0, 4, 2, 0, {{0, 4}, {1, 3}, {1, 2}, {2, 1}}},
    };
    for (const Case& c : cases) {
        Picture p;
        makePicture(p, 8, 8, 0);
        p.drawLine(c.xs, c.ys, c.xe, c.ye, kRed);
        EXPECT_EQ(changedPixels(p, 0), c.expected) << c.xs << "," << c.ys << " - " << c.xe << "," << c.ye;
    }
}

TEST(PictureTest, LinesCrossingTheClipDrawOnlyTheirPixelsInsideIt)
{
    // The same line drawn unclipped on a large picture gives the pixels the
    // clipped line may draw.
    const int lines[][4] = {{-20, -7, 40, 25}, {35, -3, -9, 30}, {5, -50, 9, 60}, {-5, 12, 60, 12}, {25, 25, -10, -1}};
    for (const auto& l : lines) {
        Picture big;
        makePicture(big, 200, 200, 0);
        // The line ends lie between -50 and 60, so this origin puts them at 50 to 160, well inside
        // the picture, and no edge affects the reference line.
        big.setOrigin(100, 100);
        big.drawLine(l[0], l[1], l[2], l[3], kRed);
        Picture p;
        makePicture(p, 30, 20, 0);
        p.setClipRect(Rect{4, 3, 26, 17});
        p.drawLine(l[0], l[1], l[2], l[3], kRed);
        std::set<std::pair<int, int>> expected;
        // Subtracting 100 turns buffer coordinates back into line coordinates. A clipped line must
        // keep the steps of the full one; starting afresh at the clip's edge could round to other
        // pixels.
        for (auto [x, y] : changedPixels(big, 0))
            if (x - 100 >= 4 && x - 100 < 26 && y - 100 >= 3 && y - 100 < 17) expected.insert({x - 100, y - 100});
        EXPECT_EQ(changedPixels(p, 0), expected) << l[0] << "," << l[1] << " - " << l[2] << "," << l[3];
        // Guards against a line that misses the clip, for which two empty sets would match and
        // prove nothing.
        EXPECT_FALSE(expected.empty()) << l[0] << "," << l[1] << " - " << l[2] << "," << l[3];

        // Without clipping, the picture's edges bound it.
        Picture q;
        makePicture(q, 30, 20, 0);
        q.drawLine(l[0], l[1], l[2], l[3], kRed);
        expected.clear();
        for (auto [x, y] : changedPixels(big, 0))
            if (x - 100 >= 0 && x - 100 < 30 && y - 100 >= 0 && y - 100 < 20) expected.insert({x - 100, y - 100});
        EXPECT_EQ(changedPixels(q, 0), expected);
    }
}

// ---- tiles and frames -----------------------------------------------------

TEST(PictureTest, TilesStayAnchoredAtTheUnclippedCorner)
{
    Picture src;
    makeNumbered(src, 8, 8);
    Picture whole;
    makePicture(whole, 20, 20, 0);
    // Repeats the 3 x 2 block at (2, 3) of the source over x = 1 to 17 and y = 2 to 16. Pixel (5,
    // 6) shows source (2 + 4 % 3, 3 + 4 % 2) = (3, 3).
    whole.tile(1, 2, 17, 15, src, 2, 3, 3, 2);
    for (int y = 2; y < 17; ++y)
        for (int x = 1; x < 18; ++x)
            EXPECT_EQ(whole.pixel(x, y), src.pixel(2 + (x - 1) % 3, 3 + (y - 2) % 2)) << x << "," << y;
    EXPECT_EQ(whole.pixel(0, 2), 0u);
    EXPECT_EQ(whole.pixel(18, 2), 0u);

    Picture clipped;
    makePicture(clipped, 20, 20, 0);
    // The left edge falls inside a tile, since (5 - 1) % 3 is 1, so a pattern restarted at the
    // clip would show the wrong column. The bottom edge 19 lies below the tiled area, which ends
    // at 17.
    clipped.setClipRect(Rect{5, 6, 12, 19});
    clipped.tile(1, 2, 17, 15, src, 2, 3, 3, 2);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 5 && x < 12 && y >= 6 && y < 17;
            EXPECT_EQ(clipped.pixel(x, y), inside ? whole.pixel(x, y) : 0u) << x << "," << y;
        }
}

TEST(PictureTest, DrawFrameClampsTheIndexAndTakesOneFrame)
{
    Picture src;
    makeNumbered(src, 4, 12); // three 4 x 4 frames stacked
    src.setFrameCount(3);
    Picture dst;
    makePicture(dst, 10, 10, 0);
    // Index 5 is beyond the last frame, 2, which starts at row 2 * 4 = 8 of the source.
    dst.drawFrame(1, 1, src, 5);
    EXPECT_EQ(dst.pixel(1, 1), src.pixel(0, 8));
    EXPECT_EQ(dst.pixel(4, 4), src.pixel(3, 11));
    EXPECT_EQ(changedPixels(dst, 0).size(), 16u);

    // Side by side.
    Picture wide;
    makeNumbered(wide, 12, 4);
    wide.setFramesHorizontal(true);
    wide.setFrameCount(3);
    makePicture(dst, 10, 10, 0);
    dst.drawFrame(0, 0, wide, 1);
    EXPECT_EQ(dst.pixel(0, 0), wide.pixel(4, 0));
    EXPECT_EQ(changedPixels(dst, 0).size(), 16u);

    // A source rectangle moves to the frame and keeps its size.
    makePicture(dst, 10, 10, 0);
    const Rect part{1, 1, 3, 2};
    // The 2 x 1 part at (1, 1) is relative to the frame, so in frame 2 it is read from (1, 8 + 1).
    dst.drawFrame(0, 0, src, 2, &part);
    EXPECT_EQ(dst.pixel(0, 0), src.pixel(1, 9));
    EXPECT_EQ(changedPixels(dst, 0).size(), 2u);

    // 0 or 1 frames: the whole picture, whatever the index.
    for (uint32_t count : {0u, 1u}) {
        src.setFrameCount(count);
        Picture tall;
        makePicture(tall, 4, 12, 0);
        tall.drawFrame(0, 0, src, 2);
        EXPECT_EQ(changedPixels(tall, 0).size(), 48u);
    }
}

namespace {

// A 16 x 16 frame with margins 4: every pixel distinct.
void makeNinePartSource(Picture& src, int frames = 1)
{
    // Frames are stacked downwards, so only the height grows with their number and frame n starts
    // at row 16 * n.
    makeNumbered(src, 16, 16 * frames);
    src.setFrameCount(uint32_t(frames));
    src.setVerticalMargins(true);
    src.setHorizontalMargins(true);
    src.setTopMargin(4);
    src.setBottomMargin(4);
    src.setLeftMargin(4);
    src.setRightMargin(4);
}

// Where a destination pixel of a 100 x 40 nine-part drawing at (0, 0) comes
// from in a 16 x 16 frame with margins 4.
int sourceCoordinate(int d, int size)
{
    // The first and last four pixels map to the corners and edges one to one; the eight between
    // repeat. For size 100, d = 97 gives 12 + 1 = 13 and d = 50 gives 4 + 46 % 8 = 10.
    if (d < 4) return d;
    if (d >= size - 4) return 12 + (d - (size - 4));
    return 4 + (d - 4) % 8;
}

} // namespace

TEST(PictureTest, NinePartFramesKeepCornersAndRepeatEdgesAndCentre)
{
    Picture src;
    makeNinePartSource(src);
    Picture dst;
    makePicture(dst, 100, 40, 0);
    dst.drawFrameInRect(Rect{0, 0, 100, 40}, src, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(dst.pixel(x, y), src.pixel(sourceCoordinate(x, 100), sourceCoordinate(y, 40)))
                << x << "," << y;

    // The second frame of a stack.
    Picture stack;
    makeNinePartSource(stack, 2);
    makePicture(dst, 100, 40, 0);
    dst.drawFrameInRect(Rect{0, 0, 100, 40}, stack, 1);
    EXPECT_EQ(dst.pixel(0, 0), stack.pixel(0, 16));
    EXPECT_EQ(dst.pixel(50, 20), stack.pixel(4 + 46 % 8, 16 + 4 + 16 % 8));
}

TEST(PictureTest, PartMasksLeaveTheirPartsOut)
{
    Picture src;
    makeNinePartSource(src);
    // A set bit leaves its part undrawn, so the background shows there. The top edge, the bottom
    // right corner and the left edge have no bit set and must still appear.
    src.partMasks() = {Picture::PartCentre | Picture::PartTopLeft | Picture::PartBottom};
    Picture dst;
    makePicture(dst, 100, 40, 0);
    dst.drawFrameInRect(Rect{0, 0, 100, 40}, src, 0);
    EXPECT_EQ(dst.pixel(0, 0), 0u);    // top-left
    EXPECT_EQ(dst.pixel(50, 20), 0u);  // centre
    EXPECT_EQ(dst.pixel(50, 38), 0u);  // bottom
    EXPECT_EQ(dst.pixel(50, 0), src.pixel(sourceCoordinate(50, 100), 0));
    EXPECT_EQ(dst.pixel(99, 39), src.pixel(15, 15));
    EXPECT_EQ(dst.pixel(0, 20), src.pixel(0, sourceCoordinate(20, 40)));
}

TEST(PictureTest, NinePartFramesAreDrawnInsideTheClipGiven)
{
    Picture src;
    makeNinePartSource(src);
    Picture dst;
    makePicture(dst, 100, 40, 0);
    const Rect clip{10, 5, 30, 20};
    // The clip starts in the middle of the repeated parts, but the pattern stays anchored at the
    // destination rectangle: (10, 5) shows source (10, 5). The clip holds for this call only, as
    // the check at the end confirms.
    dst.drawFrameInRect(Rect{0, 0, 100, 40}, src, 0, &clip);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) {
            const uint32_t expected = clip.contains(Point{x, y})
                                        ? src.pixel(sourceCoordinate(x, 100), sourceCoordinate(y, 40))
                                        : 0u;
            ASSERT_EQ(dst.pixel(x, y), expected) << x << "," << y;
        }
    EXPECT_FALSE(dst.isClipping());
}

TEST(PictureTest, FramesWithoutMarginsAreDrawnAtTheCorner)
{
    Picture src;
    makeNumbered(src, 5, 5);
    Picture dst;
    makePicture(dst, 20, 20, 0);
    const Rect clip{0, 0, 4, 4};
    // Without margins the frame is neither stretched nor repeated over the 50 x 50 area. Of its 5
    // x 5 pixels, the clip's exclusive edges at 4 leave only (2, 3) and (3, 3).
    dst.drawFrameInRect(Rect{2, 3, 50, 50}, src, 0, &clip);
    EXPECT_EQ(dst.pixel(2, 3), src.pixel(0, 0));
    EXPECT_EQ(dst.pixel(3, 3), src.pixel(1, 0));
    EXPECT_EQ(changedPixels(dst, 0).size(), 2u);
}

TEST(PictureTest, AnAlphaFrameAtItsOwnSizeIsBlendedOnce)
{
    Picture src;
    makeNinePartSource(src);
    src.fill(0x80FF0000); // red at alpha 128 everywhere
    src.setHasAlpha(true);
    Picture dst;
    makePicture(dst, 16, 16, kBlue);
    // The parts must meet without overlapping. A pixel blended a second time would keep only (0x7E
    // * 127) >> 8 = 0x3E of blue.
    dst.drawFrameInRect(Rect{0, 0, 16, 16}, src, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(dst.pixel(x, y), 0x807F007Eu) << x << "," << y;
}

TEST(PictureTest, FrameSizeTakesFrameCountZeroAsOne)
{
    Picture p;
    ASSERT_TRUE(p.resize(30, 20, true));
    EXPECT_EQ(p.getFrameWidth(), 30);
    EXPECT_EQ(p.getFrameHeight(), 20);
    p.setFrameCount(4);
    EXPECT_EQ(p.getFrameHeight(), 5);
    p.setFrameOrientation(3); // anything but 1 is side by side
    // The division drops the remainder: 30 / 4 = 7, so two columns belong to no frame. The other
    // side is the full height again.
    EXPECT_EQ(p.getFrameWidth(), 7);
    EXPECT_EQ(p.getFrameHeight(), 20);
}
