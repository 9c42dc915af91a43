// The browser's 72 commands: registered in their order with their ids,
// names, ranges, labels and mapping modes; the owning form acts once per
// press (the value taken back), posts the application numbers, and "Load
// Selected" hands the engine the first selected entry of the shown list in
// the order the user sees it.

#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>
#include <thread>
#include <chrono>

#include <map>
#include <optional>

namespace BrowserCommandsTest {

using namespace BrowserCommands;
using namespace TrackListTest;

// One expected control. Bounds other than 0 and 0 are compared literally, so "List Select Up/Down"
// must run from -128 to 128; a 0/0 row is compared with the range 0 to 1 that a trigger really
// has.
struct Row {
    int32_t id;
    const char16_t* name;
    int32_t minimum, maximum; // both 0: a trigger
    uint32_t channels;
};

// Written from the command list the controller manager shows, in its order.
const Row kExpected[] = {
    {3077, u"Check Consistency", 0, 0, 1},
    {3078, u"Check Consistency", 0, 0, 1},
    {3076, u"Load Selected", 0, 0, 4},
    {3211, u"List Delete", 0, 0, 1},
    {3227, u"List Delete From Collection", 0, 0, 1},
    {3212, u"List Reset Played-State", 0, 0, 1},
    {3213, u"List Analyze", 0, 0, 1},
    {3368, u"List Restore AutoGain", 0, 0, 1},
    {3229, u"List Detect BPM", 0, 0, 1},
    {3231, u"BPM Lock", 0, 0, 1},
    {3232, u"BPM Unlock", 0, 0, 1},
    {3215, u"List Edit", 0, 0, 1},
    {3225, u"List Import Cover", 0, 0, 1},
    {3226, u"List Delete Cover", 0, 0, 1},
    {3216, u"List Relocate", 0, 0, 1},
    {3217, u"List Add as Track To Collection", 0, 0, 1},
    {3470, u"List Add as One-Shot Sample To Collection", 0, 0, 1},
    {3469, u"List Add as Loop To Collection", 0, 0, 1},
    {3472, u"List Set to Track", 0, 0, 1},
    {3474, u"List Set to One-Shot Sample", 0, 0, 1},
    {3473, u"List Set to Looped Sample", 0, 0, 1},
    {3228, u"List Show In Collection", 0, 0, 1},
    {3230, u"Refresh ITunes", 0, 0, 1},
    {3233, u"Refresh Explorer Folder Content", 0, 0, 1},
    {3357, u"List Search in Playlists", 0, 0, 1},
    {3358, u"List Show In Explorer", 0, 0, 1},
    {3224, u"List Clear", 0, 0, 1},
    {3200, u"List Select Up/Down", -128, 128, 1},
    {3201, u"List Select Page Up/Down", -1, 1, 1},
    {3202, u"List Select Top/Bottom", -1, 1, 1},
    {3203, u"List Select Extend Up/Down", -128, 128, 1},
    {3204, u"List Select Extend Page Up/Down", -1, 1, 1},
    {3205, u"List Select Extend Top/Bottom", -1, 1, 1},
    {3206, u"List Select All", 0, 0, 1},
    {3172, u"List Consolidate", 0, 0, 1},
    {3221, u"Search", 0, 0, 1},
    {3222, u"Search Clear", 0, 0, 1},
    {3336, u"Tree Delete", 0, 0, 1},
    {3337, u"Tree Reset Played-State", 0, 0, 1},
    {3338, u"Tree Analyze", 0, 0, 1},
    {3367, u"Tree Restore AutoGain", 0, 0, 1},
    {3339, u"Tree Edit", 0, 0, 1},
    {3340, u"Tree Relocate", 0, 0, 1},
    {3343, u"Tree Add as Track To Collection", 0, 0, 1},
    {3466, u"Tree Add as One-Shot Sample To Collection", 0, 0, 1},
    {3465, u"Tree Add as Loop To Collection", 0, 0, 1},
    {3344, u"Tree Import Current Playlist", 0, 0, 1},
    {3341, u"Tree Import Playlist", 0, 0, 1},
    {3342, u"Tree Import Playlist Directory", 0, 0, 1},
    {3345, u"Tree Import Music Folders", 0, 0, 1},
    {3353, u"Tree Import Collection", 0, 0, 1},
    {3346, u"Tree Export", 0, 0, 1},
    {3348, u"Tree Export Printable", 0, 0, 1},
    {3349, u"Tree Rename Playlist or Folder", 0, 0, 1},
    {3373, u"Tree Create Playlist", 0, 0, 1},
    {3374, u"Tree Delete Playlist", 0, 0, 1},
    {3377, u"Tree Create Dynamic Playlist", 0, 0, 1},
    {3375, u"Tree Create Playlist Folder", 0, 0, 1},
    {3376, u"Tree Delete Playlist Folder", 0, 0, 1},
    {3356, u"Tree Load Mix", 0, 0, 1},
    {3365, u"Tree Play", 0, 0, 1},
    {3366, u"Jump To Current Track", 0, 0, 1},
    {3328, u"Tree Select Up/Down", -1, 1, 1},
    {3329, u"Tree Select Expand/Collapse", -1, 2, 1},
    {3082, u"Edit Last Recorded Track", 0, 0, 1},
    {3083, u"Delete Last Recorded Track", 0, 0, 1},
    {3458, u"Add Folder To Music Folders", 0, 0, 1},
    {3459, u"Preparation List", 0, 0, 1},
    {3460, u"Append To Preparation List", 0, 0, 1},
    {3461, u"Add As Next To Preparation List", 0, 0, 1},
    {3462, u"Remove Duplicates from Playlist", 0, 0, 1},
    {3084, u"Load Last Recording", 0, 0, 4},
};

// Registers the commands into a manager that already holds one control, compares each with its row
// of kExpected by position, and then registers them a second time.
TEST(BrowserCommandRegistration, TheSeventyTwoCommandsComeInTheirOrderWithIdsNamesRangesAndModes)
{
    ControlManager controls;
    // The recorder's switch exists before, as in the program.
    Control* recorder = controls.addControlByKind(ControlManager::kUIList, u"Audio Recorder On", 2056, 1, 2);
    ASSERT_TRUE(recorder);
    // The count before registering is the offset of the first command: row i of the table is
    // compared with controlAt(before + i), which checks the order as well as the contents.
    const size_t before = controls.controlCount();
    ASSERT_EQ(registerBrowserControls(controls), 72u);
    // Checks the table's own length, since the loop below runs over the table and a row missing
    // from it would otherwise go untested.
    ASSERT_EQ(std::size(kExpected), 72u);
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        const Row& row = kExpected[i];
        SCOPED_TRACE(testing::Message() << "row " << i + 1 << " id " << row.id);
        Control* c = controls.controlAt(before + i);
        // A fatal check, because the lines below dereference the control.
        ASSERT_TRUE(c);
        EXPECT_EQ(c->id(), row.id);
        EXPECT_EQ(c->name(), Hcy::GP::String(row.name));
        EXPECT_EQ(c->channelCount(), row.channels);
        EXPECT_TRUE(c->defaultValue().equalsInt(0));
        if (row.minimum == 0 && row.maximum == 0) {
            EXPECT_EQ(c->kind(), 1);
            EXPECT_TRUE(c->minValue().equalsInt(0));
            EXPECT_TRUE(c->maxValue().equalsInt(1));
            // The allowed interactions are a mask with one bit per mode; a trigger must have
            // exactly this bit and no other.
            EXPECT_EQ(c->allowedInteractions(), 1u << InteractionTrigger);
        } else {
            EXPECT_EQ(c->kind(), 3);
            EXPECT_TRUE(c->minValue().equalsInt(row.minimum));
            EXPECT_TRUE(c->maxValue().equalsInt(row.maximum));
        }
    }
    // Only Direct and Relative for the expand/collapse; the other steps
    // keep Hold, Direct, Relative, Inc, Dec and Reset.
    EXPECT_EQ(controls.control(3329)->allowedInteractions(), (1u << InteractionDirect) | (1u << InteractionRelative));
    // 0xFC is binary 11111100: bits 2 to 7 set, one for each of the six modes named above, and
    // bits 0 and 1 clear.
    EXPECT_EQ(controls.control(3328)->allowedInteractions(), 0xFCu);
    // The recordings list is read after the recorder's switch was handled.
    const auto& attached = controls.control(3084)->attachments();
    // Checks membership only, so further attachments or another order of them would still pass.
    EXPECT_NE(std::find(attached.begin(), attached.end(), recorder), attached.end());
    // Registered again: every id is taken, nothing changes.
    EXPECT_EQ(registerBrowserControls(controls), 0u);
    EXPECT_TRUE(controls.control(kPreviewLoadSelected));
}

// Samples the value names of the step commands. The extend variants share the wording of the plain
// ones, and the top/bottom pair has words of its own.
TEST(BrowserCommandRegistration, TheStepCommandsShowTheirValuesByName)
{
    ControlManager controls;
    registerBrowserControls(controls);
    struct Label {
        int32_t id;
        int32_t value;
        const char16_t* text;
    };
    const Label labels[] = {
        {3329, -1, u"Collapse"}, {3329, 0, u"---"}, {3329, 1, u"Expand"}, {3329, 2, u"Collapse/Expand"},
        {3204, -1, u"Up"},       {3203, 0, u"---"}, {3201, 1, u"Down"},   {3200, -1, u"Up"},
        {3328, 1, u"Down"},      {3205, -1, u"Top"}, {3202, 0, u"---"},   {3202, 1, u"Bottom"},
    };
    for (const Label& l : labels)
        EXPECT_EQ(controls.control(l.id)->labelText(l.value), Hcy::GP::String(l.text)) << l.id << " " << l.value;
    // A value may be in range and still have no name: 3200 accepts 2 as a step of two rows, but
    // only some values carry a label. For 3329 the same 2 is a named value.
    EXPECT_FALSE(controls.control(3200)->hasLabel(2));
}

// The application's side, recorded.
class RecordingHost : public BrowserCommandHost {
public:
    explicit RecordingHost(ControlManager& controls) : controls(controls) {}
    ControlManager* browserControls() override { return &controls; }
    void postBrowserCommand(int32_t number) override { posted.push_back(number); }
    // The row counts in the order the user sees, and the order list turns it into an entry: with
    // the order {2, 0, 3}, row 1 is entry 0. A null order means that the list is shown unmapped.
    bool loadFromListAccessor(int32_t deck, const SmartPtr<ContentList>& list, const std::vector<int32_t>* order,
                              int32_t row) override
    {
        // What the engine does with it: its accessor over the list.
        RefPtr<ContentListAccessorBase> accessor(new ContentListAccessorBase(nullptr));
        accessor->setList(list, order, true);
        // The entry is resolved while the accessor still has its list, so the tests compare the
        // entry itself and need not repeat the row arithmetic.
        loads.push_back({deck, accessor->entryAtRow(row), true});
        accessor->detach();
        return true;
    }
    bool loadEntryIntoDeck(int32_t deck, const SmartPtr<ContentEntry>& entry) override
    {
        // Recorded with throughAccessor false, which is how the tests tell this route from the one
        // above when both load the same entry.
        loads.push_back({deck, entry, false});
        return true;
    }
    bool loadEntryIntoPreview(const SmartPtr<ContentEntry>& entry) override
    {
        // The preview player has no deck number, so -1 stands for it; the decks in these tests are
        // 0 to 3.
        loads.push_back({-1, entry, false});
        return true;
    }
    // Empty until a test assigns a list, so the state of having no recordings list is the starting
    // point of every test.
    SmartPtr<ContentList> recordingsList() override { return recordings; }

    struct Load {
        int32_t deck;
        SmartPtr<ContentEntry> entry;
        bool throughAccessor;
    };
    ControlManager& controls;
    std::vector<int32_t> posted;
    std::vector<Load> loads;
    SmartPtr<ContentList> recordings;
};

// A form with a tree: what reaches it.
class FormWithTree : public BrowserFormBase {
public:
    using BrowserFormBase::BrowserFormBase;
    // False unless a test sets the flag, so the tree steps have nowhere to go by default.
    bool hasTree() const override { return tree; }
    // Keeps the id and value of what arrives, drops the channel, and reports the command as
    // carried out.
    bool runFormCommand(int32_t id, int32_t, int32_t value) override
    {
        reached.push_back({id, value});
        return true;
    }
    bool runApplicationCommand(int32_t number) override
    {
        ran.push_back(number);
        return true;
    }
    // Copies the location ids out at the time of the call, so the record stays valid whatever
    // later happens to the list. A null list is recorded as an empty set of ids, and a row without
    // an entry is skipped.
    bool editTracksOf(const SmartPtr<ContentList>& list) override
    {
        std::vector<uint32_t> ids;
        for (int32_t row = 0; list && row < list->rowCount(); ++row)
            if (SmartPtr<ContentEntry> entry = list->getEntry(row)) ids.push_back(entry->getLocationId());
        edited.push_back(ids);
        return true;
    }
    bool tree = false;
    std::vector<std::pair<int32_t, int32_t>> reached;
    std::vector<int32_t> ran;
    std::vector<std::vector<uint32_t>> edited;
};

// Fixture with a five-track collection, the registered commands, a recording host and one form
// that owns the commands. A test selects entries, calls press() and then looks at what the host or
// the form recorded and whether the control's value went back to 0.
class BrowserCommandHandling : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        // The controls and the host must be in place before the form gets its list page below,
        // because that is the step that makes the form the owner that listens to the commands.
        registerBrowserControls(controls);
        BrowserFormBase::setCommandHost(&host);
        addTracks({{"t0", "A"}, {"t1", "B"}, {"t2", "C"}, {"t3", "D"}, {"t4", "E"}});
        show(nullptr, 4);
        form = std::make_unique<FormWithTree>(&engine);
        form->setListPage(control.get());
        // Kind 1 is one of the nodes whose entries load through the list accessor; tests that need
        // another route change the kind.
        form->setCurrentNodeKind(1);
        // The collection node's own list, as the browser shows it.
        form->setCurrentList(collection, 4);
    }
    void TearDown() override
    {
        // The form goes first, while the controls it listens to and the host still exist. The host
        // pointer is static and would otherwise outlast this fixture's host, so it is cleared
        // next, before the base class takes the collection down.
        form.reset();
        BrowserFormBase::setCommandHost(nullptr);
        CollectionOnDisk::TearDown();
    }
    // A press as a mapping makes it, then the GUI tick's sink pass.
    void press(int32_t id, int32_t channel = 0, int32_t value = 1)
    {
        // The default value of 1 fires a trigger, while the step commands take a signed amount.
        // The sink pass follows at once, so a value of 0 after press() means that the form handled
        // the command and took it back.
        controls.control(id)->setValue(channel, ControlValue::fromInt(value), true);
        tick();
    }
    // Runs a single sink pass. Called without a new press, it shows whether the form's own reset
    // to 0 is mistaken for another command.
    void tick() { controls.notifySinks(1, ControlChange::SinkFlag1); }
    void select(std::initializer_list<int32_t> entries)
    {
        // Cleared first, so the selection is exactly the given entries and an empty list selects
        // nothing. The numbers are indices into the collection, not shown rows, and they differ
        // once a filter is on.
        manager->clearListSelection(collection->getPath());
        for (int32_t e : entries) manager->setListSelection(collection->getPath(), e, true);
    }
    int32_t valueOf(int32_t id, int32_t channel = 0) { return controls.control(id)->currentValue(channel).toInt(); }
    // Entries are compared by location id. The index is the position in addTracks, which is also
    // the entry's index in the collection: keyOf(4) belongs to "t4".
    uint32_t keyOf(size_t track) const { return tracks[track]->getLocationId(); }

    // Declared before the host, which keeps a reference to it, and before the form, so that
    // members are also destroyed in the safe order: form, host, controls.
    ControlManager controls;
    RecordingHost host{controls};
    std::unique_ptr<FormWithTree> form;
};

// Presses each command of the table alone. Different commands may share a number: "Tree Delete"
// (3336) and "Tree Delete Playlist" (3374) both post 13018.
TEST_F(BrowserCommandHandling, EachCommandOfTheApplicationTablePostsItsNumberOnceAndIsTakenBack)
{
    const std::pair<int32_t, int32_t> posts[] = {
        {3077, 13008}, {3078, 13020}, {3172, 13011}, {3211, 13016}, {3227, 13082}, {3224, 13017}, {3225, 13077},
        {3226, 13078}, {3336, 13018}, {3213, 13045}, {3338, 13046}, {3216, 13009}, {3340, 13010}, {3343, 13004},
        {3466, 13021}, {3465, 13022}, {3345, 13005}, {3346, 13006}, {3348, 13007}, {3367, 13088}, {3368, 13087},
        {3341, 13085}, {3342, 13086}, {3349, 13014}, {3353, 13015}, {3357, 13035}, {3358, 13036}, {3373, 13012},
        {3374, 13018}, {3375, 13080}, {3376, 13081}, {3377, 13500}, {3215, 13048}, {3339, 13049},
    };
    for (const auto& [id, number] : posts) {
        // Emptied for each row, so the comparison below proves that this press posted one number
        // and nothing else.
        host.posted.clear();
        press(id);
        EXPECT_EQ(host.posted, std::vector<int32_t>{number}) << id;
        EXPECT_EQ(valueOf(id), 0) << id << ": the trigger is taken back";
        EXPECT_TRUE(isBrowserApplicationCommand(number)) << number;
        // Taking the trigger back is itself a change of value, and this extra pass delivers it;
        // the count must stay at 1.
        tick();
        EXPECT_EQ(host.posted.size(), 1u) << id << ": the reset is no second press";
    }
    EXPECT_FALSE(isBrowserApplicationCommand(13019)) << "the collection's store is the application's own";
}

TEST_F(BrowserCommandHandling, WithoutAShownListOnlyTheTreeAndDialogCommandsAct)
{
    // Only the page loses its list. The form is still the owner and keeps listening, so what
    // follows is its decision and not a missing listener.
    control->setList(nullptr, nullptr, 0);
    ASSERT_FALSE(form->showsList());
    press(3211);
    press(3077);
    press(3076, 0);
    EXPECT_TRUE(host.posted.empty());
    EXPECT_TRUE(host.loads.empty());
    EXPECT_EQ(valueOf(3211), 0) << "ignored, yet taken back";
    EXPECT_EQ(valueOf(3076, 0), 0) << "Load Selected with no list: nothing, but taken back";
    for (int32_t id : {3341, 3342, 3349, 3353, 3357, 3358, 3373, 3374, 3375, 3376, 3377}) press(id);
    // Nothing was posted before these presses, so the record holds exactly their numbers, in the
    // order they were pressed.
    EXPECT_EQ(host.posted,
              (std::vector<int32_t>{13085, 13086, 13014, 13015, 13035, 13036, 13012, 13018, 13080, 13081, 13500}));
    // A step that could not act keeps its value.
    press(3200, 0, 5);
    // Unlike the triggers above, which go back to 0 even when ignored, a step is reset only after
    // it has acted.
    EXPECT_EQ(valueOf(3200), 5);
}

TEST_F(BrowserCommandHandling, EditingNeedsTheEditableListAndAnExplorerFolderOpensTheFolderMode)
{
    // On this kind of node "List Edit" posts 13047 in place of the 13048 it posts for the
    // collection.
    form->setCurrentNodeKind(15);
    press(3215);
    EXPECT_EQ(host.posted, std::vector<int32_t>{13047});
    host.posted.clear();
    // The same list shown again with 0 where SetUp passes 4; without that flag neither edit
    // command posts, although the node is still of kind 15.
    show(nullptr, 0);
    press(3215);
    press(3339);
    EXPECT_TRUE(host.posted.empty()) << "a list that does not allow editing";
    EXPECT_EQ(valueOf(3215), 0);
}

TEST_F(BrowserCommandHandling, AValueOfZeroTheTreePlayAndAChannelBeyondTheControlAreIgnored)
{
    // A marked 0 (what the resets send) does nothing.
    controls.control(3211)->markChannelChanged(0);
    tick();
    EXPECT_TRUE(host.posted.empty());
    // "Tree Play" has no listener: its value stays.
    EXPECT_EQ(controls.control(3365)->sinkCount(), 0u);
    press(3365);
    // With no sink there is nobody to take the press back, so the 1 remains.
    EXPECT_EQ(valueOf(3365), 1);
    // Channel 9 of a four-channel command.
    Control& load = *controls.control(3076);
    // The control refuses the channel, so the form is called directly below to reach its own
    // check.
    EXPECT_FALSE(load.setValue(9, ControlValue::fromInt(1), true));
    form->onControlChanged(load, 9, ControlValue::fromInt(1));
    // The first direct call could have done nothing merely because no entry was selected. With
    // entry 0 selected, only the channel can be the reason that nothing loads.
    select({0});
    form->onControlChanged(load, 9, ControlValue::fromInt(1));
    EXPECT_TRUE(host.loads.empty());
    // Pressed but not carried out by the browser: taken back all the same.
    for (int32_t id : {3082, 3083, 3356}) {
        press(id);
        EXPECT_EQ(valueOf(id), 0) << id;
    }
}

TEST_F(BrowserCommandHandling, TheListSelectionMovesToTheTopAndTheBottomAndStepsWithTheValue)
{
    select({2});
    // The sign picks the end: -1 goes to the first entry and 1 to the last, wherever the selection
    // stands.
    press(3202, 0, -1);
    EXPECT_EQ(collection->firstSelected(), 0);
    EXPECT_EQ(valueOf(3202), 0) << "a step that acted is set back to 0";
    press(3202, 0, 1);
    EXPECT_EQ(collection->firstSelected(), 4);
    // Here the value is a distance: from entry 4, a step of -2 lands on entry 2.
    press(3200, 0, -2);
    EXPECT_EQ(collection->firstSelected(), 2);
    press(3206);
    for (int32_t e = 0; e < 5; ++e) EXPECT_TRUE(collection->isSelected(e)) << e;
}

TEST_F(BrowserCommandHandling, TheTreeStepsReachTheTreeOnlyWhenThereIsOneAndOnlyTheirOwnValues)
{
    press(3328, 0, 1);
    EXPECT_EQ(valueOf(3328), 1) << "no tree: the step keeps its value";
    EXPECT_TRUE(form->reached.empty());
    form->tree = true;
    // Clears the 1 that the ignored step kept. The next press overwrites this 0 before any sink
    // pass, so the tree sees neither of them and its record starts with -1.
    controls.control(3328)->setValue(0, ControlValue::fromInt(0), true);
    press(3328, 0, -1);
    press(3329, 0, 2);
    EXPECT_EQ(form->reached, (std::vector<std::pair<int32_t, int32_t>>{{3328, -1}, {3329, 2}}));
    EXPECT_EQ(valueOf(3328), 0);
    EXPECT_EQ(valueOf(3329), 0);
}

TEST_F(BrowserCommandHandling, LoadSelectedLoadsTheFirstSelectedEntryIntoTheChannelsDeck)
{
    // Given in reverse on purpose: the first selected entry is the one with the lowest index, here
    // 1, not the one selected first.
    select({3, 1});
    press(3076, 2);
    ASSERT_EQ(host.loads.size(), 1u);
    EXPECT_EQ(host.loads[0].deck, 2) << "channel 2 is deck C";
    EXPECT_TRUE(host.loads[0].throughAccessor) << "the collection goes through the list accessor";
    ASSERT_TRUE(host.loads[0].entry);
    EXPECT_EQ(host.loads[0].entry->getLocationId(), keyOf(1));
    EXPECT_EQ(valueOf(3076, 2), 0);

    // Nodes the accessor does not walk: the entry alone.
    for (int32_t kind : {2, 4, 15, 16, 18}) {
        // The node kind alone decides the route. The selection stays as it was, so entry 1 must
        // load each time and only throughAccessor differs between the two loops.
        host.loads.clear();
        form->setCurrentNodeKind(kind);
        press(3076, 0);
        ASSERT_EQ(host.loads.size(), 1u) << kind;
        EXPECT_FALSE(host.loads[0].throughAccessor) << kind;
        EXPECT_EQ(host.loads[0].entry->getLocationId(), keyOf(1)) << kind;
    }
    for (int32_t kind : {1, 3, 5, 7, 9, 12, 13, 14}) {
        host.loads.clear();
        form->setCurrentNodeKind(kind);
        press(3076, 1);
        ASSERT_EQ(host.loads.size(), 1u) << kind;
        EXPECT_TRUE(host.loads[0].throughAccessor) << kind;
    }
    host.loads.clear();
    press(kPreviewLoadSelected, 0);
    ASSERT_EQ(host.loads.size(), 1u);
    EXPECT_EQ(host.loads[0].deck, -1) << "the preview player";
    EXPECT_EQ(valueOf(kPreviewLoadSelected), 0);

    // Nothing selected: nothing loads, the press is taken back.
    host.loads.clear();
    // An empty selection must not fall back to the first row or to the entry loaded before.
    select({});
    press(3076, 0);
    EXPECT_TRUE(host.loads.empty());
    EXPECT_EQ(valueOf(3076, 0), 0);
}

TEST_F(BrowserCommandHandling, UnderAFilterLoadSelectedLoadsTheSelectedEntryNotTheEntryShownAtItsIndex)
{
    // The filter shows entries 2, 0 and 3, in that order.
    const std::vector<uint32_t> rows{2, 0, 3};
    show(&rows, 4);
    ASSERT_TRUE(control->mappingInUse());
    // Entry 0 is on row 1. Handing the entry's index to the accessor as a row would load entry 2,
    // so the selection has to be translated through the mapping first.
    select({0});
    press(3076, 0);
    ASSERT_EQ(host.loads.size(), 1u);
    ASSERT_TRUE(host.loads[0].entry);
    EXPECT_EQ(host.loads[0].entry->getLocationId(), keyOf(0)) << "the accessor's row 0 shows entry 2";

    // A selection the filter hides is nothing the user chose to see.
    host.loads.clear();
    // Entry 1 is selected in the collection but has no row in the mapping, so there is no row to
    // load.
    select({1});
    press(3076, 0);
    EXPECT_TRUE(host.loads.empty());
}

// "List Select All" while the rows of a search are still being mapped (a
// double click right after the node was chosen): once the mapping is shown,
// exactly its rows are selected, not the rows of the list shown before it.
TEST_F(BrowserCommandHandling, SelectAllDuringTheMappingSelectsTheRowsItShows)
{
    select({});
    // Starts the mapping without showing it: the page keeps its old rows until applyMapping()
    // succeeds.
    ASSERT_TRUE(form->applySearch(u"t2"));
    // The mapping may already be finished by now, so either state will do; in both the new rows
    // are not shown yet.
    ASSERT_TRUE(form->isFiltering() || form->isMappingReady());
    press(BrowserCommands::kListSelectAll);
    EXPECT_EQ(collection->firstSelected(), -1) << "nothing is selected before the rows are there";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls until the finished mapping is taken over by the page. The deadline turns a mapping
    // that never arrives into a failure at the next check instead of a hang.
    while (!form->applyMapping() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(control->mappingInUse());
    ASSERT_EQ(control->rowMapping(), (std::vector<uint32_t>{2}));
    // The postponed selection must cover entry 2 only. Selecting at the time of the press would
    // have marked all five entries of the unfiltered list.
    for (int32_t row = 0; row < 5; ++row) EXPECT_EQ(collection->isSelected(row), row == 2) << row;
    // With nothing being mapped it selects at once.
    ASSERT_TRUE(!form->isFiltering() && !form->isMappingReady());
    select({});
    press(BrowserCommands::kListSelectAll);
    EXPECT_TRUE(collection->isSelected(2));
    form->onQuit();
}

TEST_F(BrowserCommandHandling, LoadLastRecordingTakesTheRecordingsLastEntryAndNothingWithoutOne)
{
    // Goes through the three states of the recordings list in turn: none, present but empty, and
    // filled.
    press(3084, 1);
    EXPECT_TRUE(host.loads.empty()) << "no recordings list";
    SmartPtr<ContentCollectionMgr> empty = ContentCollectionMgr::create(&engine, true);
    empty->setCollectionListEnabled(true);
    host.recordings = empty->getSharedMember();
    ASSERT_TRUE(host.recordings);
    press(3084, 1);
    EXPECT_TRUE(host.loads.empty()) << "an empty recordings list";
    EXPECT_EQ(valueOf(3084, 1), 0);
    // The collection stands in as the recordings list. Nothing is selected in it, so entry 4 can
    // only be found as the last one.
    host.recordings = collection;
    press(3084, 3);
    ASSERT_EQ(host.loads.size(), 1u);
    EXPECT_EQ(host.loads[0].deck, 3);
    EXPECT_EQ(host.loads[0].entry->getLocationId(), keyOf(4));
    // The host is a fixture member and lives past TearDown, so it gives up its reference to the
    // collection here.
    host.recordings.reset();
    empty->clear(false);
}

TEST_F(BrowserCommandHandling, EditLastRecordedTrackOpensTheEditorOnTheLastRecordingAloneAndNothingWithoutOne)
{
    press(3082);
    EXPECT_TRUE(form->edited.empty()) << "no recordings list";
    EXPECT_EQ(valueOf(3082), 0) << "taken back";
    host.recordings = collection;
    // Two entries other than the last are selected, so editing the selection by mistake would
    // record two ids instead of the one expected.
    select({1, 2});
    press(3082);
    ASSERT_EQ(form->edited.size(), 1u);
    EXPECT_EQ(form->edited[0], std::vector<uint32_t>{keyOf(4)}) << "the newest recording, not the selection";
    EXPECT_EQ(collection->firstSelected(), 1) << "the recordings' own selection stays the user's";
    EXPECT_EQ(valueOf(3082), 0);
    // Without a shown list it still acts: the recorder's button works
    // whatever the browser shows.
    control->setList(nullptr, nullptr, 0);
    // The recordings come from the host and not from the page, so the same track is edited again
    // and the record grows to two.
    press(3082);
    EXPECT_EQ(form->edited.size(), 2u);
    host.recordings.reset();
    form->onQuit();
}

TEST_F(BrowserCommandHandling, TheLastFormGivenAListPageOwnsTheCommandsUntilItGoes)
{
    EXPECT_EQ(BrowserFormBase::commandOwner(), form.get());
    SorvaneListControl otherPage;
    otherPage.setEngine(&engine);
    otherPage.setList(collection, nullptr, 4);
    {
        FormWithTree second(&engine);
        // Being given a list page is what moves the ownership; constructing the second form does
        // not.
        second.setListPage(&otherPage);
        // The first form is still on kind 1, which loads through the accessor. The different kind
        // here lets the load below show which form handled the press.
        second.setCurrentNodeKind(15);
        EXPECT_EQ(BrowserFormBase::commandOwner(), &second);
        // Two listeners would carry out each press twice, so the count must be 1 and not 2.
        EXPECT_EQ(controls.control(3211)->sinkCount(), 1u) << "the first owner no longer listens";
        select({4});
        press(3076, 0);
        ASSERT_EQ(host.loads.size(), 1u);
        EXPECT_FALSE(host.loads[0].throughAccessor) << "the second form's node decided";
    }
    // Ownership does not fall back to the first form, although that form still exists and has its
    // page.
    EXPECT_EQ(BrowserFormBase::commandOwner(), nullptr);
    EXPECT_EQ(controls.control(3211)->sinkCount(), 0u);
    press(3076, 0);
    // Still the one load made by the second form; the selection of entry 4 is unchanged, so only
    // the missing listener keeps a second from being added.
    EXPECT_EQ(host.loads.size(), 1u) << "no owner: nothing listens";
    otherPage.setList(nullptr, nullptr, 0);
}

} // namespace BrowserCommandsTest
