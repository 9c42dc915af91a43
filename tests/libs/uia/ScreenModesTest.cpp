/*
 * Tests how ScreenModeSwitch changes a monitor's mode and brings the user's own mode back. It acts
 * through the global layer, which is a fake with two monitors in most of the tests, so switches
 * can be counted and refusals forced. The last test connects to an Xvfb server and uses the layer
 * that comes with the connection. Throughout, the state before the first switch is the one that
 * must return, whether by restore(), by a move to another monitor or by destruction.
 */
#include "libs/uia/ScreenModes.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include "libs/uia/DisplayX11.h"
#include "tests/libs/uia/FakeScreenModes.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;

namespace {

class ScreenModesOnFake : public ::testing::Test {
protected:
    // The layer is a global pointer to a member of the fixture, so it must be cleared before the
    // fixture goes. TearDown runs ahead of the destructor and leaves no dangling pointer for later
    // tests.
    void SetUp() override { setScreenModeLayer(&fake); }
    void TearDown() override { setScreenModeLayer(nullptr); }
    TestSupport::FakeScreenModes fake = TestSupport::twoMonitors();
};

} // namespace

TEST_F(ScreenModesOnFake, TheMonitorUnderThePointSwitchesAndTheFirstModeComesBack)
{
    // Copies taken before any switch, to compare with after the fake has changed.
    const CrtcState own = fake.state(0);
    const CrtcState other = fake.state(1);
    Rect shown;
    {
        ScreenModeSwitch modes;
        EXPECT_TRUE(modes.restore()) << "nothing switched: nothing to do";
        EXPECT_TRUE(fake.applied.empty());

        ASSERT_TRUE(modes.switchTo({500, 500}, {1024, 768}, shown));
        EXPECT_EQ(shown, (Rect{0, 0, 1024, 768}));
        EXPECT_TRUE(modes.switched());
        EXPECT_EQ(fake.state(0).mode, 11u);
        EXPECT_EQ(fake.state(0).outputs, own.outputs) << "the outputs stay";
        EXPECT_EQ(fake.state(1), other) << "the other monitor is left alone";

        // A second switch while switched keeps the user's own mode in mind.
        ASSERT_TRUE(modes.switchTo({500, 500}, {1280, 1024}, shown));
        EXPECT_EQ(fake.state(0).mode, 12u);
        ASSERT_TRUE(modes.remembered());
        // The mode between, 11, must not replace the remembered state, or restore() would end at
        // 1024 x 768.
        EXPECT_EQ(*modes.remembered(), own);

        ASSERT_TRUE(modes.restore());
        EXPECT_FALSE(modes.switched());
        EXPECT_EQ(fake.state(0), own);
        // The number of calls, not the state, shows that a second restore() sends nothing: setting
        // the same mode again would leave the state equal.
        const size_t calls = fake.applied.size();
        EXPECT_TRUE(modes.restore()) << "once back, nothing more";
        EXPECT_EQ(fake.applied.size(), calls);

        // Switched and left: the destruction brings the mode back.
        ASSERT_TRUE(modes.switchTo({10, 10}, {1024, 768}, shown));
    }
    // The switch has ended with the block above while the fake was still installed, so its
    // destructor could reach the layer.
    EXPECT_EQ(fake.state(0), own);
}

TEST_F(ScreenModesOnFake, RefusalsChangeNothing)
{
    const CrtcState own = fake.state(0);
    ScreenModeSwitch modes;
    // A recognisable value, so that a refused call writing to the rectangle would be noticed.
    Rect shown{1, 2, 3, 4};
    const struct {
        Size size;
        const char* why;
    } cases[] = {
        {{1440, 900}, "the outputs lack the size"},
        {{0, 0}, "no size"},
        {{-1024, 768}, "a negative size"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(modes.switchTo({500, 500}, c.size, shown)) << c.why;
        EXPECT_FALSE(modes.switched()) << c.why;
    }
    EXPECT_TRUE(fake.applied.empty());

    fake.refuse = true;
    EXPECT_FALSE(modes.switchTo({500, 500}, {1024, 768}, shown)) << "the server refuses";
    // The state is remembered only once the layer has accepted a switch; otherwise a later restore
    // would act on a monitor that never changed.
    EXPECT_FALSE(modes.switched());
    EXPECT_EQ(fake.state(0), own);
    EXPECT_EQ(shown, (Rect{1, 2, 3, 4})) << "untouched on a refusal";

    fake.crtcs.clear();
    // Accepting again, so that this failure can only come from the empty list of monitors.
    fake.refuse = false;
    EXPECT_FALSE(modes.switchTo({500, 500}, {1024, 768}, shown)) << "no active monitor";
}

TEST_F(ScreenModesOnFake, ARefusedRestoreIsTriedAgain)
{
    const CrtcState own = fake.state(0);
    ScreenModeSwitch modes;
    Rect shown;
    ASSERT_TRUE(modes.switchTo({0, 0}, {1024, 768}, shown));
    fake.refuse = true;
    // A failed restore must keep the remembered state, as it is the only record of the user's mode
    // and the next attempt needs it.
    EXPECT_FALSE(modes.restore());
    EXPECT_TRUE(modes.switched()) << "still remembered";
    fake.refuse = false;
    EXPECT_TRUE(modes.restore());
    EXPECT_EQ(fake.state(0), own);
}

TEST_F(ScreenModesOnFake, ATurnedMonitorAndAMoveToAnotherMonitor)
{
    const CrtcState first = fake.state(0);
    const CrtcState second = fake.state(1);
    ScreenModeSwitch modes;
    Rect shown;
    ASSERT_TRUE(modes.switchTo({100, 100}, {1024, 768}, shown));
    // The window is now on the turned monitor: the first one comes back
    // before the second one switches, and the second one is remembered.
    ASSERT_TRUE(modes.switchTo({2000, 100}, {1024, 768}, shown));
    EXPECT_EQ(fake.state(0), first);
    EXPECT_EQ(fake.state(1).mode, 21u);
    // The sides of 1024 x 768 trade places, so the area is 768 wide and 1024 high, starting at
    // this monitor's left edge, 1920.
    EXPECT_EQ(shown, (Rect{1920, 0, 1920 + 768, 1024})) << "a quarter turn shows the mode upright";
    EXPECT_EQ(fake.state(1).rotation, 2);
    ASSERT_TRUE(modes.restore());
    EXPECT_EQ(fake.state(1), second);
}

TEST(ScreenModesOnXvfb, TheServersOwnModeIsSetAndBroughtBackOthersAreRefused)
{
    REQUIRE_XVFB(server);
    // Relies on no other test having left a layer installed, which is why the fixture sets it back
    // to null.
    EXPECT_EQ(screenModeLayer(), nullptr) << "no connection, no layer";
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    ScreenModeLayer* layer = screenModeLayer();
    ASSERT_NE(layer, nullptr);
    CrtcState own;
    ASSERT_TRUE(layer->crtcAt({100, 100}, own));
    EXPECT_EQ(own.area, (Rect{0, 0, 1920, 1080}));
    EXPECT_FALSE(own.outputs.empty());
    {
        ScreenModeSwitch modes;
        Rect shown;
        // Xvfb offers its screen's size only.
        ASSERT_TRUE(modes.switchTo({100, 100}, {1920, 1080}, shown));
        EXPECT_EQ(shown, (Rect{0, 0, 1920, 1080}));
        // These refusals come while a switch is in force and must not disturb it: the state
        // remembered from the accepted call has to remain for the restore. Setting the size
        // already shown counts as a switch too.
        for (Size other : {Size{1024, 768}, Size{1280, 800}, Size{1280, 1024}, Size{1440, 900}, Size{1400, 1050}})
            EXPECT_FALSE(modes.switchTo({100, 100}, other, shown)) << other.width << "x" << other.height;
        ASSERT_TRUE(modes.switched());
        // The remembered CRTC configuration is set again through the server.
        EXPECT_TRUE(modes.restore());
        EXPECT_FALSE(modes.switched());
    }
    CrtcState after;
    ASSERT_TRUE(layer->crtcAt({100, 100}, after));
    EXPECT_EQ(after, own);
    const int screen = DefaultScreen(displayX11());
    EXPECT_EQ(DisplayWidth(displayX11(), screen), 1920);
    EXPECT_EQ(DisplayHeight(displayX11(), screen), 1080);
    // Comes last because the layer and the display calls above need the connection, as does the
    // switch, which ended with its block.
    disconnectDisplayX11();
}
