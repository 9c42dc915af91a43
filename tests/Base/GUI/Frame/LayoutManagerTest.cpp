// The layout list as the shell sees it: the settings texts read and written
// back without losing what the manager does not interpret, the ids kept
// dense, and the observers told positions among the user layouts.

#include "Base/GUI/Frame/LayoutManager.h"

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// Turns each notification into text, so that one comparison checks kind, position and order
// together. A test removes it from the manager before it ends, since the recorder is a local and
// the manager lives until TearDown.
class Recorder : public LayoutMgrSink {
public:
    void layoutTitleChanged(int32_t index, const Layout& layout) override
    {
        events.push_back("title " + std::to_string(index) + " " + Hcy::GP::toUtf8(layout.name));
    }
    void layoutRemoved(int32_t index) override { events.push_back("removed " + std::to_string(index)); }
    void layoutInserted(int32_t index) override { events.push_back("inserted " + std::to_string(index)); }
    void layoutsChanged() override { events.push_back("changed"); }
    std::vector<std::string> events;
};

class LayoutManagerTest : public ::testing::Test {
protected:
    void SetUp() override { initSettingsRegistry(); }
    // The instance is shared by the whole program, so leaving it would carry layouts into the next
    // test.
    void TearDown() override { LayoutManager::destroyInstance(); }
    // A missing key fails the test without stopping it; the caller then compares whatever a
    // default value gives as a list.
    static std::vector<String> list(const SettingsStore& store, const char* key)
    {
        SettingValue value;
        EXPECT_TRUE(store.getValue(key, value));
        std::vector<String> out;
        value.getStringList(out);
        return out;
    }
};

} // namespace

TEST_F(LayoutManagerTest, ALayoutTextKeepsItsNameAndThePropertiesItDoesNotInterpret)
{
    // A text holds the name, the id, the factory flag and then the properties untouched, here 3, 0
    // and 1 0 2 7 after the name. Spaces separate the fields, so a space in the name becomes \w
    // and a backslash becomes \b. Without the second rule the name a\w would be read back as an a
    // and a space.
    const struct {
        const char* name;
        const char* written;
    } cases[] = {
        {"default layout", "default\\wlayout 3 0 1 0 2 7"},
        {"back\\slash", "back\\bslash 3 0 1 0 2 7"},
        {"a\\w", "a\\bw 3 0 1 0 2 7"}, // an escape mark in the name itself
    };
    for (const auto& c : cases) {
        Layout layout;
        layout.id = 3;
        layout.name = W(c.name);
        layout.properties = u"1 0 2 7";
        EXPECT_EQ(Hcy::GP::toUtf8(LayoutManager::writeLayoutText(layout)), c.written);
        Layout back;
        ASSERT_TRUE(LayoutManager::readLayoutText(W(c.written), back));
        EXPECT_EQ(back.name, layout.name) << c.name;
        EXPECT_EQ(back.id, 3);
        EXPECT_FALSE(back.factory);
        EXPECT_EQ(back.properties, u"1 0 2 7");
    }
    Layout tab;
    // Runs of spaces count as one separator, also in front of the properties, and the 1 in third
    // place marks a factory layout.
    ASSERT_TRUE(LayoutManager::readLayoutText(u"x\\wy -2  1   4 1", tab));
    EXPECT_EQ(tab.name, u"x y");
    EXPECT_TRUE(tab.factory);
    EXPECT_EQ(tab.properties, u"4 1");
    EXPECT_FALSE(LayoutManager::readLayoutText(u"   ", tab)) << "no name, no layout";
}

TEST_F(LayoutManagerTest, SettingsAreReadWithNewIdsAndWrittenBackWhole)
{
    SettingsStore store;
    // Ids 7 and 9 are neither dense nor counted from 0, and the empty text between them must not
    // use up an id: the second layout has to get 1, not 2.
    store.setValue(LayoutManager::kUserLayoutsKey,
                   SettingValue(std::vector<String>{u"Mine 7 0 1 2", u"", u"Second\\wone 9 0 5 5"}), true);
    store.setValue(LayoutManager::kFactoryLayoutsKey, SettingValue(std::vector<String>{u"Factory 0 1 1 1"}), true);
    LayoutManager* manager = LayoutManager::create(Hcy::GP::FileName(W("/root/Sorvane Layouts.xml")),
                                                   Hcy::GP::FileName(W("/root/Sorvane LayoutFactories.xml")));
    ASSERT_EQ(LayoutManager::instance(), manager);
    Recorder recorder;
    manager->addSink(&recorder);
    ASSERT_TRUE(manager->loadFromSettings(store));
    // A load is reported once as a whole, not as one insertion per layout.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"changed"}));
    EXPECT_EQ(manager->getLayoutCount(), 3) << "the empty text is no layout";
    EXPECT_EQ(manager->countUserLayouts(), 2);
    EXPECT_EQ(manager->countFactoryLayouts(), 1);
    EXPECT_EQ(manager->getLayoutName(0), u"Mine");
    EXPECT_EQ(manager->getLayoutName(1), u"Second one");
    // User layouts are numbered from 0 upwards and the factory layout gets -1, which keeps it
    // clear of the user ids however many are added.
    EXPECT_EQ(manager->getLayoutName(-1), u"Factory");
    EXPECT_EQ(manager->getLayoutName(7), u"") << "ids from the texts are replaced";

    SettingsStore out;
    ASSERT_TRUE(manager->saveToSettings(out));
    // Mine 7 0 1 2 comes back as Mine 0 0 1 2: the id is renewed, the flag and the properties 1 2
    // are kept. The space in the second name is escaped again.
    EXPECT_EQ(list(out, LayoutManager::kUserLayoutsKey), (std::vector<String>{u"Mine 0 0 1 2", u"Second\\wone 1 0 5 5"}));
    EXPECT_EQ(list(out, LayoutManager::kFactoryLayoutsKey), (std::vector<String>{u"Factory -1 1 1 1"}));
    SettingValue version;
    ASSERT_TRUE(out.getValue(LayoutManager::kVersionKey, version));
    EXPECT_EQ(version.intValue(), 1);
    manager->removeSink(&recorder);
}

TEST_F(LayoutManagerTest, ObserversHearPositionsAmongTheUserLayoutsAndIdsStayDense)
{
    LayoutManager* manager = LayoutManager::create(Hcy::GP::FileName(W("/a")), Hcy::GP::FileName(W("/b")));
    Recorder recorder;
    manager->addSink(&recorder);
    SettingsStore store;
    store.setValue(LayoutManager::kFactoryLayoutsKey, SettingValue(std::vector<String>{u"Factory 0 1"}), true);
    manager->loadFromSettings(store);
    // A new user layout goes to the end. The returned id is also the position the observers hear.
    EXPECT_EQ(manager->addUserLayout(u"One"), 0);
    EXPECT_EQ(manager->addUserLayout(u"Two"), 1);
    EXPECT_EQ(manager->addUserLayout(u"Three"), 2);
    // As a result -1 means that nothing was added, although the same number is the factory
    // layout's id in other calls.
    EXPECT_EQ(manager->addUserLayout(u""), -1) << "an empty name would not survive the settings text";
    EXPECT_TRUE(manager->renameLayout(1, u"Zwei"));
    EXPECT_FALSE(manager->renameLayout(1, u""));
    EXPECT_TRUE(manager->renameLayout(-1, u"Werk")) << "a factory layout has no place in the user list";
    // The ids above the removed one move down: Zwei goes from 1 to 0 and Three from 2 to 1, so
    // that 2 no longer exists.
    EXPECT_TRUE(manager->removeUserLayout(0));
    EXPECT_FALSE(manager->removeUserLayout(-1)) << "factory layouts are not removed here";
    EXPECT_FALSE(manager->removeUserLayout(5));
    // The refused calls and the rename of the factory layout leave no event, as none of them
    // changes the user list.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"changed", "inserted 0", "inserted 1", "inserted 2",
                                                         "title 1 Zwei", "removed 0"}));
    EXPECT_EQ(manager->getLayoutName(0), u"Zwei");
    EXPECT_EQ(manager->getLayoutName(1), u"Three");
    EXPECT_FALSE(manager->hasLayout(2));
    EXPECT_EQ(manager->getLayoutName(-1), u"Werk");
    EXPECT_EQ(manager->layoutsFile().fullPath(), u"/a");
    manager->removeSink(&recorder);
}
