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

// The registered hook's answer for the engine; none for a null engine or
// before the hook was registered.
template <class Result>
Result askEngine(const std::atomic<Result (*)(IAppBase*)>& hook, IAppBase* engine)
{
    if (!engine) return Result();
    auto ask = hook.load(std::memory_order_acquire);
    return ask ? ask(engine) : Result();
}
} // namespace

void setCollectionEngineHooks(const CollectionEngineHooks& hooks)
{
    g_getSettings.store(hooks.getSettings, std::memory_order_release);
    g_getCollectionMgr.store(hooks.getCollectionMgr, std::memory_order_release);
    g_getFileTypes.store(hooks.getFileTypes, std::memory_order_release);
    g_getScheduler.store(hooks.getScheduler, std::memory_order_release);
    g_getProductName.store(hooks.getProductName, std::memory_order_release);
}

const char16_t* collectionProductName()
{
    auto getProductName = g_getProductName.load(std::memory_order_acquire);
    const char16_t* name = getProductName ? getProductName() : nullptr;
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
    return store->getValue(key, value) && value.boolValue();
}
