/*
 * Checks the application interface and the process-wide hooks through which lower layers reach the
 * application. The plain tests cover the program folder, the volume list from start to stop, and
 * the defaults an application inherits. The fixture tests register the hooks, install a fake
 * application with setAppBase, and then read its values back through free functions such as
 * focusedDeckIndex. The application pointer and the hook sources outlive a single test, so a test
 * that installs an application has to remove it again, directly or through TearDown.
 */
#include "Base/App/IAppBase.h"

#include "Base/Controls/Controllable.h"
#include "Base/Controls/EngineHooks.h"

#include "Base/Audio/Devices/AudioPropertyStorage.h"
#include "Base/Audio/Devices/ControlCenter.h"
#include "Base/Audio/Devices/FacadeFactory.h"
#include "Base/Audio/Devices/SettingsBridge.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Controls/FocusedDeck.h"
#include "Base/Database/VolumeList.h"
#include "Base/GUI/Panels/SliderPresets.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/gp/Volumes.h"
#include "libs/tkl/SliderControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using Hcy::GP::String;
using Hcy::GP::W;

TEST(IAppBase, ProgramDirectoryIsTheFolderOfTheRunningFile)
{
    // Starts with another folder so that the test sees the old value replaced, not extended.
    Hcy::GP::FileName folder(Hcy::GP::W("/stale/"));
    readProgramDirectory(folder);
    // The link names the running binary itself. parent_path drops the final slash, which the full
    // path of a folder name carries, so it is put back: /opt/x/app gives /opt/x/.
    const std::string expected = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(folder.kind(), Hcy::GP::FileName::Folder);
    EXPECT_EQ(Hcy::GP::toUtf8(folder.fullPath()), expected);
}

TEST(IAppBase, TheVolumeListIsTheCollectionsSourceFromStartToExit)
{
    // The volume service runs before the list starts and is stopped only after the list.
    ASSERT_TRUE(Hcy::GP::startVolumes());
    startVolumeList();
    EXPECT_TRUE(isVolumeListRegistered());
    // The root is always mounted: found by its name once scanned.
    VolumeRecord root;
    EXPECT_TRUE(findVolumeByName(u"/", root));
    stopVolumeList();
    EXPECT_FALSE(isVolumeListRegistered());
    // The same lookup succeeded before the stop, so it depends on the registered list and not on a
    // result kept from earlier.
    EXPECT_FALSE(findVolumeByName(u"/", root));
    Hcy::GP::stopVolumes();
}

TEST(IAppBase, DefaultsOfTheOptionalOperations)
{
    // Overrides just enough to be instantiated, so the answers checked below, apart from the
    // application pointer, come from the base class.
    struct Minimal : IAppBase {
        void getProgramDirectory(Hcy::GP::FileName& f) const override { readProgramDirectory(f); }
        ControlManager* getControls() override { return nullptr; }
        int32_t focusedDeckIndex() const override { return 0; }
    } app;
    // Holds only if no earlier test in the process left its application installed.
    EXPECT_EQ(getAppBase(), nullptr);
    setAppBase(&app);
    EXPECT_EQ(getAppBase(), &app);
    EXPECT_EQ(app.getAppBaseSinks(), nullptr);
    EXPECT_FALSE(app.getControlCenter());
    EXPECT_FALSE(app.hasAudioObject());
    EXPECT_EQ(app.getAudioSettings(), nullptr);
    EXPECT_EQ(app.getAudio(), nullptr);
    EXPECT_EQ(app.getDeckChannel(0), nullptr);
    // The application is a local object, so the global pointer has to be cleared before it goes
    // out of scope.
    setAppBase(nullptr);
}

namespace {

// An application whose answers are plain fields, which a test may change even while it is
// installed. The raw pointers are not owned: what they point to must live as long as the hooks can
// reach it.
class FakeApp : public IAppBase {
public:
    void getProgramDirectory(Hcy::GP::FileName&) const override {}
    ControlManager* getControls() override { return nullptr; }
    int32_t focusedDeckIndex() const override { return focusedDeck; }
    std::shared_ptr<Audio::DeviceControlling::ControlCenter> getControlCenter() override { return controller; }
    AudioSettings* getAudioSettings() override { return audioSettings; }
    SorvaneAudio* getAudio() override { return audio; }
    Controllable* getDeckChannel(int32_t deck) override
    {
        // The sign is tested before the cast, since -1 as size_t would be a huge index. With two
        // channels, deck 1 gives the second and deck 2 gives null.
        return deck >= 0 && size_t(deck) < channels.size() ? channels[size_t(deck)] : nullptr;
    }
    std::shared_ptr<Audio::DeviceControlling::ControlCenter> controller;
    AudioSettings* audioSettings = nullptr;
    int32_t focusedDeck = 0;
    SorvaneAudio* audio = nullptr;
    std::vector<Controllable*> channels;
};

// Keeps the notifications as text in order of arrival, so a test can compare the last one.
class RecordingSink : public AudioSettingsSink {
public:
    void onAudioDeviceNameChanged(const String& name) override { events.push_back("device:" + Hcy::GP::toUtf8(name)); }
    std::vector<std::string> events;
};

// The hooks the program registers at start-up, as the layers below see them.
class ApplicationHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        registerApplicationHooks();
        settings.addListener(&sink);
    }
    void TearDown() override
    {
        // The sink is declared after the settings and so is destroyed before them; it has to be
        // unregistered while both exist. The null sources that follow keep a later test from
        // finding this fixture's hooks.
        settings.removeListener(&sink);
        setAppBase(nullptr);
        setAudioDeviceSelectorSource(nullptr);
        Audio::DeviceControlling::setDeviceControlHostSource(nullptr);
        setSliderPresetApplicationCheck(nullptr);
        setFocusedDeckSource(nullptr);
        setEngineAudioFormatSource(nullptr);
        setDeckChannelSource(nullptr);
    }

    FakeApp app;
    AudioSettings settings;
    RecordingSink sink;
};

} // namespace

// The device names the audio settings read reach the settings bridge of the
// application's control centre: the named device's record takes the values
// just read, and the device in use does not change.
TEST_F(ApplicationHooks, DeviceNameGoesThroughTheSettingsBridge)
{
    using namespace Audio::DeviceControlling;
    app.audioSettings = &settings;
    setAppBase(&app);
    EXPECT_EQ(deviceControlHost(), &app);
    auto center = std::make_shared<ControlCenter>();
    center->start();
    app.controller = center;
    auto storage = std::make_shared<AudioPropertyStorage>(Hcy::GP::FileName(), std::string());
    center->deviceManager()->addFactory(std::make_shared<GenericFacadeFactory>(GenericFacadeFactory::kName, storage));
    ASSERT_TRUE(center->deviceManager()->ensureFacade(W("New Card")));
    // Fills the routing with -1, so that the 5 expected further down can only come from the
    // settings read.
    center->deviceManager()->facadeByName(W("New Card"))
        ->setProperty("InRouting", PropertyValue(std::any(std::vector<int32_t>(12, -1))));

    SettingsStore store;
    store.setValue("Audio.DeviceName.Win", SettingValue(W("New Card")), true);
    store.setValue(AudioSettings::inputKeys(false)[0], SettingValue(int32_t(5)), true);
    // One read does the whole path: the name goes through the hook to the application's control
    // centre, and the stored input value 5 ends up in the first routing entry of that device's
    // record.
    settings.readFromStore(store);
    EXPECT_EQ(Hcy::GP::toUtf8(settings.deviceName()), "New Card");
    auto bridge = center->settingsBridge();
    ASSERT_TRUE(bridge->settingFor(W("New Card")));
    EXPECT_EQ(bridge->settingFor(W("New Card"))->inputRouting[0], 5);
    EXPECT_FALSE(bridge->currentSetting());
    EXPECT_EQ(sink.events.back(), "device:New Card");
    center->stop();

    // A controller without a bridge, and no application: the names are not read.
    app.controller = std::make_shared<ControlCenter>();
    // A fresh object, so an empty name cannot be confused with one left from the read above. The
    // control centre just installed was never started, unlike the first.
    AudioSettings other;
    other.readFromStore(store);
    EXPECT_TRUE(other.deviceName().empty());
    setAppBase(nullptr);
    other.readFromStore(store);
    EXPECT_TRUE(other.deviceName().empty());
}

TEST_F(ApplicationHooks, SliderPresetsApplyOnlyWhileTheApplicationExists)
{
    Hcy::TKL::SliderControl slider;
    // The same call is made twice and only the application differs; the popup mark shows whether
    // the preset took effect.
    applySliderPreset(&slider, 1);
    EXPECT_FALSE(slider.markPopup());
    setAppBase(&app);
    applySliderPreset(&slider, 1);
    EXPECT_TRUE(slider.markPopup());
}

TEST_F(ApplicationHooks, ControlsReadTheApplicationsFocusedDeck)
{
    EXPECT_EQ(focusedDeckIndex(), 0); // no application yet
    app.focusedDeck = 2;
    setAppBase(&app);
    EXPECT_EQ(focusedDeckIndex(), 2);
    // Changed without installing the application again: the deck is asked for at each call, not
    // remembered from the first.
    app.focusedDeck = 3;
    EXPECT_EQ(focusedDeckIndex(), 3);
    setAppBase(nullptr);
    EXPECT_EQ(focusedDeckIndex(), 0);
}

// The real-time accessors reach the engine's audio format and the decks'
// mixer channels through the application.
TEST_F(ApplicationHooks, AccessorsReadTheAudioFormatAndDeckChannels)
{
    EngineAudioFormat format;
    EXPECT_FALSE(engineAudioFormat(format)); // no application
    EXPECT_EQ(engineDeckChannel(0), nullptr);
    setAppBase(&app);
    EXPECT_FALSE(engineAudioFormat(format)); // no audio object yet
    SorvaneAudio audio(&app);
    app.audio = &audio;
    // Success means only that an audio object exists. The rate can still be 0 here, so a caller
    // has to look at it before dividing by it.
    ASSERT_TRUE(engineAudioFormat(format));
    EXPECT_EQ(format.sampleRate, 0u); // no rate before the interface starts
    audio.sampleRateChanged(48000);
    ASSERT_TRUE(engineAudioFormat(format));
    EXPECT_EQ(format.sampleRate, 48000u);
    EXPECT_EQ(format.blockSize, 139);

    Controllable a(u"A", u"Mixer", nullptr), b(u"B", u"Mixer", nullptr);
    app.channels = {&a, &b};
    EXPECT_EQ(engineDeckChannel(1), &b);
    EXPECT_EQ(engineDeckChannel(2), nullptr);
    // Detaches the application while the audio object and the two channels it points to are still
    // in scope.
    setAppBase(nullptr);
    EXPECT_EQ(engineDeckChannel(0), nullptr);
}
