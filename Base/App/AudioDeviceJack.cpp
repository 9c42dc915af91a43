/*
 * Carries the Jack port connections and the auto-connect switch between the settings store and the
 * Jack driver. readSettings decodes the stored texts and hands them to the driver; writeSettings
 * asks the driver for its present records and encodes them. The switch lives here in an atomic,
 * and masterOutputs consults it whenever the driver asks for the master's channels.
 */
#include "Base/App/AudioDeviceJack.h"

#include "Base/App/IAppBase.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Log.h"
#include "libs/qsa/JackConnections.h"

#include <atomic>

namespace AudioDeviceJack {

namespace {

std::atomic<bool> g_autoConnect{true};

void logLibraryMessage(bool error, const char* text)
{
    writeLog(error ? kLogError : kLogInfo, std::string("Jack: ") + text);
}

} // namespace

// A port "a" without peers and a port "b" with peers "x" and "y" give three texts: "a", "b\tx" and
// "b\ty".
std::vector<Hcy::GP::String> encode(const Records& records)
{
    std::vector<Hcy::GP::String> texts;
    for (const auto& [port, peers] : records) {
        if (peers.empty()) texts.push_back(Hcy::GP::toWideString(port));
        for (const std::string& peer : peers) texts.push_back(Hcy::GP::toWideString(port + "\t" + peer));
    }
    return texts;
}

Records decode(const std::vector<Hcy::GP::String>& texts)
{
    Records records;
    for (const Hcy::GP::String& text : texts) {
        const std::string narrow = Hcy::GP::toUtf8(text);
        const size_t tab = narrow.find('\t');
        // A text without a port name is skipped. One without a tab, or with nothing after it,
        // still creates the port's entry, with no peers added.
        if (tab == 0 || narrow.empty()) continue;
        std::vector<std::string>& peers = records[narrow.substr(0, tab)];
        if (tab != std::string::npos && tab + 1 < narrow.size()) peers.push_back(narrow.substr(tab + 1));
    }
    return records;
}

void registerSettingsKeys()
{
    SettingsKeyRegistry& keys = SettingsKeyRegistry::instance();
    keys.registerKey(kConnectionsKey, 0, SettingValue(std::vector<Hcy::GP::String>{}), 29);
    keys.registerKey(kAutoConnectKey, 0, SettingValue(true), 29);
}

void readSettings(const SettingsStore& store)
{
    SettingValue value;
    // A missing switch counts as on.
    g_autoConnect.store(!store.tryGetValue(kAutoConnectKey, value) || value.boolValue(), std::memory_order_relaxed);
    std::vector<Hcy::GP::String> texts;
    if (store.tryGetValue(kConnectionsKey, value)) value.getStringList(texts);
    // Without stored connections the driver receives an empty map.
    Hcy::QSA::setJackConnectionRecords(decode(texts));
}

void writeSettings(SettingsStore& store)
{
    store.setValue(kConnectionsKey, SettingValue(encode(Hcy::QSA::jackConnectionRecords())), true);
    store.setValue(kAutoConnectKey, SettingValue(g_autoConnect.load(std::memory_order_relaxed)), true);
}

std::map<uint32_t, uint32_t> masterOutputs(const AudioSettings& settings)
{
    std::map<uint32_t, uint32_t> physical;
    if (g_autoConnect.load(std::memory_order_relaxed) && !settings.mixerExternal()) {
        // Master left and right, the first two of the internal outputs.
        for (int32_t side = 0; side < 2; ++side) {
            // Device entries 4 and 5 give {4: 0, 5: 1}; a negative entry is left out. If both
            // sides name one channel, emplace keeps the first, the left.
            const int32_t channel = settings.deviceEntry(side);
            if (channel >= 0) physical.emplace(uint32_t(channel), uint32_t(side));
        }
    }
    return physical;
}

void joinJackDriver()
{
    // The settings are looked up at each call, so the driver sees the current channels, and an
    // empty map when there is no application.
    Hcy::QSA::setJackPhysicalPlaybackSource([]() -> std::map<uint32_t, uint32_t> {
        IAppBase* app = getAppBase();
        const AudioSettings* settings = app ? app->getAudioSettings() : nullptr;
        return settings ? masterOutputs(*settings) : std::map<uint32_t, uint32_t>{};
    });
    Hcy::QSA::setJackMessageSink(&logLibraryMessage);
}

} // namespace AudioDeviceJack
