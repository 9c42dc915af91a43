// The favourites bar inside a real browser form on the program's own
// resources, over a real collection of our own WAV files and a real control
// table: what the slots show, the selection that follows the tree, presses,
// drags and drops of nodes and tracks, hover navigation, blinking, the two
// engine controls and the column layout.

#include "Base/GUI/Browser/BrowserShortCutsForm.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/BrowserOperationsHost.h"
#include "Base/GUI/Controls/SplitterControl.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Timer.h"
#include "tests/Base/GUI/Browser/BrowserFormsTestSupport.h"
#include "tests/Base/GUI/Browser/BrowserOperationsTestSupport.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TrackListTest;
using Hcy::GP::String;

// Runs the favourites bar in a complete browser form, with a small engine between the form and a
// real collection. The engine hands out the control table, the collection, the settings and the
// list accessor, and null for the sinks and the layouts. The fixture builds the form over it and
// empties the slots; the tests then act on the bar, the tree or the two engine controls and check
// that the others follow. Mouse and drag events are made by hand, and time passes only through
// tick() and dispatchTimers(). A value set on a control takes effect in the bar through
// deliverControls().
class FakeEngine : public BrowserEngine {
public:
    explicit FakeEngine(IAppBase* app) : app(app), accessor(new ContentListAccessorBase(app)) {}
    IAppBase* browserAppBase() override { return app; }
    ControlManager* browserControls() override { return &controls; }
    SmartPtr<ContentCollectionMgr> browserCollection() override { return collection; }
    ContentListAccessorBase* browserListAccessor() override { return accessor.get(); }
    SettingsStore* browserSettings() override { return settings; }
    CallbackSink* browserEngineSinks() override { return nullptr; }
    LayoutManager* browserLayouts() override { return nullptr; }

    IAppBase* app;
    ControlManager controls;
    SmartPtr<ContentCollectionMgr> collection;
    // Not owned. The fixture sets this and the collection after the constructor and before the
    // form is built over the engine.
    SettingsStore* settings = nullptr;
    RefPtr<ContentListAccessorBase> accessor;
};

// One drag's data as the drag-and-drop layer hands it to a target.
class Offer {
public:
    explicit Offer(const Hcy::UIA::ClipBoardFormat& format)
        : m_object(std::make_shared<Hcy::UIA::DETAIL::DirectDataObject>(format)), m_reader(m_object)
    {
        // The event points into this object, so an Offer has to stay where it was made: the event
        // of a copy would still read through the reader of the first.
        event.data = &m_reader;
        event.allowedEffects = Hcy::UIA::DropEffectCopy | Hcy::UIA::DropEffectLink;
    }
    Hcy::UIA::DragDropEvent event;

private:
    std::shared_ptr<Hcy::UIA::DataObject> m_object;
    // Built from m_object, so it has to be declared after it: members are initialised in the order
    // of their declaration.
    Hcy::UIA::DataObjectReader m_reader;
};

// Builds a tree key by joining the parts with the tree's separator. Nothing is put in front of the
// first part, so a single part comes back unchanged.
String P(std::initializer_list<String> parts)
{
    String out;
    for (const String& part : parts) {
        if (!out.empty()) out.push_back(BrowserStdTree::kSeparator);
        out += part;
    }
    return out;
}

// A key of one part, without a separator.
const String kCollection = u"$COLLECTION";

class BrowserShortCutsFormTest : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        addTracks({{"a1", "Alpha"}, {"b1", "Beta"}, {"c1", "Gamma"}});
        toolkit = std::make_unique<BrowserFormsTest::Toolkit>();
        ASSERT_TRUE(toolkit->started);
        // The form's resources name these control types, so they are registered before build()
        // creates the controls.
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::TabSubFormControl::registeredTypeName,
                                                &Hcy::TKL::TabSubFormControl::create);
        Hcy::TKL::registerControlTypeByFunction(&SplitterControl::registeredTypeName, &SplitterControl::create);
        // Both lists exist before the form is built, so the tree has their nodes from the start.
        // The backslash makes "Warm Up" a list inside the folder "Sets", which in the tree is the
        // three-part key warmUp.
        ASSERT_TRUE(manager->createList(0, u"Sets\\Warm Up", true, {}));
        ASSERT_TRUE(manager->createList(0, u"Peak", true, {}));
        fake = std::make_unique<FakeEngine>(&engine);
        fake->collection = manager;
        fake->settings = &store;
        // Has to be in place before a drop needs a name for a new playlist; the host answers from
        // its list of names.
        setBrowserOperationsHost(&host);
        browser = std::make_unique<BrowserForm>(fake.get());
        ASSERT_TRUE(browser->build(&toolkit->resources));
        browser->setSize(Hcy::TKL::Size{1018, 300});
        browser->readSettings(store);
        // The collection's nodes have to be in the tree before the tests look up icons and select
        // paths.
        browser->onCollectionLoaded();
        bar = browser->favourites();
        ASSERT_NE(bar, nullptr);
        tree = browser->tree();
        ASSERT_NE(tree, nullptr);
        // Empties whatever the settings or defaults put into the slots, so a test sees only the
        // keys it sets itself.
        for (int32_t slot = 0; slot < BrowserShortCutsForm::kSlots; ++slot) bar->setFavourite(slot, {});
    }
    void TearDown() override
    {
        // The browser goes first because it uses the engine, its control table and the host. The
        // collection of the base class goes last, after everything that points to it.
        browser.reset();
        setBrowserOperationsHost(nullptr);
        fake.reset();
        toolkit.reset();
        CollectionOnDisk::TearDown();
    }
    Hcy::TKL::SwitchControl* button(int32_t slot) const
    {
        return dynamic_cast<Hcy::TKL::SwitchControl*>(bar->findControl(BrowserShortCutsForm::kButtons[slot]));
    }
    // The icon is a switch whose value is the number of the icon it shows.
    Hcy::TKL::SwitchControl* iconOf(int32_t slot) const
    {
        return dynamic_cast<Hcy::TKL::SwitchControl*>(bar->findControl(BrowserShortCutsForm::kIcons[slot]));
    }
    Hcy::TKL::Control* highlight(int32_t slot) const { return bar->findControl(BrowserShortCutsForm::kHighlights[slot]); }
    // The middle of a slot's button, in the bar's coordinates.
    Hcy::UIA::Point centreOf(int32_t slot) const
    {
        const Hcy::UIA::Rect r = button(slot)->getRect();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Lists the lit slots in rising order. Comparing with a list of one slot therefore also proves
    // that no other slot is lit.
    std::vector<int32_t> lit() const
    {
        std::vector<int32_t> on;
        for (int32_t slot = 0; slot < BrowserShortCutsForm::kSlots; ++slot)
            if (bar->buttonOn(slot)) on.push_back(slot);
        return on;
    }
    // Sends the bar the click a switch control would send, with the mouse event as its cause. The
    // first argument is a control id, from kButtons or kIcons, and not a slot number. The result
    // tells whether the bar took the event.
    bool press(int32_t widget, int32_t mouseButton = Hcy::UIA::MouseLeft, int32_t action = Hcy::UIA::MouseDown)
    {
        Hcy::UIA::MouseEvent mouse;
        mouse.button = mouseButton;
        mouse.action = action;
        Hcy::TKL::SwitchClickEvent click;
        click.causeType = Hcy::UIA::EventMouse;
        click.cause = &mouse;
        return bar->onControlEvent(widget, Hcy::TKL::EventValueChanged, &click);
    }
    bool dragOver(Offer& offer, int32_t slot, uint32_t keys = 0)
    {
        // Slot -1 stands for a point in the bar's corner that lies on no slot.
        const Hcy::UIA::Point at = slot >= 0 ? centreOf(slot) : Hcy::UIA::Point{1, 1};
        offer.event.x = at.x;
        offer.event.y = at.y;
        offer.event.keyFlags = keys;
        // Offers are used for several drags, so the answer of the one before is wiped; what the
        // event holds afterwards was written by this call.
        offer.event.chosenEffect = 0;
        offer.event.acceptingTarget = nullptr;
        return bar->handleEvent(Hcy::UIA::EventDragOver, &offer.event);
    }
    // Sends the event as the last dragOver() left it. The bar drops on the slot it highlighted
    // then, so dragOver() has to come first.
    bool drop(Offer& offer) { return bar->handleEvent(Hcy::UIA::EventDrop, &offer.event); }
    // Brings values set on the controls to the bar; a test calls it after setValue() and before it
    // looks at the result.
    void deliverControls() { fake->controls.notifySinks(1, ControlChange::SinkFlag1); }
    ::Control* control(int32_t id) const { return fake->controls.control(id); }
    std::unique_ptr<Offer> filesOffer()
    {
        // The path makes the offer count as files. Which tracks land on the target is decided by
        // dropFilesAsTracks() and not by this path.
        return std::make_unique<Offer>(Hcy::UIA::FileListClipBoardFormat({tracks[1]->getLocation()}));
    }
    // Files dropped become the list of their tracks, as the application's
    // drop support makes it.
    void dropFilesAsTracks(std::vector<int32_t> rows)
    {
        // The rows are captured by value because the function is called at the drop, long after
        // dropFilesAsTracks() has returned.
        browser->setDropListSource([this, rows](const Hcy::UIA::DragDropEvent&) {
            // The list is made from the selected rows, so an older selection is cleared first or
            // its rows would come along. It is cleared again afterwards, so that the drop leaves
            // no selection in the collection.
            manager->clearListSelection(collection->getPath());
            manager->selectListItems(collection->getPath(), rows);
            SmartPtr<ContentList> out = collection->clone(true);
            manager->clearListSelection(collection->getPath());
            return out;
        });
    }

    std::unique_ptr<BrowserFormsTest::Toolkit> toolkit;
    std::unique_ptr<FakeEngine> fake;
    std::unique_ptr<BrowserForm> browser;
    // Its names are the answers to the question for a playlist name. With none left the question
    // counts as cancelled.
    OperationsTest::ScriptedHost host;
    // Belongs to the browser, like the tree below. After browser.reset() both are stale, and a
    // test that builds a new browser has to ask it for them again.
    BrowserShortCutsForm* bar = nullptr;
    BrowserStdTree* tree = nullptr;
    const String warmUp = P({u"$PLAYLIST", u"Sets", u"Warm Up"});
    const String peak = P({u"$PLAYLIST", u"Peak"});
};

// ---- what a slot shows ----------------------------------------------------------------------

TEST_F(BrowserShortCutsFormTest, SlotsShowTheNodesNameAndIconNotAssignedOrTheGoneKeysLastPart)
{
    // For nodes that exist the expected icon is read from the tree, so the bar has to agree with
    // the tree and not with a fixed number. "$NOWHERE" has no separator, so its whole key is the
    // caption.
    const struct {
        String key;
        const char16_t* caption;
        int32_t icon;
    } cases[] = {
        {{}, u"not assigned", 0},
        {kCollection, u"Track Collection", tree->lookupInfo(kCollection)->closedIcon},
        {peak, u"Peak", tree->lookupInfo(peak)->closedIcon},
        {warmUp, u"Warm Up", tree->lookupInfo(warmUp)->closedIcon},
        // Gone: the part after the last separator, icon 74.
        {P({u"$PLAYLIST", u"Sets", u"Cool Down"}), u"Cool Down", 74},
        {u"$NOWHERE", u"$NOWHERE", 74},
    };
    // Row and slot have the same number, so the playlist Peak ends up in slot 2, which the checks
    // after its removal read.
    for (int32_t slot = 0; slot < int32_t(std::size(cases)); ++slot) {
        const auto& c = cases[slot];
        bar->setFavourite(slot, c.key);
        EXPECT_EQ(bar->getFavouriteKey(slot), c.key) << slot;
        EXPECT_EQ(bar->caption(slot), String(c.caption)) << slot;
        EXPECT_EQ(button(slot)->textPanel().text(), String(c.caption)) << slot;
        EXPECT_EQ(bar->icon(slot), c.icon) << slot;
        EXPECT_EQ(iconOf(slot)->value(), c.icon) << slot;
    }
    // The playlist goes: its key stays, shown by its last part with 74.
    ASSERT_TRUE(manager->removeNode(u"Peak", PlaylistTreeNode::List));
    // The tree comes first: refreshAll() looks the keys up there, and has to find the node gone.
    tree->rebuildPlaylists();
    bar->refreshAll();
    EXPECT_EQ(bar->getFavouriteKey(2), peak);
    EXPECT_EQ(bar->caption(2), String(u"Peak"));
    EXPECT_EQ(bar->icon(2), 74);
    // Out of range slots are ignored.
    bar->setFavourite(12, kCollection);
    bar->setFavourite(-1, kCollection);
    // Slots run from 0 to 11, so 12 is the first number past the end. Reading it gives an empty
    // key, like a slot without a favourite.
    EXPECT_EQ(bar->getFavouriteKey(12), String());
}

TEST_F(BrowserShortCutsFormTest, RenamesMoveExactKeysOnlyAndTellWhetherASlotChanged)
{
    bar->setFavourite(1, peak);
    bar->setFavourite(4, peak);
    bar->setFavourite(5, warmUp);
    const String renamed = P({u"$PLAYLIST", u"Summit"});
    // Only the bar's keys are renamed here, not the playlist itself. No node has the new key, so
    // the caption "Summit" is the last part of that key.
    EXPECT_TRUE(bar->renameFavouriteKey(peak, renamed));
    EXPECT_EQ(bar->getFavouriteKey(1), renamed);
    EXPECT_EQ(bar->getFavouriteKey(4), renamed);
    EXPECT_EQ(bar->getFavouriteKey(5), warmUp);
    EXPECT_EQ(bar->caption(1), String(u"Summit"));
    // False, because no slot holds the old key any more after the first call.
    EXPECT_FALSE(bar->renameFavouriteKey(peak, renamed));
}

// ---- selection ------------------------------------------------------------------------------

TEST_F(BrowserShortCutsFormTest, TheTreesSelectionLightsTheLowestSlotHoldingItsKey)
{
    // Slot 7 gets the key before slot 2, so the check tells the lowest number from the one
    // assigned first.
    bar->setFavourite(7, peak);
    bar->setFavourite(2, peak);
    bar->setFavourite(9, warmUp);
    tree->selectPath(peak);
    EXPECT_EQ(bar->selectedSlot(), 2);
    EXPECT_EQ(lit(), std::vector<int32_t>{2});
    // The control follows the selection made in the tree: it holds the lit slot, or -1 when none
    // is lit.
    EXPECT_EQ(control(BrowserShortCutsForm::kSelectControl)->currentValue(0).toInt(), 2);
    tree->selectPath(warmUp);
    EXPECT_EQ(lit(), std::vector<int32_t>{9});
    // A node no slot holds: none lit.
    tree->selectPath(kCollection);
    EXPECT_EQ(bar->selectedSlot(), -1);
    EXPECT_TRUE(lit().empty());
    EXPECT_EQ(control(BrowserShortCutsForm::kSelectControl)->currentValue(0).toInt(), -1);
    // A slot given the selected node's key lights at once.
    bar->setFavourite(11, kCollection);
    EXPECT_EQ(lit(), std::vector<int32_t>{11});
}

TEST_F(BrowserShortCutsFormTest, PressingASlotSelectsItsNodeAndEmptyOrGoneSlotsDoNothing)
{
    bar->setFavourite(0, peak);
    bar->setFavourite(3, P({u"$PLAYLIST", u"Gone"}));
    tree->selectPath(kCollection);
    // The button and the icon both press the slot; a release does nothing.
    EXPECT_TRUE(press(BrowserShortCutsForm::kButtons[0], Hcy::UIA::MouseLeft, Hcy::UIA::MouseUp));
    EXPECT_EQ(tree->selectedPath(), kCollection);
    EXPECT_TRUE(press(BrowserShortCutsForm::kIcons[0]));
    EXPECT_EQ(tree->selectedPath(), peak);
    EXPECT_EQ(bar->selectedSlot(), 0);
    EXPECT_EQ(lit(), std::vector<int32_t>{0});
    EXPECT_EQ(browser->nodeKey(), peak);
    tree->selectPath(kCollection);
    // Slot 1 is empty and slot 3 holds a key without a node. The bar takes both presses all the
    // same: true means that the control belongs to a slot, not that a node was selected.
    for (int32_t slot : {1, 3}) {
        EXPECT_TRUE(press(BrowserShortCutsForm::kButtons[slot]));
        EXPECT_EQ(tree->selectedPath(), kCollection) << slot;
        EXPECT_TRUE(lit().empty()) << slot;
    }
    // This id belongs to no slot, so the bar leaves the event to others.
    EXPECT_FALSE(press(99));
    // A right press selects the node and opens the tree's menu for it.
    EXPECT_TRUE(press(BrowserShortCutsForm::kButtons[0], Hcy::UIA::MouseRight));
    EXPECT_EQ(tree->selectedPath(), peak);
    Hcy::TKL::PopupMenu* menu = Hcy::TKL::PopupMenu::openRoot();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->form(), bar);
    // An open menu is kept by the toolkit and not by the form, so it is closed here and does not
    // reach into the next test.
    menu->closeAll();
    EXPECT_EQ(Hcy::TKL::PopupMenu::openRoot(), nullptr);
}

TEST_F(BrowserShortCutsFormTest, TheTwoControlsAreRegisteredWithTheirRangeLabelsAndLink)
{
    ::Control* select = control(BrowserShortCutsForm::kSelectControl);
    ::Control* add = control(BrowserShortCutsForm::kAddControl);
    ASSERT_NE(select, nullptr);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(select->name(), String(u"Favorites Select"));
    EXPECT_EQ(add->name(), String(u"Favorites Add"));
    // Value -1 means no slot, and the labels count from 1 while the values count from 0: value 4
    // reads "Favorite 5".
    for (::Control* c : {select, add}) {
        EXPECT_EQ(c->minValue().toInt(), -1);
        EXPECT_EQ(c->maxValue().toInt(), 11);
        EXPECT_EQ(c->defaultValue().toInt(), -1);
        EXPECT_EQ(c->labelText(-1), String(u"---"));
        EXPECT_EQ(c->labelText(0), String(u"Favorite 1"));
        EXPECT_EQ(c->labelText(11), String(u"Favorite 12"));
    }
    EXPECT_TRUE(select->reaches(add));
    // The browser's commands bring them at start-up, before any bar.
    {
        ControlManager table;
        BrowserCommands::registerBrowserControls(table);
        ASSERT_NE(table.control(BrowserShortCutsForm::kSelectControl), nullptr);
        EXPECT_EQ(table.control(BrowserShortCutsForm::kAddControl)->labelText(4), String(u"Favorite 5"));
        EXPECT_TRUE(table.control(BrowserShortCutsForm::kSelectControl)
                        ->reaches(table.control(BrowserShortCutsForm::kAddControl)));
    }
    // A second browser on the same table takes the controls over.
    browser.reset();
    // The controls belong to the engine's table and outlive the browser. The bar takes its sink
    // away as it goes, and the next one finds the same control and adds one sink; a count of 2
    // would mean that the old sink stayed behind.
    EXPECT_EQ(select->sinkCount(), 0u);
    browser = std::make_unique<BrowserForm>(fake.get());
    ASSERT_TRUE(browser->build(&toolkit->resources));
    EXPECT_EQ(control(BrowserShortCutsForm::kSelectControl), select);
    EXPECT_EQ(select->sinkCount(), 1u);
}

TEST_F(BrowserShortCutsFormTest, FavoritesSelectSelectsAndNavigatesAndMinusOneClears)
{
    bar->setFavourite(5, warmUp);
    tree->selectPath(kCollection);
    control(BrowserShortCutsForm::kSelectControl)->setValue(0, ControlValue::fromInt(5), true);
    deliverControls();
    EXPECT_EQ(tree->selectedPath(), warmUp);
    EXPECT_EQ(lit(), std::vector<int32_t>{5});
    control(BrowserShortCutsForm::kSelectControl)->setValue(0, ControlValue::fromInt(-1), true);
    deliverControls();
    EXPECT_EQ(bar->selectedSlot(), -1);
    EXPECT_TRUE(lit().empty());
    // The value -1 takes the light away and leaves the tree where it was, so the selected node is
    // then shown without a lit slot.
    EXPECT_EQ(tree->selectedPath(), warmUp);
}

TEST_F(BrowserShortCutsFormTest, FavoritesAddFillsTheSlotsPlaylistFromTheListPageOnlyAndReturnsToMinusOne)
{
    bar->setFavourite(3, peak);
    ::Control* add = control(BrowserShortCutsForm::kAddControl);
    // Fetched before anything is added, so the first check can show that the list stays empty.
    const SmartPtr<ContentList> peakList = manager->getListByName(u"Peak");
    ASSERT_TRUE(peakList);
    // Another page than the track list: nothing, and the control returns.
    browser->showMainComponent(nullptr);
    add->setValue(0, ControlValue::fromInt(3), true);
    deliverControls();
    EXPECT_EQ(peakList->rowCount(), 0);
    // The control works as a trigger. Since it falls back to -1 even when nothing was added, the
    // same 3 is a new value again further down.
    EXPECT_EQ(add->currentValue(0).toInt(), -1);
    // The collection shown, two tracks selected.
    tree->selectPath(kCollection);
    // Selecting the collection brings the track list back as the main page, the condition for the
    // control to add anything.
    ASSERT_EQ(browser->mainComponent(), browser->pageList());
    // Rows 0 and 2 of the three are selected, so exactly two tracks have to arrive.
    ASSERT_TRUE(manager->setListSelection(collection->getPath(), 0, true));
    ASSERT_TRUE(manager->setListSelection(collection->getPath(), 2, true));
    add->setValue(0, ControlValue::fromInt(3), true);
    deliverControls();
    EXPECT_EQ(manager->getListByName(u"Peak")->rowCount(), 2);
    EXPECT_EQ(add->currentValue(0).toInt(), -1);
    EXPECT_EQ(bar->blinkingSlot(), 3);
    // The tree still shows the collection, and no slot is lit for it.
    EXPECT_EQ(tree->selectedPath(), kCollection);
    EXPECT_EQ(control(BrowserShortCutsForm::kSelectControl)->currentValue(0).toInt(), -1);
}

// ---- drag and drop --------------------------------------------------------------------------

TEST_F(BrowserShortCutsFormTest, DragOffersAreAcceptedOrRefusedByPayloadAndSlot)
{
    // Four kinds of slot: a playlist, the playlists root, a key without a node, and the
    // collection. Slot 1 stays empty as the fifth.
    bar->setFavourite(0, peak);
    bar->setFavourite(2, u"$PLAYLISTS");
    bar->setFavourite(4, P({u"$PLAYLIST", u"Gone"}));
    bar->setFavourite(6, kCollection);
    TreeNodeDragDropData node(warmUp);
    Offer nodeOffer{Hcy::UIA::InternalClipBoardFormat(&node, nullptr)};
    std::unique_ptr<Offer> files = filesOffer();
    // The effect is what the bar writes into the event: 0 when it refuses, 4 when it accepts, and
    // 1 for a node held with Shift over an assigned slot.
    const struct {
        Offer* offer;
        int32_t slot;
        uint32_t keys;
        bool accepted;
        int32_t effect;
    } cases[] = {
        {files.get(), 0, 0, true, 4},   // tracks on a playlist
        {files.get(), 6, 0, true, 4},   // tracks on the collection
        {files.get(), 1, 0, true, 4},   // tracks on an empty slot: a new playlist
        {files.get(), 2, 0, false, 0},  // tracks on the playlists root
        {files.get(), 4, 0, false, 0},  // tracks on a gone node
        {files.get(), -1, 0, false, 0}, // no slot under the pointer
        {&nodeOffer, 1, 0, true, 4},    // a node on an empty slot
        {&nodeOffer, 0, 0, true, 4},    // a node on an assigned slot
        {&nodeOffer, 0, Hcy::UIA::ModifierShift, true, 1},
        {&nodeOffer, -1, 0, false, 0},
    };
    for (const auto& c : cases) {
        const std::string at = "slot " + std::to_string(c.slot) + " keys " + std::to_string(c.keys);
        EXPECT_EQ(dragOver(*c.offer, c.slot, c.keys), c.accepted) << at;
        EXPECT_EQ(c.offer->event.chosenEffect, c.effect) << at;
        EXPECT_EQ(bar->highlightedSlot(), c.accepted ? c.slot : -1) << at;
        // Looks at every slot, because the highlight of the row before has to go, also when the
        // new position is refused.
        for (int32_t slot = 0; slot < BrowserShortCutsForm::kSlots; ++slot)
            EXPECT_EQ(highlight(slot)->isVisible(), c.accepted && slot == c.slot) << at << " highlight " << slot;
    }
    // A payload of another kind is refused.
    Hcy::UIA::TextClipBoardFormat text(u"words");
    Offer other{text};
    // Slot 1 is empty and takes tracks and nodes alike, so the refusal can only come from the kind
    // of payload.
    EXPECT_FALSE(dragOver(other, 1));
    EXPECT_EQ(bar->highlightedSlot(), -1);
    // Leaving clears the highlight and the hover.
    EXPECT_TRUE(dragOver(nodeOffer, 1));
    bar->handleEvent(Hcy::UIA::EventDragLeave, nullptr);
    EXPECT_EQ(bar->highlightedSlot(), -1);
    // "-" means that no node is being hovered. An empty string would not do, as it is the key of
    // an empty slot.
    EXPECT_EQ(bar->hoverKey(), String(u"-"));
}

TEST_F(BrowserShortCutsFormTest, ANodeDroppedOnASlotBecomesItsKeyReplacingEvenWithShift)
{
    bar->setFavourite(0, peak);
    TreeNodeDragDropData node(warmUp);
    Offer offer{Hcy::UIA::InternalClipBoardFormat(&node, nullptr)};
    // During the drag Shift changes the offered effect, but the drop does the same in both rounds:
    // it replaces the key and reports 4.
    for (uint32_t keys : {0u, uint32_t(Hcy::UIA::ModifierShift)}) {
        // Put back in each round, or the second would find the key the first one dropped and prove
        // nothing.
        bar->setFavourite(0, peak);
        ASSERT_TRUE(dragOver(offer, 0, keys)) << keys;
        EXPECT_TRUE(drop(offer)) << keys;
        EXPECT_EQ(offer.event.chosenEffect, 4) << keys;
        EXPECT_EQ(bar->getFavouriteKey(0), warmUp) << keys;
        EXPECT_EQ(bar->caption(0), String(u"Warm Up")) << keys;
        EXPECT_EQ(bar->highlightedSlot(), -1) << keys;
    }
    // An empty slot takes it too; a drop with nothing highlighted does nothing.
    ASSERT_TRUE(dragOver(offer, 9));
    EXPECT_TRUE(drop(offer));
    EXPECT_EQ(bar->getFavouriteKey(9), warmUp);
    // The drop before took the highlight away, and without a highlighted slot there is nothing to
    // drop on.
    EXPECT_FALSE(drop(offer));
}

TEST_F(BrowserShortCutsFormTest, TracksDroppedOnAnAssignedSlotBlinkItThreeTimesAndLandOnItsNode)
{
    bar->setFavourite(0, peak);
    // Two of the three tracks, whatever path the offer carries.
    dropFilesAsTracks({0, 1});
    std::unique_ptr<Offer> files = filesOffer();
    ASSERT_TRUE(dragOver(*files, 0));
    EXPECT_TRUE(drop(*files));
    EXPECT_EQ(manager->getListByName(u"Peak")->rowCount(), 2);
    // Tracks go into the playlist and the slot keeps its key, unlike a dropped node, which
    // replaces it.
    EXPECT_EQ(bar->getFavouriteKey(0), peak);
    EXPECT_EQ(bar->blinkingSlot(), 0);
    EXPECT_EQ(bar->blinkCount(), 3);
    ASSERT_TRUE(bar->blinkTimerRunning());
    // From off, the timer's steps: on, off, on, then the normal state (off:
    // the slot is not the selected one), and the timer stops.
    std::vector<int32_t> shown{button(0)->value()};
    // The rounds are limited, so a timer that never stops fails the next check and does not hang
    // the test.
    for (int32_t round = 0; round < 200 && bar->blinkTimerRunning(); ++round) {
        Hcy::UIA::dispatchTimers();
        // Only changes are noted, so the result does not depend on how many calls find the timer
        // not yet due.
        if (button(0)->value() != shown.back()) shown.push_back(button(0)->value());
    }
    EXPECT_FALSE(bar->blinkTimerRunning());
    EXPECT_EQ(bar->blinkingSlot(), -1);
    EXPECT_EQ(shown, (std::vector<int32_t>{0, 1, 0, 1, 0}));
    // A second blink while one runs: the first slot gets its state back.
    bar->setFavourite(2, kCollection);
    tree->selectPath(kCollection);
    // Slot 2 holds the selected node, so its normal state is lit. The blink for slot 0 interrupts
    // it midway and has to leave it on.
    bar->startBlink(2);
    Hcy::UIA::dispatchTimers();
    bar->startBlink(0);
    EXPECT_TRUE(bar->buttonOn(2));
    EXPECT_EQ(bar->blinkingSlot(), 0);
}

TEST_F(BrowserShortCutsFormTest, TracksOnAnEmptySlotMakeANamedPlaylistAndACancelLeavesTheSlotEmpty)
{
    dropFilesAsTracks({1, 2});
    std::unique_ptr<Offer> files = filesOffer();
    // Cancelled: no name given.
    ASSERT_TRUE(dragOver(*files, 4));
    // The drag was accepted, but the host has no name to give. The drop then returns false, and
    // neither a playlist nor a key is made.
    EXPECT_FALSE(drop(*files));
    EXPECT_EQ(bar->getFavouriteKey(4), String());
    EXPECT_EQ(bar->caption(4), String(u"not assigned"));
    // The answer the host gives when the next drop asks for a name.
    host.names.push_back(u"Fresh");
    ASSERT_TRUE(dragOver(*files, 4));
    EXPECT_TRUE(drop(*files));
    const SmartPtr<ContentList> fresh = manager->getListByName(u"Fresh");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->rowCount(), 2);
    EXPECT_EQ(bar->getFavouriteKey(4), P({u"$PLAYLIST", u"Fresh"}));
    EXPECT_EQ(bar->caption(4), String(u"Fresh"));
    // Icon 74 marks a key without a node, so any other icon shows that the new playlist was found
    // in the tree.
    EXPECT_NE(bar->icon(4), 74);
}

TEST_F(BrowserShortCutsFormTest, ADragRestingSeventeenTicksOnAPlaylistSlotSelectsItOnce)
{
    bar->setFavourite(0, peak);
    bar->setFavourite(1, u"$PLAYLISTS");
    tree->selectPath(kCollection);
    TreeNodeDragDropData node(warmUp);
    Offer offer{Hcy::UIA::InternalClipBoardFormat(&node, nullptr)};
    // The playlists root is not a hover target.
    ASSERT_TRUE(dragOver(offer, 1));
    EXPECT_EQ(bar->hoverKey(), String(u"-"));
    ASSERT_TRUE(dragOver(offer, 0));
    EXPECT_EQ(bar->hoverKey(), peak);
    // The countdown starts at 17. Sixteen ticks, each followed by a drag event, must therefore
    // leave the tree alone, and the seventeenth below selects the node.
    for (int32_t tick = 0; tick < 16; ++tick) {
        browser->tick();
        ASSERT_TRUE(dragOver(offer, 0));
        EXPECT_EQ(tree->selectedPath(), kCollection) << tick;
    }
    browser->tick();
    ASSERT_TRUE(dragOver(offer, 0));
    EXPECT_EQ(tree->selectedPath(), peak);
    EXPECT_EQ(bar->hoverKey(), String(u"-"));
    // Once: the node is selected now, so resting on goes on selecting nothing.
    tree->selectPath(kCollection);
    // These ticks run while the hover key is "-", so they count nothing down. The drag event after
    // them only begins a new hover, which is why the collection stays selected.
    for (int32_t tick = 0; tick < 20; ++tick) browser->tick();
    ASSERT_TRUE(dragOver(offer, 0));
    EXPECT_EQ(tree->selectedPath(), kCollection);
    EXPECT_EQ(bar->hoverKey(), peak);
    // Leaving the bar starts the count again.
    bar->handleEvent(Hcy::UIA::EventDragLeave, nullptr);
    ASSERT_TRUE(dragOver(offer, 0));
    // The full count again: leaving threw away the hover that had begun just before.
    EXPECT_EQ(bar->hoverCountdown(), 17);
}

// ---- layout ---------------------------------------------------------------------------------

TEST_F(BrowserShortCutsFormTest, ColumnsArePlacedAtEveryWidth)
{
    // Widths whose division by six leaves different remainders, down to a narrow bar.
    for (int32_t width : {755, 1000, 401, 300}) {
        bar->setSize(Hcy::TKL::Size{width, bar->getSize().height});
        const int32_t w = iconOf(0)->getRect().width();
        // Two slots share a column, and six columns share the width less a margin of 3 on each
        // side. At width 755 that is 749 / 6 = 124, so the icons of the columns start at 3, 127,
        // 251 and so on.
        const int32_t W = (width - 6) / 6;
        for (int32_t slot = 0; slot < BrowserShortCutsForm::kSlots; ++slot) {
            const int32_t n = slot / 2;
            const std::string at = "width " + std::to_string(width) + " slot " + std::to_string(slot);
            EXPECT_EQ(iconOf(slot)->getRect().left, 3 + n * W) << at;
            EXPECT_EQ(button(slot)->getRect().left, w + 3 + n * W) << at;
            EXPECT_EQ(highlight(slot)->getRect().left, w + 3 + n * W) << at;
            // The last column ends at the bar's margin and so takes up what the division left
            // over: at width 755 its right edge is 752. For the others the icon width cancels out;
            // column 0 ends at 3 + 124 - 6 = 121, and its separator stands at 124.
            const int32_t right = n == 5 ? width - 3 : w + 3 + n * W + W - w - 6;
            EXPECT_EQ(button(slot)->getRect().right, right) << at;
            EXPECT_EQ(highlight(slot)->getRect().right, right) << at;
        }
        // Even slots on the top row, odd ones below.
        EXPECT_LT(button(0)->getRect().bottom, button(1)->getRect().bottom);
        for (int32_t n = 0; n < 5; ++n)
            EXPECT_EQ(bar->findControl(BrowserShortCutsForm::kSeparators[n])->getRect().left,
                      button(2 * n)->getRect().right + 3)
                << width << " separator " << n;
        const Hcy::UIA::Rect line = bar->findControl(BrowserShortCutsForm::kRowLine)->getRect();
        EXPECT_EQ(line.width(), width - 12) << width;
        // The slot under a point follows the placing.
        EXPECT_EQ(bar->slotAt(centreOf(7).x, centreOf(7).y), 7) << width;
    }
}

TEST_F(BrowserShortCutsFormTest, TheSlotsSurviveSavingAndRestoringThroughTheSettings)
{
    bar->setFavourite(0, kCollection);
    bar->setFavourite(5, warmUp);
    // A slash belongs to the playlist's name. It has to survive the settings without being taken
    // for a separator between key parts.
    bar->setFavourite(11, P({u"$PLAYLIST", u"a/b"}));
    SettingsStore saved;
    browser->writeSettings(saved);
    // Set after writeSettings(), so this is the version that readShortcuts() finds in the store.
    saved.setValue(BrowserForm::kVersionKey, SettingValue(int32_t(3)), true);
    browser.reset();
    browser = std::make_unique<BrowserForm>(fake.get());
    ASSERT_TRUE(browser->build(&toolkit->resources));
    // Has to come before the slots are read, so that the tree has the nodes for their captions.
    browser->onCollectionLoaded();
    browser->readShortcuts(saved, true);
    // The fixture's own pointer still refers to the bar of the browser that was reset above.
    BrowserShortCutsForm* again = browser->favourites();
    EXPECT_EQ(again->getFavouriteKey(0), kCollection);
    EXPECT_EQ(again->getFavouriteKey(5), warmUp);
    EXPECT_EQ(again->caption(5), String(u"Warm Up"));
    EXPECT_EQ(again->getFavouriteKey(11), P({u"$PLAYLIST", u"a/b"}));
    EXPECT_EQ(again->caption(11), String(u"a/b"));
    // A slot that was empty when saved comes back empty and is not filled with a default.
    EXPECT_EQ(again->getFavouriteKey(3), String());
}

} // namespace
