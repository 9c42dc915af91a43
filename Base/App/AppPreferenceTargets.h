#pragma once
// What the application's own objects do with each preference key and step
// (PreferenceApplier.h): the engine, the mixer deck, the timecode values, the
// global controllable, the MIDI object, the string tables and the registry.
// Values no landed subsystem reads yet are kept in `values()` for the
// subsystems that will.
//
// GUI thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Base/App/PreferenceApplier.h"
#include "libs/gp/String.h"

class CallbackSink;
class SorvaneApp;

class AppPreferenceTargets final : public PreferenceTargets {
public:
    // The master output whose handler applies the master level again.
    static constexpr int32_t kMasterOutputControl = 6;

    struct Values {
        int32_t language = 0;
        bool fullscreenOnStartup = false;
        int32_t fullscreenMode = 0;
        int32_t proxyMode = 1;
        Hcy::GP::String proxyAddress;
        int32_t proxyPort = 0;
        bool timecodeIgnore = false;
        int32_t mappingPreparations = 0;
        std::map<PreferenceEffect, double> other;
        std::map<std::string, double> keyed;
    };

    explicit AppPreferenceTargets(SorvaneApp& app);
    ~AppPreferenceTargets() override;

    const Values& values() const { return m_values; }
    // The preference listeners (IAppBaseSink entries; readSettings with the
    // applied store), told after the keys were applied. Any thread adds and
    // removes.
    CallbackSink& listeners() { return *m_listeners; }

    void tellSinksBeforeMerge(SettingsStore& given) override;
    void readAudioAndLoadingSettings(SettingsStore& appStore) override;
    void switchMixerModeWhenChanged() override;
    void apply(const PreferenceCall& call) override;
    void prepareMappings() override;
    int32_t importLegacyAccessors(SettingsStore& given, bool keyboard) override;
    int32_t readMapping(const SettingValue& mapping, bool keyboard) override;
    void showUnsupportedMapping() override;
    void tellPreferenceListeners(SettingsStore& given) override;
    void connectControls(SettingsStore& appStore) override;
    void clearAudioSettingsChanged() override;
    bool rememberRoot(const Hcy::GP::String& root) override;
    bool askQuitForRoot() override;
    void forceQuit() override;
    void setZoomDefault(float zoom) override;

private:
    SorvaneApp& m_app;
    std::unique_ptr<CallbackSink> m_listeners;
    Values m_values;
    Hcy::GP::String m_writtenLanguage;
    // A stored mapping of this round was of a newer version.
    bool m_newerMapping = false;
};
