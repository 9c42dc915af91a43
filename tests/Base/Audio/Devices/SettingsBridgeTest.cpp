/*
 * Checks how per-device audio records are stored, filled, applied and reset through the settings
 * bridge. The first test works on a single record and its flat list of texts; the others start a
 * whole centre on a temporary signed configuration, create facades by name and then drive the
 * bridge directly, through control presses or through settings events. The record, the host's
 * audio settings and the host's call log are compared after each step, so the tests check both the
 * values and whether a device was reopened. Stored records and configuration have to be in place
 * before the centre starts, because loading happens then.
 */
#include "Base/Audio/Devices/SettingsBridge.h"

#include "Base/Audio/Devices/AudioPropertyStorage.h"
#include "Base/Audio/Devices/FacadeFactory.h"
#include "Base/GUI/Dialogs/DialogManager.h"
#include "Base/Settings/IAppBaseSink.h"
#include "libs/gp/FileName.h"
#include "tests/Base/Audio/Devices/DevicesFixture.h"

#include <gtest/gtest.h>

using namespace DevicesTest;
using Audio::AudioDeviceSetting;

namespace {

// Turns literals into the list form that serialize() returns and deserialize() takes, so the
// expected stored form can be written out in a test entry by entry.
std::vector<String> texts(std::initializer_list<const char*> items)
{
    std::vector<String> out;
    for (const char* t : items) out.push_back(W(t));
    return out;
}

// A missing key, or a value that yields no string list, leaves the result empty; a save that wrote
// nothing then shows up as a failed comparison.
std::vector<String> storedTexts(const SettingsStore& store)
{
    SettingValue value;
    std::vector<String> out;
    if (store.tryGetValue("AudioSettings.InactiveDevices", value)) value.getStringList(out);
    return out;
}

// Writes all three callbacks into one list as prefix and value, so a single comparison checks
// values, order across the kinds of event, and that nothing extra was sent.
class BridgeLog : public SettingsBrigdeSink {
public:
    void onDeviceNameChanged(const String& n) override { events.push_back("name:" + narrow(n)); }
    void onInputModeChanged(int32_t m) override { events.push_back("mode:" + std::to_string(m)); }
    void onBuiltInDeviceChanged(const String& n) override { events.push_back("builtin:" + narrow(n)); }
    std::vector<std::string> events;
};

} // namespace

TEST(AudioDeviceSetting, StoredFormRoundTripsAndRefusesBrokenCounts)
{
    AudioDeviceSetting record;
    record.deviceId = W("Sorvane Drava");
    record.autoActivate = true;
    record.askToActivate = false;
    record.sampleRate = 48000;
    record.bufferSize = 256;
    record.externalMixer = false;
    record.internalRouting = {0, 1};
    record.externalRouting = {};
    record.inputRouting = {-1, 3, 4};
    // The stored form is seven fixed fields (version, id, auto, ask, rate, buffer, mixer), then
    // three counts, then the entries of all three lists run together. Here the counts 2, 0, 3
    // split the tail 0 1 -1 3 4 into internal {0, 1}, external {} and input {-1, 3, 4}.
    const auto stored = record.serialize();
    EXPECT_EQ(stored, texts({"1.01", "Sorvane Drava", "1", "0", "48000", "256", "0", "2", "0", "3", "0", "1", "-1",
                             "3", "4"}));
    AudioDeviceSetting back;
    ASSERT_TRUE(back.deserialize(stored));
    EXPECT_EQ(back.serialize(), stored);

    // Seven fields and three counts make ten the shortest valid list. The counts -1, 1, 0 add up
    // to zero, which one entry would cover, so a check of the sum alone would let them through.
    // Three times 2147483647 does not fit in 32 bits, so a narrow sum would wrap, and 99999999999
    // is already too large as a single count.
    const struct {
        std::vector<String> list;
        bool ok;
    } cases[] = {
        {texts({"1.01", "X", "1", "1", "1", "1", "1", "0", "0", "0"}), true},
        {texts({"1.02", "X", "1", "1", "1", "1", "1", "0", "0", "0"}), false},   // another version
        {texts({"1.01", "X", "1", "1", "1", "1", "1", "0", "0"}), false},        // too short
        {texts({"1.01", "X", "1", "1", "1", "1", "1", "2", "0", "0", "5"}), false}, // fewer entries than announced
        {texts({"1.01", "X", "1", "1", "1", "1", "1", "-1", "1", "0", "5"}), false}, // negative count
        {texts({"1.01", "X", "1", "1", "1", "1", "1", "2147483647", "2147483647", "2147483647"}), false},
        {texts({"1.01", "X", "1", "1", "1", "1", "1", "99999999999", "0", "0"}), false},
        {texts({"1.01", "X", "yes", "1", "12ab", "x", "1", "1", "0", "0", ""}), true},
    };
    for (const auto& c : cases) {
        AudioDeviceSetting r;
        // Index 7 is the first count, which tells most of the cases apart in a failure message.
        // Even the list that is too short has nine entries, so the index exists in each case.
        EXPECT_EQ(r.deserialize(c.list), c.ok) << narrow(c.list[0]) << " " << narrow(c.list[7]);
    }
    AudioDeviceSetting lenient;
    // The last case: flags and numbers that do not parse are read leniently, while the version and
    // the counts decide whether the record is accepted at all.
    ASSERT_TRUE(lenient.deserialize(cases[7].list));
    EXPECT_FALSE(lenient.autoActivate); // only "1" is true
    EXPECT_EQ(lenient.sampleRate, 12);
    EXPECT_EQ(lenient.bufferSize, 0);
    EXPECT_EQ(lenient.internalRouting, std::vector<int32_t>{0}); // an empty entry reads 0
}

class SettingsBridgeTest : public DevicesFixture {
protected:
    // The storage reads this configuration and is what the generic factory gets in start(). It
    // gives 48000 Hz, a buffer of 256, no external mixer, two internal output channels and one
    // input, and later tests expect those numbers as a facade's defaults.
    void SetUp() override
    {
        DevicesFixture::SetUp();
        writeSignedConfig(dir, R"(<c><d id="Generic"><properties>
              <property name="SampleRate" type="int" value="48000"/>
              <property name="ProcessorBufferSize" type="int" value="256"/>
              <property name="ExternalMixer" type="bool" value="false"/>
            </properties><routing><output><internal>
              <channel sorvane="out_master_left" device="0"/><channel sorvane="out_master_right" device="1"/>
            </internal></output><input><channel sorvane="in_a_left" device="2"/></input></routing></d></c>)");
        storage = std::make_shared<AudioPropertyStorage>(Hcy::GP::FileName(W(dir.str() + "/")), testKey().publicPem());
    }
    // Starts the centre (which loads the stored records) with the generic
    // factory in place.
    SettingsBridge& start()
    {
        // The stored records are read during this call, so a test that needs some must put them
        // into host.store first. Facades can only come from the generic factory after it is added
        // below.
        auto center = startCenter();
        center->deviceManager()->addFactory(std::make_shared<GenericFacadeFactory>(GenericFacadeFactory::kName, storage));
        return *center->settingsBridge();
    }
    // Creates the facade if needed and looks it up again by the same text, so in these tests the
    // id passed in also serves as the facade's name.
    std::shared_ptr<Facade> facade(const char* id)
    {
        host.center->deviceManager()->ensureFacade(W(id));
        return host.center->deviceManager()->facadeByName(W(id));
    }

    TestSupport::TempDir dir;
    std::shared_ptr<AudioPropertyStorage> storage;
};

TEST_F(SettingsBridgeTest, StoredRecordsLoadAndSaveBackUnchanged)
{
    // Four records in one flat list: a complete one, one without its start marker, one of version
    // 1.00, and one cut off after its id. Only the first two may load. Card A's counts 1, 0, 1
    // split its entries 4 and 5 into internal {4} and input {5}.
    std::vector<String> stored = texts({"AudioDeviceSettingStart", "1.01", "Card B", "0", "1", "44100", "512", "1",
                                        "0", "0", "0", "AudioDeviceSettingEnd",
                                        // no start marker: still a record
                                        "1.01", "Card A", "1", "0", "48000", "128", "0", "1", "0", "1", "4", "5",
                                        "AudioDeviceSettingEnd",
                                        "AudioDeviceSettingStart", "1.00", "Old", "0", "1", "1", "1", "1", "0",
                                        "0", "0", "AudioDeviceSettingEnd",
                                        "AudioDeviceSettingStart", "1.01", "Tail"});
    host.store.setValue("AudioSettings.InactiveDevices", SettingValue(stored), true);
    SettingsBridge& bridge = start();
    // An assertion, because the lines below dereference the records that were found.
    ASSERT_EQ(bridge.settings().size(), 2u);
    EXPECT_FALSE(bridge.settingFor(W("Old")));
    EXPECT_TRUE(bridge.settingFor(W("Card B"))->inputRouting.empty());
    EXPECT_EQ(bridge.settingFor(W("Card A"))->inputRouting, std::vector<int32_t>{5});

    // Saving into a fresh store shows what the bridge itself writes. Card A now comes before Card
    // B, although it was loaded second, and it has gained the start marker it lacked.
    SettingsStore saved;
    host.center->saveSettings(saved);
    EXPECT_EQ(storedTexts(saved),
              texts({"AudioDeviceSettingStart", "1.01", "Card A", "1", "0", "48000", "128", "0", "1", "0", "1", "4",
                     "5", "AudioDeviceSettingEnd", "AudioDeviceSettingStart", "1.01", "Card B", "0", "1", "44100",
                     "512", "1", "0", "0", "0", "AudioDeviceSettingEnd"}));
}

TEST_F(SettingsBridgeTest, FirstRecordComesFromTheFacadesDefaults)
{
    SettingsBridge& bridge = start();
    auto card = facade("USB Card");
    bridge.createDefaultSetting(W("Nobody")); // no facade: no record
    EXPECT_FALSE(bridge.settingFor(W("Nobody")));
    bridge.ensureSetting(*card);
    auto record = bridge.settingFor(W("USB Card"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sampleRate, 48000);
    EXPECT_EQ(record->bufferSize, 256);
    EXPECT_FALSE(record->externalMixer);
    // The configuration assigns devices 0 and 1 to the left and right master channels; the other
    // four places stay at -1, meaning no device.
    EXPECT_EQ(record->internalRouting, (std::vector<int32_t>{0, 1, -1, -1, -1, -1}));
    EXPECT_TRUE(record->externalRouting.empty());
    EXPECT_EQ(record->inputRouting.size(), 12u);
    EXPECT_TRUE(record->askToActivate);
    EXPECT_FALSE(record->autoActivate);

    // A facade without those properties: external mixer on, rate 0.
    auto bare = std::make_shared<GenericFacade>(W("Bare"));
    // The variables start with recognisable values, so one that was written can be told from one
    // left alone: {7}, 3 and true have to come back as they went in.
    std::vector<int32_t> ext{7}, inter, in;
    int32_t buffer = 3, rate = 3;
    bool mixer = true;
    bare->setProperty("SampleRate", PropertyValue(std::any(true))); // the wrong type changes nothing
    SettingsBridge::readFacadeDefaults(*bare, ext, inter, in, buffer, rate, mixer);
    EXPECT_EQ(ext, std::vector<int32_t>{7});
    EXPECT_EQ(rate, 3);
    EXPECT_TRUE(mixer);
}

TEST_F(SettingsBridgeTest, LoadedSettingsBecomeTheNamedDevicesRecordWithoutSwitching)
{
    SettingsBridge& bridge = start();
    facade("USB Card");
    // Differs from the facade's default of 48000, so the record shows whether its rate came from
    // the audio settings or from the facade.
    host.audioSettings.setSampleRate(96000);
    bridge.storeCurrentSettingsFor(W("USB Card"));
    auto record = bridge.settingFor(W("USB Card"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sampleRate, 96000);
    // Storing for a named device neither makes its record the current one nor touches the running
    // device, hence the empty call log.
    EXPECT_FALSE(bridge.currentSetting());
    EXPECT_TRUE(host.calls.empty());
    bridge.storeCurrentSettingsFor(W("No Facade"));
    EXPECT_FALSE(bridge.settingFor(W("No Facade")));
}

TEST_F(SettingsBridgeTest, SwitchingAppliesTheRecordToBothProfilesAndReopens)
{
    SettingsBridge& bridge = start();
    // Records are found under the plain name while the device is opened under the mapped one; the
    // expected open call below carries the mapped name.
    getAudioDeviceIDMediator().addMapping(W("USB Card"), W("USB Card (hw:2)"));
    auto card = facade("USB Card");
    auto other = facade("Other");
    bridge.ensureSetting(*card);
    bridge.ensureSetting(*other);
    // This is the bridge's own record, not a copy: the edits below are what the switch applies.
    auto record = bridge.settingFor(W("USB Card"));
    record->externalRouting = {4, 5};
    record->inputRouting = {6};
    // Set to the opposite of the record's value, so the check after the switch fails if the mixer
    // mode is not applied.
    host.audioSettings.setMixerExternal(true);

    // Changes to the audio settings are captured into the current record, and applying a record is
    // itself a series of such changes. Capturing during the switch would write half-applied values
    // back, which the routing checks below would reveal.
    bridge.switchToDevice(*card);
    EXPECT_EQ(bridge.currentSetting(), record);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stop", "open:USB Card (hw:2)"}));
    EXPECT_EQ(host.audioSettings.sampleRate(), 48000);
    EXPECT_EQ(host.audioSettings.latency(), 256);
    EXPECT_FALSE(host.audioSettings.mixerExternal());
    // Both profiles have to receive the same routing: output 1 is the second external entry, 5;
    // device entries 1 and 2 are the internal 1 and -1; input 0 is 6.
    for (int32_t profile : {1, 2}) {
        EXPECT_EQ(host.audioSettings.outputChannel(1, profile), 5);
        EXPECT_EQ(host.audioSettings.deviceEntry(1, profile), 1);
        EXPECT_EQ(host.audioSettings.deviceEntry(2, profile), -1);
        EXPECT_EQ(host.audioSettings.inputChannel(0, profile), 6);
    }
    // Applying did not overwrite the record halfway.
    EXPECT_EQ(record->externalRouting, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(record->internalRouting, (std::vector<int32_t>{0, 1, -1, -1, -1, -1}));

    // From now on the current record follows the audio settings, no other.
    host.audioSettings.setSampleRate(88200);
    EXPECT_EQ(record->sampleRate, 88200);
    EXPECT_EQ(bridge.settingFor(W("Other"))->sampleRate, 48000);
}

TEST_F(SettingsBridgeTest, ResetControlsRestoreTheDefaults)
{
    SettingsBridge& bridge = start();
    auto card = facade("USB Card");
    auto other = facade("Other");
    auto spare = facade("Spare");
    for (auto* f : {&card, &other, &spare}) bridge.ensureSetting(**f);
    host.center->deviceManager()->activateFacade(W("USB Card"));
    bridge.switchToDevice(*card);
    // Drops the stop and open calls of the switch, so the log compared below holds only what the
    // press caused.
    host.calls.clear();

    auto current = bridge.settingFor(W("USB Card"));
    current->askToActivate = false;
    host.audioSettings.setSampleRate(22050); // captured into the current record
    // Rates that differ from the default and from each other mark these records, so it can be seen
    // which ones a reset reaches.
    bridge.settingFor(W("Other"))->sampleRate = 1;
    bridge.settingFor(W("Spare"))->sampleRate = 2;

    // This control resets the current record only: its rate goes from 22050 back to 48000 and the
    // device is reopened between suspend and resume, while Other keeps its 1.
    pressControl(2801, true);
    EXPECT_EQ(current->sampleRate, 48000);
    EXPECT_FALSE(current->askToActivate); // the answers stay
    EXPECT_EQ(host.calls, (std::vector<std::string>{"suspend", "stop", "open:USB Card", "resume"}));
    EXPECT_EQ(host.audioSettings.sampleRate(), 48000);
    EXPECT_EQ(bridge.settingFor(W("Other"))->sampleRate, 1);

    // 2802: every record; an active facade other than the current one (a
    // larger id: the smaller one would be the current) keeps its record.
    auto wide = facade("Wide");
    bridge.ensureSetting(*wide);
    bridge.settingFor(W("Wide"))->sampleRate = 3;
    // Marks the facade active through its property, without a switch, so USB Card stays the
    // current device while a second facade counts as active.
    wide->setProperty("active", PropertyValue(std::any(true)));
    host.calls.clear();
    pressControl(2802, true);
    EXPECT_EQ(bridge.settingFor(W("Wide"))->sampleRate, 3);
    EXPECT_EQ(bridge.settingFor(W("Other"))->sampleRate, 48000);
    EXPECT_EQ(bridge.settingFor(W("Spare"))->sampleRate, 48000);
    // Four calls are one suspend, stop, open and resume: several records were reset, but only one
    // device was reopened.
    EXPECT_EQ(host.calls.size(), 4u);

    // Stopped: the controls no longer reach the bridge.
    bridge.stop();
    host.calls.clear();
    pressControl(2801, true);
    EXPECT_TRUE(host.calls.empty());
}

// The sinks hear every control's value again when the deck focus moves (the
// first tick of a start among them): that is no press, and the device is
// neither reset nor reopened. A press resets once and leaves the button at
// its default, ready for the next press.
TEST_F(SettingsBridgeTest, ResetControlsActOnAPressNotOnTheirValuesToldAgain)
{
    SettingsBridge& bridge = start();
    auto card = facade("USB Card");
    bridge.ensureSetting(*card);
    host.center->deviceManager()->activateFacade(W("USB Card"));
    bridge.switchToDevice(*card);
    const std::vector<std::string> reset = {"suspend", "stop", "open:USB Card", "resume"};

    for (int32_t id : {2801, 2802}) {
        SCOPED_TRACE(id);
        host.calls.clear();
        // Tells the sinks the values they already have, with no change behind it.
        controls.notifyAllControls();
        EXPECT_TRUE(host.calls.empty()) << "reset without a press";

        pressControl(id, true);
        EXPECT_EQ(host.calls, reset);
        EXPECT_EQ(controlValue(id, 0), 0) << "the button stays pressed";

        // The button's return to its default, then the values told again.
        host.calls.clear();
        deliverControlSinks();
        controls.notifyAllControls();
        EXPECT_TRUE(host.calls.empty());

        pressControl(id, true);
        EXPECT_EQ(host.calls, reset) << "the second press went unheard";
    }
}

TEST_F(SettingsBridgeTest, SettingsEventsGoToTheListeners)
{
    SettingsBridge& bridge = start();
    BridgeLog listener;
    // The bridge is given the address of a local object and lives longer than it, which is why the
    // listener is removed at the end of the test.
    bridge.addListener(&listener);
    auto card = facade("USB Card");
    bridge.ensureSetting(*card);
    bridge.switchToDevice(*card); // the name of the current device is not passed on
    host.audioSettings.setDeviceName(W("Other Card"));

    SettingsStore applied;
    applied.setValue("Scratch.Input.Mode", SettingValue(int32_t(2)), true);
    applied.setValue("Audio.DeviceName.BuiltIn.Win", SettingValue(W("HDA Intel")), true);
    host.appSinks.notify([&](void* sink) { static_cast<IAppBaseSink*>(sink)->readSettings(applied); });
    // An empty store must not raise events, neither for defaults nor for the values read before;
    // the list below therefore holds one mode and one built-in name.
    SettingsStore nothing;
    host.appSinks.notify([&](void* sink) { static_cast<IAppBaseSink*>(sink)->readSettings(nothing); });
    EXPECT_EQ(listener.events, (std::vector<std::string>{"name:Other Card", "mode:2", "builtin:HDA Intel"}));

    // Resetting the dialogs' answers makes every device ask again.
    auto record = bridge.settingFor(W("USB Card"));
    // Both flags are set to the opposite of what the reset should leave, so each check depends on
    // the call.
    record->askToActivate = false;
    record->autoActivate = true;
    DialogManager::instance().resetHiddenDialogs();
    EXPECT_TRUE(record->askToActivate);
    EXPECT_FALSE(record->autoActivate);
    bridge.removeListener(&listener);
}
