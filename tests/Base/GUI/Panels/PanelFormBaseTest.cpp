#include "Base/GUI/Panels/PanelFormBase.h"

#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/TooltipTable.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/MouseEvent.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PanelHarness.h"

#include "PanelEngineFake.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

constexpr int32_t kSwitchControl = 500; // 4 channels, 0 .. 1
constexpr int32_t kModeControl = 501;   // 1 channel, 0 .. 9
constexpr int32_t kKnobControl = 502;   // 4 channels, float
constexpr int32_t kMenuResource = 10010; // a form resource of the program

// A switch that notes, when it is deleted, how many sinks the watched
// control still has: the accessor manager must have gone first.
class WatchingSwitch : public Hcy::TKL::SwitchControl {
public:
    WatchingSwitch(int32_t key, ::Control* watched, uint32_t* seen)
        : SwitchControl("Switch", key), m_watched(watched), m_seen(seen)
    {
    }
    ~WatchingSwitch() override
    {
        if (m_seen) *m_seen = m_watched->sinkCount();
    }

private:
    ::Control* m_watched;
    uint32_t* m_seen;
};

// A panel built the way every panel is: resource, widgets and bindings,
// observers, initControls. The widgets are made in code (no form resource
// of the program has these keys).
class TestPanel : public PanelFormBase {
public:
    using Bind = std::function<void(TestPanel&)>;
    TestPanel(PanelEngine* engine, int32_t resourceId, int32_t index, const Bind& bind, uint32_t* seenAtDelete = nullptr)
        : PanelFormBase(engine)
    {
        loaded = loadPanel(resourceId, index);
        // The resource's own widgets (the menu bar's labels) share keys with ours.
        deleteAllControls();
        addWidget(std::make_unique<WatchingSwitch>(1, engineControl(kSwitchControl), seenAtDelete));
        for (int32_t key : {2, 3, 4}) addWidget(std::make_unique<Hcy::TKL::SwitchControl>("Switch", key));
        for (int32_t key : {5, 6, 9}) addWidget(std::make_unique<Hcy::TKL::LabelControl>(1, "Label", key));
        auto slider = std::make_unique<Hcy::TKL::SliderControl>();
        slider->setId(7);
        addWidget(std::move(slider));
        auto menu = std::make_unique<Hcy::TKL::ButtonMenuControl>();
        menu->setId(8);
        addWidget(std::move(menu));
        if (bind) bind(*this);
        joinEngine();
        joinCollection();
        watchControl(kModeControl, 2, 0);
        listenTo(2);
        finishConstruction();
    }
    void initControls() override { ++initCalls; }
    void addWidget(std::unique_ptr<Hcy::TKL::Control> w) { addControl(std::move(w)); }
    void onAppQuit() override { ++quitCalls; }
    void onProgress(int32_t, float percent) override
    {
        lastProgress = percent;
        ++progressCalls;
    }
    static inline int progressCalls = 0;
    template <class T>
    T* at(int32_t key)
    {
        return dynamic_cast<T*>(widget(key));
    }

    using PanelFormBase::joinCollection;
    using PanelFormBase::leaveCollection;
    using PanelFormBase::clickSets;
    using PanelFormBase::click;
    using PanelFormBase::enabledWhen;
    using PanelFormBase::knob;
    using PanelFormBase::litWhen;
    using PanelFormBase::menu;
    using PanelFormBase::shows;
    using PanelFormBase::unused;
    using PanelFormBase::visibleWhen;
    using PanelFormBase::widget;

    bool loaded = false;
    int initCalls = 0;
    int quitCalls = 0;
    float lastProgress = -1.0f;
};

class PanelFormBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start()) << rig.why;
        rig.engine.add(kSwitchControl, u"Switch", 4, 3, I(0), I(1), I(0));
        rig.engine.add(kModeControl, u"Mode", 1, 3, I(0), I(9), I(0));
        rig.engine.add(kKnobControl, u"Knob", 4, 0);
    }
    // The GUI tick's delivery to display handlers.
    void tick() { rig.engine.controls.notifySinks(2, ControlChange::SinkFlag2); }
    // A left click on the widget, as the widget reports it to its listeners.
    void click(TestPanel& panel, int32_t key)
    {
        for (int32_t action : {Hcy::UIA::MouseDown, Hcy::UIA::MouseUp}) {
            Hcy::UIA::MouseEvent mouse;
            mouse.button = Hcy::UIA::MouseLeft;
            mouse.action = action;
            Hcy::TKL::ValueEvent value{Hcy::UIA::EventMouse, &mouse};
            panel.gui().onControlEvent(key, Hcy::TKL::EventValueChanged, &value);
        }
    }
    uint32_t totalSinks() const
    {
        uint32_t n = 0;
        for (int32_t id : {kSwitchControl, kModeControl, kKnobControl}) n += rig.engine.control(id)->sinkCount();
        return n;
    }
    int32_t value(int32_t id, int32_t channel = 0) const
    {
        return rig.engine.control(id)->currentValue(channel).payload.i;
    }

    PanelRig::PanelHarness rig;
    PanelEngineFake engine{rig};
};

TEST_F(PanelFormBaseTest, EachBindingPhraseTiesItsWidgetToARealControl)
{
    TestPanel panel(&engine, kMenuResource, 0, [](TestPanel& p) {
        EXPECT_TRUE(p.shows(1, kSwitchControl, 2));
        EXPECT_TRUE(p.click(2, kSwitchControl, InteractionToggle, 1));
        EXPECT_TRUE(p.clickSets(3, kModeControl, I(4), 0));
        EXPECT_TRUE(p.litWhen(4, kModeControl, I(4), 0));
        EXPECT_TRUE(p.enabledWhen(5, kModeControl, I(4), 0));
        EXPECT_TRUE(p.visibleWhen(6, kModeControl, I(4), 0));
        EXPECT_TRUE(p.knob(7, kKnobControl, 3));
        EXPECT_TRUE(p.menu(8, kModeControl, 0));
        EXPECT_TRUE(p.unused(9));
    });
    ASSERT_TRUE(panel.loaded);
    EXPECT_EQ(panel.skippedBindings(), 0);

    // shows C: the switch follows channel 2.
    rig.engine.control(kSwitchControl)->setValue(2, I(1), true);
    tick();
    EXPECT_EQ(panel.at<Hcy::TKL::SwitchControl>(1)->value(), 1);

    // click: C Toggle, on channel 1.
    click(panel, 2);
    EXPECT_EQ(value(kSwitchControl, 1), 1);
    click(panel, 2);
    EXPECT_EQ(value(kSwitchControl, 1), 0);

    // click sets C = 4, then lit / enabled / visible when C = 4 follow it.
    tick();
    EXPECT_EQ(panel.at<Hcy::TKL::SwitchControl>(4)->value(), 0);
    EXPECT_FALSE(panel.widget(5)->isEnabled());
    EXPECT_FALSE(panel.widget(6)->isVisible());
    click(panel, 3);
    EXPECT_EQ(value(kModeControl), 4);
    tick();
    EXPECT_EQ(panel.at<Hcy::TKL::SwitchControl>(4)->value(), 1);
    EXPECT_TRUE(panel.widget(5)->isEnabled());
    EXPECT_TRUE(panel.widget(6)->isVisible() && panel.widget(6)->isEnabled());

    // knob C: drag, reset, two steps, the wheel both ways; menu: C.
    EXPECT_EQ(panel.gui().accessorsOf(7).size(), 6u);
    EXPECT_EQ(panel.gui().accessorsOf(8).size(), 1u);

    // An unused widget is disabled and hidden.
    EXPECT_FALSE(panel.widget(9)->isEnabled());
    EXPECT_FALSE(panel.widget(9)->isVisible());
}

TEST_F(PanelFormBaseTest, BindingsThatCannotBeMadeAreSkippedAndLoggedOncePerForm)
{
    TestSupport::LogCapture log;
    TestPanel panel(&engine, kMenuResource, 0, [](TestPanel& p) {
        EXPECT_FALSE(p.shows(77, kSwitchControl, 0)) << "no such widget";
        EXPECT_FALSE(p.shows(1, 4242, 0)) << "no such control";
        EXPECT_FALSE(p.click(2, kSwitchControl, InteractionToggle, 4)) << "the control has channels 0 to 3";
        EXPECT_FALSE(p.click(2, kSwitchControl, InteractionToggle, -1)) << "accessors need a channel";
        EXPECT_FALSE(p.knob(7, kKnobControl, 16));
        EXPECT_TRUE(p.shows(1, kSwitchControl, -1)) << "a display may follow the focused deck";
    });
    EXPECT_EQ(panel.skippedBindings(), 5);
    EXPECT_EQ(log.count("Panels: form"), 1u);
    EXPECT_TRUE(panel.gui().accessorsOf(2).empty());

    // A panel without its resource stays empty and says so; its phrases skip.
    TestPanel empty(&engine, 4242, 1, [](TestPanel& p) { EXPECT_TRUE(p.shows(1, kSwitchControl, 0)); });
    EXPECT_FALSE(empty.loaded);
    EXPECT_EQ(log.count("form resource 4242 is missing"), 1u);
}

TEST_F(PanelFormBaseTest, PanelsAreBuiltInTheSevenStepsAndKnownByResourceIdPlusIndex)
{
    TestPanel deck(&engine, kMenuResource, 2, [](TestPanel& p) { p.shows(1, kSwitchControl, 2); });
    const std::vector<PanelBuildStep> expected = {
        PanelBuildStep::BaseAndSinks, PanelBuildStep::AccessorsAndControls, PanelBuildStep::ResourceManager,
        PanelBuildStep::Resource,     PanelBuildStep::Widgets,              PanelBuildStep::Observers,
        PanelBuildStep::InitControls,
    };
    EXPECT_EQ(deck.buildSteps(), expected);
    EXPECT_EQ(deck.initCalls, 1);
    EXPECT_EQ(deck.resourceManager(), &rig.resources);
    EXPECT_EQ(deck.panelFormId(), kMenuResource + 2);
    EXPECT_EQ(panelFormIdOf(deck), kMenuResource + 2);

    // A sample-slot panel: slot + deck x slots per deck.
    const int32_t slot = 1, sampleDeck = 2;
    TestPanel slotPanel(&engine, kMenuResource, slot + sampleDeck * engine.slotsPerSampleDeck(), nullptr);
    EXPECT_EQ(slotPanel.panelFormId(), kMenuResource + 9);
    TestPanel single(&engine, kMenuResource, 0, nullptr);
    EXPECT_EQ(single.panelFormId(), kMenuResource);
}

TEST_F(PanelFormBaseTest, DestructionLeavesNoSinkOnAnyControlAndLeavesTheEngineList)
{
    const uint32_t before = totalSinks();
    uint32_t seenByWidget = 0xFFFFFFFF;
    {
        TestPanel panel(
            &engine, kMenuResource, 0,
            [](TestPanel& p) {
                p.shows(1, kSwitchControl, 0);
                p.litWhen(4, kModeControl, I(4), 0);
                p.knob(7, kKnobControl, 0);
                p.menu(8, kModeControl, 0);
            },
            &seenByWidget);
        EXPECT_GT(totalSinks(), before);
        // The engine's list holds the form: a notification reaches it.
        engine.sinks.notify([](void* s) { static_cast<IAppBaseSink*>(s)->onAppQuit(); });
        EXPECT_EQ(panel.quitCalls, 1);
    }
    EXPECT_EQ(totalSinks(), before);
    EXPECT_EQ(seenByWidget, rig.engine.control(kSwitchControl)->sinkCount())
        << "the bindings left the controls before the form deleted its widgets";
    engine.sinks.applyPendingChanges();
    EXPECT_EQ(engine.sinks.sinkCount(), 0u);
}

// The collection's listener list: joined with the other observers, left by
// the destruction, and a collection the application lets go first still
// there for the form's removal.
TEST_F(PanelFormBaseTest, PanelsJoinTheCollectionsListenerListAndLeaveItWhenDestroyed)
{
    {
        // No collection yet (the start-up makes it after the main window):
        // nothing joined, nothing to leave.
        TestPanel early(&engine, kMenuResource, 0, nullptr);
        EXPECT_EQ(early.joinedCollection(), nullptr);
        EXPECT_FALSE(early.joinCollection());
    }
    engine.collection = ContentCollectionMgr::create(nullptr, true);
    SmartPtr<ContentCollectionMgr> collection = engine.collection;
    auto panel = std::make_unique<TestPanel>(&engine, kMenuResource, 0, nullptr);
    EXPECT_EQ(panel->joinedCollection(), collection.get());
    EXPECT_FALSE(panel->joinCollection()) << "joined once";
    collection->notifyProgress(0, 42.0f);
    EXPECT_EQ(panel->lastProgress, 42.0f);

    // Left and joined again by hand, as a panel that overrides the
    // listener's operations does in its destructor.
    panel->leaveCollection();
    collection->notifyProgress(0, 7.0f);
    EXPECT_EQ(panel->lastProgress, 42.0f);
    EXPECT_TRUE(panel->joinCollection());
    collection->notifyProgress(1, 8.0f);
    EXPECT_EQ(panel->lastProgress, 8.0f);

    // The application lets its collection go while the form lives: the form
    // still leaves a list that exists.
    engine.collection.reset();
    panel.reset();
    const int calls = TestPanel::progressCalls;
    collection->notifyProgress(0, 9.0f);
    EXPECT_EQ(TestPanel::progressCalls, calls) << "no listener left behind";
    collection->clear(false);
}

} // namespace
