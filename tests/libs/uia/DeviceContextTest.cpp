/*
 * Checks drawing through a device context in two ways: with a recording target that notes the
 * calls it receives, and with a PictureDC, whose picture can be read back pixel by pixel. A
 * context is attached, given pens, brushes and an origin, used for drawing and detached. Attaching
 * resets its state; detaching hands the stock objects back to the surface. Pens and brushes count
 * the contexts that hold them, so the tests destroy either side first and look at what the other
 * is left with.
 */
#include "libs/uia/DeviceContext.h"

#include "libs/uia/DrawingResources.h"
#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Hcy::UIA;

namespace {

// A surface that records what the device context asks of it.
class RecordingTarget : public PresentationTarget {
public:
    // Keeps only the picture's address, which is there to be compared and is valid no longer than
    // the picture.
    struct Put {
        int32_t x, y, w, h, sourceX, sourceY;
        const Picture* picture;
    };
    // Answers with the full height, as a surface that took every row would.
    int32_t putPicture(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& picture, int32_t sourceX,
                       int32_t sourceY) override
    {
        puts.push_back(Put{x, y, w, h, sourceX, sourceY, &picture});
        return h;
    }
    void setRasterMode(int32_t mode) override { rasterModes.push_back(mode); }
    // A null pen is recorded too; it stands for the stock pen.
    void selectPen(const Pen* pen) override { pens.push_back(pen); }
    void selectBrush(const Brush* brush) override { brushes.push_back(brush); }

    std::vector<Put> puts;
    std::vector<int32_t> rasterModes;
    std::vector<const Pen*> pens;
    std::vector<const Brush*> brushes;
};

// Every pixel distinct: 0xFF00XXYY.
void makeNumbered(Picture& p, int32_t w, int32_t h)
{
    // A failed ASSERT leaves only this helper, and the calling test runs on. The pixels differ
    // from each other while both sides are at most 256: column 5, row 19 gives 0xFF000513.
    ASSERT_TRUE(p.resize(w, h, true));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.row(y)[x] = 0xFF000000u | uint32_t(x << 8) | uint32_t(y);
}

// Keeps the process-wide caches started for one test.
class CachesStarted {
public:
    // Starting and stopping are tied to the object's life, so the caches are also stopped when an
    // ASSERT leaves the test early.
    CachesStarted() { EXPECT_TRUE(startDrawingResources()); }
    ~CachesStarted() { stopDrawingResources(); }
};

} // namespace

TEST(DeviceContextTest, DrawPictureShowsTheClampedFrameOneFrameHigh)
{
    Picture strip;
    makeNumbered(strip, 6, 20); // four 6 x 5 frames stacked
    strip.setFrameCount(4);
    PictureDC dc(10, 10);
    dc.bitmap()->fill(0);
    // Index 7 is beyond the four frames and becomes 3, whose rows start at 3 * 5 = 15. Drawn at
    // (2, 1), the frame covers columns 2 to 7 and rows 1 to 5, so row 6 must stay empty.
    EXPECT_EQ(dc.drawPicture(2, 1, strip, 7), 5); // rows copied: one frame
    const Picture& screen = *dc.bitmap();
    EXPECT_EQ(screen.pixel(2, 1), strip.pixel(0, 15));
    EXPECT_EQ(screen.pixel(7, 5), strip.pixel(5, 19));
    EXPECT_EQ(screen.pixel(2, 6), 0u);

    // Side by side, with a source rectangle moved to the frame.
    Picture wide;
    makeNumbered(wide, 12, 3);
    wide.setFramesHorizontal(true);
    wide.setFrameCount(3);
    RecordingTarget target;
    DeviceContext plain;
    plain.attach(&target);
    // Right and bottom are not part of the rectangle, which makes it 2 by 2. Each frame is 12 / 3
    // = 4 wide, so frame 1 moves the left edge from 1 to 4 + 1 = 5.
    const Rect part{1, 1, 3, 3};
    plain.drawPicture(0, 0, wide, 1, &part);
    ASSERT_EQ(target.puts.size(), 1u);
    EXPECT_EQ(target.puts[0].sourceX, 5);
    EXPECT_EQ(target.puts[0].sourceY, 1);
    EXPECT_EQ(target.puts[0].w, 2);
    EXPECT_EQ(target.puts[0].h, 2);
    plain.detach();
}

TEST(DeviceContextTest, PicturesOfNoneOrOneFrameIgnoreTheIndex)
{
    // With a frame count of 0 there is nothing to divide the height by. Both counts must show the
    // whole picture, 8 rows from row 0, although index 3 is asked for.
    for (uint32_t count : {0u, 1u}) {
        Picture p;
        makeNumbered(p, 4, 8);
        p.setFrameCount(count);
        RecordingTarget target;
        DeviceContext dc;
        dc.attach(&target);
        dc.drawPicture(0, 0, p, 3);
        ASSERT_EQ(target.puts.size(), 1u);
        EXPECT_EQ(target.puts[0].sourceY, 0);
        EXPECT_EQ(target.puts[0].h, 8);
        EXPECT_EQ(target.puts[0].w, 4);
        dc.detach();
    }
    // A picture without pixels draws nothing.
    Picture empty;
    RecordingTarget target;
    DeviceContext dc;
    dc.attach(&target);
    EXPECT_EQ(dc.drawPicture(0, 0, empty, 0), 0);
    EXPECT_TRUE(target.puts.empty());
}

TEST(DeviceContextTest, TheOriginMovesDrawPictureButNotBlitPicture)
{
    Picture back;
    makeNumbered(back, 8, 6);
    PictureDC dc(8, 6);
    dc.bitmap()->fill(0);
    // The origin is added to the position drawn at, so the picture's corner lands on (3, 2) and
    // column 2 stays empty.
    dc.setOrigin(3, 2);
    dc.drawPicture(0, 0, back, 0);
    EXPECT_EQ(dc.bitmap()->pixel(3, 2), back.pixel(0, 0));
    EXPECT_EQ(dc.bitmap()->pixel(2, 2), 0u);

    // The paint rectangle is copied to the same place, origin or not.
    dc.bitmap()->fill(0);
    const Rect paint{2, 1, 5, 4};
    dc.setPaintRect(&paint);
    // The result is the number of rows copied: 4 - 1 = 3. The origin of (3, 2) is still set here,
    // and the comparison below shows that it moves nothing.
    EXPECT_EQ(dc.blitPicture(back), 3);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(dc.bitmap()->pixel(x, y), paint.contains(Point{x, y}) ? back.pixel(x, y) : 0u) << x << "," << y;
    // The header in front of the pixels describes the picture shown.
    const uint8_t* h = back.bitmapHeader();
    EXPECT_EQ(h[0], 40);
    EXPECT_EQ(h[4], 8);

    // A right or bottom of 0 stands for the whole picture.
    for (const Rect& whole : {Rect{0, 0, 0, 6}, Rect{0, 0, 8, 0}}) {
        // Cleared for each rectangle, so that pixels left from the round before cannot pass for a
        // copy.
        dc.bitmap()->fill(0);
        dc.setPaintRect(&whole);
        EXPECT_EQ(dc.blitPicture(back), 6);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(dc.bitmap()->pixel(x, y), back.pixel(x, y));
    }
    // No paint rectangle: nothing.
    dc.setPaintRect(nullptr);
    EXPECT_EQ(dc.blitPicture(back), 0);
}

TEST(DeviceContextTest, AttachResetsAndDetachRestoresCopyModeOnlyWhenChanged)
{
    RecordingTarget target;
    DeviceContext dc;
    EXPECT_FALSE(dc.isAttached());
    // Set before attaching, and lost by it: attach puts the origin back to 0.
    dc.setOrigin(4, 4);
    dc.attach(&target);
    EXPECT_EQ(dc.originX(), 0);
    EXPECT_EQ(dc.status().rasterMode, RasterCopyPen);
    EXPECT_EQ(dc.status().penKey, kNoColourKey);
    EXPECT_EQ(dc.status().handle, &target);
    dc.detach();
    EXPECT_TRUE(target.rasterModes.empty()); // unchanged: no call
    EXPECT_EQ(dc.status().handle, nullptr);

    dc.attach(&target);
    dc.setRasterMode(RasterXorPen);
    dc.detach();
    // The second entry comes from detach, which returns the surface to copy mode because the mode
    // had been changed.
    EXPECT_EQ(target.rasterModes, (std::vector<int32_t>{RasterXorPen, RasterCopyPen}));
    EXPECT_EQ(dc.status().rasterMode, RasterCopyPen);
}

TEST(DeviceContextTest, SelectingAPenAppliesItsRasterModeAndDetachSelectsTheStockObjects)
{
    Pen xorPen;
    xorPen.create(PenDescription{0xFF112233, 2, 2});
    Brush brush;
    brush.create(0xFF445566);
    RecordingTarget target;
    DeviceContext dc;
    dc.attach(&target);
    // The key is the colour without its top byte: 0xFF112233 becomes 0x112233, and the brush's
    // 0x80445566 becomes 0x445566. The pen's xor mode reaches the surface without a separate
    // setRasterMode call.
    dc.selectPen(&xorPen, 0xFF112233);
    dc.selectBrush(&brush, 0x80445566);
    EXPECT_EQ(dc.status().pen, &xorPen);
    EXPECT_EQ(dc.status().penKey, 0x112233u);
    EXPECT_EQ(dc.status().brushKey, 0x445566u);
    EXPECT_EQ(dc.status().rasterMode, RasterXorPen);
    EXPECT_EQ(xorPen.ownerCount(), 1u);
    dc.detach();
    EXPECT_EQ(target.pens, (std::vector<const Pen*>{&xorPen, nullptr}));
    EXPECT_EQ(target.brushes, (std::vector<const Brush*>{&brush, nullptr}));
    EXPECT_EQ(target.rasterModes, (std::vector<int32_t>{RasterXorPen, RasterCopyPen}));
    EXPECT_EQ(dc.status().pen, nullptr);
    EXPECT_EQ(dc.status().brush, nullptr);
    // Detaching also takes the context off the owner lists of the pen and the brush, so a later
    // destroy has no context to reset.
    EXPECT_EQ(xorPen.ownerCount(), 0u);
    EXPECT_EQ(brush.ownerCount(), 0u);
}

TEST(DeviceContextTest, DestroyingAPenSelectedByThreeContextsLeavesEachWithTheStockPen)
{
    // Declared before the contexts because locals are destroyed in reverse order: the contexts are
    // gone when the caches stop.
    CachesStarted caches;
    RecordingTarget targets[3];
    DeviceContext dcs[3];
    Pen* pen = nullptr;
    for (int i = 0; i < 3; ++i) {
        dcs[i].attach(&targets[i]);
        Pen* selected = dcs[i].selectPenColour(0xFF204060);
        ASSERT_NE(selected, nullptr);
        if (pen) {
            EXPECT_EQ(selected, pen); // one cached pen for the colour
        }
        pen = selected;
    }
    EXPECT_EQ(pen->ownerCount(), 3u);
    // Goes through the owners and gives each its stock pen. The pen object itself remains and can
    // still be asked; only its native part is gone.
    pen->destroy();
    EXPECT_FALSE(pen->hasNative());
    EXPECT_EQ(pen->ownerCount(), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dcs[i].status().pen, nullptr);
        // The key goes with the pen, so the context no longer claims to hold colour 0x204060.
        EXPECT_EQ(dcs[i].status().penKey, kNoColourKey);
        ASSERT_FALSE(targets[i].pens.empty());
        EXPECT_EQ(targets[i].pens.back(), nullptr); // the stock pen
        dcs[i].detach();
    }
}

TEST(DeviceContextTest, AContextDestroyedWithAPenSelectedLeavesItsOwnerList)
{
    Pen pen;
    pen.create(PenDescription{});
    RecordingTarget target;
    {
        // The inner scope ends both contexts while the pen is still selected and without a detach,
        // so their destructors must do the unlisting.
        DeviceContext a, b;
        a.attach(&target);
        b.attach(&target);
        a.selectPen(&pen, 1);
        b.selectPen(&pen, 1);
        EXPECT_EQ(pen.ownerCount(), 2u);
    }
    EXPECT_EQ(pen.ownerCount(), 0u);
    pen.destroy(); // would reach the destroyed contexts otherwise
    EXPECT_FALSE(pen.hasNative());
}

TEST(DeviceContextTest, PictureDCHandsItsPictureOver)
{
    std::unique_ptr<Picture> bitmap;
    {
        PictureDC dc(5, 4);
        EXPECT_EQ(dc.width(), 5);
        EXPECT_EQ(dc.height(), 4);
        ASSERT_NE(dc.bitmap(), nullptr);
        EXPECT_TRUE(dc.isAttached());
        dc.bitmap()->fill(0);
        Picture dot;
        ASSERT_TRUE(dot.resize(1, 1, true));
        // Half transparent on purpose: blending it with the cleared surface would change the
        // value, and the check at the end expects 0x80FF0000 exactly.
        dot.fill(0x80FF0000);
        dot.setHasAlpha(true);
        // Pixels reach the surface as they are, alpha and all.
        dc.drawPicture(4, 3, dot, 0);
        // Blocks hanging over the edges are cut.
        EXPECT_EQ(dc.drawPicture(4, -1, dot, 0), 0);
        // The caller now owns the picture, which outlives the context. The context is left without
        // a surface, so the next draw copies no rows.
        bitmap = dc.detachBitmap();
        EXPECT_FALSE(dc.isAttached());
        EXPECT_EQ(dc.bitmap(), nullptr);
        EXPECT_EQ(dc.drawPicture(0, 0, dot, 0), 0);
    }
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width(), 5);
    EXPECT_EQ(bitmap->pixel(4, 3), 0x80FF0000u);
    EXPECT_EQ(bitmap->pixel(3, 3), 0u);
}

// A position near 2^31 plus a size wrapped round in 32 bits, so a block far
// off the surface was copied onto it, outside its rows. The block lands
// exactly where it overlaps the surface, worked out here in 64 bits.
TEST(DeviceContextTest, BlocksNearTheEndsOf32BitsLandOnlyWhereTheyOverlapTheSurface)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        int32_t x, y, originX, originY;
    };
    // The first x plus the width of 27 is 2147483659, which 32 bits would turn into -2147483637.
    // In the eighth case, position plus origin would wrap round to column 3. The plain cases (-20,
    // -30) and (10, 20) overlap by 7 by 9 and 17 by 19 pixels, so the test does not pass by
    // drawing nothing.
    const Case cases[] = {
        {2147483632, -12, 0, 0}, {kMax - 5, 3, 0, 0}, {kMax, kMax, 0, 0},   {kMin, kMin, 0, 0},
        {-20, -30, 0, 0},        {10, 20, 0, 0},      {kMax, 0, kMax, 0},   {kMin + 3, 0, kMin, 0},
        {kMax - 3, 2, 10, 0},    {-kMax, 0, -10, 0},
    };
    Picture source;
    makeNumbered(source, 27, 39);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " origin " << c.originX << "," << c.originY);
        PictureDC dc(27, 39);
        dc.bitmap()->fill(0);
        dc.setOrigin(c.originX, c.originY);
        dc.drawPicture(c.x, c.y, source, 0);
        // Widened before the addition; a sum made in 32 bits would already have overflowed.
        const int64_t atX = int64_t(c.x) + c.originX, atY = int64_t(c.y) + c.originY;
        for (int y = 0; y < 39; ++y)
            for (int x = 0; x < 27; ++x) {
                const int64_t sx = x - atX, sy = y - atY;
                const bool lands = sx >= 0 && sx < 27 && sy >= 0 && sy < 39;
                ASSERT_EQ(dc.bitmap()->pixel(x, y), lands ? source.pixel(int(sx), int(sy)) : 0u) << x << "," << y;
            }
    }
    // A source rectangle wider than 2^31 takes nothing from outside the picture.
    PictureDC dc(27, 39);
    dc.bitmap()->fill(0);
    // The rectangle's left edge is drawn at column 0, and the picture begins 2^31 columns to the
    // right of that edge. Its pixels therefore lie far off the surface, which must stay empty.
    const Rect huge{kMin, kMin, kMax, kMax};
    dc.drawPicture(0, 0, source, 0, &huge);
    for (int y = 0; y < 39; ++y)
        for (int x = 0; x < 27; ++x) ASSERT_EQ(dc.bitmap()->pixel(x, y), 0u) << x << "," << y;
}
