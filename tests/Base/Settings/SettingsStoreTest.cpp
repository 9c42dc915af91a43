/*
 * Checks how a settings store treats single entries, operations on the whole store, and copies.
 * The fixture fills the key registry first; a new store copies the registry's defaults, and a read
 * falls back to the registry when the store no longer has the entry. The tests keep three states
 * apart: a key the registry does not know, a registered key without a valid mark, and one marked
 * valid. getValue answers for the last two, tryGetValue for the last alone.
 */
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    // A store copies the registry in its constructor, so the registry has to be filled before a
    // test body creates one.
    void SetUp() override { initSettingsRegistry(); }
};

TEST_F(SettingsStoreTest, NewStoreHoldsEveryDefaultUnmarked)
{
    SettingsStore store;
    // The expected size is asked of the registry and not written as a number, because a test below
    // registers a further key in the shared instance.
    EXPECT_EQ(store.size(), SettingsKeyRegistry::instance().size());
    SettingValue v;
    ASSERT_TRUE(store.getValue("View.FontSize", v));
    EXPECT_EQ(v.intValue(), 14);
    // getValue hands over the entry's valid mark together with the value, so an unmarked default
    // arrives with the mark off.
    EXPECT_FALSE(v.isValid());
    EXPECT_FALSE(store.tryGetValue("View.FontSize", v));
    EXPECT_FALSE(store.isValid("View.FontSize"));
}

TEST_F(SettingsStoreTest, UnregisteredKeysAreRefused)
{
    SettingsStore store;
    SettingValue v(int32_t(77));
    EXPECT_FALSE(store.getValue("No.Such", v));
    EXPECT_EQ(v.intValue(), 77);   // untouched
    EXPECT_FALSE(store.getDefaultValue("No.Such", v));
    EXPECT_FALSE(store.tryGetValue("No.Such", v));
    EXPECT_FALSE(store.isValid("No.Such"));
    // Asking for the valid mark makes no difference: an unregistered key is refused and, as holds
    // shows below, leaves no entry behind.
    EXPECT_FALSE(store.setValue("No.Such", SettingValue(int32_t(1)), true));
    EXPECT_FALSE(store.resetToDefault("No.Such"));
    EXPECT_FALSE(store.removeEntry("No.Such"));
    EXPECT_FALSE(store.holds("No.Such"));
}

TEST_F(SettingsStoreTest, RemovedEntryReadsAsDefault)
{
    SettingsStore store;
    ASSERT_TRUE(store.setValue("Audio.Latency", SettingValue(int32_t(256)), true));
    EXPECT_TRUE(store.isValid("Audio.Latency"));
    EXPECT_TRUE(store.removeEntry("Audio.Latency"));
    // The first call took the entry out, so this one finds nothing to remove and returns false,
    // although the key is still registered.
    EXPECT_FALSE(store.removeEntry("Audio.Latency"));
    SettingValue v;
    ASSERT_TRUE(store.getValue("Audio.Latency", v));
    // The 256 went with the entry. The read now takes the registered default, 1792, which carries
    // no valid mark, so tryGetValue refuses it.
    EXPECT_EQ(v.intValue(), 1792);
    EXPECT_FALSE(v.isValid());
    EXPECT_FALSE(store.tryGetValue("Audio.Latency", v));
}

TEST_F(SettingsStoreTest, SetValueChangeDetection)
{
    SettingsStore store;
    store.setValue("Browser.Dir.Recordings", SettingValue(W("/home/dj/Rec")), true);
    // A path that differs only in case names another folder: it is stored.
    EXPECT_TRUE(store.setValue("Browser.Dir.Recordings", SettingValue(W("/home/dj/rec")), true));
    SettingValue v;
    store.getValue("Browser.Dir.Recordings", v);
    EXPECT_EQ(v.text(), W("/home/dj/rec"));

    // An equal value leaves an invalid slot invalid even with markValid.
    store.invalidateAll();
    // The result says that the key was accepted, not that something changed: writing the equal
    // text returns true as well.
    EXPECT_TRUE(store.setValue("Browser.Dir.Recordings", SettingValue(W("/home/dj/rec")), true));
    EXPECT_FALSE(store.isValid("Browser.Dir.Recordings"));
    store.validateAll();
    EXPECT_TRUE(store.isValid("Browser.Dir.Recordings"));

    // A different value without marking takes the new value's flag (false).
    store.setValue("Browser.Dir.Recordings", SettingValue(W("/x")), false);
    EXPECT_FALSE(store.isValid("Browser.Dir.Recordings"));

    // No type check: an int under a text key is stored as an int.
    EXPECT_TRUE(store.setValue("Recording.Prefix", SettingValue(int32_t(5))));
    store.getValue("Recording.Prefix", v);
    // Type 1 is the int type. The entry takes the type of the value written, not that of the key's
    // default.
    EXPECT_EQ(v.type(), 1);
}

TEST_F(SettingsStoreTest, ResetToDefault)
{
    SettingsStore store;
    store.setValue("Proxy.Mode", SettingValue(int32_t(3)));
    // The second argument marks the restored default valid, which lets tryGetValue find it: 3 goes
    // back to 1.
    EXPECT_TRUE(store.resetToDefault("Proxy.Mode", true));
    SettingValue v;
    ASSERT_TRUE(store.tryGetValue("Proxy.Mode", v));
    EXPECT_EQ(v.intValue(), 1);
}

TEST_F(SettingsStoreTest, StampVersionLeavesOnlyTheVersionKeys)
{
    SettingsStore store;
    store.stampVersion();
    EXPECT_EQ(store.size(), 2u);
    EXPECT_TRUE(store.holds("Version"));
    EXPECT_TRUE(store.holds("Gui.Layouts.Version"));
    EXPECT_TRUE(store.usedCategories().empty());
    SettingValue v;
    // The entry was dropped by stampVersion, so this value comes from the registry.
    ASSERT_TRUE(store.getValue("Mixer.Headroom", v));
    EXPECT_FLOAT_EQ(v.floatValue(), -6.f);
    EXPECT_FALSE(store.isValid("Version"));
}

TEST_F(SettingsStoreTest, ValidateAllFillsAndMarks)
{
    SettingsStore store;
    store.stampVersion();
    store.validateAll();
    EXPECT_EQ(store.size(), SettingsKeyRegistry::instance().size());
    EXPECT_TRUE(store.isValid("Version"));
    EXPECT_TRUE(store.isValid("Wizard.Completed"));
}

TEST_F(SettingsStoreTest, UsedCategories)
{
    SettingsStore store;
    store.stampVersion();
    store.setValue("Proxy.Port", SettingValue(int32_t(8080)));
    store.setValue("Sync.OSC.SendControlsTo", SettingValue(W("host")));
    store.setValue("View.Window.Position.X", SettingValue(int32_t(3)));
    // The two version entries add no category, although Gui.Layouts.Version belongs to category 2.
    // The three keys written here give one category each.
    EXPECT_EQ(store.usedCategories(), (std::set<int32_t>{4, 7, 29}));
}

TEST_F(SettingsStoreTest, MergeFromCopiesSelectedCategoriesAndVersion)
{
    SettingsStore target;
    SettingsStore source;
    // Emptying the source down to its version entries makes it lack View.FontSize, which the last
    // check relies on.
    source.stampVersion();
    source.setValue("Version", SettingValue(int32_t(3)), true);
    source.setValue("Proxy.Port", SettingValue(int32_t(8080)), true);
    source.setValue("Gui.Layouts", SettingValue(W("layout")), true);

    // Mask 0 selects no category, yet Version is copied with its mark. Proxy.Port shows the mask
    // at work: the target keeps 0 and does not take 8080.
    target.mergeFrom(source, 0);
    SettingValue v;
    target.getValue("Version", v);
    EXPECT_EQ(v.intValue(), 3);
    EXPECT_TRUE(v.isValid());
    target.getValue("Proxy.Port", v);
    EXPECT_EQ(v.intValue(), 0);
    // Gui.Layouts.Version is category 2: not selected by mask 0.
    EXPECT_FALSE(target.isValid("Gui.Layouts.Version"));

    target.mergeFrom(source, 0xFFFFFFFFu);
    target.getValue("Proxy.Port", v);
    EXPECT_EQ(v.intValue(), 8080);
    target.getValue("Gui.Layouts", v);
    EXPECT_EQ(v.text(), W("layout"));
    EXPECT_TRUE(v.isValid());
    // Keys the source lacks keep their values.
    target.getValue("View.FontSize", v);
    EXPECT_EQ(v.intValue(), 14);
}

TEST_F(SettingsStoreTest, KeysSharingABucketAreIndependent)
{
    // Find two registered keys in one bucket.
    const SettingsKeyRegistry& registry = SettingsKeyRegistry::instance();
    std::string a, b;
    // The search stops at the first bucket with two int keys. firstInt starts empty in each
    // bucket, so a and b cannot come from different ones.
    for (uint32_t i = 0; i < kSettingsBucketCount && b.empty(); ++i) {
        const auto& bucket = registry.bucket(i);
        std::string firstInt;
        for (const auto& [key, info] : bucket) {
            if (info.defaultValue.type() != SettingValue::TypeInt) continue;
            if (firstInt.empty()) firstInt = key;
            else {
                a = firstInt;
                b = key;
                break;
            }
        }
    }
    ASSERT_FALSE(b.empty());
    // Ties the registry's layout to the hash function: both must put the two keys in the same
    // place.
    ASSERT_EQ(settingsKeyBucket(a), settingsKeyBucket(b));
    SettingsStore store;
    store.setValue(a, SettingValue(int32_t(111)), true);
    store.setValue(b, SettingValue(int32_t(222)), true);
    SettingValue v;
    store.getValue(a, v);
    EXPECT_EQ(v.intValue(), 111);
    // Removing one key must take out its own entry only, not the rest of the bucket.
    store.removeEntry(a);
    store.getValue(b, v);
    EXPECT_EQ(v.intValue(), 222);
    EXPECT_FALSE(store.holds(a));
}

TEST_F(SettingsStoreTest, CopyAndAssignment)
{
    SettingsStore a;
    a.setValue("Proxy.Address", SettingValue(W("proxy")), true);
    SettingsStore b(a);
    SettingValue v;
    ASSERT_TRUE(b.tryGetValue("Proxy.Address", v));
    EXPECT_EQ(v.text(), W("proxy"));

    SettingsStore c;
    c.stampVersion();
    // The target holds just two entries at this point. Equal sizes afterwards show that assignment
    // replaces the whole content.
    c = a;
    EXPECT_EQ(c.size(), a.size());
    ASSERT_TRUE(c.tryGetValue("Proxy.Address", v));

    // Self-assignment must return at once and change nothing.
    auto done = std::async(std::launch::async, [&] {
        // A second name for c makes the next line a self-assignment, where target and source would
        // be locked through the same store.
        SettingsStore& self = c;
        c = self;
        return c.size();
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(done.get(), a.size());
}

TEST_F(SettingsStoreTest, ConstructionCopiesTheRegistryAsItIsThen)
{
    SettingsStore before;
    ASSERT_TRUE(registerSettingsKey("Status.Late Control", 0, SettingValue(std::vector<float>{1.f}), 31));
    // The store was built before the key was registered, so it has no entry for it. Reads still
    // work through the registry, and validateAll adds what is missing.
    EXPECT_FALSE(before.holds("Status.Late Control"));
    SettingValue v;
    ASSERT_TRUE(before.getValue("Status.Late Control", v));   // the default
    EXPECT_EQ(v.type(), 6);
    before.validateAll();
    EXPECT_TRUE(before.holds("Status.Late Control"));
}

} // namespace
