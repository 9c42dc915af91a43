#include "libs/uia/Monitors.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Hcy::UIA;

namespace {

class FakeMonitors : public MonitorSource {
public:
    std::vector<MonitorInfo> monitors;
    Rect screenRect{0, 0, 1920, 1080};
    Rect work{0, 0, 1920, 1040};
    FrameExtents frame;
    std::vector<MonitorInfo> enumerateMonitors() const override { return monitors; }
    Rect screen() const override { return screenRect; }
    Rect workArea() const override { return work; }
    FrameExtents frameExtents() const override { return frame; }

    void add(Rect monitor, Rect workRect = {})
    {
        MonitorInfo m;
        m.monitor = monitor;
        m.work = workRect.right ? workRect : monitor;
        monitors.push_back(m);
    }
};

class MonitorsTest : public ::testing::Test {
protected:
    void use()
    {
        setMonitorSource(&fake);
        refreshMonitors();
    }
    void TearDown() override
    {
        setMonitorSource(nullptr);
        refreshMonitors();
    }
    FakeMonitors fake;
};

int32_t leftOf(const MonitorInfo& m) { return m.monitor.left; }

} // namespace

TEST_F(MonitorsTest, SideBySide)
{
    // Listed right to left: the list is sorted by left.
    fake.add({1920, 0, 3840, 1080}, {1920, 0, 3840, 1040});
    fake.add({0, 0, 1920, 1080});
    use();
    EXPECT_FALSE(isVerticalMonitorLayout());
    ASSERT_EQ(monitorList().size(), 2u);
    EXPECT_EQ(leftOf(monitorList()[0]), 0);
    EXPECT_EQ(monitorList()[1].valid, 1);

    const struct {
        int32_t x, y;
        int32_t atLeft;      // -1: no monitor there
        int32_t nearestLeft;
    } cases[] = {
        {100, 100, 0, 0},
        {1919, 100, 0, 0},
        {1920, 100, 1920, 1920},  // the right edge belongs to the next one
        {3839, 1079, 1920, 1920},
        {5000, 100, -1, 1920},    // beyond the last work area
        {-50, 100, -1, 0},        // before the first
        {100, 5000, -1, 0},       // y does not choose in a row of monitors
        {2500, -300, -1, 1920},
        {3840, 100, -1, 1920},    // the last range includes its right end
    };
    for (const auto& c : cases) {
        const MonitorInfo at = monitorAtPoint(c.x, c.y);
        if (c.atLeft < 0) {
            EXPECT_EQ(at.valid, 0) << c.x << "," << c.y;
            EXPECT_EQ(at.monitor, Rect{}) << c.x << "," << c.y;
        } else {
            EXPECT_EQ(at.valid, 1) << c.x << "," << c.y;
            EXPECT_EQ(leftOf(at), c.atLeft) << c.x << "," << c.y;
        }
        EXPECT_EQ(leftOf(nearestMonitor(c.x, c.y)), c.nearestLeft) << c.x << "," << c.y;
    }
    EXPECT_EQ(nearestMonitor(5000, 100).work, (Rect{1920, 0, 3840, 1040}));
}

// A gap between the monitors: a point in it is inside neither range, so the
// nearest monitor is the first (only points beyond the ends choose the last).
TEST_F(MonitorsTest, AGapBetweenMonitors)
{
    fake.add({0, 0, 1000, 800});
    fake.add({1200, 0, 2200, 800});
    use();
    EXPECT_EQ(leftOf(nearestMonitor(1100, 100)), 0);
    EXPECT_EQ(leftOf(nearestMonitor(2300, 100)), 1200);
    EXPECT_EQ(leftOf(nearestMonitor(1000, 100)), 0); // the first range's right end
}

TEST_F(MonitorsTest, Stacked)
{
    // Overlapping horizontally; listed bottom first.
    fake.add({200, 1080, 2120, 2160});
    fake.add({0, 0, 1920, 1080});
    use();
    EXPECT_TRUE(isVerticalMonitorLayout());
    ASSERT_EQ(monitorList().size(), 2u);
    EXPECT_EQ(monitorList()[0].monitor.top, 0);
    EXPECT_EQ(monitorList()[1].monitor.top, 1080);
    EXPECT_EQ(nearestMonitor(100, 5000).monitor.top, 1080);  // x does not choose
    EXPECT_EQ(nearestMonitor(9000, -10).monitor.top, 0);
    EXPECT_EQ(nearestMonitor(2100, 500).monitor.top, 0);
}

TEST_F(MonitorsTest, LayoutDirection)
{
    const struct {
        std::vector<Rect> monitors;
        bool vertical;
    } cases[] = {
        {{{-5000, -3000, -4000, -2000}}, false}, // one monitor, wherever it is
        {{{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, {3840, 0, 5760, 1080}}, false},
        // The third lies under the second's middle: stacked from there on.
        {{{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, {2000, 1080, 3000, 2000}}, true},
        // The middle is compared with the next monitor only.
        {{{0, 0, 1000, 800}, {2000, 0, 3000, 800}, {100, 800, 900, 1600}}, false},
        // A monitor that ends exactly at the middle still holds it.
        {{{0, 0, 1000, 800}, {-500, 800, 500, 1600}}, true},
    };
    for (const auto& c : cases) {
        fake.monitors.clear();
        for (const Rect& r : c.monitors) fake.add(r);
        use();
        EXPECT_EQ(isVerticalMonitorLayout(), c.vertical) << c.monitors.size() << " monitors from " << c.monitors[0].left;
    }
}

TEST_F(MonitorsTest, WithoutMonitorsOneRecordCoversTheScreen)
{
    use();
    ASSERT_EQ(monitorList().size(), 1u);
    const MonitorInfo& whole = monitorList()[0];
    EXPECT_EQ(whole.valid, 1);
    EXPECT_EQ(whole.monitor, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(whole.work, (Rect{0, 0, 1920, 1040}));
    EXPECT_FALSE(isVerticalMonitorLayout());
    EXPECT_EQ(nearestMonitor(-100, -100).monitor, whole.monitor);

    // Empty rectangles hold no point.
    fake.add({0, 0, 0, 0});
    use();
    EXPECT_EQ(monitorAtPoint(0, 0).valid, 0);
    EXPECT_EQ(nearestMonitor(0, 0).valid, 1);
}

// The list is read on first use and kept until refreshed.
TEST_F(MonitorsTest, ReadOnceAndKept)
{
    setMonitorSource(&fake);
    fake.add({0, 0, 1920, 1080});
    refreshMonitors();
    fake.add({1920, 0, 3840, 1080});
    EXPECT_EQ(monitorAtPoint(2000, 10).valid, 0);
    refreshMonitors();
    EXPECT_EQ(monitorAtPoint(2000, 10).valid, 1);
}

TEST_F(MonitorsTest, WorkAreaAndMaximumClientSize)
{
    fake.frame = {4, 4, 28, 4};
    use();
    EXPECT_EQ(getWorkArea(), (Rect{0, 0, 1920, 1040}));
    const ClientSize size = getMaximumClientSize();
    EXPECT_EQ(size.width, 1920 - 8);
    EXPECT_EQ(size.height, 1040 - 32);
    setMonitorSource(nullptr);
    EXPECT_EQ(getWorkArea(), Rect{});
    EXPECT_EQ(getMaximumClientSize().width, 0);
}
