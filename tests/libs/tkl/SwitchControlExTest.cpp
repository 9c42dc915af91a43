// The extended switch: its icon in the middle, the icon's next frame while
// highlighted by the chosen mode, no icon without a first frame, and double
// clicks told before the switch's own handling.

#include "libs/tkl/SwitchControlEx.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

using Hcy::TKL::SwitchControlEx;
using Hcy::UIA::Picture;

namespace {

struct Heard : Hcy::TKL::ControlListener {
    bool onControlEvent(int32_t, int32_t eventType, void* event) override
    {
        events.push_back(eventType);
        if (eventType == SwitchControlEx::EventDoubleClick)
            cause = static_cast<Hcy::TKL::ValueEvent*>(event)->causeType;
        return false;
    }
    std::vector<int32_t> events;
    int32_t cause = 0;
};

} // namespace

TEST(SwitchControlEx, ADoubleClickOfTheLeftOrRightButtonIsTold)
{
    struct Case {
        int32_t button;
        int32_t action;
        bool told;
    };
    const Case cases[] = {
        {Hcy::UIA::MouseLeft, Hcy::UIA::MouseDoubleClick, true},
        {Hcy::UIA::MouseRight, Hcy::UIA::MouseDoubleClick, true},
        {Hcy::UIA::MouseMiddle, Hcy::UIA::MouseDoubleClick, false},
        {Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown, false},
    };
    for (const Case& c : cases) {
        SwitchControlEx button;
        Heard heard;
        button.addListener(&heard);
        Hcy::UIA::MouseEvent m{1, 1, 0, c.button, c.action};
        button.handleEvent(Hcy::UIA::EventMouse, &m);
        EXPECT_EQ(!heard.events.empty() && heard.events[0] == SwitchControlEx::EventDoubleClick, c.told)
            << c.button << "/" << c.action;
        if (c.told) {
            EXPECT_EQ(heard.cause, Hcy::UIA::EventMouse);
        }
    }
}

TEST(SwitchControlEx, TheHighlightFollowsItsMode)
{
    SwitchControlEx button;
    button.setEnabled(true);
    EXPECT_FALSE(button.highlighted());
    button.setValue(1);
    EXPECT_TRUE(button.highlighted());
    button.setIconMode(SwitchControlEx::kModeWhileDisabled);
    EXPECT_FALSE(button.highlighted());
    button.setEnabled(false);
    EXPECT_TRUE(button.highlighted());
    button.setIconMode(0);
    EXPECT_FALSE(button.highlighted());
}

TEST(SwitchControlEx, WithoutAFormThereIsNoIconToDraw)
{
    SwitchControlEx button;
    button.setRect(Hcy::UIA::Rect{0, 0, 8, 8});
    button.setIconFrame(0);
    // No form, no picture manager: the id is kept, no picture is held.
    button.setIconPicture(12);
    EXPECT_EQ(button.iconPicture(), 12);
    EXPECT_EQ(button.getPictureId(), 12u);
    Picture target;
    ASSERT_TRUE(target.resize(8, 8, true));
    target.fill(0);
    button.paint(target);
    // The switch's own grey panel, nothing over it.
    EXPECT_EQ(target.pixel(4, 4), Hcy::TKL::DETAIL::PanelItem::kDefaultColour);
    button.setIconPicture(0);
    EXPECT_EQ(button.iconPicture(), 0);
    EXPECT_EQ(button.getPictureId(), 0u);
}

namespace {

constexpr uint32_t kIcon = 301; // 2 frames of 10 x 8, stacked: red, then green
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

class SwitchIcon : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        std::vector<uint32_t> pixels;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 10; ++x) pixels.push_back(y < 8 ? kRed : kGreen);
        resources.add("PICTURE", kIcon, PictureFiles::writePngRgba(10, 16, pixels));
        ToolkitResources::PictureRecord strip;
        strip.frames = 2;
        resources.add("PM", 1, ToolkitResources::pmIndex({{kIcon, strip}}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->updateBackground();
        auto made = std::make_unique<SwitchControlEx>();
        made->setId(3);
        made->setRect(Hcy::UIA::Rect{0, 0, 20, 20});
        button = static_cast<SwitchControlEx*>(form->addControl(std::move(made)));
        ASSERT_TRUE(target.resize(20, 20, true));
    }
    void TearDown() override
    {
        form.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    // The colour at a point after a paint. The icon's frame lies centred
    // between the margins (1 each, taken from left and top, added to right
    // and bottom), one pixel up: at (6, 6) - (16, 14), over the grey panel.
    uint32_t painted(int32_t x = 10, int32_t y = 9)
    {
        target.fill(0xFF000000);
        button->paint(target);
        return target.pixel(x, y);
    }

    Hcy::TKL::ResourceManager manager;
    std::unique_ptr<Hcy::TKL::Form> form;
    SwitchControlEx* button = nullptr;
    Picture target;
};

} // namespace

TEST_F(SwitchIcon, TheIconShowsItsNextFrameWhileHighlighted)
{
    constexpr uint32_t kGrey = Hcy::TKL::DETAIL::PanelItem::kDefaultColour;
    button->setIconPicture(int32_t(kIcon));
    EXPECT_EQ(painted(), kGrey); // no first frame yet
    button->setIconFrame(0);
    EXPECT_EQ(painted(), kRed);
    EXPECT_EQ(painted(6, 6), kRed);
    EXPECT_EQ(painted(5, 6), kGrey);
    EXPECT_EQ(painted(15, 13), kRed);
    EXPECT_EQ(painted(15, 14), kGrey);
    EXPECT_EQ(painted(16, 13), kGrey);
    button->setValue(1);
    EXPECT_EQ(painted(), kGreen);
    // Mode 2: highlighted only while disabled.
    button->setIconMode(SwitchControlEx::kModeWhileDisabled);
    EXPECT_EQ(painted(), kRed);
    button->setEnabled(false);
    EXPECT_EQ(painted(), kGreen);
}

TEST_F(SwitchIcon, TheIconIsGivenBackWhenReplacedAndWhenTheSwitchLeavesItsForm)
{
    const auto uses = [&] {
        const auto* entry = manager.getPictureManager()->findEntry(kIcon);
        return entry ? int(entry->useCount()) : 0;
    };
    // The icon and the switch's own picture: two uses of the same id.
    button->setIconPicture(int32_t(kIcon));
    EXPECT_EQ(uses(), 2);
    EXPECT_TRUE(button->getText().empty());
    button->setIconPicture(0);
    EXPECT_EQ(uses(), 0);
    button->setIconPicture(int32_t(kIcon));
    std::unique_ptr<Hcy::TKL::Control> removed = form->removeControl(3);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(uses(), 0);
    EXPECT_EQ(button->iconPicture(), 0);
}
