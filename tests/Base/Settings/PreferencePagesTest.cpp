/*
 * Checks how preference pages are looked up by form id, built by registered factories and linked
 * to the settings store. A page's refresh copies stored values to its controls; onSwitchChanged
 * and onFolderChosen carry a choice back into the store. FakeControls takes the place of the
 * dialog and keeps written values in maps, so a test can look at both ends of each transfer.
 */
#include "Base/Settings/PreferencePages.h"
#include "Base/Settings/PreferenceTree.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <typeinfo>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

class FakeControls : public PreferencePageControls {
public:
    void setSwitch(int32_t id, bool on) override { switches[id] = on; }
    bool isSwitchOn(int32_t id) const override
    {
        // An id that was not set reads as off instead of failing. The tests use at() on the map
        // instead, which throws when a page did not write the switch.
        auto it = switches.find(id);
        return it != switches.end() && it->second;
    }
    void setControlText(int32_t id, const String& text) override { texts[id] = text; }
    std::map<int32_t, bool> switches;
    std::map<int32_t, String> texts;
};

class PreferencePagesTest : public ::testing::Test {
protected:
    void SetUp() override { initSettingsRegistry(); }
};

TEST_F(PreferencePagesTest, TableHas82PagesAnd25Bindings)
{
    const auto& table = preferencePageTable();
    ASSERT_EQ(table.size(), 82u);
    int bound = 0, folders = 0;
    // The set drops repeats, so 82 entries in it prove that no form id occurs twice. The last
    // comparison then shows that the table and the placed pages name the same ids.
    std::set<int32_t> ids;
    for (const PreferencePageInfo& p : table) {
        ids.insert(p.formId);
        if (p.bindingKind != PreferencePageBindingKind::None) ++bound;
        if (p.bindingKind == PreferencePageBindingKind::Folder) ++folders;
        EXPECT_NE(p.factory, nullptr);
    }
    EXPECT_EQ(ids.size(), 82u);
    EXPECT_EQ(bound, 25);
    EXPECT_EQ(folders, 3);
    EXPECT_EQ(ids, placedPreferencePages());
}

TEST_F(PreferencePagesTest, FactoriesAreRegisteredAndRefuseDuplicates)
{
    auto factory = [](PreferencePageParent* parent) -> PreferenceDialogPageBase* {
        return new PreferenceDialogPageBlank(parent);
    };
    EXPECT_FALSE(registerPreferencePage(5000, factory));   // taken at start-up
    EXPECT_FALSE(registerPreferencePage(0, factory));
    // The null factory has to be tried before 9999 is taken; afterwards the call would be refused
    // as a duplicate and say nothing about null.
    EXPECT_FALSE(registerPreferencePage(9999, nullptr));
    EXPECT_TRUE(registerPreferencePage(9999, factory));
    EXPECT_FALSE(registerPreferencePage(9999, factory));
    EXPECT_EQ(createPreferencePage(4242, nullptr), nullptr);

    auto page = createPreferencePage(5000, nullptr);
    ASSERT_NE(page, nullptr);
    // typeid looks at the object's real class, so a blank page here would mean that the refused
    // registration had replaced the first factory.
    EXPECT_EQ(typeid(*page), typeid(PreferenceDialogPageAudioSetup));
    EXPECT_EQ(page->bindingKind(), PreferencePageBindingKind::None);
}

TEST_F(PreferencePagesTest, DuplicateTrackPageShowsItsSwitch)
{
    // The address 0x10 belongs to no object: the page may keep and return its parent, but must not
    // follow the pointer here.
    auto page = createPreferencePage(5133, reinterpret_cast<PreferencePageParent*>(0x10));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(typeid(*page), typeid(PreferenceDialogPageDuplicateDeckWhenLoadingSameTrack));
    EXPECT_EQ(page->parent(), reinterpret_cast<PreferencePageParent*>(0x10));
    EXPECT_EQ(page->watchedControls(), std::vector<int32_t>{2});

    SettingsStore store;
    FakeControls controls;
    page->refresh(store, controls);
    EXPECT_TRUE(controls.switches.at(2));   // default true

    // onSwitchChanged gets only the id and reads the new state from the controls, so the switch is
    // changed first.
    controls.switches[2] = false;
    EXPECT_TRUE(page->onSwitchChanged(2, controls, store));
    EXPECT_FALSE(page->onSwitchChanged(3, controls, store));
    SettingValue v;
    ASSERT_TRUE(store.tryGetValue("Loading.Security.DuplicateWhenLoadingSameTrack", v));
    EXPECT_FALSE(v.boolValue());
}

TEST_F(PreferencePagesTest, TwoSwitchAndFolderPages)
{
    SettingsStore store;
    store.setValue("Loading.Reset.Mixer", SettingValue(true));
    auto reset = createPreferencePage(5060, nullptr);
    FakeControls controls;
    reset->refresh(store, controls);
    EXPECT_FALSE(controls.switches.at(2));
    EXPECT_TRUE(controls.switches.at(3));

    auto itunes = createPreferencePage(5007, nullptr);
    EXPECT_EQ(itunes->watchedControls(), (std::vector<int32_t>{2, 11}));
    auto samples = createPreferencePage(5180, nullptr);
    EXPECT_EQ(samples->watchedControls(), (std::vector<int32_t>{52, 61, 53}));
    EXPECT_TRUE(samples->onFolderChosen(W("/home/dj/Loops"), controls, store));
    EXPECT_EQ(controls.texts.at(52), W("/home/dj/Loops"));
    SettingValue v;
    ASSERT_TRUE(store.tryGetValue("Browser.Dir.Loops", v));
    EXPECT_EQ(v.text(), W("/home/dj/Loops"));
    EXPECT_FALSE(reset->onFolderChosen(W("/x"), controls, store));
}

} // namespace
