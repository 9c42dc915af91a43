#pragma once
// Shared set-up of the collection entry tests: a fresh location registry, an
// engine whose settings store the collection reaches the way the program's
// start-up connects it, and helpers that hold new entries.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/App/IAppBase.h"
#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Registry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace CollectionTest {

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

// The application as the collection sees it: a settings store and, when a
// test sets one, a main collection manager.
class TestEngine : public IAppBase {
public:
    void getProgramDirectory(Hcy::GP::FileName& folder) const override { folder.clear(); }
    ControlManager* getControls() override { return nullptr; }
    int32_t focusedDeckIndex() const override { return 0; }
    SettingsStore* getSettings() override { return store; }
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override { return mainCollection; }
    SettingsStore* store = nullptr;
    SmartPtr<ContentCollectionMgr> mainCollection;
};

inline SettingsStore* settingsOf(IAppBase* engine) { return engine->getSettings(); }
inline SmartPtr<ContentCollectionMgr> mainCollectionOf(IAppBase* engine) { return engine->getCollectionMgr(); }

inline FileName path(std::string_view utf8) { return FileName(W(utf8)); }

// A new entry of the kind, held.
inline SmartPtr<ContentEntry> makeEntry(IAppBase* engine, int32_t kind, const FileName& location = FileName(),
                                        const SmartPtr<ContentCollection>& collection = nullptr)
{
    SmartPtr<ContentEntry> entry;
    createContentEntryOfKind(entry, engine, kind, collection, location);
    return entry;
}

inline SmartPtr<ContentEntryTrack> makeTrack(IAppBase* engine = nullptr, const FileName& location = FileName())
{
    return makeEntry(engine, ContentEntryTypeTrack, location)->asTrack();
}

// A track at the file (registered, so it has a location id), titled and
// with nothing marked.
inline SmartPtr<ContentEntryTrack> trackAt(IAppBase* engine, std::string_view file, std::string_view title = {})
{
    SmartPtr<ContentEntryTrack> track = makeTrack(engine, path(file));
    track->setLocation(path(file), String());
    if (!title.empty()) track->setTitle(W(title));
    track->clearChangedAttributes();
    return track;
}

// The log opened for one test at the verbosity that writes every level
// (the level is read from the registry when the log opens), recording each
// line.
class VerboseLog {
public:
    VerboseLog()
    {
        Hcy::GP::setUserStoreFolder(m_stores.str());
        Hcy::GP::setMachineStoreFolder((m_stores / "machine").string(), true);
        m_open = Hcy::GP::Registry::open("Sorvane Test", "Sorvane Test 1") &&
                 Hcy::GP::Registry::writeNumber("Log.Verbosity", 4, 0);
        m_capture.emplace();
    }
    ~VerboseLog()
    {
        m_capture.reset();
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
    }
    VerboseLog(const VerboseLog&) = delete;
    VerboseLog& operator=(const VerboseLog&) = delete;

    // Whether every level is written.
    bool ready() const { return m_open && getLogVerbosity() == 4; }
    size_t count(std::string_view text) const { return m_capture->count(text); }

private:
    TestSupport::TempDir m_stores;
    bool m_open = false;
    std::optional<TestSupport::LogCapture> m_capture;
};

class CollectionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        LocationRegistry::destroyInstance();
        LocationRegistry::instance().init();
        CollectionEngineHooks hooks;
        hooks.getSettings = &settingsOf;
        hooks.getCollectionMgr = &mainCollectionOf;
        setCollectionEngineHooks(hooks);
        engine.store = &store;
    }
    void TearDown() override
    {
        setCollectionEngineHooks(CollectionEngineHooks());
        engine.mainCollection.reset();
        // Entries released by the test wait in the deferred-deletion queue.
        deleteQueuedObjects(false);
        LocationRegistry::destroyInstance();
    }
    void setGridmarkerAsHotcue(bool on) { store.setValue("Misc.GridmarkerAsHotcue", SettingValue(on), true); }

    SettingsStore store;
    TestEngine engine;
};

// A manager owned by the test's thread that takes commits from other
// threads, on top of a collection fixture; cleared and dropped before the
// fixture below ends.
template <class Fixture = CollectionFixture>
class WithManager : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        manager = ContentCollectionMgr::create(&this->engine, true);
    }
    void TearDown() override
    {
        manager->clear(false);
        manager.reset();
        Fixture::TearDown();
    }

    SmartPtr<ContentCollectionMgr> manager;
};
using ManagerFixture = WithManager<>;

// The live track named by the letter (file "/m/<letter>.mp3", titled by
// it), committed to the manager on first use and kept in `tracks`.
inline SmartPtr<ContentEntryTrack> letterTrack(IAppBase* engine, ContentCollectionMgr& manager,
                                               std::map<char, SmartPtr<ContentEntryTrack>>& tracks, char name)
{
    auto found = tracks.find(name);
    if (found != tracks.end()) return found->second;
    SmartPtr<ContentEntryTrack> t = trackAt(engine, std::string("/m/") + name + ".mp3", std::string(1, name));
    manager.commitChange(t, 0);
    SmartPtr<ContentEntryTrack> live = manager.lookupEntry(t->getLocationId())->asTrack();
    tracks.emplace(name, live);
    return live;
}

// The ids of the list's rows, in row order.
inline std::vector<uint32_t> rowIdsOf(const ContentList& list)
{
    std::vector<uint32_t> ids;
    list.collectRowIds(ids);
    return ids;
}

} // namespace CollectionTest
