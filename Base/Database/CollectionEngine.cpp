/*
 * Passes the collection's questions and notices up to functions the application registers, so this
 * code needs no knowledge of how the engine answers them. setCollectionEngineHooks copies the
 * table into one atomic pointer per function; the other calls load their pointer and run it on the
 * caller's own thread, with no lock held. Plain one-argument queries share askEngine, while calls
 * with more arguments, no result or another fallback make their own checks.
 */
#include "Base/Database/CollectionEngine.h"

#include <atomic>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

namespace {
std::atomic<SettingsStore* (*)(IAppBase*)> g_getSettings{nullptr};
std::atomic<SmartPtr<ContentCollectionMgr> (*)(IAppBase*)> g_getCollectionMgr{nullptr};
std::atomic<const Hcy::GP::FileTypeGroup* (*)(IAppBase*)> g_getFileTypes{nullptr};
std::atomic<Scheduler* (*)(IAppBase*)> g_getScheduler{nullptr};
std::atomic<const char16_t* (*)()> g_getProductName{nullptr};
std::atomic<bool (*)(IAppBase*, uint32_t)> g_isEntryInUse{nullptr};
std::atomic<bool (*)(IAppBase*, uint32_t)> g_isEntryNotRecording{nullptr};
std::atomic<CallbackSink* (*)(IAppBase*)> g_getAppBaseSinks{nullptr};
std::atomic<void (*)(IAppBase*, const Hcy::GP::FileName&, bool)> g_beforeFolderImport{nullptr};
std::atomic<uint32_t (*)(IAppBase*)> g_getBrowserTreeAsyncId{nullptr};
std::atomic<void (*)(IAppBase*)> g_refreshBrowserFavourites{nullptr};

// The registered hook's answer for the engine; none for a null engine or
// before the hook was registered.
template <class Result>
Result askEngine(const std::atomic<Result (*)(IAppBase*)>& hook, IAppBase* engine)
{
    // Result() is the "nothing" of each type: a null pointer, an empty SmartPtr or the id 0.
    if (!engine) return Result();
    // One load serves both the test and the call: a second load could return null if the hooks
    // were replaced in between.
    auto ask = hook.load(std::memory_order_acquire);
    return ask ? ask(engine) : Result();
}
} // namespace

void setCollectionEngineHooks(const CollectionEngineHooks& hooks)
{
    // Each store pairs with the acquire load of the same pointer only, so a reader during a
    // replacement may meet new and old functions side by side. A member left null clears the
    // earlier function.
    g_getSettings.store(hooks.getSettings, std::memory_order_release);
    g_getCollectionMgr.store(hooks.getCollectionMgr, std::memory_order_release);
    g_getFileTypes.store(hooks.getFileTypes, std::memory_order_release);
    g_getScheduler.store(hooks.getScheduler, std::memory_order_release);
    g_getProductName.store(hooks.getProductName, std::memory_order_release);
    g_isEntryInUse.store(hooks.isEntryInUse, std::memory_order_release);
    g_isEntryNotRecording.store(hooks.isEntryNotRecording, std::memory_order_release);
    g_getAppBaseSinks.store(hooks.getAppBaseSinks, std::memory_order_release);
    g_beforeFolderImport.store(hooks.beforeFolderImport, std::memory_order_release);
    g_getBrowserTreeAsyncId.store(hooks.getBrowserTreeAsyncId, std::memory_order_release);
    g_refreshBrowserFavourites.store(hooks.refreshBrowserFavourites, std::memory_order_release);
}

uint32_t engineBrowserTreeAsyncId(IAppBase* engine) { return askEngine(g_getBrowserTreeAsyncId, engine); }

void engineRefreshBrowserFavourites(IAppBase* engine)
{
    auto refresh = g_refreshBrowserFavourites.load(std::memory_order_acquire);
    if (engine && refresh) refresh(engine);
}

void engineBeforeFolderImport(IAppBase* engine, const Hcy::GP::FileName& folder, bool recursive)
{
    auto tell = g_beforeFolderImport.load(std::memory_order_acquire);
    if (engine && tell) tell(engine, folder, recursive);
}

bool engineEntryInUse(IAppBase* engine, uint32_t entryId)
{
    auto ask = g_isEntryInUse.load(std::memory_order_acquire);
    return engine && ask && ask(engine, entryId);
}

bool engineEntryNotRecording(IAppBase* engine, uint32_t entryId)
{
    auto ask = g_isEntryNotRecording.load(std::memory_order_acquire);
    // The fallback is the reverse of engineEntryInUse: with nobody to ask the answer is true, and
    // only a registered function can make it false.
    return !engine || !ask || ask(engine, entryId);
}

CallbackSink* engineAppBaseSinks(IAppBase* engine) { return askEngine(g_getAppBaseSinks, engine); }

const char16_t* collectionProductName()
{
    auto getProductName = g_getProductName.load(std::memory_order_acquire);
    const char16_t* name = getProductName ? getProductName() : nullptr;
    // A null from the registered function also becomes the empty text, so callers can read the
    // result without a null check.
    return name ? name : u"";
}

const Hcy::GP::FileTypeGroup* engineFileTypes(IAppBase* engine) { return askEngine(g_getFileTypes, engine); }

Scheduler* engineScheduler(IAppBase* engine) { return askEngine(g_getScheduler, engine); }

SmartPtr<ContentCollectionMgr> engineCollectionMgr(IAppBase* engine) { return askEngine(g_getCollectionMgr, engine); }

SettingsStore* engineSettings(IAppBase* engine) { return askEngine(g_getSettings, engine); }

bool engineBoolSetting(IAppBase* engine, const char* key)
{
    SettingsStore* store = engineSettings(engine);
    if (!store) return false;
    SettingValue value;
    // The value is looked at only after getValue succeeds, so a missing key and a stored false
    // give the same answer.
    return store->getValue(key, value) && value.boolValue();
}
