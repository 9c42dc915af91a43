// The application object's long stages as the start-up and the shell run
// them: the collection load that announces itself with command 13002
// (unless the program is quitting), the store that waits for the start-up
// to complete, and the store handed over from another thread.
#include "Base/App/SorvaneAppLinux.h"

#include "Base/App/ProgressTasks.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Utils/JobThread.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Events.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Notes the number of each command event and then hands the event on, so the application still
// handles it as usual. A command with a null event is forwarded without being noted.
class CommandRecordingApp : public SorvaneStudioAppLinux {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventCommand && event) commands.push_back(*static_cast<int32_t*>(event));
        return SorvaneStudioAppLinux::handleEvent(type, event);
    }
    std::vector<int32_t> commands;
};

class SorvaneAppStages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The event window comes first, because the invoker and the application post to the GUI
        // thread through it. TearDown undoes the three in reverse order.
        ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
        invoker = std::make_unique<InvokeInGuiThread>();
        app = std::make_unique<CommandRecordingApp>();
        root = dir.path() / "root";
        fs::create_directories(root);
        app->createFolderTable().setRoot(Hcy::GP::FileName(Hcy::GP::W(root.string() + "/")));
    }
    void TearDown() override
    {
        app.reset();
        invoker.reset();
        Hcy::UIA::destroyAsyncEventWindow();
    }
    // Delivers what was posted to the GUI thread so far.
    void deliver()
    {
        // Five passes instead of one, so that an event posted while another is being handled is
        // delivered as well.
        for (int i = 0; i < 5; ++i) Hcy::UIA::processPendingEvents();
    }

    TestSupport::TempDir dir;
    fs::path root;
    std::unique_ptr<InvokeInGuiThread> invoker;
    std::unique_ptr<CommandRecordingApp> app;
};

} // namespace

TEST_F(SorvaneAppStages, TheLoadAnnouncesItselfUnlessTheProgramIsQuitting)
{
    EXPECT_EQ(app->getCollectionMgr(), nullptr);
    EXPECT_TRUE(app->loadCollection());
    ASSERT_NE(app->getCollectionMgr(), nullptr);
    // The fresh root holds no collection file, yet the load succeeds and leaves an empty
    // collection.
    EXPECT_EQ(app->getCollectionMgr()->getCollection()->size(), 0u);
    deliver();
    // Comparing the whole vector also catches a command that was announced twice.
    EXPECT_EQ(app->commands, std::vector<int32_t>{SorvaneApp::kCommandCollectionLoaded});

    // A reload while quitting reads the file but announces nothing.
    app->commands.clear();
    app->markQuit();
    app->runCollectionLoadStage();
    // Without this delivery the check below would pass even if a command had been posted and was
    // still waiting.
    deliver();
    EXPECT_TRUE(app->commands.empty());
}

TEST_F(SorvaneAppStages, NothingIsStoredBeforeTheStartUpHasCompleted)
{
    app->runCollectionLoadStage();
    // The collection is loaded here, so the unset started flag alone keeps this call from writing.
    app->storeCollection();
    EXPECT_FALSE(fs::exists(root / "collection.kxl")) << "a start-up that failed never writes the collection";

    app->setStarted(true);
    // Handed over from another thread, it runs on the GUI thread.
    std::thread other([&] { app->postStoreCollection(); });
    // Joined before the check: the hand-over is complete by now, so the missing file shows that
    // the other thread merely queued the store.
    other.join();
    EXPECT_FALSE(fs::exists(root / "collection.kxl"));
    deliver();
    EXPECT_TRUE(fs::exists(root / "collection.kxl"));
    EXPECT_FALSE(fs::exists(root / "collectionNew.kxl"));
}

TEST_F(SorvaneAppStages, SaveCollectionStoresTheCollection)
{
    app->runCollectionLoadStage();
    app->setStarted(true);
    Control* save = app->getControls()->control(3214);
    ASSERT_NE(save, nullptr);
    // Makes sure that 3214 still is the expected control before its value is set.
    ASSERT_EQ(save->name(), u"Save Collection");
    save->setValue(0, ControlValue::fromInt(1), true);
    // The new value takes effect in the control update, and the delivery after it runs whatever
    // the update posted to the GUI thread.
    app->getControls()->updateControls(ControlManager::kUIList);
    deliver();
    EXPECT_TRUE(fs::exists(root / "collection.kxl"));
}

TEST_F(SorvaneAppStages, TheServiceObjectsAreMadeOnceAndTheAccessorIsTheCallers)
{
    ASyncJobThread& jobs = app->createJobThread();
    EXPECT_EQ(&jobs, ASyncJobThread::instance());
    EXPECT_EQ(&app->createJobThread(), &jobs) << "made once";
    EXPECT_EQ(&app->createFolderTable(), SorvanePaths::instance());
    EXPECT_EQ(&app->createFolderTable(), &app->createFolderTable());

    // The list below needs a collection manager, which is null until the load stage has run.
    app->runCollectionLoadStage();
    SmartPtr<ContentList> list = app->getCollectionMgr()->createList(0, u"Friday", false, Hcy::GP::String());
    ASSERT_NE(list, nullptr);
    RefPtr<ContentListAccessorBase> accessor = app->createListAccessor(list);
    ASSERT_NE(accessor.get(), nullptr);
    EXPECT_EQ(accessor->getList(), list);
    EXPECT_EQ(accessor->getRefCount(), 1) << "one reference, the caller's";
}
