#include "Base/Settings/AudioSettings.h"

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

class RecordingSink : public AudioSettingsSink {
public:
    void onAudioSettingsChanged(bool mixer) override { events.push_back(mixer ? "changed:mixer" : "changed"); }
    void onAudioDeviceNameChanged(const String& name) override { events.push_back("device:" + Hcy::GP::toUtf8(name)); }
    std::vector<std::string> events;
};

// Stands in for the device layer's settings bridge the application hands out.
class RecordingSelector : public AudioDeviceSelector {
public:
    void storeCurrentSettingsFor(const String& name) override { selected.push_back(Hcy::GP::toUtf8(name)); }
    std::vector<std::string> selected;
};

std::shared_ptr<RecordingSelector> g_selector;
std::shared_ptr<AudioDeviceSelector> currentSelector() { return g_selector; }

class AudioSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        settings.addListener(&sink);
    }
    void TearDown() override
    {
        settings.removeListener(&sink);
        setAudioDeviceSelectorSource(nullptr);
        g_selector.reset();
    }

    AudioSettings settings;
    RecordingSink sink;
};

using Table12 = std::array<int32_t, 12>;

} // namespace

TEST_F(AudioSettingsTest, InitialValues)
{
    EXPECT_TRUE(settings.deviceName().empty());
    EXPECT_TRUE(settings.driverName().empty());
    EXPECT_EQ(settings.sampleRateOf(AudioSettings::ProfileNormal), 44100);
    EXPECT_EQ(settings.latencyOf(AudioSettings::ProfileNormal), 1024);
    EXPECT_EQ(settings.sampleRateOf(AudioSettings::ProfileTC), 44100);
    EXPECT_EQ(settings.latencyOf(AudioSettings::ProfileTC), 512);
    EXPECT_EQ(settings.mode(), 0);
    EXPECT_FALSE(settings.mixerExternal());
    EXPECT_FALSE(settings.wasLoaded());
    for (int32_t profile : {1, 2}) {
        for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(settings.deviceEntry(i, profile), -1);
        for (int32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(settings.outputChannel(i, profile), -1);
            EXPECT_EQ(settings.inputChannel(i, profile), -1);
        }
    }
}

TEST_F(AudioSettingsTest, RoutingKeyNames)
{
    EXPECT_EQ(AudioSettings::internalOutputKeys(false)[0], "Routing.Out.Internal.Master.Left");
    EXPECT_EQ(AudioSettings::internalOutputKeys(true)[5], "Routing.TC.Out.Internal.Record.Right");
    EXPECT_EQ(AudioSettings::externalOutputKeys(false)[8], "Routing.Out.External.Preview.Left");
    EXPECT_EQ(AudioSettings::externalOutputKeys(true)[11], "Routing.TC.Out.External.Send.Right");
    EXPECT_EQ(AudioSettings::inputKeys(false)[10], "Routing.Input.Channel.Microphone.Left");
    EXPECT_EQ(AudioSettings::inputKeys(true)[9], "Routing.TC.Input.Channel.Send.Right");
    // Every one of the 60 names is a registered key of the store.
    for (bool tc : {false, true}) {
        for (const auto& k : AudioSettings::internalOutputKeys(tc)) EXPECT_TRUE(SettingsKeyRegistry::instance().isRegistered(k)) << k;
        for (const auto& k : AudioSettings::externalOutputKeys(tc)) EXPECT_TRUE(SettingsKeyRegistry::instance().isRegistered(k)) << k;
        for (const auto& k : AudioSettings::inputKeys(tc)) EXPECT_TRUE(SettingsKeyRegistry::instance().isRegistered(k)) << k;
    }
}

TEST_F(AudioSettingsTest, DeviceEntryTakesTheChannelOffOtherInternalOutputs)
{
    settings.setDeviceEntry(0, 5, AudioSettings::ProfileNormal);
    settings.setDeviceEntry(4, 7, AudioSettings::ProfileNormal);
    settings.setDeviceEntry(1, 5, AudioSettings::ProfileTC); // other profile: untouched below
    // Two entries holding the same channel can only come from outside; make one.
    settings.setDeviceEntry(3, 9, AudioSettings::ProfileNormal);
    settings.setDeviceEntry(4, 5, AudioSettings::ProfileNormal);
    EXPECT_EQ(settings.deviceEntry(0, 1), -1);
    EXPECT_EQ(settings.deviceEntry(4, 1), 5);

    settings.setDeviceEntry(2, 5, AudioSettings::ProfileNormal);
    EXPECT_EQ(settings.deviceEntries(1), (AudioSettings::InternalTable{-1, -1, 5, 9, -1, -1}));
    EXPECT_EQ(settings.deviceEntry(1, 2), 5);

    settings.setDeviceEntry(2, -1, AudioSettings::ProfileNormal);
    EXPECT_EQ(settings.deviceEntries(1), (AudioSettings::InternalTable{-1, -1, -1, 9, -1, -1}));

    // Out of range changes nothing and tells nobody.
    sink.events.clear();
    settings.setDeviceEntry(6, 9, 1);
    settings.setOutputChannel(12, 9, 1);
    settings.setInputChannel(-1, 9, 1);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(settings.deviceEntry(3, 1), 9);
    EXPECT_EQ(settings.deviceEntry(6, 1), -1);
}

TEST_F(AudioSettingsTest, SharedOutputChannels)
{
    // All unassigned: every entry matches the others.
    for (int32_t i = 0; i < 12; ++i) EXPECT_TRUE(settings.isOutputChannelShared(i, 1)) << i;

    const Table12 table = {0, 1, 2, 3, 0, 1, 6, 7, 8, 9, 10, 11};
    for (int32_t i = 0; i < 12; ++i) settings.setOutputChannel(i, table[size_t(i)], 1);
    EXPECT_EQ(settings.outputChannels(1), table);
    const bool shared[12] = {true, true, false, false, true, true, false, false, false, false, false, false};
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(settings.isOutputChannelShared(i, 1), shared[i]) << i;
    // The TC table is separate and still all -1.
    EXPECT_TRUE(settings.isOutputChannelShared(3, 2));
}

TEST_F(AudioSettingsTest, MatchOutputPairs)
{
    const Table12 table = {0, 1, 2, 3, 1, 0, -1, -1, 0, 1, 4, 5};
    for (int32_t i = 0; i < 12; ++i) settings.setOutputChannel(i, table[size_t(i)], 2);
    EXPECT_EQ(settings.matchOutputPairs(0, 1, 2), (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(settings.matchOutputPairs(1, 0, 2), (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(settings.matchOutputPairs(10, 11, 2), (std::vector<bool>{false, false, false, false, false, true}));
    EXPECT_EQ(settings.matchOutputPairs(6, 7, 2), (std::vector<bool>{false, false, false, true, false, false}));
    EXPECT_EQ(settings.matchOutputPairs(0, 12, 2), std::vector<bool>(6, false));
    // Profile 1 is all -1: every pair matches two unassigned entries.
    EXPECT_EQ(settings.matchOutputPairs(0, 1, 1), std::vector<bool>(6, true));
}

TEST_F(AudioSettingsTest, NotificationsOfTheSetters)
{
    settings.setSampleRate(44100); // unchanged, still told
    settings.setLatency(256);
    settings.setOutputChannel(0, 2, 0);
    settings.setInputChannel(0, 2, 0);
    settings.setDeviceEntry(0, 2, 0);
    settings.setMixerExternal(false); // unchanged, still told, with the mixer flag
    settings.setDeviceName(W("Card A"));
    settings.setDeviceName(W("Card A")); // same name: nothing
    settings.setDeviceName(W("card a")); // case differs: a change
    EXPECT_EQ(sink.events, (std::vector<std::string>{"changed", "changed", "changed", "changed", "changed",
                                                     "changed:mixer", "device:Card A", "device:card a"}));
    EXPECT_EQ(Hcy::GP::toUtf8(settings.deviceName()), "card a");
}

TEST_F(AudioSettingsTest, ModeSelectsTheCurrentProfile)
{
    settings.setMode(1);
    settings.setSampleRate(48000);
    settings.setLatency(128);
    settings.setOutputChannel(3, 7);
    settings.setInputChannel(4, 8);
    settings.setDeviceEntry(5, 9);
    EXPECT_EQ(settings.sampleRateOf(2), 48000);
    EXPECT_EQ(settings.latencyOf(2), 128);
    EXPECT_EQ(settings.sampleRateOf(1), 44100);
    EXPECT_EQ(settings.latencyOf(1), 1024);
    EXPECT_EQ(settings.outputChannel(3, 2), 7);
    EXPECT_EQ(settings.inputChannel(4, 2), 8);
    EXPECT_EQ(settings.deviceEntry(5, 2), 9);
    EXPECT_EQ(settings.outputChannel(3, 1), -1);
    // Any selector other than 1 and 2 means the current profile.
    EXPECT_EQ(settings.outputChannel(3, 7), 7);
    EXPECT_EQ(settings.outputChannel(3, -1), 7);

    settings.setMode(2); // only 1 selects TC
    EXPECT_EQ(settings.sampleRate(), 44100);
    EXPECT_EQ(settings.outputChannel(3), -1);
}

TEST_F(AudioSettingsTest, ListenerAddedDuringNotificationIsToldNextTime)
{
    struct Adder : AudioSettingsSink {
        AudioSettings* settings = nullptr;
        AudioSettingsSink* other = nullptr;
        void onAudioSettingsChanged(bool) override
        {
            if (other) settings->addListener(other);
            other = nullptr;
        }
    } adder;
    RecordingSink late;
    adder.settings = &settings;
    adder.other = &late;
    settings.addListener(&adder);
    settings.setLatency(1);
    EXPECT_TRUE(late.events.empty());
    settings.setLatency(2);
    EXPECT_EQ(late.events.size(), 1u);
    settings.removeListener(&late);
    settings.removeListener(&adder);
}

TEST_F(AudioSettingsTest, WrittenSettingsReadBackThroughAFile)
{
    ensureXMLPlatform();
    TestSupport::TempDir dir;
    settings.setMode(1);
    settings.setDriverName(W("JACK"));
    settings.setDeviceName(W("Tiber DJ"));
    settings.setSampleRate(48000); // TC
    settings.setLatency(64);
    settings.setMode(0);
    settings.setSampleRate(96000);
    settings.setLatency(2048);
    settings.setMixerExternal(true);
    for (int32_t i = 0; i < 12; ++i) {
        settings.setInputChannel(i, i, 1);
        settings.setInputChannel(i, 11 - i, 2);
        settings.setOutputChannel(i, i + 20, 1);
        settings.setOutputChannel(i, i + 40, 2);
    }
    for (int32_t i = 0; i < 6; ++i) {
        settings.setDeviceEntry(i, i + 60, 1);
        settings.setDeviceEntry(i, i + 70, 2);
    }

    SettingsStore store;
    store.setValue("Audio.DeviceName", SettingValue(W("old name")), true);
    settings.writeToStore(store);
    SettingValue v;
    ASSERT_TRUE(store.tryGetValue("Audio.DeviceName", v));
    EXPECT_TRUE(v.text().empty());
    ASSERT_TRUE(store.tryGetValue("Audio.DeviceName.Win", v));
    EXPECT_EQ(Hcy::GP::toUtf8(v.text()), "Tiber DJ");
    ASSERT_TRUE(store.tryGetValue("Routing.TC.Input.Channel.A.Left", v));
    EXPECT_EQ(v.intValue(), 11);

    const Hcy::GP::FileName file(W((dir / "Sorvane Settings.qsi").string()));
    ASSERT_TRUE(store.save(file, 0xFFFFFFFFu));
    SettingsStore loadedStore;
    ASSERT_TRUE(loadedStore.load(file, 0xFFFFFFFFu));

    AudioSettings loaded;
    loaded.readFromStore(loadedStore);
    EXPECT_TRUE(loaded.wasLoaded());
    EXPECT_EQ(loaded.mode(), 0);
    EXPECT_EQ(Hcy::GP::toUtf8(loaded.driverName()), "JACK");
    EXPECT_EQ(loaded.sampleRateOf(1), 96000);
    EXPECT_EQ(loaded.latencyOf(1), 2048);
    EXPECT_EQ(loaded.sampleRateOf(2), 48000);
    EXPECT_EQ(loaded.latencyOf(2), 64);
    EXPECT_TRUE(loaded.mixerExternal());
    for (int32_t profile : {1, 2}) {
        EXPECT_EQ(loaded.inputChannels(profile), settings.inputChannels(profile));
        EXPECT_EQ(loaded.outputChannels(profile), settings.outputChannels(profile));
        EXPECT_EQ(loaded.deviceEntries(profile), settings.deviceEntries(profile));
    }
    // No application: the device name is not taken.
    EXPECT_TRUE(loaded.deviceName().empty());
}

TEST_F(AudioSettingsTest, ReadingRules)
{
    SettingsStore store;
    // Routing only: values taken (each notifying), but the loaded flag stays clear.
    store.setValue("Routing.Input.Channel.B.Left", SettingValue(int32_t(4)), true);
    // Stored internal outputs that share a channel: the later entry keeps it.
    store.setValue("Routing.Out.Internal.Master.Left", SettingValue(int32_t(3)), true);
    store.setValue("Routing.Out.Internal.Record.Right", SettingValue(int32_t(3)), true);
    // An empty driver name leaves the one we have.
    store.setValue("Audio.DriverName", SettingValue(String()), true);
    settings.setDriverName(W("ALSA"));
    sink.events.clear();

    settings.readFromStore(store);
    EXPECT_FALSE(settings.wasLoaded());
    EXPECT_EQ(settings.inputChannel(2, 1), 4);
    EXPECT_EQ(settings.deviceEntries(1), (AudioSettings::InternalTable{-1, -1, -1, -1, -1, 3}));
    EXPECT_EQ(Hcy::GP::toUtf8(settings.driverName()), "ALSA");
    EXPECT_EQ(sink.events.size(), 3u);

    // Values that are only registered defaults (not valid) are not taken.
    EXPECT_EQ(settings.latencyOf(1), 1024);

    store.setValue("Audio.Latency", SettingValue(int32_t(2048)), true);
    settings.readFromStore(store);
    EXPECT_TRUE(settings.wasLoaded());
    EXPECT_EQ(settings.latencyOf(1), 2048);
}

TEST_F(AudioSettingsTest, DeviceNameGoesThroughTheSelector)
{
    g_selector = std::make_shared<RecordingSelector>();
    setAudioDeviceSelectorSource(&currentSelector);

    SettingsStore store;
    store.setValue("Audio.DeviceName", SettingValue(W("Old Card")), true);
    store.setValue("Audio.DeviceName.Win", SettingValue(W("New Card")), true);
    sink.events.clear();
    settings.readFromStore(store);

    EXPECT_TRUE(settings.wasLoaded());
    EXPECT_EQ(Hcy::GP::toUtf8(settings.deviceName()), "New Card"); // the ".Win" key wins
    EXPECT_EQ(g_selector->selected, (std::vector<std::string>{"Old Card", "New Card"}));
    EXPECT_EQ(sink.events, (std::vector<std::string>{"device:Old Card", "device:New Card"}));

    // An empty ".Win" name leaves the earlier one.
    store.setValue("Audio.DeviceName.Win", SettingValue(String()), true);
    settings.readFromStore(store);
    EXPECT_EQ(Hcy::GP::toUtf8(settings.deviceName()), "Old Card");

    // A source that yields no selector, and no source at all: the names are
    // not read.
    g_selector.reset();
    AudioSettings other;
    other.readFromStore(store);
    EXPECT_TRUE(other.deviceName().empty());
    EXPECT_FALSE(other.wasLoaded());
    setAudioDeviceSelectorSource(nullptr);
    g_selector = std::make_shared<RecordingSelector>();
    other.readFromStore(store);
    EXPECT_TRUE(other.deviceName().empty());
    EXPECT_TRUE(g_selector->selected.empty());
}

// Applying the same settings again tells the listeners nothing: each routing
// entry set tells every listener, and a store holds 60 of them.
TEST_F(AudioSettingsTest, ReadingTheSameRoutingAgainTellsNobody)
{
    SettingsStore store;
    store.setValue(AudioSettings::inputKeys(false)[0], SettingValue(int32_t(4)), true);
    store.setValue(AudioSettings::internalOutputKeys(false)[0], SettingValue(int32_t(3)), true);
    settings.readFromStore(store);
    EXPECT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(settings.deviceEntry(0, 1), 3);
    sink.events.clear();
    settings.readFromStore(store);
    EXPECT_TRUE(sink.events.empty());
    // A change is still told, and a channel moved to another output leaves
    // the one that held it.
    store.setValue(AudioSettings::internalOutputKeys(false)[1], SettingValue(int32_t(3)), true);
    settings.readFromStore(store);
    EXPECT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(settings.deviceEntries(1), (AudioSettings::InternalTable{-1, 3, -1, -1, -1, -1}));
}

namespace {

// The routing a new user starts with: the registered defaults of the 60
// routing keys. Nothing of the normal profile is assigned; the timecode
// profile takes inputs A to C and the outputs a timecode set-up needs.
struct RoutingDefaults {
    int32_t profile;
    AudioSettings::InputTable inputs;
    AudioSettings::ExternalTable external;
    AudioSettings::InternalTable internal;
};

const RoutingDefaults kFreshRouting[] = {
    {AudioSettings::ProfileNormal,
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1}},
    {AudioSettings::ProfileTC,
     {0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1, -1},
     {0, 1, 2, 3, -1, -1, -1, -1, 4, 5, 4, 5},
     {0, 1, 4, 5, -1, -1}},
};

} // namespace

// The store as the application prepares it before applying it at the
// start: whatever the settings file held, every other registered key at its
// default, all of it counting as set.
TEST_F(AudioSettingsTest, AFreshStoreGivesBothProfilesTheRegisteredRouting)
{
    // Validated or not (the start reads the file's store as it is), the
    // first read gives every entry the file does not name its default.
    for (const bool validated : {true, false})
    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE("Audio.Mode " + std::to_string(mode) + (validated ? ", validated" : ", as read"));
        SettingsStore store;
        if (validated) store.validateAll();
        store.setValue("Audio.Mode", SettingValue(mode), true);
        AudioSettings fresh;
        fresh.readFromStore(store);
        EXPECT_EQ(fresh.mode(), mode);
        for (const RoutingDefaults& expected : kFreshRouting) {
            SCOPED_TRACE("profile " + std::to_string(expected.profile));
            EXPECT_EQ(fresh.inputChannels(expected.profile), expected.inputs);
            EXPECT_EQ(fresh.outputChannels(expected.profile), expected.external);
            EXPECT_EQ(fresh.deviceEntries(expected.profile), expected.internal);
        }
        // The current profile is the one the mode chooses.
        EXPECT_EQ(fresh.inputChannel(0), mode == 1 ? 0 : -1);
        EXPECT_EQ(fresh.inputChannel(1), mode == 1 ? 1 : -1);

        // Saved again over other values, the defaults are what the store
        // gets.
        SettingsStore saved;
        for (bool tc : {false, true})
            for (const std::string& key : AudioSettings::inputKeys(tc)) saved.setValue(key, SettingValue(42), true);
        fresh.writeToStore(saved);
        SettingValue v;
        for (const RoutingDefaults& expected : kFreshRouting) {
            const bool tc = expected.profile == AudioSettings::ProfileTC;
            for (size_t i = 0; i < AudioSettings::kInputCount; ++i) {
                ASSERT_TRUE(saved.tryGetValue(AudioSettings::inputKeys(tc)[i], v));
                EXPECT_EQ(v.intValue(), expected.inputs[i]) << AudioSettings::inputKeys(tc)[i];
            }
        }
    }
}

// A settings file naming one routing entry of the timecode profile: that
// entry is the file's, its neighbours keep the registered defaults.
TEST_F(AudioSettingsTest, AFileNamingOneRoutingEntryKeepsTheOthersAtTheirDefaults)
{
    ensureXMLPlatform();
    TestSupport::TempDir dir;
    SettingsStore written;
    written.setValue("Audio.Mode", SettingValue(int32_t(1)), true);
    written.setValue("Routing.TC.Input.Channel.A.Left", SettingValue(int32_t(7)), true);
    const Hcy::GP::FileName file(W((dir / "Sorvane Settings.qsi").string()));
    ASSERT_TRUE(written.save(file, 0xFFFFFFFFu));

    for (const bool validated : {true, false}) {
        SCOPED_TRACE(validated ? "validated" : "as read");
        SettingsStore store;
        ASSERT_TRUE(store.load(file, 0xFFFFFFFFu));
        if (validated) store.validateAll();
        AudioSettings loaded;
        loaded.readFromStore(store);
        AudioSettings::InputTable expected = kFreshRouting[1].inputs;
        expected[0] = 7;
        EXPECT_EQ(loaded.inputChannels(), expected);
        EXPECT_EQ(loaded.outputChannels(), kFreshRouting[1].external);
        EXPECT_EQ(loaded.deviceEntries(), kFreshRouting[1].internal);

        // A later store that names only part of the settings changes only
        // what it names: the entries keep what the record holds.
        loaded.setInputChannel(1, 9, AudioSettings::ProfileTC);
        SettingsStore partial;
        partial.setValue("Routing.TC.Input.Channel.B.Left", SettingValue(int32_t(11)), true);
        loaded.readFromStore(partial);
        expected[1] = 9;
        expected[2] = 11;
        EXPECT_EQ(loaded.inputChannels(AudioSettings::ProfileTC), expected);
    }
}
