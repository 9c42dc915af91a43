// The browser form with the imported desktop library, on the program's own
// form resources and a library file of our own: the loading page while the
// library is read, its lists on the list page (read only) once it is, and
// "Refresh ITunes" pressed during a load and after it.

#include "Base/GUI/Browser/BrowserForm.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Database/ITunes/ITunesImportThread.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Controls/SplitterControl.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/Thread.h"
#include "tests/Base/Database/ITunes/ITunesImportSourceRig.h"
#include "tests/Base/GUI/Browser/BrowserFormsTestSupport.h"
#include "tests/Base/GUI/Browser/BrowserVolumesTestSupport.h"
#include "Base/GUI/Browser/SorvaneListControl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace ITunesImportRig;
using Hcy::GP::String;

// Serves the form from plain members. `collection` and `settings` are empty after construction, so
// SetUp fills both before a BrowserForm gets the engine. `app` and `settings` are raw pointers,
// and what they point to has to outlive the engine.
class LibraryBrowserEngine : public BrowserEngine {
public:
    explicit LibraryBrowserEngine(IAppBase* app) : app(app), accessor(new ContentListAccessorBase(app)) {}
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
    SettingsStore* settings = nullptr;
    RefPtr<ContentListAccessorBase> accessor;
};

// Installed as the getBrowserTreeAsyncId hook; the id does not depend on the app passed in.
uint32_t importTreeId(IAppBase*) { return BrowserStdTree::currentImportEventId(); }

// "Big" of many items over 300 tracks, read for a while; "Small" of three.
std::string slowLibrary()
{
    std::string tracks;
    for (int id = 1; id <= 300; ++id) tracks += track(id, located("t" + std::to_string(id)));
    std::string items = "<key>Playlist Items</key><array>";
    // The ids wrap so that each item names an existing track: i = 299 gives 300, i = 300 gives 1
    // again. 20000 items are 66 full rounds and 200 more, so ids 1 to 200 occur 67 times and the
    // others 66 times.
    for (int i = 0; i < 20000; ++i)
        items += "<dict><key>Track ID</key><integer>" + std::to_string(1 + i % 300) + "</integer></dict>";
    items += "</array>";
    // The row counts the tests expect come from here: 300 for the tracks, 3 for "Small".
    return library(tracks, playlist(str("Name", "Big") + items) + playlist(str("Name", "Small") + itemsOf({1, 2, 3})));
}

class BrowserFormLibraryTest : public ImportSourceFixture {
protected:
    void SetUp() override
    {
        ImportSourceFixture::SetUp();
        CollectionEngineHooks hooks;
        hooks.getSettings = &settingsOf;
        hooks.getCollectionMgr = &mainCollectionOf;
        hooks.getFileTypes = &importableTypesOf;
        hooks.getBrowserTreeAsyncId = &importTreeId;
        hooks.refreshBrowserFavourites = &refreshFavouritesOf;
        setCollectionEngineHooks(hooks);
        toolkit = std::make_unique<BrowserFormsTest::Toolkit>();
        // Both control types are registered before form->build() reads the form resources.
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::TabSubFormControl::registeredTypeName,
                                                &Hcy::TKL::TabSubFormControl::create);
        Hcy::TKL::registerControlTypeByFunction(&SplitterControl::registeredTypeName, &SplitterControl::create);
        // A failed ASSERT here leaves SetUp early and the test body is skipped, but TearDown still
        // runs; its resets accept pointers that were never filled.
        ASSERT_TRUE(toolkit->started);
        browserEngine = std::make_unique<LibraryBrowserEngine>(&engine);
        browserEngine->collection = manager;
        browserEngine->settings = &store;
        ASSERT_GT(BrowserCommands::registerBrowserControls(controls), 0u);
        // The library file and the setting naming its path are in place before the form is built;
        // no later step passes the path on.
        writeLibrary(slowLibrary(), "library.xml");
        store.setValue("Browser.Dir.ITunesMusic",
                       SettingValue(Hcy::GP::pathFromNative((tmp.path() / "library.xml").string())), true);
        form = std::make_unique<BrowserForm>(browserEngine.get());
        ASSERT_TRUE(form->build(&toolkit->resources));
        form->setSize(Hcy::TKL::Size{1018, 300});
        ASSERT_NE(form->tree(), nullptr);
    }
    // Takes things down in reverse: the form was given a raw pointer to browserEngine and was
    // built from the toolkit's resources, so it goes first. Leaving this to the members'
    // destructors would be too late, as they run after the base's TearDown.
    void TearDown() override
    {
        form.reset();
        browserEngine.reset();
        toolkit.reset();
        ImportSourceFixture::TearDown();
    }
    // "Refresh ITunes" pressed, as the engine's control tells the form.
    void refresh()
    {
        // The command is looked up in the fixture's own `controls`, where SetUp registered it, and
        // handed to the form directly with value 1.
        Control& command = *controls.control(BrowserCommands::kRefreshITunes);
        form->onControlChanged(command, 0, ControlValue::fromInt(1));
    }
    // Waits up to 120 seconds for both the finished flag and the end of the thread, then runs the
    // queued jobs on the calling thread, which delivers the completion to the tree. Returns false
    // if there is no import or the wait ran out; in the latter case the jobs have still been run.
    bool finish()
    {
        ITunesImportSource* import = form->tree()->iTunesImport();
        if (!import) return false;
        const bool ended = TestSupport::eventually(
            [&] { return import->finished.load() && import->thread && import->thread->isFinished(); },
            std::chrono::seconds(120));
        jobs->run();
        return ended;
    }
    BrowserComponentBase* loadingPage() const { return form->messageComponent(BrowserComponentBase::kLoadingForm); }

    // Not the manager the form gets from browserControls(), which is the engine's own member of
    // the same name.
    ControlManager controls;
    std::unique_ptr<BrowserFormsTest::Toolkit> toolkit;
    std::unique_ptr<LibraryBrowserEngine> browserEngine;
    std::unique_ptr<BrowserForm> form;
};

TEST_F(BrowserFormLibraryTest, TheLibraryShowsTheLoadingPageThenItsListsReadOnly)
{
    BrowserStdTree& tree = *form->tree();
    tree.selectPath(u"$ITUNES");
    ASSERT_TRUE(tree.iTunesImport() && tree.iTunesImport()->thread);
    // The completion is not delivered yet: the import still counts as
    // running for the form.
    if (tree.isITunesLoading()) {
        EXPECT_EQ(form->mainComponent(), loadingPage());
        EXPECT_FALSE(form->currentList());
    }
    ASSERT_TRUE(finish());
    // No tick is needed here: the jobs run by finish() have already switched the page.
    EXPECT_EQ(form->mainComponent(), form->pageList());
    ASSERT_TRUE(form->currentList());
    // The root shows one row per track, 300, not the 20000 items of "Big".
    EXPECT_EQ(form->currentList(), tree.iTunesImport()->allTracksList);
    EXPECT_EQ(form->currentList()->rowCount(), 300);
    // Tests the one bit, so other capabilities may be set beside it.
    EXPECT_NE(form->currentCapabilities() & BrowserControlsList::kReadOnly, 0u);

    const String small = String(u"$ITUNESPLAYLIST") + BrowserStdTree::kSeparator + u"Small";
    // Selected without another finish(): the playlist's list has to be there as soon as the
    // library is read.
    tree.selectPath(small);
    ASSERT_TRUE(form->currentList());
    EXPECT_EQ(form->currentList()->rowCount(), 3);
    EXPECT_EQ(form->currentNodeKind(), BrowserNodeType::ITunesPlaylist);
}

TEST_F(BrowserFormLibraryTest, RefreshDuringALoadAndAfterItReadsTheLibraryAgain)
{
    BrowserStdTree& tree = *form->tree();
    tree.selectPath(u"$ITUNES");
    // Fetched once and used across both refreshes, so the test relies on the tree keeping the same
    // source object while its thread is replaced.
    ITunesImportSource* import = tree.iTunesImport();
    ASSERT_TRUE(import && import->thread);
    // Pressed while the library is read: the load starts again and ends
    // with the whole library.
    refresh();
    ASSERT_TRUE(import->thread);
    // The flag must be down once refresh() has returned, since the new load runs on this same
    // source object.
    EXPECT_FALSE(import->aborted.load());
    EXPECT_EQ(tree.selectedPath(), String(u"$ITUNES"));
    ASSERT_TRUE(finish());
    ASSERT_TRUE(form->currentList());
    EXPECT_EQ(form->currentList()->rowCount(), 300);

    // Pressed on a playlist of the read library: the library is read again
    // and its root is selected (the playlist's node goes with the release).
    const String small = String(u"$ITUNESPLAYLIST") + BrowserStdTree::kSeparator + u"Small";
    tree.selectPath(small);
    refresh();
    EXPECT_EQ(tree.selectedPath(), String(u"$ITUNES"));
    ASSERT_TRUE(import->thread);
    EXPECT_EQ(tree.findNode(u"$ITUNES")->shownText(), String(u"iTunes (loading)"));
    // The path finds nothing between the refresh and the completion; after finish() the same path
    // must resolve again, to a newly made node.
    EXPECT_EQ(tree.lookupInfo(small), nullptr);
    ASSERT_TRUE(finish());
    EXPECT_NE(tree.lookupInfo(small), nullptr);
    ASSERT_TRUE(form->currentList());
    EXPECT_EQ(form->currentList()->rowCount(), 300);
}

// Adds drives and discs to the library fixture. The library file is still written, but the test
// here never selects it.
class BrowserFormAudioCdTest : public BrowserFormLibraryTest {
protected:
    void SetUp() override
    {
        BrowserFormLibraryTest::SetUp();
        machine.start(tmp.path() / "machine", &engine);
    }
    void TearDown() override
    {
        // The machine is stopped in two steps around the base's TearDown: its list while the form
        // still exists, the rest once form, engine and toolkit are gone.
        machine.stopList();
        BrowserFormLibraryTest::TearDown();
        machine.stop();
    }
    void rescan()
    {
        // The jobs are run straight after the scan, so a caller can look up or select the disc's
        // node on its next line.
        machine.rescan();
        jobs->run();
    }
    BrowserVolumesTest::Machine machine;
};

TEST_F(BrowserFormAudioCdTest, TheAudioCdNodeShowsTheDiscsTracksAndANewDiscsOnesLater)
{
    machine.setDrives({"sr0"});
    machine.cd.insert(u"/dev/sr0", 3);
    rescan();
    BrowserStdTree& tree = *form->tree();
    ASSERT_NE(tree.lookupInfo(u"$AUDIOCD0"), nullptr);
    tree.selectPath(u"$AUDIOCD0");
    EXPECT_EQ(form->currentNodeKind(), BrowserNodeType::AudioCd0);
    EXPECT_EQ(form->mainComponent(), form->pageList());
    ASSERT_TRUE(form->currentList());
    EXPECT_EQ(form->currentList()->getPath(), String(u"$AUDIOCD0"));
    EXPECT_EQ(form->currentList()->rowCount(), 3);
    // Listed as CD tracks: the list page shows them as such.
    EXPECT_EQ(form->currentCapabilities(), SorvaneListControl::makeListCapabilities(false, true, false, true, false));
    for (int32_t row = 0; row < 3; ++row) {
        // A missing entry and an entry that is no track both end as null, which the ASSERT catches
        // before the track is used.
        SmartPtr<ContentEntryTrack> track = form->currentList()->getEntry(row) ? form->currentList()->getEntry(row)->asTrack()
                                                                               : nullptr;
        ASSERT_TRUE(track);
        EXPECT_TRUE(track->isAudioCd());
    }

    // Another disc in the same drive: its tracks the next time it is shown.
    machine.cd.eject(u"/dev/sr0");
    rescan();
    EXPECT_EQ(tree.lookupInfo(u"$AUDIOCD0"), nullptr);
    // With its node gone the selection has moved to the collection, so the disc has to be selected
    // again below.
    EXPECT_EQ(tree.selectedPath(), String(u"$COLLECTION"));
    // Five tracks instead of three, so a list kept from the first disc would fail the row count.
    machine.cd.insert(u"/dev/sr0", 5);
    rescan();
    tree.selectPath(u"$AUDIOCD0");
    ASSERT_TRUE(form->currentList());
    EXPECT_EQ(form->currentList()->rowCount(), 5);
}

} // namespace
