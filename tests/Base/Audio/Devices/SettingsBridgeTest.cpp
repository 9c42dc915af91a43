#include "Base/Audio/Devices/SettingsBridge.h"

#include "Base/Audio/Devices/ControlCenter.h"
#include "Base/Audio/Devices/DeviceManager.h"
#include "Base/Audio/Devices/Facade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Audio::DeviceControlling;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

class RecordingBridgeSink : public SettingsBrigdeSink {
public:
    void onDeviceNameChanged(const String& name) override { names.push_back(Hcy::GP::toUtf8(name)); }
    std::vector<std::string> names;
};

class TestFacade : public Facade {
public:
    using Facade::Facade;
    bool open() override { return true; }
    void close() override {}
    Answer canReportConnection() const override { return Answer(true); }
    Answer isConnected() const override { return Answer(connected); }
    bool connected = true;
};

} // namespace

TEST(SettingsBridge, SelectingByNameAddsOrReusesTheRecord)
{
    AudioSettings settings;
    SettingsBridge bridge(settings);
    EXPECT_FALSE(bridge.currentSetting());
    bridge.selectDeviceByName(W("Card A"));
    auto first = bridge.currentSetting();
    ASSERT_TRUE(first);
    EXPECT_EQ(Hcy::GP::toUtf8(first->deviceId), "Card A");
    EXPECT_EQ(Hcy::GP::toUtf8(first->version), "1.01");
    EXPECT_TRUE(first->askToActivate);
    EXPECT_FALSE(first->autoActivate);

    bridge.selectDeviceByName(W("Card B"));
    bridge.selectDeviceByName(W("Card A"));
    EXPECT_EQ(bridge.currentSetting(), first);
    EXPECT_EQ(bridge.settings().size(), 2u);
    EXPECT_FALSE(bridge.settingFor(W("card a"))); // names are exact
}

TEST(SettingsBridge, CurrentRecordFollowsTheAudioSettings)
{
    AudioSettings settings;
    SettingsBridge bridge(settings);
    bridge.start();
    bridge.selectDeviceByName(W("Card A"));
    auto record = bridge.currentSetting();
    record->inputRouting.assign(2, -1);     // lengths are kept
    record->externalRouting.assign(12, -1);
    record->internalRouting.assign(6, -1);

    settings.setInputChannel(1, 3);
    settings.setOutputChannel(11, 9);
    settings.setDeviceEntry(0, 4);
    settings.setInputChannel(5, 6); // beyond the record's input list
    settings.setLatency(256);
    settings.setMixerExternal(false);

    EXPECT_EQ(record->inputRouting, (std::vector<int32_t>{-1, 3}));
    EXPECT_EQ(record->externalRouting[11], 9);
    EXPECT_EQ(record->internalRouting[0], 4);
    EXPECT_EQ(record->bufferSize, 256);
    EXPECT_EQ(record->sampleRate, 44100);
    EXPECT_FALSE(record->externalMixer);

    bridge.stop();
    settings.setLatency(512);
    EXPECT_EQ(record->bufferSize, 256); // no longer listening
}

TEST(SettingsBridge, OnlyAnotherDeviceNameIsPassedOn)
{
    AudioSettings settings;
    SettingsBridge bridge(settings);
    RecordingBridgeSink sink;
    bridge.addListener(&sink);
    bridge.start();

    settings.setDeviceName(W("Card A")); // no current record yet: passed on
    bridge.selectDeviceByName(W("Card A"));
    settings.setDeviceName(W("Card B")); // differs from the current record
    bridge.onAudioDeviceNameChanged(W("Card A")); // the current device: ignored
    EXPECT_EQ(sink.names, (std::vector<std::string>{"Card A", "Card B"}));
    bridge.removeListener(&sink);
}

TEST(DeviceManager, FacadesAndTheirProperties)
{
    DeviceManager manager;
    auto a = std::make_shared<TestFacade>(W("Card A"));
    auto b = std::make_shared<TestFacade>(W("Card B"));
    auto c = std::make_shared<TestFacade>(W("Card C"));
    EXPECT_TRUE(manager.addFacade(a));
    EXPECT_TRUE(manager.addFacade(b));
    EXPECT_TRUE(manager.addFacade(c));
    EXPECT_FALSE(manager.addFacade(std::make_shared<TestFacade>(W("Card B"))));
    EXPECT_FALSE(manager.firstActiveFacade());

    // "active" of the wrong type counts as not active.
    a->setProperty("active", PropertyValue(std::any(int32_t(1))));
    b->setProperty("active", PropertyValue(std::any(true)));
    c->setProperty("active", PropertyValue(std::any(true)));
    EXPECT_EQ(manager.firstActiveFacade(), b);
    EXPECT_FALSE(a->isActive().value);
    EXPECT_EQ(manager.facadeByName(W("Card C")), c);

    int32_t i = -5;
    bool flag = false;
    std::vector<int32_t> list;
    a->setProperty("InRouting", PropertyValue(std::any(std::vector<int32_t>{0, 1})));
    EXPECT_TRUE(a->getIntProperty("active", i));
    EXPECT_EQ(i, 1);
    EXPECT_FALSE(a->getBoolProperty("active", flag));
    EXPECT_FALSE(a->getIntProperty("missing", i));
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(a->getIntListProperty("InRouting", list));
    EXPECT_EQ(list, (std::vector<int32_t>{0, 1}));
    EXPECT_FALSE(a->isDefaultOSInterface().value);

    ControlCenter center(std::make_shared<DeviceManager>(), nullptr);
    EXPECT_TRUE(center.getFacadeShared());
    EXPECT_FALSE(center.getDeviceShared());
}
