/*
 * Tests what Facade itself does for its subclasses: the typed property map, activation, and the
 * connection notifications with their effects on the application. PlainFacade fills in the device
 * side and can be plugged and unplugged without a USB bus, while the fixture's FakeHost records
 * the meter offset and the requests to stop audio. activate(), deactivate() and the notify calls
 * leave their results in properties such as "active", "activebutdisconnected" and
 * "connect_timestamp", which the tests read back.
 */
#include "Base/Audio/Devices/Facade.h"

#include "libs/gp/DateTime.h"
#include "libs/hwl/AudioDevice.h"
#include "tests/Base/Audio/Devices/DevicesFixture.h"

#include <gtest/gtest.h>

using namespace DevicesTest;

namespace {

// A facade whose connection the test sets, with its hooks counted.
class PlainFacade : public Facade {
public:
    using Facade::Facade;
    bool open() override { return true; }
    void close() override {}
    void refresh() override {}
    Answer canReportConnection() const override { return Answer(true); }
    Answer isConnected() const override { return Answer(connected); }
    Answer hasInputMode() const override { return Answer(false); }
    void onActivate() override { hooks.push_back("activate"); }
    void onDeactivate() override { hooks.push_back("deactivate"); }
    void plug()
    {
        // Set before the notification, so a sink that asks isConnected() from its callback already
        // gets true.
        connected = true;
        notifyConnected();
    }
    void unplug()
    {
        connected = false;
        // Comes after the flag is cleared and before the sinks are told, so a sink finds the
        // facade both disconnected and inactive. On an inactive facade it does nothing.
        deactivate();
        notifyDisconnected();
    }
    bool connected = false;
    std::vector<std::string> hooks;
};

class RecordingFacadeSink : public FacadeSink {
public:
    void onFacadeChanged(String name) override { calls.push_back("changed:" + narrow(name)); }
    void onFacadeConnected(String name) override { calls.push_back("connected:" + narrow(name)); }
    void onFacadeDisconnected(String name) override { calls.push_back("disconnected:" + narrow(name)); }
    std::vector<std::string> calls;
};

// A property that is missing or not a bool fails the test here, so a false result cannot be
// mistaken for one that was never written.
bool boolProperty(const Facade& f, const char* name)
{
    bool value = false;
    EXPECT_TRUE(f.getBoolProperty(name, value)) << name;
    return value;
}

} // namespace

class FacadeTest : public DevicesFixture {};

TEST_F(FacadeTest, TypedPropertyReaders)
{
    PlainFacade f(W("Card"));
    int32_t i = 7;
    bool b = true;
    std::vector<int32_t> list{1};
    PropertyValue raw;
    raw.known = true;
    EXPECT_FALSE(f.getProperty("SampleRate", raw)); // never set: out untouched
    EXPECT_TRUE(raw.known);
    f.setProperty("SampleRate", PropertyValue(std::any(true)));
    EXPECT_FALSE(f.getIntProperty("SampleRate", i)); // a bool is no int
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(f.getBoolProperty("SampleRate", b));
    f.setProperty("SampleRate", PropertyValue(std::any(int32_t(48000)), false)); // replaced, flag too
    ASSERT_TRUE(f.getProperty("SampleRate", raw));
    EXPECT_FALSE(raw.known);
    // The typed readers look at the type and not at the known flag: 48000 is returned although it
    // was stored as not known.
    EXPECT_TRUE(f.getIntProperty("SampleRate", i));
    EXPECT_EQ(i, 48000);
    EXPECT_FALSE(f.getIntListProperty("SampleRate", list));
    // The modes are stored as a vector of the enum and read back as plain integers in the same
    // order: InputPhono, InputLine becomes 1, 0.
    f.setProperty("modes", PropertyValue(std::any(std::vector<Hcy::HWL2::SorvaneXMOSAudioDevice::eInputMode>{
                               Hcy::HWL2::SorvaneXMOSAudioDevice::InputPhono, Hcy::HWL2::SorvaneXMOSAudioDevice::InputLine})));
    EXPECT_TRUE(f.getInputModeList("modes", list));
    EXPECT_EQ(list, (std::vector<int32_t>{1, 0}));
    EXPECT_FALSE(f.getInputModeList("SampleRate", list));

    // "active" and "defaultosaudiointerface" of another type count as false.
    f.setProperty("active", PropertyValue(std::any(int32_t(1))));
    // The text "true" is not parsed; just a stored bool can make these answers true.
    f.setProperty("defaultosaudiointerface", PropertyValue(std::any(String(u"true"))));
    EXPECT_FALSE(f.isActive().value);
    EXPECT_FALSE(f.isDefaultOSInterface().value);
    EXPECT_FALSE(f.hasSoftwareLock().value);
}

TEST_F(FacadeTest, ActivationWritesItsPropertiesAndTheMeterOffset)
{
    PlainFacade f(W("Card"));
    f.setProperty("InputLevelMeterOffset", PropertyValue(std::any(int32_t(-6))));
    f.activate(); // the device is not there
    EXPECT_TRUE(boolProperty(f, "active"));
    EXPECT_TRUE(boolProperty(f, "activebutdisconnected"));
    EXPECT_EQ(host.meterOffset, -6);
    EXPECT_EQ(f.hooks, std::vector<std::string>{"activate"});
    f.plug(); // a connection does not clear it on its own
    EXPECT_TRUE(boolProperty(f, "activebutdisconnected"));
    // Activating again while active is not skipped: the flag is worked out afresh from the
    // connection, and the hook runs a second time, hence two "activate" entries below.
    f.activate();
    EXPECT_FALSE(boolProperty(f, "activebutdisconnected"));

    f.deactivate();
    EXPECT_FALSE(boolProperty(f, "active"));
    EXPECT_FALSE(boolProperty(f, "activebutdisconnected"));
    f.deactivate(); // not active: untouched
    EXPECT_EQ(f.hooks, (std::vector<std::string>{"activate", "activate", "deactivate"}));

    PlainFacade noOffset(W("Other"));
    noOffset.activate();
    // Without an "InputLevelMeterOffset" property activation sends 0, so the -6 set by the first
    // facade does not carry over to the next one.
    EXPECT_EQ(host.meterOffset, 0);
}

TEST_F(FacadeTest, ConnectionNotificationsAndTimeStamps)
{
    PlainFacade f(W("Card"));
    RecordingFacadeSink first, late;
    struct AddingSink : FacadeSink {
        Facade* facade = nullptr;
        FacadeSink* toAdd = nullptr;
        void onFacadeChanged(String) override
        {
            // std::exchange empties toAdd before addSink() runs, so the late sink is added once
            // however often a change is reported.
            if (toAdd) facade->addSink(std::exchange(toAdd, nullptr));
        }
    } adder;
    adder.facade = &f;
    adder.toAdd = &late;
    f.addSink(&first);
    f.addSink(&adder);
    f.plug();
    // Every sink's onFacadeChanged, then every sink's onFacadeConnected; a
    // sink added in the first pass hears the second.
    EXPECT_EQ(first.calls, (std::vector<std::string>{"changed:Card", "connected:Card"}));
    EXPECT_EQ(late.calls, std::vector<std::string>{"connected:Card"});
    Hcy::GP::DateTime stamp;
    ASSERT_TRUE(f.getDateTimeProperty("connect_timestamp", stamp));
    EXPECT_GT(stamp.key, 0);

    f.unplug(); // inactive
    EXPECT_FALSE(boolProperty(f, "activebutdisconnected"));
    ASSERT_TRUE(f.getDateTimeProperty("connect_timestamp", stamp));
    // A disconnect keeps the property but overwrites it with an all-zero time, so readers must
    // check the key and not just whether the read succeeded.
    EXPECT_EQ(stamp.key, 0);
    EXPECT_EQ(stamp.year, 0);
    EXPECT_EQ(stamp.secondsOfDay, 0);
    EXPECT_EQ(first.calls.back(), "disconnected:Card");
    // The sinks are declared after the facade and are destroyed before it, so they have to be
    // taken off its list first.
    f.removeSink(&first);
    f.removeSink(&late);
    f.removeSink(&adder);
}

// The audio device stops only when the facade's device, translated to its
// OS name, is the one the audio settings have selected.
TEST_F(FacadeTest, UnpluggingStopsAudioOnlyForTheSelectedDevice)
{
    getAudioDeviceIDMediator().addMapping(W("Sorvane Drava"), W("Drava (hw:1)"));
    PlainFacade drava(W("Sorvane Drava")), other(W("USB Card"));
    // The mapping turns "Sorvane Drava" into "Drava (hw:1)" before the comparison, so a selected
    // name equal to the untranslated id does not match.
    host.audioSettings.setDeviceName(W("Sorvane Drava")); // the device id, not the OS name
    drava.plug();
    drava.unplug();
    EXPECT_TRUE(host.calls.empty());

    host.audioSettings.setDeviceName(W("Drava (hw:1)"));
    other.plug();
    other.unplug();
    EXPECT_TRUE(host.calls.empty());
    // drava is never activated in this test, so the stop does not depend on the facade being
    // active, just on its device being the selected one.
    drava.plug();
    drava.unplug();
    EXPECT_EQ(host.calls, std::vector<std::string>{"stop"});

    host.audioObject = false; // no audio side: nothing to stop
    drava.plug();
    drava.unplug();
    // Still the single "stop" from before, although the selected device was unplugged again.
    EXPECT_EQ(host.calls.size(), 1u);
}
