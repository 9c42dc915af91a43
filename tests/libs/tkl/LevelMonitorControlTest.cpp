// The level monitor: the frame a level shows with and without overlay
// frames, its repaints, and its record with the range it must refuse.

#include "libs/tkl/LevelMonitorControl.h"

#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ValueControlsRig.h"

#include <gtest/gtest.h>

using namespace ValueControlsRig;
using FormRecords::Writer;
using Hcy::TKL::LevelMonitorControl;
using Hcy::UIA::Rect;
using ToolkitResources::Bytes;

namespace {

class LevelMonitor : public StripForm {
protected:
    LevelMonitorControl* monitor(uint32_t picture, uint32_t overlay, uint32_t range)
    {
        ++m_id;
        auto made = std::make_unique<LevelMonitorControl>();
        made->setOverlayFrames(overlay);
        made->setRange(range);
        made->setPictureId(picture);
        return add(std::move(made), Rect{4, 4, 100, 100}, m_id);
    }
    int32_t m_id = 0;
};

} // namespace

// The level frame and the first overlay frame drawn over it; an overlay
// covering the whole strip leaves no level frames.
TEST_F(LevelMonitor, FramesForLevels)
{
    const struct {
        uint32_t picture, overlay, range;
        int32_t level;
        uint32_t levelFrames, frame;
    } cases[] = {
        {kLevelStrip, 4, 255, 255, 16, 15}, {kLevelStrip, 4, 255, 0, 16, 0},   {kLevelStrip, 4, 255, 128, 16, 8},
        {kLevelStrip, 0, 255, 300, 20, 19}, {kLevelStrip, 0, 255, -5, 20, 0},  {kBar, 0, 100, 50, 11, 5},
        {kBar, 0, 100, 100, 11, 10},        {kLevelStrip, 25, 255, 100, 0, 0},
    };
    for (const auto& c : cases) {
        LevelMonitorControl* m = monitor(c.picture, c.overlay, c.range);
        m->setLevel(c.level);
        EXPECT_EQ(m->getRect(), (Rect{4, 4, 12, 8}));
        EXPECT_EQ(m->levelFrames(), c.levelFrames) << c.level;
        EXPECT_EQ(m->levelFrame(), c.frame) << c.level;
        form->deleteControl(m->getId());
    }
}

TEST_F(LevelMonitor, TheOverlayIsDrawnOverTheLevel)
{
    // The overlay frames of this strip are opaque, so the overlay is what
    // shows: frame 16 over frame 15.
    LevelMonitorControl* m = monitor(kLevelStrip, 4, 255);
    m->setLevel(255);
    paint(*m);
    EXPECT_EQ(frameAt(5, 5, kLevelBase), 16);
    LevelMonitorControl* plain = monitor(kBar, 0, 100);
    plain->setLevel(50);
    paint(*plain);
    EXPECT_EQ(frameAt(5, 5, kBarBase), 5);
    // An overlay larger than the strip: all frames serve the overlay.
    LevelMonitorControl* all = monitor(kLevelStrip, 30, 255);
    EXPECT_EQ(all->overlayFrames(), 20u);
    paint(*all);
    EXPECT_EQ(frameAt(5, 5, kLevelBase), 0);
}

TEST_F(LevelMonitor, RepaintsOnlyWhenTheFrameChangesAndRefusesRangeZero)
{
    LevelMonitorControl* m = monitor(kBar, 0, 100);
    m->setLevel(50);
    m->takeRepaintRequests();
    form->validate();
    m->setLevel(51); // still frame 5
    EXPECT_EQ(m->dirtyMask(), 0u);
    m->setLevel(60);
    EXPECT_NE(m->dirtyMask(), 0u);
    m->setRange(0);
    EXPECT_EQ(m->range(), 100u);
    EXPECT_EQ(m->levelFrame(), 6u);
}

// ---- records ----------------------------------------------------------------------

namespace {

Bytes withCommon(const Bytes& part)
{
    Bytes out = FormRecords::common({});
    out.insert(out.end(), part.begin(), part.end());
    return out;
}

bool readInto(LevelMonitorControl& m, const Bytes& record)
{
    PictureFiles::BytesStream in(record);
    return m.read(in.stream());
}

} // namespace

TEST(LevelMonitorRecord, VersionsTwoAndThreeAndWhatFails)
{
    LevelMonitorControl m;
    ASSERT_TRUE(readInto(m, withCommon(Writer().u32(2).u32(9).u32(kBar).u32(9).u32(9).u32(9).u32(2).u32(100).u32(9).bytes)));
    EXPECT_EQ(m.pictureId(), kBar);
    EXPECT_EQ(m.overlayFrames(), 2u);
    EXPECT_EQ(m.range(), 100u);
    const Bytes v3 = withCommon(Writer().u32(3).u32(1).u32(kLevelStrip).u32(255).u32(4).bytes);
    ASSERT_TRUE(readInto(m, v3));
    EXPECT_EQ(ToolkitResources::written([&](Hcy::GP::Stream& out) { return m.write(out); }), v3);
    for (uint32_t version : {0u, 1u}) EXPECT_FALSE(readInto(m, withCommon(Writer().u32(version).bytes)));
    for (size_t cut = FormRecords::common({}).size(); cut < v3.size(); ++cut)
        EXPECT_FALSE(readInto(m, Bytes(v3.begin(), v3.begin() + std::ptrdiff_t(cut)))) << cut;
    // A range of 0 would divide every level by zero.
    EXPECT_FALSE(readInto(m, withCommon(Writer().u32(3).u32(1).u32(kLevelStrip).u32(0).u32(4).bytes)));
    EXPECT_FALSE(readInto(m, withCommon(Writer().u32(2).u32(0).u32(kBar).u32(0).u32(0).u32(0).u32(2).u32(0).u32(0).bytes)));
}

TEST(LevelMonitorRecordDeathTest, AVersionAboveThreeEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LevelMonitorControl m;
    EXPECT_EXIT(readInto(m, withCommon(Writer().u32(4).bytes)), ::testing::ExitedWithCode(1),
                "Invalid LevelMonitor control resource version!");
}
