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

const Hcy::GP::FileTypeGroup* engineFileTypes(IAppBase* engine)
{
    if (!engine) return nullptr;
    auto getFileTypes = g_getFileTypes.load(std::memory_order_acquire);
    return getFileTypes ? getFileTypes(engine) : nullptr;
}

Scheduler* engineScheduler(IAppBase* engine)
{
    if (!engine) return nullptr;
    auto getScheduler = g_getScheduler.load(std::memory_order_acquire);
    return getScheduler ? getScheduler(engine) : nullptr;
}

SmartPtr<ContentCollectionMgr> engineCollectionMgr(IAppBase* engine)
{
    if (!engine) return nullptr;
    auto getCollectionMgr = g_getCollectionMgr.load(std::memory_order_acquire);
    return getCollectionMgr ? getCollectionMgr(engine) : nullptr;
}

SettingsStore* engineSettings(IAppBase* engine)
{
    if (!engine) return nullptr;
    auto getSettings = g_getSettings.load(std::memory_order_acquire);
    return getSettings ? getSettings(engine) : nullptr;
}

bool engineBoolSetting(IAppBase* engine, const char* key)
{
    SettingsStore* store = engineSettings(engine);
    if (!store) return false;
    SettingValue value;
    return store->getValue(key, value) && value.boolValue();
}
