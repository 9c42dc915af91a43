// The browser form with the Explorer branch, on the program's own form
// resources and a music folder of our own WAV files: a selected folder
// shows the loading page while the list loader reads it and then its audio
// files; a playlist file in it shows its entries; the same folder again
// is not read again, "Refresh Explorer Folder Content" reads it anew.

#include "Base/GUI/Browser/BrowserForm.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/ListLoaderThread.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Controls/SplitterControl.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/Base/Database/ITunes/ITunesImportSourceRig.h"
#include "tests/Base/GUI/Browser/BrowserFormsTestSupport.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace ITunesImportRig;
using Hcy::GP::String;
namespace fs = std::filesystem;

class ExplorerBrowserEngine : public BrowserEngine {
public:
    explicit ExplorerBrowserEngine(IAppBase* app) : app(app), accessor(new ContentListAccessorBase(app)) {}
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

uint32_t importTreeId(IAppBase*) { return BrowserStdTree::currentImportEventId(); }
// Every audio type the program reads (WAV among them).
const Hcy::GP::FileTypeGroup* audioTypes(IAppBase*)
{
    return Hcy::GP::FileTypeGroup::byIndex(Hcy::GP::FileTypeGroup::AudioFiles);
}

// A playlist file of the collection format: its own collection of the
// tracks and one playlist "Set" of two of them.
void writePlaylistFile(const fs::path& file, const fs::path& music, const std::vector<std::string>& tracks)
{
    std::string dir;
    for (char c : music.string() + "/") dir += c == '/' ? std::string("//") : std::string(1, c);
    std::ofstream out(file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
        << "<KXL VERSION=\"14\"><HEAD COMPANY=\"Halcyra\" PROGRAM=\"Sorvane\"></HEAD>\n"
        << "<MUSICFOLDERS></MUSICFOLDERS>\n<COLLECTION ENTRIES=\"" << tracks.size() << "\">\n";
    for (const std::string& track : tracks)
        out << "<ENTRY TITLE=\"" << track << "\" ARTIST=\"Test\"><LOCATION DIR=\"" << dir << "\" FILE=\"" << track
            << ".wav\" VOLUME=\"\"></LOCATION></ENTRY>\n";
    out << "</COLLECTION>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"1\">\n"
        << "<NODE TYPE=\"PLAYLIST\" NAME=\"Set\"><PLAYLIST ENTRIES=\"" << tracks.size() << "\" TYPE=\"LIST\">";
    for (const std::string& track : tracks)
        out << "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" << dir << track << ".wav\"/></ENTRY>";
    out << "</PLAYLIST></NODE>\n</SUBNODES></NODE>\n</PLAYLISTS>\n</KXL>\n";
}

class BrowserFormExplorerTest : public ImportSourceFixture {
protected:
    void SetUp() override
    {
        ImportSourceFixture::SetUp();
        CollectionEngineHooks hooks;
        hooks.getSettings = &settingsOf;
        hooks.getCollectionMgr = &mainCollectionOf;
        hooks.getFileTypes = &audioTypes;
        hooks.getBrowserTreeAsyncId = &importTreeId;
        hooks.refreshBrowserFavourites = &refreshFavouritesOf;
        setCollectionEngineHooks(hooks);
        toolkit = std::make_unique<BrowserFormsTest::Toolkit>();
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::TabSubFormControl::registeredTypeName,
                                                &Hcy::TKL::TabSubFormControl::create);
        Hcy::TKL::registerControlTypeByFunction(&SplitterControl::registeredTypeName, &SplitterControl::create);
        ASSERT_TRUE(toolkit->started);

        music = tmp.path() / "music";
        fs::create_directories(music);
        for (const char* name : {"a1", "b2", "c3"})
            ASSERT_TRUE(TestSupport::writeWav16((music / (std::string(name) + ".wav")).string(),
                                                TestSupport::StereoSamples(4410, 0.1f), 44100));
        std::ofstream(music / "notes.txt") << "not audio";
        writePlaylistFile(music / "Set.kxl", music, {"c3", "a1"});
        const String folder = Hcy::GP::pathFromNative(music.string());
        store.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{folder + u"/"}), true);
        const String sep(1, BrowserStdTree::kSeparator);
        folderPath = String(u"$EXPLORER") + sep + u"Music Folders" + sep + folder;
        playlistPath = String(u"$EXPLORERPLAYLIST") + sep + u"Music Folders" + sep + folder + sep + u"Set";

        browserEngine = std::make_unique<ExplorerBrowserEngine>(&engine);
        browserEngine->collection = manager;
        browserEngine->settings = &store;
        ASSERT_GT(BrowserCommands::registerBrowserControls(controls), 0u);
        form = std::make_unique<BrowserForm>(browserEngine.get());
        ASSERT_TRUE(form->build(&toolkit->resources));
        form->setSize(Hcy::TKL::Size{1018, 300});
        ASSERT_NE(form->tree(), nullptr);
        form->tree()->applySettings(store);
    }
    void TearDown() override
    {
        form.reset();
        browserEngine.reset();
        toolkit.reset();
        ImportSourceFixture::TearDown();
    }
    BrowserComponentBase* loadingPage() const { return form->messageComponent(BrowserComponentBase::kLoadingForm); }
    // Ticks until the list page shows a list of `rows` rows.
    bool shownWithRows(int32_t rows)
    {
        const bool shown = TestSupport::eventually([&] {
            form->tick();
            return form->mainComponent() == form->pageList() && form->currentList() &&
                   form->currentList()->rowCount() == rows;
        });
        if (!shown)
            ADD_FAILURE() << "page " << (form->mainComponent() == loadingPage() ? "loading" : "other") << ", loading "
                          << form->isExplorerLoading() << ", list "
                          << (form->currentList() ? form->currentList()->rowCount() : -1) << ", explorer list "
                          << (form->explorerList() ? form->explorerList()->rowCount() : -1);
        return shown;
    }
    uint32_t loadsEnded() const { return form->hasListLoader() ? form->listLoader().loadsEnded() : 0; }

    ControlManager controls;
    std::unique_ptr<BrowserFormsTest::Toolkit> toolkit;
    std::unique_ptr<ExplorerBrowserEngine> browserEngine;
    std::unique_ptr<BrowserForm> form;
    fs::path music;
    String folderPath, playlistPath;
};

TEST_F(BrowserFormExplorerTest, AFolderShowsTheLoadingPageThenItsAudioFilesAndAPlaylistFileItsEntries)
{
    BrowserStdTree& tree = *form->tree();
    tree.selectPath(folderPath);
    ASSERT_EQ(tree.selectedType(), BrowserNodeType::ExplorerFolder) << "no music folder node";
    // The loader reads on its own thread: until a tick finds it idle the
    // loading page shows and no list.
    EXPECT_EQ(form->mainComponent(), loadingPage());
    EXPECT_FALSE(form->currentList());
    EXPECT_TRUE(form->isExplorerLoading());
    // The three WAV files; the text file and the playlist file are no rows.
    ASSERT_TRUE(shownWithRows(3));
    EXPECT_EQ(form->currentList(), form->explorerList());
    EXPECT_EQ(form->currentNodeKind(), BrowserNodeType::ExplorerFolder);
    EXPECT_NE(form->statusLabel(), nullptr);

    // The playlist file below the folder: its playlist's two entries.
    tree.selectPath(playlistPath);
    ASSERT_EQ(tree.selectedType(), BrowserNodeType::ExplorerPlaylist) << "no playlist file node";
    EXPECT_EQ(form->mainComponent(), loadingPage());
    ASSERT_TRUE(shownWithRows(2));
    EXPECT_EQ(form->currentNodeKind(), BrowserNodeType::ExplorerPlaylist);

    // Back to the folder: read again for the other location, three rows.
    tree.selectPath(folderPath);
    ASSERT_TRUE(shownWithRows(3));
}

TEST_F(BrowserFormExplorerTest, TheSameFolderAgainIsNotReadAgainARefreshReadsItAnew)
{
    BrowserStdTree& tree = *form->tree();
    tree.selectPath(folderPath);
    ASSERT_TRUE(shownWithRows(3));
    const uint32_t loads = loadsEnded();
    const SmartPtr<ContentList> shown = form->currentList();

    // The collection selected, then the folder again: what was read shows
    // at once, without the loader.
    tree.selectPath(u"$COLLECTION");
    tree.selectPath(folderPath);
    EXPECT_EQ(form->mainComponent(), form->pageList());
    EXPECT_EQ(form->currentList(), shown);
    EXPECT_EQ(loadsEnded(), loads);

    // A new file, then "Refresh Explorer Folder Content": read anew.
    ASSERT_TRUE(TestSupport::writeWav16((music / "d4.wav").string(), TestSupport::StereoSamples(4410, 0.1f), 44100));
    Control& refresh = *controls.control(BrowserCommands::kRefreshExplorerFolder);
    form->onControlChanged(refresh, 0, ControlValue::fromInt(1));
    ASSERT_TRUE(shownWithRows(4));
    EXPECT_EQ(loadsEnded(), loads + 1);
    EXPECT_EQ(tree.selectedPath(), folderPath);
}

TEST_F(BrowserFormExplorerTest, ALocationThatIsGoneShowsAnEmptyListNotTheEarlierOne)
{
    BrowserStdTree& tree = *form->tree();
    tree.selectPath(folderPath);
    ASSERT_TRUE(shownWithRows(3));
    // The folder removed under the tree: read again, it holds nothing, and
    // the list of before is not shown for it.
    fs::remove_all(music);
    Control& refresh = *controls.control(BrowserCommands::kRefreshExplorerFolder);
    form->onControlChanged(refresh, 0, ControlValue::fromInt(1));
    EXPECT_TRUE(TestSupport::eventually([&] {
        form->tick();
        return !form->isExplorerLoading();
    }));
    form->tick();
    EXPECT_TRUE(!form->currentList() || form->currentList()->rowCount() == 0);
}

} // namespace
