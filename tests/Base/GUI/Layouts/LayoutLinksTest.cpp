// Links between layout properties and engine controls or switch widgets:
// which side wins at creation, how far each direction reaches, clamping
// into the control's range, switch events, and what a deleted link leaves.

#include "Base/GUI/Layouts/LayoutLinks.h"

#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/xml/Init_XML.h"

#include <gtest/gtest.h>

namespace {

ControlValue linkInt(int32_t v) { return ControlValue::fromInt(v); }

// One control with the range 0 to 4 plays the engine side, and the tests tie its channels 0 and 1
// to layout properties. The links are taken apart in TearDown, while the control they listen to
// still exists.
class LayoutLinksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureXMLPlatform(); }
    void SetUp() override
    {
        initSettingsRegistry();
        manager = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
        control = controls.addControl(ControlManager::kUIList, u"Deck Size", 2300, 2, 6, linkInt(0), linkInt(4),
                                      linkInt(1));
        // A fatal failure here keeps the test body from running, so no test meets a null control;
        // TearDown still runs, with an empty link list.
        ASSERT_NE(control, nullptr);
        controls.prepareUpdateLists();
    }
    void TearDown() override
    {
        deleteLayoutLinks(links);
        LayoutManager::destroyInstance();
    }
    // What the GUI tick delivers: the change callbacks, then the sinks of
    // event flag 1.
    void tick()
    {
        // A control's new value does not reach a linked property by itself. A test that sets the
        // control has to call this before it reads the property, while the way from property to
        // control needs no tick.
        controls.updateControls(ControlManager::kUIList);
        controls.notifySinks(1, ControlChange::SinkFlag1);
    }
    int32_t value(int32_t channel = 0) const { return control->currentValue(channel).toInt(); }

    ControlManager controls;
    Control* control = nullptr;
    LayoutManager* manager = nullptr;
    LayoutLinkList links;
};

TEST_F(LayoutLinksTest, AtCreationATwoWayLinkTakesThePropertysValueAndAOneWayLinkTheControls)
{
    struct Case {
        const char* what;
        bool twoWay;
        int32_t property, control, expected;
    };
    for (const Case& c : {Case{"two-way", true, 2, 0, 2}, Case{"one-way", false, 2, 0, 0},
                          Case{"two-way, equal", true, 3, 3, 3}}) {
        // Last round's link has to go first. A two-way link left in place would carry the new
        // property value straight into the control, and the two sides would no longer start out
        // different.
        deleteLayoutLinks(links);
        manager->setPropertyValue(LP_ID_DECK_SIZE_AB, c.property);
        control->setValue(0, linkInt(c.control), true);
        // Delivers the control's own change before a link exists, so that what follows shows only
        // the effect of creating one.
        tick();
        if (c.twoWay) addControlLayoutLink(links, control, 0, LP_ID_DECK_SIZE_AB);
        else addControlToLayoutLink(links, control, 0, LP_ID_DECK_SIZE_AB);
        tick();
        EXPECT_EQ(value(), c.expected) << c.what;
        EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_SIZE_AB), c.expected) << c.what;
    }
}

TEST_F(LayoutLinksTest, EachDirectionReachesOnlyWhereTheLinkWorksAndOnlyOnItsChannel)
{
    ControlBiLinkLayoutProperty* both = addControlLayoutLink(links, control, 0, LP_ID_DECK_SIZE_AB);
    ControlBiLinkLayoutProperty* oneWay = addControlToLayoutLink(links, control, 1, LP_ID_DECK_SIZE_CD);
    EXPECT_TRUE(both->toProperty() && both->toControl());
    EXPECT_TRUE(oneWay->toProperty() && !oneWay->toControl());
    tick();

    // Control to property, on the GUI tick.
    control->setValue(0, linkInt(3), true);
    control->setValue(1, linkInt(2), true);
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_SIZE_AB), 0) << "not before the sinks hear it";
    tick();
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_SIZE_AB), 3);
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_SIZE_CD), 2);

    // Property to control: only the two-way link; out of range is clamped.
    manager->setPropertyValue(LP_ID_DECK_SIZE_AB, 4);
    // Read without a tick: a two-way link writes the control within setPropertyValue itself.
    EXPECT_EQ(value(0), 4);
    manager->setPropertyValue(LP_ID_DECK_SIZE_AB, 9);
    EXPECT_EQ(value(0), 4) << "clamped to the maximum";
    manager->setPropertyValue(LP_ID_DECK_SIZE_AB, -3);
    EXPECT_EQ(value(0), 0) << "clamped to the minimum";
    manager->setPropertyValue(LP_ID_DECK_SIZE_CD, 0);
    EXPECT_EQ(value(1), 2) << "a one-way link leaves the control alone";
    // The property was last set to -3 and the control holds the clamped 0. This tick carries that
    // 0 back, so both sides agree again after an out of range value.
    tick();
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_SIZE_AB), 0) << "the clamped value went back once";
}

TEST_F(LayoutLinksTest, DeletedLinksLeaveNoListenerAndNoSinkBehind)
{
    addControlLayoutLink(links, control, 0, LP_ID_DECK_SIZE_AB);
    addControlToLayoutLink(links, control, 1, LP_ID_DECK_SIZE_CD);
    EXPECT_EQ(control->sinkCount(), 2u) << "one sink per link";
    deleteLayoutLinks(links);
    EXPECT_TRUE(links.empty());
    EXPECT_EQ(control->sinkCount(), 0u);
    // Each side is now moved in turn, property to 3 and control to 2, and the other has to stay
    // where it was.
    manager->setPropertyValue(LP_ID_DECK_SIZE_AB, 3);
    EXPECT_EQ(value(0), 0);
    control->setValue(0, linkInt(2), true);
    tick();
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_SIZE_AB), 3);
    // A link outliving its manager goes quietly.
    addControlLayoutLink(links, control, 0, LP_ID_DECK_SIZE_AB);
    // With the manager gone, deleting the link must still take its sink off the control, or the
    // tick below would call a dead link. TearDown later repeats both clean-up calls with nothing
    // left to do.
    LayoutManager::destroyInstance();
    deleteLayoutLinks(links);
    control->setValue(0, linkInt(1), true);
    tick();
}

TEST_F(LayoutLinksTest, ASwitchLinkFollowsBothWaysAndTakesOnlyTheToggleEvent)
{
    Hcy::TKL::SwitchControl widget("Switch", 7);
    manager->setPropertyValue(LP_ID_MAX_BROWSER, 1);
    TKLSwitchBiLinkLayoutProperty* link = addSwitchLayoutLink(links, &widget, LP_ID_MAX_BROWSER);
    EXPECT_EQ(widget.value(), 1) << "the switch shows the property";
    manager->setPropertyValue(LP_ID_MAX_BROWSER, 0);
    EXPECT_EQ(widget.value(), 0);

    // Sets the switch apart from the property, 1 against 0, so an event wrongly accepted would
    // show up as a property of 1.
    widget.setValue(1);
    for (int32_t other : {100004, 100005, 100002, 0}) {
        EXPECT_FALSE(link->onControlEvent(7, other, nullptr)) << other;
        EXPECT_EQ(manager->getPropertyValue(LP_ID_MAX_BROWSER), 0) << other;
    }
    EXPECT_TRUE(link->onControlEvent(7, TKLSwitchBiLinkLayoutProperty::kToggledEvent, nullptr));
    EXPECT_EQ(manager->getPropertyValue(LP_ID_MAX_BROWSER), 1);

    // The link keeps the address of a widget local to this test, so it is deleted here and not
    // left to TearDown, which runs after the widget is gone.
    deleteLayoutLinks(links);
    manager->setPropertyValue(LP_ID_MAX_BROWSER, 0);
    EXPECT_EQ(widget.value(), 1) << "a deleted link no longer moves the switch";
}

} // namespace
