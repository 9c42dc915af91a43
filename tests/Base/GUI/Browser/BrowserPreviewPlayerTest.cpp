// The preview player on the program's own form over a real collection:
// loading and unloading through the command host, the title as the engine
// reports the preview deck, drops of files and decks, and a report from
// another thread that only stores the entry.

#include "Base/GUI/Browser/BrowserPreviewPlayer.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/PreviewPlayerStripeForm.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DragDrop.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/SubFormControl.h"
#include "tests/Base/GUI/Browser/BrowserFormsTestSupport.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace TrackListTest;
using namespace Hcy::UIA;

// The engine's side: loads and unloads the preview deck and reports the
// deck's new entry the way the engine does (here at once, on the caller's
// thread, once the test asks).
class Host : public BrowserCommandHost {
public:
    ControlManager* browserControls() override { return controls; }
    void postBrowserCommand(int32_t) override {}
    // This and loadEntryIntoDeck refuse and write nothing to calls, so that string shows the
    // traffic of the preview deck alone.
    bool loadFromListAccessor(int32_t, const SmartPtr<ContentList>&, const std::vector<int32_t>*, int32_t) override
    {
        return false;
    }
    bool loadEntryIntoDeck(int32_t, const SmartPtr<ContentEntry>&) override { return false; }
    bool loadEntryIntoPreview(const SmartPtr<ContentEntry>& entry) override
    {
        calls += "load ";
        // Keeps the entry but reports nothing. The test calls engineReports itself, which leaves a
        // gap in which the player must show that it is loading.
        loaded = entry;
        return true;
    }
    SmartPtr<ContentEntry> previewEntry() override { return loaded; }
    bool unloadPreview() override
    {
        calls += "unload ";
        loaded.reset();
        return true;
    }
    SmartPtr<ContentList> recordingsList() override { return nullptr; }
    ControlManager* controls = nullptr;
    SmartPtr<ContentEntry> loaded;
    // Grows by one word and a space for each call, so comparing it with "load unload " checks the
    // order and the number of calls at once.
    std::string calls;
};

// Just enough of a player for a stripe to be made on it. It has no stream and stays at 0 seconds,
// so nothing it reports changes between two ticks.
class PreviewDeckPlayer : public TrackPlayer {
public:
    PreviewDeckPlayer() : TrackPlayer(nullptr, ReaderOption::Track) {}
    int32_t load(const SmartPtr<ContentCollectionMgr>&, uint32_t) override { return 1; }
    double positionSeconds() const override { return 0.0; }
    double trackLengthSeconds() const override { return 0.0; }
    bool hasStream() const override { return false; }
    Playhead playhead() const override { return {}; }
};

// The application hands the browser one object that is both the browser's
// and the panels' engine; the preview deck's player comes from the latter.
class Engine : public BrowserEngine, public PanelEngine {
public:
    ControlManager* panelControls() override { return &controls; }
    Hcy::TKL::ResourceManager* panelResources() override { return resources; }
    CallbackSink* panelEngineSinks() override { return &sinks; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return collection; }
    bool loadDroppedFile(int32_t, const Hcy::GP::FileName&) override { return false; }
    bool loadDroppedFileIntoSlot(int32_t, int32_t, const Hcy::GP::FileName&) override { return false; }
    bool hasMixerDeck() override { return true; }
    std::shared_ptr<TrackPlayer> panelTrackPlayer(int32_t deck) override
    {
        // Noted before the answer, so that a request for a wrong deck shows up even though it gets
        // null.
        playerAsks.push_back(deck);
        return deck == 4 ? previewPlayer : nullptr;
    }
    Hcy::TKL::ResourceManager* resources = nullptr;
    // Null until a test sets it, which plays a browser that is up before the preview deck has its
    // player.
    std::shared_ptr<TrackPlayer> previewPlayer;
    std::vector<int32_t> playerAsks;

    IAppBase* browserAppBase() override { return app; }
    ControlManager* browserControls() override { return &controls; }
    SmartPtr<ContentCollectionMgr> browserCollection() override { return collection; }
    ContentListAccessorBase* browserListAccessor() override { return nullptr; }
    SettingsStore* browserSettings() override { return nullptr; }
    CallbackSink* browserEngineSinks() override { return &sinks; }
    LayoutManager* browserLayouts() override { return nullptr; }
    IAppBase* app = nullptr;
    // The browser's and the panels' side both hand out this manager, as they do the sinks below,
    // so a value set through one is seen through the other.
    ControlManager controls;
    SmartPtr<ContentCollectionMgr> collection;
    CallbackSink sinks;
};

// One dragged object as a drop target sees it. An event points to the reader inside, so the offer
// must outlive the events it gives out. Each call of event starts afresh with copy, move and link
// allowed, and the target writes its pick into chosenEffect.
class Offer {
public:
    explicit Offer(const ClipBoardFormat& format)
        : m_object(std::make_shared<DETAIL::DirectDataObject>(format)), m_reader(m_object)
    {
    }
    DragDropEvent event()
    {
        DragDropEvent e;
        e.data = &m_reader;
        e.allowedEffects = DropEffectCopy | DropEffectMove | DropEffectLink;
        return e;
    }

private:
    // Declared before the reader because the reader is built from it, and members are built in the
    // order of their declaration.
    std::shared_ptr<DataObject> m_object;
    DataObjectReader m_reader;
};

class PreviewTest : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        addTracks({{"Night", "Blue"}, {"Day", "Red"}});
        show();
        browser.setListPage(control.get());
        browser.setCurrentList(collection, 0);
        browserEngine.app = &engine;
        browserEngine.collection = manager;
        // A deck dropped on another is written into this control, in the cell of the receiving
        // deck; the preview uses cell 4. The value is the source deck, and -1, which the cells
        // start with, stands for none.
        browserEngine.controls.add(std::make_unique<::Control>(&browserEngine.controls, u"Duplicate Deck", 2400, 5, 3,
                                                               ControlValue::fromInt(-1), ControlValue::fromInt(4),
                                                               ControlValue::fromInt(-1)),
                                   ControlManager::kUIList);
        host.controls = &browserEngine.controls;
        toolkit = std::make_unique<BrowserFormsTest::Toolkit>();
        ASSERT_TRUE(toolkit->started);
        browserEngine.resources = &toolkit->resources;
        // The toolkit makes controls by their registered type name, so the waveform has to be
        // known before a form whose resource holds one is loaded.
        Hcy::TKL::registerControlTypeByFunction(&WaveformControl::registeredTypeName, &WaveformControl::create);
        player = std::make_unique<BrowserPreviewPlayer>();
        ASSERT_TRUE(toolkit->load(*player, 27));
        player->setContext(&browserEngine, &browser);
        // Hands over the sinks, through which engineReports later reaches the player.
        player->attach(&engine, &browser, &host, &browserEngine.sinks, manager);
        player->activate();
    }
    void TearDown() override
    {
        // The player goes before the toolkit, the browser and the collection, because it was given
        // pointers to them.
        player.reset();
        toolkit.reset();
        browser.onQuit();
        CollectionOnDisk::TearDown();
    }
    // What the engine does once the preview deck holds the entry.
    void engineReports(const SmartPtr<ContentEntry>& entry)
    {
        // The sinks are kept as void pointers, so the cast names the interface they are called
        // through. The call runs on the caller's thread, which lets a test play the engine from a
        // thread of its own.
        browserEngine.sinks.notify(
            [&](void* sink) { static_cast<IAppBaseSink*>(sink)->onDeckTrackChanged(4, entry.get()); });
    }
    SmartPtr<ContentEntry> entry(size_t i) { return SmartPtr<ContentEntry>(tracks[i].get()); }

    BrowserFormBase browser{&engine};
    Engine browserEngine;
    Host host;
    std::unique_ptr<BrowserFormsTest::Toolkit> toolkit;
    std::unique_ptr<BrowserPreviewPlayer> player;
};

TEST_F(PreviewTest, TheSameTrackTwiceLoadsThenUnloadsAndTheTitleFollowsTheEngine)
{
    EXPECT_EQ(player->titleText(), String());
    ASSERT_TRUE(player->previewEntry(entry(0)));
    EXPECT_EQ(host.calls, "load ");
    EXPECT_EQ(player->titleText(), String(u"Loading...")) << "until the engine reports";
    // A tick without a report must not end the loading state.
    player->onTick();
    EXPECT_EQ(player->titleText(), String(u"Loading..."));
    // A report of another deck changes nothing.
    browserEngine.sinks.notify([&](void* sink) { static_cast<IAppBaseSink*>(sink)->onDeckTrackChanged(1, tracks[1].get()); });
    player->onTick();
    EXPECT_EQ(player->titleText(), String(u"Loading..."));
    engineReports(host.loaded);
    // The report alone leaves the title as it was; the tick takes it over. The tracks are given as
    // title and artist, so {"Night", "Blue"} reads "Blue - Night".
    player->onTick();
    EXPECT_EQ(player->titleText(), String(u"Blue - Night"));
    EXPECT_FALSE(player->isLoading());

    // Asking for the track the deck already holds works as a switch and empties the deck, and the
    // title goes at once, without a tick.
    ASSERT_TRUE(player->previewEntry(entry(0)));
    EXPECT_EQ(host.calls, "load unload ");
    EXPECT_EQ(player->titleText(), String());
    ASSERT_TRUE(player->previewEntry(entry(1)));
    EXPECT_EQ(host.calls, "load unload load ");
}

TEST_F(PreviewTest, TheCommandLoadsTheSelectedTrackThroughThePlayer)
{
    // Set for the class and not for one form, and it points into this fixture, so the test takes
    // it out again at its end.
    BrowserFormBase::setCommandHost(&host);
    ASSERT_TRUE(manager->setListSelection(collection->getPath(), 1, true));
    // The base form without a player loads through the host; a second
    // request through the player unloads.
    EXPECT_TRUE(browser.loadSelectedIntoPreview());
    EXPECT_EQ(host.calls, "load ");
    EXPECT_TRUE(player->previewEntry(host.loaded));
    EXPECT_EQ(host.calls, "load unload ");
    BrowserFormBase::setCommandHost(nullptr);
}

TEST_F(PreviewTest, ATrackOutsideTheCollectionJoinsItBeforeItLoads)
{
    const std::string file = (folder / "outside.wav").string();
    // A real file with a few samples, since the track has to be taken into the collection from
    // disk.
    TestSupport::StereoSamples samples(2 * 441, 0.1f);
    ASSERT_TRUE(TestSupport::writeWav16(file, samples, 44100));
    Offer offer(FileListClipBoardFormat({Hcy::GP::FileName(W(file))}));
    DragDropEvent over = offer.event();
    EXPECT_TRUE(player->dragOver(over));
    EXPECT_EQ(over.chosenEffect, DropEffectCopy);
    // A fresh event, so the drop cannot lean on the effect chosen while dragging over.
    DragDropEvent drop = offer.event();
    ASSERT_TRUE(player->drop(drop));
    EXPECT_EQ(host.calls, "load ");
    ASSERT_TRUE(host.loaded);
    // The host received an entry with an id the collection knows, so the track was added before
    // the load was asked for.
    EXPECT_TRUE(manager->containsEntry(host.loaded->getLocationId())) << "committed first";
    EXPECT_EQ(host.loaded->getLocation().fullPath(), W(file));
}

TEST_F(PreviewTest, ADeckDroppedIsCopiedIntoThePreviewAndItsOwnDeckIsRefused)
{
    // The offers below get the addresses of these two, so they have to live to the end of the
    // test.
    DuplicateDeckDragDropData deckB(1), ownDeck(4);
    Offer fromB(InternalClipBoardFormat(&deckB, nullptr));
    DragDropEvent over = fromB.event();
    EXPECT_TRUE(player->dragOver(over));
    // A deck is taken as a link, whereas a dropped file is taken as a copy.
    EXPECT_EQ(over.chosenEffect, DropEffectLink);
    DragDropEvent drop = fromB.event();
    ASSERT_TRUE(player->drop(drop));
    EXPECT_EQ(browserEngine.controls.control(2400)->currentValue(4).toInt(), 1) << "the preview's cell takes deck B";
    EXPECT_EQ(browserEngine.controls.control(2400)->currentValue(0).toInt(), -1) << "no other deck is touched";

    Offer fromSelf(InternalClipBoardFormat(&ownDeck, nullptr));
    DragDropEvent selfOver = fromSelf.event();
    EXPECT_FALSE(player->dragOver(selfOver));
    EXPECT_EQ(selfOver.chosenEffect, DropEffectNone);
    DragDropEvent selfDrop = fromSelf.event();
    EXPECT_FALSE(player->drop(selfDrop));
    // Neither drop reached the host: the accepted one went through the control, and the refused
    // one did nothing.
    EXPECT_EQ(host.calls, "");
}

TEST_F(PreviewTest, AReportFromAnotherThreadOnlyStoresTheEntry)
{
    ASSERT_TRUE(player->previewEntry(entry(0)));
    std::thread engineThread([&] { engineReports(host.loaded); });
    // Joined before anything is checked, so the reads below cannot race with the report.
    engineThread.join();
    EXPECT_EQ(player->titleText(), String(u"Loading...")) << "the form is not touched off the GUI thread";
    // The entry is already stored while the title still says that it is loading; the tick on this
    // thread brings the two together.
    EXPECT_TRUE(player->currentEntry());
    player->onTick();
    EXPECT_EQ(player->titleText(), String(u"Blue - Night"));
}

TEST_F(PreviewTest, AnEditOfThePreviewedTrackUpdatesTheTitle)
{
    ASSERT_TRUE(player->previewEntry(entry(0)));
    engineReports(host.loaded);
    player->onTick();
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(tracks[0]->getLocationId());
    copy->asTrack()->setTitle(u"Midnight");
    ASSERT_TRUE(manager->commitChange(copy, 0));
    // The engine does not report again here, so the new title can come from the committed change
    // alone.
    player->onTick();
    EXPECT_EQ(player->titleText(), String(u"Blue - Midnight"));
}

TEST_F(PreviewTest, ADropOfAnEntryBeingDeletedLoadsNothingStale)
{
    const uint32_t id = tracks[1]->getLocationId();
    // Taken before the removal, so the test still holds an entry whose id the collection no longer
    // knows.
    SmartPtr<ContentEntry> doomed = manager->lookupEntryCopy(id);
    ASSERT_TRUE(manager->removeEntry(id));
    // Loading the dead copy commits it back: the preview plays a track the
    // collection holds, never a dangling one.
    player->loadIntoPreview(doomed);
    // Loading nothing is accepted as well; if something was loaded, the collection must hold it.
    if (host.loaded) { EXPECT_TRUE(manager->containsEntry(host.loaded->getLocationId())); }
    EXPECT_FALSE(player->previewEntry(SmartPtr<ContentEntry>()));
}

TEST_F(PreviewTest, TheStripeAppearsInWidgetNineOnceThePreviewDeckHasAPlayerAndNeverWarnsOfTheEnd)
{
    // Hides the fixture's host within this test: here it is the control that holds the stripe, not
    // the command host.
    auto* host = dynamic_cast<Hcy::TKL::SubFormControl*>(player->findControl(BrowserPreviewPlayer::KeyStripe));
    ASSERT_NE(host, nullptr) << "the preview form has its stripe's host";
    EXPECT_EQ(player->stripe(), nullptr) << "no player yet: no stripe";
    player->onTick();
    EXPECT_EQ(player->stripe(), nullptr);
    // Shows that the tick did ask, so the loop below does not pass merely because there was
    // nothing to look at.
    EXPECT_FALSE(browserEngine.playerAsks.empty());
    for (int32_t deck : browserEngine.playerAsks) EXPECT_EQ(deck, 4) << "only the preview deck's player is asked for";

    // The engine makes the preview deck's player after the browser is up:
    // the next tick makes the stripe on it.
    browserEngine.previewPlayer = std::make_shared<PreviewDeckPlayer>();
    player->onTick();
    PreviewPlayerStripeForm* stripe = player->stripe();
    ASSERT_NE(stripe, nullptr);
    EXPECT_EQ(host->hostedForm(), stripe);
    EXPECT_EQ(stripe->player(), browserEngine.previewPlayer.get());
    EXPECT_EQ(stripe->deck(), 4);
    EXPECT_EQ(stripe->kind(), int32_t(DeckWaveDisplayBase::KindStripe));
    ASSERT_NE(stripe->waveform(), nullptr) << "the stripe resource holds the waveform";
    EXPECT_FALSE(stripe->warningEnabled()) << "the preview never blinks its end";
    EXPECT_EQ(stripe->markerPicture(), 259u) << "variant 0's marker sheet";
    const Hcy::UIA::Rect r = host->getRect();
    // The stripe fills its host's rectangle exactly.
    EXPECT_EQ(stripe->getSize().width, r.right - r.left);
    EXPECT_EQ(stripe->getSize().height, r.bottom - r.top);
    player->onTick();
    EXPECT_EQ(player->stripe(), stripe) << "made once";
    // An empty preview's stripe rests between ticks as a deck's does: once
    // what the first ticks left is painted, a tick repaints it no more (it
    // was repainted 50 times a second in an idle window).
    WaveformControl* waveform = stripe->waveform();
    // Validating clears the dirty mask, so whatever is set afterwards was set by this one tick.
    const auto tickDirties = [&] {
        waveform->validate();
        player->onTick();
        return waveform->dirtyMask() != 0;
    };
    // The results of these two are dropped: the first ticks after the stripe is made may still
    // have something to paint, and the rule holds for the ticks that follow.
    tickDirties();
    tickDirties();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(tickDirties()) << "tick " << i;
    // The player goes with its stripe hosted: the host lets it go first.
    player.reset();
    // One owner is left, the engine's own member, so nothing in the stripe or the player still
    // holds on to the deck's player.
    EXPECT_EQ(browserEngine.previewPlayer.use_count(), 1) << "the stripe held the deck's player and let it go";
}

} // namespace
