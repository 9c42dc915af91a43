// The main window with its view controls and font scheme, on an X server of
// its own with the program's resources: made with an engine, the window
// registers the view controls and links them; its own tick carries a
// changed control into the layout property; the font scheme styles the
// program's skin fonts and holds each once; the window's end takes the
// links away and gives the fonts back.

// The control table's headers before the X headers (their macros).
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Frame/FrameFontScheme.h"
#include "Base/GUI/Frame/FrameViewControls.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/xml/Init_XML.h"
#include "tests/Base/GUI/Frame/OnXvfb/FrameRig.h"

namespace {

// The engine as the window's panel forms reach it: a control table of its
// own and the application's resources.
class ViewTestEngine : public PanelEngine {
public:
    explicit ViewTestEngine(Hcy::TKL::ResourceManager* resources) : m_resources(resources) {}
    ControlManager* panelControls() override { return &controls; }
    Hcy::TKL::ResourceManager* panelResources() override { return m_resources; }
    CallbackSink* panelEngineSinks() override { return &sinks; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return {}; }
    bool loadDroppedFile(int32_t, const Hcy::GP::FileName&) override { return false; }
    bool loadDroppedFileIntoSlot(int32_t, int32_t, const Hcy::GP::FileName&) override { return false; }
    bool hasMixerDeck() override { return false; }

    ControlManager controls;
    CallbackSink sinks{true};

private:
    Hcy::TKL::ResourceManager* m_resources;
};

class FrameViewControlsOnXvfb : public FrameRig::OnXvfb {
protected:
    void SetUp() override
    {
        FrameRig::OnXvfb::SetUp();
        ensureXMLPlatform();
        initSettingsRegistry();
        layouts = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
        SettingsStore none;
        layouts->loadFromSettings(none);
    }
    void TearDown() override
    {
        LayoutManager::destroyInstance();
        FrameRig::OnXvfb::TearDown();
    }
    LayoutManager* layouts = nullptr;
};

TEST_F(FrameViewControlsOnXvfb, TheWindowRegistersLinksAndTicksItsViewControlsAndHoldsItsFontsOnce)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    Hcy::TKL::ResourceManager* resources = application->getResourceManager();
    Hcy::TKL::FontManager* fonts = resources->getFontManager();
    ASSERT_NE(fonts, nullptr);
    const auto uses = [&](uint32_t id) {
        const auto* entry = fonts->findEntry(id);
        return entry ? entry->useCount() : 0u;
    };
    ViewTestEngine engine(resources);
    Control* deckSize = nullptr;
    uint32_t before = 0;
    {
        FrameWindow window(nullptr, &engine);
        window.setResourceManager(resources);
        ASSERT_TRUE(window.setup());
        window.setVisible(true);
        ASSERT_NE(window.viewControls(), nullptr);
        for (int32_t id : {4208, 4209, 4210, 4211, 4230, 4231, 4232, 4233, 3463, 2288, 2295, 2296, 2298, 2299, 2300,
                           2301, 2302, 2304, 2305})
            EXPECT_NE(engine.controls.control(id), nullptr) << id;
        // Without "4 FX Units" in this table its two links are left out.
        EXPECT_EQ(window.viewControls()->links().size(), 28u);

        // The application's tick runs the callbacks; the window's own tick
        // delivers the change to the link, which writes the property.
        deckSize = engine.controls.control(FrameViewControls::kDeckSize);
        deckSize->setValue(1, ControlValue::fromInt(3), true);
        engine.controls.updateControls(ControlManager::kUIList);
        ASSERT_TRUE(WindowTests::pumpUntil([&] { return layouts->getPropertyValue(LP_ID_DECK_SIZE_CD) == 3; }));

        // The skin's fonts the program's resources hold (the tooltips' 8):
        // styled, and each held once however often the scheme is applied.
        before = uses(8);
        window.applyFontScheme(u"", 17);
        window.applyFontScheme(u"No Such Face", 16);
        EXPECT_EQ(uses(8), before + 1);
        const Hcy::TKL::Font* tooltip = window.fontScheme().reference(6).get();
        ASSERT_NE(tooltip, nullptr) << "font 8 is one of the program's";
        EXPECT_EQ(tooltip->pixelSize(), 10u);
        EXPECT_EQ(tooltip->textColour(), 0xff000000u);
        EXPECT_TRUE(tooltip->fontFile().isEmpty());
        // The menus' own fonts keep clear of the scheme's ids: the menu bar's
        // highlight is left as the resources draw it.
        EXPECT_EQ(window.fontScheme().reference(5).get(), nullptr) << "font 58 is not in the program's resources";
        EXPECT_EQ(window.fontScheme().reference(33).get(), nullptr) << "nor font 55";
        EXPECT_EQ(window.fontScheme().reference(0).get(), nullptr) << "font 7 is not in the program's resources";
    }
    EXPECT_EQ(uses(8), before) << "the window's end gave the fonts back";
    EXPECT_EQ(deckSize->sinkCount(), 0u) << "and took its links away";
    deckSize->setValue(1, ControlValue::fromInt(2), true);
    layouts->setPropertyValue(LP_ID_DECK_SIZE_CD, 0);
    EXPECT_EQ(deckSize->currentValue(1).toInt(), 2);
}

} // namespace
