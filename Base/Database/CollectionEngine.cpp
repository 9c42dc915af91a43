#include "Base/Database/CollectionEngine.h"

#include <atomic>

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

namespace {
std::atomic<SettingsStore* (*)(IAppBase*)> g_getSettings{nullptr};
}

void setCollectionEngineHooks(const CollectionEngineHooks& hooks)
{
    g_getSettings.store(hooks.getSettings, std::memory_order_release);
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
