/*
 * Checks how controls are tied to the settings: registration creates a "Status." key holding one
 * default per channel, loading copies a stored list into the channels, and saving writes the
 * channels back as a list. Each test registers its controls with the fixture's bridge, then passes
 * a local SettingsStore to it, so values travel from control to store and back, in one test
 * through a file. The key registry is reached through a shared instance(), so the tests give their
 * controls different names to keep one test's keys apart from another's.
 */
#include "Base/Controls/ControlSettingsBridge.h"

#include "Base/Controls/Control.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

using Hcy::GP::W;

namespace {

// The constructor takes minimum, maximum, default, while this helper takes the default first:
// intControl(name, 4, 10, 0, 100) is a four-channel control with range 0 to 100 that starts at 10.
std::unique_ptr<Control> intControl(const char* name, uint32_t channels, int32_t def, int32_t lo = 0, int32_t hi = 100)
{
    return std::make_unique<Control>(nullptr, W(name), 1, channels, 0, ControlValue::fromInt(lo),
                                     ControlValue::fromInt(hi), ControlValue::fromInt(def));
}

// The range is fixed at 0 to 1, so a test value outside it would be clamped and not come back as
// given.
std::unique_ptr<Control> floatControl(const char* name, uint32_t channels, float def)
{
    return std::make_unique<Control>(nullptr, W(name), 2, channels, 0, ControlValue::fromFloat(0.0f),
                                     ControlValue::fromFloat(1.0f), ControlValue::fromFloat(def));
}

class ControlSettingsBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { initSettingsRegistry(); }
    ControlSettingsBridge bridge;
};

} // namespace

TEST_F(ControlSettingsBridgeTest, StatusKeyIsTheUtf8Name)
{
    // The two escaped bytes are one UTF-8 character. Keep them at the end of the literal: a hex
    // escape swallows any hex digits that follow it.
    auto c = intControl("Crossfader Curve \xC3\xA9", 1, 0);
    EXPECT_EQ(ControlSettingsBridge::statusKey(*c), "Status.Crossfader Curve \xC3\xA9");
}

TEST_F(ControlSettingsBridgeTest, RegistrationGivesDefaultsPerChannel)
{
    auto i = intControl("CSB Int Register", 4, 7);
    auto f = floatControl("CSB Float Register", 2, 0.25f);
    auto b = std::make_unique<Control>(nullptr, W("CSB Bool Register"), 3, 2, 0, ControlValue::fromBool(false),
                                       ControlValue::fromBool(true), ControlValue::fromBool(true));
    bridge.registerControl(*i, 12);
    // Passes category 12 like the int control above, yet the lookup below expects 31: for a float
    // control the argument is not what ends up in the key.
    bridge.registerControl(*f, 12);
    bridge.registerControl(*b, 31);
    EXPECT_EQ(bridge.controls().size(), 3u); // the bool control is listed

    const SettingsKeyInfo* info = SettingsKeyRegistry::instance().find("Status.CSB Int Register");
    // ASSERT, not EXPECT, because the next lines read through the pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->formId, 0);
    EXPECT_EQ(info->category, 12);
    EXPECT_EQ(info->defaultValue.type(), SettingValue::TypeIntList);
    std::vector<int32_t> ints;
    info->defaultValue.getIntList(ints);
    EXPECT_EQ(ints, (std::vector<int32_t>{7, 7, 7, 7}));

    info = SettingsKeyRegistry::instance().find("Status.CSB Float Register");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, 31); // float controls always in 31
    EXPECT_EQ(info->defaultValue.type(), SettingValue::TypeFloatList);
    std::vector<float> floats;
    info->defaultValue.getFloatList(floats);
    EXPECT_EQ(floats, (std::vector<float>{0.25f, 0.25f}));

    // The bool control is kept in the bridge's list but gets no key.
    EXPECT_EQ(SettingsKeyRegistry::instance().find("Status.CSB Bool Register"), nullptr);
}

TEST_F(ControlSettingsBridgeTest, LoadingShortLongAndOutOfRangeLists)
{
    auto c = intControl("CSB Int Load", 4, 10, 0, 100);
    auto f = floatControl("CSB Float Load", 2, 0.5f);
    bridge.registerControl(*c, 31);
    bridge.registerControl(*f, 31);
    // All channels are moved off their default of 10, so that a later 50 means "left alone" and a
    // later 10 means "reset by the load".
    for (int32_t ch = 0; ch < 4; ++ch) c->setValue(ch, ControlValue::fromInt(50), true);
    f->setValue(0, ControlValue::fromFloat(0.9f), true);
    f->setValue(1, ControlValue::fromFloat(0.9f), true);

    SettingsStore store;
    // Absent value: nothing changes.
    bridge.loadAll(store);
    EXPECT_EQ(c->currentValue(3).toInt(), 50);

    // Shorter list: the rest go back to the default; values are clamped.
    store.setValue("Status.CSB Int Load", SettingValue(std::vector<int32_t>{1, 200}), true);
    // Longer list: used up to the channel count.
    store.setValue("Status.CSB Float Load", SettingValue(std::vector<float>{0.125f, 0.75f, 0.3f}), true);
    // The int list {1, 200} meets four channels: 1 is taken, 200 is cut to the maximum 100, and
    // channels 2 and 3 fall from 50 to the default 10. The third float, 0.3, has no channel to go
    // to.
    bridge.loadAll(store);
    EXPECT_EQ(c->currentValue(0).toInt(), 1);
    EXPECT_EQ(c->currentValue(1).toInt(), 100);
    EXPECT_EQ(c->currentValue(2).toInt(), 10);
    EXPECT_EQ(c->currentValue(3).toInt(), 10);
    EXPECT_FLOAT_EQ(float(f->currentValue(0).toDouble()), 0.125f);
    EXPECT_FLOAT_EQ(float(f->currentValue(1).toDouble()), 0.75f);
}

TEST_F(ControlSettingsBridgeTest, SavedValuesSurviveAFileRoundTrip)
{
    ensureXMLPlatform();
    TestSupport::TempDir dir;
    auto c = intControl("CSB Int Save", 3, 0, -50, 50);
    auto f = floatControl("CSB Float Save", 2, 0.0f);
    bridge.registerControl(*c, 31);
    bridge.registerControl(*f, 31);
    // Channel 1 is left at its default. The list is positional, so the 0 has to be written too,
    // giving "-7;0;42"; without it 42 would load into channel 1.
    c->setValue(0, ControlValue::fromInt(-7), true);
    c->setValue(2, ControlValue::fromInt(42), true);
    f->setValue(1, ControlValue::fromFloat(0.625f), true);

    SettingsStore store;
    bridge.saveAll(store);
    SettingValue v;
    ASSERT_TRUE(store.tryGetValue("Status.CSB Int Save", v));
    EXPECT_EQ(Hcy::GP::toUtf8(v.text()), "-7;0;42");

    const Hcy::GP::FileName file(W((dir / "settings.qsi").string()));
    ASSERT_TRUE(store.save(file, 0xFFFFFFFFu));
    SettingsStore loaded;
    ASSERT_TRUE(loaded.load(file, 0xFFFFFFFFu));

    // Fresh controls start from their defaults, so matching values can only come from the file.
    // They share the names of the saved ones because the key is built from the name, and they are
    // loaded directly without being registered.
    auto c2 = intControl("CSB Int Save", 3, 0, -50, 50);
    auto f2 = floatControl("CSB Float Save", 2, 0.0f);
    bridge.loadControl(loaded, *c2);
    bridge.loadControl(loaded, *f2);
    EXPECT_EQ(c2->currentValue(0).toInt(), -7);
    EXPECT_EQ(c2->currentValue(1).toInt(), 0);
    EXPECT_EQ(c2->currentValue(2).toInt(), 42);
    EXPECT_FLOAT_EQ(float(f2->currentValue(0).toDouble()), 0.0f);
    EXPECT_FLOAT_EQ(float(f2->currentValue(1).toDouble()), 0.625f);
}
