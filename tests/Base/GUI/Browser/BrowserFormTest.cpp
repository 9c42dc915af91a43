// The browser form on the program's own form resources and a real
// collection of our own WAV files: its components and panes, the button
// columns, the start-up, the layout by height, the status line, the
// favourites and settings, and what bad input does to them.

#include "Base/GUI/Browser/BrowserForm.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "Base/GUI/Controls/SplitterControl.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SwitchControlEx.h"
#include "libs/uia/Application.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/tkl/ListControlBase.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/tkl/ControlEvents.h"
#include "Base/Utils/RefCount.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"

#include <algorithm>
#include <functional>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace TrackListTest;

// The engine as the browser reaches it: a real control table with the
// commands the browser binds, the test's collection, settings store and
// list accessor.
class FakeBrowserEngine : public BrowserEngine {
public:
    // The collection and the settings stay unset here; the fixture's SetUp fills them in before a
    // form is built on this engine.
    explicit FakeBrowserEngine(IAppBase* app) : app(app), accessor(new ContentListAccessorBase(app))
    {
        // These seven commands are the ones this table knows. Each starts at 0, so a 1 read back
        // later through command() can only come from a press or from the start-up. command()
        // dereferences the control it looks up, so a test that asks for a further command has to
        // add its id here first.
        for (int32_t id : {BrowserControlsList::kListEdit, BrowserControlsList::kListAnalyze,
                           BrowserControlsList::kListDelete, BrowserControlsList::kSaveCollection,
                           BrowserControlsList::kJumpToCurrentTrack, BrowserForm::kImportMusicFoldersCommand,
                           BrowserForm::kCheckConsistencyCommand})
            controls.add(std::make_unique<::Control>(&controls, u"Command " + W(std::to_string(id)), id, 1, 1,
                                                     ControlValue::fromInt(0), ControlValue::fromInt(1),
                                                     ControlValue::fromInt(0)),
                         ControlManager::kUIList);
    }
    IAppBase* browserAppBase() override { return app; }
    ControlManager* browserControls() override { return &controls; }
    SmartPtr<ContentCollectionMgr> browserCollection() override { return collection; }
    ContentListAccessorBase* browserListAccessor() override { return accessor.get(); }
    // Borrowed from the fixture, which owns the store. The form gets the same store here that
    // makeForm passes to readSettings.
    SettingsStore* browserSettings() override { return settings; }
    // There are no callback sinks and no layouts in these tests, so the browser has to work with
    // null for both.
    CallbackSink* browserEngineSinks() override { return nullptr; }
    LayoutManager* browserLayouts() override { return nullptr; }
    // Reads channel 0 of the command's control as an integer: 0 at rest, 1 once the browser has
    // set it.
    int32_t command(int32_t id) const { return controls.control(id)->currentValue(0).toInt(); }

    IAppBase* app;
    ControlManager controls;
    SmartPtr<ContentCollectionMgr> collection;
    SettingsStore* settings = nullptr;
    RefPtr<ContentListAccessorBase> accessor;
};

// The least module the toolkit needs to reach the resources: it has no start or end work of its
// own and only carries the instance set in Toolkit's constructor.
class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// The toolkit and the program's resources, with the control types the
// browser's forms name.
class Toolkit {
public:
    Toolkit()
    {
        // The region pool starts before anything else and ends after everything else in the
        // destructor, so what the toolkit and the resources do in between runs with the pool in
        // place.
        Hcy::GP::startRegionPool();
        m_module.setInstance(&Hcy::GP::programResources());
        // Another fixture in the same process may have started the toolkit already. It is then
        // used as it stands, and m_ownToolkit stays false so that the destructor does not shut it
        // down under its owner.
        if (!Hcy::TKL::isToolkitInitialised()) {
            started = Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion);
            m_ownToolkit = started;
        } else {
            started = true;
        }
        // The forms in the resources name their controls by type, so these types are registered
        // before a test calls build().
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::PanelSubFormControl::registeredTypeName,
                                                &Hcy::TKL::PanelSubFormControl::create);
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::TabSubFormControl::registeredTypeName,
                                                &Hcy::TKL::TabSubFormControl::create);
        Hcy::TKL::registerControlTypeByFunction(&SplitterControl::registeredTypeName, &SplitterControl::create);
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SwitchControlEx::registeredTypeName,
                                                &Hcy::TKL::SwitchControlEx::create);
        // The && keeps the resources from being opened when the toolkit did not start. Either
        // failure leaves started false, which SetUp turns into a failed test.
        started = started && resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId);
    }
    // Undoes the constructor in reverse: the resources go while the toolkit still runs, the module
    // lets go of the instance after that, and the region pool ends last.
    ~Toolkit()
    {
        resources.release();
        // Only the object that started the toolkit ends it.
        if (m_ownToolkit) Hcy::TKL::exitToolkit();
        m_module.setInstance(nullptr);
        Hcy::GP::endRegionPool();
    }
    Hcy::TKL::ResourceManager resources;
    bool started = false;

private:
    Module m_module;
    bool m_ownToolkit = false;
};

// Runs each test on three tracks and a form made on demand. The tracks are in collection order, so
// row 0 is tracks[0] by Alpha, row 1 is Beta's and row 2 is Gamma's; the expected rows and song
// counts below rest on this.
class BrowserFormTest : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        addTracks({{"a1", "Alpha"}, {"b1", "Beta"}, {"c1", "Gamma"}});
        toolkit = std::make_unique<Toolkit>();
        // A fatal failure in SetUp skips the test body, while TearDown still runs. The members not
        // yet made are null then, and resetting them does nothing.
        ASSERT_TRUE(toolkit->started);
        browserEngine = std::make_unique<FakeBrowserEngine>(&engine);
        // The form reaches the collection and the settings through the engine, so both are in
        // place before makeForm can run.
        browserEngine->collection = manager;
        browserEngine->settings = &store;
    }
    // The form holds a plain pointer to the engine and was built from the toolkit's resources, so
    // it goes first. The collection's own clean-up comes last, because the engine refers to the
    // collection until it is reset.
    void TearDown() override
    {
        form.reset();
        browserEngine.reset();
        toolkit.reset();
        CollectionOnDisk::TearDown();
    }
    // A browser built on the resources, sized and with its settings
    // applied.
    BrowserForm& makeForm(int32_t height = 300, bool applySettings = true)
    {
        // On a second call the new form is constructed while the old one still exists, and the
        // assignment then destroys the old one. A reference from an earlier call is dangling from
        // here on.
        form = std::make_unique<BrowserForm>(browserEngine.get());
        // This is an EXPECT because the ASSERT macros return without a value, which a function
        // returning a reference cannot do. A failed build is reported and the test carries on.
        EXPECT_TRUE(form->build(&toolkit->resources));
        // The size is set before the settings on purpose: nothing is laid out until readSettings
        // has run, which then places the areas for this size. With applySettings false the test
        // decides when that happens.
        form->setSize(Hcy::TKL::Size{1018, height});
        if (applySettings) form->readSettings(store);
        return *form;
    }
    // Looks in the list column only. The buttons of the track edit column are found through that
    // column itself.
    Hcy::TKL::Control* button(int32_t key) const { return form->controlsList()->findControl(key); }
    // A button that does not exist counts as disabled, so an expectation of false alone does not
    // show that the button is there. The tests also expect true for the same keys at some point.
    bool enabled(int32_t key) const { return button(key) && button(key)->isEnabled(); }
    void select(int32_t row, bool on = true)
    {
        // Goes through the manager by the list's path instead of changing the list object, as the
        // tests want the browser to hear of the change. A failed ASSERT here leaves this helper
        // only, and the test goes on. The tests use row -1 with on false when they need an empty
        // selection.
        ASSERT_TRUE(manager->setListSelection(collection->getPath(), row, on));
    }

    // Declared in the order of dependence: members are destroyed in reverse, so the form would go
    // before the engine and the engine before the toolkit even without TearDown.
    std::unique_ptr<Toolkit> toolkit;
    std::unique_ptr<FakeBrowserEngine> browserEngine;
    std::unique_ptr<BrowserForm> form;
};

Hcy::GP::String labelText(Hcy::TKL::Form* form, int32_t key)
{
    // A missing form, a missing control and a control that is no label all end as null here, and
    // the text returned for that cannot be mistaken for an empty label.
    auto* label = form ? dynamic_cast<Hcy::TKL::LabelControl*>(form->findControl(key)) : nullptr;
    return label ? label->textPanel().text() : Hcy::GP::String(u"<no label>");
}

// ---- components -----------------------------------------------------------------------------

TEST_F(BrowserFormTest, TheAreasHoldTheirComponentsInOrderAndTheMessagesTheirTexts)
{
    BrowserForm& browser = makeForm();
    const std::vector<BrowserComponentBase*>& a = browser.componentsA();
    ASSERT_EQ(a.size(), 6u);
    // The order is part of the check. 57 stands twice, at index 3 and 4, so a form id alone does
    // not name one component; the page list is the one at index 3.
    const int32_t formsA[] = {9, 106, 113, 57, 57, 3};
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]->panelFormId(), formsA[i]) << i;
        EXPECT_EQ(a[i]->owner(), &browser);
        EXPECT_EQ(a[i]->controls(), &browserEngine->controls);
    }
    // Compared by address, since the component after it has the same form id.
    EXPECT_EQ(a[3], browser.pageList());
    const struct {
        int32_t form;
        const char16_t* text;
    } messages[] = {{9, u"Please select a category in the tree..."},
                    {106, u"Please wait while loading..."},
                    {113, u"Please wait while filtering..."}};
    // The message components are looked up by their form id, and the text sits in the label with
    // key 1 of each.
    for (const auto& m : messages) EXPECT_EQ(labelText(browser.messageComponent(m.form), 1), String(m.text)) << m.form;

    const std::vector<BrowserComponentBase*>& b = browser.componentsB();
    ASSERT_EQ(b.size(), 3u);
    // The order differs from the numbers: 21, 19, 22 is the order in which the side components
    // were added.
    const int32_t formsB[] = {21, 19, 22};
    for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(b[i]->panelFormId(), formsB[i]) << i;
        EXPECT_EQ(b[i]->background().colour(), BrowserForm::kSideBackground) << i;
    }
    // Adding one twice registers it once.
    EXPECT_FALSE(browser.addComponentA(browser.pageList()));
    // The refused second call must not have grown the list either.
    EXPECT_EQ(browser.componentsA().size(), 6u);
    // Null shows the category message and the empty column.
    browser.showMainComponent(nullptr);
    EXPECT_EQ(browser.mainComponent(), browser.messageComponent(9));
    EXPECT_EQ(browser.areaAContainer()->currentPage(), browser.messageComponent(9));
    browser.showSideComponent(nullptr);
    EXPECT_EQ(browser.sideComponent(), browser.emptyColumn());
}

TEST_F(BrowserFormTest, TheListButtonsFollowTheListAndItsSelection)
{
    BrowserForm& browser = makeForm();
    // The list reaches the page and the column becomes active through this call; before it the
    // form has no current list.
    browser.onCollectionLoaded();
    ASSERT_EQ(browser.currentList(), collection);
    BrowserControlsList* column = browser.controlsList();
    ASSERT_TRUE(column->isActive());
    SorvaneListControl* list = browser.pageList()->listControl();
    ASSERT_NE(list, nullptr);
    // The first three fields are what the list is given, the last three what the buttons must show
    // for it. Edit needs a selection and editable entries, Analyze a selection alone, Delete a
    // selection in a list that is not read-only. For example {true, true, true} gives Edit and
    // Analyze but no Delete.
    const struct {
        bool readOnly, editable;
        bool selected;
        bool edit, analyze, remove;
    } cases[] = {
        {false, true, false, false, false, false}, // nothing selected
        {false, true, true, true, true, true},
        {true, true, true, true, true, false},     // a read-only list: no Delete
        {false, false, true, false, true, true},   // entries that may not be edited
    };
    for (const auto& c : cases) {
        // Clears what the case before left selected, so that the selection follows from this
        // case's own flag.
        select(-1, false);
        // Setting the same collection again with other capabilities is a list change for the
        // column, which has to work out its buttons anew. The selection is made afterwards, so
        // both ways of updating are used.
        list->setList(collection, nullptr, SorvaneListControl::makeListCapabilities(c.readOnly, c.editable, false,
                                                                                    false, false));
        if (c.selected) select(1);
        EXPECT_EQ(enabled(BrowserControlsList::Edit), c.edit) << c.readOnly << c.editable << c.selected;
        EXPECT_EQ(enabled(BrowserControlsList::Analyze), c.analyze) << c.readOnly << c.editable << c.selected;
        EXPECT_EQ(enabled(BrowserControlsList::Delete), c.remove) << c.readOnly << c.editable << c.selected;
        // Save and Current depend neither on the selection nor on the capabilities, so they stay
        // enabled in every case.
        EXPECT_TRUE(enabled(BrowserControlsList::Save));
        EXPECT_TRUE(enabled(BrowserControlsList::Current));
    }
    // Selecting alone (no list change) re-evaluates the buttons.
    select(1, false);
    // The last case left the entries not editable, so Edit is off whatever is selected. Analyze is
    // the button that shows the effect of the selection here.
    EXPECT_FALSE(enabled(BrowserControlsList::Analyze));
    select(2);
    EXPECT_TRUE(enabled(BrowserControlsList::Analyze));
    // The spare buttons are out of sight.
    for (int32_t key : {13, 14, 15, 16, 17, 18}) EXPECT_FALSE(button(key)->isVisible()) << key;
}

// A disabled list button shows its caption dimmed on the button's own
// ground: its highlighted look (taken while disabled) once painted a white
// box over the button.
TEST_F(BrowserFormTest, DisabledListButtonsShowTheirCaptionDimmedOnTheButton)
{
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    // With nothing selected the three buttons tested below are disabled, while Save stays enabled.
    // The two checks after this make sure the column is working and not disabled as a whole.
    select(-1, false);
    ASSERT_FALSE(enabled(BrowserControlsList::Edit));
    ASSERT_TRUE(enabled(BrowserControlsList::Save));
    // Paints one button into a picture of its own and returns the pixels inside the button's
    // rectangle, row by row. Two results for the same key have the same size and can be compared
    // directly.
    const auto paintOf = [&](int32_t key) {
        Hcy::TKL::Control* widget = button(key);
        const Hcy::UIA::Rect rect = widget->getRect();
        Hcy::UIA::Picture picture;
        // The picture reaches from the origin to the button's far corner, so the button can paint
        // at its place in the form and its coordinates serve as pixel coordinates without a shift.
        EXPECT_TRUE(picture.resize(rect.right, rect.bottom, true));
        // The ground is not white, so a white pixel found later was painted by the button.
        picture.fill(0xFF6F6B5D);
        widget->paint(picture);
        std::vector<uint32_t> pixels;
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x) pixels.push_back(picture.pixel(x, y));
        return pixels;
    };
    const uint32_t white = 0xFFFFFFFF;
    for (int32_t key : {BrowserControlsList::Edit, BrowserControlsList::Analyze, BrowserControlsList::Delete}) {
        ASSERT_FALSE(enabled(key)) << key;
        const std::vector<uint32_t> disabled = paintOf(key);
        // Not a single pure white pixel is allowed, which rules out a box behind the caption and a
        // caption in full white alike.
        EXPECT_EQ(std::count(disabled.begin(), disabled.end(), white), 0) << key;
        // Selecting a row enables the button for its second picture. The row is deselected again
        // after that, because the next key has to start out disabled.
        select(1);
        ASSERT_TRUE(enabled(key));
        const std::vector<uint32_t> live = paintOf(key);
        select(1, false);
        // The caption is drawn in both looks, differently.
        EXPECT_NE(disabled, live) << key;
        // A plain ground, or one with a flat box on it, has at most two colours. More than two
        // means that the caption is really drawn and that a blank button does not pass.
        EXPECT_GT(std::set<uint32_t>(disabled.begin(), disabled.end()).size(), 2u) << key;
    }
}

TEST_F(BrowserFormTest, TheListButtonsSetTheirCommands)
{
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    // Analyze is disabled without a selection. Save would work without one.
    select(0);
    // Each pair joins a button's key in the column with the id of the command it sets in the
    // engine's control table.
    for (auto [key, command] : {std::pair{BrowserControlsList::Analyze, BrowserControlsList::kListAnalyze},
                                std::pair{BrowserControlsList::Save, BrowserControlsList::kSaveCollection}}) {
        Hcy::TKL::Control* widget = button(key);
        ASSERT_NE(widget, nullptr);
        // A left press, as the switch reports it.
        Hcy::UIA::MouseEvent mouse;
        Hcy::TKL::ValueEvent press;
        // The cause and its type belong together: the type tells the receiver to read the pointer
        // as a mouse event. Both events are locals, which is enough because the listeners are
        // called before notifyListeners returns.
        press.causeType = Hcy::UIA::EventMouse;
        press.cause = &mouse;
        widget->notifyListeners(Hcy::TKL::EventValueChanged, &press);
        // The command started at 0 in the fake engine and each one is pressed once here, so the 1
        // comes from this press.
        EXPECT_EQ(browserEngine->command(command), 1) << key;
    }
}

TEST_F(BrowserFormTest, ActivatingTheColumnTwiceRegistersItOnceAndDeactivatingStopsItsUpdates)
{
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    BrowserControlsList* column = browser.controlsList();
    SorvaneListControl* list = browser.pageList()->listControl();
    // The column is active already after the start-up, so these two calls repeat an activation.
    // The single deactivation after them must be enough to end the updates; a registration made
    // twice would leave one behind.
    column->setActive(true);
    column->setActive(true);
    column->setActive(false);
    select(0);
    list->setList(collection, nullptr, SorvaneListControl::makeListCapabilities(false, true, false, false, false));
    // Both the selection and the new list would have enabled Analyze had the column still been
    // listening. The button therefore keeps the state it had with nothing selected.
    EXPECT_FALSE(enabled(BrowserControlsList::Analyze)) << "a second registration still updates the buttons";
    // Activating works the buttons out at once from the present list and selection, without
    // waiting for the next change.
    column->setActive(true);
    EXPECT_TRUE(enabled(BrowserControlsList::Analyze));
}

// Writes down each call as a word with a space after it, so that one string comparison checks
// which calls came, how often and in which order.
class RecordingEditor : public BrowserTrackEditor {
public:
    void restoreAttributes() override { calls += "restore "; }
    void applyChanges() override { calls += "apply "; }
    void leaveEditor() override { calls += "leave "; }
    std::string calls;
};

TEST_F(BrowserFormTest, TheTrackEditButtonsActOnTheEditorWhenThereIsOne)
{
    BrowserForm& browser = makeForm();
    BrowserControlsTrackEdit* column = browser.controlsTrackEdit();
    // Without an editor a press does nothing and counts as handled.
    EXPECT_TRUE(column->onControlEvent(BrowserControlsTrackEdit::Cancel, Hcy::TKL::EventValueChanged, nullptr));
    RecordingEditor editor;
    // The column keeps a plain pointer to this local editor, so it is taken away again at the end
    // of the test: the form lives on until TearDown.
    column->setTrackEdit(&editor);
    // Ok is the one button with two calls, and their order matters: the changes are applied before
    // the editor is left. Cancel leaves without applying.
    const struct {
        int32_t key;
        const char* calls;
    } cases[] = {{BrowserControlsTrackEdit::Restore, "restore "},
                 {BrowserControlsTrackEdit::Apply, "apply "},
                 {BrowserControlsTrackEdit::Ok, "apply leave "},
                 {BrowserControlsTrackEdit::Cancel, "leave "}};
    for (const auto& c : cases) {
        editor.calls.clear();
        Hcy::TKL::Control* widget = column->findControl(c.key);
        ASSERT_NE(widget, nullptr) << c.key;
        // Sent through the button itself, so the check includes that the column listens to its
        // buttons. The event record is null, so the column must not rely on one.
        widget->notifyListeners(Hcy::TKL::EventValueChanged, nullptr);
        EXPECT_EQ(editor.calls, c.calls) << c.key;
    }
    editor.calls.clear();
    // Another event of the same button is reported as handled too, but must not reach the editor.
    EXPECT_TRUE(column->onControlEvent(BrowserControlsTrackEdit::Ok, Hcy::TKL::EventValueChanged + 1, nullptr));
    EXPECT_EQ(editor.calls, "") << "only a press acts";
    // Without this the column would keep a pointer to an editor that ends with this function.
    column->setTrackEdit(nullptr);
}

// ---- start-up and settings ------------------------------------------------------------------

TEST_F(BrowserFormTest, StartUpMakesTheHashListAndShowsTheCollection)
{
    std::vector<String> shortcuts;
    // Fifteen are stored, three more than there are slots. Each list path is made into a node key
    // and then into its stored form, the way the browser writes favourites.
    for (int i = 0; i < 15; ++i) shortcuts.push_back(BrowserNodeKeys::encodeStored(BrowserNodeKeys::keyOfPath(W("List " + std::to_string(i)))));
    // The version decides how the stored keys are decoded; 3 fits what encodeStored writes.
    store.setValue(BrowserForm::kVersionKey, SettingValue(int32_t(3)), true);
    store.setValue(BrowserForm::kShortcutsKey, SettingValue(shortcuts), true);
    store.setValue(BrowserForm::kConsistencyAtStartupKey, SettingValue(true), true);
    BrowserForm& browser = makeForm();
    // Makes sure that the list is not there yet, so the checks below show that the start-up made
    // it.
    ASSERT_EQ(manager->getListByName(BrowserForm::kHashList), nullptr);
    browser.onCollectionLoaded();
    EXPECT_NE(manager->getListByName(BrowserForm::kHashList), nullptr);
    EXPECT_EQ(browser.hashList(), manager->getListByName(BrowserForm::kHashList));
    EXPECT_EQ(browserEngine->accessor->getList(), collection) << "the accessor walks the collection";
    EXPECT_EQ(browser.tree()->selectedPath(), String(u"$COLLECTION"));
    // 1 is the kind of the collection's node, 12 that of the playlists root and 14 that of a
    // playlist, as the table of the next test shows.
    EXPECT_EQ(browser.currentNodeKind(), 1);
    EXPECT_EQ(browser.currentList(), collection);
    EXPECT_EQ(browser.mainComponent(), browser.pageList());
    EXPECT_EQ(browser.pageList()->listControl()->list(), collection);
    // The setting for the consistency check was stored as true, so its command is set. Nothing was
    // stored here for the import, whose command stays at 0.
    EXPECT_EQ(browserEngine->command(BrowserForm::kCheckConsistencyCommand), 1);
    EXPECT_EQ(browserEngine->command(BrowserForm::kImportMusicFoldersCommand), 0);
    // Twelve favourites of the fifteen.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(browser.favourites()->getFavouriteKey(i), BrowserNodeKeys::keyOfPath(W("List " + std::to_string(i))));
    // Once only.
    browserEngine->controls.control(BrowserForm::kCheckConsistencyCommand)->setValue(0, ControlValue::fromInt(0), true);
    // The command was put back to 0 just before, so a start-up that ran its once-only part again
    // would show as a 1.
    browser.onCollectionLoaded();
    EXPECT_EQ(browserEngine->command(BrowserForm::kCheckConsistencyCommand), 0);
}

TEST_F(BrowserFormTest, EachNodeTypeShowsItsListAndPage)
{
    // The lists are made before the form, so the tree has their nodes when it is built. The
    // backslash divides a list's path: Friday lies in the folder Sets.
    ASSERT_TRUE(manager->createList(0, u"Sets\\Friday", true, {}));
    ASSERT_TRUE(manager->createList(0, u"Warm Up", true, {}));
    ASSERT_TRUE(manager->createList(0, u"_RECORDINGS", true, {}));
    ASSERT_TRUE(manager->createList(2, u"$DYNAMICTRACKS", true, {}));
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    // Node keys are parts joined by this one character. The parts of a playlist's key are its
    // folders and its name, so Sets\Friday becomes $PLAYLIST, Sets and Friday.
    const String sep(1, BrowserNodeKeys::kSeparator);
    BrowserComponentBase* const empty = browser.messageComponent(9);
    BrowserComponentBase* const page = browser.pageList();
    // Nodes without a list show the category message, with $HISTORY as the exception: its list is
    // null, yet it shows the list page. A folder such as Artists under $COLLECTIONSET shows the
    // whole collection.
    const struct {
        String path;
        int32_t type;
        SmartPtr<ContentList> list;
        BrowserComponentBase* page;
    } cases[] = {
        {u"$COLLECTION", 1, collection, page},
        {u"$COLLECTIONSET" + sep + u"Artists", 2, collection, page},
        {u"$DYNAMICPLAYLISTTRACKS", 10, manager->getListByName(u"$DYNAMICTRACKS"), page},
        {u"$PLAYLISTS", 12, nullptr, empty},
        {u"$PLAYLISTFOLDER" + sep + u"Sets", 13, nullptr, empty},
        {u"$PLAYLIST" + sep + u"Sets" + sep + u"Friday", 14, manager->getListByName(u"Sets\\Friday"), page},
        {u"$PLAYLIST" + sep + u"Warm Up", 14, manager->getListByName(u"Warm Up"), page},
        {u"$EXPLORER", 18, nullptr, empty},
        {u"$RECORDER", 20, manager->getListByName(u"_RECORDINGS"), page},
        {u"$HISTORY", 22, nullptr, page},
    };
    for (const auto& c : cases) {
        // Selecting the node in the tree is the one action. The kind, the list and the page must
        // follow from it without a further call on the form.
        browser.tree()->selectPath(c.path);
        EXPECT_EQ(browser.tree()->selectedPath(), c.path);
        EXPECT_EQ(browser.currentNodeKind(), c.type) << c.type;
        EXPECT_EQ(browser.currentList(), c.list) << c.type;
        EXPECT_EQ(browser.mainComponent(), c.page) << c.type;
    }
    // The loop ended on $HISTORY, so the recordings are chosen again to look at their
    // capabilities.
    browser.tree()->selectPath(u"$RECORDER");
    EXPECT_NE(browser.currentCapabilities() & BrowserControlsList::kReadOnly, 0u);
    // "Playlists" clears the status text the list had set.
    browser.tree()->selectPath(u"$COLLECTION");
    ASSERT_NE(browser.listStatusLabel(), nullptr);
    // The nine characters are the song count and its separator. What follows depends on the test
    // files and is left out of the comparison.
    EXPECT_EQ(browser.listStatusLabel()->textPanel().text().substr(0, 9), String(u"3 songs, "));
    browser.tree()->selectPath(u"$PLAYLISTS");
    EXPECT_EQ(browser.listStatusLabel()->textPanel().text(), String());

    // "Tree Select Up/Down" steps through the visible nodes, kept at the
    // last; each step shows the node's list.
    ControlManager controls;
    // The fake engine's table has no tree step command, so the browser's commands are registered
    // in a table of their own to get that control.
    ASSERT_GT(BrowserCommands::registerBrowserControls(controls), 0u);
    Control& step = *controls.control(BrowserCommands::kTreeSelectUpDown);
    // Hands the change to the form as the control table would, and returns where the selection
    // ended up.
    const auto stepBy = [&](int32_t value) {
        browser.onControlChanged(step, 0, ControlValue::fromInt(value));
        return browser.tree()->selectedPath();
    };
    browser.tree()->selectPath(u"$RECORDER");
    EXPECT_EQ(stepBy(1), String(u"$ITUNES"));
    EXPECT_EQ(stepBy(1), String(u"$HISTORY"));
    EXPECT_EQ(stepBy(1), String(u"$HISTORY")) << "the last node stays";
    EXPECT_EQ(stepBy(-1), String(u"$ITUNES"));
    EXPECT_EQ(stepBy(0), String(u"$ITUNES")) << "0 does nothing";
    browser.tree()->selectPath(u"$PLAYLIST" + sep + u"Warm Up");
    // Up goes by what is visible and not by the level: the row above Warm Up is Friday inside the
    // folder Sets, not the folder itself.
    EXPECT_EQ(stepBy(-1), u"$PLAYLIST" + sep + u"Sets" + sep + u"Friday");
    // Stepping must change the list as well as the selection in the tree.
    EXPECT_EQ(browser.currentList(), manager->getListByName(u"Sets\\Friday"));
}

// The tick looks at the shown list's totals about twice a second: while
// they stand the line is neither formatted nor set again (nothing is
// allocated), and whatever moves it shows at the next look.
TEST_F(BrowserFormTest, TheStatusLineAtRestIsNotMadeAgainAndEveryChangeShowsAtTheNextLook)
{
    ASSERT_TRUE(manager->createList(0, u"Warm Up", true, {}));
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    Hcy::TKL::LabelControl* line = browser.listStatusLabel();
    ASSERT_NE(line, nullptr);
    const auto shown = [&] { return line->textPanel().text(); };
    // The first look formats and sets the line and may allocate, so it is made before the counting
    // starts.
    browser.updateStatusText(collection.get());
    const String three = shown();
    EXPECT_EQ(three.substr(0, 9), String(u"3 songs, "));
    {
        // Counts for as long as this block lasts. The five looks inside see unchanged totals and
        // must not allocate once.
        TestSupport::AllocationCounter gui;
        for (int i = 0; i < 5; ++i) browser.updateStatusText(collection.get());
        EXPECT_TRUE(gui.realTimeSafe()) << "looks at a list that stands";
    }
    EXPECT_EQ(shown(), three);

    // Held for the whole test, because the cases hand out its plain pointer.
    const SmartPtr<ContentList> empty = manager->getListByName(u"Warm Up");
    ASSERT_TRUE(empty);
    const struct {
        const char* change;
        // Makes the change and returns the list in one step, so that the next call of
        // updateStatusText is the first look after the change.
        std::function<ContentList*()> make; // the list the next look is at
        String first; // the line's start after it
    } changes[] = {
        {"an empty list shown", [&] { return empty.get(); }, u"0 songs, "},
        {"the collection again", [&] { return collection.get(); }, u"3 songs, "},
        {"the line set by another hand", [&] {
             // The collection and its totals are the same as before. The look therefore has to
             // compare the label's own text too, or "elsewhere" would stay.
             line->setTextString(u"elsewhere");
             return collection.get();
         }, u"3 songs, "},
        {"no list", [&]() -> ContentList* { return nullptr; }, u""},
        {"a track added", [&] {
             // The list object stays the same and only its content grows from three to four, so
             // comparing the list's address alone would miss the change.
             addTracks({{"d1", "Delta"}});
             return collection.get();
         }, u"4 songs, "},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        ContentList* list = c.make();
        browser.updateStatusText(list);
        EXPECT_EQ(shown().substr(0, c.first.size()), c.first);
        // For the case without a list the expected start is empty, and comparing a start of length
        // 0 always succeeds. This line is what checks that the text has really gone.
        EXPECT_EQ(shown().empty(), c.first.empty());
        const String now = shown();
        // A second look at the same state must leave the text alone.
        browser.updateStatusText(list);
        EXPECT_EQ(shown(), now);
    }
}

TEST_F(BrowserFormTest, AnArtistLeftKeepsItsViewForTheReturn)
{
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    const String sep(1, BrowserNodeKeys::kSeparator);
    const String alpha = u"$COLLECTIONSET" + sep + u"Artists" + sep + u"Alpha";
    const String beta = u"$COLLECTIONSET" + sep + u"Artists" + sep + u"Beta";
    // An artist's node shows a list built for it, here with the one track by Alpha, and its kind
    // is 3.
    browser.tree()->selectPath(alpha);
    EXPECT_EQ(browser.currentNodeKind(), 3);
    SmartPtr<ContentList> first = browser.currentList();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->rowCount(), 1);
    EXPECT_EQ(first->getEntry(0)->getLocationId(), tracks[0]->getLocationId());
    EXPECT_EQ(browser.mainComponent(), browser.pageList());
    // The same artist again: the list is kept, not rebuilt.
    browser.selectNode(alpha, 3, false);
    // first keeps hold of the list, so an equal pointer means the very same list.
    EXPECT_EQ(browser.currentList(), first);
    // A selected row and a sort order make up the view to be remembered. The first number of the
    // sort pair is the column, which is looked for again at the end.
    first->setSelected(0, true);
    first->setSortOrder({{3, 1}});
    browser.tree()->selectPath(beta);
    ASSERT_TRUE(browser.currentList());
    EXPECT_NE(browser.currentList(), first);
    EXPECT_EQ(browser.currentList()->getEntry(0)->getLocationId(), tracks[1]->getLocationId());
    // The view is stored when the artist is left, under the path of its node.
    EXPECT_EQ(browser.savedViews().count(alpha), 1u);
    // Back: a rebuilt list with the view it was left with.
    browser.tree()->selectPath(alpha);
    SmartPtr<ContentList> again = browser.currentList();
    ASSERT_TRUE(again);
    // The old list is still held by first, so the new one cannot have got its address. The
    // selection and the sort order found below were therefore carried over from the saved view.
    EXPECT_NE(again, first);
    EXPECT_TRUE(again->isSelected(0));
    ASSERT_EQ(again->getViewState().sortOrder.size(), 1u);
    EXPECT_EQ(again->getViewState().sortOrder[0].column, 3);
}

TEST_F(BrowserFormTest, AllTracksBrowsesTheCollectionAsItIsNow)
{
    // A list of type 2 with a query: its rows are the tracks that match. All three test tracks do.
    ASSERT_TRUE(manager->createList(2, u"$DYNAMICTRACKS", true, u"$TRACKTYPE == \"TRACK\""));
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    browser.tree()->selectPath(u"$DYNAMICPLAYLISTTRACKS");
    SmartPtr<ContentList> all = browser.currentList();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rowCount(), 3);
    // The query list's rows come through the mapping, made on its thread.
    for (int i = 0; i < 2000 && browser.pageList()->listControl()->getRowCount() < 3; ++i) {
        // Each round gives the form a tick and the mapping thread a millisecond. After 2000 rounds
        // the loop gives up, and the expectation below it reports the missing rows.
        browser.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(browser.pageList()->listControl()->getRowCount(), 3);
}

// A node chosen while its run ends at once (the run may finish before the
// node's own first look at it, as a loaded machine orders things): its rows
// are on the page, and the filtering page does not stay over them. The
// collection's tree then choosing the node again (after a change of the
// collection) behaves the same.
TEST_F(BrowserFormTest, ARunThatEndsBeforeTheNodesFirstLookStillShowsTheList)
{
    ASSERT_TRUE(manager->createList(2, u"$DYNAMICTRACKS", true, u"$TRACKTYPE == \"TRACK\""));
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    // Holds the browser right after the run was started until the mapping is ready, for at most 20
    // seconds. The order that otherwise depends on the machine's load, the run ending before the
    // node looks at it, happens each time.
    BrowserFormBase::s_mappingStartedHook = [](BrowserFormBase& started, BrowserFormBase::UpdateContentListMappingThread&) {
        TestSupport::eventually([&] { return started.isMappingReady(); }, std::chrono::seconds(20));
    };
    // The hook is static and would go on delaying the forms of later tests. The destructor removes
    // it even when an ASSERT leaves the test early.
    struct Unhook {
        ~Unhook() { BrowserFormBase::s_mappingStartedHook = nullptr; }
    } unhook;
    for (int round = 0; round < 2; ++round) {
        // The first round chooses the node anew. In the second it is selected already, and the
        // last argument makes the tree choose it again all the same.
        browser.tree()->selectPath(u"$DYNAMICPLAYLISTTRACKS", false, false, round == 1);
        ASSERT_TRUE(browser.currentList());
        // No sleep is needed between the ticks, as the hook has already waited for the run. 200
        // ticks are the limit for the page to change.
        for (int i = 0; i < 200 && browser.mainComponent() != browser.pageList(); ++i) browser.tick();
        EXPECT_EQ(browser.mainComponent(), browser.pageList()) << "round " << round << ": still filtering";
        EXPECT_EQ(browser.pageList()->listControl()->getRowCount(), 3) << round;
        // A run still marked as pending would mean that its end was missed.
        EXPECT_FALSE(browser.isMappingPending()) << round;
    }
}

TEST_F(BrowserFormTest, AClickOnATreeRowShowsThatNodesList)
{
    // Made before the form, so that the tree shows the recordings with their list.
    ASSERT_TRUE(manager->createList(0, u"_RECORDINGS", true, {}));
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    Hcy::TKL::TreeControl* tree = browser.tree()->treeControl();
    ASSERT_NE(tree, nullptr);
    // The rows as the tree shows them: the collection, the playlists root,
    // the explorer, then the recordings, without the tree's own root.
    EXPECT_FALSE(tree->showRoot);
    const std::vector<Hcy::TKL::TreeNode*>& all = tree->root()->children();
    // Guards the access to index 3 below.
    ASSERT_GE(all.size(), 4u);
    const std::vector<Hcy::TKL::TreeNode*> rows = {all[0], all[1], all[3]};
    EXPECT_EQ(rows[2]->text(), String(BrowserStdTree::kRecordingsName));
    // Sends the event the tree reports for a selected row. The node is the one field filled in;
    // the mouse fields stay 0 and null.
    auto click = [&](Hcy::TKL::TreeNode* node) {
        Hcy::TKL::TreeEventRecord record{0, nullptr, 0, 0, node};
        tree->notifyListeners(Hcy::TKL::TreeControl::EventNodeSelected, &record);
    };
    click(rows[2]);
    EXPECT_EQ(browser.currentNodeKind(), 20);
    EXPECT_EQ(browser.currentList(), manager->getListByName(u"_RECORDINGS"));
    // The list control on the page must have the list as well, not just the form.
    EXPECT_EQ(browser.pageList()->listControl()->list(), manager->getListByName(u"_RECORDINGS"));
    // The order of the clicks matters: the playlists root puts the message in place of the list
    // page, and the click on the collection after it has to bring the page back.
    click(rows[1]);
    EXPECT_EQ(browser.currentNodeKind(), 12);
    EXPECT_EQ(browser.mainComponent(), browser.messageComponent(9)) << "the playlists root has no list";
    click(rows[0]);
    EXPECT_EQ(browser.currentList(), collection);
    EXPECT_EQ(browser.mainComponent(), browser.pageList());
}

TEST_F(BrowserFormTest, SettingsWrittenAndReadBackAreEqual)
{
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    const String sep(1, BrowserNodeKeys::kSeparator);
    browser.favourites()->setFavourite(0, u"$COLLECTION");
    // The name "a/b" holds the character that the stored form uses as its escape. A text such as
    // "$PLAYLIST/ta//b/tc" decodes to this key, with "/t" for a separator and "//" for the slash
    // in the name.
    browser.favourites()->setFavourite(3, u"$PLAYLIST" + sep + u"a/b" + sep + u"c");
    browser.splitter()->setRatio(0.3f);
    // Read back after setting, so the comparison at the end is with the ratio the splitter really
    // took. The tolerance of 0.01 leaves room for whole pixels.
    const float ratio = browser.splitter()->getRatio();
    // A store of its own: what the second form shows must come from what was written here.
    SettingsStore saved;
    browser.writeSettings(saved);
    // Marks the keys as being in the present stored form, so that they are decoded with the
    // escapes.
    saved.setValue(BrowserForm::kVersionKey, SettingValue(int32_t(3)), true);
    form.reset();

    // Built without settings, because makeForm would apply the fixture's store instead of the
    // saved one.
    BrowserForm& again = makeForm(300, false);
    again.readSettings(saved);
    again.onCollectionLoaded();
    // The engine hands out the fixture's store at the start-up, so the favourites are read from
    // the saved one after it, where nothing can replace them.
    again.readShortcuts(saved, true);
    EXPECT_EQ(again.favourites()->getFavouriteKey(0), String(u"$COLLECTION"));
    EXPECT_EQ(again.favourites()->getFavouriteKey(3), u"$PLAYLIST" + sep + u"a/b" + sep + u"c");
    // The favourites keep their slots: with 0 and 3 in use, slot 1 comes back empty and the others
    // do not move up.
    EXPECT_EQ(again.favourites()->getFavouriteKey(1), String());
    EXPECT_NEAR(again.splitter()->getRatio(), ratio, 0.01f);
}

TEST_F(BrowserFormTest, BadStoredSettingsAreMendedOrSkipped)
{
    // Ratios outside (0, 1) or no number: the middle.
    for (float bad : {NAN, -1.0f, 7.0f, INFINITY, 1.0f}) EXPECT_EQ(BrowserForm::sanitisedRatio(bad), 0.5f) << bad;
    // A ratio inside the range passes through unchanged.
    EXPECT_EQ(BrowserForm::sanitisedRatio(0.25f), 0.25f);
    // Goes the whole way through the store and makeForm's readSettings, where the loop above
    // called the function directly.
    store.setValue(BrowserForm::kSplitterRatioKey, SettingValue(NAN), true);
    BrowserForm& browser = makeForm();
    EXPECT_NEAR(browser.splitter()->getRatio(), 0.5f, 0.01f);

    // Ten thousand favourites keep twelve; junk entries are skipped.
    std::vector<String> many = {u"junk without a dollar", u"$COLLECTION", String(u"$BAD") + char16_t(1)};
    for (int i = 0; i < 10000; ++i) many.push_back(BrowserNodeKeys::encodeStored(BrowserNodeKeys::keyOfPath(W("L" + std::to_string(i)))));
    store.setValue(BrowserForm::kVersionKey, SettingValue(int32_t(3)), true);
    store.setValue(BrowserForm::kShortcutsKey, SettingValue(many), true);
    // The shortcuts were stored after makeForm had read the settings, yet they count: the start-up
    // reads the favourites.
    browser.onCollectionLoaded();
    // The first and the third entry are junk and take up no slot. $COLLECTION moves to slot 0, L0
    // follows in slot 1 and L10 in slot 11, hence the i - 1 below.
    EXPECT_EQ(browser.favourites()->getFavouriteKey(0), String(u"$COLLECTION"));
    for (int i = 1; i < 12; ++i)
        EXPECT_EQ(browser.favourites()->getFavouriteKey(i), BrowserNodeKeys::keyOfPath(W("L" + std::to_string(i - 1)))) << i;
    // Index 12 lies behind the last slot and gives an empty key instead of reading past the end.
    EXPECT_EQ(browser.favourites()->getFavouriteKey(12), String());
}

TEST(BrowserNodeKeys, StoredKeysDecodeByTheirVersion)
{
    const String sep(1, BrowserNodeKeys::kSeparator);
    // In versions 1 and 3 "/t" is a separator, and in 3 "//" is a slash. In version 0 a single "/"
    // separates and "//" becomes a backslash. "$PLAYLIST/ta/xb/t" shows what an unknown escape
    // does: after "a" the decoding stops at "/x" and the rest is taken over as it is, even the
    // "/t" at its end.
    const struct {
        const char16_t* stored;
        int32_t version;
        String key;
    } cases[] = {
        {u"$PLAYLIST/tSets/tFriday", 1, u"$PLAYLIST" + sep + u"Sets" + sep + u"Friday"},
        {u"$PLAYLIST/Sets/Friday", 0, u"$PLAYLIST" + sep + u"Sets" + sep + u"Friday"},
        {u"$PLAYLIST/ta//b", 3, u"$PLAYLIST" + sep + u"a/b"},
        {u"$PLAYLIST/ta/xb/t", 3, u"$PLAYLIST" + sep + u"a/xb/t"}, // stops at "/x"
        {u"$PLAYLIST/ta/", 3, u"$PLAYLIST" + sep + u"a/"},          // a final "/"
        {u"$PLAYLIST/a//b/", 0, u"$PLAYLIST" + sep + u"a\\b/"},    // legacy "//" and final "/"
        {u"$COLLECTION", 0, u"$COLLECTION"},
    };
    for (const auto& c : cases) EXPECT_EQ(BrowserNodeKeys::decodeStored(c.stored, c.version), c.key) << String(c.stored).size();
    // A slash inside a name is the hard case for the round trip, since the stored form uses it as
    // its escape.
    const String key = u"$PLAYLIST" + sep + u"x/y" + sep + u"z";
    EXPECT_EQ(BrowserNodeKeys::decodeStored(BrowserNodeKeys::encodeStored(key), 3), key);
    EXPECT_EQ(BrowserNodeKeys::pathOfKey(BrowserNodeKeys::keyOfPath(u"Sets\\Friday")), String(u"Sets\\Friday"));
    EXPECT_TRUE(BrowserNodeKeys::isNodeKey(u"$COLLECTION"));
    // Four ways to be no key: no leading dollar sign, nothing behind it, an empty last part after
    // a separator, and a control character in the name.
    for (const String& junk : {String(u"plain"), String(u"$"), String(u"$PLAYLIST" + sep), String(u"$A\nB")})
        EXPECT_FALSE(BrowserNodeKeys::isNodeKey(junk)) << junk.size();
}

// ---- layout ---------------------------------------------------------------------------------

TEST_F(BrowserFormTest, NothingIsLaidOutBeforeTheSettingsAreApplied)
{
    BrowserForm& browser = makeForm(300, false);
    // Where the built form put the pane before any layout.
    const Hcy::UIA::Rect before = browser.areaAContainer()->getRect();
    // Neither new flags nor a new size may move the pane yet.
    browser.setAreaFlags(0);
    browser.setSize(Hcy::TKL::Size{1018, 120});
    EXPECT_EQ(browser.areaAContainer()->getRect(), before);
    // Applying the settings makes up for the layout with the size last set, so no further setSize
    // is needed.
    browser.readSettings(store);
    EXPECT_NE(browser.areaAContainer()->getRect(), before);
}

TEST_F(BrowserFormTest, EachHeightShowsTheAreasThatFit)
{
    BrowserForm& browser = makeForm();
    const uint32_t all = BrowserForm::StatusBar | BrowserForm::Favourites | BrowserForm::PreviewPlayer |
                         BrowserForm::InfoBar | BrowserForm::Cover;
    // The height and the flags decide together. The flags allow an area and the height says
    // whether there is room for it. The tree is not among the flags: with 0 it still shows at 300,
    // and in these rows it goes only at 76.
    const struct {
        int32_t height;
        uint32_t flags;
        bool cover, preview, tree, info, favourites, status;
    } cases[] = {
        {300, all, true, true, true, true, true, true},
        {284, all, false, true, true, true, true, true},
        {160, all, false, true, true, false, true, true},   // the info bar goes first
        {143, all, false, true, true, false, true, true},
        {140, all, false, true, true, false, false, true}, // then the favourites
        {129, all, false, false, true, false, false, true}, // the preview player goes with the tree's room
        {94, all, false, false, true, false, false, false}, // then the status bar
        {76, all, false, false, false, false, false, false},
        {300, 0, false, false, true, false, false, false},
        {300, BrowserForm::StatusBar, false, false, true, false, false, true},
    };
    for (const auto& c : cases) {
        // One form runs through all cases, down to 76 and back to 300. The last rows therefore
        // also check that the tree and the status bar return after having been hidden.
        browser.setAreaFlags(c.flags);
        browser.setSize(Hcy::TKL::Size{1018, c.height});
        const std::string at = "height " + std::to_string(c.height) + " flags " + std::to_string(c.flags);
        // The form's own record of what it shows is checked next to the visibility of the holder,
        // so the two cannot drift apart.
        EXPECT_EQ(browser.coverShown(), c.cover) << at;
        EXPECT_EQ(browser.coverHolder()->isVisible(), c.cover) << at;
        EXPECT_EQ(browser.previewShown(), c.preview) << at;
        EXPECT_EQ(browser.previewPlayer()->isVisible(), c.preview) << at;
        EXPECT_EQ(browser.treeShown(), c.tree) << at;
        EXPECT_EQ(browser.treeHolder()->isVisible(), c.tree) << at;
        EXPECT_EQ(browser.infoBar()->isVisible(), c.info) << at;
        EXPECT_EQ(browser.favouritesBar()->isVisible(), c.favourites) << at;
        EXPECT_EQ(browser.progressForm()->isVisible(), c.status) << at;
        EXPECT_EQ(browser.secondProgress()->isVisible(), c.status) << at;
        // The main pane reaches down to what is shown below it.
        const Hcy::UIA::Rect pane = browser.areaAContainer()->getRect();
        // The limit is the top of the nearest area shown below the pane, or five pixels above the
        // form's edge when there is none. At height 94 neither the info bar nor the status bar
        // shows, so the limit is 89 and the pane must end between 77 and 89.
        const int32_t below = c.info ? browser.infoBar()->getRect().top
                                     : (c.status ? browser.progressForm()->getRect().top : c.height - 5);
        EXPECT_LE(pane.bottom, below) << at;
        EXPECT_GE(pane.bottom, below - 12) << at;
        // Without room for the tree its control holder shrinks to a strip 45 pixels high.
        if (!c.tree) { EXPECT_EQ(browser.treeControlHolder()->getRect().height(), 45) << at; }
    }
}

TEST_F(BrowserFormTest, TheSplitterRatioIsKeptAcrossResizes)
{
    BrowserForm& browser = makeForm();
    browser.splitter()->setRatio(0.4f);
    // The ratio as the splitter took it, not the 0.4 asked for, is what the resizes must keep.
    const float ratio = browser.splitter()->getRatio();
    // Two smaller heights and then the first one again: a small shift at each resize would have
    // added up by the end.
    for (int32_t height : {200, 120, 300}) {
        browser.setSize(Hcy::TKL::Size{1018, height});
        EXPECT_NEAR(browser.splitter()->getRatio(), ratio, 0.01f) << height;
    }
    // The parts right of the splitter follow it.
    EXPECT_EQ(browser.favouritesBar()->getRect().left, browser.splitter()->getRect().right + 3);
}

// ---- the status line ------------------------------------------------------------------------

TEST_F(BrowserFormTest, WarningsAndErrorsBlinkForTheirTicksAndInformationNever)
{
    BrowserForm& browser = makeForm();
    // The status bar is switched on by itself, and the size after it has the form laid out with
    // it.
    browser.setAreaFlags(BrowserForm::StatusBar);
    browser.setSize(Hcy::TKL::Size{1018, 300});
    Hcy::TKL::LabelControl* label = browser.statusLabel();
    ASSERT_NE(label, nullptr);
    // Levels 2 to 4 must leave the line alone, while 1 and 0, used for the warnings and errors
    // below, are shown.
    for (int32_t level : {2, 3, 4}) {
        browser.onLogEntry(LogEntry{u"information", level});
        // A record is taken up by the tick, so without this call the checks would pass for any
        // level.
        browser.tick();
        EXPECT_FALSE(label->isVisible()) << level;
        EXPECT_EQ(browser.statusCountdown(), 0) << level;
    }
    browser.onLogEntry(LogEntry{u"WARNING: one", 1});
    EXPECT_FALSE(label->isVisible()) << "shown by the tick, not by the writing thread";
    std::vector<uint32_t> colours;
    int32_t ticks = 0;
    do {
        browser.tick();
        ++ticks;
        // Recorded after the tick and only while the label shows. The last tick hides it, so there
        // is one colour fewer than there are ticks.
        if (label->isVisible()) colours.push_back(browser.statusColour());
        if (ticks == 1) { EXPECT_EQ(label->textPanel().text(), String(u"WARNING: one")); }
    } while (label->isVisible() && ticks < 1000);
    // The count includes the tick that hides the label. The limit of 1000 in the loop ends the
    // test if it never goes.
    EXPECT_EQ(ticks, BrowserForm::kStatusTicks);
    // Red while the count's bit 8 is set: runs of eight ticks.
    for (size_t i = 0; i < colours.size(); ++i) {
        // The first tick leaves kStatusTicks - 1, and each one after it takes one off. A remainder
        // of 15 down to 8 has the bit set and is red; 7 down to 0 is black.
        const int32_t remaining = BrowserForm::kStatusTicks - 1 - int32_t(i);
        EXPECT_EQ(colours[i], (remaining & 8) ? BrowserForm::kStatusRed : BrowserForm::kStatusBlack) << i;
    }
    // Reads as an implication: if the label is highlighted, the colour must be the red one.
    EXPECT_TRUE(label->highlighted() == false || browser.statusColour() == BrowserForm::kStatusRed);

    // A record while another shows restarts the count.
    browser.onLogEntry(LogEntry{u"ERROR: first", 0});
    // Some way into the first record's count, so a count that simply went on would be told apart
    // from one that starts again.
    for (int i = 0; i < 100; ++i) browser.tick();
    browser.onLogEntry(LogEntry{u"ERROR: second", 0});
    browser.tick();
    // One tick after the second record the count stands where it stands after the first tick of a
    // new one.
    EXPECT_EQ(browser.statusCountdown(), BrowserForm::kStatusTicks - 1);
    EXPECT_EQ(label->textPanel().text(), String(u"ERROR: second"));

    // With the status bar off a record lays the form out instead.
    for (int i = 0; i < 300; ++i) browser.tick();
    browser.setAreaFlags(0);
    browser.setSize(Hcy::TKL::Size{1018, 300});
    browser.onLogEntry(LogEntry{u"WARNING: unseen", 1});
    browser.tick();
    EXPECT_FALSE(label->isVisible());
    // The record must not start a count either, as there is no line to blink.
    EXPECT_EQ(browser.statusCountdown(), 0);
}

TEST_F(BrowserFormTest, TheLogReachesTheStatusLine)
{
    TestSupport::LogCapture log;
    BrowserForm& browser = makeForm();
    browser.setAreaFlags(BrowserForm::StatusBar);
    browser.setSize(Hcy::TKL::Size{1018, 300});
    // Written through the program's log and not through onLogEntry, so this covers the way from
    // the log to the form.
    writeLog(kLogWarning, u"a warning of the test");
    browser.tick();
    EXPECT_TRUE(browser.statusLabel()->isVisible());
    // Searched for and not compared as a whole, so that anything the log puts around the message
    // does not matter.
    EXPECT_NE(browser.statusLabel()->textPanel().text().find(u"a warning of the test"), String::npos);
}

// ---- favourites, the selected entry, CD drives ----------------------------------------------

TEST_F(BrowserFormTest, FavouritesFollowExactRenamesOnly)
{
    BrowserForm& browser = makeForm();
    const String sep(1, BrowserNodeKeys::kSeparator);
    const String old = u"$PLAYLIST" + sep + u"Sets";
    // Begins with the whole of the old key. A rename that replaced by prefix would change this one
    // too.
    const String longer = old + sep + u"Friday";
    browser.favourites()->setFavourite(0, old);
    browser.favourites()->setFavourite(5, old);
    browser.favourites()->setFavourite(6, longer);
    // Both slots with exactly this key must change, not just the first one found.
    browser.renameFavourites(old, u"$PLAYLIST" + sep + u"Gigs");
    EXPECT_EQ(browser.favourites()->getFavouriteKey(0), u"$PLAYLIST" + sep + u"Gigs");
    EXPECT_EQ(browser.favourites()->getFavouriteKey(5), u"$PLAYLIST" + sep + u"Gigs");
    EXPECT_EQ(browser.favourites()->getFavouriteKey(6), longer);
    // The caption is made from the last part of the new key.
    EXPECT_EQ(browser.favourites()->caption(0), String(u"Gigs"));
    // A removed node: the slots are emptied.
    browser.renameFavourites(longer, {});
    EXPECT_EQ(browser.favourites()->getFavouriteKey(6), String());
}

TEST_F(BrowserFormTest, TheSelectedEntryFallsBackToTheFirstTrack)
{
    BrowserForm& browser = makeForm();
    // Before the collection is loaded there is no list to take an entry from.
    EXPECT_EQ(browser.selectedEntry(), nullptr) << "no list";
    browser.onCollectionLoaded();
    ASSERT_NE(browser.selectedEntry(), nullptr);
    // Nothing is selected yet, so the first row stands in. The selection made next takes
    // precedence over it.
    EXPECT_EQ(browser.selectedEntry()->getLocationId(), tracks[0]->getLocationId());
    select(2);
    EXPECT_EQ(browser.selectedEntry()->getLocationId(), tracks[2]->getLocationId());
    ASSERT_TRUE(manager->createList(0, u"Empty", true, {}));
    // The list was made after the tree was built, so the playlists are read again to give it a
    // node.
    browser.tree()->rebuildPlaylists();
    const String sep(1, BrowserNodeKeys::kSeparator);
    browser.tree()->selectPath(u"$PLAYLIST" + sep + u"Empty");
    // Makes sure that the playlist is really the node chosen. The null below then comes from the
    // empty list and not from a node without one.
    ASSERT_EQ(browser.tree()->selectedType(), 14);
    EXPECT_EQ(browser.selectedEntry(), nullptr) << "an empty list";
}

TEST_F(BrowserFormTest, CdDrivesComingAndGoingUpdateTheMapAndReachTheTree)
{
    BrowserForm& browser = makeForm();
    // Each device gets its place in the given order as its number, so /dev/sr0 has 0.
    browser.buildCdDriveMap({u"/dev/sr0", u"/dev/sr1"});
    EXPECT_EQ(browser.cdDrives().size(), 2u);
    browser.onCdVolume(false, u"/dev/sr0", 0);
    EXPECT_EQ(browser.cdDrives().count(u"/dev/sr0"), 0u);
    // A drive that is not in the map changes nothing there, but the event is passed on to the tree
    // all the same: two events came and two were forwarded.
    browser.onCdVolume(false, u"/dev/unknown", -1);
    EXPECT_EQ(browser.cdDrives().size(), 1u);
    EXPECT_EQ(browser.cdEventsForwarded(), 2);
    browser.onCdVolume(true, u"/dev/sr0", 0);
    // A drive that returns is entered again under the number it is reported with.
    EXPECT_EQ(browser.cdDrives().at(u"/dev/sr0"), 0);
    EXPECT_EQ(browser.cdEventsForwarded(), 3);
}

TEST_F(BrowserFormTest, AFormWithoutItsResourcesStaysEmptyAndSafe)
{
    // A local form on which build() is never called, so it has none of its panes. The calls below
    // are those of a normal run, and each must get by without them.
    BrowserForm browser(browserEngine.get());
    browser.readSettings(store);
    browser.setSize(Hcy::TKL::Size{600, 200});
    browser.onCollectionLoaded();
    browser.onLogEntry(LogEntry{u"WARNING: nowhere to show", 1});
    browser.tick();
    browser.showMainComponent(nullptr);
    EXPECT_EQ(browser.mainComponent(), nullptr);
    EXPECT_EQ(browser.tree(), nullptr);
    EXPECT_EQ(browser.selectedEntry(), nullptr);
}

} // namespace

namespace {

// A right press on the track list opens the list menu of the node shown;
// one on the tree its tree menu; a press somewhere else leaves them shut.
TEST_F(BrowserFormTest, ARightPressOpensTheContextMenuOfTheShownNode)
{
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    SorvaneListControl* list = browser.pageList()->listControl();
    ASSERT_NE(list, nullptr);
    Hcy::UIA::MouseEvent press;
    // The point is given from the list's own corner, since the press uses the coordinates of the
    // form around it.
    press.x = list->getRect().left + 20;
    press.y = list->getRect().top + 30;
    press.button = Hcy::UIA::MouseRight;
    press.action = Hcy::UIA::MouseDown;
    list->handleEvent(Hcy::UIA::EventMouse, &press);
    // The argument picks the menu: false is the list's, true the tree's.
    Hcy::TKL::PopupMenu* menu = browser.contextMenu(false);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isOpen());
    EXPECT_EQ(menu->item(0)->text, String(u"Edit"));
    EXPECT_EQ(menu->getItemData(0), 5555);
    EXPECT_EQ(menu->form(), list->form()) << "the menu opens in the list's form";
    // Closed before the press on the tree, so the first menu does not stay open over the second
    // one.
    menu->closeAll();

    Hcy::TKL::TreeControl* tree = browser.tree()->treeControl();
    // Copied from the first press, so the button and the action stay a right press and only the
    // place changes.
    Hcy::UIA::MouseEvent treePress = press;
    treePress.x = 10;
    treePress.y = 10;
    // The node is null: the tree menu opens for a press that is on no row as well.
    Hcy::TKL::TreeEventRecord record{Hcy::UIA::EventMouse, &treePress, 10, 10, nullptr};
    tree->notifyListeners(Hcy::TKL::TreeControl::EventTreeMouse, &record);
    Hcy::TKL::PopupMenu* treeMenu = browser.contextMenu(true);
    ASSERT_NE(treeMenu, nullptr);
    EXPECT_EQ(treeMenu->item(0)->text, String(u"Save Collection"));
    treeMenu->closeAll();

    // The playlists root has no list menu.
    browser.setCurrentNodeKind(12);
    // The kind was set directly, without choosing the node in the tree, so the refusal rests on
    // the kind alone and not on the list shown.
    EXPECT_FALSE(browser.openContextMenu(false, *list->form(), 5, 5));
}

// The list's menu acts on the selection: a right press on a row that is not
// selected selects that row alone (its "Load Track in Deck A" loads the row
// pointed at, not nothing); a right press on a selected row keeps the
// selection as it is.
TEST_F(BrowserFormTest, ARightPressOnARowThatIsNotSelectedSelectsItAlone)
{
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    SorvaneListControl* list = browser.pageList()->listControl();
    ASSERT_NE(list, nullptr);
    // A row must be there before it can be hit. The loop ticks the form until the list control has
    // all three, and the ASSERT after it stops the test if they do not come.
    for (int i = 0; i < 2000 && list->getRowCount() < 3; ++i) {
        browser.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(list->getRowCount(), 3);
    // Finds the row on the screen by asking hitTest one pixel further down at a time, 40 pixels in
    // from the left. The press then lands on the first line of pixels that belongs to the row. No
    // row height or header height has to be known for that.
    const auto pressOn = [&](int32_t row) {
        int32_t y = 0;
        for (; y < list->getRect().height(); ++y) {
            const Hcy::TKL::DETAIL::ListCell cell =
                list->hitTest(Hcy::UIA::Point{list->getRect().left + 40, list->getRect().top + y});
            if (cell.row == row) break;
        }
        Hcy::UIA::MouseEvent press;
        press.x = list->getRect().left + 40;
        press.y = list->getRect().top + y;
        press.button = Hcy::UIA::MouseRight;
        press.action = Hcy::UIA::MouseDown;
        list->handleEvent(Hcy::UIA::EventMouse, &press);
        // The right press opens the list's menu, which is shut here so that it is not in the way
        // of the next press.
        if (Hcy::TKL::PopupMenu* menu = browser.contextMenu(false)) menu->closeAll();
    };
    const auto selected = [&] {
        std::vector<int32_t> rows;
        for (int32_t r = 0; r < list->getRowCount(); ++r)
            if (list->isRowSelected(r)) rows.push_back(r);
        return rows;
    };
    // Starts from an empty selection, so the rows found later come from the presses.
    ASSERT_EQ(selected(), std::vector<int32_t>{});
    pressOn(1);
    EXPECT_EQ(selected(), std::vector<int32_t>{1});
    pressOn(2);
    // Row 1 is no longer in the result: the press replaces the selection and does not add to it.
    EXPECT_EQ(selected(), std::vector<int32_t>{2});
    // Two rows selected, the press on one of them: both stay.
    list->selectCell(0, 0, true, false, false);
    // Row 2 is still selected from the press before, and row 0 has been added to it. The extra
    // parentheses keep the comma between the braces from splitting the macro's arguments.
    ASSERT_EQ(selected(), (std::vector<int32_t>{0, 2}));
    pressOn(0);
    EXPECT_EQ(selected(), (std::vector<int32_t>{0, 2}));
}

} // namespace

TEST_F(BrowserFormTest, AnExplorerFolderOrPlaylistFileIsTheFileItsNodeStandsFor)
{
    // A music folder with a playlist file.
    const std::filesystem::path crate = folder / "crate";
    // The folder and the file have to exist before the form is built, as the tree takes its
    // explorer nodes from the disk.
    std::filesystem::create_directories(crate);
    // The temporary stream closes the file at the end of this statement, so the file is complete
    // when the tree looks for it.
    std::ofstream(crate / "Set.kxl") << "x";
    const String crateText = Hcy::GP::pathFromNative(crate.string());
    // Makes the folder one of the music folders the tree lists. This has to be stored before
    // makeForm.
    store.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{crateText}), true);
    BrowserForm& browser = makeForm();
    ASSERT_NE(browser.tree(), nullptr);
    const String sep(1, BrowserStdTree::kSeparator);
    // The whole path of the folder is a single part of the key, slashes included.
    const String crateKey = u"$EXPLORER" + sep + u"Music Folders" + sep + crateText;
    ASSERT_NE(browser.tree()->findNode(crateKey), nullptr);
    // Never created. The using declarations make the two members nameable here, and since they
    // remain members of BrowserForm, the pointers taken through Probe can be called on a plain
    // BrowserForm.
    struct Probe : BrowserForm {
        using BrowserForm::treeCurrentFile;
        using BrowserForm::treeFolderOfKey;
    };

    // The folder a dropped folder node's tracks are imported from.
    Hcy::GP::FileName file;
    EXPECT_TRUE((browser.*(&Probe::treeFolderOfKey))(crateKey, file));
    // A folder's name ends in a slash, which tells it from a file of the same name.
    EXPECT_EQ(file.fullPath(), crateText + u"/");
    EXPECT_FALSE((browser.*(&Probe::treeFolderOfKey))(u"$PLAYLISTS", file));
    EXPECT_FALSE((browser.*(&Probe::treeCurrentFile))(file)) << "the collection is no file";

    // The playlist file node, read at once below the folder.
    const String setKey = u"$EXPLORERPLAYLIST" + sep + u"Music Folders" + sep + crateText + sep + u"Set";
    ASSERT_NE(browser.tree()->findInfo(setKey, false), nullptr);
    browser.tree()->selectPath(setKey);
    EXPECT_TRUE((browser.*(&Probe::treeCurrentFile))(file));
    EXPECT_EQ(file.fullPath(), crateText + u"/Set.kxl");
}

// ---- the tree path kept over a restart ------------------------------------------------------

TEST_F(BrowserFormTest, TheTreePathSelectedAtQuitIsSelectedAgainAtTheNextStart)
{
    initSettingsRegistry();
    // The browser's keys are registered before the store is written or read with them.
    BrowserForm::registerSettingsKeys();
    ASSERT_TRUE(manager->createList(0, u"Sets\\Friday", true, {}));
    const SmartPtr<ContentList> friday = manager->getListByName(u"Sets\\Friday");
    ASSERT_TRUE(friday);
    // Two of the three tracks, so the row count further down tells this playlist from the
    // collection.
    for (int32_t row : {0, 2}) friday->insertEntry(collection->getEntry(row), -1, false, false, nullptr, 0);
    const String fridayPath = BrowserStdTree::treePathOfPlaylist(u"Sets\\Friday", false);
    {
        BrowserForm& browser = makeForm();
        browser.onCollectionLoaded();
        browser.tree()->selectPath(fridayPath);
        ASSERT_EQ(browser.tree()->selectedPath(), fridayPath);
        // Writes into the same store that the next form reads, as a quit and a new start would.
        browser.writeSettings(store);
    }
    SettingValue stored;
    ASSERT_TRUE(store.getValue(BrowserForm::kTreePathKey, stored));
    // The path goes through the same encoding as the favourites, so a separator is not stored as
    // it is.
    EXPECT_EQ(stored.text(), BrowserNodeKeys::encodeStored(fridayPath)) << "kept in the stored form";

    const String sep(1, BrowserStdTree::kSeparator);
    // A path that can be found again is selected, and the rest falls back to the collection: a
    // node that is gone, an empty text, and one that is no node key, here without a dollar sign
    // and with a line break.
    const struct {
        const char* what;
        String stored;
        String selected;
    } cases[] = {
        {"the playlist written at quit", stored.text(), fridayPath},
        {"a playlist deleted meanwhile", BrowserNodeKeys::encodeStored(String(u"$PLAYLIST") + sep + u"Gone"),
         u"$COLLECTION"},
        {"a folder that is gone", BrowserNodeKeys::encodeStored(String(u"$EXPLORER") + sep + u"/nowhere/at/all"),
         u"$COLLECTION"},
        {"nothing", String(), u"$COLLECTION"},
        {"no tree path", u"Friday\nSet", u"$COLLECTION"},
        {"an artist", BrowserNodeKeys::encodeStored(String(u"$COLLECTIONSET") + sep + u"Artists" + sep + u"Beta"),
         String(u"$COLLECTIONSET") + sep + u"Artists" + sep + u"Beta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces what the case before left in the store, before makeForm builds the form that
        // reads it.
        ASSERT_TRUE(store.setValue(BrowserForm::kTreePathKey, SettingValue(c.stored), true));
        BrowserForm& browser = makeForm();
        browser.onCollectionLoaded();
        EXPECT_EQ(browser.tree()->selectedPath(), c.selected);
        // The playlist must be shown as well as selected: its two tracks are the current list, and
        // the list page is in front.
        if (c.selected == fridayPath) {
            ASSERT_TRUE(browser.currentList());
            EXPECT_EQ(browser.currentList()->rowCount(), 2);
            EXPECT_EQ(browser.mainComponent(), browser.pageList());
        }
    }
}

// ---- rows dragged out of the track list -----------------------------------------------------

namespace {

// Stands in for the platform's drag loop: keeps the dragged files, and
// moves the tree's selection as hovering over the tree would.
struct FileDragLoop : Hcy::UIA::DETAIL::DragLoop {
    std::vector<String> files;
    // -1 until a drag has run, a value that is no combination of effects.
    int32_t effects = -1;
    int32_t runs = 0;
    // Called in the middle of run(), so what it does happens while the page is still waiting for
    // its drag to end.
    std::function<void()> during;
    int32_t run(std::shared_ptr<Hcy::UIA::DataObject> object, int32_t allowedEffects,
                const Hcy::UIA::DragImage*) override
    {
        ++runs;
        // Emptied first, so the files are those of this drag even when the object carries no file
        // list.
        files.clear();
        Hcy::UIA::FileListClipBoardFormat format;
        if (Hcy::UIA::DataObjectReader(object).getData(format))
            for (const Hcy::GP::FileName& file : format.files()) files.push_back(file.fullPath());
        effects = allowedEffects;
        if (during) during();
        // Reports a copy, as if the place of the drop had taken the files.
        return Hcy::UIA::DropEffectCopy;
    }
};

} // namespace

TEST_F(BrowserFormTest, ADragOfTheListsRowsCarriesTheSelectedTracksFilesAndKeepsTheTreesSelection)
{
    BrowserForm& browser = makeForm();
    browser.onCollectionLoaded();
    ASSERT_EQ(browser.currentList(), collection);
    BrowserPageList& page = *browser.pageList();
    FileDragLoop loop;
    // The loop is set for the whole process and is a local here. Reset is declared after it and so
    // is destroyed before it, which means the pointer is taken back while the loop still exists,
    // also when an ASSERT ends the test early.
    Hcy::UIA::DETAIL::setDragLoop(&loop);
    struct Reset {
        ~Reset() { Hcy::UIA::DETAIL::setDragLoop(nullptr); }
    } reset;
    // Asks the page directly, with the event its list sends when a drag should begin. The result
    // says whether a drag was made.
    const auto dragRequested = [&] {
        return page.onControlEvent(BrowserPageList::kListKey, Hcy::TKL::DETAIL::ListDragRequested, nullptr);
    };

    // Nothing selected: no drag.
    EXPECT_FALSE(dragRequested());
    EXPECT_EQ(loop.runs, 0);

    // The first and the third track: their files, copy or link; hovering
    // over the tree on the way selected Playlists, the collection is
    // selected again afterwards.
    select(0);
    select(2);
    // Moves the tree to another node while the drag is running. The page has to note the selection
    // before the drag and put it back after it.
    loop.during = [&] { browser.tree()->selectPath(u"$PLAYLISTS"); };
    EXPECT_TRUE(dragRequested());
    ASSERT_EQ(loop.runs, 1);
    // The second track is left out, and the order is that of the rows.
    const std::vector<String> expected = {tracks[0]->getLocation().fullPath(), tracks[2]->getLocation().fullPath()};
    EXPECT_EQ(loop.files, expected);
    // Moving is not offered, so a drop cannot take the files away from the collection's folder.
    EXPECT_EQ(loop.effects, Hcy::UIA::DropEffectCopy | Hcy::UIA::DropEffectLink);
    EXPECT_EQ(browser.tree()->selectedPath(), String(u"$COLLECTION"));
    // The gesture itself: a press on the second row's title, a move away.
    SorvaneListControl& list = *page.listControl();
    const Hcy::UIA::Rect cell = list.getCellRect(1, 2);
    // An empty rectangle would mean that the cell is not on the screen, and the press below would
    // miss it.
    ASSERT_FALSE(cell.isEmpty());
    loop.during = nullptr;
    Hcy::UIA::MouseEvent press;
    // A little inside the cell's corner. The button and the action are left at the event's
    // defaults.
    press.x = cell.left + 3, press.y = cell.top + 3;
    list.handleEvent(Hcy::UIA::EventMouse, &press);
    Hcy::UIA::MouseMoveEvent move;
    // 40 pixels each way in a single move is far enough for the list to take it as a drag and not
    // as a click.
    move.x = press.x + 40, move.y = press.y + 40;
    list.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_EQ(loop.runs, 2) << "the gesture started no drag";
    // Set to a known value, so the last check sees whether the event below starts another drag.
    loop.runs = 1;
    // Other events of the list are not the page's.
    EXPECT_FALSE(page.onControlEvent(BrowserPageList::kListKey, Hcy::TKL::DETAIL::ListRowSelected, nullptr));
    EXPECT_EQ(loop.runs, 1);
}
