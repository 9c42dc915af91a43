// The collection reaches the application's settings through the hooks the
// program registers at start-up.

#include "Base/App/IAppBase.h"

#include <gtest/gtest.h>

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileType.h"

namespace {

// The least an application needs to hand out settings: the other overrides give empty answers, and
// getSettings returns the address of the member store, so a test can compare the pointer that
// comes through the hook with &app.store.
class SettingsApp : public IAppBase {
public:
    void getProgramDirectory(Hcy::GP::FileName& folder) const override { folder.clear(); }
    ControlManager* getControls() override { return nullptr; }
    int32_t focusedDeckIndex() const override { return 0; }
    SettingsStore* getSettings() override { return &store; }
    SettingsStore store;
};

TEST(CollectionHooks, TheCollectionReadsTheApplicationsSettingsStore)
{
    initSettingsRegistry();
    SettingsApp app;
    app.store.setValue("Misc.GridmarkerAsHotcue", SettingValue(true), true);

    // The hooks are process-wide, so an earlier test may have left them registered. Assigning a
    // default-constructed set gives the checks below a known, unconnected start.
    setCollectionEngineHooks(CollectionEngineHooks());
    EXPECT_EQ(engineSettings(&app), nullptr); // before start-up connects them
    EXPECT_EQ(std::u16string(collectionProductName()), u"");
    registerApplicationHooks();
    EXPECT_EQ(engineSettings(&app), &app.store);
    // The collection file's head names the program.
    EXPECT_EQ(std::u16string(collectionProductName()), u"Sorvane");
    EXPECT_EQ(engineSettings(nullptr), nullptr);
    EXPECT_TRUE(engineBoolSetting(&app, "Misc.GridmarkerAsHotcue"));
    EXPECT_FALSE(engineBoolSetting(&app, "No.Such.Key"));

    // A grid marker gets a hot cue only while the application's setting is on.
    RefPtr<ContentEntryTrack> track(new ContentEntryTrack(&app, nullptr, Hcy::GP::FileName()));
    ContentEntryTrackCue grid;
    grid.setType(ContentEntryTrackCue::TypeGrid);
    track->insertCue(grid, true);
    EXPECT_EQ(track->getCues()[0].getHotcue(), 0);
    // Only the stored value changes here; the track and the hooks stay as they are. The next
    // insert already sees it, so the setting is read when a cue is inserted: the first cue took
    // hot cue 0, the second gets -1, which is none.
    app.store.setValue("Misc.GridmarkerAsHotcue", SettingValue(false), true);
    grid.setStart(10.0);
    track->insertCue(grid, true);
    EXPECT_EQ(track->getCues()[1].getHotcue(), -1);

    // An application without a store gives the collection none.
    struct Storeless : IAppBase {
        void getProgramDirectory(Hcy::GP::FileName& f) const override { f.clear(); }
        ControlManager* getControls() override { return nullptr; }
    int32_t focusedDeckIndex() const override { return 0; }
    } storeless;
    // Storeless does not override getSettings, so this checks the base class's default answer, and
    // the next line that the hook passes this null on.
    EXPECT_EQ(storeless.getSettings(), nullptr);
    EXPECT_EQ(engineSettings(&storeless), nullptr);
    // The hooks are disconnected, then the track is released and the deletion queue run while app,
    // whose address the track was given, is still in scope.
    setCollectionEngineHooks(CollectionEngineHooks());
    track.reset();
    deleteQueuedObjects(false);
}


// The collection reaches the application's main collection manager the same
// way.
TEST(CollectionHooks, TheCollectionReachesTheApplicationsMainManager)
{
    struct ManagerApp : IAppBase {
        void getProgramDirectory(Hcy::GP::FileName& f) const override { f.clear(); }
        ControlManager* getControls() override { return nullptr; }
        int32_t focusedDeckIndex() const override { return 0; }
        SmartPtr<ContentCollectionMgr> getCollectionMgr() override { return main; }
        SmartPtr<ContentCollectionMgr> main;
    } app;
    // Differs from ManagerApp in leaving getCollectionMgr to the base class, which answers with an
    // empty pointer.
    struct Bare : IAppBase {
        void getProgramDirectory(Hcy::GP::FileName& f) const override { f.clear(); }
        ControlManager* getControls() override { return nullptr; }
        int32_t focusedDeckIndex() const override { return 0; }
    } bare;

    setCollectionEngineHooks(CollectionEngineHooks());
    app.main = ContentCollectionMgr::create(&app, true);
    // app.main is already set at this point, so the empty answer comes from the missing hook and
    // not from a missing manager.
    EXPECT_FALSE(engineCollectionMgr(&app)); // before start-up connects it
    registerApplicationHooks();
    EXPECT_EQ(engineCollectionMgr(&app).get(), app.main.get());
    EXPECT_FALSE(engineCollectionMgr(&bare));
    EXPECT_FALSE(bare.getCollectionMgr());
    EXPECT_FALSE(engineCollectionMgr(nullptr));

    setCollectionEngineHooks(CollectionEngineHooks());
    // The manager was created with the address of app, so it is emptied, released and the queue
    // run before app goes out of scope.
    app.main->clear(false);
    app.main.reset();
    deleteQueuedObjects(false);
}

// And its importable file types.
TEST(CollectionHooks, TheCollectionReachesTheApplicationsFileTypes)
{
    Hcy::GP::registerStandardFileTypes();
    const Hcy::GP::FileTypeGroup* audio = Hcy::GP::FileTypeGroup::byIndex(Hcy::GP::FileTypeGroup::AudioFiles);
    ASSERT_NE(audio, nullptr);
    struct TypesApp : IAppBase {
        void getProgramDirectory(Hcy::GP::FileName& f) const override { f.clear(); }
        ControlManager* getControls() override { return nullptr; }
        int32_t focusedDeckIndex() const override { return 0; }
        const Hcy::GP::FileTypeGroup* getFileTypes() override { return types; }
        const Hcy::GP::FileTypeGroup* types = nullptr;
    } app;
    app.types = audio;

    setCollectionEngineHooks(CollectionEngineHooks());
    EXPECT_EQ(engineFileTypes(&app), nullptr);
    registerApplicationHooks();
    EXPECT_EQ(engineFileTypes(&app), audio);
    EXPECT_EQ(engineFileTypes(nullptr), nullptr);
    // The hook asks the application anew: once the group is set to null the answer changes,
    // without registering the hooks again.
    app.types = nullptr;
    EXPECT_EQ(engineFileTypes(&app), nullptr);
    setCollectionEngineHooks(CollectionEngineHooks());
}

} // namespace
